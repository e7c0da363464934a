// Events, mutexes, locks, the pumping waits and the timer, on real kernel
// objects. The program starts itself again to hold a named mutex in a second
// process: "<exe> --hold-mutex <mutex> <ready event> <go event> release|abandon".
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apartmentwindow.h"
#include "mexception.h"
#include "msync.h"
#include "regkey.h"

using namespace mutil;

namespace {

// ---- the second process -----------------------------------------------------

int holdMutex(const wchar_t* mutexName, const wchar_t* readyName, const wchar_t* goName,
              const wchar_t* mode)
{
    try {
        MMutex mutex(mutexName, nullDaclMarker());
        if (mutex.wait(10000) <= 0) return 2;
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, goName);
        if (!ready || !go) return 3;
        SetEvent(ready);
        WaitForSingleObject(go, 20000);
        // "abandon" ends the process still owning the mutex.
        if (wcscmp(mode, L"release") == 0) mutex.release();
        CloseHandle(ready);
        CloseHandle(go);
        return 0;
    } catch (MException* e) {
        delete e;
        return 4;
    }
}

// Runs this program again as the holder of a named mutex.
class MutexHolder {
public:
    MutexHolder(const std::wstring& mutexName, const wchar_t* mode)
        : m_ready(testsupport::uniqueName(L"ready")), m_go(testsupport::uniqueName(L"go"))
    {
        m_readyEvent = CreateEventW(nullptr, TRUE, FALSE, m_ready.c_str());
        m_goEvent = CreateEventW(nullptr, TRUE, FALSE, m_go.c_str());
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(exe) + L"\" --hold-mutex " + mutexName + L" " +
                               m_ready + L" " + m_go + L" " + mode;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        m_started = CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &si, &m_process) != FALSE;
        if (m_started) CloseHandle(m_process.hThread);
    }
    ~MutexHolder()
    {
        SetEvent(m_goEvent);
        if (m_started) {
            WaitForSingleObject(m_process.hProcess, 20000);
            CloseHandle(m_process.hProcess);
        }
        CloseHandle(m_readyEvent);
        CloseHandle(m_goEvent);
    }

    bool waitHolding() const
    {
        return m_started && WaitForSingleObject(m_readyEvent, 15000) == WAIT_OBJECT_0;
    }
    // Lets the holder release (or abandon) the mutex and end.
    DWORD finish()
    {
        SetEvent(m_goEvent);
        DWORD code = 99;
        if (WaitForSingleObject(m_process.hProcess, 15000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

private:
    std::wstring m_ready;
    std::wstring m_go;
    HANDLE m_readyEvent;
    HANDLE m_goEvent;
    PROCESS_INFORMATION m_process = {};
    bool m_started = false;
};

// Answers from another thread what a wait of that thread gives.
int waitFromOtherThread(MMutex& mutex, int timeout)
{
    int result = -5;
    std::thread other([&] {
        result = mutex.wait(timeout);
        // Give back what was taken, so the test's own thread can go on.
        if (result > 0) mutex.release();
    });
    other.join();
    return result;
}

// A lock on the mutex really owns it (another thread cannot take it) and
// gives it back when it goes.
void expectLockHeldThenGivenBack(MMutex& mutex, int timeout)
{
    {
        MLock lock(mutex, timeout);
        ASSERT_TRUE(lock.isLocked());
        EXPECT_EQ(WAIT_RESULT_TIMEOUT, waitFromOtherThread(mutex, 0));
    }
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, waitFromOtherThread(mutex, 0));
}

std::unique_ptr<MException> creationFailure(const std::function<void()>& f)
{
    try {
        f();
    } catch (MException* e) {
        return std::unique_ptr<MException>(e);
    }
    return nullptr;
}

} // namespace

// ---- the null-DACL attributes -------------------------------------------------

// First in this program, so that the threads race for the first build.
TEST(NullDacl, BuiltOnceForAllThreads)
{
    std::vector<LPSECURITY_ATTRIBUTES> seen(8, nullptr);
    std::vector<std::thread> threads;
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(start, INFINITE);
            seen[i] = nullDaclAttributes();
        });
    }
    SetEvent(start);
    for (auto& t : threads) t.join();
    CloseHandle(start);

    for (LPSECURITY_ATTRIBUTES sa : seen) EXPECT_EQ(seen[0], sa);
    LPSECURITY_ATTRIBUTES sa = seen[0];
    ASSERT_NE(nullptr, sa);
    EXPECT_EQ(12u, sa->nLength);
    EXPECT_TRUE(sa->bInheritHandle);
    ASSERT_NE(nullptr, sa->lpSecurityDescriptor);
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(nullptr, dacl);
}

TEST(NullDacl, NamedObjectsGetNoAccessList)
{
    std::wstring name = testsupport::uniqueName(L"dacl");
    MMutex mutex(name.c_str(), nullDaclMarker());
    PACL dacl = reinterpret_cast<PACL>(1);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(mutex.handle(), SE_KERNEL_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                             nullptr, &sd));
    EXPECT_EQ(nullptr, dacl);
    LocalFree(sd);
}

// ---- events and mutexes ---------------------------------------------------------

TEST(Event, ManualResetAndTimeouts)
{
    MEvent event;
    EXPECT_EQ(WAIT_RESULT_TIMEOUT, event.wait(0));
    EXPECT_EQ(WAIT_RESULT_TIMEOUT, event.wait(30));
    EXPECT_TRUE(event.set());
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, event.wait(0));
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, event.wait(-1));  // stays signalled
    EXPECT_TRUE(event.reset());
    EXPECT_EQ(WAIT_RESULT_TIMEOUT, event.wait(0));
    event.close();
    EXPECT_EQ(nullptr, event.handle());
    EXPECT_EQ(WAIT_RESULT_FAILED, event.wait(0));
    EXPECT_FALSE(event.set());
}

TEST(Event, SetFromAnotherThreadEndsAnInfiniteWait)
{
    MEvent event;
    std::thread setter([&] {
        Sleep(50);
        event.set();
    });
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, event.wait(-1));
    setter.join();
}

TEST(KernelObjects, CreationFailureIsCritical)
{
    // A name taken by an object of another kind cannot be created.
    std::wstring name = testsupport::uniqueName(L"clash");
    MMutex mutex(name.c_str(), nullDaclMarker());
    auto e = creationFailure([&] { MEvent event(name.c_str(), nullptr); });
    ASSERT_TRUE(e);
    EXPECT_NE(nullptr, dynamic_cast<MCriticalException*>(e.get()));
    EXPECT_EQ(73, e->getCode());
    EXPECT_STREQ("[MEvent(73)] Critical Runtime Error: Failed creation", e->what());

    std::wstring other = testsupport::uniqueName(L"clash");
    MEvent event(other.c_str(), nullDaclMarker());
    e = creationFailure([&] { MMutex m(other.c_str(), nullDaclMarker()); });
    ASSERT_TRUE(e);
    EXPECT_NE(nullptr, dynamic_cast<MCriticalException*>(e.get()));
    EXPECT_STREQ("[MMutex(73)] Critical Runtime Error: Failed creation", e->what());
}

TEST(Mutex, OwnedByOneThreadAtATime)
{
    MMutex mutex;
    ASSERT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(0));
    EXPECT_EQ(WAIT_RESULT_TIMEOUT, waitFromOtherThread(mutex, 50));
    EXPECT_TRUE(mutex.release());
    EXPECT_FALSE(mutex.release());  // only once
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, waitFromOtherThread(mutex, 50));
}

// While another process holds the named mutex every wait times out; once it
// ends, having released the mutex or not, the mutex is acquired: really owned
// (nobody else gets it meanwhile) and given back by the lock.
TEST(Mutex, NamedMutexHeldByAnotherProcess)
{
    for (const wchar_t* mode : {L"release", L"abandon"}) {
        SCOPED_TRACE(testing::Message() << (mode[0] == L'r' ? "released" : "abandoned"));
        std::wstring name = testsupport::uniqueName(L"claim");
        MutexHolder holder(name, mode);
        ASSERT_TRUE(holder.waitHolding());

        MMutex mutex(name.c_str(), nullDaclMarker());
        EXPECT_EQ(WAIT_RESULT_TIMEOUT, mutex.wait(0));
        EXPECT_EQ(WAIT_RESULT_TIMEOUT, mutex.wait(200));
        {
            MLock lock(mutex, 100);
            EXPECT_FALSE(lock.isLocked());
        }
        EXPECT_EQ(0u, holder.finish());
        expectLockHeldThenGivenBack(mutex, 5000);
    }
}

// Taken again by its owner, a mutex stays the owner's until it was given back
// as often; both kinds.
TEST(Mutex, RecursiveForItsOwner)
{
    std::wstring name = testsupport::uniqueName(L"again");
    for (const wchar_t* mutexName : {static_cast<const wchar_t*>(nullptr), name.c_str()}) {
        SCOPED_TRACE(mutexName ? "named" : "unnamed");
        MMutex mutex(mutexName, nullDaclMarker());
        ASSERT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(0));
        {
            MLock inner(mutex, 0);
            EXPECT_TRUE(inner.isLocked());
            EXPECT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(-1));
            EXPECT_TRUE(mutex.release());
        }
        EXPECT_EQ(WAIT_RESULT_TIMEOUT, waitFromOtherThread(mutex, 20));
        EXPECT_TRUE(mutex.release());
        EXPECT_FALSE(mutex.release());
        EXPECT_EQ(WAIT_RESULT_SIGNALLED, waitFromOtherThread(mutex, 0));
    }
}

template <class Result>
Result WINAPI runBody(void* body)
{
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

// Whichever way the thread was made, its end hands the mutex over, taken
// once or several times, also to a thread that waits for it meanwhile.
TEST(Mutex, AbandonedByAThreadIsAcquired)
{
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> run;  // runs the body on a new thread
    };
    auto runOnWindowsThread = [](bool crt, std::function<void()> body) {
        HANDLE thread = crt ? reinterpret_cast<HANDLE>(
                                  _beginthreadex(nullptr, 0, &runBody<unsigned>, &body, 0, nullptr))
                            : CreateThread(nullptr, 0, &runBody<DWORD>, &body, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
        CloseHandle(thread);
    };
    const Case cases[] = {
        {"std::thread", [](std::function<void()> body) { std::thread(body).join(); }},
        {"_beginthreadex", [&](std::function<void()> body) { runOnWindowsThread(true, body); }},
        {"CreateThread", [&](std::function<void()> body) { runOnWindowsThread(false, body); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MMutex mutex;
        c.run([&] {
            ASSERT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(0));
            ASSERT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(0));
        });
        expectLockHeldThenGivenBack(mutex, 1000);

        // A waiter is woken by the owner's end.
        HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread waiter;
        c.run([&] {
            ASSERT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(0));
            waiter = std::thread([&] {
                SetEvent(taken);
                EXPECT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(30000));
                EXPECT_TRUE(mutex.release());
            });
            WaitForSingleObject(taken, INFINITE);
        });
        waiter.join();
        CloseHandle(taken);
        expectLockHeldThenGivenBack(mutex, 1000);
    }
}

TEST(Lock, TakesAndGivesBack)
{
    MMutex mutex;
    expectLockHeldThenGivenBack(mutex, -1);

    MLock none(nullptr, 0);
    EXPECT_FALSE(none.isLocked());
}

TEST(Lock, TimedOutLockHoldsAndReleasesNothing)
{
    MMutex mutex;
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        mutex.wait(-1);
        SetEvent(taken);
        WaitForSingleObject(done, INFINITE);
        mutex.release();
    });
    WaitForSingleObject(taken, INFINITE);
    {
        MLock lock(mutex, 30);
        EXPECT_FALSE(lock.isLocked());
    }
    // The other thread still owns it.
    EXPECT_EQ(WAIT_RESULT_TIMEOUT, mutex.wait(0));
    SetEvent(done);
    owner.join();
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(1000));
    mutex.release();
    CloseHandle(taken);
    CloseHandle(done);
}

// ---- waits pump sent messages -------------------------------------------------------

namespace {

class PumpingWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_apartmentWindow.reset(new ApartmentWindow(L"PumpingWaitTest", &PumpingWait::windowProc));
        ASSERT_TRUE(m_apartmentWindow->ready());
        m_window = m_apartmentWindow->handle();
        s_dispatched = 0;
        s_dispatchThread = 0;
    }
    void TearDown() override { m_apartmentWindow.reset(); }

    // Sends a message to the window from another thread after a short delay,
    // then runs after(); answers whether the send was answered.
    std::thread sendLater(std::atomic<bool>& answered, std::function<void()> after)
    {
        HWND window = m_window;
        return std::thread([window, &answered, after] {
            Sleep(50);
            DWORD_PTR result = 0;
            answered = SendMessageTimeoutW(window, WM_APP + 1, 0, 0, SMTO_NORMAL, 10000,
                                           &result) != 0;
            if (after) after();
        });
    }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_APP + 1) {
            ++s_dispatched;
            s_dispatchThread = GetCurrentThreadId();
            return 1;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    std::unique_ptr<ApartmentWindow> m_apartmentWindow;
    HWND m_window = nullptr;
    static std::atomic<int> s_dispatched;
    static std::atomic<DWORD> s_dispatchThread;
};

std::atomic<int> PumpingWait::s_dispatched{0};
std::atomic<DWORD> PumpingWait::s_dispatchThread{0};

} // namespace

TEST_F(PumpingWait, EventWaitDispatchesSentMessages)
{
    MEvent event;
    std::atomic<bool> answered{false};
    // The event is set only once the message was answered: a wait that does
    // not dispatch would never see it.
    std::thread sender = sendLater(answered, [&] { event.set(); });
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, event.wait(8000));
    sender.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(1, s_dispatched);
    EXPECT_EQ(GetCurrentThreadId(), s_dispatchThread);
}

TEST_F(PumpingWait, MutexWaitDispatchesSentMessages)
{
    MMutex mutex;
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> answered{false};
    std::thread sender;
    std::thread owner([&] {
        mutex.wait(-1);
        SetEvent(taken);
        sender = sendLater(answered, nullptr);
        sender.join();
        mutex.release();
    });
    WaitForSingleObject(taken, INFINITE);
    EXPECT_EQ(WAIT_RESULT_SIGNALLED, mutex.wait(8000));
    owner.join();
    mutex.release();
    CloseHandle(taken);
    EXPECT_TRUE(answered);
    EXPECT_EQ(1, s_dispatched);
    EXPECT_EQ(GetCurrentThreadId(), s_dispatchThread);
}

TEST_F(PumpingWait, SleepDispatchesSentMessages)
{
    std::atomic<bool> answered{false};
    std::atomic<DWORD> answeredAt{0};
    std::thread sender = sendLater(answered, [&] { answeredAt = GetTickCount(); });
    DWORD before = GetTickCount();
    // Long enough that the sender's message comes during the sleep on a busy machine too.
    pumpingSleep(2000);
    DWORD after = GetTickCount();
    sender.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(1, s_dispatched);
    EXPECT_EQ(GetCurrentThreadId(), s_dispatchThread);
    // Answered while sleeping, not once the sleep was over.
    EXPECT_LT(static_cast<int>(answeredAt - before), static_cast<int>(after - before));
    EXPECT_GE(after - before, 1950u);
}

// ---- the timer --------------------------------------------------------------------------

TEST(Timer, RemainingAndElapsed)
{
    MTimer timer;
    EXPECT_EQ(0u, timer.getStart());
    timer.start();
    DWORD now = GetTickCount();
    EXPECT_LE(timer.getStart(), now);
    // Wide margins: a busy machine may stop this thread for a while between two readings.
    EXPECT_GT(timer.remaining(60000), 30000);
    EXPECT_LE(timer.remaining(60000), 60000);

    struct Case {
        long offset;  // start relative to now
        int timeout;
        int remaining;  // -1: some value in (0, timeout]
        int elapsedAtLeast;
        int elapsedAtMost;
    } cases[] = {
        {-600, 500, 0, 600, 30600},         // started long ago
        {-100, 60000, -1, 100, 30100},
        {+10000, 0, -1, 0, 0},              // start in the future: never below 0
        {-0x7FFFFFFFL, 100, 0, 0, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        timer.set(GetTickCount() + static_cast<unsigned long>(c.offset));
        int left = timer.remaining(c.timeout);
        if (c.remaining >= 0) {
            EXPECT_EQ(c.remaining, left);
        } else {
            EXPECT_GT(left, 0);
        }
        EXPECT_GE(timer.elapsed(), c.elapsedAtLeast);
        EXPECT_LE(timer.elapsed(), c.elapsedAtMost);
    }

    // 2^31 ms or more reads as 0; elapsedAt has no limit and crosses the wrap.
    timer.set(GetTickCount() - 0x80000000UL - 10);
    EXPECT_EQ(0, timer.elapsed());
    timer.set(0xFFFFFF00UL);
    EXPECT_EQ(0x110, timer.elapsedAt(0x10));
    EXPECT_EQ(-0x100, timer.elapsedAt(0xFFFFFE00UL));
    timer.set(1000);
    EXPECT_EQ(600, timer.elapsedAt(1600));
}

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--hold-mutex") {
        int wargc = 0;
        LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
        if (!wargv || wargc != 6) return 5;
        return holdMutex(wargv[2], wargv[3], wargv[4], wargv[5]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
