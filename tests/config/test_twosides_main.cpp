// The two-sided settings wizard behind the printer page's TwoSides Setting button, driven by
// messages under the prefix's virtual display: its pages, buttons and hints, the minimum length,
// the image list, what it hands back to the page, and what the printer's two-sided reader makes
// of the values once the page has saved them.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "model2st.h"
#include "modelinfo.h"
#include "regkey.h"
#include "resource.h"
#include "tempdir.h"
#include "tillsettest.h"

using namespace tillset;
using namespace tillsettest;

namespace {

// Process id of this test program. The page and the wizard run in this process, so every dialog
// and message box is looked for among this process's top-level windows.
const DWORD kSelf = GetCurrentProcessId();
// Caption by which waitForTopWindow finds the wizard.
const wchar_t* const kWizard = L"TwoSides Setting";

// A printer entry that the page saves without a question.
std::vector<std::pair<std::wstring, std::wstring>> validPrinter(const std::wstring& model) {
  // The port settings that RS232 needs, followed by the option values. The page's check finds
  // nothing missing, so Save writes without asking. The round-trip test depends on this: it
  // asserts that the summary has no errors before it clicks Save.
  std::vector<std::pair<std::wstring, std::wstring>> values = {
      {L"Model", model}, {L"IOType", L"RS232"}, {L"IOPort", L"1"},  {L"BaudRate", L"9600"},
      {L"DataBits", L"8"}, {L"Parity", L"None"}, {L"StopBits", L"1"}};
  for (const auto& option : optionValues()) values.push_back(option);
  return values;
}

// text starts empty and holds whatever get puts there, so the tests can compare against L""
// without checking first whether the name is present.
std::wstring mapValue(const mutil::MConfigMap& map, const wchar_t* name) {
  std::wstring text;
  map.get(name, text);
  return text;
}

// Collects every key of the page's map that begins with "TST", the two-sided values. A key shorter
// than three characters is compared whole, so only "TST" itself would match.
std::vector<std::wstring> twoSidedNames(const mutil::MConfigMap& map) {
  std::vector<std::wstring> names;
  for (const auto& entry : map)
    if (entry.first.compare(0, 3, L"TST") == 0) names.push_back(entry.first);
  return names;
}

// Reads one cell of the image list through LVM_GETITEMTEXTW. Column 0 holds the slot name
// (TSTPreDefinedImage1 to 25) and column 1 the file path. The 1024-character buffer cuts off
// longer text.
std::wstring listText(HWND list, int row, int column) {
  wchar_t text[1024] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 1024;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

// In a list view with LVS_EX_CHECKBOXES, state image 2 is checked and 1 is unchecked. The
// LVIS_STATEIMAGEMASK stateMask makes LVM_SETITEMSTATE change only the check box and leave
// selection and focus alone.
void checkRow(HWND list, int row, bool on) {
  LVITEMW item = {};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// The open-file dialog of Browse: a file name typed and OK pressed.
bool chooseFile(const std::wstring& path) {
  // The Browse button opens a common file dialog captioned "Open" in this process. The function
  // fails if none shows in time.
  HWND dialog = waitForTopWindow(kSelf, L"Open");
  if (!dialog) return false;
  // The explorer-style dialog's file name box (cmb13), else the old edit (edt1).
  HWND name = GetDlgItem(dialog, 0x47c);
  if (!name) name = GetDlgItem(dialog, 0x480);
  if (!name) return false;
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  // OK is posted rather than sent, so this thread does not wait inside the dialog's handling. The
  // function reports success only once the dialog window is gone.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return waitUntil([&] { return !IsWindow(dialog); });
}

// The wizard with the page shown and its buttons.
struct Wizard {
  HWND window = nullptr;
  // The message pages have a first text line and the first page has the mode buttons. Preferring
  // the line page means the same call returns whichever page is showing.
  HWND page() const { return visiblePageWith(window, IDC_TS_LINE1) ? visiblePageWith(window, IDC_TS_LINE1)
                                                                     : visiblePageWith(window, IDC_TS_MODE0); }
  std::wstring hint() const { return textOf(GetDlgItem(window, IDC_TS_HINT)); }
  std::wstring okBack() const { return textOf(GetDlgItem(window, IDC_TS_OKBACK)); }
  std::wstring next() const { return textOf(GetDlgItem(window, IDC_TS_NEXT)); }
  // IsWindowEnabled returns a BOOL; comparing it with FALSE turns it into a bool that
  // EXPECT_TRUE/FALSE read plainly.
  bool okBackEnabled() const { return IsWindowEnabled(GetDlgItem(window, IDC_TS_OKBACK)) != FALSE; }
  bool nextEnabled() const { return IsWindowEnabled(GetDlgItem(window, IDC_TS_NEXT)) != FALSE; }
  void pressNext() const { clickButton(window, IDC_TS_NEXT); }
  void pressOkBack() const { clickButton(window, IDC_TS_OKBACK); }
  // Escape, as the keyboard gives it to the modal loop.
  void escape() const { PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); }
};

// Opens the wizard from the window's printer page and runs script against it; the wizard must
// have ended when the script returns.
void runWizard(MainWindow& window, const std::function<void(Wizard&)>& script) {
  // Stays false unless the wizard and its first page showed. EXPECT_TRUE at the end then catches a
  // wizard that never opened, even if the script never ran.
  bool shown = false;
  // The watcher's body finds and drives the wizard while this thread is held in the click that
  // opens it. The wizard is modal, so the click returns only once the wizard has ended.
  Watcher watcher([&] {
    Wizard wizard;
    wizard.window = waitForTopWindow(kSelf, kWizard);
    // Waiting for a page with the first mode button makes sure the script never runs against a
    // wizard whose pages are not built yet.
    if (!wizard.window || !waitForPageWith(wizard.window, IDC_TS_MODE0)) return;
    shown = true;
    script(wizard);
    // A script that leaves the wizard open would keep the click below from returning. Escape ends
    // the wizard, and the test fails instead of hanging.
    if (!waitUntil([&] { return !IsWindow(wizard.window); }, 30000)) {
      ADD_FAILURE() << "the wizard is still open";
      wizard.escape();
    }
  });
  window.click(window.printer, IDC_TWOSIDES);
  // Joins the watcher after the click has returned, so shown and whatever the script captured are
  // final before they are checked.
  watcher.finish();
  EXPECT_TRUE(shown);
}

class TwoSidesFixture : public ::testing::Test {
 protected:
  // The model table is filled before each test. The page offers the model list from it, and the
  // round trip looks up its two-sided reader in it.
  void SetUp() override { buildModelRegistry(); }
};

// The page under registry roots of the test's own.
class TwoSides : public TwoSidesFixture {
 protected:
  // The member shadows the free runWizard, so the call qualifies it with :: and passes this
  // fixture's window.
  void runWizard(const std::function<void(Wizard&)>& script) { ::runWizard(main, script); }
  // The page's settings in memory, which the wizard's result reaches before any Save writes the
  // registry.
  const mutil::MConfigMap& settings() { return main.view->printerPage().settingsMap(); }
  // The tests read 2 as "changes waiting to be saved" (after OK or the last Next) and 0 as nothing
  // pending (after Escape, Cancel or Save).
  int modified() { return main.view->printerPage().modified(); }

  // Puts the single device Duo under the scratch roots and starts the window on it. The asserts
  // check the precondition of every wizard run: Duo is loaded and its TwoSides button is enabled.
  void start(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    roots.putDevice(L"POSPrinter", L"Duo", kPrinterProgId, values);
    ASSERT_TRUE(main.start());
    ASSERT_EQ(L"Duo", main.view->printerPage().deviceName());
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(main.printer, IDC_TWOSIDES)));
  }
  ScratchRoots roots;
  MainWindow main;
};

TEST_F(TwoSides, AFreshDeviceIsSingleSidedAndOkAddsOnlyTheMode) {
  start({{L"Model", L"ZOK-D10"}});
  runWizard([](Wizard& w) {
    HWND page = w.page();
    // Four tabs for the four pages: the mode page, then the front, back and reprint message pages.
    EXPECT_EQ(4, SendMessageW(GetDlgItem(w.window, IDC_TS_TAB), TCM_GETITEMCOUNT, 0, 0));
    EXPECT_TRUE(isChecked(page, IDC_TS_MODE0));
    EXPECT_TRUE(isChecked(page, IDC_TS_SIDES0));
    EXPECT_TRUE(isChecked(page, IDC_TS_DETECT1));
    EXPECT_TRUE(isChecked(page, IDC_TS_ORIENT0));
    EXPECT_TRUE(isChecked(page, IDC_TS_KNIFE_ON));
    EXPECT_EQ(L"", textOf(GetDlgItem(page, IDC_TS_INCH)));
    // Single sided leaves nothing else to choose.
    for (int id : {IDC_TS_SIDES0, IDC_TS_DETECT1, IDC_TS_ORIENT3, IDC_TS_KNIFE_ON, IDC_TS_INCH,
                   IDC_TS_BROWSE, IDC_TS_CLEAR})
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    EXPECT_EQ(L"Click 'OK' to finish the configuration", w.hint());
    EXPECT_EQ(L"OK", w.okBack());
    EXPECT_TRUE(w.okBackEnabled());
    EXPECT_FALSE(w.nextEnabled());
    HWND list = GetDlgItem(page, IDC_TS_IMAGES);
    // The image list always has 25 slots, TSTPreDefinedImage1 to TSTPreDefinedImage25, whether or
    // not the entry stores any.
    EXPECT_EQ(25, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"TSTPreDefinedImage1", listText(list, 0, 0));
    EXPECT_EQ(L"TSTPreDefinedImage25", listText(list, 24, 0));
    const DWORD styles = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT),
              styles & (LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT));
    // Enter presses OK, the default button.
    PostMessageW(w.window, WM_KEYDOWN, VK_RETURN, 0);
  });
  // OK on a fresh device hands back only the mode; none of the defaults shown in the wizard enter
  // the map.
  EXPECT_EQ(std::vector<std::wstring>{L"TST2SideMode"}, twoSidedNames(settings()));
  EXPECT_EQ(L"0", mapValue(settings(), L"TST2SideMode"));
  EXPECT_EQ(2, modified());
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main.printer, IDC_SAVE)));
  // Nothing reaches the registry before Save.
  EXPECT_FALSE(readValue(roots.machine(), ScratchRoots::classPath(L"POSPrinter") + L"\\Duo",
                         L"TST2SideMode").exists);
}

// The length shows in three units. 2 inches is 50.8 mm (2 × 25.4) and 406 dots (2 × 203), and 321
// inches is 8153.4 mm and 65163 dots.
TEST_F(TwoSides, MinimumLengthConvertsAndRefusesMoreThan321AndEscapeDropsEverything) {
  start({{L"Model", L"ZOK-D20"}, {L"TST2SideMode", L"1"}, {L"TSTMinRecLen", L"2"}});
  std::wstring warning;
  runWizard([&](Wizard& w) {
    HWND page = w.page();
    EXPECT_TRUE(isChecked(page, IDC_TS_MODE1));
    EXPECT_EQ(L"2", textOf(GetDlgItem(page, IDC_TS_INCH)));
    EXPECT_EQ(L"50.8", textOf(GetDlgItem(page, IDC_TS_MM)));
    EXPECT_EQ(L"406", textOf(GetDlgItem(page, IDC_TS_DOT)));
    EXPECT_EQ(L"Click 'Next' to config the front bottom message.", w.hint());
    EXPECT_TRUE(w.nextEnabled());
    EXPECT_FALSE(w.okBackEnabled());
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TS_KNIFE_OFF)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_TS_BROWSE)));

    HWND inch = GetDlgItem(page, IDC_TS_INCH);
    // 321 is the largest length taken: the warning comes only with 322.
    typeText(inch, L"321");
    EXPECT_EQ(L"8153.4", textOf(GetDlgItem(page, IDC_TS_MM)));
    EXPECT_EQ(L"65163", textOf(GetDlgItem(page, IDC_TS_DOT)));
    // The last digit brings the warning, which the page waits on.
    typeText(inch, L"32");
    // Posted so that this watcher thread is not held while the page waits on the warning box; it
    // must stay free to read and answer the box.
    PostMessageW(inch, WM_CHAR, L'2', 1);
    HWND box = waitForTopWindow(kSelf, L"Invalid Entry");
    ASSERT_NE(nullptr, box);
    warning = messageText(box);
    press(box, IDOK);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); }));
    // After the warning the inch field is emptied, and the mm and dot fields follow it to empty.
    EXPECT_TRUE(waitUntil([&] { return textOf(inch).empty(); }));
    EXPECT_EQ(L"", textOf(GetDlgItem(page, IDC_TS_MM)));
    EXPECT_EQ(L"", textOf(GetDlgItem(page, IDC_TS_DOT)));

    // Full control leaves the length and the knife.
    clickButton(page, IDC_TS_MODE2);
    EXPECT_FALSE(isChecked(page, IDC_TS_MODE1));
    EXPECT_FALSE(IsWindowEnabled(inch));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_TS_KNIFE_ON)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TS_ORIENT2)));
    // Escape ends the wizard without handing anything back. The checks below find the loaded
    // values, no other TST names and modified() at 0.
    w.escape();
  });
  // The text exactly as the program shows it, spelling included.
  EXPECT_EQ(L"Split Mode Minimum Receipt Length is lager than 321", warning);
  EXPECT_EQ(L"1", mapValue(settings(), L"TST2SideMode"));
  EXPECT_EQ(L"2", mapValue(settings(), L"TSTMinRecLen"));
  EXPECT_EQ(2u, twoSidedNames(settings()).size());
  EXPECT_EQ(0, modified());
}

// Cancel, on any page, closes the wizard and keeps nothing of what was changed in it: neither
// the page nor the registry learns of it, and the next run starts from the entry again.
TEST_F(TwoSides, CancelClosesAndKeepsNothing) {
  start({{L"Model", L"ZOK-D10"},
         {L"TST2SideMode", L"1"},
         {L"TSTMinRecLen", L"2"},
         {L"TSTFrontLine1Text", L"Thanks"}});
  const std::wstring path = ScratchRoots::classPath(L"POSPrinter") + L"\\Duo";
  // Byte-for-byte image of the entry, to prove that the final Save writes nothing.
  const std::string before = keySnapshot(roots.machine(), path);
  // A copy of the loaded map, compared after each cancelled round.
  const mutil::MConfigMap loaded = settings();
  // Cancel on the first page, on the second, and on the fourth (last) page, each time after edits
  // on every page passed.
  for (int pagesForward : {0, 1, 3}) {
    SCOPED_TRACE(pagesForward);
    runWizard([&](Wizard& w) {
      HWND first = w.page();
      clickButton(first, IDC_TS_MODE2);
      clickButton(first, IDC_TS_ORIENT3);
      for (int step = 0; step < pagesForward; ++step) {
        w.pressNext();
        typeText(GetDlgItem(w.page(), IDC_TS_LINE1), L"Changed");
        clickButton(w.page(), IDC_TS_TEXT_ON);
      }
      clickButton(w.window, IDC_TS_CANCEL);
      EXPECT_TRUE(waitUntil([&] { return !IsWindow(w.window); }, 20000)) << "Cancel left it open";
    });
    EXPECT_TRUE(loaded == settings());
    EXPECT_EQ(0, modified());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main.printer, IDC_SAVE)));
    // A failed round ends the test, so later rounds do not run on a page left in an unknown state.
    if (HasFailure()) return;
  }
  // Save with nothing modified must leave the key as the snapshot had it.
  clickButton(main.printer, IDC_SAVE);
  EXPECT_EQ(before, keySnapshot(roots.machine(), path));
  // The next run shows the entry, not what was cancelled.
  runWizard([](Wizard& w) {
    EXPECT_TRUE(isChecked(w.page(), IDC_TS_MODE1));
    EXPECT_FALSE(isChecked(w.page(), IDC_TS_ORIENT3));
    w.pressNext();
    EXPECT_EQ(L"Thanks", textOf(GetDlgItem(w.page(), IDC_TS_LINE1)));
    w.escape();
  });
}

TEST_F(TwoSides, PagesKeepTheirEntriesBothWaysAndTheLastNextHandsThemBack) {
  testsupport::TempDir folder;
  const std::wstring image = folder.file(L"back.bin");
  // A small file that exists for Browse to name; its content plays no part in the checks.
  testsupport::writeFile(image, std::string("\x1d\x28\x03", 3));
  start({{L"Model", L"ZEB-M50"},
         {L"TST2SideMode", L"3"},
         {L"TSTPreDefinedTextFront", L"1"},
         {L"TSTFrontLine1Text", L"Thanks"},
         {L"TSTFrontLine1Attributes", L"4010"},
         {L"TSTPreDefinedImage1", L"C:\\a.bin"},
         {L"TSTPreDefinedImage2", L"C:\\b.bin"}});
  runWizard([&](Wizard& w) {
    HWND first = w.page();
    EXPECT_TRUE(isChecked(first, IDC_TS_MODE3));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(first, IDC_TS_BROWSE)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(first, IDC_TS_INCH)));
    HWND list = GetDlgItem(first, IDC_TS_IMAGES);
    EXPECT_EQ(L"C:\\b.bin", listText(list, 1, 1));
    // Browse with no checked row changes nothing; with rows checked it names the file there.
    postClick(first, IDC_TS_BROWSE);
    EXPECT_TRUE(chooseFile(image));
    for (int row = 0; row < 25; ++row)
      EXPECT_EQ(row == 0 ? L"C:\\a.bin" : row == 1 ? L"C:\\b.bin" : L"", listText(list, row, 1)) << row;
    checkRow(list, 0, true);
    clickButton(first, IDC_TS_CLEAR);
    EXPECT_EQ(L"", listText(list, 0, 1));
    checkRow(list, 0, false);
    checkRow(list, 2, true);
    checkRow(list, 24, true);
    postClick(first, IDC_TS_BROWSE);
    EXPECT_TRUE(chooseFile(image));
    // Waits for the last checked row, in case the list fills after the file dialog has closed.
    // Rows 2 and 24 get the path; row 1 keeps its own.
    EXPECT_TRUE(waitUntil([&] { return listText(list, 24, 1) == image; }));
    EXPECT_EQ(image, listText(list, 2, 1));
    EXPECT_EQ(L"C:\\b.bin", listText(list, 1, 1));

    w.pressNext();
    HWND front = w.page();
    EXPECT_EQ(L"Back", w.okBack());
    EXPECT_TRUE(w.okBackEnabled());
    EXPECT_EQ(L"Click 'Next' to config the back top message.", w.hint());
    EXPECT_TRUE(isChecked(front, IDC_TS_TEXT_ON));
    EXPECT_EQ(L"Thanks", textOf(GetDlgItem(front, IDC_TS_LINE1)));
    // 4010: alternate colour and emphasize.
    const int line1[8] = {IDC_TS_L1_COLOR, IDC_TS_L1_UNDER2, IDC_TS_L1_ITALIC, IDC_TS_L1_INVERSE,
                          IDC_TS_L1_UNDER1, IDC_TS_L1_EMPHASIZE, IDC_TS_L1_WIDE, IDC_TS_L1_HIGH};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i == 0 || i == 5, isChecked(front, line1[i])) << i;
    clickButton(front, IDC_TS_L1_EMPHASIZE);
    clickButton(front, IDC_TS_L1_ITALIC);
    clickButton(front, IDC_TS_L1_UNDER1);
    clickButton(front, IDC_TS_L1_UNDER2);  // one underline at a time
    EXPECT_FALSE(isChecked(front, IDC_TS_L1_UNDER1));
    typeText(GetDlgItem(front, IDC_TS_LINE1), L"Bye");
    // The line takes what the printer prints of it.
    typeText(GetDlgItem(front, IDC_TS_LINE2), std::wstring(140, L'x'));
    // 140 characters typed, 127 kept: the edit limits the line.
    EXPECT_EQ(127u, textOf(GetDlgItem(front, IDC_TS_LINE2)).size());

    w.pressNext();
    EXPECT_EQ(L"Click 'Next' to config the error reprint message.", w.hint());
    EXPECT_TRUE(isChecked(w.page(), IDC_TS_TEXT_OFF));
    w.pressNext();
    HWND reprint = w.page();
    EXPECT_EQ(L"OK", w.next());
    EXPECT_EQ(L"Click 'OK' to save the configuration.", w.hint());
    EXPECT_TRUE(isChecked(reprint, IDC_TS_REPRINT_OFF));
    clickButton(reprint, IDC_TS_REPRINT_ON);
    EXPECT_FALSE(isChecked(reprint, IDC_TS_REPRINT_OFF));
    typeText(GetDlgItem(reprint, IDC_TS_LINE1), L"Oops");

    // Back to the first page and forward again: every page shows what was entered.
    w.pressOkBack();
    EXPECT_EQ(L"Next", w.next());
    EXPECT_EQ(L"Click 'Next' to config the error reprint message.", w.hint());
    w.pressOkBack();
    EXPECT_EQ(L"Bye", textOf(GetDlgItem(w.page(), IDC_TS_LINE1)));
    EXPECT_TRUE(isChecked(w.page(), IDC_TS_L1_ITALIC));
    w.pressOkBack();
    EXPECT_EQ(first, w.page());
    EXPECT_EQ(L"OK", w.okBack());
    EXPECT_FALSE(w.okBackEnabled());
    EXPECT_EQ(L"Click 'Next' to config the front bottom message.", w.hint());
    // Three Nexts from the first page lead to the reprint page, where the values entered before
    // must still show.
    for (int step = 0; step < 3; ++step) w.pressNext();
    EXPECT_EQ(L"Oops", textOf(GetDlgItem(w.page(), IDC_TS_LINE1)));
    EXPECT_TRUE(isChecked(w.page(), IDC_TS_REPRINT_ON));
    // This Next is labelled OK on the last page: it closes the wizard and hands every page's
    // values to the page.
    w.pressNext();
  });
  const mutil::MConfigMap& map = settings();
  EXPECT_EQ(L"3", mapValue(map, L"TST2SideMode"));
  EXPECT_EQ(L"Bye", mapValue(map, L"TSTFrontLine1Text"));
  // The attributes after emphasize was cleared and italic and the second underline were set, as
  // clicked on the front page.
  EXPECT_EQ(L"5400", mapValue(map, L"TSTFrontLine1Attributes"));
  EXPECT_EQ(std::wstring(127, L'x'), mapValue(map, L"TSTFrontLine2Text"));
  EXPECT_EQ(L"1", mapValue(map, L"TSTPreDefinedTextFront"));
  EXPECT_EQ(L"1", mapValue(map, L"TSTReprintOnError"));
  EXPECT_EQ(L"0", mapValue(map, L"TSTPreDefReprint"));
  EXPECT_EQ(L"Oops", mapValue(map, L"TSTReprintLine1"));
  // Row 0 was cleared with Clear; its slot comes back as an empty value.
  EXPECT_EQ(L"", mapValue(map, L"TSTPreDefinedImage1"));
  EXPECT_EQ(L"C:\\b.bin", mapValue(map, L"TSTPreDefinedImage2"));
  EXPECT_EQ(image, mapValue(map, L"TSTPreDefinedImage3"));
  EXPECT_EQ(image, mapValue(map, L"TSTPreDefinedImage25"));
  EXPECT_EQ(L"1", mapValue(map, L"TSTEndTransactionAutoKnife"));
  // In mode 3 the length field was disabled and the entry had no length, so none is handed back.
  EXPECT_EQ(0u, map.count(L"TSTMinRecLen"));
  EXPECT_EQ(2, modified());
}

// What the printer's two-sided reader makes of the entry the page saved: the wizard and the
// page on the machine's own registry, the device entry of the test's own there.
class TwoSidesRoundTrip : public TwoSidesFixture {};

TEST_F(TwoSidesRoundTrip, WhatTheWizardWritesTheReaderSendsAsChosen) {
  struct Case {
    const char* name;
    std::function<void(Wizard&)> script;
    std::vector<unsigned char> setup;
  };
  // Each case pairs a script with the exact bytes the reader must send for what the script chose.
  const Case cases[] = {
      {"single sided", [](Wizard& w) { w.pressOkBack(); }, {0x1F, 0x60, 0x00}},
      {"split receipt",
       [](Wizard& w) {
         HWND first = w.page();
         clickButton(first, IDC_TS_MODE1);
         typeText(GetDlgItem(first, IDC_TS_INCH), L"2");
         clickButton(first, IDC_TS_KNIFE_OFF);
         w.pressNext();
         clickButton(w.page(), IDC_TS_TEXT_ON);
         typeText(GetDlgItem(w.page(), IDC_TS_LINE1), L"Hello");
         clickButton(w.page(), IDC_TS_L1_HIGH);
         clickButton(w.page(), IDC_TS_L2_COLOR);
         for (int step = 0; step < 3; ++step) w.pressNext();
       },
       {0x1F, 0x60, 0x01, 0x1F, 0x63, 0x00, 0x1F, 0x64, 0x00, 0x1F, 0x66, 0x01, 0x1F, 0x69, 0x96,
        0x01, 0x1F, 0x65, 0x00, 0x04, 'H', 'e', 'l', 'l', 'o', 0x00, 0x1F, 0x65, 0x01, 0x20, 0x00}},
      {"full control",
       [](Wizard& w) {
         HWND first = w.page();
         clickButton(first, IDC_TS_MODE2);
         clickButton(first, IDC_TS_ORIENT3);
         clickButton(first, IDC_TS_SIDES1);
         for (int step = 0; step < 3; ++step) w.pressNext();
         HWND reprint = w.page();
         clickButton(reprint, IDC_TS_TEXT_ON);
         clickButton(reprint, IDC_TS_REPRINT_ON);
         typeText(GetDlgItem(reprint, IDC_TS_LINE2), L"Again");
         clickButton(reprint, IDC_TS_L2_UNDER2);
         w.pressNext();
       },
       {0x1F, 0x60, 0x02, 0x1F, 0x63, 0x03, 0x1F, 0x64, 0x01, 0x1F, 0x66, 0x04, 0x00, 0x00, 0x00,
        0x00, 0x1F, 0x65, 0x04, 0x00, 0x00, 0x1F, 0x65, 0x05, 0x02, 'A', 'g', 'a', 'i', 'n', 0x00}},
      {"static reverse side image",
       [](Wizard& w) {
         clickButton(w.page(), IDC_TS_MODE3);
         for (int step = 0; step < 4; ++step) w.pressNext();
       },
       {0x1F, 0x60, 0x03, 0x1F, 0x63, 0x00, 0x1F, 0x64, 0x00, 0x1F, 0x66, 0x00, 0x00, 0x00, 0x00,
        0x00}},
  };
  // The two-sided reader registered for ZOK-D10. The dynamic_cast yields null, and the assert
  // stops the test, if that model is not a Model2ST.
  Model2ST* reader = dynamic_cast<Model2ST*>(modelRegistry.find(L"ZOK-D10")->second);
  ASSERT_NE(nullptr, reader);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new entry for each case, created before the window starts so that the device list offers
    // it.
    testsupport::TestRegKey entry = testsupport::TestRegKey::device(L"POSPrinter", L"TillsetDuo");
    entry.setDefault(kPrinterProgId);
    entry.setStrings(validPrinter(L"ZOK-D10"));
    {
      MainWindow main;
      ASSERT_TRUE(main.start());
      ASSERT_TRUE(main.selectDevice(main.printer, entry.name()));
      runWizard(main, c.script);
      ASSERT_EQ(2, main.view->printerPage().modified());
      // Save: the entry is valid, so no question comes.
      std::wstring summary, errors;
      // An empty error text means Save asks nothing. A question here would block the click with no
      // watcher to answer it.
      main.view->printerPage().BuildSummary(summary, errors, false);
      ASSERT_EQ(L"", errors);
      main.click(main.printer, IDC_SAVE);
      EXPECT_EQ(0, main.view->printerPage().modified());
    }
    MByteBuffer out;
    // The reader returns 1 and puts its command bytes for the device into out; these are then
    // compared with the case's expected bytes.
    EXPECT_EQ(1, reader->loadSettings(nullptr, out, 1, entry.name()));
    std::vector<unsigned char> bytes(out.getData(), out.getData() + out.getLength());
    EXPECT_EQ(c.setup, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The program's resources (dialogs and strings) are taken from this executable's module.
  setInstance(GetModuleHandleW(nullptr));
  // OLE is started before any test, ahead of the windows and file dialogs the tests open.
  OleInitialize(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
