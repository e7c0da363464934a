#pragma once
// What a run leaves behind, measured in ways that work under Wine: Wine hands out the lowest
// free handle value, so a freshly created (and closed) event shows whether handles leaked;
// GetProcessHandleCount answers 0 there and is not used.
#include <cstddef>

namespace testsupport {

struct ResourceSnapshot {
  unsigned long freshHandle = 0;   // value of a new event handle
  int threads = 0;                 // this process's threads
  std::size_t privateBytes = 0;    // committed private memory

  static ResourceSnapshot take();
};

// The highest fresh-handle value that still means "nothing leaked" after a loop that ran since
// `before`. Wine hands out the lowest free value, so n handles left open move it up by 4n and a
// lower value only means that something older closed. Wine's critical sections make their wait
// event the first time two threads contend for one and keep it for good, so a few values are left
// to the runtime; a leak in every pass of a loop moves the value much further.
unsigned long handleCeiling(const ResourceSnapshot& before);

// Threads of this process right now.
int threadCount();

// Waits (pumping nothing) up to `ms` for the thread count to drop to `expected` or below; answers
// the last count seen. Threads that were asked to stop may take a moment to leave.
int waitForThreadCount(int expected, unsigned ms);

}  // namespace testsupport
