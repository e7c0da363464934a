// PrinterInitialiser: sets the printer up again when it may have lost its
// settings, and remembers while that is due.
//
// Two flags say what is due: the full initialisation (a printer reset
// confirmed by a status reply), set when the port opens, and the plain one,
// set as well whenever the printer goes off line. A thread that asks for an
// initialisation while it delivers the printer's input cannot wait for the
// printer's reply, which only it delivers: the initialisation is kept due and
// handed to the poller, or to the initialisation worker (InitWorker) when no
// poller runs; it stays due until one of them succeeds. The two-sided set-up
// (TwoSidedSetup) goes with it, and so does the follow-up command a service
// object gives (the printer's mark feed).
//
// Threads: the application's (enable, claim, a sink's call on a status
// request), the output thread (a job after an error), the port reader's
// message thread (a sink's call on a status block: handed on), the poller
// and the worker. The initialisation itself runs under the device lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "initworker.h"
#include "mbytebuffer.h"
#include "mrefptr.h"
#include "twosidedsetup.h"

class DevicePoller;
class DeviceStatus;
class MDevice;
class StatusBlockAssembler;

class PrinterInitialiser {
public:
    PrinterInitialiser(MDevice& device, DeviceStatus& status, const StatusBlockAssembler& input,
                       DevicePoller& poller);
    PrinterInitialiser(const PrinterInitialiser&) = delete;
    PrinterInitialiser& operator=(const PrinterInitialiser&) = delete;

    // MDevice::initializePrinter.
    void initialise(int which, const MByteBuffer* followUp, const wchar_t* followUpFailure);
    // MDevice::initializeStatus.
    void initialiseStatusOnly(int which);

    // The port opened: both initialisations are due, and a worker may start.
    void portOpened();
    // The port closed, its reader stopped: nothing stays handed over or
    // follows (the next open makes both initialisations due anyway).
    void portClosed();
    // The printer may have lost its settings (it went off line).
    void settingsLost() { m_plainDue = true; }
    bool settingsDue() const { return m_plainDue.load(); }
    // What followed an initialisation is for an enabled printer only.
    void forgetFollowUp();

    // The status set-up without confirmation, as handed over.
    static const int kStatusOnly = 2;
    // The initialisation handed over: -1 none, kStatusOnly, else its argument;
    // taken (and so no longer handed over) by the poller or the worker, which
    // run it.
    int takeHandedOver() { return m_handedOver.exchange(-1); }
    bool isHandedOver() const { return m_handedOver.load() >= 0; }
    // Runs it; on failure it is handed over again. False when it failed.
    bool runHandedOver(int which);

    InitWorker& worker() { return m_worker; }
    const InitWorker& worker() const { return m_worker; }

private:
    void handOver(int which);
    // Hands it to the poller, or to a worker when no poller runs.
    void handOn(int which);
    // Asks for the status (up to three rounds) until a valid reply comes: raises 111 "Failed
    // status get." when none does. Under the device lock.
    void confirmStatus();
    void writeFollowUp();

    MDevice& m_device;
    const StatusBlockAssembler& m_input;
    DevicePoller& m_poller;

    // Set by the open, a status word and the parallel port's off-line query
    // on any thread, cleared under the device lock by the initialisation
    // once it is written. Flags alone, which nothing else has to agree with:
    // atomics suffice.
    std::atomic<bool> m_fullDue;
    std::atomic<bool> m_plainDue;
    // The initialisation handed to the poller or the worker: -1 none, else
    // its argument. Changed only in one atomic step each (exchange, compare).
    std::atomic<int> m_handedOver;

    // The command to write after the next initialisation that succeeds.
    // Taken over nothing else, and nothing is taken while it is held.
    std::mutex m_followUpLock;
    mutil::MRefPtr<MByteBuffer> m_followUp;  // under the follow-up lock; null when none
    std::wstring m_followUpFailure;          // under the follow-up lock

    TwoSidedSetup m_twoSided;
    // Declared last: destroyed (and so stopped) before what it uses.
    InitWorker m_worker;
};
