// A reply belongs to the request it answers, and whatever reached the port before a print decides
// is applied before it decides: a status block that comes while the reply to a status request is
// still being read (its closing silence) stops the print, synchronous or asynchronous, on both
// block forms; a status reply that comes seconds late is neither taken for the reply to a later
// request nor lost when a ClearOutput cuts the poller's wait short.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "printpath.h"

using namespace printertest;
using ::testing::ElementsAre;

namespace {

// Loopback addresses 127.0.0.171 to 127.0.0.173.
const int kBlockAddressA = 171;
const int kBlockAddressB = 172;
const int kLateAddress = 173;

// The silence that ends a reply (the device's MAX_INMESSAGE_TIME).
const int kSilenceMs = 100;
// Tries of a case whose block the printer sent too late.
const int kAttempts = 8;

size_t countOf(const printersim::Printer& printer, const std::string& name) {
  return positionsOf(printer.commandNames(), name).size();
}

bool waitCanPrint(PrintingPrinter& p, bool can, DWORD ms = 20000) {
  return waitUntil([&] { return !p.object->printStateException() == can; }, ms);
}

// The model's request: FN_STATUS_REQUEST (the print path's) or FN_REAL_TIME_STATUS (the
// poller's).
printersim::Bytes requestOf(PrintingPrinter& p, int function = FN_STATUS_REQUEST) {
  MByteBuffer request;
  p.object->getDevice()->getModel()->buildFunctionCommand(request, function, 0, nullptr);
  return printersim::Bytes(request.getData(), request.getData() + request.getLength());
}

// What the printer sent and received, with times, for a failure's message.
std::string sentLog(const printersim::Printer& printer) {
  std::string log;
  std::vector<printersim::Chunk> all = printer.sentChunks();
  const std::vector<printersim::Chunk> in = printer.receivedChunks();
  if (all.empty() && in.empty()) return log;
  const auto start = std::min(all.empty() ? in.front().at : all.front().at,
                              in.empty() ? all.front().at : in.front().at);
  auto line = [&](const char* dir, const printersim::Chunk& c) {
    char head[48];
    std::snprintf(head, sizeof head, "%s %6lld ms:", dir,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             c.at - start).count()));
    log += head;
    for (size_t i = 0; i < c.bytes.size() && i < 12; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, " %02X", c.bytes[i]);
      log += b;
    }
    log += c.bytes.size() > 12 ? " ...\n" : "\n";
  };
  for (const auto& c : in) line("in ", c);
  for (const auto& c : all) line("out", c);
  return log;
}

struct BlockCase {
  const char* model;
  int address;
};

// The cover opens while the host reads the printer's answer to its status request: the
// answer has gone out, its closing silence has not passed, and the printer's status block
// arrives in it.
class BlockInTheReplysSilence : public ::testing::TestWithParam<BlockCase> {
 protected:
  void SetUp() override {
    entry.setString(L"AsyncBlock", L"10");
    entry.setString(L"TraceFile", testsupport::uniqueName(L"replyorder"));
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    statusRequest = requestOf(p);
  }
  void TearDown() override {
    p.co->setOnInvoke(nullptr);
    printer.clearCommandHooks();
    EXPECT_EQ(p.close(), 0);
  }

  // The next status request is answered at once; afterMs later the cover opens.
  void coverOpensAfterAnswer(int afterMs) {
    printersim::CommandHook hook;
    hook.changeAfterAnswer = [](printersim::Condition& c) { c.coverOpen = true; };
    hook.changeAfterAnswerMs = afterMs;
    printer.setCommandHook(statusRequest, hook);
  }
  void mend() {
    printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    ASSERT_TRUE(waitCanPrint(p, true));
  }

  // How long after the answer to the status request the status block went out, as the printer
  // sent them (-1 before it has gone). On a busy machine the printer's timer can fire late.
  long long blockGapMs() const {
    const std::vector<printersim::Chunk> sent = printer.sentChunks();
    for (size_t i = 1; i < sent.size(); ++i) {
      if (sent[i].bytes.size() < 4) continue;
      return std::chrono::duration_cast<std::chrono::milliseconds>(sent[i].at - sent[i - 1].at)
          .count();
    }
    return -1;
  }
  // The case under test: the block came within the reply's closing silence. Otherwise it came
  // after the reply was complete, and the print may rightly have gone first: the attempt is
  // made again.
  bool blockInTheSilence() const {
    const long long gap = blockGapMs();
    return gap >= 0 && gap < kSilenceMs - 5;
  }
  static void notTried(int delay) {
    std::printf("note: the printer's block never went out within %d ms of its answer (asked for "
                "%d ms); the machine is too busy for this case\n", kSilenceMs, delay);
  }

  // The poller stays away: on the eight-byte models it asks with the same bytes as the
  // status request and could take the hook.
  ChangedIntervals noPolls{[](MDeviceIntervals& d) { d.pollInterval = 600000; }};
  // One read of the status wait lasts longer than the reply's closing silence.
  PrintIntervals readLong{[](OutputPath::Intervals& i) { i.statusReadTimeout = 1000; }};
  printersim::Printer printer{GetParam().model};
  printersim::TcpServer tcp{printer, GetParam().address};
  TestRegKey entry = printerEntry(GetParam().model, Line::Tcp, GetParam().address, L"PtrReplyBlock");
  PrintingPrinter p;
  printersim::Bytes statusRequest;
};

// Within the silence that ends a reply (100 ms), early and late in it.
const int kBlockDelays[] = {15, 60, 90};

TEST_P(BlockInTheReplysSilence, StopsASynchronousPrintBeforeItsData) {
  ASSERT_EQ(p.setAsync(false), 0);
  for (int delay : kBlockDelays) {
    SCOPED_TRACE("block " + std::to_string(delay) + " ms after the answer");
    bool tried = false;
    for (int attempt = 0; attempt < kAttempts && !tried; ++attempt) {
      printer.clearRecording();
      // More than the flow control lets go without a status reply: the call asks first.
      const std::wstring receipt = block(L'F', 80, 41);
      const int runs = printer.hookRuns(statusRequest);
      coverOpensAfterAnswer(delay);

      const long rc = p.printNormal(receipt);
      const long extended = p.so.resultCodeExtended();
      ASSERT_EQ(printer.hookRuns(statusRequest), runs + 1);
      ASSERT_TRUE(waitUntil([&] { return printer.condition().coverOpen; }, 10000));
      tried = blockInTheSilence();
      if (tried) {
        EXPECT_EQ(rc, OPOS_E_EXTENDED) << sentLog(printer);
        EXPECT_EQ(extended, OPOS_EPTR_COVER_OPEN);
        EXPECT_EQ(countOf(printer, "TEXT " + std::string(41, 'F')), 0u)
            << "the receipt went to a printer whose cover was open";
      }
      ASSERT_NO_FATAL_FAILURE(mend());
    }
    if (!tried) notTried(delay);
  }
  EXPECT_EQ(p.printNormal(L"after\n"), 0);
  EXPECT_TRUE(waitForPrinted(printer, "TEXT after"));
}

TEST_P(BlockInTheReplysSilence, RaisesTheErrorCycleInsteadOfOutputComplete) {
  ASSERT_EQ(p.setAsync(true), 0);
  for (int delay : kBlockDelays) {
    SCOPED_TRACE("block " + std::to_string(delay) + " ms after the answer");
    bool tried = false;
    for (int attempt = 0; attempt < kAttempts && !tried; ++attempt) {
      p.co->clearCalls();
      printer.clearRecording();
      const long id = p.so.getNumber(kOutputID) + 1;
      coverOpensAfterAnswer(delay);

      size_t completedAtError = 99;
      long extendedAtError = 0;
      bool printableInHandler = false;
      p.co->setErrorResponse(OPOS_ER_RETRY);
      p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
        if (call.dispId != testsupport::kSOError || completedAtError != 99) return;
        completedAtError = p.completed().size();
        extendedAtError = call.args[1].value;
        printer.change([](printersim::Condition& c) { c.coverOpen = false; });
        printableInHandler = waitCanPrint(p, true);
      });

      const int runs = printer.hookRuns(statusRequest);
      ASSERT_EQ(p.printNormal(L"A1\n"), 0);
      ASSERT_TRUE(waitUntil([&] { return printer.hookRuns(statusRequest) > runs; }, 20000));
      ASSERT_TRUE(waitUntil([&] { return blockGapMs() >= 0; }, 20000)) << sentLog(printer);
      tried = blockInTheSilence();
      if (tried) {
        ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 20000))
            << "no Error: the receipt was confirmed while the cover was open; completed "
            << p.completed().size() << ", status requests hooked "
            << printer.hookRuns(statusRequest) - runs << ", cover open "
            << printer.condition().coverOpen << ", printed " << countOf(printer, "TEXT A1") << "\n"
            << sentLog(printer);
      }
      ASSERT_TRUE(p.waitForCompleted(1))
          << "in the block's silence " << tried << ", errors " << p.errors().size()
          << ", printable again in the handler " << printableInHandler << ", cover open "
          << printer.condition().coverOpen << ", printed " << countOf(printer, "TEXT A1")
          << ", trace " << narrow(entry.getString(L"TraceFile").second) << "\n" << sentLog(printer);
      p.co->setOnInvoke(nullptr);
      if (tried) {
        EXPECT_EQ(completedAtError, 0u) << "OutputComplete before the Error";
        EXPECT_EQ(extendedAtError, OPOS_EPTR_COVER_OPEN);
        EXPECT_THAT(p.completed(), ElementsAre(id));
        // Printed again after RETRY, and that one confirmed.
        EXPECT_EQ(countOf(printer, "TEXT A1"), 2u);
      } else {
        // Too late for the case under test: the receipt may have been confirmed before the
        // cover opened. Close it for the next attempt, and wait until the printer object has
        // seen it open and shut again: a block still on its way would otherwise stop the next
        // attempt's receipt, and its handler would close a cover that is not open yet.
        ASSERT_NO_FATAL_FAILURE(mend());
        auto sawOpenThenShut = [&] {
          const std::vector<long> updates = p.statusUpdates();
          auto open = std::find(updates.begin(), updates.end(), PTR_SUE_COVER_OPEN);
          return open != updates.end() &&
                 std::find(open, updates.end(), PTR_SUE_COVER_OK) != updates.end();
        };
        for (const DWORD start = GetTickCount();
             !sawOpenThenShut() && GetTickCount() - start < 20000;)
          p.co->waitForCalls(p.statusUpdates().size() + 1, testsupport::kSOStatusUpdate, 100);
        ASSERT_TRUE(sawOpenThenShut()) << "the cover's opening never reached the printer object";
      }
      EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
    }
    if (!tried) notTried(delay);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, BlockInTheReplysSilence,
                         ::testing::Values(BlockCase{"ZEB-M21", kBlockAddressA},
                                           BlockCase{"ZOK-D20", kBlockAddressB}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return testName(info.param.model);
                         });

// Asynchronous, no handler: the poller's real-time status request is answered 3 s late, a
// ClearOutput cuts its wait short, and one receipt is printed meanwhile. The printer answers
// in order, so the reply to the receipt's status request comes right behind the late one,
// often in the same message.
TEST(LateReply, AfterAClearAnswersThePollersRequestAndTheReceiptPrintsOnce) {
  // The poller's status times of the product; its next poll comes soon.
  ChangedIntervals productTimes{[](MDeviceIntervals& d) {
    d.pollInterval = 1000;
    d.statusReadTimeout = 500;
    d.statusRetryPause = 200;
    d.silenceBeforeOffline = 10000;
  }};
  // A status wait that outlasts the late reply by far: one left waiting runs into it.
  PrintIntervals longWait{[](OutputPath::Intervals& i) {
    i.statusWait = 20000;
    i.statusReadTimeout = 333;
  }};
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kLateAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kLateAddress, L"PtrLateReply");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(true), 0);
  p.co->clearCalls();
  const long id = p.so.getNumber(kOutputID) + 1;

  const printersim::Bytes kRealTimeStatus = requestOf(p, FN_REAL_TIME_STATUS);
  ASSERT_NE(kRealTimeStatus, requestOf(p)) << "the poller's request is told apart";
  printersim::CommandHook late;
  late.answerDelayMs = 3000;
  const int runs = printer.hookRuns(kRealTimeStatus);
  printer.setCommandHook(kRealTimeStatus, late);
  ASSERT_TRUE(waitUntil([&] { return printer.hookRuns(kRealTimeStatus) > runs; }, 20000))
      << "the poller asked";
  const auto asked = printersim::Clock::now();

  EXPECT_EQ(p.clearOutput(), 0);
  ASSERT_EQ(p.printNormal(L"LATE\n"), 0);
  EXPECT_LT(printersim::Clock::now() - asked, std::chrono::milliseconds(3000))
      << "the job was queued after the late reply came: nothing was tried";
  ASSERT_TRUE(p.waitForCompleted(1, 15000))
      << "the job's status wait was left waiting for a reply already read";
  EXPECT_THAT(p.completed(), ElementsAre(id));
  ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
  for (const testsupport::FakeCoCall& error : p.errors())
    ADD_FAILURE() << "Error " << error.args[0].value << "/" << error.args[1].value;
  EXPECT_EQ(countOf(printer, "TEXT LATE"), 1u);
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
