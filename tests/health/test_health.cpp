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

const int kAddress = 221;
// Property numbers read with getString and getNumber: the health text, and the cover and
// receipt-paper states that the tests compare with the simulator's condition.
const long kCheckHealthText = 1000001;
const long kCoverOpen = 8003;
const long kRecEmpty = 8014;
const long kRecNearEnd = 8021;


// Members are built in declaration order, so printer exists before tcp is given it, and the
// registry entry names the same model and address; SetUp only creates the object and leaves open,
// claim and enable to each test.
class Health : public ::testing::Test {
 protected:
  Health()
      : printer("ZEB-M21"),
        tcp(printer, kAddress),
        entry(printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrHealth")) {}

  void SetUp() override { ASSERT_TRUE(p.create()); }
  void TearDown() override {
    // Closes only when the object exists; a create that failed in SetUp leaves nothing to close.
    if (p.so) p.close();
  }

  // Open, claim and enable in that order; a failed step returns from this helper only, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void openClaimEnable() {
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
  }

  // Calls CheckHealth by name through dispatch, with the level as its only argument, and answers
  // the return value as a long.
  long checkHealth(long level) { return p.so.call(L"CheckHealth", {level}).asLong(); }
  std::wstring healthText() { return p.so.getString(kCheckHealthText); }
  // Must match the dialog's window caption exactly, because interactive finds the dialog by this
  // text.
  std::wstring caption() const { return L"OPOS Printer CheckHealth <" + entry.name() + L">"; }

  long interactive(const std::function<void(HWND)>& script) {
    // Level 3 is the interactive level: checkHealth(3) blocks on this thread until script, running
    // on the watcher thread, ends the dialog.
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
  // Opened but not claimed gives 103, and the health text is "Failed:" followed by the code's name
  // and the result/extended pair, here 103/0.
  EXPECT_EQ(checkHealth(1), 103);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOTCLAIMED (103/0)");
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(checkHealth(1), 105);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_DISABLED (105/0)");
  ASSERT_EQ(p.enable(), 0);

  // With the device enabled, only level 1 succeeds; 0, 4 and -1 each give 106, and ResultCode
  // repeats the return value.
  const std::vector<Case> cases = {
      {1, 0, L"Successful"},
      {0, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {4, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {-1, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(checkHealth(c.level), c.rc);
    EXPECT_EQ(p.so.resultCode(), c.rc);
    EXPECT_EQ(healthText(), c.text);
  }
  {
    // The silent printer and QuickNoAnswer last only for this block; level 1 reports 107 inside it
    // and succeeds again at 424 once the printer answers.
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(checkHealth(1), 107);
    EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOHARDWARE (107/0)");
    printer.setSilent(false);
  }
  EXPECT_EQ(checkHealth(1), 0);
  EXPECT_EQ(healthText(), L"Successful");
  ASSERT_EQ(p.close(), 0);
  // After close the check still leaves a text: 101 and its failure text.
  EXPECT_EQ(checkHealth(1), 101);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_CLOSED (101/0)");
}

TEST_F(Health, ANullResultPointerFailsBeforeAnyCheck) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  // With a null result pointer the COM call itself returns S_OK, and the failure shows only in
  // ResultCode as 106.
  EXPECT_EQ(p.object->CheckHealth(1, nullptr), S_OK);
  EXPECT_EQ(p.so.resultCode(), 106);
}

TEST_F(Health, TheDialogShowsTheDeviceAndEndsWithExitOrTheCloseBox) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  // The service field shows the description followed by the version, so the expected text is built
  // the same way here.
  const std::wstring service =
      p.so.getString(kServiceObjectDescription) + L"; Version 1.13.001";
  // Each pass ends the dialog a different way: with the Exit button, or with WM_SYSCOMMAND
  // SC_CLOSE as the close box sends it; both must give 0 and "Successful".
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    std::vector<std::wstring> seen;
    const long rc = interactive([&](HWND dialog) {
      // The fields are read before the dialog is ended, in the same order as expected at 454.
      for (int id : {kNameField, kServiceField, kInterfaceField, kApiResult, kPowerField})
        seen.push_back(itemText(dialog, id));
      if (closeBox)
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        press(dialog, kExit);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(healthText(), L"Successful");
    // The API result still shows kNoResult because no button was used, and power is unknown
    // because PowerNotify was left off before enabling, unlike at 464.
    const std::vector<std::wstring> expected = {
        p.so.getString(kDeviceName), service, L"Ethernet(127.0.0.221)", kNoResult,
        L"Unknown: PowerState not enabled"};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(Health, TheDialogFollowsPaperCoverAndPower) {
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  // PowerNotify is set between claim and enable, while the device is still disabled; the wait then
  // lets PowerState settle before the dialog opens.
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kPowerState) == 2001; }, 10000));

  struct Boxes {
    bool empty, nearEnd, cover;
  };
  std::vector<Boxes> seen;
  std::wstring power;
  bool followed = false;
  bool delivered = false;
  // CheckHealth runs on this thread, and the status events must reach the control object here, not
  // on the watcher thread.
  const DWORD testThread = GetCurrentThreadId();
  // Runs on the watcher thread and records the check boxes once before and once after the
  // simulated change, so seen ends with exactly two entries.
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
    followed = testsupport::waitUntil([&] {
      Boxes b = boxes();
      return !b.empty && b.nearEnd && b.cover;
    }, 15000);
    seen.push_back(boxes());
    // The modal loop delivers the events meanwhile, on the thread that opened the service.
    delivered = testsupport::waitUntil([&] {
      for (const testsupport::FakeCoCall& c : p.co->callsOf(testsupport::kSOStatusUpdate))
        if (c.args.at(0).value == PTR_SUE_COVER_OPEN) return c.threadId == testThread;
      return false;
    }, 15000);
    press(dialog, kExit);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(followed);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(power, L"OPOS_PS_ONLINE");
  // Once the dialog is closed, the properties must agree with the boxes.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].empty || seen[0].nearEnd || seen[0].cover);
  EXPECT_EQ(p.so.getNumber(kCoverOpen), 1);
  EXPECT_EQ(p.so.getNumber(kRecNearEnd), 1);
  EXPECT_EQ(p.so.getNumber(kRecEmpty), 0);
}

// ---- the test page (level 2) ---------------------------------------------------------------

// A label on the left and a value on the right of one receipt line.
std::string leftRight(const std::string& label, const std::string& value, size_t columns) {
  // Pads between label and value so the line fills columns exactly; for example, "Name:" (5
  // characters), "ab" (2) and 10 columns give 3 spaces.
  return label + std::string(columns - label.size() - value.size(), ' ') + value;
}

class TestPage : public Health {
 protected:
  // The page as the printer receives it, after the settings command: the service centred in
  // bold, the device's description and name and the service's version between two rules, a
  // full cut.
  std::vector<std::string> expectedPage() {
    // The receipt's line width sets the rules, the centring and the padding; with 42 columns and a
    // 20-character service, the centring is (42 - 20) / 2 = 11 spaces, and an odd remainder is
    // rounded down.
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
    // Everything before the first LF, which is the settings command, is dropped; with no LF at all
    // the whole list comes back, and it cannot equal the expected page, which starts with LF.
    const std::vector<std::string> all = printCommands(printer);
    const std::vector<size_t> feeds = positionsOf(all, "LF");
    if (feeds.empty()) return all;
    return std::vector<std::string>(all.begin() + static_cast<long>(feeds.front()), all.end());
  }

  // Whether the printer was asked for its status after the page's cut: the check waits for
  // the printer's answer to everything it was sent.
  bool statusAskedAfterTheCut() {
    // Only commands after the last cut are searched, so status traffic from an earlier page cannot
    // satisfy the check.
    const std::vector<std::string> all = printer.commandNames();
    const std::vector<size_t> cuts = positionsOf(all, "GS V 00");
    if (cuts.empty()) return false;
    for (size_t i = cuts.back() + 1; i < all.size(); ++i)
      if (isStatusTraffic(all[i])) return true;
    return false;
  }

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
    // Each pass rewrites the entry before ready and closes at the end, so the next pass starts
    // from closed with its own settings.
    entry.setStrings({{L"FastSynch", c.fastSynch}, {L"EscChar", c.escChar}});
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    EXPECT_EQ(checkHealth(2), 0);
    EXPECT_EQ(healthText(), L"Successful");
    // The page must come out the same in every pass, whatever FastSynch and the escape character
    // are set to.
    EXPECT_EQ(printedPage(), expectedPage());
    EXPECT_TRUE(statusAskedAfterTheCut());
    ASSERT_EQ(p.close(), 0);
  }
}

TEST_F(TestPage, APrinterWithItsCoverOpenFailsTheCheckWithItsCodes) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // Waits until the service itself reports the cover open; the check then fails with 114/201, and
  // no cut goes out.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kCoverOpen) == 1; }, 10000));
  EXPECT_EQ(checkHealth(2), 114);
  EXPECT_EQ(p.so.resultCodeExtended(), 201);
  EXPECT_EQ(healthText(), L"Failed: OPOS_EPTR_COVER_OPEN (114/201)");
  EXPECT_EQ(positionsOf(printer.commandNames(), "GS V 00").size(), 0u);
}

TEST_F(TestPage, PrintedAtOnceInsideATransactionWhichKeepsItsData) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // The page goes out at once during the transaction, and the text printed inside the transaction
  // only appears after the page's cut once the transaction ends.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(L"kept for the receipt\n"), 0);
  EXPECT_EQ(checkHealth(2), 0);
  EXPECT_EQ(printedPage(), expectedPage());
  ASSERT_EQ(p.transaction(12), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT kept for the receipt"));
  const std::vector<std::string> all = printCommands(printer);
  EXPECT_GT(positionsOf(all, "TEXT kept for the receipt").front(),
            positionsOf(all, "GS V 00").front());
}

TEST_F(TestPage, RefusedWhileTheOutputThreadHasWork) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(true), 0);
  {
    // While the device is held, the asynchronous print stays queued and the state stays busy;
    // every level, level 3 included, is refused with 113, and checkHealth is called directly here
    // because no dialog may open.
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"queued\n"), 0);
    ASSERT_EQ(p.state(), kStateBusy);
    for (long level : {1L, 2L, 3L}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(checkHealth(level), 113);
      EXPECT_EQ(healthText(), L"Failed: OPOS_E_BUSY (113/0)");
    }
  }
  // Once the held print completes and the state is idle, the page prints; exactly one cut shows
  // that the refused attempts sent none.
  ASSERT_TRUE(p.waitForCompleted(1));
  ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
  EXPECT_EQ(checkHealth(2), 0);
  EXPECT_EQ(positionsOf(printCommands(printer), "GS V 00").size(), 1u);
}

TEST_F(Health, TestPrintFromTheDialogShowsItsResultAndLeavesItsText) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  // The first pass runs with the cover open; the second pass closes it and waits for the property
  // before opening the dialog.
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
      // Test Print runs from the dialog; the watcher polls for up to 30 s until the API result
      // field leaves kNoResult, and then reads the field whatever the poll returned.
      press(dialog, kTestPrint);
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
    // The cut count adds up over the passes: none after the failed print, and one after the
    // successful print.
    EXPECT_EQ(positionsOf(printCommands(printer), "GS V 00").size(), pass.cuts);
  }
}

// ---- DirectIO ------------------------------------------------------------------------------

class DirectIO : public Health {
 protected:
  // DirectIO as a control object calls it, data and text by reference.
  long directIO(long command, long& data, const std::wstring& text) {
    // Allocated with the text's length so embedded NULs survive; data and the string both go by
    // reference, as a control object passes them, and the string is freed after the call.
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
  // The cases run in this order because reach only moves forward; closed refuses every command
  // with 101, 990 gives 103 when only open and 105 when claimed, 100 succeeds when open, and 5 and
  // 101 give 106.
  const std::vector<Case> cases = {
      {"closed", 100, 101},  {"closed", 990, 101},  {"closed", 5, 101},
      {"open", 100, 0},      {"open", 990, 103},    {"open", 5, 106},
      {"claimed", 990, 105}, {"enabled", 5, 106},   {"enabled", 101, 106},
  };
  std::string state = "closed";
  // Steps only forward, from closed through open and claimed to enabled, claiming first on the way
  // from open to enabled; a failed ASSERT inside leaves only the lambda, before state is updated,
  // and ASSERT_NO_FATAL_FAILURE at 721 then ends the test.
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
    // data starts at 42 so any write by the service would show.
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
  EXPECT_TRUE(positionsOf(printCommands(printer), "ESC R 07").empty());

  long data = 7;
  // Command 100 with data 7 leaves data unchanged and takes effect on the next print: exactly one
  // ESC R 07, sent before the text, where the print at 732 had none.
  EXPECT_EQ(directIO(100, data, L""), 0);
  EXPECT_EQ(data, 7);
  // Clearing the recording leaves only the second print's commands for the count at 743.
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(L"after\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT after"));
  const std::vector<std::string> sent = printCommands(printer);
  ASSERT_EQ(positionsOf(sent, "ESC R 07").size(), 1u);
  EXPECT_LT(positionsOf(sent, "ESC R 07").front(), positionsOf(sent, "TEXT after").front());

  // Without a data pointer there is no value to take.
  LONG rc = -1;
  BSTR none = nullptr;
  // Without a data pointer the call still returns S_OK and fails with 106, reported through the rc
  // pointer and through ResultCode; when the rc pointer is null as well, ResultCode is the only
  // report.
  EXPECT_EQ(p.object->DirectIO(100, nullptr, &none, &rc), S_OK);
  EXPECT_EQ(rc, 106);
  EXPECT_EQ(p.so.resultCode(), 106);
  EXPECT_EQ(p.object->DirectIO(100, nullptr, &none, nullptr), S_OK);
  EXPECT_EQ(p.so.resultCode(), 106);
}

TEST_F(DirectIO, OutputAsIsSendsTheTextWithTheEscapeCharacterAsEsc) {
  // With this escape character, each '~' in command 990's text goes out as ESC: "~E\x01" arrives
  // as ESC E 01, "bold" as text, "~E" with the NUL as ESC E 00, and the newline as LF.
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
  // With the cover open, 990 returns 114 with extended code 201, and the printer receives nothing.
  EXPECT_EQ(directIO(990, data, L"lost?\n"), 114);
  EXPECT_EQ(p.so.resultCodeExtended(), 201);
  EXPECT_TRUE(printCommands(printer).empty());
}

TEST_F(DirectIO, OutputAsIsWaitsForTheOutputThread) {
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  ASSERT_EQ(p.setAsync(true), 0);
  long data = 0;
  {
    // While the queued asynchronous print is held, 990 is refused with 113 rather than overtaking
    // it; once the device is idle, 990 goes through and its text prints after the queued text.
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(L"queued\n"), 0);
    EXPECT_EQ(directIO(990, data, L"raw\n"), 113);
  }
  ASSERT_TRUE(p.waitForCompleted(1));
  ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
  EXPECT_EQ(directIO(990, data, L"raw\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT raw"));
  const std::vector<std::string> sent = printCommands(printer);
  EXPECT_LT(positionsOf(sent, "TEXT queued").front(), positionsOf(sent, "TEXT raw").front());
}

// ---- the dialog templates of the server file ------------------------------------------------

// One control of an extended dialog template.
struct Control {
  // Position and size are in dialog units; style holds the button kind in its low four bits, as
  // well as the edit flags.
  int id;
  std::wstring cls;  // "Button", "Edit", "Static" for the predefined classes
  std::wstring text;
  short x, y, cx, cy;
  DWORD style;
};

// The defaults give a Template that the frame checks reject, and dialogTemplate answers with
// exactly that when a resource is missing.
struct Template {
  std::wstring title, font;
  WORD pointSize = 0;
  short cx = 0, cy = 0;
  DWORD style = 0;
  std::vector<Control> controls;
};

// Reads a DLGTEMPLATEEX: header, menu, class, title and font, then each item on a DWORD
// boundary.
class TemplateReader {
 public:
  // base_ is kept so that align rounds offsets relative to the start of the template.
  explicit TemplateReader(const BYTE* data) : base_(data), at_(data) {}

  Template read() {
    Template t;
    // dlgVer must be 1 and signature 0xFFFF for the extended layout that is read below.
    EXPECT_EQ(word(), 1);       // dlgVer
    EXPECT_EQ(word(), 0xFFFF);  // signature
    dword();                    // helpID
    dword();                    // exStyle
    t.style = dword();
    const WORD count = word();
    // The dialog's x and y, read only to move past them.
    word();
    word();
    t.cx = static_cast<short>(word());
    t.cy = static_cast<short>(word());
    // The menu and window class are read only to move past them.
    text();  // menu
    text();  // class
    t.title = text();
    // The font fields follow the title only when DS_SETFONT is set; otherwise pointSize stays 0
    // and font stays empty.
    if (t.style & DS_SETFONT) {
      t.pointSize = word();
      word();  // weight
      word();  // italic, charset
      t.font = text();
    }
    for (WORD i = 0; i < count; ++i) {
      // Each item starts on a DWORD boundary measured from base_.
      align();
      Control c;
      dword();  // helpID
      dword();  // exStyle
      c.style = dword();
      c.x = static_cast<short>(word());
      c.y = static_cast<short>(word());
      c.cx = static_cast<short>(word());
      c.cy = static_cast<short>(word());
      // The id is a full DWORD in the extended item layout, so a label's id of 0xFFFFFFFF comes
      // out as -1.
      c.id = static_cast<int>(dword());
      c.cls = className();
      c.text = text();
      // Skips the creation data by the byte count in its leading WORD; a count of 0 skips nothing
      // beyond that WORD.
      at_ += word();  // creation data
      t.controls.push_back(c);
    }
    return t;
  }

 private:
  WORD word() {
    WORD w;
    // memcpy reads at any alignment, and the cursor moves by the size read.
    memcpy(&w, at_, 2);
    at_ += 2;
    return w;
  }
  DWORD dword() {
    DWORD d;
    memcpy(&d, at_, 4);
    at_ += 4;
    return d;
  }
  // A text, or an ordinal (0xFFFF and a number: the predefined classes by name).
  std::wstring text() {
    // A leading 0 gives an empty text; 0xFFFF takes the next WORD as an ordinal, mapped to the
    // predefined class names for 0x80 to 0x82 and to "#ordinal" for any other value; anything else
    // starts a zero-terminated wide string.
    WORD first = word();
    if (first == 0xFFFF) {
      switch (word()) {
        case 0x80: return L"Button";
        case 0x81: return L"Edit";
        case 0x82: return L"Static";
        default: return L"#ordinal";
      }
    }
    std::wstring out;
    for (WORD c = first; c != 0; c = word()) out += static_cast<wchar_t>(c);
    return out;
  }
  // A control's class: a predefined one may be named instead, in any case.
  std::wstring className() {
    const std::wstring name = text();
    // A class given by name in any case gets the canonical spelling, so "BUTTON" and the ordinal
    // 0x80 both read as Button.
    for (const wchar_t* predefined : {L"Button", L"Edit", L"Static"})
      if (_wcsicmp(name.c_str(), predefined) == 0) return predefined;
    return name;
  }
  // Rounds the offset from base_ up to a multiple of 4: an offset of 45 becomes 48, and 48 stays
  // 48.
  void align() { at_ = base_ + ((at_ - base_ + 3) & ~3); }

  const BYTE* base_;
  const BYTE* at_;
};

Template dialogTemplate(HMODULE module, int id) {
  // If either the lookup or the lock fails, an empty Template comes back, and the frame checks
  // then fail.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  if (!found) return Template();
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  return data ? TemplateReader(data).read() : Template();
}

// Finds a control by id and answers nullptr when no control has it; the pointer points into
// t.controls and stays valid only as long as t does.
const Control* control(const Template& t, int id) {
  for (const Control& c : t.controls)
    if (c.id == id) return &c;
  return nullptr;
}

class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file, so its resources can be read without running the server's code; SetUp
    // fails the test if the file cannot be loaded.
    server = LoadLibraryExW(serverFile().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(server, nullptr);
  }
  void TearDown() override {
    if (server) FreeLibrary(server);
  }
  HMODULE server = nullptr;
};

// Both dialogs: 258 x 157 dialog units, a 10-point font, a close box.
void expectFrame(const Template& t, const wchar_t* title, const wchar_t* font) {
  EXPECT_EQ(t.title, title);
  EXPECT_EQ(t.cx, 258);
  EXPECT_EQ(t.cy, 157);
  EXPECT_EQ(t.font, font);
  EXPECT_EQ(t.pointSize, 10);
  EXPECT_NE(t.style & WS_SYSMENU, 0u) << "the close box";
}

TEST_F(Templates, TheDrawersDialogAsLaidOut) {
  // Compared row by row in template order, so both the count and the sequence must match; rows
  // with id -1 are recognised by their position and text instead of an id.
  const Template t = dialogTemplate(server, 104);
  expectFrame(t, L"OPOS Cash Drawer CheckHealth", L"Microsoft Sans Serif");
  struct Row {
    int id;  // -1: a label or group box, found by its text
    const wchar_t* cls;
    const wchar_t* text;
    short x, y, cx, cy;
  };
  const std::vector<Row> rows = {
      {1, L"Button", L"&Exit", 6, 132, 72, 14},
      {-1, L"Button", L"Information", 6, 7, 246, 71},
      {-1, L"Static", L"Device Name:", 12, 18, 47, 12},
      {201, L"Edit", L"", 60, 18, 186, 12},
      {-1, L"Static", L"Service && Version", 12, 36, 47, 18},
      {202, L"Edit", L"", 60, 36, 186, 18},
      {-1, L"Static", L"I/O Interface", 12, 60, 47, 12},
      {203, L"Edit", L"", 60, 60, 186, 12},
      {206, L"Button", L"&Open Drawer", 6, 90, 72, 36},
      {-1, L"Button", L"State", 90, 84, 162, 66},
      // The state labels are wide enough for "Cash Drawer:" in the dialog's font; their edits
      // start after them.
      {-1, L"Static", L"API Result:", 96, 96, 56, 12},
      {204, L"Edit", L"", 154, 96, 92, 12},
      {-1, L"Static", L"Cash Drawer:", 96, 114, 56, 12},
      {207, L"Edit", L"", 154, 114, 92, 12},
      {-1, L"Static", L"Power:", 96, 132, 56, 12},
      {205, L"Edit", L"", 154, 132, 92, 12},
  };
  ASSERT_EQ(t.controls.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const Control& c = t.controls[i];
    SCOPED_TRACE(narrow(r.text) + " " + std::to_string(r.id));
    if (r.id > 0) {
      EXPECT_EQ(c.id, r.id);
    }
    EXPECT_EQ(c.cls, r.cls);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ((std::vector<short>{c.x, c.y, c.cx, c.cy}),
              (std::vector<short>{r.x, r.y, r.cx, r.cy}));
    // Every edit must be read-only, and only the service field 202 may be multi-line.
    if (c.cls == L"Edit") {
      EXPECT_NE(c.style & ES_READONLY, 0u);
      EXPECT_EQ((c.style & ES_MULTILINE) != 0, r.id == 202);
    }
  }
  // The low four bits of a button's style give its kind: Exit is the default button, and the
  // Information and State boxes at indexes 1 and 9 are group boxes.
  EXPECT_EQ(t.controls[0].style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(t.controls[1].style & 0xF, static_cast<DWORD>(BS_GROUPBOX));
  EXPECT_EQ(t.controls[9].style & 0xF, static_cast<DWORD>(BS_GROUPBOX));
}

TEST_F(Templates, ThePrintersDialogHoldsItsControls) {
  // Controls are looked up by id rather than by position, so only presence, class, text, kind and
  // staying inside the dialog's cx and cy are checked.
  const Template t = dialogTemplate(server, 105);
  expectFrame(t, L"OPOS Printer CheckHealth", L"MS Sans Serif");
  struct Row {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    DWORD kind;  // the button's kind, or the edit's extra style
  };
  const std::vector<Row> rows = {
      {1, L"Button", L"&Exit", BS_DEFPUSHBUTTON},
      {201, L"Edit", L"", 0},
      {202, L"Edit", L"", ES_MULTILINE},
      {203, L"Edit", L"", 0},
      {204, L"Edit", L"", 0},
      {205, L"Edit", L"", 0},
      {208, L"Button", L"&Test Print", BS_PUSHBUTTON},
      {209, L"Button", L"Empty", BS_CHECKBOX},
      {210, L"Button", L"Near End", BS_CHECKBOX},
      {211, L"Button", L"Cover Open", BS_CHECKBOX},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const Control* c = control(t, r.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cls, r.cls);
    EXPECT_EQ(c->text, r.text);
    if (c->cls == L"Edit") {
      EXPECT_NE(c->style & ES_READONLY, 0u);
      EXPECT_EQ(c->style & ES_MULTILINE, r.kind);
    } else {
      // For a button, kind is compared with the low four bits of its style.
      EXPECT_EQ(c->style & 0xF, r.kind);
    }
    EXPECT_GE(c->x, 0);
    EXPECT_GE(c->y, 0);
    EXPECT_LE(c->x + c->cx, t.cx);
    EXPECT_LE(c->y + c->cy, t.cy);
  }
  // Labels and group boxes.
  std::vector<std::wstring> labels;
  for (const Control& c : t.controls)
    if (c.id == -1 || c.id == 0xFFFF) labels.push_back(c.text);
  const std::vector<std::wstring> expected = {L"Information", L"Device Name:",
                                              L"Service && Version", L"I/O Interface",
                                              L"State", L"API Result:", L"Power:"};
  EXPECT_EQ(labels, expected);
}

}  // namespace
