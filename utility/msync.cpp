#include "msync.h"

#include <objbase.h>

#include <deque>
#include <vector>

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

namespace {

thread_local int t_pumpDepth = 0;

} // namespace

int pumpDepth()
{
    return t_pumpDepth;
}

namespace {

// The work this thread owes; freed with the thread's storage.
thread_local std::deque<std::function<void()>>* t_owed = nullptr;
// Watched mutexes the thread holds (each counted once however often taken).
thread_local int t_watchedHeld = 0;
std::atomic<long> g_threadWaitsUnderWatchedLock{0};

} // namespace

void owe(std::function<void()> work)
{
    if (!work) return;
    if (!nestedCall()) {
        work();
        return;
    }
    if (!t_owed) t_owed = new std::deque<std::function<void()>>;
    t_owed->push_back(std::move(work));
}

void payOwed()
{
    if (nestedCall()) return;
    while (t_owed && !t_owed->empty()) {
        std::function<void()> work = std::move(t_owed->front());
        t_owed->pop_front();
        // Nothing of one piece keeps the rest from being paid.
        try {
            work();
        } catch (MException* e) {
            delete e;
        } catch (...) {
        }
    }
    delete t_owed;
    t_owed = nullptr;
}

int owedCount()
{
    return t_owed ? static_cast<int>(t_owed->size()) : 0;
}

bool holdsWatchedLock()
{
    return t_watchedHeld > 0;
}

void threadWaitUnderWatchedLock()
{
    ++g_threadWaitsUnderWatchedLock;
}

long threadWaitsUnderWatchedLock()
{
    return g_threadWaitsUnderWatchedLock.load();
}

namespace {

std::atomic<CallCheck> g_callCheck{nullptr};

} // namespace

void setCallCheck(CallCheck check)
{
    g_callCheck = check;
}

bool callOvertaken()
{
    const CallCheck check = g_callCheck.load();
    return check && check();
}

PumpScope::PumpScope()
{
    ++t_pumpDepth;
}

PumpScope::~PumpScope()
{
    --t_pumpDepth;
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
    HRESULT hr;
    {
        PumpScope pumping;
        hr = CoWaitForMultipleHandles(0, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout),
                                      static_cast<ULONG>(count), const_cast<LPHANDLE>(handles),
                                      &signalled);
    }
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

// The unnamed mutexes a thread owns. When the thread ends without giving
// them back they pass on, as the system's mutexes do: the fiber-local slot's
// callback runs at the end of every thread that holds a record, however the
// thread was made.
struct HeldMutexes {
    std::vector<MMutex*> mutexes;

    void forget(MMutex* mutex)
    {
        for (auto it = mutexes.end(); it != mutexes.begin();) {
            if (*--it == mutex) {
                mutexes.erase(it);
                return;
            }
        }
    }

    static void NTAPI threadEnded(void* record);
    // The calling thread's record; null when it cannot be kept (the slot is
    // gone, as the module unloads): its mutexes then do not pass on at its end.
    static HeldMutexes* mine();
};

namespace {

std::atomic<bool> g_heldSlotFreed{false};

// Freed with the module, so that no thread's end calls into code that is gone.
struct HeldSlot {
    DWORD index;
    HeldSlot() : index(FlsAlloc(&HeldMutexes::threadEnded)) {}
    ~HeldSlot()
    {
        // Freeing the slot may hand every thread's record to the callback:
        // the mutexes are no longer looked at then, only the records freed.
        g_heldSlotFreed = true;
        if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
    }
};

HeldSlot& heldSlot()
{
    static HeldSlot slot;
    return slot;
}

} // namespace

void NTAPI HeldMutexes::threadEnded(void* record)
{
    auto* held = static_cast<HeldMutexes*>(record);
    if (!held) return;
    if (!g_heldSlotFreed)
        for (MMutex* mutex : held->mutexes) mutex->letGoLocal();
    delete held;
}

HeldMutexes* HeldMutexes::mine()
{
    const DWORD index = heldSlot().index;
    if (index == FLS_OUT_OF_INDEXES || g_heldSlotFreed) return nullptr;
    auto* held = static_cast<HeldMutexes*>(FlsGetValue(index));
    if (!held) {
        held = new HeldMutexes;
        if (!FlsSetValue(index, held)) {
            delete held;
            return nullptr;
        }
    }
    return held;
}

MMutex::MMutex(const wchar_t* name, LPSECURITY_ATTRIBUTES attributes)
    : m_local(!name || !*name), m_owner(0), m_count(0), m_waiters(0)
{
    // An unnamed mutex wakes one waiter per release: an auto-reset event.
    m_handle = m_local ? CreateEventW(resolve(attributes), FALSE, FALSE, nullptr)
                       : CreateMutexW(resolve(attributes), FALSE, name);
    if (!m_handle) throw new MCriticalException("MMutex", "Failed creation", 73);
}

MMutex::~MMutex()
{
    if (m_local && m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId())
        if (HeldMutexes* held = HeldMutexes::mine()) held->forget(this);
}

bool MMutex::takeLocal(DWORD self)
{
    DWORD free = 0;
    if (!m_owner.compare_exchange_strong(free, self)) return false;
    m_count = 1;
    if (m_watched) ++t_watchedHeld;
    if (HeldMutexes* held = HeldMutexes::mine()) held->mutexes.push_back(this);
    return true;
}

void MMutex::letGoLocal()
{
    // Called by the owner thread, also as it ends.
    if (m_watched && m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId() &&
        t_watchedHeld > 0)
        --t_watchedHeld;
    m_count = 0;
    m_owner.store(0);
    // Ordered after the store: a waiter that counted itself in before it
    // finds the mutex free again, or is woken here.
    if (m_waiters.load() > 0 && m_handle) SetEvent(m_handle);
}

int MMutex::wait(int timeout)
{
    if (!m_local) return MSynch::wait(timeout);
    if (!m_handle) return WAIT_RESULT_FAILED;
    const DWORD self = GetCurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_count;
        return WAIT_RESULT_SIGNALLED;
    }
    if (takeLocal(self)) return WAIT_RESULT_SIGNALLED;
    if (timeout == 0) return WAIT_RESULT_TIMEOUT;

    MTimer timer;
    timer.start();
    m_waiters.fetch_add(1);
    int result = WAIT_RESULT_TIMEOUT;
    for (;;) {
        if (takeLocal(self)) {
            result = WAIT_RESULT_SIGNALLED;
            break;
        }
        const int left = timeout < 0 ? -1 : timer.remaining(timeout);
        if (left == 0) break;
        // A wake-up may be stale (it was meant for a waiter that has already
        // taken the mutex): the loop tries again and waits for the next one.
        if (waitHandle(m_handle, left) < 0) {
            result = WAIT_RESULT_FAILED;
            break;
        }
    }
    m_waiters.fetch_sub(1);
    return result;
}

bool MMutex::release()
{
    if (!m_local) return m_handle && ReleaseMutex(m_handle);
    if (m_owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return false;
    if (--m_count > 0) return true;
    if (HeldMutexes* held = HeldMutexes::mine()) held->forget(this);
    letGoLocal();
    return true;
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
