// Tillset driven by the keyboard alone, as a person who never touches the mouse: the keys are
// posted to the control that has the focus, with the modifier keys held in the thread's keyboard
// state, and go through the program's own message loop (handleMessage). The tests run on a
// desktop of their own (see main), so no other program's window takes the front, and with it the
// focus, between a key and its handling. Message boxes and dialogs, which run loops of their own,
// are answered from a watcher thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "costandin.h"
#include "devicetest.h"
#include "modelinfo.h"
#include "optionsdlg.h"
#include "printertest.h"
#include "resource.h"
#include "tillsettest.h"

using namespace tillset;
using namespace tillsettest;

namespace {

const DWORD kSelf = GetCurrentProcessId();
const std::wstring kPrinters = ScratchRoots::classPath(L"POSPrinter");
// Nobody listens at this printer's address but the silent simulated printer.
const int kSilentAddress = 247;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring deskName(HDESK desk) {
  wchar_t name[256] = {};
  if (!desk || !GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, nullptr)) return L"";
  return name;
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// ---- mnemonics -----------------------------------------------------------------------------

// The mnemonics of a window and of the windows inside it, as the dialog manager finds them:
// buttons (group boxes included) and static texts that draw their prefix, and the tabs of a tab
// strip. Each caption may carry one; within the window no two may be alike. What breaks the
// rule goes into problems, named after where.
class MnemonicCheck {
 public:
  explicit MnemonicCheck(const std::wstring& where) : where_(where) {}

  // Every descendant (hidden ones too when all is true: a hidden control may be shown later).
  void addTree(HWND root, bool all) {
    for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      if (!all && !IsWindowVisible(child)) continue;
      addControl(child);
      addTree(child, all);
    }
  }

  void addControl(HWND control) {
    const std::wstring kind = className(control);
    if (_wcsicmp(kind.c_str(), WC_TABCONTROLW) == 0) {
      const int count = static_cast<int>(SendMessageW(control, TCM_GETITEMCOUNT, 0, 0));
      for (int index = 0; index < count; ++index) {
        wchar_t text[128] = {};
        TCITEMW entry = {};
        entry.mask = TCIF_TEXT;
        entry.pszText = text;
        entry.cchTextMax = 128;
        SendMessageW(control, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&entry));
        add(text);
      }
      return;
    }
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
      add(textOf(control));
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
      const LONG type = style & SS_TYPEMASK;
      if ((style & SS_NOPREFIX) == 0 && type != SS_BITMAP && type != SS_ICON &&
          type != SS_OWNERDRAW)
        add(textOf(control));
    }
  }

  void add(const std::wstring& caption) {
    int marks = 0;
    wchar_t key = 0;
    for (size_t at = 0; at + 1 < caption.size(); ++at) {
      if (caption[at] != L'&') continue;
      if (caption[at + 1] == L'&') {
        ++at;  // a literal ampersand
        continue;
      }
      ++marks;
      if (marks == 1) key = static_cast<wchar_t>(std::towupper(caption[at + 1]));
    }
    if (marks > 1) problems_.push_back(where_ + L": \"" + caption + L"\" has " +
                                       std::to_wstring(marks) + L" mnemonics");
    if (marks == 0) return;
    auto found = owners_.find(key);
    if (found != owners_.end())
      problems_.push_back(where_ + L": Alt+" + std::wstring(1, key) + L" is both \"" +
                          found->second + L"\" and \"" + caption + L"\"");
    else
      owners_[key] = caption;
  }

  std::vector<std::wstring> problems() const { return problems_; }

 private:
  std::wstring where_;
  std::map<wchar_t, std::wstring> owners_;
  std::vector<std::wstring> problems_;
};

std::string listed(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const std::wstring& line : lines) out += "\n  " + narrow(line);
  return out;
}

INT_PTR CALLBACK plainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

BOOL CALLBACK collectTemplate(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<int>*>(context)->push_back(static_cast<int>(
        reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

// Makes a dialog template of the program as a window, hidden: pages (child templates) inside a
// hidden parent of their own.
class TemplateWindow {
 public:
  explicit TemplateWindow(int id) {
    parent_ = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              instance(), nullptr);
    window_ = CreateDialogParamW(instance(), MAKEINTRESOURCEW(id), parent_, &plainDialog, 0);
  }
  ~TemplateWindow() {
    if (window_) DestroyWindow(window_);
    if (parent_) DestroyWindow(parent_);
  }
  HWND hwnd() const { return window_; }

 private:
  HWND parent_ = nullptr;
  HWND window_ = nullptr;
};

// The window a key typed now goes to in the thread of window: the one with the focus, or the
// active one when none has it.
HWND keyTarget(HWND window) {
  GUITHREADINFO info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus ? info.hwndFocus : (info.hwndActive ? info.hwndActive : window);
}

// Alt and a key, posted to the window of another thread that has the focus; that thread's own
// loop translates and handles it.
bool postAltKey(HWND window, UINT key) {
  HWND target = keyTarget(window);
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  return PostMessageW(target, WM_SYSKEYDOWN, key, 1 | scan | (1 << 29)) &&
         PostMessageW(target, WM_SYSKEYUP, key, 1 | scan | (1 << 29) | (3u << 30));
}

// A script on a thread of its own beside the program's loop. It may read the program's
// windows, which answer only while their thread pumps: the test keeps the loop running until
// the script is over (Keys::finish).
class Beside {
 public:
  explicit Beside(std::function<void()> script)
      : watcher_([this, script] {
          script();
          over_ = true;
        }) {}
  bool over() const { return over_; }
  void finish() { watcher_.finish(); }

 private:
  std::atomic<bool> over_{false};
  Watcher watcher_;
};

// ---- the keyboard --------------------------------------------------------------------------

enum Modifier { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

// The program's main window on the test's own registry, run by its own message loop on this
// thread; keys go to the control with the focus.
class Keys : public ::testing::Test {
 protected:
  void start() {
    ASSERT_TRUE(main.start());
    settle();
    // Into the page, as a person would, when the window did not put the focus there itself.
    if (!focusInPage()) press(VK_TAB);
    ASSERT_TRUE(focusInPage()) << focusName();
  }

  // Handles what the queue holds through the program's loop until condition holds; false when
  // it never does within the bound, or when the program ended its loop.
  bool pumpUntil(const std::function<bool()>& condition, DWORD boundMs = 60000) {
    const DWORD begin = GetTickCount();
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          return condition();
        }
        handleMessage(main.frame, message);
      }
      if (condition()) return true;
      if (GetTickCount() - begin > boundMs) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
  }
  // Keeps the program's loop running until the script beside it is over.
  void finish(Beside& script) {
    pumpUntil([&] { return script.over(); }, 300000);
    script.finish();
  }
  // Handles everything queued now, and what that queues in turn.
  void settle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        return;
      }
      handleMessage(main.frame, message);
    }
  }

  // One key with its modifiers held, as the keyboard delivers it: down and up, to the control
  // with the focus (the active window when none has it); Alt makes them system keys.
  void press(UINT key, int modifiers = kNone) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    auto hold = [&](int vk, bool down) { state[vk] = down ? 0x80 : 0; };
    hold(VK_SHIFT, modifiers & kShift);
    hold(VK_LSHIFT, modifiers & kShift);
    hold(VK_CONTROL, modifiers & kCtrl);
    hold(VK_LCONTROL, modifiers & kCtrl);
    hold(VK_MENU, modifiers & kAlt);
    hold(VK_LMENU, modifiers & kAlt);
    SetKeyboardState(state);
    HWND target = GetFocus();
    if (!target) target = GetActiveWindow();
    const bool alt = (modifiers & kAlt) != 0;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM down = 1 | scan | (alt ? (1 << 29) : 0);
    const LPARAM up = down | (1u << 30) | (1u << 31);
    PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, down);
    PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, key, up);
    settle();
    hold(VK_SHIFT, false);
    hold(VK_LSHIFT, false);
    hold(VK_CONTROL, false);
    hold(VK_LCONTROL, false);
    hold(VK_MENU, false);
    hold(VK_LMENU, false);
    SetKeyboardState(state);
  }

  HWND page() const { return main.view->sheet().activePageWindow(); }
  HWND strip() const { return main.view->sheet().tab(); }
  HWND control(int id) const { return GetDlgItem(page(), id); }
  bool focusInPage() const {
    HWND focus = GetFocus();
    return focus && page() && IsChild(page(), focus) && IsWindowEnabled(focus);
  }
  std::string focusName() const {
    HWND focus = GetFocus();
    if (!focus) return "nothing";
    if (focus == strip()) return "the tab strip";
    char text[160];
    std::snprintf(text, sizeof text, "%s id %d \"%s\"", narrow(className(focus)).c_str(),
                  GetDlgCtrlID(focus), narrow(textOf(focus)).c_str());
    return text;
  }

  // A printer of this program the page loads at start, whose settings are valid whole.
  void putPrinter(const std::wstring& name) {
    auto values = optionValues();
    values.push_back({L"Model", L"ZEB-M21"});
    values.push_back({L"IOType", L"Ethernet"});
    values.push_back({L"EthIPAddr", L"10.0.0.9"});
    roots.putDevice(L"POSPrinter", name, kPrinterProgId, values);
  }

  ScratchRoots roots;
  MainWindow main;
  bool quit = false;
};

// Every dialog and page of the program gives each control one mnemonic of its own: a caption
// with two, or two controls with the same key, would send the key to the wrong one. The
// templates are made as windows one by one; the sheet's pages with their tab strip, and the
// wizards with each of their pages, are read as they show.
TEST_F(Keys, EveryWindowGivesEachControlOneMnemonicOfItsOwn) {
  std::vector<int> templates;
  EnumResourceNamesW(instance(), RT_DIALOG, &collectTemplate,
                     reinterpret_cast<LONG_PTR>(&templates));
  for (int id : {IDD_PRINTER, IDD_CASHDRAWER, IDD_ABOUTPAGE, IDD_SPECIAL, IDD_TWOSIDES})
    ASSERT_NE(templates.end(), std::find(templates.begin(), templates.end(), id)) << id;
  std::vector<std::wstring> problems;
  for (int id : templates) {
    TemplateWindow window(id);
    ASSERT_NE(nullptr, window.hwnd()) << "template " << id;
    MnemonicCheck check(L"dialog " + std::to_wstring(id) + L" \"" + textOf(window.hwnd()) + L"\"");
    check.addTree(window.hwnd(), true);
    for (const std::wstring& problem : check.problems()) problems.push_back(problem);
  }
  // A wizard's buttons and the page it shows answer the same keys.
  const std::vector<std::pair<int, std::vector<int>>> wizards = {
      {IDD_SPECIAL, {IDD_SPECIAL1, IDD_SPECIAL2, IDD_SPECIAL3}},
      {IDD_TWOSIDES, {IDD_TWOSIDES1, IDD_TWOSIDES2, IDD_TWOSIDES3, IDD_TWOSIDES4}}};
  for (const auto& wizard : wizards) {
    for (int pageId : wizard.second) {
      TemplateWindow frame(wizard.first);
      TemplateWindow shown(pageId);
      MnemonicCheck check(L"dialog " + std::to_wstring(wizard.first) + L" with page " +
                          std::to_wstring(pageId));
      check.addTree(frame.hwnd(), true);
      check.addTree(shown.hwnd(), true);
      for (const std::wstring& problem : check.problems()) problems.push_back(problem);
    }
  }

  putPrinter(L"Till");
  start();
  for (int index = 0; index < main.view->sheet().pageCount(); ++index) {
    main.showPage(index);
    MnemonicCheck check(L"page \"" + textOf(page()) + L"\" with the tab strip");
    check.addControl(strip());
    check.addTree(page(), true);
    for (const std::wstring& problem : check.problems()) problems.push_back(problem);
  }
  EXPECT_TRUE(problems.empty()) << listed(problems);
}

// Alt+S saves the printer page, wherever the focus is; the focus then stays where it was, so
// that the next key goes on from there.
TEST_F(Keys, AltSSavesAndTheFocusStaysWhereItWas) {
  putPrinter(L"Till");
  start();
  ASSERT_EQ(L"Till", textOf(control(IDC_DEVICE_NAME)));
  // The label's mnemonic takes the focus to the model list; Down chooses the next model.
  press('P', kAlt);
  EXPECT_EQ(control(IDC_PRINTER_MODEL), GetFocus()) << focusName();
  press(VK_DOWN);
  const std::wstring chosen = textOf(control(IDC_PRINTER_MODEL));
  ASSERT_NE(L"ZEB-M21", chosen);
  ASSERT_TRUE(IsWindowEnabled(control(IDC_SAVE)));

  // Whatever window the key opens is recorded and closed again.
  std::vector<std::wstring> shown;
  std::atomic<bool> done{false};
  Beside watcher([&] {
    while (!done) {
      for (const wchar_t* caption : {L"Special Settings", L"Dialog", L"Validation Error"}) {
        HWND window = findTopWindow(kSelf, caption);
        if (!window || !IsWindowVisible(window)) continue;
        shown.push_back(caption);
        if (GetDlgItem(window, IDC_WIZ_CANCEL))
          tillsettest::press(window, IDC_WIZ_CANCEL);
        else
          tillsettest::press(window, IDYES);
        waitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); });
      }
      Sleep(20);
    }
  });
  press('S', kAlt);
  EXPECT_TRUE(pumpUntil([&] { return !IsWindowEnabled(control(IDC_SAVE)); }, 30000));
  done = true;
  finish(watcher);
  EXPECT_TRUE(shown.empty()) << "Alt+S opened " << narrow(shown.empty() ? L"" : shown.front());
  EXPECT_EQ(chosen, readValue(roots.machine(), kPrinters + L"\\Till", L"Model").text);
  EXPECT_EQ(0, main.view->printerPage().modified());

  // The focus is back in the model list, and Tab goes on from there.
  EXPECT_EQ(control(IDC_PRINTER_MODEL), GetFocus()) << focusName();
  press(VK_TAB);
  EXPECT_EQ(control(IDC_TRACING), GetFocus()) << focusName();
}

// Save pressed with the space bar on the Save button itself: the button is disabled by the
// save, so the focus goes to the page's first control.
TEST_F(Keys, SpaceOnSaveLeavesTheFocusOnThePagesFirstControl) {
  putPrinter(L"Till");
  start();
  press('P', kAlt);
  press(VK_DOWN);
  ASSERT_TRUE(IsWindowEnabled(control(IDC_SAVE)));
  // Tab walks the page in its order up to Save.
  for (int step = 0; step < 20 && GetFocus() != control(IDC_SAVE); ++step) press(VK_TAB);
  ASSERT_EQ(control(IDC_SAVE), GetFocus()) << focusName();
  press(VK_SPACE);
  ASSERT_TRUE(pumpUntil([&] { return !IsWindowEnabled(control(IDC_SAVE)); }, 30000));
  EXPECT_EQ(0, main.view->printerPage().modified());
  EXPECT_EQ(control(IDC_DEVICE_NAME), GetFocus()) << focusName();
}

// The tab strip is one stop of the Tab round: Tab and Shift+Tab leave it; Ctrl+Tab,
// Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp change the page from anywhere; the page's mnemonics
// work while the strip has the focus.
TEST_F(Keys, TheTabStripBehavesAsAPropertySheets) {
  putPrinter(L"Till");
  start();
  CConfigSheet& sheet = main.view->sheet();
  ASSERT_EQ(0, sheet.activeIndex());
  ASSERT_EQ(control(IDC_DEVICE_NAME), GetFocus()) << focusName();

  // Back from the page's first control to the strip, and on: out of it both ways.
  press(VK_TAB, kShift);
  EXPECT_EQ(strip(), GetFocus()) << focusName();
  press(VK_TAB);
  EXPECT_EQ(control(IDC_DEVICE_NAME), GetFocus()) << focusName();
  press(VK_TAB, kShift);
  EXPECT_EQ(strip(), GetFocus()) << focusName();
  press(VK_TAB, kShift);
  EXPECT_EQ(control(IDC_EXIT), GetFocus()) << focusName();
  press(VK_TAB);
  EXPECT_EQ(strip(), GetFocus()) << focusName();

  // Pages in turn, round at both ends; the strip keeps the focus.
  const struct {
    UINT key;
    int modifiers;
    int page;
  } steps[] = {{VK_TAB, kCtrl, 1},  {VK_NEXT, kCtrl, 2},          {VK_NEXT, kCtrl, 0},
               {VK_PRIOR, kCtrl, 2}, {VK_TAB, kCtrl | kShift, 1}, {VK_PRIOR, kCtrl, 0},
               {VK_TAB, kCtrl | kShift, 2}, {VK_TAB, kCtrl, 0}};
  for (const auto& step : steps) {
    press(step.key, step.modifiers);
    EXPECT_EQ(step.page, sheet.activeIndex()) << "key " << step.key << " modifiers " << step.modifiers;
    EXPECT_EQ(static_cast<LRESULT>(step.page), SendMessageW(strip(), TCM_GETCURSEL, 0, 0));
    EXPECT_TRUE(IsWindowVisible(sheet.pageWindow(step.page)));
    EXPECT_EQ(strip(), GetFocus()) << focusName();
  }

  // A label's mnemonic, typed on the strip, takes the focus to its list on the page.
  press('P', kAlt);
  EXPECT_EQ(control(IDC_PRINTER_MODEL), GetFocus()) << focusName();

  // From a control of the page, Ctrl+Tab shows the next page with its first control focused.
  press(VK_TAB, kCtrl);
  ASSERT_EQ(1, sheet.activeIndex());
  EXPECT_EQ(sheet.pageWindow(1), page());
  EXPECT_EQ(control(IDC_DEVICE_NAME), GetFocus()) << focusName();

  // A button's mnemonic on the strip: the cash drawer page's New asks for a name.
  press(VK_TAB, kShift);
  EXPECT_EQ(strip(), GetFocus()) << focusName();
  bool asked = false;
  Beside watcher([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Add Device Name", 30000);
    asked = dialog != nullptr;
    if (dialog) tillsettest::press(dialog, IDCANCEL);
  });
  press('N', kAlt);
  finish(watcher);
  EXPECT_TRUE(asked) << "Alt+N on the strip did not reach the page's New button";
  EXPECT_TRUE(IsWindow(main.frame.hwnd()));
}

// The special settings wizard, opened and walked by its keys: at each page its buttons and the
// page shown answer distinct keys, its tabs are named, and Next takes Alt+N (O&K at the end).
TEST_F(Keys, TheSpecialSettingsWizardWalksByItsKeys) {
  putPrinter(L"Till");
  start();
  std::vector<std::wstring> problems;
  std::vector<std::wstring> tabs;
  std::wstring caption;
  int pagesSeen = 0;
  HWND frame = main.frame.hwnd();
  Beside watcher([&] {
    HWND wizard = waitForTopWindow(kSelf, L"Special Settings", 30000);
    if (!wizard) {
      // Whatever the key started instead (a menu loop waits for keys) is left with Escape.
      HWND target = keyTarget(frame);
      PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
      PostMessageW(target, WM_KEYUP, VK_ESCAPE, 1 | (3u << 30));
      return;
    }
    caption = textOf(wizard);
    HWND tab = GetDlgItem(wizard, IDC_WIZ_TAB);
    for (int index = 0; index < 3; ++index) {
      wchar_t text[128] = {};
      TCITEMW entry = {};
      entry.mask = TCIF_TEXT;
      entry.pszText = text;
      entry.cchTextMax = 128;
      SendMessageW(tab, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&entry));
      tabs.push_back(text);
    }
    const int controls[] = {IDC_CONTRAST_SLIDER, IDC_CUT_FORMAT, IDC_CHARACTER_SET};
    for (int index = 0; index < 3; ++index) {
      HWND shown = waitForPageWith(wizard, controls[index]);
      if (!shown) return;
      ++pagesSeen;
      MnemonicCheck check(L"special settings page " + std::to_wstring(index + 1));
      check.addTree(wizard, false);
      for (const std::wstring& problem : check.problems()) problems.push_back(problem);
      // Alt+N (Alt+K on the last page), to the wizard's focus as the keyboard gives it.
      const wchar_t key = index == 2 ? L'K' : L'N';
      std::wstring next = textOf(GetDlgItem(wizard, IDC_WIZ_NEXT));
      if (next.find(std::wstring(L"&") + key) == std::wstring::npos)
        problems.push_back(L"Next reads \"" + next + L"\" on page " + std::to_wstring(index + 1));
      postAltKey(wizard, key);
      if (index < 2) waitUntil([&] { return visiblePageWith(wizard, controls[index + 1]) != nullptr; }, 30000);
    }
  });
  // Alt+G: the Special Setting button.
  press('G', kAlt);
  finish(watcher);
  EXPECT_EQ(L"Special Settings", caption);
  EXPECT_EQ((std::vector<std::wstring>{CSpecial::kPageTitles[0], CSpecial::kPageTitles[1],
                                       CSpecial::kPageTitles[2]}),
            tabs);
  for (const std::wstring& title : tabs) EXPECT_GT(title.size(), 1u) << narrow(title);
  EXPECT_EQ(3, pagesSeen);
  EXPECT_TRUE(problems.empty()) << listed(problems);
}

// The visible typos are mended; what the service object reads stays as stored.
TEST_F(Keys, DialogTextsAreSpelledRight) {
  std::vector<std::wstring> texts;
  std::vector<int> templates;
  EnumResourceNamesW(instance(), RT_DIALOG, &collectTemplate,
                     reinterpret_cast<LONG_PTR>(&templates));
  for (int id : templates) {
    TemplateWindow window(id);
    ASSERT_NE(nullptr, window.hwnd());
    texts.push_back(textOf(window.hwnd()));
    std::function<void(HWND)> walk = [&](HWND parent) {
      for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        texts.push_back(textOf(child));
        walk(child);
      }
    };
    walk(window.hwnd());
  }
  std::vector<std::wstring> found;
  for (const std::wstring& text : texts) {
    if (text == L"Dialog") found.push_back(L"caption \"Dialog\"");
    for (const wchar_t* typo : {L"Bitamp", L"Coversion", L"Singel", L"Pringting"})
      if (text.find(typo) != std::wstring::npos) found.push_back(text);
  }
  EXPECT_TRUE(found.empty()) << listed(found);
  for (const wchar_t* word : {L"B&itmap Printing in PTR_BM_ASIS:", L"Before Conversion",
                              L"After Conversion", L"Single sided "})
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), std::wstring(word))) << narrow(word);
}

// Alt+F4 typed while Test waits for a silent printer, with changes on the page that are not
// saved (the test runs the saved entry): the window takes no input while the test runs, and
// the key is not handled later either, when the outcome's box is up. Before, it came to the
// frame then and asked whether to exit on top of the outcome; under a real keyboard it closed
// the outcome's box at once.
TEST_F(Keys, AltF4WhileATestRunsIsRefusedAndTheOutcomeShown) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  sim.setSilent(true);
  printersim::TcpServer tcp(sim, kSilentAddress);
  testsupport::TestRegKey entry =
      printertest::printerEntry("ZEB-M21", printertest::Line::Tcp, kSilentAddress, L"TillsetKeys");
  roots.putDevice(L"POSPrinter", entry.name(), kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  start();
  ASSERT_EQ(entry.name(), textOf(control(IDC_DEVICE_NAME)));
  press('P', kAlt);
  press(VK_DOWN);
  ASSERT_EQ(2, main.view->printerPage().modified());
  HWND frame = main.frame.hwnd();
  HWND bar = main.frame.statusBar();
  const std::wstring waiting =
      L"Testing <" + entry.name() + L">: enabling the device, waiting for the printer to answer...";

  std::atomic<bool> done{false};
  bool closePosted = false;
  int testQuestions = 0;
  std::vector<std::wstring> exitQuestions;
  std::wstring outcome;
  bool frameWhileShown = false;
  Beside watcher([&] {
    auto status = [&] {
      wchar_t text[512] = {};
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 30000,
                          &ignored);
      return std::wstring(text);
    };
    auto shown = [&](const wchar_t* caption) {
      HWND box = findTopWindow(kSelf, caption);
      return box && IsWindowVisible(box) ? box : nullptr;
    };
    auto answer = [&](HWND box, int button) {
      tillsettest::press(box, button);
      waitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); });
    };
    while (!done) {
      if (!closePosted && status() == waiting) closePosted = postAltKey(frame, VK_F4);
      if (HWND box = shown(L"Unsaved Changes")) {
        const std::wstring text = messageText(box);
        if (text.find(L"want to exit") != std::wstring::npos) {
          exitQuestions.push_back(text);
        } else {
          ++testQuestions;
        }
        // Test the saved entry; stay in the program.
        answer(box, IDNO);
      }
      if (HWND box = shown(kTestResultsCaption)) {
        outcome = messageText(box);
        frameWhileShown = IsWindow(frame) != FALSE;
        answer(box, IDOK);
      }
      Sleep(20);
    }
  });
  press('T', kAlt);
  settle();
  done = true;
  finish(watcher);
  EXPECT_EQ(1, testQuestions);
  EXPECT_TRUE(closePosted) << "the test never waited for the printer";
  EXPECT_EQ(0u, outcome.find(L"Failed <DeviceEnable> of <" + entry.name() + L">"))
      << narrow(outcome);
  EXPECT_TRUE(frameWhileShown);
  EXPECT_TRUE(exitQuestions.empty()) << "a key typed during the test asked: "
                                     << narrow(exitQuestions.empty() ? L"" : exitQuestions[0]);
  EXPECT_TRUE(IsWindow(frame)) << "Alt+F4 closed the window during the test";
  EXPECT_FALSE(quit);
  EXPECT_TRUE(IsWindowEnabled(frame));
  EXPECT_EQ(2, main.view->printerPage().modified());
  EXPECT_EQ(0, controls.objects());
  // The window takes keys again.
  EXPECT_TRUE(pumpUntil([&] { return focusInPage(); }, 30000)) << focusName();
}

}  // namespace

namespace {

// The keys go to this program's window, but the front of a desktop is shared by every program on
// it: on a busy display another program's window comes up between a key and its handling and
// takes the front, and the focus the key was meant for is gone. So the tests run again, as a
// process of their own, on a desktop nobody else uses, shown as a virtual desktop (one window on
// the X display, whose focus Wine keeps to itself). Answers that process's exit code.
bool onADesktopOfItsOwn() {
  return _wcsicmp(deskName(GetThreadDesktop(GetCurrentThreadId())).c_str(), L"Default") != 0;
}

// Starts these tests again on the desktop, from a thread of its own on it: a process's threads
// start on the desktop of the thread that made it (the desktop a process is given to start on is
// its first thread's alone), and a thread that has made a window or a queue cannot move.
DWORD startOn(const std::wstring& name) {
  HDESK own = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (!own || !SetThreadDesktop(own)) {
    std::fprintf(stderr, "cannot make a desktop of its own: %lu\n", GetLastError());
    if (own) CloseDesktop(own);
    return 1;
  }
  // The process goes with this one, when a time-out ends this one.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring desktop = name;
  std::wstring commandLine = GetCommandLineW();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = &desktop[0];
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  DWORD code = 1;
  if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                     nullptr, &startup, &process)) {
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    std::fprintf(stderr, "cannot start the tests on a desktop of their own: %lu\n", GetLastError());
  }
  if (job) CloseHandle(job);
  CloseDesktop(own);
  return code;
}

struct Launch {
  std::wstring name;
  DWORD code;
};

DWORD WINAPI launch(void* context) {
  Launch* run = static_cast<Launch*>(context);
  run->code = startOn(run->name);
  return 0;
}

int runOnADesktopOfItsOwn() {
  Launch run = {L"TillsetKeys" + std::to_wstring(GetCurrentProcessId()), 1};
  // Wine makes a desktop whose size this key names a virtual one.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot name the size of a desktop of its own\n");
    return 1;
  }
  const wchar_t size[] = L"1024x768";
  RegSetValueExW(key, run.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size),
                 sizeof size);
  HANDLE thread = CreateThread(nullptr, 0, &launch, &run, 0, nullptr);
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  RegDeleteValueW(key, run.name.c_str());
  RegCloseKey(key);
  return static_cast<int>(run.code);
}

}  // namespace

int main(int argc, char** argv) {
  if (!onADesktopOfItsOwn()) return runOnADesktopOfItsOwn();
  setInstance(GetModuleHandleW(nullptr));
  OleInitialize(nullptr);
  buildModelRegistry();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
