// MThread<T>: a worker thread bound to a member function of its owner.
//
// The body is a loop that ends when stopRequested() answers true, sleeping in
// waitSignal() between passes; the owner wakes it with signal(). The wake
// event is manual reset: the body resets it.
//
//     unsigned MyOwner::Body(unsigned arg)
//     {
//         while (!m_thread.stopRequested()) {
//             if (m_thread.waitSignal(5000)) m_thread.wakeEvent().reset();
//             ...
//         }
//         return 0;
//     }
//
// The wrapper holds one thread at a time. Its fields belong to that thread,
// so start() refuses (answers false) while a previous run is still going, and
// the destructor never frees them under a running thread: it waits for the
// thread to end, without limit if it must. An owner that must not wait that
// long lets the thread keep it alive instead: the thread holds a reference
// and drops it as its last step (start's atEnd).
//
// Every running thread is reported to the thread hooks (setThreadHooks): a
// library that holds threads must not be unloaded while one runs.
//
// One thread controls a wrapper (start, stop, destruction) at a time. Its
// waits pump, so the controlling thread may come back into the wrapper from
// inside stop(); such a stop answers false and changes nothing. Such a start
// calls the stop off: the new run is handed over to the thread being stopped
// (or, once that thread has ended, gets a thread of its own), and the stop
// further up ends its wait and answers false.
//
// A call nested in another (mutil::nestedCall: an event handler inside a
// pumping wait further up the stack) never waits for the thread: the thread
// may be waiting for a lock that the call further up holds. Its stop only
// asks the thread to end; its owner owes the wait (stopRun, with the run's
// number). Its start, while the previous run is still on its way out, hands
// the new run over to that thread: the body runs again on it, unless a stop
// is asked for once more before it returns.
#pragma once

#include <windows.h>
#include <process.h>
#include <objbase.h>

#include <atomic>

#include "mexception.h"
#include "msync.h"

namespace mutil {

// Told of every thread of this module that starts and ends. The COM server
// counts running threads as locks on the module; by default nobody listens.
struct ThreadHooks {
    void (*started)() = nullptr;
    void (*ended)() = nullptr;
};
void setThreadHooks(const ThreadHooks& hooks);
void threadStarted();
void threadEnded();
// The module that holds the thread code, with a reference taken on it (null
// for the program itself, which cannot go): a thread ends by giving it back
// as it exits, so no code of a module runs after the module could go.
HMODULE pinCodeModule(const void* code);
[[noreturn]] void exitThreadUnpinning(HMODULE module, unsigned result);
// Counts a stop or join whose bound ran out while the thread still ran: a caller then goes on
// beside a thread it meant to have ended. The test builds read the count.
void joinOutOfTime();
long joinsOutOfTime();

// The priority a new thread gets. A configured value below 900 is relative
// to the starting thread's current priority; 900 or more is absolute
// (1000 + n means n). The result is one that SetThreadPriority accepts:
// -2..2, or -15 / 15 for values at or beyond those.
inline int threadPriorityFor(int configured, int current)
{
    int p = configured < 900 ? current + configured : configured - 1000;
    if (p <= -15) return THREAD_PRIORITY_IDLE;
    if (p >= 15) return THREAD_PRIORITY_TIME_CRITICAL;
    if (p < THREAD_PRIORITY_LOWEST) return THREAD_PRIORITY_LOWEST;
    if (p > THREAD_PRIORITY_HIGHEST) return THREAD_PRIORITY_HIGHEST;
    return p;
}

template <class T>
class MThread {
public:
    typedef unsigned (T::*Body)(unsigned);
    // What a thread started with an end action calls as it ends.
    typedef void (*Release)(void* context);

    explicit MThread(int priority)
        : m_owner(nullptr), m_body(nullptr), m_argument(0), m_priority(priority),
          m_handle(nullptr), m_threadId(0), m_result(0), m_stop(0), m_wake(),
          m_previousRunTimeout(30000), m_startedId(0), m_stoppingThread(0),
          m_release(nullptr), m_releaseContext(nullptr), m_phase(PHASE_ENDED), m_runs(0)
    {
    }

    // Stops the thread (30000 ms); should it still run then, waits until it
    // has ended, so nothing it uses is freed under it.
    ~MThread()
    {
        if (m_handle && m_startedId == GetCurrentThreadId()) {
            // Freed by its own thread's release, which cannot wait for itself.
            CloseHandle(m_handle);
            return;
        }
        if (!join(m_previousRunTimeout) && m_handle) {
            if (holdsWatchedLock()) threadWaitUnderWatchedLock();
            if (MSynch::waitHandle(m_handle, -1) <= 0)
                WaitForSingleObject(m_handle, INFINITE);
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }

    MThread(const MThread&) = delete;
    MThread& operator=(const MThread&) = delete;

    // Starts owner->body(argument) on a new thread with its own single-threaded
    // apartment. A previous run is stopped first (30000 ms); when it does not
    // end in that time, or the thread cannot be made, the answer is false.
    // atEnd(context), when given, runs on the thread once its body has
    // returned, as its last use of the wrapper: it may free the owner and the
    // wrapper with it. It does not run when the answer is false.
    // Nested (see above), a start while the previous run is on its way out hands over to it:
    // the answer is true, and atEnd(context) runs at once, since the running thread ends with
    // the action it was started with.
    bool start(T* owner, Body body, unsigned argument, bool resume = true,
               Release atEnd = nullptr, void* context = nullptr)
    {
        // A handler dispatched by this wrapper's own stop further up the stack starts it again.
        const bool insideOwnStop = m_stoppingThread == GetCurrentThreadId();
        if (m_handle && nestedCall() && handOver()) {
            if (atEnd) atEnd(context);
            return true;
        }
        if (insideOwnStop) {
            // The thread that stop waits for has ended its body for good: the new run gets a
            // thread of its own, and that stop closes the handle it waits on.
            if (!m_handle || m_phase.load() != PHASE_ENDED) return false;
            m_handle = nullptr;
            m_threadId = 0;
        } else if (m_handle && m_phase.load() == PHASE_ENDED) {
            // Its thread touches nothing of the wrapper any more: no need to wait for it.
            CloseHandle(m_handle);
            m_handle = nullptr;
            m_threadId = 0;
        }
        if (!join(m_previousRunTimeout)) return false;

        m_stop = 0;
        m_owner = owner;
        m_body = body;
        m_argument = argument;
        m_result = 0;
        m_wake.reset();
        m_release = atEnd;
        m_releaseContext = context;
        m_phase = PHASE_RUNNING;
        ++m_runs;

        threadStarted();
        unsigned id = 0;
        uintptr_t h = _beginthreadex(nullDaclAttributes(), 0, &MThread::threadProc, this,
                                     CREATE_SUSPENDED, &id);
        if (h == 0) {
            m_phase = PHASE_ENDED;
            threadEnded();
            return false;
        }
        m_handle = reinterpret_cast<HANDLE>(h);
        m_threadId = id;
        m_startedId = id;

        SetThreadPriority(m_handle,
                          threadPriorityFor(m_priority, GetThreadPriority(GetCurrentThread())));
        if (resume) ResumeThread(m_handle);
        return true;
    }

    // Asks the thread to end (stop flag, wake event) and waits up to timeout
    // ms for the thread itself to end. False when it still runs; the handle
    // then stays, and a later stop or start waits again. The thread itself
    // only sets the flag: it cannot wait for its own end.
    //
    // Nested (see above), it only asks, and answers false unless the thread has ended: the
    // owner owes the wait (stopRun).
    bool stop(int timeout)
    {
        if (nestedCall() && m_startedId != GetCurrentThreadId() &&
            m_stoppingThread != GetCurrentThreadId()) {
            if (!m_handle) return true;
            requestStop();
            m_wake.set();
            if (m_phase.load() != PHASE_ENDED) return false;
            // Its thread touches nothing of the wrapper any more: no need to wait for it.
            CloseHandle(m_handle);
            m_handle = nullptr;
            m_threadId = 0;
            return true;
        }
        return join(timeout);
    }

    // The number of the run going now (or last), for stopRun.
    unsigned run() const { return m_runs.load(); }
    // The wait a nested stop owed: stops the thread as stop does, unless it was started (or
    // handed over) again since run was read. True when that run has ended.
    bool stopRun(unsigned run, int timeout)
    {
        if (m_runs.load() != run) return true;
        return stop(timeout);
    }

    // Waits (pumping) for the wake event.
    bool waitSignal(int timeout) { return m_wake.wait(timeout) > 0; }
    void signal() { m_wake.set(); }
    MEvent& wakeEvent() { return m_wake; }

    bool stopRequested() const { return m_stop != 0; }
    // Sets the stop flag alone; the body sees it after its current pass.
    void requestStop() { m_stop = 1; }

    // The thread's id while it runs, 0 once its body has returned.
    unsigned threadId() const { return m_threadId; }
    bool isRunning() const { return m_threadId != 0; }
    HANDLE handle() const { return m_handle; }
    unsigned result() const { return m_result; }
    int getPriority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }

    // How long start() and the destructor wait for a previous run (30000 ms);
    // tests shorten it.
    void setPreviousRunTimeout(int ms) { m_previousRunTimeout = ms; }

private:
    enum Phase { PHASE_RUNNING, PHASE_HANDED_OVER, PHASE_ENDED };

    // Asks the thread to end and waits up to timeout ms for its end, on any thread but its own.
    bool join(int timeout)
    {
        const DWORD self = GetCurrentThreadId();
        if (!m_handle) return true;
        m_stop = 1;
        m_wake.set();
        // The wait further up still uses the handle that this call would close: it waits.
        if (m_stoppingThread == self) return false;
        if (m_startedId == self) return false;
        if (timeout != 0 && holdsWatchedLock() &&
            WaitForSingleObject(m_handle, 0) != WAIT_OBJECT_0)
            threadWaitUnderWatchedLock();
        const HANDLE waitedOn = m_handle;
        const unsigned run = m_runs.load();
        m_stoppingThread = self;
        int waited = waitForEnd(waitedOn, run, timeout);
        m_stoppingThread = 0;
        if (m_handle != waitedOn) {
            // A handler inside the wait started the wrapper again on a thread of its own.
            CloseHandle(waitedOn);
            return false;
        }
        if (waited <= 0) return false;
        CloseHandle(m_handle);
        m_handle = nullptr;
        m_threadId = 0;
        return true;
    }

    // Waits (pumping) up to timeout ms for the thread's end. A handler that the wait dispatches
    // may start the wrapper again (a new run handed over to this thread, or a thread of its own):
    // the stop is then called off, and the wait ends without waiting for a thread that goes on,
    // unless a stop was asked for once more.
    // A handler may also run for longer than the whole bound, while the thread ends: the bound
    // only ends a wait for a thread that still runs, so the thread is looked at once more before
    // the wait gives up.
    int waitForEnd(HANDLE thread, unsigned run, int timeout)
    {
        const int kSliceMs = 50;
        MTimer timer;
        timer.start();
        for (;;) {
            const int left = timeout < 0 ? kSliceMs : timer.remaining(timeout);
            const int waited = MSynch::waitHandle(thread, left < kSliceMs ? left : kSliceMs);
            if (waited != 0 || (m_runs.load() != run && !m_stop.load())) return waited;
            if (timeout >= 0 && timer.remaining(timeout) == 0) {
                const DWORD ended = WaitForSingleObject(thread, 0);
                if (ended == WAIT_OBJECT_0) return WAIT_RESULT_SIGNALLED;
                joinOutOfTime();
                return ended == WAIT_TIMEOUT ? WAIT_RESULT_TIMEOUT : WAIT_RESULT_FAILED;
            }
        }
    }

    // A new run on the thread still going: false when it has ended its body for good.
    bool handOver()
    {
        int phase = PHASE_RUNNING;
        m_stop = 0;
        if (!m_phase.compare_exchange_strong(phase, PHASE_HANDED_OVER) &&
            phase != PHASE_HANDED_OVER) {
            m_stop = 1;
            return false;
        }
        ++m_runs;
        m_wake.set();
        return true;
    }

    static unsigned __stdcall threadProc(void* param)
    {
        MThread* self = static_cast<MThread*>(param);
        HMODULE module = pinCodeModule(reinterpret_cast<const void*>(&MThread::threadProc));
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        unsigned result = 0;
        // Nothing may unwind out of a thread entry.
        const unsigned ownId = self->m_threadId;
        Release release = nullptr;
        void* context = nullptr;
        for (bool again = true; again;) {
            try {
                result = (self->m_owner->*(self->m_body))(self->m_argument);
            } catch (MException* e) {
                delete e;
            } catch (...) {
            }
            self->m_result = result;
            release = self->m_release;
            context = self->m_releaseContext;
            self->m_threadId = 0;
            // A start that handed a new run over while the body was ending runs it here, unless
            // a stop was asked for once more meanwhile. Once ended, nothing of the wrapper is
            // touched: what a start asks from then on is a thread of its own.
            for (;;) {
                int phase = PHASE_HANDED_OVER;
                if (self->m_phase.compare_exchange_strong(phase, PHASE_RUNNING)) {
                    if (self->m_stop.load()) continue;
                    self->m_threadId = ownId;
                    break;
                }
                phase = PHASE_RUNNING;
                if (self->m_phase.compare_exchange_strong(phase, PHASE_ENDED)) {
                    again = false;
                    break;
                }
            }
        }
        if (release) {
            // May free the wrapper: nothing of it is touched from here on.
            try {
                release(context);
            } catch (MException* e) {
                delete e;
            } catch (...) {
            }
        }
        if (SUCCEEDED(hr)) CoUninitialize();
        threadEnded();
        if (module) exitThreadUnpinning(module, result);
        return result;
    }

    T* m_owner;
    Body m_body;
    unsigned m_argument;
    int m_priority;
    HANDLE m_handle;
    std::atomic<unsigned> m_threadId;
    std::atomic<unsigned> m_result;
    std::atomic<int> m_stop;
    MEvent m_wake;
    int m_previousRunTimeout;
    // The id of the thread last started; unlike m_threadId it stays after
    // the body returned.
    std::atomic<DWORD> m_startedId;
    // The thread whose stop() waits for this wrapper's thread, 0 when none.
    std::atomic<DWORD> m_stoppingThread;
    Release m_release;
    void* m_releaseContext;
    // Whether the thread still runs its body, was handed a new run, or has ended it for good.
    std::atomic<int> m_phase;
    // Counts the runs started and handed over.
    std::atomic<unsigned> m_runs;
};

} // namespace mutil
