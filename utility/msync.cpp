#include "msync.h"

#include <objbase.h>

#include "mexception.h"

namespace mutil {

namespace {

SRWLOCK g_daclLock = SRWLOCK_INIT;
SECURITY_DESCRIPTOR g_nullDaclDescriptor;
SECURITY_ATTRIBUTES g_nullDacl;
bool g_nullDaclBuilt = false;

// Handed out while the descriptor cannot be built: default security. Never
// written, so threads that hold it never see a half-built record.
SECURITY_ATTRIBUTES g_defaultDacl = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

LPSECURITY_ATTRIBUTES resolve(LPSECURITY_ATTRIBUTES attributes)
{
    return attributes == nullDaclMarker() ? nullDaclAttributes() : attributes;
}

} // namespace

LPSECURITY_ATTRIBUTES nullDaclAttributes()
{
    AcquireSRWLockExclusive(&g_daclLock);
    if (!g_nullDaclBuilt &&
        InitializeSecurityDescriptor(&g_nullDaclDescriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&g_nullDaclDescriptor, TRUE, nullptr, FALSE)) {
        g_nullDacl.nLength = sizeof(SECURITY_ATTRIBUTES);
        g_nullDacl.lpSecurityDescriptor = &g_nullDaclDescriptor;
        g_nullDacl.bInheritHandle = TRUE;
        g_nullDaclBuilt = true;
    }
    LPSECURITY_ATTRIBUTES result = g_nullDaclBuilt ? &g_nullDacl : &g_defaultDacl;
    ReleaseSRWLockExclusive(&g_daclLock);
    return result;
}

MSynch::~MSynch()
{
    close();
}

int MSynch::waitHandle(HANDLE handle, int timeout)
{
    int index = 0;
    return waitAny(&handle, 1, timeout, &index);
}

int MSynch::waitAny(const HANDLE* handles, int count, int timeout, int* index)
{
    if (count < 1 || count > MAXIMUM_WAIT_OBJECTS) return WAIT_RESULT_FAILED;
    for (int i = 0; i < count; ++i)
        if (!handles[i]) return WAIT_RESULT_FAILED;
    DWORD signalled = 0;
    HRESULT hr = CoWaitForMultipleHandles(0, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout),
                                          static_cast<ULONG>(count),
                                          const_cast<LPHANDLE>(handles), &signalled);
    if (hr == RPC_S_CALLPENDING) return WAIT_RESULT_TIMEOUT;
    if (hr != S_OK) return WAIT_RESULT_FAILED;
    // A mutex whose owner ended without releasing it is handed over all the
    // same (WAIT_ABANDONED_0 + n): that is an acquisition, and it must be
    // counted so the mutex is released again.
    DWORD n = static_cast<DWORD>(count);
    if (signalled < WAIT_OBJECT_0 + n) {
        if (index) *index = static_cast<int>(signalled - WAIT_OBJECT_0);
        return WAIT_RESULT_SIGNALLED;
    }
    if (signalled >= WAIT_ABANDONED_0 && signalled < WAIT_ABANDONED_0 + n) {
        if (index) *index = static_cast<int>(signalled - WAIT_ABANDONED_0);
        return WAIT_RESULT_SIGNALLED;
    }
    return WAIT_RESULT_FAILED;
}

int MSynch::wait(int timeout)
{
    return waitHandle(m_handle, timeout);
}

void MSynch::close()
{
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

MEvent::MEvent(const wchar_t* name, LPSECURITY_ATTRIBUTES attributes)
{
    m_handle = CreateEventW(resolve(attributes), TRUE, FALSE, name);
    if (!m_handle) throw new MCriticalException("MEvent", "Failed creation", 73);
}

MEvent::~MEvent() = default;

bool MEvent::set()
{
    return m_handle && SetEvent(m_handle);
}

bool MEvent::reset()
{
    return m_handle && ResetEvent(m_handle);
}

MMutex::MMutex(const wchar_t* name, LPSECURITY_ATTRIBUTES attributes)
{
    m_handle = CreateMutexW(resolve(attributes), FALSE, name);
    if (!m_handle) throw new MCriticalException("MMutex", "Failed creation", 73);
}

MMutex::~MMutex() = default;

bool MMutex::release()
{
    return m_handle && ReleaseMutex(m_handle);
}

MLock::MLock(MMutex* mutex, int timeout) : m_mutex(mutex), m_count(0)
{
    if (m_mutex && m_mutex->wait(timeout) > 0) m_count = 1;
}

MLock::~MLock()
{
    for (; m_count > 0; --m_count) m_mutex->release();
}

void pumpingSleep(int ms)
{
    // Never signalled: waiting on it is a sleep that dispatches messages.
    static MEvent never(nullptr, nullDaclMarker());
    never.wait(ms);
}

void MTimer::start()
{
    m_start = GetTickCount();
}

int MTimer::remaining(int timeout) const
{
    int left = static_cast<int>(m_start + static_cast<unsigned long>(timeout) - GetTickCount());
    return left > 0 ? left : 0;
}

int MTimer::elapsed() const
{
    int passed = static_cast<int>(GetTickCount() - m_start);
    return passed > 0 ? passed : 0;
}

int MTimer::elapsedAt(unsigned long tick) const
{
    return static_cast<int>(tick - m_start);
}

} // namespace mutil
