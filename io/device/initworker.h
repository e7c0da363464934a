// InitWorker: the thread that runs an initialisation handed over while no
// poller runs (PrinterInitialiser). It takes every initialisation that is
// handed over by the time it looks, and ends when none is left or one
// fails (that one stays handed over for the next request, open or poll).
//
// Started by the port reader's message thread (through a sink's call) and by
// the poller as it ends; allowed only while the port is open, and stopped by
// the last user's relinquish and by dispose. Like the poller, it holds a
// reference to its device while it runs.
#pragma once

#include <atomic>

#include "msync.h"
#include "mthread.h"

class MDevice;
class PrinterInitialiser;

class InitWorker {
public:
    InitWorker(MDevice& device, PrinterInitialiser& initialiser);
    InitWorker(const InitWorker&) = delete;
    InitWorker& operator=(const InitWorker&) = delete;

    // The port opened: a worker may start.
    void allow();
    // No worker starts any more (one that runs goes on until stopped).
    void forbid();
    // Starts one unless one runs already (which takes this request too) or
    // none is allowed.
    void start();
    // Forbids and stops it, waiting up to timeoutMs; one that outlives the
    // wait keeps its device until it ends.
    void stop(int timeoutMs);
    // The device's last reference went: waits, without limit, for a worker
    // on its way out; on that very thread only asks it to end.
    void stopAtEnd() { m_thread.stop(-1); }
    bool isRunning() const { return m_thread.isRunning(); }

private:
    unsigned run(unsigned argument);

    MDevice& m_device;
    PrinterInitialiser& m_initialiser;

    // Guards whether a worker may start, so that none starts after the stop
    // of a relinquish or dispose. Held only to look at that and start the
    // thread; the worker itself never takes it, and the stop waits for the
    // thread without it.
    mutil::MMutex m_workerLock;
    bool m_allowed;  // under the worker lock
    // A worker runs or is being started: set by whoever starts one, cleared
    // by the worker as it finds nothing more to do. One atomic step each
    // (exchange): of two threads that want a worker, one starts it.
    std::atomic<bool> m_busy;
    // Started under the worker lock; a stop first forbids under that lock,
    // so it waits for a start in progress and no start follows it: one
    // thread at a time controls it.
    mutil::MThread<InitWorker> m_thread;
};
