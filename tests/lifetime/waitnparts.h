#pragma once
// The calls of the table at every wait, in parts that run as programs of their own side by side:
// each part about as long as the others.
#include "waitntable.h"

#include <cstring>

namespace lifetime {

inline std::vector<WaitRow> waitPart(int part) {
  switch (part) {
  case 0:  // the printer's enable and the calls that put it down
    return waitRows({Call::PrinterEnable, Call::PrinterDisable, Call::PrinterDisableLast,
                     Call::PrinterRelease, Call::PrinterReleaseBusy, Call::PrinterClose,
                     Call::PrinterCloseAlone, Call::PrinterCloseBusy, Call::PrinterFinalRelease});
  case 1:  // printing
    return waitRows({Call::PrintNormal, Call::FastSynchFalse, Call::FlowControl,
                     Call::PrintImmediate, Call::PrintBitmap, Call::ClearOutput,
                     Call::ClearOutputBusy, Call::ClearOutputBlocked});
  case 2:  // the printer's claim, the checks of both and DirectIO
    return waitRows({Call::PrinterClaim, Call::PrinterClaimAlone, Call::PrinterClaimHeld,
                     Call::PrinterHealth1, Call::PrinterHealth2, Call::PrinterHealth3,
                     Call::DirectIO990, Call::DrawerHealth1, Call::DrawerHealth3});
  default:  // the rest of the cash drawer
    return waitRows({Call::DrawerClaim, Call::DrawerClaimAlone, Call::DrawerClaimHeld,
                     Call::DrawerEnable, Call::DrawerDisable, Call::DrawerDisableLast,
                     Call::DrawerRelease, Call::DrawerClose, Call::DrawerCloseAlone,
                     Call::DrawerFinalRelease, Call::OpenDrawer, Call::WaitForDrawerClose});
  }
}

// Each part runs as a program of its own (ctest filters the program by part), on a printer of its
// own.
INSTANTIATE_TEST_SUITE_P(Part0, WaitN, ::testing::ValuesIn(waitPart(0)), waitRowName);
INSTANTIATE_TEST_SUITE_P(Part1, WaitN, ::testing::ValuesIn(waitPart(1)), waitRowName);
INSTANTIATE_TEST_SUITE_P(Part2, WaitN, ::testing::ValuesIn(waitPart(2)), waitRowName);
INSTANTIATE_TEST_SUITE_P(Part3, WaitN, ::testing::ValuesIn(waitPart(3)), waitRowName);

// The part of the test running now: its rows' printer is the part's own.
inline int currentPart() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* suite = info ? info->test_suite_name() : "";
  return strncmp(suite, "Part", 4) == 0 ? suite[4] - '0' : 0;
}

// The teardown table's own rows run in its programs.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Teardown);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HeldLock);

}  // namespace lifetime
