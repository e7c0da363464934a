// Tillset's windows in this process, driven by messages under the prefix's virtual display:
// pages, dialogs, message boxes (answered by a watcher thread), the frame and the preview.
// The program first copies itself with Dithra.dll and FACE.bmp into a folder of its own and
// runs from there, since the preview writes its result beside the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "dithra.h"
#include "mstring.h"
#include "frame.h"
#include "resource.h"
#include "services.h"
#include "tempdir.h"
#include "tillsettest.h"

using namespace tillset;
using namespace tillsettest;

namespace {

const std::wstring kPrinters = ScratchRoots::classPath(L"POSPrinter");

std::string narrowText(const std::wstring& text) { return std::string(text.begin(), text.end()); }
const std::wstring kDrawers = ScratchRoots::classPath(L"CashDrawer");
const DWORD kSelf = GetCurrentProcessId();

// The program's frame on the test's own registry roots.
class Windows : public ::testing::Test {
 protected:
  void start() {
    ASSERT_TRUE(frame.Create());
    ShowWindow(frame.hwnd(), SW_SHOW);
    view = frame.view();
    ASSERT_NE(nullptr, view);
    printer = view->printerPage().hwnd();
    ASSERT_NE(nullptr, printer);
  }
  void TearDown() override {
    if (frame.hwnd()) DestroyWindow(frame.hwnd());
    // Drops what the frame left queued, its WM_QUIT included.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  HWND item(HWND page, int id) { return GetDlgItem(page, id); }
  void click(HWND page, int id) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  }
  // Clicks a button whose handler shows boxes; they are answered in order.
  std::vector<std::wstring> clickAnswering(HWND page, int id, const std::vector<Answer>& answers) {
    std::vector<std::wstring> texts;
    std::atomic<bool> done(false);
    Watcher watcher([&] {
      texts = answerInOrder(kSelf, answers);
      done = true;
    });
    click(page, id);
    // A box still awaited after the click (one that never comes) is looked for among this
    // thread's windows too: they answer while the watcher waits.
    waitUntil(
        [&] {
          if (done) return true;
          MSG message;
          while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
          return done.load();
        },
        static_cast<DWORD>(answers.size() + 1) * 70000);
    watcher.finish();
    return texts;
  }
  void selectDevice(HWND page, const std::wstring& name) {
    const int index = findItem(item(page, IDC_DEVICE_NAME), name);
    ASSERT_GE(index, 0) << "no device " << std::string(name.begin(), name.end());
    choose(page, IDC_DEVICE_NAME, index);
  }
  HWND showPage(int index) {
    HWND tab = GetDlgItem(view->sheet().hwnd(), IDC_SHEET_TAB);
    SendMessageW(tab, TCM_SETCURSEL, index, 0);
    NMHDR header = {tab, IDC_SHEET_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(view->sheet().hwnd(), WM_NOTIFY, IDC_SHEET_TAB, reinterpret_cast<LPARAM>(&header));
    return view->sheet().activePageWindow();
  }
  RegValue printerValue(const std::wstring& device, const std::wstring& name) {
    return readValue(roots.machine(), kPrinters + L"\\" + device, name);
  }

  ScratchRoots roots;
  CMainFrame frame;
  CTillsetView* view = nullptr;
  HWND printer = nullptr;
};

TEST_F(Windows, StartLoadsTheFirstOwnPrinterAndRegistersTheEventSource) {
  roots.putDevice(L"POSPrinter", L"Aaa", L"Acme.Printer", {{L"Description", L"Acme receipt"}});
  roots.putDevice(L"POSPrinter", L"Bbb", kPrinterProgId, {{L"Model", L"ZEB-M21"}, {L"IOType", L"USB"}});
  roots.putDevice(L"POSPrinter", L"Ccc", kPrinterProgId, {{L"Model", L"ZOK-D10"}, {L"IOType", L"Parallel"}});
  start();
  EXPECT_EQ(L"Tillset - VELK", textOf(frame.hwnd()));
  EXPECT_EQ(nullptr, GetMenu(frame.hwnd()));
  EXPECT_EQ(L"Bbb", textOf(item(printer, IDC_DEVICE_NAME)));
  EXPECT_EQ(L"VELK POS Printer", textOf(item(printer, IDC_INFO)));
  EXPECT_EQ(L"ZEB-M21", textOf(item(printer, IDC_PRINTER_MODEL)));
  EXPECT_EQ(L"USB", textOf(item(printer, IDC_INTERFACE_TYPE)));
  EXPECT_TRUE(IsWindowEnabled(item(printer, IDC_COMMUNICATIONS)));
  EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_SAVE)));
  EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_TWOSIDES)));
  EXPECT_EQ(7u, readValue(roots.machine(), kEventSourceKey, L"TypesSupported").number);

  // A foreign device is read-only and shows its description.
  selectDevice(printer, L"Aaa");
  EXPECT_EQ(L"Acme receipt", textOf(item(printer, IDC_INFO)));
  EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_PRINTER_MODEL)));
  EXPECT_TRUE(IsWindowEnabled(item(printer, IDC_TEST)));
  EXPECT_EQ(1, view->printerPage().readOnly());

  // A parallel device of a two-sided model: no interface selected, the parallel port dialog,
  // and its two-sided settings offered at once.
  selectDevice(printer, L"Ccc");
  EXPECT_EQ(-1, SendMessageW(item(printer, IDC_INTERFACE_TYPE), CB_GETCURSEL, 0, 0));
  EXPECT_TRUE(IsWindowEnabled(item(printer, IDC_COMMUNICATIONS)));
  EXPECT_TRUE(IsWindowEnabled(item(printer, IDC_TWOSIDES)));
  EXPECT_NE(std::wstring::npos, textOf(item(printer, IDC_SUMMARY)).find(L"IOType: \"Parallel\" - Invalid"));
}

// ---- entries the program must not write ------------------------------------------------

// A device page's buttons and lists, used one at a time as a user can (a disabled button or
// list is left alone), each time on the target entry loaded afresh after the device before it;
// whatever shows is answered yes, every change is saved and the page then goes back to the
// device before, answering its save question yes too. The target entry must come out of all of
// it byte for byte as it was.
struct PageControls {
  std::vector<int> buttons;
  std::vector<int> lists;
};
const PageControls kPrinterControls = {
    {IDC_COMMUNICATIONS, IDC_TRACING, IDC_SPECIAL, IDC_TWOSIDES, IDC_SAVE, IDC_TEST,
     IDC_NEW_ALTERNATE, IDC_DELETE_ALTERNATE, IDC_DELETE, IDC_NEW},
    {IDC_PRINTER_MODEL, IDC_INTERFACE_TYPE}};
const PageControls kDrawerControls = {
    {IDC_SAVE, IDC_TEST, IDC_NEW_ALTERNATE, IDC_DELETE_ALTERNATE, IDC_DELETE, IDC_NEW},
    {IDC_USES_PRINTER, IDC_DRAWER}};

class Untouchable : public Windows {
 protected:
  void sweep(HWND page, const PageControls& controls, const std::wstring& classPath,
             const std::wstring& before, const std::wstring& target) {
    const std::string original = keySnapshot(roots.machine(), classPath + L"\\" + target);
    GoAlong goAlong(kSelf);
    auto use = [&](int id, bool list) {
      HWND control = item(page, id);
      if (!IsWindowEnabled(control)) return;
      if (list) {
        const int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
        const int now = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
        if (count > 1) choose(page, id, (now + 1) % count);
      } else {
        clickButton(page, id);
      }
    };
    // The first control that changes the entry ends the round.
    auto each = [&](int id, bool list) {
      if (!select(page, before) || !select(page, target)) return false;
      use(id, list);
      clickButton(page, IDC_SAVE);
      select(page, before);
      const std::string now = keySnapshot(roots.machine(), classPath + L"\\" + target);
      EXPECT_EQ(original, now) << "after control " << id << " with " << narrow(before) << " before";
      return original == now;
    };
    bool same = true;
    for (int id : controls.buttons) same = same && each(id, false);
    for (int id : controls.lists) same = same && each(id, true);
    std::wstring seen;
    for (const std::wstring& caption : goAlong.finish()) seen += L"<" + caption + L">";
    RecordProperty("answered", narrow(seen));
  }
  bool select(HWND page, const std::wstring& name) {
    const int index = findItem(item(page, IDC_DEVICE_NAME), name);
    EXPECT_GE(index, 0) << "no device " << narrow(name);
    if (index < 0) return false;
    choose(page, IDC_DEVICE_NAME, index);
    return true;
  }
  static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
  // What a user can do on a device that is shown read-only: only the alternate names and the
  // device test are live.
  void expectReadOnly(HWND page, const PageControls& controls) {
    for (int id : controls.lists) EXPECT_FALSE(IsWindowEnabled(item(page, id))) << id;
    for (int id : controls.buttons) {
      const bool live = id == IDC_TEST || id == IDC_NEW_ALTERNATE || id == IDC_DELETE_ALTERNATE ||
                        id == IDC_NEW;
      EXPECT_EQ(live, IsWindowEnabled(item(page, id)) != FALSE) << id;
    }
  }
  void putOwnPrinters() {
    auto options = optionValues();
    const std::vector<std::pair<std::wstring, std::wstring>> ports[] = {
        {{L"IOType", L"Ethernet"}, {L"EthIPAddr", L"10.0.0.9"}},
        {{L"IOType", L"Parallel"}, {L"IOPort", L"1"}},
        {{L"IOType", L"USB"}, {L"UsbDevID", L"352"}},
        {{L"IOType", L"RS232"}, {L"IOPort", L"2"}}};
    const wchar_t* names[] = {L"OwnEth", L"OwnPar", L"OwnUsb", L"OwnSer"};
    for (int index = 0; index < 4; ++index) {
      auto values = options;
      values.push_back({L"Model", L"ZOK-D10"});
      values.push_back({L"TST2SideMode", L"0"});
      values.insert(values.end(), ports[index].begin(), ports[index].end());
      roots.putDevice(L"POSPrinter", names[index], kPrinterProgId, values);
    }
  }
  // A value longer than the 1000 bytes an entry's value may hold.
  static std::wstring overLong() { return std::wstring(600, L'x'); }
};

TEST_F(Untouchable, AnotherServiceObjectsPrinterEntry) {
  putOwnPrinters();
  roots.putDevice(L"POSPrinter", L"Foreign", L"Other.OPOS.Printer",
                  {{L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"}, {L"Port", L"COM3"}});
  const DWORD number = 7;
  setValue(roots.machine(), kPrinters + L"\\Foreign", L"Counter", REG_DWORD, &number, sizeof number);
  setValue(roots.machine(), kPrinters + L"\\Foreign\\Sub", L"Inner", REG_SZ, L"x", 4);
  start();
  ASSERT_TRUE(select(printer, L"OwnEth"));
  ASSERT_TRUE(select(printer, L"Foreign"));
  EXPECT_EQ(L"ProgID: Other.OPOS.Printer", textOf(item(printer, IDC_INFO)));
  expectReadOnly(printer, kPrinterControls);
  for (const wchar_t* before : {L"OwnEth", L"OwnPar", L"OwnUsb", L"OwnSer"}) {
    ASSERT_TRUE(select(printer, before));
    ASSERT_TRUE(select(printer, L"Foreign"));
    EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_COMMUNICATIONS))) << narrow(before);
  }
  sweep(printer, kPrinterControls, kPrinters, L"OwnEth", L"Foreign");
  // The port settings of the device before are what used to reach the foreign entry.
  const PageControls portAndSave = {{IDC_COMMUNICATIONS, IDC_SAVE}, {}};
  sweep(printer, portAndSave, kPrinters, L"OwnPar", L"Foreign");
  sweep(printer, portAndSave, kPrinters, L"OwnUsb", L"Foreign");
  sweep(printer, portAndSave, kPrinters, L"OwnSer", L"Foreign");
}

TEST_F(Untouchable, APrinterEntryThatCannotBeReadWhole) {
  putOwnPrinters();
  auto values = optionValues();
  values.push_back({L"Model", L"ZEB-M21"});
  values.push_back({L"IOType", L"Ethernet"});
  values.push_back({L"EthIPAddr", L"10.0.0.7"});
  values.push_back({L"Notes", overLong()});
  roots.putDevice(L"POSPrinter", L"Long", kPrinterProgId, values);
  start();
  ASSERT_TRUE(select(printer, L"OwnEth"));
  ASSERT_TRUE(select(printer, L"Long"));
  EXPECT_EQ(1, view->printerPage().readOnly());
  EXPECT_NE(std::wstring::npos, textOf(item(printer, IDC_INFO)).find(L"<Notes> is longer than 1000 bytes"))
      << narrow(textOf(item(printer, IDC_INFO)));
  expectReadOnly(printer, kPrinterControls);
  sweep(printer, kPrinterControls, kPrinters, L"OwnEth", L"Long");
}

TEST_F(Untouchable, CashDrawerEntriesOfAnotherServiceObjectOrTooLong) {
  roots.putDevice(L"POSPrinter", L"P1", kPrinterProgId);
  roots.putDevice(L"POSPrinter", L"P2", kPrinterProgId);
  roots.putDevice(L"CashDrawer", L"Own", kDrawerProgId, {{L"Uses", L"P1"}, {L"Drawer", L"1"}});
  roots.putDevice(L"CashDrawer", L"Foreign", L"Other.OPOS.Drawer", {{L"Uses", L"P1"}, {L"Drawer", L"2"}});
  roots.putDevice(L"CashDrawer", L"Long", kDrawerProgId,
                  {{L"Uses", L"P1"}, {L"Drawer", L"1"}, {L"Notes", overLong()}});
  start();
  HWND drawer = showPage(1);
  ASSERT_NE(nullptr, drawer);
  ASSERT_TRUE(select(drawer, L"Foreign"));
  expectReadOnly(drawer, kDrawerControls);
  ASSERT_TRUE(select(drawer, L"Long"));
  expectReadOnly(drawer, kDrawerControls);
  EXPECT_NE(std::wstring::npos, textOf(item(drawer, IDC_INFO)).find(L"<Notes>"));
  sweep(drawer, kDrawerControls, kDrawers, L"Own", L"Foreign");
  sweep(drawer, kDrawerControls, kDrawers, L"Own", L"Long");
}

TEST_F(Untouchable, NothingLoadedOffersNothingToWrite) {
  putOwnPrinters();
  roots.putDevice(L"POSPrinter", L"Gone", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"}, {L"EthIPAddr", L"10.0.0.8"}});
  start();
  auto tryEverything = [&] {
    for (int id : {IDC_COMMUNICATIONS, IDC_TRACING, IDC_SPECIAL, IDC_TWOSIDES, IDC_SAVE,
                   IDC_NEW_ALTERNATE, IDC_DELETE_ALTERNATE, IDC_DELETE, IDC_TEST})
      clickButton(printer, id);
    select(printer, L"OwnPar");
  };
  // The empty entry, after a device of each port type.
  for (const wchar_t* before : {L"OwnEth", L"OwnPar", L"OwnUsb", L"OwnSer"}) {
    ASSERT_TRUE(select(printer, before));
    choose(printer, IDC_DEVICE_NAME, 0);
    for (int id : {IDC_COMMUNICATIONS, IDC_SAVE, IDC_NEW_ALTERNATE, IDC_DELETE, IDC_TEST})
      EXPECT_FALSE(IsWindowEnabled(item(printer, id))) << id << " after " << narrow(before);
    const std::string classKey = keySnapshot(roots.machine(), kPrinters);
    GoAlong goAlong(kSelf);
    tryEverything();
    EXPECT_EQ(std::vector<std::wstring>(), goAlong.finish()) << narrow(before);
    EXPECT_EQ(classKey, keySnapshot(roots.machine(), kPrinters)) << narrow(before);
  }
  // Just after a Delete.
  ASSERT_TRUE(select(printer, L"Gone"));
  clickAnswering(printer, IDC_DELETE, {{L"Confirm Deletion", IDYES}});
  ASSERT_FALSE(keyExists(roots.machine(), kPrinters + L"\\Gone"));
  EXPECT_EQ(0, view->printerPage().currentIndex());
  EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_COMMUNICATIONS)));
  const std::string classKey = keySnapshot(roots.machine(), kPrinters);
  GoAlong goAlong(kSelf);
  tryEverything();
  EXPECT_EQ(std::vector<std::wstring>(), goAlong.finish());
  EXPECT_EQ(classKey, keySnapshot(roots.machine(), kPrinters));
}

TEST_F(Windows, ModelInterfaceAndPortChangesSaveAfterTheValidationQuestion) {
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"IOType", L"USB"}, {L"IOPort", L"7"}});
  const DWORD counter = 5;
  setValue(roots.machine(), kPrinters + L"\\Till", L"Counter", REG_DWORD, &counter, sizeof counter);
  start();
  HWND models = item(printer, IDC_PRINTER_MODEL);
  choose(printer, IDC_PRINTER_MODEL, findItem(models, L"ZEB-M22"));
  EXPECT_EQ(2, view->printerPage().modified());
  choose(printer, IDC_INTERFACE_TYPE, findItem(item(printer, IDC_INTERFACE_TYPE), L"RS232"));
  EXPECT_TRUE(IsWindowEnabled(item(printer, IDC_SAVE)));

  // The port dialog: a baud rate chosen there reaches the page on OK.
  std::wstring portCaption;
  Watcher port([&] {
    HWND dialog = waitForTopWindow(kSelf, L"RS232 Interface Settings");
    if (!dialog) return;
    portCaption = textOf(dialog);
    choose(dialog, IDC_RS232_BAUD, 2);
    press(dialog, IDOK);
  });
  click(printer, IDC_COMMUNICATIONS);
  port.finish();
  EXPECT_EQ(L"RS232 Interface Settings", portCaption);

  const std::vector<std::wstring> texts =
      clickAnswering(printer, IDC_SAVE, {{L"Validation Error", IDYES}});
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0u, texts[0].find(L"One or more settings are invalid:\r\n\r\nPlease Click \"Special Setting\""));
  EXPECT_NE(std::wstring::npos, texts[0].find(L"\r\nContinue?\r\n  Yes = Save settings\r\n  No = Do not save settings"));
  EXPECT_EQ(0, view->printerPage().modified());
  const struct {
    const wchar_t* name;
    const wchar_t* text;
  } expected[] = {{L"Model", L"ZEB-M22"},   {L"IOType", L"RS232"},  {L"IOPort", L"1"},
                  {L"BaudRate", L"38400"},  {L"DataBits", L"8"},    {L"Parity", L"None"},
                  {L"StopBits", L"1"},      {L"OptionLeftMargin", L"7"},
                  {L"OptionRightMargin", L"9"}, {L"OptionLineWidth", L"80"}};
  for (const auto& e : expected) {
    const RegValue stored = printerValue(L"Till", e.name);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.type) << e.name;
    EXPECT_EQ(e.text, stored.text) << e.name;
  }
  const RegValue kept = printerValue(L"Till", L"Counter");
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), kept.type);
  EXPECT_EQ(5u, kept.number);
}

// The address dialog takes four numbers of 0 to 255 and nothing more: a fifth number is an
// invalid address that OK asks about; 255 is a number like any other.
TEST_F(Windows, EthernetAddressIsFourNumbersUpTo255) {
  roots.putDevice(L"POSPrinter", L"Net", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"}, {L"EthIPAddr", L"10.0.0.9"}});
  start();
  std::wstring question;
  bool closedAtOnce = false;
  Watcher w([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Ethernet Interface Settings");
    if (!dialog) return;
    typeText(GetDlgItem(dialog, IDC_ETH_ADDRESS), L"1.2.3.4.5");
    press(dialog, IDOK);
    HWND box = waitForTopWindow(kSelf, L"Validation Error", 30000);
    if (box) {
      question = messageText(box);
      press(box, IDNO);  // back to the dialog
      waitUntil([&] { return !IsWindow(box); });
    }
    if (!IsWindow(dialog)) return;
    typeText(GetDlgItem(dialog, IDC_ETH_ADDRESS), L"10.0.0.255");
    press(dialog, IDOK);
    // A question now would keep the dialog open.
    closedAtOnce = waitUntil([&] { return !IsWindow(dialog); }, 30000);
    if (!closedAtOnce) {
      testsupport::cancelDialogs(kSelf);
      waitUntil([&] { return !IsWindow(dialog); }, 1000);
      testsupport::cancelDialogs(kSelf);
    }
  });
  click(printer, IDC_COMMUNICATIONS);
  w.finish();
  EXPECT_NE(std::wstring::npos, question.find(L"IP Address: \"1.2.3.4.5\"")) << narrowText(question);
  EXPECT_TRUE(closedAtOnce);
  std::wstring address;
  view->printerPage().settingsMap().get(L"EthIPAddr", address);
  EXPECT_EQ(L"10.0.0.255", address);
}

TEST_F(Windows, LeavingAChangedDeviceAsksAndCancelStays) {
  roots.putDevice(L"POSPrinter", L"One", kPrinterProgId, {{L"Model", L"ZEB-M21"}, {L"IOType", L"USB"}});
  roots.putDevice(L"POSPrinter", L"Two", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  start();
  choose(printer, IDC_PRINTER_MODEL, findItem(item(printer, IDC_PRINTER_MODEL), L"ZEB-M10"));
  HWND devices = item(printer, IDC_DEVICE_NAME);
  {
    Watcher w([&] { answerInOrder(kSelf, {{L"Printer Updated", IDCANCEL}}); });
    choose(printer, IDC_DEVICE_NAME, findItem(devices, L"Two"));
  }
  EXPECT_EQ(L"One", textOf(devices));
  EXPECT_EQ(2, view->printerPage().modified());
  {
    Watcher w([&] { answerInOrder(kSelf, {{L"Printer Updated", IDNO}}); });
    choose(printer, IDC_DEVICE_NAME, findItem(devices, L"Two"));
  }
  EXPECT_EQ(L"Two", view->printerPage().deviceName());
  EXPECT_EQ(L"ZEB-M21", printerValue(L"One", L"Model").text);
  {
    choose(printer, IDC_PRINTER_MODEL, findItem(item(printer, IDC_PRINTER_MODEL), L"ZEB-M10"));
    Watcher w([&] { answerInOrder(kSelf, {{L"Printer Updated", IDYES}}); });
    choose(printer, IDC_DEVICE_NAME, findItem(devices, L"One"));
  }
  EXPECT_EQ(L"ZEB-M10", printerValue(L"Two", L"Model").text);
}

TEST_F(Windows, NewDeviceNameRulesAlternatesAndDelete) {
  roots.putDevice(L"POSPrinter", L"Front", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"TraceFile", L"front"}});
  const std::wstring logs = roots.installFolder() + L"Printerlog\\";
  CreateDirectoryW(logs.c_str(), nullptr);
  testsupport::writeFile(logs + L"20240101front.log", "x");
  testsupport::writeFile(logs + L"20240101other.log", "x");
  start();
  HWND drawer = showPage(1);  // the drawer page exists, so it learns of new printers at once
  ASSERT_NE(nullptr, drawer);
  showPage(0);

  std::vector<std::wstring> refusals;
  Watcher names([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Add Device Name");
    if (!dialog) return;
    for (const wchar_t* name : {L"FRONT", L"a\\b", L""}) {
      typeText(GetDlgItem(dialog, IDC_ADD_NAME), name);
      press(dialog, IDOK);
      HWND box = waitForTopWindow(kSelf, L"Invalid Entry");
      if (!box) return;
      refusals.push_back(messageText(box));
      press(box, IDOK);
      waitUntil([&] { return !IsWindow(box); });
    }
    typeText(GetDlgItem(dialog, IDC_ADD_NAME), L"Back1234567890123");
    press(dialog, IDOK);
  });
  click(printer, IDC_NEW);
  names.finish();
  ASSERT_EQ(3u, refusals.size());
  EXPECT_EQ(L"Name <FRONT> is invalid because it already exists.", refusals[0]);
  EXPECT_EQ(L"Name <a\\b> is invalid because it contains a backslash.", refusals[1]);
  EXPECT_EQ(L"Name <> is invalid because it is empty.", refusals[2]);
  // The edit takes fifteen characters.
  EXPECT_EQ(std::wstring(kPrinterProgId), printerValue(L"Back12345678901", L"").text);
  EXPECT_FALSE(keyExists(roots.machine(), kPrinters + L"\\a"));
  EXPECT_EQ(L"Back12345678901", view->printerPage().deviceName());
  EXPECT_NE(-1, findItem(GetDlgItem(drawer, IDC_USES_PRINTER), L"Back12345678901"));

  // Alternate names are written at once.
  selectDevice(printer, L"Front");
  {
    Watcher w([&] {
      HWND dialog = waitForTopWindow(kSelf, L"Add Alternate Name");
      if (!dialog) return;
      typeText(GetDlgItem(dialog, IDC_ADD_NAME), L"Till1");
      press(dialog, IDOK);
    });
    click(printer, IDC_NEW_ALTERNATE);
  }
  EXPECT_EQ(L"Front", readValue(roots.machine(), kPrinters, L"Till1").text);
  EXPECT_EQ(L"Till1", textOf(item(printer, IDC_ALTERNATE_NAME)));

  // Deleting the device takes its key, its trace files and the selected alternate name.
  const std::vector<std::wstring> texts = clickAnswering(printer, IDC_DELETE, {{L"Confirm Deletion", IDYES}});
  EXPECT_EQ(L"Deleting Device Name <Front>.\r\n\r\nAre you sure?", texts.at(0));
  EXPECT_FALSE(keyExists(roots.machine(), kPrinters + L"\\Front"));
  EXPECT_FALSE(readValue(roots.machine(), kPrinters, L"Till1").exists);
  EXPECT_FALSE(testsupport::fileExists(logs + L"20240101front.log"));
  EXPECT_TRUE(testsupport::fileExists(logs + L"20240101other.log"));
  EXPECT_EQ(-1, findItem(GetDlgItem(drawer, IDC_USES_PRINTER), L"Front"));
  EXPECT_EQ(0, view->printerPage().currentIndex());
}

TEST_F(Windows, CashDrawerPage) {
  roots.putDevice(L"POSPrinter", L"P1", kPrinterProgId);
  roots.putDevice(L"POSPrinter", L"P2", kPrinterProgId);
  roots.putDevice(L"POSPrinter", L"Foreign", L"Acme.Printer");
  roots.putDevice(L"CashDrawer", L"Box", kDrawerProgId, {{L"Uses", L"POSPrinter\\P1"}});
  start();
  HWND drawer = showPage(1);
  ASSERT_NE(nullptr, drawer);
  EXPECT_EQ(L"VELK POS Cash Drawer", textOf(GetDlgItem(drawer, IDC_INFO)));
  HWND uses = GetDlgItem(drawer, IDC_USES_PRINTER);
  EXPECT_EQ((std::vector<std::wstring>{L"", L"P1", L"P2"}), items(uses));
  EXPECT_EQ(L"P1", textOf(uses));
  EXPECT_EQ(L"1", textOf(GetDlgItem(drawer, IDC_DRAWER)));
  EXPECT_EQ(0, view->drawerPage().modified());

  // A cancelled New loads the device again, as on the printer page.
  {
    Watcher w([&] {
      HWND dialog = waitForTopWindow(kSelf, L"Add Device Name");
      if (dialog) press(dialog, IDCANCEL);
    });
    click(drawer, IDC_NEW);
  }
  EXPECT_EQ(L"Box", view->drawerPage().deviceName());
  EXPECT_EQ(L"P1", textOf(uses));
  EXPECT_TRUE(IsWindowEnabled(uses));

  choose(drawer, IDC_USES_PRINTER, 2);
  EXPECT_EQ((std::vector<std::wstring>{L"", L"P1", L"P2"}), items(uses));
  EXPECT_EQ(L"P2", textOf(uses));
  choose(drawer, IDC_DRAWER, 1);
  clickAnswering(drawer, IDC_SAVE, {});
  EXPECT_EQ(L"P2", readValue(roots.machine(), kDrawers + L"\\Box", L"Uses").text);
  EXPECT_EQ(L"2", readValue(roots.machine(), kDrawers + L"\\Box", L"Drawer").text);

  // The close question: No keeps the program, Yes lets it go.
  choose(drawer, IDC_DRAWER, 0);
  std::vector<std::wstring> texts;
  {
    Watcher w([&] { texts = answerInOrder(kSelf, {{L"Unsaved Changes", IDNO}}); });
    SendMessageW(frame.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  EXPECT_EQ(L"Device properties have been changed but not saved.\r\n\r\nAre you sure you want to exit?",
            texts.at(0));
  ASSERT_TRUE(IsWindow(frame.hwnd()));
  {
    Watcher w([&] { answerInOrder(kSelf, {{L"Unsaved Changes", IDYES}}); });
    SendMessageW(frame.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  EXPECT_EQ(nullptr, frame.hwnd());
  EXPECT_EQ(L"2", readValue(roots.machine(), kDrawers + L"\\Box", L"Drawer").text);
}

// A printer once chosen for a drawer can be taken back: the empty choice stays in the list
// whichever printer was chosen, and Save writes the empty "Uses" (which the drawer's service
// answers with 104, a missing entry) without a question.
TEST_F(Windows, CashDrawerUsesPrinterChoiceCanBeUndone) {
  roots.putDevice(L"POSPrinter", L"P1", kPrinterProgId);
  roots.putDevice(L"POSPrinter", L"P2", kPrinterProgId);
  roots.putDevice(L"CashDrawer", L"Box", kDrawerProgId, {{L"Uses", L"P1"}, {L"Drawer", L"2"}});
  start();
  HWND drawer = showPage(1);
  ASSERT_NE(nullptr, drawer);
  HWND uses = GetDlgItem(drawer, IDC_USES_PRINTER);
  const std::vector<std::wstring> all = {L"", L"P1", L"P2"};
  for (int index : {2, 1, 2}) {
    choose(drawer, IDC_USES_PRINTER, index);
    EXPECT_EQ(all, items(uses)) << index;
    EXPECT_EQ(all[index], textOf(uses));
  }
  choose(drawer, IDC_USES_PRINTER, 0);
  EXPECT_EQ(all, items(uses));
  EXPECT_EQ(0, SendMessageW(uses, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, view->drawerPage().modified());
  EXPECT_EQ(std::vector<std::wstring>{}, clickAnswering(drawer, IDC_SAVE, {}));
  EXPECT_EQ(0, view->drawerPage().modified());
  const RegValue saved = readValue(roots.machine(), kDrawers + L"\\Box", L"Uses");
  EXPECT_TRUE(saved.exists);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), saved.type);
  EXPECT_EQ(L"", saved.text);
  EXPECT_EQ(L"2", readValue(roots.machine(), kDrawers + L"\\Box", L"Drawer").text);
}

// Deleting a printer that cash drawers use names them in the question; deleted all the same, it
// says what they need now. Only drawers of this program count, whatever the spelling of their
// "Uses"; the drawer entries themselves are left as they were.
TEST_F(Windows, DeletingAPrinterNamesTheDrawersThatUseIt) {
  roots.putDevice(L"POSPrinter", L"Front", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  roots.putDevice(L"POSPrinter", L"Other", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  roots.putDevice(L"CashDrawer", L"Box", kDrawerProgId, {{L"Uses", L"posprinter\\FRONT"}});
  roots.putDevice(L"CashDrawer", L"Side", kDrawerProgId, {{L"Uses", L"front"}});
  roots.putDevice(L"CashDrawer", L"Far", kDrawerProgId, {{L"Uses", L"Other"}});
  roots.putDevice(L"CashDrawer", L"Alien", L"Acme.Drawer", {{L"Uses", L"Front"}});
  roots.putDevice(L"CashDrawer", L"Bare", kDrawerProgId);
  const std::string drawersBefore = keySnapshot(roots.machine(), kDrawers);
  start();
  HWND drawer = showPage(1);
  ASSERT_NE(nullptr, drawer);
  showPage(0);
  selectDevice(printer, L"Front");
  ASSERT_EQ(L"Front", view->printerPage().deviceName());

  const std::wstring question =
      L"Deleting Device Name <Front>.\r\n\r\nCash drawers <Box>, <Side> use this printer: "
      L"without it those drawers cannot be opened.\r\n\r\nAre you sure?";
  EXPECT_EQ(std::vector<std::wstring>{question},
            clickAnswering(printer, IDC_DELETE, {{L"Confirm Deletion", IDNO}}));
  EXPECT_TRUE(keyExists(roots.machine(), kPrinters + L"\\Front"));

  const std::vector<std::wstring> texts = clickAnswering(
      printer, IDC_DELETE, {{L"Confirm Deletion", IDYES}, {L"Printer Deleted", IDOK}});
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(question, texts[0]);
  EXPECT_EQ(L"Cash drawers <Box>, <Side> still name the deleted printer <Front> and cannot be "
            L"opened. Choose another printer under \"Uses Printer\" on the Cash Drawer(s) page for "
            L"each of them, and save.",
            texts[1]);
  EXPECT_FALSE(keyExists(roots.machine(), kPrinters + L"\\Front"));
  EXPECT_EQ(drawersBefore, keySnapshot(roots.machine(), kDrawers));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"Other"}), items(GetDlgItem(drawer, IDC_USES_PRINTER)));

  // The drawer page's own unsaved choice counts too, named alone.
  roots.putDevice(L"POSPrinter", L"Front", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  ASSERT_EQ(0, view->printerPage().ReadClassKey());
  view->printerPage().FillDeviceList();
  view->RefreshDrawerPrinterList();
  showPage(1);
  selectDevice(drawer, L"Far");
  choose(drawer, IDC_USES_PRINTER, findItem(GetDlgItem(drawer, IDC_USES_PRINTER), L"Front"));
  ASSERT_EQ(2, view->drawerPage().modified());
  showPage(0);
  selectDevice(printer, L"Front");
  const std::vector<std::wstring> again = clickAnswering(
      printer, IDC_DELETE, {{L"Confirm Deletion", IDYES}, {L"Printer Deleted", IDOK}});
  ASSERT_EQ(2u, again.size());
  EXPECT_EQ(L"Deleting Device Name <Front>.\r\n\r\nCash drawers <Box>, <Far>, <Side> use this "
            L"printer: without it those drawers cannot be opened.\r\n\r\nAre you sure?",
            again[0]);
  EXPECT_FALSE(keyExists(roots.machine(), kPrinters + L"\\Front"));
}

// An alternate name may not be the name of a device of the class, in any case and whoever's
// device it is: the name dialog refuses it and stays, and nothing is written.
TEST_F(Windows, NewAlternateNameMayNotBeADeviceName) {
  roots.putDevice(L"POSPrinter", L"Sim", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  roots.putDevice(L"POSPrinter", L"DemoPrinter", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  roots.putDevice(L"POSPrinter", L"Acme1", L"Acme.Printer");
  start();
  selectDevice(printer, L"Sim");
  ASSERT_EQ(L"Sim", view->printerPage().deviceName());
  const std::string before = keySnapshot(roots.machine(), kPrinters);
  const std::wstring taken[] = {L"DEMOPRINTER", L"Sim", L"acme1"};
  std::vector<std::wstring> refusals;
  bool stayed = true;
  std::atomic<bool> done(false);
  Watcher names([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Add Alternate Name");
    for (size_t i = 0; dialog && i < std::size(taken); ++i) {
      typeText(GetDlgItem(dialog, IDC_ADD_NAME), taken[i]);
      press(dialog, IDOK);
      HWND box = nullptr;
      waitUntil([&] {
        return !IsWindow(dialog) || (box = findTopWindow(kSelf, L"Invalid Entry")) != nullptr;
      });
      if (!box) break;
      refusals.push_back(messageText(box));
      press(box, IDOK);
      waitUntil([&] { return !IsWindow(box); });
      stayed = stayed && IsWindow(dialog);
    }
    if (dialog && IsWindow(dialog)) press(dialog, IDCANCEL);
    done = true;
  });
  click(printer, IDC_NEW_ALTERNATE);
  // The watcher reads this thread's windows: they answer while it works.
  waitUntil([&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return done.load();
  });
  names.finish();
  EXPECT_EQ(before, keySnapshot(roots.machine(), kPrinters));
  ASSERT_EQ(std::size(taken), refusals.size());
  for (size_t i = 0; i < refusals.size(); ++i)
    EXPECT_EQ(L"Name <" + taken[i] + L"> is invalid because it is the name of a device.", refusals[i]);
  EXPECT_TRUE(stayed);

  // A name of no device is taken and written at once.
  {
    Watcher w([&] {
      HWND dialog = waitForTopWindow(kSelf, L"Add Alternate Name");
      if (!dialog) return;
      typeText(GetDlgItem(dialog, IDC_ADD_NAME), L"Simulated");
      press(dialog, IDOK);
    });
    click(printer, IDC_NEW_ALTERNATE);
  }
  EXPECT_EQ(L"Sim", readValue(roots.machine(), kPrinters, L"Simulated").text);
}

TEST_F(Windows, FrameSnapsBackAndShowsAbout) {
  start();
  RECT before;
  GetWindowRect(frame.hwnd(), &before);
  MoveWindow(frame.hwnd(), before.left, before.top, before.right - before.left + 150,
             before.bottom - before.top + 90, TRUE);
  RECT after;
  GetWindowRect(frame.hwnd(), &after);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
  EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);

  HMENU system = GetSystemMenu(frame.hwnd(), FALSE);
  const int count = GetMenuItemCount(system);
  wchar_t text[64] = {};
  GetMenuStringW(system, count - 1, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(L"About...", text);
  EXPECT_EQ(IDM_ABOUTBOX, static_cast<int>(GetMenuItemID(system, count - 1)));
  EXPECT_NE(0u, GetMenuState(system, count - 2, MF_BYPOSITION) & MF_SEPARATOR);

  bool seen = false;
  {
    Watcher w([&] {
      HWND about = waitForTopWindow(kSelf, L"About Tillset");
      seen = about != nullptr;
      if (about) press(about, IDOK);
    });
    SendMessageW(frame.hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(IsWindow(frame.hwnd()));

  // The About page shows the registered library's version.
  const std::wstring library = programFolder() + L"Pravex.dll";
  setValue(roots.classes(), std::wstring(L"CLSID\\") + kPrinterClassId + L"\\InprocServer32", L"",
           REG_SZ, library.c_str(), static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t)));
  HWND about = showPage(2);
  EXPECT_EQ(L"VELK OPOS Release 1.13.1", textOf(GetDlgItem(about, IDC_RELEASE)));
  EXPECT_EQ(L"OPOS Service Object Compliance 1.13", textOf(GetDlgItem(about, IDC_COMPLIANCE)));
}

TEST_F(Windows, KeysOfTheFrameReachTheActivePageOnce) {
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  start();
  MSG drained;
  while (PeekMessageW(&drained, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&drained);
  MSG key = {};
  key.hwnd = view->hwnd();
  key.message = WM_KEYDOWN;
  key.wParam = VK_TAB;
  EXPECT_FALSE(view->PreTranslateMessage(&key));  // goes on to the view as well
  MSG copy = {};
  ASSERT_TRUE(PeekMessageW(&copy, printer, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ(static_cast<WPARAM>(VK_TAB), copy.wParam);
  // The copy is the page's own key now: the page handles it and nothing is posted again.
  EXPECT_TRUE(view->PreTranslateMessage(&copy));
  MSG again = {};
  EXPECT_FALSE(PeekMessageW(&again, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE));
  // Keys of the page's controls are the page's alone.
  MSG control = {};
  control.hwnd = item(printer, IDC_DEVICE_NAME);
  control.message = WM_KEYDOWN;
  control.wParam = VK_TAB;
  EXPECT_TRUE(view->PreTranslateMessage(&control));
  EXPECT_FALSE(PeekMessageW(&again, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE));
}

TEST_F(Windows, TraceDialogSelectsAndStoresLevels) {
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"TraceLevel", L"950"}, {L"TraceMaxSize", L"1000"}});
  start();
  std::wstring shown;
  Watcher w([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Configure Tracing");
    if (!dialog) return;
    shown = textOf(GetDlgItem(dialog, IDC_TRACE_LEVEL));
    choose(dialog, IDC_TRACE_LEVEL, 11);
    typeText(GetDlgItem(dialog, IDC_TRACE_FILE), L"till0123456789abcdef");
    press(dialog, IDOK);
  });
  click(printer, IDC_TRACING);
  w.finish();
  EXPECT_EQ(L"900 = Warning", shown);
  std::wstring level, file, size;
  view->printerPage().settingsMap().get(L"TraceLevel", level);
  view->printerPage().settingsMap().get(L"TraceFile", file);
  view->printerPage().settingsMap().get(L"TraceMaxSize", size);
  EXPECT_EQ(L"100 = Debugging", level);
  EXPECT_EQ(L"till0123456789a", file);
  EXPECT_EQ(L"1000", size);
  EXPECT_EQ(2, view->printerPage().modified());
}

// A level of 0 (every line traced) shows as the level it is, and opening the dialog and leaving
// it with OK changes nothing.
TEST_F(Windows, TraceDialogShowsWhatLevelZeroMeans) {
  roots.putDevice(L"POSPrinter", L"Demo", kPrinterProgId, {{L"Model", L"ZEB-M21"}, {L"TraceLevel", L"0"}});
  const std::string before = keySnapshot(roots.machine(), kPrinters + L"\\Demo");
  start();
  std::wstring shown;
  std::vector<std::wstring> levels;
  Watcher w([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Configure Tracing");
    if (!dialog) return;
    shown = textOf(GetDlgItem(dialog, IDC_TRACE_LEVEL));
    levels = items(GetDlgItem(dialog, IDC_TRACE_LEVEL));
    press(dialog, IDOK);
  });
  click(printer, IDC_TRACING);
  w.finish();
  EXPECT_EQ(L"0 = All", shown);
  ASSERT_EQ(13u, levels.size());
  EXPECT_EQ(L"", levels.front());
  EXPECT_EQ(L"0 = All", levels.back());
  EXPECT_EQ(0, view->printerPage().modified());
  EXPECT_FALSE(IsWindowEnabled(item(printer, IDC_SAVE)));
  EXPECT_EQ(before, keySnapshot(roots.machine(), kPrinters + L"\\Demo"));
}

// A trace file name the service would not use (it traces into "default.log" instead) is refused
// where it is typed, with a word why: the dialog stays, and neither the page nor the registry
// takes the name. A plain name goes through to the registry as before.
TEST_F(Windows, TraceDialogRefusesANameTheServiceWouldNotUse) {
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId,
                  {{L"Model", L"ZEB-M21"}, {L"TraceFile", L"till"}});
  const std::string before = keySnapshot(roots.machine(), kPrinters + L"\\Till");
  start();
  const std::wstring refused[] = {L"..\\..\\evil", L"logs/till", L"C:till", L"..till"};
  std::vector<std::wstring> texts;
  bool stayed = true;
  std::atomic<bool> done(false);
  Watcher w([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Configure Tracing");
    for (size_t i = 0; dialog && i < std::size(refused); ++i) {
      typeText(GetDlgItem(dialog, IDC_TRACE_FILE), refused[i]);
      press(dialog, IDOK);
      HWND box = nullptr;
      waitUntil([&] {
        return !IsWindow(dialog) || (box = findTopWindow(kSelf, L"Invalid Entry")) != nullptr;
      });
      if (!box) break;
      texts.push_back(messageText(box));
      press(box, IDOK);
      waitUntil([&] { return !IsWindow(box); });
      stayed = stayed && IsWindow(dialog) &&
               textOf(GetDlgItem(dialog, IDC_TRACE_FILE)) == refused[i];
    }
    if (dialog && IsWindow(dialog)) press(dialog, IDCANCEL);
    done = true;
  });
  click(printer, IDC_TRACING);
  // The watcher reads this thread's windows: they answer while it works.
  waitUntil([&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return done.load();
  });
  w.finish();
  EXPECT_EQ(std::size(refused), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(L"File Name <" + refused[i] + L"> is invalid because it contains \\, /, : or \"..\".",
              texts[i]);
  }
  EXPECT_TRUE(stayed);
  std::wstring file;
  view->printerPage().settingsMap().get(L"TraceFile", file);
  EXPECT_EQ(L"till", file);
  EXPECT_EQ(0, view->printerPage().modified());
  {
    // Whatever Save would ask is answered yes: nothing is there to save.
    GoAlong goAlong(kSelf);
    clickButton(printer, IDC_SAVE);
    goAlong.finish();
  }
  EXPECT_EQ(before, keySnapshot(roots.machine(), kPrinters + L"\\Till"));

  // A plain name, even one with a dot or a percent sign, is taken and saved.
  Watcher plain([&] {
    HWND dialog = waitForTopWindow(kSelf, L"Configure Tracing");
    if (!dialog) return;
    typeText(GetDlgItem(dialog, IDC_TRACE_FILE), L"till.2%d");
    press(dialog, IDOK);
  });
  click(printer, IDC_TRACING);
  plain.finish();
  EXPECT_EQ(2, view->printerPage().modified());
  {
    GoAlong goAlong(kSelf);
    clickButton(printer, IDC_SAVE);
    goAlong.finish();
  }
  EXPECT_EQ(L"till.2%d", printerValue(L"Till", L"TraceFile").text);
}

// The wizard's first page, once it shows.
HWND waitForWizardPage(HWND& wizard) {
  wizard = waitForTopWindow(kSelf, L"Special Settings");
  if (!wizard) return nullptr;
  HWND page = nullptr;
  waitUntil([&] {
    for (HWND child = GetWindow(wizard, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (GetDlgItem(child, IDC_CONTRAST_SLIDER) && IsWindowVisible(child)) page = child;
    return page != nullptr;
  });
  return page;
}

TEST_F(Windows, SpecialWizardPreviewsAndCommitsClampedNumbers) {
  auto options = optionValues();
  options.push_back({L"Model", L"ZEB-M21"});
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, options);
  start();
  const std::wstring folder = programFolder();
  const std::wstring result = folder + kPreviewResult;
  DeleteFileW(result.c_str());

  std::string previewed;
  std::wstring keyboardText;
  Watcher w([&] {
    HWND wizard = nullptr;
    HWND page = waitForWizardPage(wizard);
    if (!page) return;
    // Contrast 40 with the third method (1:BayerM3) and a typed brightness beyond the range.
    SendMessageW(GetDlgItem(page, IDC_CONTRAST), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"40"));
    previewed = testsupport::readFile(result);
    SendMessageW(GetDlgItem(page, IDC_BRIGHTNESS), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"300"));
    // A keyboard move of the threshold slider reaches its edit.
    HWND slider = GetDlgItem(page, IDC_THRESHOLD_SLIDER);
    SendMessageW(slider, WM_KEYDOWN, VK_RIGHT, 0);
    keyboardText = textOf(GetDlgItem(page, IDC_THRESHOLD));
    for (int step = 0; step < 3; ++step) press(wizard, IDC_WIZ_NEXT);
  });
  click(printer, IDC_SPECIAL);
  w.finish();

  HMODULE dithra = LoadLibraryW((folder + L"Dithra.dll").c_str());
  ASSERT_NE(nullptr, dithra);
  auto convert = reinterpret_cast<BmpHalftoneProcFn>(
      reinterpret_cast<void*>(GetProcAddress(dithra, "BmpHalftoneProc")));
  ASSERT_NE(nullptr, convert);
  const std::string direct = mutil::toAnsi(folder + L"direct.bmp");
  ASSERT_EQ(0, convert(mutil::toAnsi(folder + kPreviewSource).c_str(), 1, 40, 0, 0,
                       direct.c_str()));
  FreeLibrary(dithra);
  EXPECT_FALSE(previewed.empty());
  EXPECT_EQ(testsupport::readFile(folder + L"direct.bmp"), previewed);

  EXPECT_EQ(L"1", keyboardText);
  const mutil::MConfigMap& map = view->printerPage().settingsMap();
  std::wstring contrast, brightness, threshold, method;
  map.get(L"OptionDefaultBmpHalftoneProcCtrs", contrast);
  map.get(L"OptionDefaultBmpHalftoneProcBrt", brightness);
  map.get(L"OptionDefaultBmpHalftoneProcThreshold", threshold);
  map.get(L"OptionDefaultBmpHalftoneProcMethod", method);
  EXPECT_EQ(L"40", contrast);
  EXPECT_EQ(L"255", brightness);
  EXPECT_EQ(L"1", threshold);
  EXPECT_EQ(L"1:BayerM3", method);
  EXPECT_EQ(2, view->printerPage().modified());
}

// Next and Back move the tab strip with the page they show, so that the strip never marks
// another page than the one shown; a tab click shows its page and leaves the buttons alone.
TEST_F(Windows, SpecialWizardTabStripFollowsThePageShown) {
  auto options = optionValues();
  options.push_back({L"Model", L"ZEB-M21"});
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, options);
  start();
  std::vector<int> marked;
  std::vector<bool> shownFits;
  std::wstring nextAfterClick;
  bool backAfterClick = false;
  Watcher w([&] {
    HWND wizard = nullptr;
    if (!waitForWizardPage(wizard)) return;
    HWND tab = GetDlgItem(wizard, IDC_WIZ_TAB);
    const int pageControl[3] = {IDC_CONTRAST_SLIDER, IDC_CUT_FORMAT, IDC_CHARACTER_SET};
    auto note = [&] {
      const int index = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
      marked.push_back(index);
      shownFits.push_back(index >= 0 && index < 3 && visiblePageWith(wizard, pageControl[index]));
    };
    auto step = [&](int button, int expectShown) {
      clickButton(wizard, button);
      waitForPageWith(wizard, pageControl[expectShown]);
      note();
    };
    step(IDC_WIZ_NEXT, 1);
    step(IDC_WIZ_NEXT, 2);
    step(IDC_WIZ_BACK, 1);
    // The first tab, clicked.
    SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    NMHDR header = {tab, IDC_WIZ_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(wizard, WM_NOTIFY, IDC_WIZ_TAB, reinterpret_cast<LPARAM>(&header));
    waitForPageWith(wizard, pageControl[0]);
    note();
    nextAfterClick = textOf(GetDlgItem(wizard, IDC_WIZ_NEXT));
    backAfterClick = IsWindowEnabled(GetDlgItem(wizard, IDC_WIZ_BACK)) != FALSE;
    step(IDC_WIZ_NEXT, 1);
    postClick(wizard, IDC_WIZ_CANCEL);
  });
  click(printer, IDC_SPECIAL);
  w.finish();
  EXPECT_EQ((std::vector<int>{1, 2, 1, 0, 1}), marked);
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), shownFits);
  EXPECT_EQ(L"&Next", nextAfterClick);
  EXPECT_TRUE(backAfterClick);
}

// A list the model offers nothing for (the margins on every model but ZOK-D10) is shown
// disabled with the stored value, and the wizard's commit leaves that value alone; a value that
// was never stored gets what Save would give it, so Save has nothing to ask.
TEST_F(Windows, SpecialSettingsKeepWhatTheModelDoesNotOffer) {
  auto options = optionValues();
  for (auto& option : options) {
    if (option.first == L"OptionLeftMargin") option.second = L"3";
    if (option.first == L"OptionRightMargin") option.second = L"4";
  }
  auto till = options;
  till.push_back({L"Model", L"ZEB-M21"});
  till.push_back({L"IOType", L"RS232"});
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, till);
  auto kiosk = options;
  kiosk.push_back({L"Model", L"ZOK-D10"});
  kiosk.push_back({L"IOType", L"RS232"});
  kiosk.push_back({L"TST2SideMode", L"0"});
  roots.putDevice(L"POSPrinter", L"Kiosk", kPrinterProgId, kiosk);
  roots.putDevice(L"POSPrinter", L"Fresh", kPrinterProgId, {{L"Model", L"ZEB-M21"}, {L"IOType", L"RS232"}});
  start();

  struct Margins {
    bool enabled[2];
    std::wstring shown[2];
  };
  // Runs the wizard to its end; on the third page the left margin becomes leftChoice, if any.
  auto runWizard = [&](const wchar_t* leftChoice) {
    Margins margins = {};
    Watcher w([&] {
      HWND wizard = waitForTopWindow(kSelf, L"Special Settings");
      if (!wizard) return;
      for (int control : {IDC_CONTRAST_SLIDER, IDC_CUT_FORMAT}) {
        if (!waitForPageWith(wizard, control)) return;
        postClick(wizard, IDC_WIZ_NEXT);
      }
      HWND third = waitForPageWith(wizard, IDC_CHARACTER_SET);
      if (!third) return;
      const int ids[2] = {IDC_LEFT_MARGIN, IDC_RIGHT_MARGIN};
      for (int side = 0; side < 2; ++side) {
        margins.enabled[side] = IsWindowEnabled(GetDlgItem(third, ids[side])) != FALSE;
        margins.shown[side] = textOf(GetDlgItem(third, ids[side]));
      }
      if (leftChoice)
        choose(third, IDC_LEFT_MARGIN, findItem(GetDlgItem(third, IDC_LEFT_MARGIN), leftChoice));
      postClick(wizard, IDC_WIZ_NEXT);
    });
    click(printer, IDC_SPECIAL);
    return margins;
  };
  auto saveAsking = [&] {
    GoAlong goAlong(kSelf);
    click(printer, IDC_SAVE);
    return goAlong.finish();
  };
  auto stored = [&](const wchar_t* device, const wchar_t* name) { return printerValue(device, name).text; };

  selectDevice(printer, L"Till");
  Margins margins = runWizard(nullptr);
  EXPECT_FALSE(margins.enabled[0]);
  EXPECT_FALSE(margins.enabled[1]);
  EXPECT_EQ(L"3", margins.shown[0]);
  EXPECT_EQ(L"4", margins.shown[1]);
  std::wstring left, right;
  view->printerPage().settingsMap().get(L"OptionLeftMargin", left);
  view->printerPage().settingsMap().get(L"OptionRightMargin", right);
  EXPECT_EQ(L"3", left);
  EXPECT_EQ(L"4", right);
  EXPECT_EQ(std::vector<std::wstring>(), saveAsking());
  EXPECT_EQ(L"3", stored(L"Till", L"OptionLeftMargin"));
  EXPECT_EQ(L"4", stored(L"Till", L"OptionRightMargin"));

  // Never stored: what Save would write, without asking.
  selectDevice(printer, L"Fresh");
  runWizard(nullptr);
  EXPECT_EQ(std::vector<std::wstring>(), saveAsking());
  EXPECT_EQ(L"7", stored(L"Fresh", L"OptionLeftMargin"));
  EXPECT_EQ(L"9", stored(L"Fresh", L"OptionRightMargin"));
  EXPECT_EQ(L"one bitmap pixel per printer dot", stored(L"Fresh", L"OptionDefaultBitmapPrintTimes"));

  // The model that offers margins: the lists are live and the choice is stored.
  selectDevice(printer, L"Kiosk");
  margins = runWizard(L"5");
  EXPECT_TRUE(margins.enabled[0]);
  EXPECT_TRUE(margins.enabled[1]);
  EXPECT_EQ(L"3", margins.shown[0]);
  EXPECT_EQ(std::vector<std::wstring>(), saveAsking());
  EXPECT_EQ(L"4", stored(L"Kiosk", L"OptionRightMargin"));
  EXPECT_EQ(L"5", stored(L"Kiosk", L"OptionLeftMargin"));
}

// What the preview page draws into one of its two pictures, through the page's own drawing, as
// 32-bit pixels row by row from the top.
struct Drawn {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;

  // The pixels inside the picture's frame that are not the dialog's background.
  int inked() const {
    const DWORD face = GetSysColor(COLOR_BTNFACE);
    const DWORD background = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    int count = 0;
    for (int y = 3; y < height - 3; ++y)
      for (int x = 3; x < width - 3; ++x)
        if ((pixels[static_cast<size_t>(y * width + x)] & 0xFFFFFF) != background) ++count;
    return count;
  }
  // Pixels inside the frame whose three channels all lie in low..high.
  int count(int low, int high) const {
    int n = 0;
    for (int y = 3; y < height - 3; ++y) {
      for (int x = 3; x < width - 3; ++x) {
        const DWORD p = pixels[static_cast<size_t>(y * width + x)];
        bool inside = true;
        for (int shift : {0, 8, 16}) {
          const int channel = static_cast<int>((p >> shift) & 0xFF);
          inside = inside && channel >= low && channel <= high;
        }
        n += inside;
      }
    }
    return n;
  }
};

// The pixels that draw(dc) leaves in a width x height 32-bit picture, top row first.
template <class Draw>
std::vector<DWORD> pixelsDrawnBy(int width, int height, Draw draw) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  draw(dc);
  GdiFlush();
  const DWORD* p = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(p, p + width * height);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

Drawn drawnPicture(HWND page, int id) {
  Drawn drawn;
  HWND picture = GetDlgItem(page, id);
  RECT client;
  GetClientRect(picture, &client);
  drawn.width = client.right;
  drawn.height = client.bottom;
  drawn.pixels = pixelsDrawnBy(drawn.width, drawn.height, [&](HDC dc) {
    DRAWITEMSTRUCT item = {ODT_STATIC, static_cast<UINT>(id), 0, ODA_DRAWENTIRE, 0, picture, dc,
                           client, 0};
    SendMessageW(page, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
  });
  return drawn;
}

// The same 24-bit picture with its rows stored from the top (a negative height).
std::string topDown(const std::string& bmp) {
  auto le32 = [&](size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint8_t>(bmp[at]) |
                                     static_cast<std::uint8_t>(bmp[at + 1]) << 8 |
                                     static_cast<std::uint8_t>(bmp[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(bmp[at + 3])) << 24);
  };
  const int width = le32(18);
  const int height = le32(22);
  const size_t offset = static_cast<size_t>(le32(10));
  const size_t rowBytes = (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
  std::string flipped = bmp;
  for (int y = 0; y < height; ++y)
    flipped.replace(offset + static_cast<size_t>(y) * rowBytes, rowBytes,
                    bmp.substr(offset + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes));
  const std::int32_t negative = -height;
  for (int i = 0; i < 4; ++i) flipped[22 + i] = static_cast<char>((negative >> (8 * i)) & 0xFF);
  return flipped;
}

// The preview draws what its sample picture and the conversion give now: a missing or broken
// sample shows nothing on either side, whatever an earlier conversion left beside the program;
// a sample stored top-down draws as the same picture stored bottom-up does.
TEST_F(Windows, PreviewShowsOnlyWhatTheSampleGivesNow) {
  auto options = optionValues();
  options.push_back({L"Model", L"ZEB-M21"});
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, options);
  const std::wstring sample = programFolder() + kPreviewSource;
  const std::string original = testsupport::readFile(sample);
  ASSERT_FALSE(original.empty());
  struct Restore {
    std::wstring path;
    std::string bytes;
    ~Restore() { testsupport::writeFile(path, bytes); }
  } restore = {sample, original};
  start();

  // What the After box says, beside what it draws.
  std::wstring afterText;
  auto preview = [&](Drawn& before, Drawn& after) {
    Watcher w([&] {
      HWND wizard = nullptr;
      HWND page = waitForWizardPage(wizard);
      if (!page) return;
      before = drawnPicture(page, IDC_BEFORE);
      after = drawnPicture(page, IDC_AFTER);
      afterText = textOf(GetDlgItem(page, IDC_AFTER));
      postClick(wizard, IDC_WIZ_CANCEL);
    });
    click(printer, IDC_SPECIAL);
  };

  Drawn bottomUpBefore, after;
  preview(bottomUpBefore, after);
  EXPECT_EQ(L"", afterText);
  EXPECT_GT(bottomUpBefore.inked(), 1000);
  // A halftone of black and white dots, shrunk with the halftone stretch: dark and light.
  EXPECT_GT(after.count(0, 80), 500);
  EXPECT_GT(after.count(200, 255), 500);
  ASSERT_TRUE(testsupport::fileExists(programFolder() + kPreviewResult));

  const struct {
    const char* what;
    bool present;
    std::string bytes;
  } gone[] = {{"missing", false, ""}, {"broken", true, std::string("BM") + std::string(80, '\x7F')}};
  for (const auto& c : gone) {
    if (c.present) testsupport::writeFile(sample, c.bytes);
    else DeleteFileW(sample.c_str());
    Drawn before;
    preview(before, after);
    EXPECT_EQ(0, before.inked()) << c.what;
    EXPECT_EQ(0, after.inked()) << c.what;
    EXPECT_EQ(L"", afterText) << c.what;
    // What an earlier conversion wrote stays beside the program; it is just not shown.
    EXPECT_TRUE(testsupport::fileExists(programFolder() + kPreviewResult)) << c.what;
  }

  testsupport::writeFile(sample, topDown(original));
  Drawn topDownBefore;
  preview(topDownBefore, after);
  EXPECT_GT(topDownBefore.inked(), 1000);
  EXPECT_TRUE(topDownBefore.pixels == bottomUpBefore.pixels);
  // The conversion takes no picture stored top-down: no picture after it, but the words why,
  // drawn in the box.
  EXPECT_EQ(L"The image library does not convert pictures stored top-down, as FACE.bmp is.",
            afterText);
  EXPECT_GT(after.inked(), 0);
  EXPECT_LT(after.inked(), after.width * after.height / 4) << "a few words, not a picture";
}

// A window's pixels as they are on the screen now.
std::vector<DWORD> screenPixels(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HDC screen = GetDC(window);
  std::vector<DWORD> pixels = pixelsDrawnBy(client.right, client.bottom, [&](HDC dc) {
    BitBlt(dc, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
  });
  ReleaseDC(window, screen);
  return pixels;
}

// Where a slider's thumb stands, read back from the control, as a share of its channel: 0 at
// the left end, 1 at the right.
double thumbShare(HWND slider) {
  RECT channel = {}, thumb = {};
  SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  const double centre = (thumb.left + thumb.right) / 2.0;
  return (centre - channel.left) / (channel.right - channel.left);
}

// The three sliders stand where their values put them within their ranges, and a moved thumb
// leaves nothing behind.
TEST_F(Windows, SliderThumbsStandAtTheirValues) {
  auto options = optionValues();
  options.push_back({L"Model", L"ZEB-M21"});
  for (auto& option : options)
    if (option.first == L"OptionDefaultBmpHalftoneProcThreshold") option.second = L"128";
  roots.putDevice(L"POSPrinter", L"Till", kPrinterProgId, options);
  start();
  struct Seen {
    double share[3] = {-1, -1, -1};
    double moved[3] = {-1, -1, -1};
    bool clean[3] = {};
  } seen;
  Watcher w([&] {
    HWND wizard = nullptr;
    HWND page = waitForWizardPage(wizard);
    if (!page) return;
    const int sliders[3] = {IDC_CONTRAST_SLIDER, IDC_BRIGHTNESS_SLIDER, IDC_THRESHOLD_SLIDER};
    for (int index = 0; index < 3; ++index) {
      HWND slider = GetDlgItem(page, sliders[index]);
      seen.share[index] = thumbShare(slider);
      // The End key, as the keyboard gives it, moves the thumb to the right end.
      SendMessageW(slider, WM_KEYDOWN, VK_END, 0);
      SendMessageW(slider, WM_KEYUP, VK_END, 0);
      UpdateWindow(slider);
      seen.moved[index] = thumbShare(slider);
      const std::vector<DWORD> drawn = screenPixels(slider);
      RedrawWindow(slider, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      seen.clean[index] = drawn == screenPixels(slider);
    }
    postClick(wizard, IDC_WIZ_CANCEL);
  });
  click(printer, IDC_SPECIAL);
  w.finish();
  // Contrast and brightness 0 in -255..255, threshold 128 in 0..255: the middle each time.
  const double tolerance = 0.03;
  for (int index = 0; index < 3; ++index) {
    EXPECT_NEAR(0.5, seen.share[index], tolerance) << "slider " << index;
    EXPECT_NEAR(1.0, seen.moved[index], tolerance) << "slider " << index;
    EXPECT_TRUE(seen.clean[index]) << "slider " << index;
  }
}

TEST_F(Windows, PreviewPaintsNothingForABrokenSample) {
  const std::wstring folder = programFolder();
  testsupport::writeFile(folder + L"broken.bmp", std::string("BM\x10\x00", 4));
  DibFile picture;
  EXPECT_FALSE(picture.load(folder + L"broken.bmp"));
  EXPECT_FALSE(picture.valid());
  std::string header = testsupport::readFile(folder + kPreviewSource);
  header.resize(200);  // rows cut off
  testsupport::writeFile(folder + L"short.bmp", header);
  EXPECT_FALSE(picture.load(folder + L"short.bmp"));
  ASSERT_TRUE(picture.load(folder + kPreviewSource));
  EXPECT_EQ(160, picture.width());
  EXPECT_EQ(24, picture.bitsPerPixel());
}

// ---- captions --------------------------------------------------------------------------------

INT_PTR CALLBACK plainDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Draws a control like the one given (class, style, text, font, enabled or not) at a size of
// its own through its own painting, and answers the box around what it drew that is not the
// dialog's background, leaving out a border of inset pixels.
RECT inkBox(HWND like, bool enabled, int width, int height, int inset, const wchar_t* append = L"") {
  wchar_t className[64] = {};
  GetClassNameW(like, className, 64);
  HWND parent = GetParent(like);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(like, GWL_STYLE));
  HWND control = CreateWindowExW(0, className, (textOf(like) + append).c_str(),
                                 (style & ~(WS_VISIBLE | WS_DISABLED)) | WS_CHILD, 0, 0, width,
                                 height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, SendMessageW(like, WM_GETFONT, 0, 0), FALSE);
  EnableWindow(control, enabled);
  const std::vector<DWORD> pixels = pixelsDrawnBy(width, height, [&](HDC dc) {
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                 PRF_CLIENT | PRF_ERASEBKGND);
  });
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const DWORD background = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  RECT box = {width, height, -1, -1};
  for (int y = inset; y < height - inset; ++y)
    for (int x = inset; x < width - inset; ++x)
      if ((pixels[y * width + x] & 0xFFFFFF) != background) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  DestroyWindow(control);
  return box;
}

// The size text takes in a control's font, laid out with flags within width.
SIZE textSize(HWND control, const std::wstring& text, UINT flags, int width) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT rect = {0, 0, width, 0};
  DrawTextW(dc, text.c_str(), -1, &rect, flags | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {rect.right, rect.bottom};
}

// Why a control's caption does not show whole, or empty when it does.
std::string clipped(HWND control) {
  const std::wstring text = textOf(control);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
  if (text.empty() || !(style & WS_VISIBLE)) return "";
  wchar_t className[64] = {};
  GetClassNameW(control, className, 64);
  RECT client;
  GetClientRect(control, &client);
  char why[160] = {};
  if (_wcsicmp(className, L"Static") == 0) {
    const DWORD kind = style & SS_TYPEMASK;
    if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP)
      return "";
    const UINT flags = DT_EXPANDTABS | (kind == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK) |
                       ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
    const SIZE need = textSize(control, text, flags, client.right);
    if (need.cx > client.right || need.cy > client.bottom)
      std::snprintf(why, sizeof why, "text needs %ldx%ld, has %ldx%ld", need.cx, need.cy,
                    client.right, client.bottom);
    return why;
  }
  if (_wcsicmp(className, L"Button") != 0) return "";
  const DWORD kind = style & BS_TYPEMASK;
  if (kind == BS_GROUPBOX) {
    const SIZE need = textSize(control, text, DT_SINGLELINE, 0);
    // The title stands a little in from the frame's corner, with a gap on either side.
    if (need.cx + 16 > client.right)
      std::snprintf(why, sizeof why, "title needs %ld, has %ld", need.cx + 16, client.right);
    return why;
  }
  // Drawn as it is and with room to spare, enabled and disabled: what it draws must not grow.
  // A disabled caption is drawn without smoothing into a picture as wide as the smoothed text
  // measures, which can be narrower: one more blank at its end must not show more of it.
  const int inset = (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) ? 4 : 0;
  for (bool enabled : {true, false}) {
    const RECT own = inkBox(control, enabled, client.right, client.bottom, inset);
    const RECT roomy = inkBox(control, enabled, client.right + 200, client.bottom * 2, inset);
    const RECT blank = inkBox(control, enabled, client.right + 200, client.bottom * 2, inset, L" ");
    if (own.right - own.left < roomy.right - roomy.left || own.bottom - own.top < roomy.bottom - roomy.top)
      std::snprintf(why, sizeof why, "%s draws %ldx%ld, with room %ldx%ld",
                    enabled ? "enabled" : "disabled", own.right - own.left, own.bottom - own.top,
                    roomy.right - roomy.left, roomy.bottom - roomy.top);
    else if (roomy.right - roomy.left < blank.right - blank.left)
      std::snprintf(why, sizeof why, "%s draws %ld wide, with a blank after it %ld",
                    enabled ? "enabled" : "disabled", roomy.right - roomy.left,
                    blank.right - blank.left);
    if (*why) return why;
  }
  return "";
}

// Every caption of every dialog shows whole in the fonts the program runs with: labels, buttons
// (enabled and disabled), check boxes, radio buttons and group boxes, with the texts the program
// puts there at run time too; and so do those of the drawer's health dialog in Pravex.dll.
TEST(Layout, EveryCaptionShowsWhole) {
  struct Template {
    HMODULE module;
    int id;
  };
  HMODULE self = GetModuleHandleW(nullptr);
  HMODULE pravex = LoadLibraryExW((programFolder() + L"Pravex.dll").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, pravex);
  const int kDrawerHealth = 104;
  const Template templates[] = {
      {self, IDD_ABOUTBOX},  {self, IDD_PRINTER},  {self, IDD_CASHDRAWER}, {self, IDD_ABOUTPAGE},
      {self, IDD_ADD},       {self, IDD_TRACE},    {self, IDD_RS232},      {self, IDD_USB},
      {self, IDD_ETHERNET},  {self, IDD_PARALLEL}, {self, IDD_SPECIAL},    {self, IDD_SPECIAL1},
      {self, IDD_SPECIAL2},  {self, IDD_SPECIAL3}, {self, IDD_TWOSIDES},   {self, IDD_TWOSIDES1},
      {self, IDD_TWOSIDES2}, {self, IDD_TWOSIDES3}, {self, IDD_TWOSIDES4}, {pravex, kDrawerHealth}};
  // Texts the program puts into controls while it runs.
  const struct {
    int templateId;
    int controlId;
    const wchar_t* text;
  } later[] = {
      {IDD_ADD, IDC_ADD_PROMPT, L"Enter new alternate device name:"},
      {IDD_PRINTER, IDC_INFO,
       L"Value <OptionDefaultBmpHalftoneProcThreshold> is longer than 1000 bytes: the entry "
       L"cannot be read whole and is shown read-only."},
      {IDD_CASHDRAWER, IDC_INFO, L"VELK POS Cash Drawer"},
      {IDD_ABOUTPAGE, IDC_RELEASE, L"VELK OPOS Release 65535.65535.65535"},
      {IDD_ABOUTPAGE, IDC_COMPLIANCE, L"OPOS Service Object Compliance 65535.65535"},
      {IDD_SPECIAL, IDC_WIZ_NEXT, L"O&K"},
      {IDD_TWOSIDES, IDC_TS_OKBACK, L"Back"},
  };
  // The pages are children: they stand in a dialog of their own.
  HWND host = CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_ADD), nullptr, &plainDialog, 0);
  ASSERT_NE(nullptr, host);
  int checked = 0;
  for (const Template& t : templates) {
    HWND dialog = CreateDialogParamW(t.module, MAKEINTRESOURCEW(t.id), host, &plainDialog, 0);
    ASSERT_NE(nullptr, dialog) << "template " << t.id;
    for (const auto& text : later)
      if (t.module == self && text.templateId == t.id) {
        HWND control = GetDlgItem(dialog, text.controlId);
        const std::string why = clipped(control);
        EXPECT_EQ("", why) << "template " << t.id << " control " << text.controlId << " as \""
                           << narrowText(textOf(control)) << "\"";
        SetWindowTextW(control, text.text);
      }
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
      const std::string why = clipped(control);
      EXPECT_EQ("", why) << "template " << t.id << " control " << GetDlgCtrlID(control) << " \""
                         << narrowText(textOf(control)) << "\"";
      ++checked;
    }
    DestroyWindow(dialog);
  }
  DestroyWindow(host);
  FreeLibrary(pravex);
  EXPECT_GT(checked, 200);
}

}  // namespace

// Runs the tests from a copy of this program in a folder of its own.
int main(int argc, char** argv) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t marker[8] = {};
  if (!GetEnvironmentVariableW(L"TILLSET_TEST_COPY", marker, 8)) {
    testsupport::TempDir folder;
    const std::wstring source = programFolder();
    const std::wstring copy = folder.file(L"config_windows.exe");
    for (const wchar_t* name : {L"Dithra.dll", L"FACE.bmp", L"Pravex.dll"})
      CopyFileW((source + name).c_str(), folder.file(name).c_str(), FALSE);
    if (!CopyFileW(self, copy.c_str(), FALSE)) return 2;
    SetEnvironmentVariableW(L"TILLSET_TEST_COPY", L"1");
    std::wstring command = L"\"" + copy + L"\"";
    for (int index = 1; index < argc; ++index) {
      std::string arg = argv[index];
      command += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(copy.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.path().c_str(), &startup, &process))
      return 2;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
  }
  setInstance(GetModuleHandleW(nullptr));
  OleInitialize(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
