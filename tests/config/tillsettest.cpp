/*
 * Gives the Tillset tests a registry of their own and a way to drive the program's windows.
 * ScratchRoots builds scratch keys under HKEY_CURRENT_USER that stand for the machine and classes
 * roots, hands them to tillset::setRegistryRoots, and deletes the whole tree when it goes, so it
 * must outlive every use of the roots. Each registry helper opens its key per call and closes it
 * before returning; keySnapshot recurses to turn a key tree into comparable text. The window
 * helpers send the messages a user's input would produce, and GoAlong polls for visible dialogs of
 * one process through a Watcher, answering each by caption until finish sets stop_.
 */
#include "tillsettest.h"

#include <shlwapi.h>

#include <cstdio>
#include <stdexcept>

#include <commctrl.h>

#include "devicestore.h"
#include "resource.h"
#include "regkey.h"

namespace tillsettest {

namespace {

// Creates the key or opens an existing one with full access, and the caller owns the returned
// handle. Failure throws rather than returning null, so callers never receive a null key.
HKEY createKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("RegCreateKeyExW failed");
  return key;
}

}  // namespace

// The scratch tree gets its name from testsupport::uniqueName under Software\TillsetTest; Machine
// and Classes are made as its subkeys.
ScratchRoots::ScratchRoots()
    : path_(L"Software\\TillsetTest\\" + testsupport::uniqueName(L"roots")) {
  machine_ = createKey(HKEY_CURRENT_USER, path_ + L"\\Machine");
  classes_ = createKey(HKEY_CURRENT_USER, path_ + L"\\Classes");
  // Only the existence of the class keys matters here, so each handle from createKey is closed at
  // once.
  RegCloseKey(createKey(machine_, classPath(L"POSPrinter")));
  RegCloseKey(createKey(machine_, classPath(L"CashDrawer")));
  const std::wstring& folder = install_.path();
  // The folder is stored as REG_SZ with its terminating NUL counted: a 10-character folder gives
  // (10 + 1) * 2 = 22 bytes.
  setValue(machine_, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1",
           L"InstallLocation", REG_SZ, folder.c_str(),
           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  // The roots are handed over last, so the program sees them only after the class keys and the
  // uninstall entry exist.
  tillset::setRegistryRoots(machine_, classes_);
}

ScratchRoots::~ScratchRoots() {
  // The roots are unset before their handles close, and SHDeleteKeyW then removes the whole tree,
  // Machine and Classes included.
  tillset::setRegistryRoots(nullptr, nullptr);
  RegCloseKey(machine_);
  RegCloseKey(classes_);
  SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
}

std::wstring ScratchRoots::classPath(const std::wstring& deviceClass) {
  return L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + deviceClass;
}

void ScratchRoots::putDevice(const std::wstring& deviceClass, const std::wstring& name,
                             const std::wstring& progId,
                             const std::vector<std::pair<std::wstring, std::wstring>>& values) const {
  const std::wstring path = classPath(deviceClass) + L"\\" + name;
  // The key is created first so that a device given no values still gets a key; the empty value
  // name below sets the key's default value to progId.
  RegCloseKey(createKey(machine_, path));
  setValue(machine_, path, L"", REG_SZ, progId.c_str(),
           static_cast<DWORD>((progId.size() + 1) * sizeof(wchar_t)));
  for (const auto& value : values)
    setValue(machine_, path, value.first, REG_SZ, value.second.c_str(),
             static_cast<DWORD>((value.second.size() + 1) * sizeof(wchar_t)));
}

std::vector<std::pair<std::wstring, std::wstring>> optionValues() {
  return {{L"OptionDefaultBitmapPrintTimes", L"one bitmap pixel per printer dot"},
          {L"OptionDefaultRecLetterQuality", L"false"},
          {L"OptionDefaultBmpHalftoneProcMethod", L"1:BayerM3"},
          {L"OptionDefaultBmpHalftoneProcCtrs", L"0"},
          {L"OptionDefaultBmpHalftoneProcBrt", L"0"},
          {L"OptionDefaultBmpHalftoneProcThreshold", L"0"},
          {L"OptionDefaultCutFormat", L"all in partial cut"},
          {L"OptionDefaultCode128CodeSet", L"Code C"},
          {L"OptionNotEmpty", L"true"},
          {L"OptionRateOfTally", L"1"},
          {L"OptionLineWidth", L"80"},
          {L"OptionDefaultRecLineChars", L"50"},
          {L"OptionDefaultCharacterSet", L"437"},
          {L"OptionLeftMargin", L"2"},
          {L"OptionRightMargin", L"2"}};
}

RegValue readValue(HKEY root, const std::wstring& path, const std::wstring& name) {
  RegValue value;
  HKEY key = nullptr;
  // A key that does not open gives the default RegValue, with exists false.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  BYTE data[4096] = {};
  // The buffer is zeroed and the query is limited to all but its last two bytes, so a string
  // stored without its NUL still ends in one. A value larger than that fails the query and reports
  // exists false.
  DWORD bytes = sizeof data - 2;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, data, &bytes) == ERROR_SUCCESS) {
    value.exists = true;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
      value.text = reinterpret_cast<const wchar_t*>(data);
    // Other types still report exists and type, but leave text and number at their defaults.
    if (value.type == REG_DWORD) value.number = *reinterpret_cast<const DWORD*>(data);
  }
  RegCloseKey(key);
  return value;
}

std::string keySnapshot(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  // Printable ASCII as it is, every other 16-bit unit or odd byte in hexadecimal: readable, and
  // still every byte.
  auto escape = [](const wchar_t* text, size_t units) {
    std::string out;
    char hex[16];
    for (size_t i = 0; i < units; ++i) {
      if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != L'\\') {
        out += static_cast<char>(text[i]);
      } else {
        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(text[i]));
        out += hex;
      }
    }
    return out;
  };
  std::string out;
  for (DWORD index = 0;; ++index) {
    // The buffer holds 16384 units, enough for the longest value name the registry allows plus its
    // NUL.
    std::vector<wchar_t> name(16384);
    DWORD chars = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD bytes = 0;
    // The first call passes no data buffer and learns only the size in bytes, which sizes the
    // buffer for the second call.
    LONG rc = RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      out += "<unreadable value>\n";
      break;
    }
    // Half the byte count plus one unit leaves room for an odd final byte: 5 bytes give 3 units,
    // that is 6 bytes.
    std::vector<wchar_t> data(bytes / 2 + 1);
    // The first call overwrote chars with the name's length, so it is reset to the buffer size.
    chars = static_cast<DWORD>(name.size());
    RegEnumValueW(key, index, name.data(), &chars, nullptr, &type,
                  reinterpret_cast<BYTE*>(data.data()), &bytes);
    out += escape(name.data(), chars) + " (type " + std::to_string(type) + ") = " +
           escape(data.data(), bytes / 2);
    // escape prints only whole 16-bit units; with 5 bytes it prints 2 units and this appends byte
    // 4 as \xNN.
    if (bytes % 2) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", reinterpret_cast<const BYTE*>(data.data())[bytes - 1]);
      out += hex;
    }
    out += "\n";
  }
  // Subkey names are gathered and the key closed before recursing, and each child is reopened by
  // its full path from root.
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    DWORD chars = 256;
    if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    subkeys.push_back(std::wstring(name, chars));
  }
  RegCloseKey(key);
  for (const std::wstring& sub : subkeys)
    out += "[" + escape(sub.c_str(), sub.size()) + "]\n" + keySnapshot(root, path + L"\\" + sub) +
           "[end]\n";
  return out;
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void setValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
              const void* data, DWORD bytes) {
  HKEY key = createKey(root, path);
  // An empty name becomes nullptr, which sets the key's default value.
  LONG rc = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type,
                           static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  // The key is closed before throwing, so a failed write does not leave its handle open.
  if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
}

// ---- windows -------------------------------------------------------------------------------

std::wstring messageText(HWND box) {
  // Static children that hold only an icon have no text, so the longest text is taken; on a tie,
  // the first one found is kept.
  std::wstring longest;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (_wcsicmp(className, L"Static") != 0) continue;
    const std::wstring text = textOf(child);
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

void choose(HWND dialog, int comboId, int index) {
  HWND combo = GetDlgItem(dialog, comboId);
  // CB_SETCURSEL does not notify the parent, so CBN_SELCHANGE is sent by hand with the combo's
  // handle, as the control itself would send it.
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

std::vector<std::wstring> items(HWND combo) {
  std::vector<std::wstring> result;
  const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    wchar_t text[512] = {};
    // Each item is read into a fixed 512-character buffer.
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    result.push_back(text);
  }
  return result;
}

int findItem(HWND combo, const std::wstring& text) {
  const std::vector<std::wstring> all = items(combo);
  for (size_t index = 0; index < all.size(); ++index)
    if (all[index] == text) return static_cast<int>(index);
  // -1 when no item matches; with duplicate items, the first index is returned.
  return -1;
}

void typeText(HWND edit, const std::wstring& text) {
  // The whole text is selected and a backspace clears it, so the characters that follow replace it
  // rather than add to it.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
}

std::vector<std::wstring> answerInOrder(DWORD processId, const std::vector<Answer>& answers) {
  std::vector<std::wstring> texts;
  for (const Answer& answer : answers) {
    HWND box = waitForTopWindow(processId, answer.caption);
    if (!box) {
      texts.push_back(L"<none>");
      continue;
    }
    texts.push_back(messageText(box));
    press(box, answer.button);
    // The next box of the same caption must not be this one again.
    waitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); });
  }
  return texts;
}

// ---- going along -------------------------------------------------------------------------

namespace {

struct TopDialogs {
  DWORD processId;
  std::vector<HWND> found;
};

// Called for every top-level window through EnumWindows, with the TopDialogs passed as context;
// returning TRUE keeps the enumeration going.
BOOL CALLBACK collectDialog(HWND window, LPARAM context) {
  TopDialogs* d = reinterpret_cast<TopDialogs*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // "#32770" is the window class of standard dialog boxes and message boxes, so only visible
  // dialogs of the watched process are collected.
  if (owner == d->processId && IsWindowVisible(window) && wcscmp(className, L"#32770") == 0)
    d->found.push_back(window);
  return TRUE;
}

bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

}  // namespace

GoAlong::GoAlong(DWORD processId) : processId_(processId) {
  // The watcher is given run, which keeps polling until stop_ is set.
  watcher_.reset(new Watcher([this] { run(); }));
}

GoAlong::~GoAlong() { finish(); }

std::vector<std::wstring> GoAlong::finish() {
  // stop_ is set before the watcher finishes, so the loop in run can end; seen_ is returned once
  // that has happened.
  stop_ = true;
  if (watcher_) watcher_->finish();
  return seen_;
}

void GoAlong::run() {
  while (!stop_) {
    TopDialogs dialogs = {processId_, {}};
    EnumWindows(&collectDialog, reinterpret_cast<LPARAM>(&dialogs));
    if (dialogs.found.empty()) {
      // With no dialog up, the loop polls again after 20 ms.
      Sleep(20);
      continue;
    }
    // Only the first dialog found is answered per pass; any other is picked up on a later pass.
    HWND window = dialogs.found.front();
    const std::wstring caption = textOf(window);
    seen_.push_back(caption);
    answer(window, caption);
    // The next window may be this one's successor: look again only once this one is gone.
    waitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, 30000);
  }
}

void GoAlong::answer(HWND window, const std::wstring& caption) {
  if (caption == L"Ethernet Interface Settings") {
    typeText(GetDlgItem(window, IDC_ETH_ADDRESS), L"10.1.2.3");
  } else if (caption == L"RS232 Interface Settings") {
    choose(window, IDC_RS232_BAUD, 2);
  } else if (caption == L"USB Interface Settings") {
    choose(window, IDC_USB_INSTANCE, 2);
  } else if (caption == L"Parallel Interface Settings") {
    choose(window, IDC_PARALLEL_PORT, 1);
  } else if (caption == L"Configure Tracing") {
    choose(window, IDC_TRACE_LEVEL, 3);
  } else if (caption == L"Add Device Name") {
    // The counter is static and so shared by every GoAlong in the process: the first Add Device
    // Name box gets Made1, the next Made2.
    static int made = 0;
    typeText(GetDlgItem(window, IDC_ADD_NAME), L"Made" + std::to_wstring(++made));
  } else if (caption == L"Add Alternate Name") {
    typeText(GetDlgItem(window, IDC_ADD_NAME), L"Alias");
  } else if (caption == L"Special Settings") {
    // The special settings wizard: Next on each of its three pages commits.
    for (int control : {IDC_CONTRAST_SLIDER, IDC_CUT_FORMAT, IDC_CHARACTER_SET}) {
      // If a page never shows, the wizard is left as it is.
      if (!waitForPageWith(window, control)) return;
      // Posted rather than sent, because Next may open a modal box, and a sent click would not
      // return until that box closes.
      postClick(window, IDC_WIZ_NEXT);
    }
    return;
  } else if (caption == L"TwoSides Setting") {
    // Next to its last page (where it commits), or OK in single sided mode.
    while (IsWindow(window) && IsWindowVisible(window) && !stop_) {
      // Clicks Next while it is enabled and OK/Back otherwise, every 300 ms, until the window goes
      // or the answering stops.
      postClick(window, enabled(window, IDC_TS_NEXT) ? IDC_TS_NEXT : IDC_TS_OKBACK);
      Sleep(300);
    }
    return;
  }
  // Any other caption is answered with Yes where there is one, otherwise with OK, unless the
  // window has a wizard Next button, in which case it is left alone.
  if (GetDlgItem(window, IDYES)) {
    press(window, IDYES);
  } else if (GetDlgItem(window, IDC_WIZ_NEXT) == nullptr) {
    press(window, IDOK);
  }
}

// ---- the main window -------------------------------------------------------------------------

MainWindow::~MainWindow() {
  if (frame.hwnd()) DestroyWindow(frame.hwnd());
  // Drops what the frame left queued, its WM_QUIT included.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

bool MainWindow::start() {
  // The order matters: view and printer page exist only once the frame is created.
  if (!frame.Create()) return false;
  ShowWindow(frame.hwnd(), SW_SHOW);
  view = frame.view();
  if (!view) return false;
  printer = view->printerPage().hwnd();
  return printer != nullptr;
}

void MainWindow::click(HWND page, int id) {
  // Sent, so the page's handler has run before this returns.
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

bool MainWindow::selectDevice(HWND page, const std::wstring& name) {
  const int index = findItem(GetDlgItem(page, IDC_DEVICE_NAME), name);
  if (index < 0) return false;
  choose(page, IDC_DEVICE_NAME, index);
  return true;
}

HWND MainWindow::showPage(int index) {
  HWND tab = GetDlgItem(view->sheet().hwnd(), IDC_SHEET_TAB);
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification is built here and sent to the sheet,
  // which switches pages as on a real tab click.
  SendMessageW(tab, TCM_SETCURSEL, index, 0);
  NMHDR header = {tab, IDC_SHEET_TAB, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(view->sheet().hwnd(), WM_NOTIFY, IDC_SHEET_TAB, reinterpret_cast<LPARAM>(&header));
  return view->sheet().activePageWindow();
}

HWND visiblePageWith(HWND dialog, int controlId) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgItem(child, controlId) && IsWindowVisible(child)) return child;
  return nullptr;
}

HWND waitForPageWith(HWND dialog, int controlId) {
  HWND page = nullptr;
  // The predicate assigns page as it tests, so the page found on the last check is what is
  // returned.
  waitUntil([&] { return (page = visiblePageWith(dialog, controlId)) != nullptr; });
  return page;
}

// Wine's buttons take BM_CLICK even while disabled; the mouse cannot click them then.
void clickButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // A disabled button gets nothing, as with the mouse.
  if (IsWindowEnabled(button)) SendMessageW(button, BM_CLICK, 0, 0);
}

void postClick(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // Returns before the click is handled, so a modal box the handler opens does not block the
  // caller.
  if (IsWindowEnabled(button)) PostMessageW(button, BM_CLICK, 0, 0);
}

}  // namespace tillsettest
