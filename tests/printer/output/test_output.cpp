// Printing through the printer object, as a control object calls it, against the simulated
// printer: synchronous and asynchronous output give the same bytes, the flow control asks for the
// status before 3072 bytes are passed, the output thread confirms every AsyncBlock requests,
// transactions and PrintImmediate, OutputIDs, ClearOutput, FlagWhenIdle, the print methods'
// checks and the conversion of the application's text.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventlog.h"
#include "printpath.h"

using namespace printertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Loopback addresses 127.0.0.160 to 127.0.0.163 and COM17.
const int kSameBytesAddress = 160;
const int kAddress = 161;
const int kConversionAddress = 162;
const int kPty = 17;

const std::wstring ESC = L"\x1B";

// A short receipt with alignment, attributes, sizes and a feed, as an application prints it:
// one call per line.
std::vector<std::wstring> receiptLines() {
  return {
      ESC + L"|cA" + ESC + L"|bC" + ESC + L"|2CCORNER SHOP\n",
      ESC + L"|cA12 High Street\n",
      L"\n",
      L"Bread" + ESC + L"|rA1.20\n",
      ESC + L"|uCMilk" + ESC + L"|N" + ESC + L"|rA0.89\n",
      ESC + L"|bCTOTAL" + ESC + L"|rA2.09\n",
      ESC + L"|3lF",
      ESC + L"|cAThank you\n",
  };
}

struct SameBytesCase {
  std::string model;
  Line line;
};

class SameBytes : public ::testing::TestWithParam<SameBytesCase> {};

// What the printer receives for the receipt printed in one mode, on a freshly opened object (so
// that both runs start with the printer's settings).
std::vector<std::string> printReceipt(const SameBytesCase& c, printersim::Printer& printer,
                                      const TestRegKey& entry, bool async) {
  PrintingPrinter p;
  p.ready(entry, printer);
  EXPECT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(p.setAsync(async), 0);
  for (const std::wstring& line : receiptLines()) EXPECT_EQ(p.printNormal(line), 0);
  EXPECT_EQ(p.cutPaper(100), 0);
  if (async) {
    EXPECT_TRUE(p.waitForCompleted(receiptLines().size() + 1));
  }
  EXPECT_TRUE(printer.waitForCommand("GS V 00", 10000));
  std::vector<std::string> commands = printCommands(printer);
  EXPECT_EQ(p.close(), 0);
  (void)c;
  return commands;
}

TEST_P(SameBytes, SynchronousAndAsynchronous) {
  const SameBytesCase& c = GetParam();
  printersim::Printer printer(c.model);
  std::unique_ptr<printersim::TcpServer> tcp;
  std::unique_ptr<printersim::SerialPty> pty;
  const int n = c.line == Line::Tcp ? kSameBytesAddress : kPty;
  if (c.line == Line::Tcp)
    tcp.reset(new printersim::TcpServer(printer, n));
  else
    pty.reset(new printersim::SerialPty(printer, n));
  TestRegKey entry = printerEntry(c.model, c.line, n, L"PtrSameBytes");

  std::vector<std::string> sync = printReceipt(c, printer, entry, false);
  std::vector<std::string> async = printReceipt(c, printer, entry, true);
  EXPECT_EQ(sync, async);
  // The receipt is all there: its texts and the cut.
  EXPECT_THAT(sync, ::testing::Contains(::testing::HasSubstr("CORNER SHOP")));
  EXPECT_THAT(sync, ::testing::Contains(::testing::HasSubstr("Thank you")));
  EXPECT_EQ(sync.back(), "GS V 00");
}

INSTANTIATE_TEST_SUITE_P(
    Models, SameBytes,
    ::testing::Values(SameBytesCase{"ZEB-M21", Line::Tcp}, SameBytesCase{"ZEB-M30", Line::Tcp},
                      SameBytesCase{"ZEB-M50", Line::Tcp}, SameBytesCase{"ZOK-D20", Line::Tcp},
                      SameBytesCase{"ZEB-M21", Line::Pty}),
    [](const ::testing::TestParamInfo<SameBytesCase>& info) {
      return testName(info.param.model) + (info.param.line == Line::Tcp ? "_Tcp" : "_Pty");
    });

// One printer on TCP, one object made ready per test.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    entry.setString(L"AsyncBlock", L"10");
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  }
  void TearDown() override { EXPECT_EQ(p.close(), 0); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrOutput");
  PrintingPrinter p;
};

TEST_F(Output, OneStatusRequestBeforeTheSegmentThatWouldPass3072Bytes) {
  // Five calls of 1011 bytes each (the font command and 24 lines of 42 bytes) in one
  // transaction: one request of five segments, printed at once. The first three make 3033
  // bytes; the fourth would pass 3072.
  ASSERT_EQ(p.transaction(11), 0);
  const wchar_t marks[] = L"ABCDE";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(p.printNormal(block(marks[i], 24, 41)), 0);
  ASSERT_EQ(p.transaction(12), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT " + std::string(41, 'E'), 24));

  std::vector<std::string> names = printer.commandNames();
  std::vector<size_t> status = positionsOf(names, "GS r 01");
  ASSERT_EQ(status.size(), 1u);
  // Right after the last line of the third segment, right before the fourth.
  const std::string lineC = "TEXT " + std::string(41, 'C');
  const std::string lineD = "TEXT " + std::string(41, 'D');
  std::vector<size_t> cs = positionsOf(names, lineC);
  std::vector<size_t> ds = positionsOf(names, lineD);
  ASSERT_EQ(cs.size(), 24u);
  ASSERT_EQ(ds.size(), 24u);
  EXPECT_LT(cs.back(), status[0]);
  EXPECT_LT(status[0], ds.front());
  // No text of the fourth segment went before the status request.
  for (size_t i = cs.back() + 1; i < ds.front(); ++i)
    EXPECT_EQ(names[i].rfind("TEXT", 0), std::string::npos) << names[i];
  EXPECT_EQ(positionsOf(names, "TEXT " + std::string(41, 'E')).size(), 24u);
}

TEST_F(Output, PrintImmediateAndTheOutputThreadShareTheFlowControl) {
  // Requests of 1011 bytes from the output thread and from PrintImmediate at once: whoever
  // writes, no more than 3072 bytes of text pass between two status requests.
  ASSERT_EQ(p.setAsync(true), 0);
  const wchar_t marks[] = L"ABCDEFGHIJKL";
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(p.printNormal(block(marks[i], 24, 41)), 0);
    if (i % 2 == 1) {
      ASSERT_EQ(p.printImmediate(block(L'a' + i, 24, 41)), 0);
    }
  }
  ASSERT_TRUE(p.waitForCompleted(12));
  ASSERT_TRUE(waitForPrinted(printer, "TEXT " + std::string(41, 'L'), 24));

  size_t text = 0;
  size_t most = 0;
  for (const printersim::Command& c : printer.commands()) {
    if (c.name == "GS r 01") {
      text = 0;
    } else if (c.name.rfind("TEXT ", 0) == 0 || c.name == "LF") {
      text += c.bytes.size();
      most = std::max(most, text);
    }
  }
  EXPECT_LE(most, 3072u);
  EXPECT_GE(most, 2 * 1008u) << "the printer took more than one request between its replies";
}

TEST_F(Output, StatusAfterEveryAsyncBlockAndOutputCompleteInOrder) {
  ASSERT_EQ(p.setAsync(true), 0);
  const long first = p.so.getNumber(kOutputID) + 1;
  {
    // 25 requests queue up faster than they print.
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    for (int i = 1; i <= 25; ++i) {
      wchar_t text[16];
      swprintf(text, 16, L"R%02d\n", i);
      ASSERT_EQ(p.printNormal(text), 0);
    }
    EXPECT_EQ(p.state(), kStateBusy);
  }
  ASSERT_TRUE(p.waitForCompleted(25));
  std::vector<long> expected;
  for (int i = 0; i < 25; ++i) expected.push_back(first + i);
  EXPECT_EQ(p.completed(), expected);
  EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 5000));

  // The status requests: after the 10th, the 20th and the 25th request, and nowhere else.
  std::vector<std::string> names = printer.commandNames();
  std::vector<size_t> status = positionsOf(names, "GS r 01");
  ASSERT_EQ(status.size(), 3u);
  auto lastOf = [&](const char* text) { return positionsOf(names, text).back(); };
  auto firstOf = [&](const char* text) { return positionsOf(names, text).front(); };
  EXPECT_LT(lastOf("TEXT R10"), status[0]);
  EXPECT_LT(status[0], firstOf("TEXT R11"));
  EXPECT_LT(lastOf("TEXT R20"), status[1]);
  EXPECT_LT(status[1], firstOf("TEXT R21"));
  EXPECT_LT(lastOf("TEXT R25"), status[2]);
  // Each request printed once.
  for (int i = 1; i <= 25; ++i) {
    char text[16];
    snprintf(text, sizeof text, "TEXT R%02d", i);
    EXPECT_EQ(positionsOf(names, text).size(), 1u) << text;
  }
}

TEST_F(Output, TheFirstOutputIdAfterOpeningIsThePropertyPlusOne) {
  ASSERT_EQ(p.setAsync(true), 0);
  for (int round = 0; round < 2; ++round) {
    const long before = p.so.getNumber(kOutputID);
    ASSERT_EQ(p.printNormal(L"id\n"), 0);
    EXPECT_EQ(p.so.getNumber(kOutputID), before + 1);
    ASSERT_TRUE(p.waitForCompleted(round + 1));
    EXPECT_EQ(p.completed().back(), before + 1);
    // Opened again, the object counts on.
    if (round == 0) {
      ASSERT_EQ(p.close(), 0);
      ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
      ASSERT_EQ(p.setAsync(true), 0);
      EXPECT_EQ(p.so.getNumber(kOutputID), before + 1);
    }
  }
}

TEST_F(Output, TransactionsPrintAtTheirEndAndPrintImmediateAtOnce) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    printer.clearRecording();
    const size_t completedBefore = p.completed().size();
    ASSERT_EQ(p.setAsync(async), 0);
    ASSERT_EQ(p.transaction(11), 0);
    ASSERT_EQ(p.transaction(11), 0) << "begun twice: continues";
    ASSERT_EQ(p.printNormal(L"first\n"), 0);
    ASSERT_EQ(p.cutPaper(50), 0);
    ASSERT_EQ(p.printImmediate(L"now\n"), 0);
    // PrintImmediate went out at once, before anything of the transaction.
    ASSERT_TRUE(printer.waitForCommand("TEXT now", 5000));
    ASSERT_EQ(p.printNormal(L"second\n"), 0);
    std::vector<std::string> before = printCommands(printer);
    EXPECT_THAT(before, ::testing::Not(::testing::Contains("TEXT first")));
    EXPECT_THAT(before, ::testing::Not(::testing::Contains("GS V 01")));

    ASSERT_EQ(p.transaction(12), 0);
    if (async) {
      // One request, one OutputID.
      ASSERT_TRUE(p.waitForCompleted(completedBefore + 1));
      testsupport::pumpFor(200);
      EXPECT_EQ(p.completed().size(), completedBefore + 1);
    }
    ASSERT_TRUE(printer.waitForCommand("TEXT second", 5000));
    std::vector<std::string> names = printCommands(printer);
    const size_t now = positionsOf(names, "TEXT now").front();
    const size_t first = positionsOf(names, "TEXT first").front();
    const size_t cut = positionsOf(names, "GS V 01").front();
    const size_t second = positionsOf(names, "TEXT second").front();
    EXPECT_LT(now, first);
    EXPECT_LT(first, cut);
    EXPECT_LT(cut, second);
    EXPECT_EQ(p.transaction(12), 106) << "no transaction open";
  }
}

TEST_F(Output, AnEmptyTransactionSendsNothingAndTheNextPrintSendsTheSettings) {
  // What a print after a fresh open sends: the settings and the text.
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT x"));
  std::vector<std::string> afterOpen = printCommands(printer);

  printer.clearRecording();
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT x"));
  std::vector<std::string> plain = printCommands(printer);
  ASSERT_LT(plain.size(), afterOpen.size()) << "the settings went out once";
  // The settings, then the same text.
  EXPECT_TRUE(std::equal(plain.rbegin(), plain.rend(), afterOpen.rbegin()));

  printer.clearRecording();
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.transaction(12), 0);
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT x"));
  EXPECT_EQ(printCommands(printer), afterOpen);
}

TEST_F(Output, ClearOutputDropsWhatIsQueuedWithoutOutputComplete) {
  ASSERT_EQ(p.setAsync(true), 0);
  const long first = p.so.getNumber(kOutputID) + 1;
  {
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"Q1\n"), 0);
    ASSERT_EQ(p.printNormal(L"Q2\n"), 0);
    ASSERT_EQ(p.printNormal(L"Q3\n"), 0);
    ASSERT_EQ(p.transaction(11), 0);
    ASSERT_EQ(p.printNormal(L"T\n"), 0);
    ASSERT_EQ(p.clearOutput(), 0);
    EXPECT_EQ(p.state(), kStateIdle);
  }
  // The request the output thread had in hand may still go out; nothing else does, and no
  // request is confirmed. The transaction went with the rest.
  ASSERT_TRUE(printer.waitForCommand("DLE ENQ 02", 5000)) << "the printer's buffer is cleared";
  EXPECT_EQ(p.transaction(12), 106);
  ASSERT_EQ(p.printNormal(L"after\n"), 0);
  ASSERT_TRUE(p.waitForCompleted(1));
  EXPECT_THAT(p.completed(), ElementsAre(first + 3));
  std::vector<std::string> names = printCommands(printer);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("TEXT Q2")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("TEXT Q3")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("TEXT T")));
  EXPECT_THAT(names, ::testing::Contains("TEXT after"));
}

TEST_F(Output, FlagWhenIdleRaisesIdleOnceThePrinterIsIdle) {
  auto idleRaised = [&] {
    std::vector<long> s = p.statusUpdates();
    return std::find(s.begin(), s.end(), PTR_SUE_IDLE) != s.end();
  };
  // Idle already: at once, and the flag is down again.
  p.co->clearCalls();
  ASSERT_EQ(p.so.setNumber(kFlagWhenIdle, 1), 0);
  EXPECT_TRUE(waitUntil(idleRaised, 5000));
  EXPECT_EQ(p.so.getNumber(kFlagWhenIdle), 0);

  // Busy: once the last request is confirmed, after its OutputComplete.
  p.co->clearCalls();
  ASSERT_EQ(p.setAsync(true), 0);
  {
    DeviceHeld held(p.object);
    ASSERT_EQ(p.printNormal(L"a\n"), 0);
    ASSERT_EQ(p.printNormal(L"b\n"), 0);
    ASSERT_EQ(p.so.setNumber(kFlagWhenIdle, 1), 0);
    EXPECT_EQ(p.so.getNumber(kFlagWhenIdle), 1);
    testsupport::pumpFor(100);
  }
  ASSERT_TRUE(waitUntil(idleRaised, 10000));
  std::vector<testsupport::FakeCoCall> calls = p.co->calls();
  std::vector<std::wstring> order;
  for (const auto& call : calls)
    if (call.dispId == testsupport::kSOOutputComplete ||
        (call.dispId == testsupport::kSOStatusUpdate && call.args[0].value == PTR_SUE_IDLE))
      order.push_back(call.member);
  EXPECT_THAT(order, ElementsAre(L"SOOutputComplete", L"SOOutputComplete", L"SOStatusUpdate"));
  EXPECT_EQ(p.so.getNumber(kFlagWhenIdle), 0);
}

// The print methods' own checks, each failing without printing anything.
TEST_F(Output, TheMethodsRefuseWhatTheyCannotDo) {
  struct Case {
    const char* name;
    std::function<long()> call;
    long expected;
  };
  std::vector<Case> cases = {
      {"PrintNormal on the journal", [&] { return p.printNormal(L"x\n", 1); }, 106},
      {"PrintImmediate on the slip", [&] { return p.printImmediate(L"x\n", 4); }, 106},
      {"TransactionPrint 13", [&] { return p.transaction(13); }, 106},
      {"TransactionPrint 12 without 11", [&] { return p.transaction(12); }, 106},
      {"TransactionPrint on the journal", [&] { return p.transaction(11, 1); }, 106},
      {"CutPaper -1", [&] { return p.cutPaper(-1); }, 106},
      {"CutPaper 101", [&] { return p.cutPaper(101); }, 106},
      {"MarkFeed 1", [&] { return p.so.call(L"MarkFeed", {1}).asLong(); }, 106},
      {"PrintTwoNormal",
       [&] { return p.so.call(L"PrintTwoNormal", {3, L"a", L"b"}).asLong(); }, 106},
      {"ValidateData, an unknown sequence", [&] { return p.validate(ESC + L"|99Z"); }, 111},
      {"ValidateData, a thin underline", [&] { return p.validate(ESC + L"|0uCx"); }, 106},
      {"ValidateData on the journal", [&] { return p.validate(L"x", 1); }, 106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(p.so.resultCode(), c.expected);
  }
  EXPECT_EQ(p.validate(ESC + L"|bCbold" + ESC + L"|N\n"), 0);
  testsupport::pumpFor(200);
  EXPECT_TRUE(printCommands(printer).empty()) << "nothing was printed";

  // Not enabled, not claimed.
  ASSERT_EQ(p.enable(false), 0);
  EXPECT_EQ(p.printNormal(L"x\n"), 105);
  EXPECT_EQ(p.cutPaper(100), 105);
  EXPECT_EQ(p.clearOutput(), 0) << "needs the object open only";
  ASSERT_EQ(p.release(), 0);
  EXPECT_EQ(p.printImmediate(L"x\n"), 103);
  EXPECT_EQ(p.transaction(11), 103);
}

TEST_F(Output, SynchronousCallsWaitForTheOutputThreadToBeIdle) {
  ASSERT_EQ(p.setAsync(true), 0);
  DeviceHeld held(p.object);
  ASSERT_EQ(p.printNormal(L"queued\n"), 0);
  ASSERT_EQ(p.setAsync(false), 0);
  EXPECT_EQ(p.printNormal(L"x\n"), 113);
  EXPECT_EQ(p.cutPaper(100), 113);
  EXPECT_EQ(p.transaction(11), 113);
  // PrintImmediate passes the queue.
  EXPECT_EQ(p.printImmediate(L"immediate\n"), 0);
  held.release();
  ASSERT_TRUE(p.waitForCompleted(1));
  EXPECT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 5000));
  EXPECT_EQ(p.printNormal(L"x\n"), 0);
}

// The event-log entries written while a test runs.
std::mutex g_logLock;
std::vector<DWORD> g_logIds;
bool recordEntry(const wchar_t*, WORD, DWORD id, const wchar_t*) {
  std::lock_guard<std::mutex> hold(g_logLock);
  g_logIds.push_back(id);
  return true;
}
size_t entriesOf(DWORD id) {
  std::lock_guard<std::mutex> hold(g_logLock);
  return static_cast<size_t>(std::count(g_logIds.begin(), g_logIds.end(), id));
}

TEST(SyncPrint, FastSynchFalseWaitsForTheStatusAndTheFirstGoodPrintIsHealthy) {
  printersim::Printer printer("ZEB-M30");
  printersim::TcpServer tcp(printer, kAddress);
  TestRegKey entry = printerEntry("ZEB-M30", Line::Tcp, kAddress, L"PtrFastSynch");
  entry.setString(L"FastSynch", L"False");
  eventlog::Writer previous = eventlog::setWriter(&recordEntry);
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));

  // Each synchronous print ends with a status request after its text; the first one that
  // prints well after enabling writes "HEALTHY" (20020), once.
  for (const wchar_t* text : {L"one\n", L"two\n"}) {
    ASSERT_EQ(p.printNormal(text), 0);
    std::vector<std::string> names = printer.commandNames();
    // The poller's real-time requests may follow at any time.
    while (!names.empty() && names.back().rfind("DLE EOT ", 0) == 0) names.pop_back();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "GS r 01") << "the print returned after the printer answered";
  }
  EXPECT_EQ(entriesOf(20020), 1u);

  // A cover opened before a print: the method fails with the condition, and nothing is sent.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(p.object->printStateException()); }, 10000));
  printer.clearRecording();
  EXPECT_EQ(p.printNormal(L"three\n"), OPOS_E_EXTENDED);
  EXPECT_EQ(p.so.resultCodeExtended(), OPOS_EPTR_COVER_OPEN);
  EXPECT_EQ(p.cutPaper(100), OPOS_E_EXTENDED);
  EXPECT_TRUE(printCommands(printer).empty());
  printer.change([](printersim::Condition& c) { c.coverOpen = false; });
  ASSERT_TRUE(waitUntil([&] { return !p.object->printStateException(); }, 10000));
  EXPECT_EQ(p.printNormal(L"four\n"), 0);
  EXPECT_EQ(p.close(), 0);
  eventlog::setWriter(previous);
}

TEST(Recovery, AnInitialisationThatIsDueGoesBeforeTheNextJob) {
  // The printer is set up again after an error on the poller, and that set-up clears the
  // printer's buffers: a job written after the error has gone but before the set-up would be
  // wiped from the printer. Holding the device lock keeps the poller from sending it first.
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrRecovery");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(p.object->printStateException()); }, 10000));
  {
    mutil::MLock held(p.object->getDevice()->getDeviceLock(), -1);
    ASSERT_TRUE(held.isLocked());
    printer.clearRecording();
    printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    ASSERT_TRUE(waitUntil([&] { return !p.object->printStateException(); }, 10000));
    EXPECT_EQ(p.printNormal(L"after\n"), 0);
  }
  ASSERT_TRUE(waitForPrinted(printer, "TEXT after"));
  const std::vector<std::string> names = printCommands(printer);
  const std::vector<size_t> clears = positionsOf(names, "DLE ENQ 02");
  const std::vector<size_t> texts = positionsOf(names, "TEXT after");
  ASSERT_FALSE(clears.empty()) << "the set-up after the error";
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_LT(clears.back(), texts[0]) << "the set-up came after the job";
  EXPECT_EQ(p.close(), 0);
}

TEST(MarkFeed, RefusedOnEveryModel) {
  // No model offers a mark feed, even with "MarkFeed" on.
  for (const std::string& model : familyModels()) {
    SCOPED_TRACE(model);
    printersim::Printer printer(model);
    printersim::TcpServer tcp(printer, kAddress);
    TestRegKey entry = printerEntry(model, Line::Tcp, kAddress, L"PtrMarkFeed");
    entry.setString(L"MarkFeed", L"True");
    PrintingPrinter p;
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    for (long type : {1L, 2L, 4L, 8L}) EXPECT_EQ(p.so.call(L"MarkFeed", {type}).asLong(), 106);
    EXPECT_EQ(p.close(), 0);
  }
}

// The application's text as it reaches the printer.
struct ConversionCase {
  const char* name;
  long mapCharacterSet;
  long characterSet;
  std::wstring text;
  std::vector<unsigned char> bytes;  // what the text becomes (before the LF)
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, TextBecomesTheseBytes) {
  const ConversionCase& c = GetParam();
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kConversionAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kConversionAddress, L"PtrConvert");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.so.setNumber(kMapCharacterSet, c.mapCharacterSet), 0);
  ASSERT_EQ(p.so.setNumber(kCharacterSet, c.characterSet), 0);
  // The settings go out with the first print: print once, then look at the second.
  ASSERT_EQ(p.printNormal(L"-\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT -"));
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(c.text + L"\n"), 0);
  printersim::Bytes expected = {0x1B, 0x21, 0x00, 0x1D, 0x42, 0x00};  // the font command
  expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
  expected.push_back(0x0A);
  EXPECT_TRUE(waitUntil([&] { return printBytes(printer).size() >= expected.size(); }, 10000));
  printersim::Bytes received = printBytes(printer);
  EXPECT_EQ(printersim::hex(received), printersim::hex(expected));
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Conversion,
    ::testing::Values(
        // Binary data carries NULs: all of it goes out.
        ConversionCase{"AnsiWithNuls", 0, 437, std::wstring(L"A\0B\0\0C", 6),
                       {'A', 0, 'B', 0, 0, 'C'}},
        ConversionCase{"CodePage437", 1, 437, L"caf\u00e9", {'c', 'a', 'f', 0x82}},
        ConversionCase{"CodePage437Default", 1, 437, L"5\u20ac", {'5', '?'}},
        ConversionCase{"CodePage850WithNul", 1, 850, std::wstring(L"\u00e9\0\u00e9", 3),
                       {0x82, 0, 0x82}},
        // 998 maps to a code page this platform lacks: one byte per character.
        ConversionCase{"NoCodePageLowBytes", 1, 998, L"caf\u00e9\u0141",
                       {'c', 'a', 'f', 0xE9, 0x41}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(EscapeCharacter, StandsForEsc) {
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kConversionAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kConversionAddress, L"PtrEscChar");
  entry.setString(L"EscChar", L"7E");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.printNormal(L"-\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT -"));
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(L"~|bCbold~|N\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT bold"));
  std::vector<std::string> names = printCommands(printer);
  EXPECT_THAT(names, ::testing::Contains("TEXT bold"));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(::testing::HasSubstr("~"))));
  EXPECT_GE(names.size(), 4u) << "font, bold on, the text, LF and the return to normal";
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
