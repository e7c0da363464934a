// Service objects may be created on several threads at once: the first use
// of the halftone defaults and of the model registry must make one set.
// This program starts with neither made, so the races below are real.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "modelinfo.h"

namespace {

// Runs body on count threads released together.
template <class Body>
void raceOn(int count, Body body)
{
    std::atomic<int> waiting{count};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(i);
        });
    }
    for (auto& t : threads)
        t.join();
}

TEST(OnceOnly, HalftoneDefaultsFromManyThreadsAreOneInstance)
{
    const int count = 16;
    std::vector<HalftoneDefaults*> seen(count, nullptr);
    raceOn(count, [&](int i) { seen[i] = HalftoneDefaults::instance(); });
    ASSERT_NE(nullptr, seen[0]);
    for (HalftoneDefaults* h : seen)
        EXPECT_EQ(seen[0], h);
    EXPECT_EQ(255, seen[0]->contrastMax);
}

TEST(OnceOnly, RegistryBuiltFromManyThreadsIsOneCompleteSet)
{
    ASSERT_TRUE(modelRegistry.empty());
    const int count = 16;
    // What each thread finds right after its call returns: the registry must
    // already be complete then, not still being filled by another thread.
    std::vector<std::map<std::wstring, ModelInfo*>> seen(count);
    raceOn(count, [&](int i) {
        buildModelRegistry();
        for (const auto& entry : modelRegistry)
            seen[i][entry.first] = entry.second;
    });
    ASSERT_EQ(12u, seen[0].size());
    for (const auto& s : seen)
        EXPECT_EQ(seen[0], s);

    std::map<std::wstring, ModelInfo*> now(modelRegistry.begin(), modelRegistry.end());
    EXPECT_EQ(seen[0], now);
}

} // namespace
