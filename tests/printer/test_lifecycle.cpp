// The printer service object's life cycle through the registered server, created by ProgID and
// called late bound: open, claim, enable, disable, release and close in every state, per status
// family, against the simulated printer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "printertest.h"

using namespace printertest;

namespace {

enum class Op { Open, Claim, Enable, Disable, Release, Close };

const char* opName(Op op) {
  switch (op) {
    case Op::Open: return "Open";
    case Op::Claim: return "Claim";
    case Op::Enable: return "Enable";
    case Op::Disable: return "Disable";
    case Op::Release: return "Release";
    case Op::Close: return "Close";
  }
  return "?";
}

enum class State { Closed, Open, Claimed, Enabled };

// What each operation answers in each state, and the state it leaves.
struct Expected {
  long rc;
  State next;
};

Expected expected(State s, Op op) {
  switch (s) {
    case State::Closed:
      if (op == Op::Open) return {0, State::Open};
      return {101, s};
    case State::Open:
      switch (op) {
        case Op::Open: return {106, s};
        case Op::Claim: return {0, State::Claimed};
        case Op::Close: return {0, State::Closed};
        default: return {103, s};  // not claimed, but nobody else holds the claim
      }
    case State::Claimed:
    case State::Enabled:
      switch (op) {
        case Op::Open: return {106, s};
        case Op::Claim: return {0, s};
        case Op::Enable: return {0, State::Enabled};
        case Op::Disable: return {0, State::Claimed};
        case Op::Release: return {0, State::Open};
        case Op::Close: return {0, State::Closed};
      }
  }
  return {-1, s};
}

// Together every operation in every state.
const std::vector<std::vector<Op>> kSequences = {
    {Op::Close, Op::Claim, Op::Enable, Op::Disable, Op::Release, Op::Open, Op::Open, Op::Enable,
     Op::Disable, Op::Release, Op::Claim, Op::Claim, Op::Open, Op::Enable, Op::Enable, Op::Open,
     Op::Claim, Op::Disable, Op::Disable, Op::Release, Op::Close},
    {Op::Open, Op::Claim, Op::Enable, Op::Release, Op::Enable, Op::Claim, Op::Enable, Op::Close},
    {Op::Open, Op::Claim, Op::Close},
};

struct Case {
  std::string model;
  Line line;
  int n;  // loopback address or COM number
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return testName(info.param.model) + (info.param.line == Line::Tcp ? "_Tcp" : "_Pty");
}

class LifeCycle : public ::testing::TestWithParam<Case> {};

TEST_P(LifeCycle, EveryOperationInEveryState) {
  const Case& c = GetParam();
  printersim::Printer printer(c.model);
  std::unique_ptr<printersim::TcpServer> tcp;
  std::unique_ptr<printersim::SerialPty> pty;
  if (c.line == Line::Tcp)
    tcp.reset(new printersim::TcpServer(printer, c.n));
  else
    pty.reset(new printersim::SerialPty(printer, c.n));
  TestRegKey entry = printerEntry(c.model, c.line, c.n);
  const std::wstring claim = claimName(c.line, c.n);
  const std::string statusRequest =
      printer.family() == printersim::Family::D ? "DLE EOT 0C" : "DLE EOT 01";

  ASSERT_NO_FATAL_FAILURE(cycleOnce<PrinterObject>(entry));
  const int threadsBefore = testsupport::threadCount();
  {
    PrinterObject p;
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    State state = State::Closed;
    // A port that was opened since the last confirmed initialisation gets the whole of it.
    bool portFresh = false;

    for (const std::vector<Op>& sequence : kSequences) {
      for (Op op : sequence) {
        SCOPED_TRACE(std::string(opName(op)) + " in state " + std::to_string(int(state)));
        const Expected want = expected(state, op);
        printer.clearRecording();
        long rc = -1;
        switch (op) {
          case Op::Open: rc = p.open(entry); break;
          case Op::Claim: rc = p.claim(); break;
          case Op::Enable: rc = p.enable(true); break;
          case Op::Disable: rc = p.enable(false); break;
          case Op::Release: rc = p.release(); break;
          case Op::Close: rc = p.close(); break;
        }
        ASSERT_EQ(rc, want.rc);
        EXPECT_EQ(p.so.resultCode(), want.rc);

        if (state == State::Open && want.next == State::Claimed) portFresh = true;
        if (op == Op::Enable && state == State::Claimed && want.rc == 0) {
          // The initialisation arrives, confirmed by a status request; a port whose printer
          // was initialised already gets only the status request.
          if (portFresh) {
            EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
            EXPECT_TRUE(printer.waitForCommand("ESC @", 0));
          } else {
            EXPECT_FALSE(printer.waitForCommand("ESC @", 0));
          }
          EXPECT_TRUE(printer.waitForCommand(statusRequest, 5000));
          portFresh = false;
        }
        state = want.next;

        const bool claimed = state == State::Claimed || state == State::Enabled;
        EXPECT_EQ(p.so.getNumber(kClaimed), claimed ? 1 : 0);
        EXPECT_EQ(p.so.getNumber(kDeviceEnabled), state == State::Enabled ? 1 : 0);
        EXPECT_EQ(claimIsFree(claim), !claimed);
        if (tcp) {
          // The claim holds the port open; without it the port closes.
          EXPECT_TRUE(waitUntil([&] { return (printer.openLines() > 0) == claimed; }, 10000))
              << "open lines " << printer.openLines();
        }
        if (op == Op::Disable && rc == 0) {
          EXPECT_EQ(p.so.getNumber(kPowerState), 2000);
        }
      }
    }
    ASSERT_EQ(state, State::Closed);
  }
  // Nothing of the object is left running.
  EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore);
  EXPECT_TRUE(claimIsFree(claim));
}

INSTANTIATE_TEST_SUITE_P(Families, LifeCycle,
                         ::testing::Values(Case{"ZEB-M21", Line::Tcp, 60},
                                           Case{"ZEB-M30", Line::Tcp, 61},
                                           Case{"ZEB-M50", Line::Tcp, 62},
                                           Case{"ZOK-D20", Line::Tcp, 63},
                                           Case{"ZOK-D10", Line::Tcp, 64},
                                           Case{"ZEB-M21", Line::Pty, 3}),
                         caseName);

}  // namespace
