// MThread<T> on real threads: start, stop, restart, priorities, the stop
// protocol and the thread's apartment.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <memory>
#include <thread>

#include "apartmentwindow.h"
#include "mexception.h"
#include "mthread.h"

using namespace mutil;

namespace {

// An owner whose bodies report what they did.
struct Worker {
    explicit Worker(int priority = 0) : thread(priority) {}

    // The usual loop: one pass per wake-up until the stop flag is set.
    unsigned loop(unsigned argument)
    {
        ++runs;
        runningPriority = GetThreadPriority(GetCurrentThread());
        running.set();
        while (!thread.stopRequested()) {
            if (thread.waitSignal(-1)) {
                thread.wakeEvent().reset();
                ++passes;
            }
        }
        return argument;
    }

    unsigned returnAtOnce(unsigned argument) { return argument * 2; }

    // Ignores the stop flag until `proceed` is set.
    unsigned stubborn(unsigned)
    {
        ++runs;
        running.set();
        WaitForSingleObject(proceed.handle(), INFINITE);
        Sleep(20);
        finished = true;
        return 5;
    }

    // The first run as stubborn, any later one as loop.
    unsigned stubbornOnce(unsigned argument)
    {
        if (runs == 0) return stubborn(argument);
        return loop(argument);
    }

    unsigned apartment(unsigned)
    {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        apartmentType = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? type : -1;
        return 0;
    }

    unsigned throwing(unsigned argument)
    {
        if (argument == 1) throw new MOposException(111);
        throw 7;
    }

    // Generous: without a display, Wine's first window of a process (the
    // apartment's own, made by CoInitializeEx) takes about 10 s.
    bool waitRunning() { return WaitForSingleObject(running.handle(), 30000) == WAIT_OBJECT_0; }

    std::atomic<int> runs{0};
    std::atomic<int> passes{0};
    std::atomic<int> runningPriority{-99};
    std::atomic<bool> finished{false};
    std::atomic<int> apartmentType{-2};
    MEvent running;
    MEvent proceed;
    MThread<Worker> thread;
};

// Waits until the pass counter reaches n.
bool waitPasses(Worker& w, int n)
{
    for (int i = 0; i < 500 && w.passes < n; ++i) Sleep(10);
    return w.passes >= n;
}

} // namespace

TEST(Thread, StartSignalStop)
{
    Worker w;
    EXPECT_EQ(nullptr, w.thread.handle());
    EXPECT_TRUE(w.thread.stop(0));  // nothing to stop

    ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 11));
    ASSERT_TRUE(w.waitRunning());
    EXPECT_TRUE(w.thread.isRunning());
    EXPECT_NE(0u, w.thread.threadId());
    EXPECT_NE(nullptr, w.thread.handle());

    w.thread.signal();
    EXPECT_TRUE(waitPasses(w, 1));
    w.thread.signal();
    EXPECT_TRUE(waitPasses(w, 2));

    EXPECT_TRUE(w.thread.stop(5000));
    EXPECT_FALSE(w.thread.isRunning());
    EXPECT_EQ(0u, w.thread.threadId());
    EXPECT_EQ(nullptr, w.thread.handle());
    EXPECT_EQ(11u, w.thread.result());
    EXPECT_TRUE(w.thread.stopRequested());
}

TEST(Thread, BodyThatEndedByItself)
{
    Worker w;
    ASSERT_TRUE(w.thread.start(&w, &Worker::returnAtOnce, 21));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.thread.handle(), 5000));
    EXPECT_FALSE(w.thread.isRunning());
    EXPECT_TRUE(w.thread.stop(0));  // no waiting needed
    EXPECT_EQ(42u, w.thread.result());
    EXPECT_EQ(nullptr, w.thread.handle());
}

TEST(Thread, RestartRunsTheBodyAgain)
{
    Worker w;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(testing::Message() << "run " << i);
        w.running.reset();
        ASSERT_TRUE(w.thread.start(&w, &Worker::loop, i));
        ASSERT_TRUE(w.waitRunning());
        // The stop flag of the previous run does not carry over.
        EXPECT_FALSE(w.thread.stopRequested());
        EXPECT_TRUE(w.thread.stop(5000));
        EXPECT_EQ(static_cast<unsigned>(i), w.thread.result());
    }
    EXPECT_EQ(3, w.runs);

    // Starting over a run that ends when asked stops it first.
    w.running.reset();
    ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 8));
    ASSERT_TRUE(w.waitRunning());
    HANDLE first = w.thread.handle();
    w.running.reset();
    ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 9));
    ASSERT_TRUE(w.waitRunning());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(5, w.runs);
    EXPECT_TRUE(w.thread.stop(5000));
    EXPECT_EQ(9u, w.thread.result());
}

TEST(Thread, StartRefusesWhileThePreviousRunGoesOn)
{
    Worker w;
    w.thread.setPreviousRunTimeout(100);
    ASSERT_TRUE(w.thread.start(&w, &Worker::stubborn, 0));
    ASSERT_TRUE(w.waitRunning());

    EXPECT_FALSE(w.thread.stop(50));
    EXPECT_TRUE(w.thread.isRunning());
    EXPECT_NE(nullptr, w.thread.handle());  // kept for a later wait
    EXPECT_FALSE(w.thread.start(&w, &Worker::loop, 0));
    EXPECT_EQ(1, w.runs);  // the second body never ran

    w.proceed.set();
    w.running.reset();
    // The previous run now ends on its own: the start waits for it, however busy the machine.
    w.thread.setPreviousRunTimeout(30000);
    ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 3));
    EXPECT_TRUE(w.finished);
    ASSERT_TRUE(w.waitRunning());
    EXPECT_EQ(2, w.runs);
    EXPECT_TRUE(w.thread.stop(5000));
}

TEST(Thread, StopWaitsForAThreadThatHasNotStartedYet)
{
    Worker w;
    // Created but not yet running its body: not stopped.
    ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 4, false));
    EXPECT_FALSE(w.thread.stop(100));
    EXPECT_NE(nullptr, w.thread.handle());

    ResumeThread(w.thread.handle());
    EXPECT_TRUE(w.thread.stop(5000));
    // The body saw the flag at once.
    EXPECT_EQ(1, w.runs);
    EXPECT_EQ(0, w.passes);
    EXPECT_EQ(4u, w.thread.result());
}

TEST(Thread, DestructorNeverFreesUnderARunningThread)
{
    Worker w;
    auto thread = std::make_unique<MThread<Worker>>(0);
    thread->setPreviousRunTimeout(50);
    // The body outlives the destructor's stop wait, and still uses its wrapper
    // when it ends.
    ASSERT_TRUE(thread->start(&w, &Worker::stubborn, 0));
    ASSERT_TRUE(w.waitRunning());
    std::thread release([&] {
        Sleep(300);
        w.proceed.set();
    });
    thread.reset();
    EXPECT_TRUE(w.finished);
    release.join();
}

TEST(Thread, BodyRunsInItsOwnSingleThreadedApartment)
{
    Worker w;
    ASSERT_TRUE(w.thread.start(&w, &Worker::apartment, 0));
    EXPECT_TRUE(w.thread.stop(5000));
    // The first single-threaded apartment of a process is its main one.
    EXPECT_TRUE(w.apartmentType == APTTYPE_STA || w.apartmentType == APTTYPE_MAINSTA)
        << w.apartmentType;
}

TEST(Thread, FailureInTheBodyEndsOnlyTheThread)
{
    Worker w;
    for (unsigned argument : {1u, 2u}) {
        ASSERT_TRUE(w.thread.start(&w, &Worker::throwing, argument));
        EXPECT_TRUE(w.thread.stop(5000));
        EXPECT_EQ(0u, w.thread.result());
    }
    ASSERT_TRUE(w.thread.start(&w, &Worker::returnAtOnce, 3));
    EXPECT_TRUE(w.thread.stop(5000));
    EXPECT_EQ(6u, w.thread.result());
}

TEST(ThreadPriority, DerivedAndClampedToAcceptedValues)
{
    struct Case {
        int starter;     // priority of the starting thread
        int configured;  // the wrapper's priority
        int expected;
    } cases[] = {
        {0, 1, 1},    {0, 0, 0},     {1, 0, 1},     {1, 1, 2},    {2, 1, 2},
        {0, 3, 2},    {0, 14, 2},    {0, 15, 15},   {0, 40, 15},  {-1, 16, 15},
        {0, -1, -1},  {0, -3, -2},   {0, -14, -2},  {0, -20, -15}, {-2, -13, -15},
        {0, 1002, 2}, {2, 1000, 0},  {0, 998, -2},  {0, 993, -2}, {0, 1015, 15},
        {0, 985, -15}, {0, 1007, 2}, {0, 900, -15},
    };
    Worker w;
    const int original = GetThreadPriority(GetCurrentThread());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "starter " << c.starter << ", configured "
                                        << c.configured);
        EXPECT_EQ(c.expected, threadPriorityFor(c.configured, c.starter));

        ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), c.starter));
        w.thread.setPriority(c.configured);
        // Twice in a row: relative to the starter each time, not to the
        // previous run.
        for (int run = 0; run < 2; ++run) {
            w.running.reset();
            ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 0));
            ASSERT_TRUE(w.waitRunning());
            EXPECT_EQ(c.expected, w.runningPriority);
            EXPECT_EQ(c.expected, GetThreadPriority(w.thread.handle()));
            EXPECT_TRUE(w.thread.stop(5000));
        }
        EXPECT_EQ(c.configured, w.thread.getPriority());
    }
    SetThreadPriority(GetCurrentThread(), original);
}

namespace {

// A window of the test thread that counts the messages sent to it.
struct SentMessages {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_APP + 2) {
            ++count;
            return 1;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    static std::atomic<int> count;
};
std::atomic<int> SentMessages::count{0};

struct Messenger {
    Messenger() : thread(0) {}
    // Ends only once the owner's thread has answered a sent message.
    unsigned body(unsigned)
    {
        while (!thread.stopRequested()) thread.waitSignal(-1);
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(window, WM_APP + 2, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
        return 0;
    }
    HWND window = nullptr;
    std::atomic<bool> answered{false};
    MThread<Messenger> thread;
};

} // namespace

TEST(Thread, StopDispatchesSentMessagesWhileItWaits)
{
    ApartmentWindow window(L"ThreadStopTest", &SentMessages::proc);
    ASSERT_TRUE(window.ready());
    Messenger m;
    m.window = window.handle();
    ASSERT_TRUE(m.thread.start(&m, &Messenger::body, 0));
    EXPECT_TRUE(m.thread.stop(8000));
    EXPECT_TRUE(m.answered);
    EXPECT_EQ(1, SentMessages::count);
}

namespace {

// The controlling thread's window: a message sent to it is dispatched inside
// the pumping wait of stop(), as a COM call would be, and comes back into the
// wrapper that stop() is waiting for.
struct Reentry {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg != WM_APP + 3) return DefWindowProcW(hwnd, msg, wp, lp);
        Reentry* r = reinterpret_cast<Reentry*>(lp);
        r->dispatched = true;
        // The body ends now: a start that went ahead regardless would close the handle the
        // outer wait uses, or begin a second body beside the first.
        r->worker->proceed.set();
        if (r->afterTheEnd)
            r->ended = WaitForSingleObject(r->worker->thread.handle(), 20000) == WAIT_OBJECT_0;
        r->startAnswer = r->worker->thread.start(r->worker, &Worker::stubbornOnce, 9) ? 1 : 0;
        if (r->stopAgain) r->stopAnswer = r->worker->thread.stop(5000) ? 1 : 0;
        return 1;
    }

    Worker* worker = nullptr;
    bool stopAgain = true;     // the handler stops the wrapper again after its start
    bool afterTheEnd = false;  // the handler starts once the stopped thread has ended
    std::atomic<bool> dispatched{false};
    std::atomic<bool> ended{false};
    std::atomic<int> startAnswer{-1};
    std::atomic<int> stopAnswer{-1};
};

// An owner that lives on the heap and is freed by whoever releases it.
struct HandedOwner {
    HandedOwner() : thread(0) {}
    unsigned body(unsigned)
    {
        started.set();
        WaitForSingleObject(proceed, 30000);
        return 7;
    }
    static void release(void* context)
    {
        HandedOwner* owner = static_cast<HandedOwner*>(context);
        *owner->releasedOn = GetCurrentThreadId();
        HANDLE done = owner->released;
        delete owner;
        SetEvent(done);
    }
    HANDLE proceed = nullptr;
    HANDLE released = nullptr;
    std::atomic<DWORD>* releasedOn = nullptr;
    MEvent started;
    MThread<HandedOwner> thread;
};

} // namespace

// An event handler that a stop's wait dispatches may start the wrapper again (its object opened
// anew): the stop is called off, the new run goes on, and the stop ends its wait at once.
TEST(Thread, AStartFromInsideAStopWaitCallsTheStopOff)
{
    ApartmentWindow window(L"ThreadReentryTest", &Reentry::proc);
    ASSERT_TRUE(window.ready());
    for (bool afterTheEnd : {false, true}) {
        SCOPED_TRACE(afterTheEnd ? "the stopped thread has ended: a thread of its own"
                                 : "the stopped thread still runs: the run is handed over");
        Worker w;
        Reentry r;
        r.worker = &w;
        r.stopAgain = false;
        r.afterTheEnd = afterTheEnd;
        ASSERT_TRUE(w.thread.start(&w, &Worker::stubbornOnce, 0));
        ASSERT_TRUE(w.waitRunning());
        w.running.reset();
        // This thread pumps nowhere else: the message waits for the stop below.
        std::thread sender([&] {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window.handle(), WM_APP + 3, 0, reinterpret_cast<LPARAM>(&r),
                                SMTO_NORMAL, 20000, &result);
        });
        const DWORD began = GetTickCount();
        // Far longer than the row may take: a stop that waited for the new run would hang here.
        EXPECT_FALSE(w.thread.stop(90000));
        EXPECT_LT(GetTickCount() - began, 45000u) << "the stop waited for the new run";
        sender.join();
        ASSERT_TRUE(r.dispatched);
        if (afterTheEnd) {
            EXPECT_TRUE(r.ended);
        }
        EXPECT_EQ(1, r.startAnswer.load());
        // The new run goes on, and ends at the next stop.
        ASSERT_TRUE(w.waitRunning());
        EXPECT_TRUE(w.finished);
        EXPECT_EQ(2, w.runs);
        EXPECT_TRUE(w.thread.isRunning());
        EXPECT_TRUE(w.thread.stop(20000));
        EXPECT_FALSE(w.thread.isRunning());
        EXPECT_EQ(nullptr, w.thread.handle());
    }
}

// A handler that starts the wrapper inside the stop's wait and stops it again: the first stop
// ends the one thread there was, and the run handed over never ran.
TEST(Thread, AStopAfterTheStartInsideAStopWaitEndsTheThread)
{
    ApartmentWindow window(L"ThreadReentryTest", &Reentry::proc);
    ASSERT_TRUE(window.ready());
    {
        Worker w;
        Reentry r;
        r.worker = &w;
        ASSERT_TRUE(w.thread.start(&w, &Worker::stubborn, 0));
        ASSERT_TRUE(w.waitRunning());
        // This thread pumps nowhere else: the message waits for the stop below.
        std::thread sender([&] {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window.handle(), WM_APP + 3, 0, reinterpret_cast<LPARAM>(&r),
                                SMTO_NORMAL, 20000, &result);
        });
        EXPECT_TRUE(w.thread.stop(20000));
        sender.join();
        ASSERT_TRUE(r.dispatched);
        EXPECT_EQ(1, r.startAnswer.load());
        // Nested in the wait that uses the thread's handle: it asks, and that wait waits.
        EXPECT_EQ(0, r.stopAnswer.load());
        EXPECT_EQ(1, w.runs);
        EXPECT_TRUE(w.finished);
        EXPECT_EQ(5u, w.thread.result());
        EXPECT_EQ(nullptr, w.thread.handle());
        EXPECT_FALSE(w.thread.isRunning());
        // Outside a stop wait the wrapper works as before.
        w.running.reset();
        ASSERT_TRUE(w.thread.start(&w, &Worker::loop, 4));
        ASSERT_TRUE(w.waitRunning());
        EXPECT_TRUE(w.thread.stop(5000));
        EXPECT_EQ(4u, w.thread.result());
    }
}

TEST(Thread, TheEndActionFreesTheOwnerAsTheThreadsLastStep)
{
    HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> releasedOn{0};
    {
        SCOPED_TRACE("the owner lets go while the thread still runs");
        HandedOwner* owner = new HandedOwner;
        owner->proceed = proceed;
        owner->released = released;
        owner->releasedOn = &releasedOn;
        ASSERT_TRUE(owner->thread.start(owner, &HandedOwner::body, 0, true,
                                        &HandedOwner::release, owner));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(owner->started.handle(), 30000));
        DWORD threadId = owner->thread.threadId();
        EXPECT_FALSE(owner->thread.stop(50));
        // Nothing is freed before the body returns, however long it runs.
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(released, 0));
        SetEvent(proceed);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(released, 30000));
        EXPECT_EQ(threadId, releasedOn.load());
    }
    {
        SCOPED_TRACE("a start that fails runs no end action");
        ResetEvent(released);
        releasedOn = 0;
        Worker w;
        ASSERT_TRUE(w.thread.start(&w, &Worker::stubborn, 0));
        ASSERT_TRUE(w.waitRunning());
        w.thread.setPreviousRunTimeout(50);
        HandedOwner owner;
        owner.released = released;
        owner.releasedOn = &releasedOn;
        // The previous run does not end within its wait: this start is refused.
        EXPECT_FALSE(w.thread.start(&w, &Worker::loop, 0, true, &HandedOwner::release, &owner));
        w.thread.setPreviousRunTimeout(30000);
        w.proceed.set();
        EXPECT_TRUE(w.thread.stop(20000));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(released, 0));
        EXPECT_EQ(0u, releasedOn.load());
    }
    CloseHandle(proceed);
    CloseHandle(released);
}

namespace {

// The controlling thread's window: a message sent to it is dispatched inside the pumping wait of
// stop(). Its handler lets the body end and returns only once the thread has ended and the
// stop's whole bound has passed: an application's event handler that takes its time.
struct SlowHandler {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg != WM_APP + 4) return DefWindowProcW(hwnd, msg, wp, lp);
        SlowHandler* h = reinterpret_cast<SlowHandler*>(lp);
        h->dispatched = true;
        h->worker->proceed.set();
        h->ended = WaitForSingleObject(h->worker->thread.handle(), 30000) == WAIT_OBJECT_0;
        while (GetTickCount() - h->stopBegan <= static_cast<DWORD>(2 * h->bound)) Sleep(10);
        return 1;
    }

    Worker* worker = nullptr;
    int bound = 0;
    DWORD stopBegan = 0;
    std::atomic<bool> dispatched{false};
    std::atomic<bool> ended{false};
};

} // namespace

// A stop's bound only ends its wait for a thread that still runs: a thread that ended while a
// handler of the wait ran past the bound is joined, and nothing is left to wait for later.
TEST(Thread, AThreadThatEndedWhileAHandlerOutlastedTheBoundIsJoined)
{
    ApartmentWindow window(L"ThreadSlowHandlerTest", &SlowHandler::proc);
    ASSERT_TRUE(window.ready());
    Worker w;
    SlowHandler h;
    h.worker = &w;
    h.bound = 200;
    ASSERT_TRUE(w.thread.start(&w, &Worker::stubborn, 0));
    ASSERT_TRUE(w.waitRunning());
    const long outOfTime = joinsOutOfTime();
    // This thread pumps nowhere else: the message waits for the stop below.
    std::thread sender([&] {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window.handle(), WM_APP + 4, 0, reinterpret_cast<LPARAM>(&h),
                            SMTO_NORMAL, 30000, &result);
    });
    h.stopBegan = GetTickCount();
    EXPECT_TRUE(w.thread.stop(h.bound)) << "the stop gave up on a thread that had ended";
    sender.join();
    ASSERT_TRUE(h.dispatched);
    EXPECT_TRUE(h.ended);
    EXPECT_TRUE(w.finished);
    EXPECT_EQ(nullptr, w.thread.handle());
    EXPECT_FALSE(w.thread.isRunning());
    EXPECT_EQ(outOfTime, joinsOutOfTime());

    // A thread that really outlasts the bound is still given up on, and counted.
    w.running.reset();
    w.proceed.reset();
    w.finished = false;
    ASSERT_TRUE(w.thread.start(&w, &Worker::stubborn, 0));
    ASSERT_TRUE(w.waitRunning());
    EXPECT_FALSE(w.thread.stop(50));
    EXPECT_EQ(outOfTime + 1, joinsOutOfTime());
    w.proceed.set();
    EXPECT_TRUE(w.thread.stop(20000));
}
