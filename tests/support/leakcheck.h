#pragma once
// The check of the tests that repeat one thing many times (a picture printed, a library loaded
// and freed): the repetitions leave nothing behind.
#include <gtest/gtest.h>

#include <cstddef>

#include "leaks.h"

namespace testsupport {

struct LeakAllowance {
  int lazyHandles = 0;           // handles Wine may make for good meanwhile (handleCeiling)
  std::size_t memorySlack = 0;   // private bytes the allocators may keep
};

// Runs pass(i) for i below warmUps (what the process makes once for good is made then), takes a
// snapshot, runs pass(i) for i below passes, waits for threads that are on their way out, and
// expects that the passes left nothing behind: no handle beyond the allowance's, no thread, no
// more private memory than its slack. pass answers false to end the loop (it failed already).
template <class Pass>
void expectNothingLeftBehind(int warmUps, int passes, const LeakAllowance& allowance, Pass pass) {
  for (int i = 0; i < warmUps; ++i)
    if (!pass(i)) return;
  const ResourceSnapshot before = ResourceSnapshot::take();
  for (int i = 0; i < passes; ++i)
    if (!pass(i)) return;
  EXPECT_EQ(waitForThreadCount(before.threads, 10000), before.threads) << "threads left running";
  const ResourceSnapshot after = ResourceSnapshot::take();
  EXPECT_LE(after.freshHandle, handleCeiling(before, passes, allowance.lazyHandles))
      << "handles left open: about "
      << (static_cast<long>(after.freshHandle) - static_cast<long>(before.freshHandle)) / 4;
  EXPECT_LT(after.privateBytes, before.privateBytes + allowance.memorySlack)
      << "private bytes grew by "
      << static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes);
}

}  // namespace testsupport
