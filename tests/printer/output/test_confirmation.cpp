// Success is reported only for what a printer able to print has received: a status that arrives
// with the reply to a status request, or while it is awaited, stops the confirmation (an Error
// event instead of OutputComplete, and the receipt printed after RETRY once the printer can
// print; a synchronous print answers the printer's error, whichever status wait learned it); a
// printer back after silence gets no print data before its first fresh status; stray bytes on a
// serial line are not taken for the reply.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "printpath.h"

using namespace printertest;
using ::testing::ElementsAre;

namespace {

// Loopback addresses 127.0.0.168 and 127.0.0.169; COM18.
const int kAddress = 168;
const int kComeBackAddress = 169;
const int kCom = 18;

const printersim::Bytes kPaperStatusRequest = {0x1D, 0x72, 0x01};  // GS r 1
const printersim::Bytes kSetUpEnd = {0x1D, 0x61, 0x0F};            // GS a 0F

size_t countOf(const printersim::Printer& printer, const std::string& name) {
  return positionsOf(printer.commandNames(), name).size();
}

// Waits until the printer object's state check says whether it can print.
bool waitCanPrint(PrintingPrinter& p, bool can, DWORD ms = 20000) {
  return waitUntil([&] { return !p.object->printStateException() == can; }, ms);
}

// How a condition that stops printing is made and mended, and the codes it gives.
struct Stop {
  const char* name;
  std::function<void(printersim::Condition&, bool)> set;
  long extended;
  const char* receipt;  // what the test prints while it stops
};

const std::vector<Stop>& stops() {
  static const std::vector<Stop> all = {
      {"cover open", [](printersim::Condition& c, bool on) { c.coverOpen = on; },
       OPOS_EPTR_COVER_OPEN, "C1"},
      {"paper out", [](printersim::Condition& c, bool on) { c.paperEmpty = on; },
       OPOS_EPTR_REC_EMPTY, "P1"},
  };
  return all;
}

class Confirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    entry.setString(L"AsyncBlock", L"10");
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  }
  void TearDown() override {
    p.co->setOnInvoke(nullptr);
    printer.clearCommandHooks();
    EXPECT_EQ(p.close(), 0);
  }

  // One read of the status wait lasts longer than a reply takes to be complete (a pause in
  // the input ends it), as in the product: the reply is read in the same read that the status
  // block before it arrived in, not after a read that found nothing.
  PrintIntervals readLong{[](OutputPath::Intervals& i) { i.statusReadTimeout = 1000; }};
  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrConfirm");
  PrintingPrinter p;
};

TEST_F(Confirmation, AStatusArrivingWithTheReplyRaisesAnErrorAndTheReceiptPrintsAfterRetry) {
  ASSERT_EQ(p.setAsync(true), 0);
  for (const Stop& stop : stops()) {
    SCOPED_TRACE(stop.name);
    p.co->clearCalls();
    printer.clearRecording();
    const long id = p.so.getNumber(kOutputID) + 1;
    const std::string text = std::string("TEXT ") + stop.receipt;

    // The printer stops as the status request after the receipt reaches it: its status block
    // comes right before its reply.
    printersim::CommandHook hook;
    hook.change = [&](printersim::Condition& c) { stop.set(c, true); };
    printer.setCommandHook(kPaperStatusRequest, hook);

    // What the application has been told when the Error comes; it mends the printer, waits
    // until the printer object knows, and answers RETRY.
    size_t completedAtError = 99;
    bool mended = false;
    p.co->setErrorResponse(OPOS_ER_RETRY);
    p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOError) return;
      completedAtError = p.completed().size();
      printer.change([&](printersim::Condition& c) { stop.set(c, false); });
      mended = waitCanPrint(p, true);
    });

    ASSERT_EQ(p.printNormal(wide(stop.receipt) + L"\n"), 0);
    ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 20000))
        << "no Error: the receipt was confirmed";
    ASSERT_TRUE(p.waitForCompleted(1));
    p.co->setOnInvoke(nullptr);

    EXPECT_EQ(completedAtError, 0u) << "OutputComplete before the Error";
    EXPECT_TRUE(mended);
    std::vector<testsupport::FakeCoCall> errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].args[0].value, OPOS_E_EXTENDED);
    EXPECT_EQ(errors[0].args[1].value, stop.extended);
    EXPECT_EQ(errors[0].args[2].value, OPOS_EL_OUTPUT);
    EXPECT_THAT(p.completed(), ElementsAre(id));

    // Printed a second time after the printer's buffer was cleared, and that one confirmed.
    std::vector<std::string> names = printer.commandNames();
    const std::vector<size_t> printed = positionsOf(names, text);
    const std::vector<size_t> cleared = positionsOf(names, "DLE ENQ 02");
    ASSERT_EQ(printed.size(), 2u);
    ASSERT_FALSE(cleared.empty());
    EXPECT_LT(printed[0], cleared.front());
    EXPECT_LT(cleared.back(), printed[1]);
    EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
    EXPECT_EQ(p.so.getNumber(kErrorLevel), 1);
  }
}

TEST_F(Confirmation, ASynchronousPrintAnswersTheErrorItsStatusWaitLearned) {
  ASSERT_EQ(p.setAsync(false), 0);
  // (1) the flow control's wait before a piece that would pass 3072 bytes: nothing of the
  // piece goes out; (2) the wait at the end of a print without FastSynch.
  struct Case {
    const char* name;
    bool fastSynch;
    std::wstring data;
    std::string firstText;
    bool written;
  };
  const std::vector<Case> cases = {
      {"flow control", true, block(L'F', 80, 41), "TEXT " + std::string(41, 'F'), false},
      {"end of print", false, L"E1\n", "TEXT E1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fastSynch) {
      ASSERT_EQ(p.close(), 0);
      entry.setString(L"FastSynch", L"False");
      ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
      ASSERT_EQ(p.setAsync(false), 0);
    }
    printer.clearRecording();
    printersim::CommandHook hook;
    hook.change = [](printersim::Condition& cond) { cond.coverOpen = true; };
    const int runs = printer.hookRuns(kPaperStatusRequest);
    printer.setCommandHook(kPaperStatusRequest, hook);

    const long rc = p.printNormal(c.data);
    const long extended = p.so.resultCodeExtended();
    EXPECT_EQ(printer.hookRuns(kPaperStatusRequest), runs + 1);
    // The same codes as a print that finds the cover open before it starts.
    ASSERT_TRUE(waitCanPrint(p, false));
    const long upFront = p.printNormal(L"refused\n");
    EXPECT_EQ(upFront, OPOS_E_EXTENDED);
    EXPECT_EQ(p.so.resultCodeExtended(), OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(rc, upFront);
    EXPECT_EQ(extended, OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(countOf(printer, c.firstText) > 0, c.written);
    EXPECT_EQ(countOf(printer, "TEXT refused"), 0u);

    printer.change([](printersim::Condition& cond) { cond.coverOpen = false; });
    ASSERT_TRUE(waitCanPrint(p, true));
    EXPECT_EQ(p.printNormal(L"again\n"), 0);
    EXPECT_TRUE(waitForPrinted(printer, "TEXT again"));
  }
}

TEST(ComeBack, APrinterBackAfterSilenceGetsNoPrintDataBeforeItsFirstFreshStatus) {
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kComeBackAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kComeBackAddress, L"PtrComeBack");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(false), 0);
  // Long enough for the late block on a busy machine.
  PrintIntervals wait([](OutputPath::Intervals& i) { i.statusWait = 30000; });

  {
    QuickNoAnswer quick;
    printer.setPowered(false);
    ASSERT_TRUE(waitCanPrint(p, false)) << "the silent printer is off line";
    // Opened while it was off: nothing tells it until the printer's next block.
    printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  }
  // The block that follows the set-up comes late: a print that starts meanwhile finds a printer
  // that answered its status request and whose old state is forgotten.
  printersim::CommandHook late;
  late.answerDelayMs = 1000;
  printer.setCommandHook(kSetUpEnd, late);
  printer.clearRecording();
  printer.setPowered(true);
  ASSERT_TRUE(waitUntil([&] { return printer.hookRuns(kSetUpEnd) > 0; }, 30000))
      << "the printer was set up again";

  EXPECT_EQ(p.printNormal(L"comeback\n"), OPOS_E_EXTENDED);
  EXPECT_EQ(p.so.resultCodeExtended(), OPOS_EPTR_COVER_OPEN);
  EXPECT_EQ(countOf(printer, "TEXT comeback"), 0u);

  printer.change([](printersim::Condition& c) { c.coverOpen = false; });
  ASSERT_TRUE(waitCanPrint(p, true));
  EXPECT_EQ(p.printNormal(L"closed\n"), 0);
  EXPECT_TRUE(waitForPrinted(printer, "TEXT closed"));
  EXPECT_EQ(p.close(), 0);
}

// Receipts queued behind each other, one status request after them: the printer does not
// answer it, but a burst of noise arrives on the line instead. The eight-byte models ask their
// status request and the poller's with the same bytes: there every request gets the noise until
// the application's answer, the poller's too.
struct StrayCase {
  const char* model;
  bool statusRequestOnly;
};

class StrayBytes : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayBytes, AreNotTakenForTheStatusReply) {
  const std::string model = GetParam().model;
  const bool statusRequestOnly = GetParam().statusRequestOnly;
  printersim::Printer printer(model);
  printersim::SerialPty com(printer, kCom);
  TestRegKey entry = printerEntry(model, Line::Pty, kCom, L"PtrStray");
  entry.setString(L"AsyncBlock", L"10");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(true), 0);
  const long first = p.so.getNumber(kOutputID) + 1;

  // Neither the start of a four-byte block (bit 7 set) nor of an eight-byte one (bit 6 set).
  printersim::Bytes noise;
  for (int i = 0; i < 24; ++i) noise.push_back(static_cast<std::uint8_t>(0xC0 | ((i * 7) & 0x3F)));
  printersim::Bytes statusRequest;
  {
    MByteBuffer request;
    p.object->getDevice()->getModel()->buildFunctionCommand(request, FN_STATUS_REQUEST, 0,
                                                            nullptr);
    statusRequest.assign(request.getData(), request.getData() + request.getLength());
  }
  printer.setReply(statusRequest, {});
  printersim::CommandHook hook;
  hook.strayBefore = noise;
  hook.once = statusRequestOnly;
  printer.setCommandHook(statusRequest, hook);

  size_t completedAtError = 99;
  p.co->setErrorResponse(OPOS_ER_RETRY);
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOError) return;
    if (completedAtError == 99) completedAtError = p.completed().size();
    // The printer answers again; RETRY once it may print.
    printer.clearCommandHooks();
    printer.clearReplies();
    waitCanPrint(p, true);
  });

  {
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    for (const wchar_t* text : {L"S1\n", L"S2\n", L"S3\n"}) ASSERT_EQ(p.printNormal(text), 0);
  }
  ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 30000))
      << "no Error: the noise was taken for the reply";
  ASSERT_TRUE(p.waitForCompleted(3, 30000));
  p.co->setOnInvoke(nullptr);
  if (statusRequestOnly) {
    EXPECT_EQ(printer.hookRuns(statusRequest), 1);
  } else {
    EXPECT_GE(printer.hookRuns(statusRequest), 1);
  }
  EXPECT_EQ(completedAtError, 0u) << "OutputComplete before the Error";
  EXPECT_THAT(p.completed(), ElementsAre(first, first + 1, first + 2));
  // On a busy machine a reply the poller gave up on may come late, in the output thread's wait:
  // the printer reads the last receipt a moment after its OutputComplete then.
  for (const char* text : {"TEXT S1", "TEXT S2", "TEXT S3"}) {
    EXPECT_TRUE(waitUntil([&] { return countOf(printer, text) >= 2u; }, 10000)) << text;
    EXPECT_EQ(countOf(printer, text), 2u) << text;
  }

  // Noise that comes before a reply that is late does not stand for it either: the reply,
  // once it comes, confirms.
  if (!statusRequestOnly) {
    EXPECT_EQ(p.close(), 0);
    return;
  }
  const int runs = printer.hookRuns(statusRequest);
  p.co->clearCalls();
  printersim::CommandHook lateReply;
  lateReply.strayBefore = noise;
  lateReply.answerDelayMs = 600;
  printer.setCommandHook(statusRequest, lateReply);
  ASSERT_EQ(p.printNormal(L"S4\n"), 0);
  ASSERT_TRUE(p.waitForCompleted(1, 30000));
  EXPECT_EQ(printer.hookRuns(statusRequest), runs + 1);
  EXPECT_TRUE(p.errors().empty());
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, StrayBytes,
                         ::testing::Values(StrayCase{"ZEB-M21", true},
                                           StrayCase{"ZOK-D20", false}),
                         [](const ::testing::TestParamInfo<StrayCase>& info) {
                           return testName(info.param.model);
                         });

}  // namespace
