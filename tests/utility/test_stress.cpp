// Threads started and stopped, locks taken and given back, from several
// threads at once and many times: no hang, no crash, nothing left behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "leaks.h"
#include "msync.h"
#include "mthread.h"

using namespace mutil;

namespace {

// Shared by every worker: a counter that only the mutex protects.
struct Shared {
    MMutex mutex;
    long counter = 0;  // deliberately not atomic
    std::atomic<long> lockFailures{0};

    void add(int times)
    {
        for (int i = 0; i < times; ++i) {
            MLock lock(mutex, 10000);
            if (!lock.isLocked()) {
                ++lockFailures;
                continue;
            }
            long seen = counter;
            if ((i & 7) == 0) SwitchToThread();  // invite a lost update
            counter = seen + 1;
        }
    }
};

struct Worker {
    explicit Worker(Shared& s, int priority) : shared(s), thread(priority) {}

    // Adds to the counter on every wake-up until asked to stop.
    unsigned body(unsigned perPass)
    {
        while (!thread.stopRequested()) {
            if (thread.waitSignal(1000)) {
                thread.wakeEvent().reset();
                shared.add(static_cast<int>(perPass));
                ++passes;
            }
        }
        return 1;
    }

    Shared& shared;
    std::atomic<long> passes{0};
    MThread<Worker> thread;
};

// One controller: starts, wakes and stops its worker again and again.
void control(Shared& shared, int rounds, int priority, std::atomic<long>& failures,
             std::atomic<long>& passes)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Worker worker(shared, priority);
        for (int r = 0; r < rounds; ++r) {
            if (!worker.thread.start(&worker, &Worker::body, 5)) ++failures;
            worker.thread.signal();
            if (r % 3 == 0) {
                // Restart over a running thread: start stops it first.
                if (!worker.thread.start(&worker, &Worker::body, 5)) ++failures;
                worker.thread.signal();
            }
            shared.add(3);
            if (!worker.thread.stop(10000)) ++failures;
            if (worker.thread.handle() || worker.thread.isRunning()) ++failures;
        }
        passes += worker.passes;
    }
    if (SUCCEEDED(hr)) CoUninitialize();
}

void runOnce(int controllers, int rounds, long& expectedAtLeast, Shared& shared,
             std::atomic<long>& failures, std::atomic<long>& passes)
{
    std::vector<std::thread> threads;
    for (int c = 0; c < controllers; ++c) {
        threads.emplace_back(control, std::ref(shared), rounds, (c % 3) - 1, std::ref(failures),
                             std::ref(passes));
    }
    // Plain lockers alongside the controllers.
    for (int c = 0; c < 3; ++c) threads.emplace_back([&shared] { shared.add(2000); });
    for (auto& t : threads) t.join();
    expectedAtLeast = static_cast<long>(controllers) * rounds * 3 + 3 * 2000;
}

} // namespace

TEST(Stress, ThreadsAndLocksManyTimes)
{
    const int kControllers = 6;
    const int kRounds = 60;

    // Warm-up runs build what lives for the whole process (COM, the
    // apartment windows, the null-DACL record, Wine's own lazily made
    // objects) before the measurement.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        Shared shared;
        std::atomic<long> failures{0}, passes{0};
        long expected = 0;
        runOnce(kControllers, kRounds, expected, shared, failures, passes);
        ASSERT_EQ(0, failures);
    }
    testsupport::waitForThreadCount(1, 2000);
    Shared shared;  // its mutex lives on past the second snapshot
    const testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();

    std::atomic<long> failures{0}, passes{0};
    long expectedAtLeast = 0;
    runOnce(kControllers, kRounds, expectedAtLeast, shared, failures, passes);

    EXPECT_EQ(0, failures);
    EXPECT_EQ(0, shared.lockFailures);
    // Every pass of a worker added 5 under the lock; nothing was lost.
    EXPECT_EQ(expectedAtLeast + passes * 5, shared.counter);

    // Every thread has left, and every handle was closed.
    const int threadsAfter = testsupport::waitForThreadCount(before.threads, 5000);
    EXPECT_LE(threadsAfter, before.threads);
    // A leak per start, stop or lock would move the fresh handle by hundreds;
    // the threads contend, so Wine may make a few lock events for good.
    const testsupport::ResourceSnapshot after = testsupport::ResourceSnapshot::take();
    EXPECT_LE(after.freshHandle, testsupport::handleCeiling(before, kControllers * kRounds, 4));
}
