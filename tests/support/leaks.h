#pragma once
// What a run leaves behind, measured in ways that work under Wine: Wine hands out the lowest
// free handle value, so a freshly created (and closed) event shows whether handles leaked;
// GetProcessHandleCount answers 0 there and is not used.
#include <cstddef>
#include <vector>

namespace testsupport {

struct ResourceSnapshot {
  unsigned long freshHandle = 0;   // value of a new event handle
  int threads = 0;                 // this process's threads
  std::size_t privateBytes = 0;    // committed private memory

  static ResourceSnapshot take();
};

// The highest fresh-handle value that still means "nothing leaked" after `passes` passes of a
// loop, measured from `before`, which is taken after a warm-up pass (what the loop makes once for
// good is there by then). Wine hands out the lowest free value, so n handles left open move it up
// by 4n and a lower value only means that something older closed. lazyHandles: how many handles
// Wine may make for good meanwhile; its critical sections make their wait event the first time two
// threads contend for one, so loops whose threads contend need a few, others none. The allowance
// stays below `passes` handles, so a leak of one handle in every pass always shows.
unsigned long handleCeiling(const ResourceSnapshot& before, int passes, int lazyHandles);

// Threads of this process right now.
int threadCount();
// The ids of this process's threads right now, and whether one runs now that is not among them:
// a thread that started, whatever other threads ended meanwhile.
std::vector<unsigned long> threadIds();
bool hasThreadBesides(const std::vector<unsigned long>& ids);

// Committed private memory of this process right now (the process's heaps and stacks included).
std::size_t committedPrivateBytes();

// Waits (pumping nothing) up to `ms` for the thread count to drop to `expected` or below; answers
// the last count seen. Threads that were asked to stop may take a moment to leave.
int waitForThreadCount(int expected, unsigned ms);

}  // namespace testsupport
