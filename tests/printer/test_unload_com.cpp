// A till that opens the printer around every sale and lets COM unload the server after each
// Close: the registered server, created by ProgID, opened, claimed and closed, then
// released and CoFreeUnusedLibraries called, hundreds of times. The process must not grow: no
// handle, no thread and no memory may stay behind per cycle, however the server is loaded again.
#include <gtest/gtest.h>

#include <cstddef>

#include "leaks.h"
#include "printertest.h"

using namespace printertest;

namespace {

// Loopback address 127.0.0.76.
const int kAddress = 76;

const int kWarmUps = 10;
const int kCycles = 200;
// Handles Wine may make for good meanwhile (events of critical sections that the server's threads
// and this thread meet in for the first time, sockets' helpers). Far below one per cycle.
const int kLazyHandles = 8;
// Growth of private memory that still means nothing stayed behind: the heap may keep pages it
// once used. A thread left per cycle alone keeps far more than this over the cycles.
const std::size_t kMemorySlack = 2 * 1024 * 1024;

TEST(Unload, OpenCloseCyclesWithTheServerLetGoBetweenLeaveNothing) {
  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrUnload");
  entry.setString(L"TraceLevel", L"2000");

  // One cycle: false when it failed (and said why).
  auto cycle = [&](int i) {
    SCOPED_TRACE(::testing::Message() << "cycle " << i);
    {
      PrinterObject p;
      if (!p.create()) {
        ADD_FAILURE() << "no printer object: " << std::hex << p.so.lastHr();
        return false;
      }
      const long open = p.open(entry);
      const long claim = open == 0 ? p.claim() : -1;
      const long close = open == 0 ? p.close() : -1;
      if (open != 0 || claim != 0 || close != 0) {
        ADD_FAILURE() << "open " << open << ", claim " << claim << ", close " << close;
        return false;
      }
    }
    // The object and its control object are gone: nothing holds the server any more, and COM
    // may unload it now, as a till's program does between sales.
    CoFreeUnusedLibraries();
    return true;
  };

  // What the process makes once for good (Wine's socket and COM threads, the server's static
  // state if it stays) is made in the warm-up.
  for (int i = 0; i < kWarmUps; ++i)
    ASSERT_TRUE(cycle(i));
  const testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();
  for (int i = 0; i < kCycles; ++i)
    ASSERT_TRUE(cycle(kWarmUps + i));

  // Threads that were asked to stop, and their handles, may take a moment to go.
  const int threads = testsupport::waitForThreadCount(before.threads, 30000);
  EXPECT_LE(threads, before.threads) << "threads left: " << threads - before.threads << " after "
                                     << kCycles << " cycles";
  const unsigned long ceiling = testsupport::handleCeiling(before, kCycles, kLazyHandles);
  unsigned long fresh = 0;
  EXPECT_TRUE(waitUntil(
      [&] { return (fresh = testsupport::ResourceSnapshot::take().freshHandle) <= ceiling; },
      30000))
      << "handles left: about " << (static_cast<long>(fresh) - static_cast<long>(before.freshHandle)) / 4
      << " after " << kCycles << " cycles (the next handle is " << fresh << ", at most " << ceiling
      << ")";
  const std::size_t bytes = testsupport::committedPrivateBytes();
  EXPECT_LT(bytes, before.privateBytes + kMemorySlack)
      << "private bytes grew by "
      << static_cast<long long>(bytes) - static_cast<long long>(before.privateBytes) << " over "
      << kCycles << " cycles";
  EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 20000)) << "the port stays open";
}

}  // namespace
