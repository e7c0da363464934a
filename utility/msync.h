// Kernel-object wrappers, the scoped lock, the message-pumping sleep and the
// tick timer.
//
// The service objects live in single-threaded COM apartments, so every wait
// here pumps: it goes through CoWaitForMultipleHandles, which dispatches COM
// calls and sent window messages while it waits. Owners must expect re-entry
// at every wait. (Posted messages are not dispatched by that wait.)
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

namespace mutil {

// Stands for the process-wide null-DACL security attributes wherever a
// constructor takes security attributes: every process may open the object.
inline LPSECURITY_ATTRIBUTES nullDaclMarker()
{
    return reinterpret_cast<LPSECURITY_ATTRIBUTES>(static_cast<INT_PTR>(-1));
}

// The process-wide attributes behind nullDaclMarker(): length 12, a
// descriptor without access list, inheritable handles. Built once, by
// whichever thread gets there first. Should the platform refuse to build the
// descriptor, a record with the default descriptor is returned this time and
// building is tried again on the next call.
LPSECURITY_ATTRIBUTES nullDaclAttributes();

// Results of MSynch::wait. Callers count a result above 0 as success.
enum WaitResult {
    WAIT_RESULT_FAILED = -1,
    WAIT_RESULT_TIMEOUT = 0,
    WAIT_RESULT_SIGNALLED = 2,
};

class MSynch {
public:
    MSynch() : m_handle(nullptr) {}
    virtual ~MSynch();
    MSynch(const MSynch&) = delete;
    MSynch& operator=(const MSynch&) = delete;

    // Waits up to timeout ms (a negative timeout: without limit) while
    // pumping messages. 2 signalled (a mutex is then owned, also when its
    // previous owner ended without releasing it), 0 time-out, -1 failure.
    virtual int wait(int timeout);
    void close();
    HANDLE handle() const { return m_handle; }

    // The same pumping wait on any waitable handle.
    static int waitHandle(HANDLE handle, int timeout);
    // The same pumping wait on whichever of several handles comes first;
    // index receives its position when the result is 2.
    static int waitAny(const HANDLE* handles, int count, int timeout, int* index);

protected:
    HANDLE m_handle;
};

// Manual-reset event, initially not signalled. Throws
// MCriticalException("MEvent", "Failed creation", 73) when it cannot be made.
// attributes: null (default security), nullDaclMarker() or a record.
class MEvent : public MSynch {
public:
    explicit MEvent(const wchar_t* name = nullptr, LPSECURITY_ATTRIBUTES attributes = nullptr);
    ~MEvent() override;

    bool set();
    bool reset();
};

// Recursive mutex, initially not owned. Throws MCriticalException("MMutex",
// "Failed creation", 73) when it cannot be made. Take it with wait(); the
// owner may take it again, and gives it back as often as it took it.
// A named mutex is the system's and crosses processes; create those with
// nullDaclMarker(). An unnamed one serves this process alone and is kept
// here, since every system call costs a round trip to the Wine server: its
// owner takes and gives it back without one, and only a thread that finds it
// taken waits, pumping as every wait does, on an event of its own. Either
// kind passes to a waiter when its owner thread ends without giving it back.
class MMutex : public MSynch {
public:
    explicit MMutex(const wchar_t* name = nullptr, LPSECURITY_ATTRIBUTES attributes = nullptr);
    ~MMutex() override;

    int wait(int timeout) override;
    // Gives it back once; false when the calling thread does not own it.
    bool release();

    // An unnamed mutex that threads take which others stop (the device lock):
    // while a thread holds one, it must never wait for a thread to end
    // (holdsWatchedLock). Set before the mutex is first taken.
    void watch() { m_watched = true; }

private:
    friend struct HeldMutexes;
    bool takeLocal(DWORD self);
    void letGoLocal();

    const bool m_local;
    bool m_watched = false;
    // Unnamed mutexes: the owner thread (0: free), how often it took the
    // mutex, and how many threads wait for it.
    std::atomic<DWORD> m_owner;
    long m_count;
    std::atomic<long> m_waiters;
};

// Takes the mutex for the life of the lock. When the wait does not succeed
// the lock holds nothing and releases nothing.
class MLock {
public:
    MLock(MMutex* mutex, int timeout);
    MLock(MMutex& mutex, int timeout) : MLock(&mutex, timeout) {}
    ~MLock();
    MLock(const MLock&) = delete;
    MLock& operator=(const MLock&) = delete;

    bool isLocked() const { return m_count > 0; }

private:
    MMutex* m_mutex;
    int m_count;
};

// Whether the calling thread holds a watched mutex (MMutex::watch).
bool holdsWatchedLock();
// Counts a wait for a thread's end while the waiting thread held a watched
// mutex (MThread's stop and join report it): such a wait may never end, since
// the thread may wait for that very mutex. The test builds read the count.
void threadWaitUnderWatchedLock();
long threadWaitsUnderWatchedLock();

// Sleeps for ms while the thread keeps dispatching messages.
void pumpingSleep(int ms);

// How many waits that dispatch messages the calling thread is inside now. A
// call made at a greater depth than another call still running on the same
// thread was made from a message dispatched during that call's wait (an
// application's event handler), not by that call itself.
int pumpDepth();

// Whether the calling thread is inside a wait that dispatches messages: what
// it runs now was called from a message dispatched by that wait (an
// application's event handler inside another call). Such a nested call never
// waits for a thread, since the thread may be waiting for a lock that the
// call further up this stack holds: it asks the thread to end and owes the
// wait (owe).
inline bool nestedCall()
{
    return pumpDepth() > 0;
}

// What a nested call leaves to the outermost call of its thread: work owed
// runs, in the order owed, once the thread is in no pumping wait any more
// (payOwed). Owed outside such a wait, it runs at once. The work keeps alive
// whatever it uses.
void owe(std::function<void()> work);
// Runs what this thread owes, unless it is inside a pumping wait: the
// outermost call on its way out, and the last release of an object, call it.
// Work that owes more while it runs is paid in the same pass.
void payOwed();
// How much work this thread owes now.
int owedCount();

// Whether the call running on this thread was overtaken meanwhile: an event
// handler dispatched by one of its waits closed, released or disabled the
// service object. Code below the service objects (a device's status
// request) then stops at its next step instead of going on for the call.
// The service objects' method frame answers it; false while nobody does.
typedef bool (*CallCheck)();
void setCallCheck(CallCheck check);
bool callOvertaken();

// Counts a message loop of its own (a modal dialog's) as one such wait.
class PumpScope {
public:
    PumpScope();
    ~PumpScope();
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;
};

// Milliseconds of the system tick count since a start tick. Differences are
// taken as signed 32-bit values, so they survive the tick count's wrap.
class MTimer {
public:
    MTimer() : m_start(0) {}

    void start();
    void set(unsigned long tick) { m_start = tick; }
    unsigned long getStart() const { return m_start; }

    // max(0, start + timeout - now)
    int remaining(int timeout) const;
    // max(0, now - start); a difference of 2^31 ms or more reads as 0.
    int elapsed() const;
    // tick - start, without a limit.
    int elapsedAt(unsigned long tick) const;

private:
    unsigned long m_start;
};

} // namespace mutil
