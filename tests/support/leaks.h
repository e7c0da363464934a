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

// Threads of this process right now.
int threadCount();

// Waits (pumping nothing) up to `ms` for the thread count to drop to `expected` or below; answers
// the last count seen. Threads that were asked to stop may take a moment to leave.
int waitForThreadCount(int expected, unsigned ms);

}  // namespace testsupport
