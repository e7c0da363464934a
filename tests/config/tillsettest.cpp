#include "tillsettest.h"

#include <shlwapi.h>

#include <stdexcept>

#include <commctrl.h>

#include "devicestore.h"
#include "resource.h"
#include "regkey.h"

namespace tillsettest {

namespace {

HKEY createKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("RegCreateKeyExW failed");
  return key;
}

}  // namespace

ScratchRoots::ScratchRoots()
    : path_(L"Software\\TillsetTest\\" + testsupport::uniqueName(L"roots")) {
  machine_ = createKey(HKEY_CURRENT_USER, path_ + L"\\Machine");
  classes_ = createKey(HKEY_CURRENT_USER, path_ + L"\\Classes");
  RegCloseKey(createKey(machine_, classPath(L"POSPrinter")));
  RegCloseKey(createKey(machine_, classPath(L"CashDrawer")));
  const std::wstring& folder = install_.path();
  setValue(machine_, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1",
           L"InstallLocation", REG_SZ, folder.c_str(),
           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  tillset::setRegistryRoots(machine_, classes_);
}

ScratchRoots::~ScratchRoots() {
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
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  BYTE data[4096] = {};
  DWORD bytes = sizeof data - 2;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, data, &bytes) == ERROR_SUCCESS) {
    value.exists = true;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
      value.text = reinterpret_cast<const wchar_t*>(data);
    if (value.type == REG_DWORD) value.number = *reinterpret_cast<const DWORD*>(data);
  }
  RegCloseKey(key);
  return value;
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
  LONG rc = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type,
                           static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
}

// ---- windows -------------------------------------------------------------------------------

std::wstring messageText(HWND box) {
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
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

std::vector<std::wstring> items(HWND combo) {
  std::vector<std::wstring> result;
  const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    wchar_t text[512] = {};
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    result.push_back(text);
  }
  return result;
}

int findItem(HWND combo, const std::wstring& text) {
  const std::vector<std::wstring> all = items(combo);
  for (size_t index = 0; index < all.size(); ++index)
    if (all[index] == text) return static_cast<int>(index);
  return -1;
}

void typeText(HWND edit, const std::wstring& text) {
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

// ---- the main window -------------------------------------------------------------------------

MainWindow::~MainWindow() {
  if (frame.hwnd()) DestroyWindow(frame.hwnd());
  // Drops what the frame left queued, its WM_QUIT included.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

bool MainWindow::start() {
  if (!frame.Create()) return false;
  ShowWindow(frame.hwnd(), SW_SHOW);
  view = frame.view();
  if (!view) return false;
  printer = view->printerPage().hwnd();
  return printer != nullptr;
}

void MainWindow::click(HWND page, int id) {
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
  waitUntil([&] { return (page = visiblePageWith(dialog, controlId)) != nullptr; });
  return page;
}

void clickButton(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void postClick(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

}  // namespace tillsettest
