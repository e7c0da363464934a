// Shows Tillset's main window on each page, one port dialog, the special settings wizard and the
// first page of the two-sided settings wizard for scripts/screenshots: before each picture it prints "shot <name> <window caption>" and
// waits for a line on its standard input, so that the script can capture the window.
// It seeds demo devices into the (throw-away) prefix it runs in.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "frame.h"
#include "resource.h"
#include "services.h"
#include "tillsettest.h"

using namespace tillset;
using namespace tillsettest;

namespace {

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Asks the script to capture the window of that caption and waits until it has.
void shot(const char* name, HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, 256);
  std::printf("shot %s %ls\n", name, caption);
  std::fflush(stdout);
  std::string reply;
  std::getline(std::cin, reply);
}

void putString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  setValue(root, path, name ? name : L"", REG_SZ, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void seed() {
  const std::wstring printers = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";
  const std::wstring front = printers + L"\\FrontCounter";
  putString(HKEY_LOCAL_MACHINE, front, nullptr, kPrinterProgId);
  const wchar_t* const values[][2] = {
      {L"Model", L"ZEB-M21"}, {L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"BaudRate", L"19200"},
      {L"DataBits", L"8"}, {L"Parity", L"None"}, {L"StopBits", L"1"},
      {L"TraceLevel", L"900 = Warning"}, {L"TraceFile", L"front"}};
  for (const auto& value : values) putString(HKEY_LOCAL_MACHINE, front, value[0], value[1]);
  putString(HKEY_LOCAL_MACHINE, printers, L"Till1", L"FrontCounter");
  const std::wstring kiosk = printers + L"\\Kiosk";
  putString(HKEY_LOCAL_MACHINE, kiosk, nullptr, kPrinterProgId);
  putString(HKEY_LOCAL_MACHINE, kiosk, L"Model", L"ZOK-D10");
  putString(HKEY_LOCAL_MACHINE, kiosk, L"IOType", L"USB");
  putString(HKEY_LOCAL_MACHINE, kiosk, L"TST2SideMode", L"1");
  putString(HKEY_LOCAL_MACHINE, kiosk, L"TSTMinRecLen", L"3");
  const std::wstring drawer = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\FrontDrawer";
  putString(HKEY_LOCAL_MACHINE, drawer, nullptr, kDrawerProgId);
  putString(HKEY_LOCAL_MACHINE, drawer, L"Uses", L"FrontCounter");
  putString(HKEY_LOCAL_MACHINE, drawer, L"Drawer", L"1");
  putString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kPrinterClassId + L"\\InprocServer32",
            nullptr, programFolder() + L"Pravex.dll");
}

HWND showPage(CTillsetView& view, int index) {
  HWND tab = GetDlgItem(view.sheet().hwnd(), IDC_SHEET_TAB);
  SendMessageW(tab, TCM_SETCURSEL, index, 0);
  NMHDR header = {tab, IDC_SHEET_TAB, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(view.sheet().hwnd(), WM_NOTIFY, IDC_SHEET_TAB, reinterpret_cast<LPARAM>(&header));
  pump();
  return view.sheet().activePageWindow();
}

// Captures a modal dialog of that caption once it shows, then closes it with id.
std::thread captureDialog(const char* name, const std::wstring& caption, int id) {
  return std::thread([=] {
    HWND dialog = waitForTopWindow(GetCurrentProcessId(), caption);
    if (!dialog) return;
    shot(name, dialog);
    press(dialog, id);
  });
}

}  // namespace

int wmain() {
  try {
    setInstance(GetModuleHandleW(nullptr));
    OleInitialize(nullptr);
    seed();
    CMainFrame frame;
    if (!frame.Create()) return 1;
    ShowWindow(frame.hwnd(), SW_SHOW);
    pump();
    CTillsetView& view = *frame.view();
    HWND printer = view.printerPage().hwnd();
    shot("printer", frame.hwnd());
    showPage(view, 1);
    shot("drawer", frame.hwnd());
    showPage(view, 2);
    shot("about", frame.hwnd());
    showPage(view, 0);

    std::thread port = captureDialog("rs232", L"RS232 Interface Settings", IDCANCEL);
    SendMessageW(printer, WM_COMMAND, MAKEWPARAM(IDC_COMMUNICATIONS, BN_CLICKED), 0);
    port.join();
    std::thread wizard = captureDialog("special", L"Dialog", IDC_WIZ_CANCEL);
    SendMessageW(printer, WM_COMMAND, MAKEWPARAM(IDC_SPECIAL, BN_CLICKED), 0);
    wizard.join();

    choose(printer, IDC_DEVICE_NAME, findItem(GetDlgItem(printer, IDC_DEVICE_NAME), L"Kiosk"));
    std::thread twoSides = captureDialog("twosides", L"TwoSides Setting", IDCANCEL);
    SendMessageW(printer, WM_COMMAND, MAKEWPARAM(IDC_TWOSIDES, BN_CLICKED), 0);
    twoSides.join();
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
  } catch (...) {
    return 1;
  }
}
