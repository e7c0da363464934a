// The tour that scripts/screenshots captures: it starts the real Tillset.exe (beside this
// program) and drives its windows from outside, as a user's clicks would reach them: the printer,
// cash drawer and About pages, the special settings wizard, an RS232 port dialog and the first
// page of the two-sided settings wizard. Before each picture it prints "shot <name> <window
// caption>" and waits for a line on its standard input, so that the script can capture the
// window; "end" comes last.
//
// It adds to the demo's devices (which the script writes) an alternate name and a two-sided
// printer on RS232, in the (throw-away) prefix it runs in.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "resource.h"
#include "tillsettest.h"

using namespace tillsettest;

namespace {

void putString(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  setValue(HKEY_LOCAL_MACHINE, path, name ? name : L"", REG_SZ, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void seed() {
  const std::wstring printers = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";
  putString(printers, L"Till1", L"DemoPrinter");
  const std::wstring kiosk = printers + L"\\Kiosk";
  putString(kiosk, nullptr, L"VELK.OPOS.Printer");
  const wchar_t* const values[][2] = {
      {L"Model", L"ZOK-D10"},  {L"IOType", L"RS232"},        {L"IOPort", L"1"},
      {L"BaudRate", L"19200"}, {L"DataBits", L"8"},          {L"Parity", L"None"},
      {L"StopBits", L"1"},     {L"TraceLevel", L"900 = Warning"}, {L"TraceFile", L"kiosk"},
      {L"TST2SideMode", L"1"}, {L"TSTMinRecLen", L"3"}};
  for (const auto& value : values) putString(kiosk, value[0], value[1]);
}

// Asks the script to capture the window and waits until it has.
void shot(const char* name, HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);
  std::printf("shot %s %ls\n", name, textOf(window).c_str());
  std::fflush(stdout);
  std::string reply;
  std::getline(std::cin, reply);
}

// The program's page that holds the control, once it shows.
HWND pageWith(HWND frame, int controlId) {
  HWND found = nullptr;
  waitUntil([&] {
    for (HWND view = GetWindow(frame, GW_CHILD); view && !found; view = GetWindow(view, GW_HWNDNEXT))
      for (HWND sheet = GetWindow(view, GW_CHILD); sheet && !found; sheet = GetWindow(sheet, GW_HWNDNEXT))
        for (HWND page = GetWindow(sheet, GW_CHILD); page && !found; page = GetWindow(page, GW_HWNDNEXT))
          if (GetDlgItem(page, controlId) && IsWindowVisible(page)) found = page;
    return found != nullptr;
  }, 30000);
  return found;
}

HWND sheetTab(HWND frame) {
  for (HWND view = GetWindow(frame, GW_CHILD); view; view = GetWindow(view, GW_HWNDNEXT))
    for (HWND sheet = GetWindow(view, GW_CHILD); sheet; sheet = GetWindow(sheet, GW_HWNDNEXT))
      if (HWND tab = GetDlgItem(sheet, IDC_SHEET_TAB)) return tab;
  return nullptr;
}

// A key of the keyboard on the tab strip: the arrows go from page to page.
void key(HWND window, WPARAM code) {
  PostMessageW(window, WM_KEYDOWN, code, 1);
  PostMessageW(window, WM_KEYUP, code, 0xC0000001);
}

// A click on a page's button, posted: the program's thread shows what it opens.
void clickOn(HWND page, int id) {
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

// Captures the dialog of that caption once it shows, then closes it with the button id.
bool captureDialog(DWORD process, const char* name, const std::wstring& caption, int id,
                   int waitForControl = 0) {
  HWND dialog = waitForTopWindow(process, caption, 30000);
  if (!dialog) return false;
  if (waitForControl) waitForPageWith(dialog, waitForControl);
  shot(name, dialog);
  press(dialog, id);
  return waitUntil([&] { return !IsWindow(dialog); }, 30000);
}

int tour() {
  seed();
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self;
  folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
  std::wstring command = L"\"" + folder + L"Tillset.exe\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process))
    return 1;
  const DWORD id = process.dwProcessId;
  HWND frame = waitForTopWindow(id, L"Tillset - VELK", 60000);
  HWND printer = frame ? pageWith(frame, IDC_PRINTER_MODEL) : nullptr;
  HWND tab = frame ? sheetTab(frame) : nullptr;
  if (!printer || !tab) return 1;
  shot("printer", frame);
  key(tab, VK_RIGHT);
  if (!pageWith(frame, IDC_USES_PRINTER)) return 1;
  shot("drawer", frame);
  key(tab, VK_RIGHT);
  if (!pageWith(frame, IDC_RELEASE)) return 1;
  shot("about", frame);
  key(tab, VK_LEFT);
  key(tab, VK_LEFT);
  if (pageWith(frame, IDC_PRINTER_MODEL) != printer) return 1;

  clickOn(printer, IDC_SPECIAL);
  if (!captureDialog(id, "options", L"Special Settings", IDC_WIZ_CANCEL, IDC_CONTRAST_SLIDER)) return 1;

  choose(printer, IDC_DEVICE_NAME, findItem(GetDlgItem(printer, IDC_DEVICE_NAME), L"Kiosk"));
  clickOn(printer, IDC_COMMUNICATIONS);
  if (!captureDialog(id, "rs232", L"RS232 Interface Settings", IDCANCEL)) return 1;
  clickOn(printer, IDC_TWOSIDES);
  if (!captureDialog(id, "twosides", L"TwoSides Setting", IDCANCEL, IDC_TS_MODE0)) return 1;

  clickOn(printer, IDC_EXIT);
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended ? 0 : 1;
}

}  // namespace

int wmain() {
  int result = 1;
  try {
    result = tour();
  } catch (...) {
  }
  std::printf("end\n");
  std::fflush(stdout);
  return result;
}
