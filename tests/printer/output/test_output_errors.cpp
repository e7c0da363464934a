// The print path when the printer fails: a cover opened while requests are queued raises an
// Error event with its codes; RETRY prints the unconfirmed requests again and every OutputID is
// confirmed once; CLEAR (or ClearOutput from the handler) drops them; a release lets the waiting
// output thread go; a silent printer is off line, one that answers only the real-time request
// fails with 111; a dropped connection fails the print and printing resumes when it is back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "printpath.h"

using namespace printertest;
using ::testing::ElementsAre;

namespace {

// Loopback addresses 127.0.0.164 to 127.0.0.167.
const int kAddress = 164;
const int kConnectionAddress = 165;

const printersim::Bytes kBufferedStatusRequest = {0x1D, 0x72, 0x01};  // GS r 1

class OutputErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    entry.setString(L"AsyncBlock", L"10");
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    ASSERT_EQ(p.setAsync(true), 0);
    firstId = p.so.getNumber(kOutputID) + 1;
  }
  void TearDown() override {
    p.co->setOnInvoke(nullptr);
    EXPECT_EQ(p.close(), 0);
  }

  // Queues the texts (one request each) while the output thread cannot write.
  void queueHeld(const std::vector<std::wstring>& texts) {
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    for (const std::wstring& text : texts) ASSERT_EQ(p.printNormal(text), 0);
  }

  void openCover(bool open) {
    printer.change([&](printersim::Condition& c) { c.coverOpen = open; });
    ASSERT_TRUE(waitUntil(
        [&] { return static_cast<bool>(p.object->printStateException()) == open; }, 10000));
  }

  size_t count(const std::string& name) { return positionsOf(printer.commandNames(), name).size(); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrOutErr");
  PrintingPrinter p;
  long firstId = 0;
};

TEST_F(OutputErrors, CoverOpenRaisesErrorAndRetryPrintsOnceItIsClosed) {
  ASSERT_EQ(p.printNormal(L"R1\n"), 0);
  ASSERT_TRUE(p.waitForCompleted(1));

  // What the application sees in its handler, per Error event.
  struct Seen {
    long state, errorLevel, errorStation;
    std::wstring errorString;
  };
  std::vector<Seen> seen;
  p.co->setErrorResponse(OPOS_ER_RETRY);
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOError) return;
    seen.push_back({p.state(), p.so.getNumber(kErrorLevel), p.so.getNumber(kErrorStation),
                    p.so.getString(kErrorString)});
    // The second time the application closes the cover before it answers RETRY.
    if (seen.size() == 2) openCover(false);
  });

  {
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"R2\n"), 0);
    ASSERT_EQ(p.printNormal(L"R3\n"), 0);
    openCover(true);
  }
  ASSERT_TRUE(p.waitForCompleted(3));
  EXPECT_THAT(p.completed(), ElementsAre(firstId, firstId + 1, firstId + 2));

  std::vector<testsupport::FakeCoCall> errors = p.errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    // ResultCode, ResultCodeExtended, ErrorLocus (output), ErrorResponse (preset RETRY).
    ASSERT_EQ(e.args.size(), 4u);
    EXPECT_EQ(e.args[0].value, OPOS_E_EXTENDED);
    EXPECT_EQ(e.args[1].value, OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(e.args[2].value, OPOS_EL_OUTPUT);
    EXPECT_EQ(e.args[3].value, OPOS_ER_RETRY);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].state, kStateError);
  EXPECT_EQ(seen[0].errorLevel, 2);
  EXPECT_EQ(seen[0].errorStation, kReceipt);
  EXPECT_EQ(seen[0].errorString, L"OPOS_EPTR_COVER_OPEN (114/201)");

  // Printed once each after the cover closed; the printer's buffer was cleared at each error
  // (and once more by the initialisation when the printer came back on line).
  EXPECT_EQ(count("TEXT R2"), 1u);
  EXPECT_EQ(count("TEXT R3"), 1u);
  EXPECT_GE(count("DLE ENQ 02"), 2u);
  EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 5000));
  EXPECT_EQ(p.so.getNumber(kErrorLevel), 1);
  EXPECT_EQ(p.so.getString(kErrorString), L"");
}

TEST_F(OutputErrors, RetryPrintsThePrintedRequestsAgainAndConfirmsEachOnce) {
  // Two requests of 1011 bytes print; the third (1515 bytes) would pass 3072 bytes, and the
  // status request before it gets no answer: the error comes with two requests unconfirmed.
  printer.setReply(kBufferedStatusRequest, {});
  p.co->setErrorResponse(OPOS_ER_RETRY);
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId == testsupport::kSOError) printer.clearReplies();
  });
  ASSERT_NO_FATAL_FAILURE(
      queueHeld({block(L'A', 24, 41), block(L'B', 24, 41), block(L'C', 36, 41)}));

  ASSERT_TRUE(p.waitForCompleted(3));
  testsupport::pumpFor(200);
  EXPECT_THAT(p.completed(), ElementsAre(firstId, firstId + 1, firstId + 2));
  std::vector<testsupport::FakeCoCall> errors = p.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].args[0].value, OPOS_E_FAILURE);
  EXPECT_EQ(errors[0].args[1].value, 0);

  // A and B went twice, C once: all three again, in order, after the error.
  const std::string a = "TEXT " + std::string(41, 'A');
  const std::string b = "TEXT " + std::string(41, 'B');
  const std::string c = "TEXT " + std::string(41, 'C');
  EXPECT_EQ(count(a), 48u);
  EXPECT_EQ(count(b), 48u);
  EXPECT_EQ(count(c), 36u);
  std::vector<std::string> names = printer.commandNames();
  const size_t cleared = positionsOf(names, "DLE ENQ 02").front();
  EXPECT_LT(positionsOf(names, b)[23], cleared);
  EXPECT_LT(cleared, positionsOf(names, a)[24]);
  EXPECT_LT(positionsOf(names, b).back(), positionsOf(names, c).front());
}

TEST_F(OutputErrors, ClearDropsTheRestWithoutOutputComplete) {
  for (bool fromHandler : {false, true}) {
    SCOPED_TRACE(fromHandler ? "ClearOutput in the handler" : "answered CLEAR");
    p.co->clearCalls();
    printer.clearRecording();
    long clearResult = -1;
    p.co->setErrorResponse(fromHandler ? OPOS_ER_RETRY : OPOS_ER_CLEAR);
    p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId == testsupport::kSOError && fromHandler) clearResult = p.clearOutput();
    });
    {
      DeviceHeld held(p.object);
      ASSERT_TRUE(held.held());
      ASSERT_EQ(p.printNormal(L"X1\n"), 0);
      ASSERT_EQ(p.printNormal(L"X2\n"), 0);
      // A transaction the application has begun goes with the clear.
      ASSERT_EQ(p.transaction(11), 0);
      ASSERT_EQ(p.printNormal(L"X3\n"), 0);
      openCover(true);
    }
    ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 10000));
    if (fromHandler) {
      EXPECT_EQ(clearResult, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 5000));
    EXPECT_EQ(p.transaction(12), 106);
    openCover(false);
    p.co->setOnInvoke(nullptr);

    // The output thread goes on with what comes next; nothing of the cleared requests is
    // confirmed or printed.
    const long next = p.so.getNumber(kOutputID) + 1;
    ASSERT_EQ(p.printNormal(L"after\n"), 0);
    ASSERT_TRUE(p.waitForCompleted(1));
    EXPECT_THAT(p.completed(), ElementsAre(next));
    EXPECT_EQ(count("TEXT X1"), 0u);
    EXPECT_EQ(count("TEXT X2"), 0u);
    EXPECT_EQ(count("TEXT X3"), 0u);
    EXPECT_EQ(p.errors().size(), 1u);
    EXPECT_EQ(p.so.getNumber(kErrorLevel), 1) << "printed well again";
  }
}

TEST_F(OutputErrors, AReleaseLetsTheWaitingOutputThreadGo) {
  for (bool fromHandler : {false, true}) {
    SCOPED_TRACE(fromHandler ? "released in the handler" : "released while the event waits");
    if (fromHandler) {
      ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
      ASSERT_EQ(p.setAsync(true), 0);
    }
    long releaseResult = -1;
    p.co->clearCalls();
    p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId == testsupport::kSOError && fromHandler) releaseResult = p.release();
    });
    // Frozen, the Error event waits in the queue while the output thread waits for its answer.
    if (!fromHandler) {
      ASSERT_EQ(p.so.setNumber(kFreezeEvents, 1), 0);
    }
    {
      DeviceHeld held(p.object);
      ASSERT_TRUE(held.held());
      ASSERT_EQ(p.printNormal(L"E1\n"), 0);
      openCover(true);
    }
    if (fromHandler) {
      ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 10000));
      EXPECT_TRUE(waitUntil([&] { return releaseResult == 0; }, 10000));
    } else {
      ASSERT_TRUE(waitUntil([&] { return p.state() == kStateError; }, 10000));
      ASSERT_TRUE(waitUntil(
          [&] { return p.object->getEventManager().getQueueLength() > 0; }, 10000));
      EXPECT_EQ(p.release(), 0);
      ASSERT_EQ(p.so.setNumber(kFreezeEvents, 0), 0);
    }
    p.co->setOnInvoke(nullptr);
    EXPECT_EQ(p.so.getNumber(kClaimed), 0);
    // The output thread goes with the claim: the release asked it to stop before it waited, and
    // a thread that outlives that wait on a busy machine keeps its own hold on the device.
    EXPECT_TRUE(waitUntil([&] { return !p.object->output().threadRunning(); }, 10000));
    printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    // Claimed again, the Error event of the released output is not raised.
    if (!fromHandler) {
      ASSERT_EQ(p.claim(), 0);
      testsupport::pumpFor(300);
      EXPECT_EQ(p.errors().size(), 0u);
    }
    EXPECT_EQ(p.close(), 0);
  }
  // Opened again for the fixture's close.
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
}

TEST_F(OutputErrors, APrinterThatStopsAnsweringIsOffLine) {
  QuickNoAnswer quick;
  ASSERT_EQ(p.setAsync(false), 0);
  printer.setSilent(true);
  EXPECT_EQ(p.printImmediate(L"silent\n"), OPOS_E_NOHARDWARE);
  printer.setSilent(false);
}

TEST_F(OutputErrors, AnUnansweredBufferedStatusFailsWith111) {
  // The printer answers the real-time request but not the buffered one: on line, but the print
  // is not confirmed.
  printer.setReply(kBufferedStatusRequest, {});
  ASSERT_EQ(p.setAsync(false), 0);
  EXPECT_EQ(p.printImmediate(L"unconfirmed\n"), OPOS_E_FAILURE);
  EXPECT_EQ(p.so.resultCodeExtended(), 0);
  EXPECT_FALSE(p.object->printStateException()) << "still on line";

  // Asynchronously: an Error event with the same codes.
  p.co->setErrorResponse(OPOS_ER_CLEAR);
  ASSERT_EQ(p.setAsync(true), 0);
  ASSERT_EQ(p.printNormal(L"unconfirmed\n"), 0);
  ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 20000));
  EXPECT_EQ(p.errors()[0].args[0].value, OPOS_E_FAILURE);
  EXPECT_EQ(p.errors()[0].args[1].value, 0);
  EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 5000));
  EXPECT_TRUE(p.completed().empty());
  printer.clearReplies();
}

TEST(OutputConnection, ADroppedConnectionFailsThePrintAndPrintingResumes) {
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kConnectionAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kConnectionAddress, L"PtrDrop");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.printNormal(L"before\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT before"));

  // The printer closes the connection and takes no new one for a while, so that a reconnect
  // cannot come before the failure shows, however slow the machine.
  tcp.refuse(true);
  tcp.drop();
  // The next print fails (the write, or the state the device found meanwhile)...
  long rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) {
    rc = p.printImmediate(L"lost\n");
    if (rc == 0) testsupport::pumpFor(50);
  }
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(rc == OPOS_E_FAILURE || rc == OPOS_E_NOHARDWARE) << rc;

  // ... and once the port has connected again and the printer answered, printing goes on.
  tcp.refuse(false);
  EXPECT_TRUE(waitUntil([&] { return p.printNormal(L"after\n") == 0; }, 30000));
  EXPECT_TRUE(waitForPrinted(printer, "TEXT after"));
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
