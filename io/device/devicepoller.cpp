/*
 * Runs a background thread that handles initialisation work handed over by PrinterInitialiser,
 * polls the device's real-time status on every poll interval (serial ports only, not parallel)
 * and, when the model sets an interval of 1 to 24 hours, takes a tally. start hands run to the
 * device's thread; wake only cuts the current wait short; stop waits up to a timeout.
 */
#include "devicepoller.h"

#include <windows.h>

#include "deviceport.h"
#include "mdevice.h"
#include "modelinfo.h"
#include "printerinit.h"

namespace {

// The poller runs one above the thread that starts it.
const int kPollerPriority = 1;

} // namespace

// m_takeBacks starts at zero, so givesWay answers false until it is raised.
DevicePoller::DevicePoller(MDevice& device, const DevicePort& port,
                           PrinterInitialiser& initialiser)
    : m_device(device), m_port(port), m_initialiser(initialiser), m_takeBacks(0),
      m_thread(kPollerPriority)
{
}

bool DevicePoller::start()
{
    return m_device.startHolding(m_thread, this, &DevicePoller::run);
}

void DevicePoller::stop(int timeoutMs)
{
    if (!m_thread.stop(timeoutMs))
        mutil::traceFine(m_device.getTrace(), L"MDevice.stopPoller",
                         L"*Poller did not stop within %d ms", timeoutMs);
}

bool DevicePoller::wake()
{
    // Answers false when the thread is not running or is stopping, so the caller knows no signal
    // was sent.
    if (!m_thread.isRunning() || m_thread.stopRequested()) return false;
    m_thread.signal();
    return true;
}

bool DevicePoller::givesWay() const
{
    // True only on the poller's own thread, and only while the take-back count is positive.
    return m_takeBacks.load() > 0 && GetCurrentThreadId() == m_thread.threadId();
}

unsigned DevicePoller::run(unsigned)
{
    const wchar_t* scope = L"MDevice.Poller";
    const mutil::MRefPtr<mutil::MTrace>& trace = m_device.getTrace();
    const MDeviceIntervals& intervals = MDevice::intervals();
    try {
        mutil::traceFine(trace, scope, L"*Thread starting");
        const int hours = m_device.getModel()->tallyIntervalHours;
        // Any other value turns tallies off; for example, 4 hours gives a period of 4 * tallyHour.
        const bool talliesOn = hours >= 1 && hours <= 24;
        const long long tallyPeriod = static_cast<long long>(hours) * intervals.tallyHour;
        mutil::MTimer tallyTime;
        tallyTime.start();
        mutil::MTimer pollTime;
        pollTime.start();

        m_thread.waitSignal(intervals.pollInterval);
        while (!m_thread.stopRequested()) {
            // Resetting first means a wake that arrives during the work below keeps the event set,
            // and the next wait returns at once.
            m_thread.wakeEvent().reset();

            // A negative answer means nothing was handed over.
            const int handedOver = m_initialiser.takeHandedOver();
            if (handedOver >= 0) m_initialiser.runHandedOver(handedOver);

            if (pollTime.elapsed() >= intervals.pollInterval) {
                mutil::traceFine(trace, scope, L"*Status poll...");
                if (!m_port.isParallel()) {
                    PrinterStatus scratch = 0;
                    m_device.doRTS(false, scratch);
                }
                if (talliesOn && tallyTime.elapsed() > tallyPeriod) {
                    m_device.doTally();
                    tallyTime.start();
                }
                pollTime.start();
            }
            if (m_thread.stopRequested()) break;
            // Waits only for the rest of the interval; a wake ends the wait early, and work that
            // was handed over then runs without a poll.
            m_thread.waitSignal(pollTime.remaining(intervals.pollInterval));
        }
        // Handed to this poller too late, or still failing: the worker takes
        // it on while the port stays open.
        if (m_initialiser.isHandedOver()) m_initialiser.worker().start();
        mutil::traceFine(trace, scope, L"*Thread stopping");
    } catch (mutil::MException* e) {
        mutil::traceError(trace, mutil::MTraceLevel::SEVERE, scope, e, L"*Poller failed");
        delete e;
    } catch (...) {
        mutil::traceFine(trace, scope, L"*Poller failed");
    }
    return 0;
}
