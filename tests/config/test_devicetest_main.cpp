// The Test buttons of the printer and cash drawer pages, through the OPOS control objects: the
// tests' stand-in control object (registered for this process only) in front of the service
// library registered in the prefix, on a simulated printer. The page lists its devices from
// registry roots of the test's own; the control object and the service object read the machine's
// own device entries, which the tests make under the same names.
//
// The program starts itself again ("--hold") as a second process that claims a printer.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "costandin.h"
#include "devicetest.h"
#include "modelinfo.h"
#include "printertest.h"
#include "resource.h"
#include "tillsettest.h"

using namespace tillset;
using namespace tillsettest;
using printertest::Line;

namespace {

const DWORD kSelf = GetCurrentProcessId();
const int kPrinterAddress = 240;
const int kClaimedAddress = 241;
const int kSilentAddress = 242;
// The saved entry's printer answers; the address typed on the page has nobody listening.
const int kSavedAddress = 243;
const int kTypedAddress = 244;

const wchar_t* const kNoAnswer =
    L"The printer did not answer: check that it is switched on and connected, and the port "
    L"settings of the entry.";

// The status bar's message pane, read from another thread: the program's thread answers when
// it next pumps.
std::wstring statusText(HWND bar) {
  wchar_t text[1024] = {};
  DWORD_PTR ignored = 0;
  const DWORD_PTR length = SendMessageTimeoutW(bar, SB_GETTEXTLENGTHW, 0, 0, SMTO_NORMAL, 30000, &ignored)
                               ? ignored
                               : 0;
  if (LOWORD(length) >= 1024 ||
      !SendMessageTimeoutW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 30000,
                           &ignored))
    return L"<unread>";
  return text;
}

struct Shown {
  std::wstring text;
  HICON icon = nullptr;
  bool healthShown = false;
};

// The icon of a message box: its static control with an icon.
HICON boxIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    return reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  }
  return nullptr;
}

std::wstring member(const std::wstring& call) {
  return call.substr(0, call.find_first_of(L"(=?"));
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(main.start()); }

  // Clicks Test on the page and answers the outcome's box; first, when a health dialog of that
  // caption is expected, leaves it with Exit.
  Shown test(HWND page, const std::wstring& healthCaption = std::wstring()) {
    Shown shown;
    Watcher watcher([&] {
      if (!healthCaption.empty()) {
        HWND health = waitForTopWindow(kSelf, healthCaption, 120000);
        shown.healthShown = health != nullptr;
        if (health) press(health, IDOK);
      }
      HWND box = waitForTopWindow(kSelf, kTestResultsCaption, 120000);
      if (!box) return;
      shown.text = messageText(box);
      shown.icon = boxIcon(box);
      press(box, IDOK);
      waitUntil([&] { return !IsWindow(box); });
    });
    main.click(page, IDC_TEST);
    watcher.finish();
    return shown;
  }

  // A printer the page lists and the machine's registry holds.
  testsupport::TestRegKey printer(int address) {
    testsupport::TestRegKey entry = printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"TillsetTest");
    roots.putDevice(L"POSPrinter", entry.name(), kPrinterProgId, {{L"Model", L"ZEB-M21"}});
    return entry;
  }

  // Reloads the page's device list and selects the device.
  void select(HWND page, const std::wstring& name) {
    DevicePage& devices = page == main.printer ? static_cast<DevicePage&>(main.view->printerPage())
                                               : static_cast<DevicePage&>(main.view->drawerPage());
    ASSERT_EQ(0, devices.ReadClassKey());
    devices.FillDeviceList();
    // From nothing loaded, so that the device is loaded whatever its index.
    devices.LoadDevice(0);
    ASSERT_TRUE(main.selectDevice(page, name));
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TEST)));
  }

  const HICON error = LoadIconW(nullptr, IDI_HAND);
  const HICON information = LoadIconW(nullptr, IDI_ASTERISK);
  ScratchRoots roots;
  MainWindow main;
};

// A class factory that is there but makes no object: a control object of the class that does
// not offer the interface asked for.
class RefusingFactory : public IClassFactory {
 public:
  explicit RefusingFactory(HRESULT answer) : answer_(answer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    *out = nullptr;
    return answer_;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  HRESULT answer_;
};

// Without the control objects the outcome says so in words, and what to install, after the
// result as it was; any other failure of the creation keeps its result alone.
TEST_F(DeviceTest, WithoutControlObjectsTheCreationFailsWithItsResult) {
  const std::wstring notInstalled =
      L"\r\n\r\nThe OPOS control objects are not installed on this computer (class not "
      L"registered). Install the OPOS Common Control Objects, which hold the POSPrinter and "
      L"CashDrawer control objects, then test again.";
  testsupport::TestRegKey entry = printer(kPrinterAddress);
  select(main.printer, entry.name());
  Shown shown = test(main.printer);
  EXPECT_EQ(L"Failed creation of OPOS POSPrinter Common Control Object: HR 0x80040154" + notInstalled,
            shown.text);
  EXPECT_EQ(error, shown.icon);

  roots.putDevice(L"CashDrawer", L"Box", kDrawerProgId, {{L"Uses", entry.name()}});
  HWND drawer = main.showPage(1);
  select(drawer, L"Box");
  shown = test(drawer);
  EXPECT_EQ(L"Failed creation of OPOS Drawer Common Control Object: HR 0x80040154" + notInstalled,
            shown.text);
  EXPECT_EQ(error, shown.icon);

  static RefusingFactory factory(E_NOINTERFACE);
  struct Registered {
    DWORD cookie = 0;
    ~Registered() {
      if (cookie) CoRevokeClassObject(cookie);
    }
  } registered[2];
  const CLSID* classes[2] = {&CLSID_OposPosPrinterControl, &CLSID_OposCashDrawerControl};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(S_OK, CoRegisterClassObject(*classes[i], &factory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &registered[i].cookie));
  shown = test(drawer);
  EXPECT_EQ(L"Failed creation of OPOS Drawer Common Control Object: HR 0x80004002", shown.text);
  main.showPage(0);
  shown = test(main.printer);
  EXPECT_EQ(L"Failed creation of OPOS POSPrinter Common Control Object: HR 0x80004002", shown.text);
  EXPECT_EQ(error, shown.icon);
}

TEST_F(DeviceTest, PrinterIsOpenedClaimedEnabledCheckedAndShutDown) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  printersim::TcpServer tcp(sim, kPrinterAddress);
  testsupport::TestRegKey entry = printer(kPrinterAddress);
  select(main.printer, entry.name());
  const Shown shown = test(main.printer, L"OPOS Printer CheckHealth <" + entry.name() + L">");
  // The operator left the health dialog with Exit.
  EXPECT_TRUE(shown.healthShown);
  EXPECT_EQ(L"Successful <CheckHealth> of <" + entry.name() + L">: OPOS_SUCCESS (0)", shown.text);
  EXPECT_EQ(information, shown.icon);
  const std::vector<std::wstring> expected = {
      L"Open(" + entry.name() + L")=0", L"PowerNotify=1",     L"ClaimDevice(5000)=0",
      L"DeviceEnabled=true",            L"DeviceEnabled?true", L"CheckHealth(3)=0",
      L"DeviceEnabled=false",           L"ReleaseDevice=0",   L"Close=0"};
  EXPECT_EQ(expected, controls.calls());
  EXPECT_TRUE(sim.waitForCommand("GS a 0F", 5000)) << "the printer was initialised when enabled";
  EXPECT_TRUE(printertest::claimIsFree(printertest::claimName(Line::Tcp, kPrinterAddress)));
  EXPECT_EQ(0, controls.objects());
}

TEST_F(DeviceTest, OpenFailuresReleaseWithoutClosing) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  testsupport::TestRegKey badModel = printer(kPrinterAddress);
  badModel.setString(L"Model", L"ZEB-Q99");
  // A device of another service object runs the test as well, through what its entry names.
  testsupport::TestRegKey foreign = testsupport::TestRegKey::device(L"POSPrinter", L"TillsetForeign");
  foreign.setDefault(L"Acme.Printer");
  roots.putDevice(L"POSPrinter", foreign.name(), L"Acme.Printer");
  // Listed on the page, missing from the machine's registry.
  const std::wstring missing = testsupport::uniqueName(L"TillsetGone");
  roots.putDevice(L"POSPrinter", missing, kPrinterProgId);
  struct Case {
    std::wstring name;
    const wchar_t* result;
    int readOnly;
  };
  const Case cases[] = {{badModel.name(), L"OPOS_E_NOSERVICE (104)", 0},
                        {foreign.name(), L"OPOS_E_NOSERVICE (104)", 1},
                        {missing, L"OPOS_E_NOEXIST (109)", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    controls.clear();
    select(main.printer, c.name);
    EXPECT_EQ(c.readOnly, main.view->printerPage().readOnly());
    const Shown shown = test(main.printer);
    EXPECT_EQ(L"Failed <Open> of <" + c.name + L">: " + c.result, shown.text);
    EXPECT_EQ(error, shown.icon);
    ASSERT_EQ(1u, controls.calls().size());
    EXPECT_EQ(L"Open", member(controls.calls()[0]));
    EXPECT_EQ(0, controls.objects());
  }
}

// The second process: claims the printer and holds it until told to let go.
int holdPrinter(const std::wstring& device, const std::wstring& claimed, const std::wstring& release) {
  HANDLE claimedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, claimed.c_str());
  HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
  if (!claimedEvent || !releaseEvent) return 2;
  int status = 0;
  {
    printertest::PrinterObject holder;
    if (!holder.create() || holder.open(device) != 0 || holder.claim(0) != 0) {
      status = 3;
    } else {
      SetEvent(claimedEvent);
      DWORD index = 0;
      CoWaitForMultipleHandles(0, 120000, 1, &releaseEvent, &index);
      status = holder.close() == 0 ? 0 : 4;
    }
  }
  CloseHandle(claimedEvent);
  CloseHandle(releaseEvent);
  return status;
}

TEST_F(DeviceTest, APrinterClaimedElsewhereTimesOutAndIsShutDownAnyway) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  printersim::TcpServer tcp(sim, kClaimedAddress);
  testsupport::TestRegKey entry = printer(kClaimedAddress);
  const std::wstring stem = testsupport::uniqueName(L"TillsetClaim");
  HANDLE claimed = CreateEventW(nullptr, TRUE, FALSE, (stem + L"_claimed").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (stem + L"_release").c_str());
  ASSERT_TRUE(claimed && release);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold " + entry.name() + L" " + stem +
                         L"_claimed " + stem + L"_release";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder = {};
  ASSERT_TRUE(CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &holder));
  HANDLE waitFor[2] = {claimed, holder.hProcess};
  DWORD index = 0;
  ASSERT_EQ(S_OK, CoWaitForMultipleHandles(0, 60000, 2, waitFor, &index));
  ASSERT_EQ(0u, index) << "the second process ended before it held the claim";

  select(main.printer, entry.name());
  const Shown shown = test(main.printer);
  EXPECT_EQ(L"Failed <ClaimDevice> of <" + entry.name() + L">: OPOS_E_TIMEOUT (112)", shown.text);
  EXPECT_EQ(error, shown.icon);
  const std::vector<std::wstring> calls = controls.calls();
  const std::vector<std::wstring> expected = {L"Open(" + entry.name() + L")=0", L"PowerNotify=1",
                                              L"ClaimDevice(5000)=112", L"DeviceEnabled=false"};
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ(expected, std::vector<std::wstring>(calls.begin(), calls.begin() + 4));
  EXPECT_EQ(L"ReleaseDevice", member(calls[4]));
  EXPECT_EQ(L"Close=0", calls[5]);
  EXPECT_EQ(0, controls.objects());

  SetEvent(release);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder.hProcess, 60000));
  DWORD code = 1;
  GetExitCodeProcess(holder.hProcess, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
  CloseHandle(claimed);
  CloseHandle(release);
}

TEST_F(DeviceTest, DrawerTestOpensThroughItsOwnControlObject) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  printersim::TcpServer tcp(sim, kPrinterAddress);
  testsupport::TestRegKey printerKey = printer(kPrinterAddress);
  testsupport::TestRegKey entry = testsupport::TestRegKey::device(L"CashDrawer", L"TillsetBox");
  entry.setDefault(kDrawerProgId);
  entry.setString(L"Uses", printerKey.name());
  roots.putDevice(L"CashDrawer", entry.name(), kDrawerProgId, {{L"Uses", printerKey.name()}});
  HWND drawer = main.showPage(1);
  select(drawer, entry.name());
  const Shown shown =
      test(drawer, L"OPOS Cash Drawer CheckHealth <" + entry.name() + L">");
  // Enabled without a claim; the operator left the health dialog with Exit.
  EXPECT_TRUE(shown.healthShown);
  EXPECT_EQ(L"Successful <CheckHealth> of <" + entry.name() + L">: OPOS_SUCCESS (0)", shown.text);
  EXPECT_EQ(information, shown.icon);
  const std::vector<std::wstring> expected = {
      L"Open(" + entry.name() + L")=0", L"PowerNotify=1",    L"DeviceEnabled=true",
      L"DeviceEnabled?true",            L"CheckHealth(3)=0", L"Close=0"};
  EXPECT_EQ(expected, controls.calls());
  EXPECT_TRUE(sim.waitForCommand("GS a 0F", 5000)) << "the printer was initialised when enabled";
  EXPECT_EQ(0, controls.objects());
}

// A printer that never answers: while the test waits for it the status bar says so, the window
// takes no input and shows the wait cursor; the outcome says that no answer came.
TEST_F(DeviceTest, ASilentPrinterIsWaitedForVisiblyAndNamedAsSilent) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  sim.setSilent(true);
  printersim::TcpServer tcp(sim, kSilentAddress);
  testsupport::TestRegKey entry = printer(kSilentAddress);
  select(main.printer, entry.name());
  HWND frame = main.frame.hwnd();
  HWND bar = main.frame.statusBar();
  ASSERT_EQ(L"Ready", statusText(bar));
  const std::wstring waiting =
      L"Testing <" + entry.name() + L">: enabling the device, waiting for the printer to answer...";

  bool sawWaiting = false;
  bool enabledWhileWaiting = true;
  bool waitCursor = false;
  Shown shown;
  Watcher watcher([&] {
    sawWaiting = waitUntil([&] { return statusText(bar) == waiting; }, 120000);
    if (sawWaiting) {
      enabledWhileWaiting = IsWindowEnabled(frame) != FALSE;
      // The cursor belongs to the window's input queue. GetCursorInfo tells the foreground
      // queue's, which may be another program's window on the shared display: this thread reads
      // the window's own queue, attached to it while it looks.
      const DWORD ui = GetWindowThreadProcessId(frame, nullptr);
      const bool attached = AttachThreadInput(GetCurrentThreadId(), ui, TRUE) != FALSE;
      auto showsWait = [] { return GetCursor() == LoadCursorW(nullptr, IDC_WAIT); };
      waitUntil([&] { return showsWait() || statusText(bar) != waiting; }, 120000);
      waitCursor = attached && showsWait();
      if (attached) AttachThreadInput(GetCurrentThreadId(), ui, FALSE);
    }
    HWND box = waitForTopWindow(kSelf, kTestResultsCaption, 120000);
    if (!box) return;
    shown.text = messageText(box);
    press(box, IDOK);
    waitUntil([&] { return !IsWindow(box); });
  });
  main.click(main.printer, IDC_TEST);
  watcher.finish();

  EXPECT_TRUE(sawWaiting) << "the status bar never said what the test waits for";
  EXPECT_FALSE(enabledWhileWaiting) << "the window took input while the test waited";
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(L"Failed <DeviceEnable> of <" + entry.name() + L">: OPOS_E_FAILURE (111)\r\n\r\n" +
                kNoAnswer,
            shown.text);
  // Done: the window is back as it was.
  EXPECT_EQ(L"Ready", statusText(bar));
  EXPECT_TRUE(IsWindowEnabled(frame));
  const std::vector<std::wstring> calls = controls.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(L"Close=0", calls.back());
  EXPECT_EQ(0, controls.objects());
}

// Test opens the saved entry; with changes on the page the operator chooses: Cancel tests
// nothing, No tests the saved entry and says so, Yes saves the changes and tests them. The page
// here lists the machine's own entries, the ones the control object opens.
class SavedEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(main.start()); }
  MainWindow main;
};

TEST_F(SavedEntryTest, UnsavedChangesAreOfferedForSavingBeforeTheTest) {
  costandin::Registration controls;
  ASSERT_TRUE(controls.ok());
  printersim::Printer sim("ZEB-M21");
  printersim::TcpServer tcp(sim, kSavedAddress);
  testsupport::TestRegKey entry = printertest::printerEntry("ZEB-M21", Line::Tcp, kSavedAddress, L"TillsetSaved");
  entry.setString(L"TraceFile", L"saved");
  CPrinterPage& page = main.view->printerPage();
  ASSERT_EQ(0, page.ReadClassKey());
  page.FillDeviceList();
  page.LoadDevice(0);
  ASSERT_TRUE(main.selectDevice(main.printer, entry.name()));
  ASSERT_EQ(0, page.readOnly());
  const std::wstring path = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + entry.name();
  const std::wstring savedAddress = L"127.0.0." + std::to_wstring(kSavedAddress);
  const std::wstring typedAddress = L"127.0.0." + std::to_wstring(kTypedAddress);
  mutil::MConfigMap typed = page.settingsMap();
  typed.set(L"EthIPAddr", typedAddress, true);
  page.mergeSettings(typed);
  ASSERT_NE(0, page.modified());

  const std::wstring health = L"OPOS Printer CheckHealth <" + entry.name() + L">";
  struct Case {
    const char* what;
    int answer;
    bool healthShown;
    std::wstring outcome;  // empty: no test ran
    std::wstring stored;   // the entry's address afterwards
    bool stillModified;
  };
  const Case cases[] = {
      {"cancel", IDCANCEL, false, L"", savedAddress, true},
      {"no", IDNO, true,
       L"Successful <CheckHealth> of <" + entry.name() + L">: OPOS_SUCCESS (0)\r\n\r\nThe saved entry "
       L"was tested; the changes on the page are not saved.",
       savedAddress, true},
      // Nobody listens at the typed address: the claim, which opens the port, finds nothing.
      {"yes", IDYES, false,
       L"Failed <ClaimDevice> of <" + entry.name() + L">: OPOS_E_NOHARDWARE (107)\r\n\r\nThe "
       L"printer's port could not be opened: the printer was not reached.",
       typedAddress, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controls.clear();
    std::wstring question;
    bool healthShown = false;
    Shown shown;
    Watcher watcher([&] {
      HWND box = waitForTopWindow(kSelf, L"Unsaved Changes", 120000);
      if (!box) return;
      question = messageText(box);
      press(box, c.answer);
      waitUntil([&] { return !IsWindow(box); });
      if (c.outcome.empty()) return;
      if (c.healthShown) {
        HWND dialog = waitForTopWindow(kSelf, health, 120000);
        healthShown = dialog != nullptr;
        if (dialog) press(dialog, IDOK);
      }
      HWND result = waitForTopWindow(kSelf, kTestResultsCaption, 120000);
      if (!result) return;
      shown.text = messageText(result);
      press(result, IDOK);
      waitUntil([&] { return !IsWindow(result); });
    });
    main.click(main.printer, IDC_TEST);
    watcher.finish();
    EXPECT_EQ(L"The page has changes that are not saved, and Test uses the device's saved entry."
              L"\r\n\r\nYes: save the changes, then test them.\r\nNo: test the saved entry, "
              L"without the changes.",
              question);
    EXPECT_EQ(c.healthShown, healthShown);
    EXPECT_EQ(c.outcome, shown.text);
    const std::vector<std::wstring> calls = controls.calls();
    if (c.outcome.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(L"Open(" + entry.name() + L")=0", calls[0]);
    }
    EXPECT_EQ(c.stored, readValue(HKEY_LOCAL_MACHINE, path, L"EthIPAddr").text);
    EXPECT_EQ(c.stillModified, page.modified() != 0);
    EXPECT_EQ(0, controls.objects());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hold") {
    auto wide = [](const char* s) { return std::wstring(s, s + strlen(s)); };
    return holdPrinter(wide(argv[2]), wide(argv[3]), wide(argv[4]));
  }
  setInstance(GetModuleHandleW(nullptr));
  OleInitialize(nullptr);
  buildModelRegistry();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
