// The lifetime table through the registered server: the objects are made by ProgID from the
// registered Pravex.dll and called late bound, as the control objects make and call them.
#include "reentrytable.h"
#include "receipts.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.230 (the table) to 127.0.0.233.
const int kBaseAddress = 230;

}  // namespace

LateBound makePrinter() { return LateBound::create(L"VELK.OPOS.Printer"); }
LateBound makeDrawer() { return LateBound::create(L"VELK.OPOS.Drawer"); }

ProgramState programState() {
  // The registered server stays loaded once loaded, so its DllCanUnloadNow says nothing of its
  // locks: the module locks stay unseen here (the poisoned program counts them), and the threads
  // that held them are counted by every row.
  return ProgramState();
}

int baseAddress() { return kBaseAddress; }

// The registered server's intervals cannot change: its poller polls 5 s after the enable.
QuickPolls::QuickPolls() = default;
QuickPolls::~QuickPolls() = default;

// Close, which the poller keeps waiting longest, is the one case with the poller here; the
// program with its own service objects runs all three.
INSTANTIATE_TEST_SUITE_P(Lifetime, SilentPrinter,
                         ::testing::Values(SilentCase{TakeBack::ClearOutput, false},
                                           SilentCase{TakeBack::ReleaseDevice, false},
                                           SilentCase{TakeBack::Close, false},
                                           SilentCase{TakeBack::Close, true}),
                         silentCaseName);

}  // namespace lifetime
