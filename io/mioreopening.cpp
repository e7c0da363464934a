/*
 * Holds the behaviour shared by ports that close themselves after a failure. m_state changes only
 * through interlocked exchanges, so getState reads a whole value without a lock. devCondChange
 * closes the port when the device turns off line. pauseReader and cancelRequest wake a waiting
 * read through m_cancelEvent. mayReopen and reopenAndWrite let a later write bring a failed port
 * back.
 */
#include "mioreopening.h"

using mutil::MLock;

MIOReopening::MIOReopening(const wchar_t* className)
    : m_state(STATE_CLOSED), m_pauseCount(0), m_className(className)
{
}

std::wstring MIOReopening::scope(const wchar_t* operation) const
{
    return std::wstring(m_className) + L"." + operation;
}

void MIOReopening::devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition)
{
    // Only an on-line port reacts, and only to a real change into Offline; repeated Offline
    // reports and ports not on line are ignored.
    if (m_state != STATE_ONLINE || newCondition != DeviceCondition::Offline ||
        oldCondition == DeviceCondition::Offline)
        return;
    mutil::traceFine(m_trace, scope(L"devCondChange").c_str(),
                     L"*Transitioning to offline. Close port.");
    {
        MLock lock(m_portLock, -1);
        // Close and state change happen under one lock hold, so a writer that takes the lock finds
        // either an open, on-line port or a closed, failed one.
        closePort();
        InterlockedExchange(&m_state, STATE_FAILED);
    }
    MByteBuffer scratch;
    // The cancel is asked for after the lock is released, so a read still waiting on the old
    // handle ends.
    readPort(scratch, -1);
}

void MIOReopening::pauseReader(bool on)
{
    if (on) {
        // Only the first of nested pauses sets the event; un-pausing never resets it.
        if (InterlockedIncrement(&m_pauseCount) == 1) m_cancelEvent.set();
    } else {
        InterlockedDecrement(&m_pauseCount);
    }
}

bool MIOReopening::cancelRequest(int timeoutMs)
{
    if (timeoutMs >= 0) return false;
    mutil::traceFine(m_trace, scope(L"readPort").c_str(), L"*Cancelling read");
    // The flag is set before the event, so a reader woken by the event already finds the flag.
    InterlockedExchange(&m_cancelFlag, 1);
    m_cancelEvent.set();
    return true;
}

bool MIOReopening::mayReopen(int reopenPauseMs) const
{
    // All three conditions must hold: failed state, a thread other than the creator, and the
    // re-open pause passed since the close.
    return m_state == STATE_FAILED && GetCurrentThreadId() != getCreatorThread() &&
           m_closeTime.elapsed() >= reopenPauseMs;
}

int MIOReopening::reopenAndWrite(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const std::wstring s = scope(L"writePort");
    if (openPort() != OPEN_OK) {
        mutil::traceFine(m_trace, s.c_str(), L"*Auto reopen failed");
        InterlockedExchange(&m_state, STATE_FAILED);
        // The close time restarts, so the next attempt waits a full pause from this failure.
        m_closeTime.start();
        return -1;
    }
    mutil::traceFine(m_trace, s.c_str(), L"+Auto reopen: Trying write");
    InterlockedExchange(&m_state, STATE_REOPENING);
    if (writePort(handshake, data, timeoutMs) >= 0) {
        InterlockedExchange(&m_state, STATE_ONLINE);
        mutil::traceFine(m_trace, s.c_str(), L"-Auto reopen: Success");
        return 0;
    }
    // The state is left as the failed writePort left it.
    mutil::traceFine(m_trace, s.c_str(), L"-Auto reopen: Failed write; so autoclosed");
    return -1;
}
