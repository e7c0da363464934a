#include "initworker.h"

#include "mdevice.h"
#include "printerinit.h"

using mutil::MLock;

namespace {

// As the poller: one above the thread that starts it.
const int kWorkerPriority = 1;

} // namespace

InitWorker::InitWorker(MDevice& device, PrinterInitialiser& initialiser)
    : m_device(device), m_initialiser(initialiser), m_allowed(false), m_busy(false),
      m_thread(kWorkerPriority)
{
}

void InitWorker::allow()
{
    MLock lock(m_workerLock, -1);
    m_allowed = true;
}

void InitWorker::forbid()
{
    MLock lock(m_workerLock, -1);
    m_allowed = false;
}

void InitWorker::start()
{
    // The running worker takes every request that is due when it looks.
    if (m_busy.exchange(true)) return;
    MLock lock(m_workerLock, -1);
    if (!lock.isLocked() || !m_allowed) {
        m_busy = false;
        return;
    }
    if (!m_device.startHolding(m_thread, this, &InitWorker::run)) {
        mutil::traceFine(m_device.getTrace(), L"MDevice.initializePrinter",
                         L"*Failed to start the worker");
        m_busy = false;
    }
}

void InitWorker::stop(int timeoutMs)
{
    forbid();
    if (!m_thread.stop(timeoutMs))
        mutil::traceFine(m_device.getTrace(), L"MDevice.relinquishDevice",
                         L"*Initialisation worker did not stop within %d ms", timeoutMs);
}

unsigned InitWorker::run(unsigned)
{
    try {
        bool again = true;
        while (again) {
            bool failed = false;
            while (!m_thread.stopRequested()) {
                const int due = m_initialiser.takeHandedOver();
                if (due < 0) break;
                if (!m_initialiser.runHandedOver(due)) {
                    // Due again for the next request, acquire or poll.
                    failed = true;
                    break;
                }
            }
            m_busy = false;
            // A request that came after the last look found this worker busy.
            again = !failed && !m_thread.stopRequested() && m_initialiser.isHandedOver() &&
                    !m_busy.exchange(true);
        }
    } catch (...) {
        m_busy = false;
        mutil::traceFine(m_device.getTrace(), L"MDevice.InitWorker", L"*Worker failed");
    }
    return 0;
}
