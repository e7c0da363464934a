// A first use that fails for lack of memory must not leave the halftone
// defaults or the registry marked as made: the next call makes them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "modelinfo.h"

namespace {

// Allocations left before operator new fails; negative: never fails.
std::atomic<int> allocationsLeft{-1};

} // namespace

// The runtime's operator delete frees with free(), so only new is replaced.
void* operator new(std::size_t size)
{
    if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

namespace {

// Runs f with operator new failing after allowed allocations.
template <class F>
bool failsForMemory(int allowed, F f)
{
    allocationsLeft = allowed;
    bool failed = false;
    try {
        f();
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    allocationsLeft = -1;
    return failed;
}

TEST(OnceOnly, HalftoneDefaultsAreMadeAgainAfterAFailedFirstUse)
{
    EXPECT_TRUE(failsForMemory(0, [] { HalftoneDefaults::instance(); }));
    HalftoneDefaults* h = HalftoneDefaults::instance();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(h, HalftoneDefaults::instance());
    EXPECT_EQ(L"3:Error diffuse,2:Bayer M4 Algo,1:BayerM3,0:Threshold", h->methodList);
}

TEST(OnceOnly, RegistryIsBuiltAgainAfterAFailedFirstBuild)
{
    ASSERT_TRUE(modelRegistry.empty());
    // Fail part-way through, after some models exist.
    EXPECT_TRUE(failsForMemory(60, [] { buildModelRegistry(); }));
    EXPECT_TRUE(modelRegistry.empty());

    buildModelRegistry();
    ASSERT_EQ(12u, modelRegistry.size());
    for (const auto& entry : modelRegistry) {
        ASSERT_NE(nullptr, entry.second);
        EXPECT_EQ(entry.first, entry.second->modelKey);
    }
}

} // namespace
