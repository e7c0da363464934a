// CheckHealth of printer objects made by this program, with the device's intervals shortened:
// the levels and the texts they leave, and the interactive level's dialog as a real window under
// the virtual display, read and pressed from a watcher thread while CheckHealth runs it on the
// test's thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "printpath.h"
#include "healthdialog.h"

using namespace printertest;
using testsupport::Arg;
using namespace healthtest;
using testsupport::whileShown;

namespace {

// Loopback address number shared by the simulated TCP server and the registry entry; the dialog
// test expects the interface field to show it as 127.0.0.221.
const int kAddress = 221;
// Property id read with getString for the text CheckHealth leaves; each check below reads it right
// after the call it belongs to.
const long kCheckHealthText = 1000001;
// Property ids read with getNumber to see what the service has taken over from the simulated
// printer after a change.
const long kCoverOpen = 8003;
const long kRecEmpty = 8014;
const long kRecNearEnd = 8021;


// Each test gets its own simulated printer, a TCP server for it at kAddress, a registry entry and
// a service object created in SetUp. Members are built in declaration order, so the printer exists
// before the server that takes it.
class Health : public ::testing::Test {
 protected:
  Health()
      : printer("ZEB-M21"),
        tcp(printer, kAddress),
        entry(printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrHealth")) {}

  void SetUp() override { ASSERT_TRUE(p.create()); }
  void TearDown() override {
    // Closes only when p.so holds an object, so a failed SetUp makes no call; the result is
    // ignored, so a test that closed already can end here too.
    if (p.so) p.close();
  }

  // An ASSERT inside a void helper only leaves the helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void openClaimEnable() {
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
  }

  // Late-bound call with the level as its only argument; the reply comes back as a long that the
  // tests compare with ResultCode.
  long checkHealth(long level) { return p.so.call(L"CheckHealth", {level}).asLong(); }
  std::wstring healthText() { return p.so.getString(kCheckHealthText); }
  // The dialog's title, built from the entry's name; interactive is handed this exact text.
  std::wstring caption() const { return L"OPOS Printer CheckHealth <" + entry.name() + L">"; }

  long interactive(const std::function<void(HWND)>& script) {
    // Level 3 runs on the test's thread and stays in the dialog until the script, run with the
    // dialog's handle, ends it; the CheckHealth reply is returned.
    return healthtest::interactive(caption(), [&] { return checkHealth(3); }, script);
  }

  printersim::Printer printer;
  printersim::TcpServer tcp;
  TestRegKey entry;
  PrintingPrinter p;
};

TEST_F(Health, LevelsAndTheTextsTheyLeave) {
  struct Case {
    long level;
    long rc;
    const wchar_t* text;
  };
  // Open, claimed and enabled, in that order.
  ASSERT_EQ(p.open(entry), 0);
  // Open but not claimed: 103, and the text carries the code with a zero extended code.
  EXPECT_EQ(checkHealth(1), 103);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOTCLAIMED (103/0)");
  ASSERT_EQ(p.claim(), 0);
  // Claimed but not enabled: 105. Each step of open, claim, enable removes one refusal, so they
  // are checked in that order.
  EXPECT_EQ(checkHealth(1), 105);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_DISABLED (105/0)");
  ASSERT_EQ(p.enable(), 0);

  // Only level 1 succeeds here; 0, 4 and -1 fall outside the levels the service accepts, and each
  // gives 106 with the same text.
  const std::vector<Case> cases = {
      {1, 0, L"Successful"},
      {0, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {4, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {-1, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(checkHealth(c.level), c.rc);
    // ResultCode must agree with the return value in every case, success included.
    EXPECT_EQ(p.so.resultCode(), c.rc);
    EXPECT_EQ(healthText(), c.text);
  }
  {
    // Kept for this block only, together with the silent printer, so level 1 fails with 107.
    // Silence is switched off before the block ends, so the next check meets an answering printer.
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(checkHealth(1), 107);
    EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOHARDWARE (107/0)");
    printer.setSilent(false);
  }
  EXPECT_EQ(checkHealth(1), 0);
  EXPECT_EQ(healthText(), L"Successful");
  ASSERT_EQ(p.close(), 0);
  // After close the call is refused with 101, yet the text is still readable and describes this
  // refused call.
  EXPECT_EQ(checkHealth(1), 101);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_CLOSED (101/0)");
}

TEST_F(Health, ANullResultPointerFailsBeforeAnyCheck) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  // With a null result pointer the HRESULT is still S_OK; the failure shows only in ResultCode.
  EXPECT_EQ(p.object->CheckHealth(1, nullptr), S_OK);
  EXPECT_EQ(p.so.resultCode(), 106);
}

TEST_F(Health, TheDialogShowsTheDeviceAndEndsWithExitOrTheCloseBox) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  // The dialog shows the service as its description with the version appended, so the expected
  // text is built the same way.
  const std::wstring service =
      p.so.getString(kServiceObjectDescription) + L"; Version 1.13.001";
  // Two passes on the same enabled device: one ends the dialog with Exit, the other with the
  // system close command. Both must give 0 and Successful.
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    std::vector<std::wstring> seen;
    const long rc = interactive([&](HWND dialog) {
      for (int id : {kNameField, kServiceField, kInterfaceField, kApiResult, kPowerField})
        seen.push_back(itemText(dialog, id));
      // Posted rather than sent, so the watcher does not wait on the dialog's thread; SC_CLOSE
      // through WM_SYSCOMMAND is what the title bar's close box sends.
      if (closeBox)
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        press(dialog, kExit);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(healthText(), L"Successful");
    const std::vector<std::wstring> expected = {
        p.so.getString(kDeviceName), service, L"Ethernet(127.0.0.221)", kNoResult,
        L"Unknown: PowerState not enabled"};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(Health, TheDialogFollowsPaperCoverAndPower) {
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  // PowerNotify is set after claim but before enable.
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);
  // Waits up to 10 s for the power state, so the first reading of the dialog finds it settled.
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kPowerState) == 2001; }, 10000));

  struct Boxes {
    bool empty, nearEnd, cover;
  };
  std::vector<Boxes> seen;
  std::wstring power;
  bool followed = false;
  bool delivered = false;
  // Kept so the watcher can tell which thread the status events reached the control object on.
  const DWORD testThread = GetCurrentThreadId();
  const long rc = interactive([&](HWND dialog) {
    auto boxes = [&] {
      return Boxes{isChecked(dialog, kEmptyBox), isChecked(dialog, kNearEndBox),
                   isChecked(dialog, kCoverOpenBox)};
    };
    power = itemText(dialog, kPowerField);
    seen.push_back(boxes());
    // The state changes while the dialog is up; the next ticks show it.
    printer.change([](printersim::Condition& c) {
      c.coverOpen = true;
      c.paperNearEnd = true;
    });
    // Polls up to 15 s for near end and cover ticked with empty clear. Only the flag is kept; a
    // failed wait still lets the script press Exit.
    followed = testsupport::waitUntil([&] {
      Boxes b = boxes();
      return !b.empty && b.nearEnd && b.cover;
    }, 15000);
    seen.push_back(boxes());
    // The modal loop delivers the events meanwhile, on the thread that opened the service.
    delivered = testsupport::waitUntil([&] {
      // The first recorded cover-open update decides: true only if it came on the test thread.
      // Until one is recorded, the wait keeps polling.
      for (const testsupport::FakeCoCall& c : p.co->callsOf(testsupport::kSOStatusUpdate))
        if (c.args.at(0).value == PTR_SUE_COVER_OPEN) return c.threadId == testThread;
      return false;
    }, 15000);
    // Pressed whatever the waits found, so CheckHealth returns and the flags are checked
    // afterwards.
    press(dialog, kExit);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(followed);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(power, L"OPOS_PS_ONLINE");
  // Two snapshots from the script. The second was checked inside the wait, so only the first is
  // checked here: all boxes clear.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].empty || seen[0].nearEnd || seen[0].cover);
  // The service's properties followed the same change: cover open and near end set, empty clear.
  EXPECT_EQ(p.so.getNumber(kCoverOpen), 1);
  EXPECT_EQ(p.so.getNumber(kRecNearEnd), 1);
  EXPECT_EQ(p.so.getNumber(kRecEmpty), 0);
}

// ---- the test page (level 2) ---------------------------------------------------------------

// A label on the left and a value on the right of one receipt line.
std::string leftRight(const std::string& label, const std::string& value, size_t columns) {
  // Fills the gap with spaces to make the line exactly columns wide: Name: (5 characters), value
  // AB and 12 columns give five spaces, Name:     AB. Label and value together must fit in
  // columns.
  return label + std::string(columns - label.size() - value.size(), ' ') + value;
}

class TestPage : public Health {
 protected:
  // The page as the printer receives it, after the settings command: the service centred in
  // bold, the device's description and name and the service's version between two rules, a
  // full cut.
  std::vector<std::string> expectedPage() {
    const size_t columns = static_cast<size_t>(p.so.getNumber(kRecLineChars));
    const std::string rule(columns, '-');
    const std::string service = narrow(p.so.getString(kServiceObjectDescription));
    return {"LF",
            "TEXT " + rule,
            "LF",
            "TEXT " + std::string((columns - service.size()) / 2, ' '),
            "ESC ! 08",
            "GS B 00",
            "TEXT " + service,
            "LF",
            "ESC ! 00",
            "GS B 00",
            "TEXT " + leftRight("Description:", narrow(p.so.getString(kDeviceDescription)), columns),
            "LF",
            "TEXT " + leftRight("Name:", narrow(p.so.getString(kDeviceName)), columns),
            "LF",
            "TEXT " + leftRight("CCO Version:", "1.13.001", columns),
            "LF",
            "TEXT " + rule,
            "LF",
            "ESC d 04",
            "GS V 00"};
  }

  // The printed commands from the page's first line feed on.
  std::vector<std::string> printedPage() {
    // Everything before the first LF, such as the settings command, is dropped. With no LF at all,
    // the whole recording is returned, so a failed comparison shows it.
    const std::vector<std::string> all = printCommands(printer);
    const std::vector<size_t> feeds = positionsOf(all, "LF");
    if (feeds.empty()) return all;
    return std::vector<std::string>(all.begin() + static_cast<long>(feeds.front()), all.end());
  }

  // Whether the printer was asked for its status after the page's cut: the check waits for
  // the printer's answer to everything it was sent.
  bool statusAskedAfterTheCut() {
    // Looks only after the last cut, so status traffic from enabling does not count. No cut
    // recorded gives false.
    const std::vector<std::string> all = printer.commandNames();
    const std::vector<size_t> cuts = positionsOf(all, "GS V 00");
    if (cuts.empty()) return false;
    for (size_t i = cuts.back() + 1; i < all.size(); ++i)
      if (isStatusTraffic(all[i])) return true;
    return false;
  }

  // Property id of the receipt line width in characters, from which expectedPage derives every
  // width.
  static const long kRecLineChars = 8016;
};

TEST_F(TestPage, PrintedThroughTheParserAndConfirmedByThePrinter) {
  struct Case {
    const char* what;
    const wchar_t* fastSynch;
    const wchar_t* escChar;
  };
  // The page's own sequences are not the application's text: an escape character that they use
  // changes nothing.
  const std::vector<Case> cases = {{"FastSynch", L"True", L"00"},
                                   {"without FastSynch", L"False", L"00"},
                                   {"escape character |", L"True", L"7C"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written before the object is readied, so each pass opens with its own settings. The close
    // ending each pass makes the next pass reopen.
    entry.setStrings({{L"FastSynch", c.fastSynch}, {L"EscChar", c.escChar}});
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    EXPECT_EQ(checkHealth(2), 0);
    EXPECT_EQ(healthText(), L"Successful");
    // The page must be identical in all three passes.
    EXPECT_EQ(printedPage(), expectedPage());
    EXPECT_TRUE(statusAskedAfterTheCut());
    ASSERT_EQ(p.close(), 0);
  }
}

TEST_F(TestPage, APrinterWithItsCoverOpenFailsTheCheckWithItsCodes) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  // Waits until the service has seen the cover open, so the check meets that state instead of
  // racing it.
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kCoverOpen) == 1; }, 10000));
  EXPECT_EQ(checkHealth(2), 114);
  EXPECT_EQ(p.so.resultCodeExtended(), 201);
  EXPECT_EQ(healthText(), L"Failed: OPOS_EPTR_COVER_OPEN (114/201)");
  // The refused check recorded no cut.
  EXPECT_EQ(positionsOf(printer.commandNames(), "GS V 00").size(), 0u);
}

TEST_F(TestPage, PrintedAtOnceInsideATransactionWhichKeepsItsData) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // Between these two transaction calls the normal print is held back, yet the check's page goes
  // out at once and alone.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(L"kept for the receipt\n"), 0);
  EXPECT_EQ(checkHealth(2), 0);
  EXPECT_EQ(printedPage(), expectedPage());
  ASSERT_EQ(p.transaction(12), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT kept for the receipt"));
  const std::vector<std::string> all = printCommands(printer);
  // The held text was kept, and it printed after the page's cut.
  EXPECT_GT(positionsOf(all, "TEXT kept for the receipt").front(),
            positionsOf(all, "GS V 00").front());
}

TEST_F(TestPage, RefusedWhileTheOutputThreadHasWork) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // Asynchronous output lets printNormal return while its print is still queued.
  ASSERT_EQ(p.setAsync(true), 0);
  {
    DeviceHeld held(p.object);
    // While held is in scope the queued print cannot finish, so the state stays busy and all three
    // levels, the dialog level included, are refused with 113.
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"queued\n"), 0);
    ASSERT_EQ(p.state(), kStateBusy);
    for (long level : {1L, 2L, 3L}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(checkHealth(level), 113);
      EXPECT_EQ(healthText(), L"Failed: OPOS_E_BUSY (113/0)");
    }
  }
  ASSERT_TRUE(p.waitForCompleted(1));
  // Only once the queued print completes and the state is idle again is a level 2 check accepted.
  ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
  EXPECT_EQ(checkHealth(2), 0);
  // One cut only, from the accepted check; the refused ones printed no page.
  EXPECT_EQ(positionsOf(printCommands(printer), "GS V 00").size(), 1u);
}

TEST_F(Health, TestPrintFromTheDialogShowsItsResultAndLeavesItsText) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // The cover is opened before the first pass and closed only for the second. Each change waits
  // until the service's property agrees.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kCoverOpen) == 1; }, 10000));
  struct Pass {
    const char* what;
    bool coverOpen;
    const wchar_t* shown;
    const wchar_t* text;
    size_t cuts;
  };
  const std::vector<Pass> passes = {
      {"cover open", true, L"OPOS_EPTR_COVER_OPEN (114/201)",
       L"Failed: OPOS_EPTR_COVER_OPEN (114/201)", 0},
      {"cover closed", false, L"OPOS_SUCCESS (0/0)", L"Successful", 1},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.what);
    if (!pass.coverOpen) {
      printer.change([](printersim::Condition& c) { c.coverOpen = false; });
      ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kCoverOpen) == 0; }, 10000));
    }
    std::wstring before, shown;
    const long rc = interactive([&](HWND dialog) {
      before = itemText(dialog, kApiResult);
      press(dialog, kTestPrint);
      // Waits up to 30 s for the result field to leave kNoResult. The wait's own outcome is not
      // kept; the field is compared afterwards.
      testsupport::waitUntil([&] { return itemText(dialog, kApiResult) != kNoResult; }, 30000);
      shown = itemText(dialog, kApiResult);
      press(dialog, kExit);
    });
    EXPECT_EQ(before, kNoResult);
    EXPECT_EQ(shown, pass.shown);
    // The interactive check itself went through; the test print's outcome is its text.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(p.so.resultCode(), 0);
    EXPECT_EQ(healthText(), pass.text);
    // Cuts are counted over the whole recording: none after the refused print, one after the
    // successful one.
    EXPECT_EQ(positionsOf(printCommands(printer), "GS V 00").size(), pass.cuts);
  }
}

// ---- DirectIO ------------------------------------------------------------------------------

class DirectIO : public Health {
 protected:
  // DirectIO as a control object calls it, data and text by reference.
  long directIO(long command, long& data, const std::wstring& text) {
    // Allocated with an explicit length, so an embedded NUL stays part of the text; freed once the
    // call returns.
    BSTR string = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const long rc = p.so.call(L"DirectIO", {command, Arg::ref(&data), Arg::ref(&string)}).asLong();
    SysFreeString(string);
    return rc;
  }
};


TEST_F(DirectIO, CommandsInEachState) {
  struct Case {
    const char* state;
    long command;
    long rc;
  };
  // Ordered from closed to enabled, because reach only moves forward. Closed refuses everything
  // with 101. Command 100 works once open. 990 needs a claim (103) and then enabling (105). 5 and
  // 101 give 106.
  const std::vector<Case> cases = {
      {"closed", 100, 101},  {"closed", 990, 101},  {"closed", 5, 101},
      {"open", 100, 0},      {"open", 990, 103},    {"open", 5, 106},
      {"claimed", 990, 105}, {"enabled", 5, 106},   {"enabled", 101, 106},
  };
  std::string state = "closed";
  // Opens when closed, claims unless already claimed, and enables when enabled is wanted; it never
  // goes back.
  auto reach = [&](const std::string& wanted) {
    if (state == wanted) return;
    if (state == "closed") {
      ASSERT_EQ(p.open(entry), 0);
    }
    if (wanted == "claimed" || wanted == "enabled") {
      if (state != "claimed") {
        ASSERT_EQ(p.claim(), 0);
      }
      if (wanted == "enabled") {
        ASSERT_EQ(p.enable(), 0);
      }
    }
    state = wanted;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.command));
    ASSERT_NO_FATAL_FAILURE(reach(c.state));
    long data = 42;
    EXPECT_EQ(directIO(c.command, data, L"text"), c.rc);
    EXPECT_EQ(p.so.resultCode(), c.rc);
    // Handed back unchanged, whatever came of the command.
    EXPECT_EQ(data, 42);
  }
}

TEST_F(DirectIO, InternationalCharacterSetGoesWithTheNextSettings) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.printNormal(L"before\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT before"));
  // Before the command, ESC R 07 had not been sent.
  EXPECT_TRUE(positionsOf(printCommands(printer), "ESC R 07").empty());

  long data = 7;
  EXPECT_EQ(directIO(100, data, L""), 0);
  EXPECT_EQ(data, 7);
  // Cleared so the count and order below cover only the next print.
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(L"after\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT after"));
  const std::vector<std::string> sent = printCommands(printer);
  ASSERT_EQ(positionsOf(sent, "ESC R 07").size(), 1u);
  EXPECT_LT(positionsOf(sent, "ESC R 07").front(), positionsOf(sent, "TEXT after").front());

  // Without a data pointer there is no value to take.
  LONG rc = -1;
  BSTR none = nullptr;
  // A null data pointer gives 106 with an S_OK HRESULT. With a null result pointer as well, the
  // code is still readable through ResultCode.
  EXPECT_EQ(p.object->DirectIO(100, nullptr, &none, &rc), S_OK);
  EXPECT_EQ(rc, 106);
  EXPECT_EQ(p.so.resultCode(), 106);
  EXPECT_EQ(p.object->DirectIO(100, nullptr, &none, nullptr), S_OK);
  EXPECT_EQ(p.so.resultCode(), 106);
}

TEST_F(DirectIO, OutputAsIsSendsTheTextWithTheEscapeCharacterAsEsc) {
  // 7E is the ASCII tilde, which the text below uses as its escape.
  entry.setString(L"EscChar", L"7E");
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  long data = 0;
  // Bytes go as they are, NULs included.
  EXPECT_EQ(directIO(990, data, L"~E\x01" L"bold~E" + std::wstring(1, L'\0') + L"\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "ESC E 00"));
  const std::vector<std::string> expected = {"ESC E 01", "TEXT bold", "ESC E 00", "LF"};
  EXPECT_EQ(printCommands(printer), expected);

  // A printer that cannot print takes nothing.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kCoverOpen) == 1; }, 10000));
  printer.clearRecording();
  // With the cover open the command is refused with 114, extended 201, and nothing is recorded.
  EXPECT_EQ(directIO(990, data, L"lost?\n"), 114);
  EXPECT_EQ(p.so.resultCodeExtended(), 201);
  EXPECT_TRUE(printCommands(printer).empty());
}

TEST_F(DirectIO, OutputAsIsWaitsForTheOutputThread) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(true), 0);
  long data = 0;
  {
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"queued\n"), 0);
    // Refused with 113 while the queued print waits on the output thread.
    EXPECT_EQ(directIO(990, data, L"raw\n"), 113);
  }
  ASSERT_TRUE(p.waitForCompleted(1));
  ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
  // Once idle, the same command is accepted, and its text follows the queued one.
  EXPECT_EQ(directIO(990, data, L"raw\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT raw"));
  const std::vector<std::string> sent = printCommands(printer);
  EXPECT_LT(positionsOf(sent, "TEXT queued").front(), positionsOf(sent, "TEXT raw").front());
}

}  // namespace
