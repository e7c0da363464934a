// DevicePoller: the thread that asks the printer for its status every poll
// interval while a service object has the device enabled, asks the
// statistics model for its tallies at the rate the model gives, and runs the
// initialisations handed over by the port reader's message thread
// (PrinterInitialiser).
//
// It gives way to an application's call that takes its output back
// (ClearOutput, a release: MDevice::TakeBack): while one waits for the device
// lock, the poller's status request asks no more, so the call does not wait
// for the tries of a printer that stopped answering.
//
// Started by the first user that wants it and stopped by the last
// (MDevice::acquireDevice, relinquishDevice, dispose). It holds a reference
// to its device while it runs, and takes the device lock for each request.
#pragma once

#include <atomic>

#include "mthread.h"

class DevicePort;
class MDevice;
class PrinterInitialiser;

class DevicePoller {
public:
    DevicePoller(MDevice& device, const DevicePort& port, PrinterInitialiser& initialiser);
    DevicePoller(const DevicePoller&) = delete;
    DevicePoller& operator=(const DevicePoller&) = delete;

    // False when the thread cannot start.
    bool start();
    // Waits up to timeoutMs; a poller that outlives the wait keeps its device
    // until it ends.
    void stop(int timeoutMs);
    // The number of the run going now, and the stop of that run alone (a
    // stop that a nested call owed: a later start's run goes on).
    unsigned runNumber() const { return m_thread.run(); }
    void stopRun(unsigned run, int timeoutMs) { m_thread.stopRun(run, timeoutMs); }
    // The device's last reference went: waits, without limit, for a poller
    // on its way out; on that very thread only asks it to end.
    void stopAtEnd() { m_thread.stop(-1); }
    bool isRunning() const { return m_thread.isRunning(); }
    // Wakes a poller that runs and is not being stopped, for an
    // initialisation handed over; false when there is none.
    bool wake();

    void beginTakeBack() { ++m_takeBacks; }
    void endTakeBack() { --m_takeBacks; }
    // On the poller's own thread while a call takes its output back: its
    // status request does not ask.
    bool givesWay() const;

private:
    unsigned run(unsigned argument);

    MDevice& m_device;
    const DevicePort& m_port;
    PrinterInitialiser& m_initialiser;
    // Calls waiting to take their output back: counted by the application's
    // threads, read by the poller; a count alone, so an atomic suffices.
    std::atomic<int> m_takeBacks;
    // Started and stopped under the count lock, or by dispose after it marked
    // the device disposed under that lock (no start follows then): one
    // thread at a time controls it. Others only signal it and ask whether it
    // runs.
    mutil::MThread<DevicePoller> m_thread;
};
