// The real Tillset.exe, started from a folder of the test's own and driven from this program
// by messages across the process boundary. It works on the prefix's own registry, so the test
// uses device names no other test uses.
#include <gtest/gtest.h>

#include "regkey.h"
#include "resource.h"
#include "tempdir.h"
#include "tillsettest.h"

using namespace tillsettest;

namespace {

// Tillset.exe with Dithra.dll and the sample picture in a folder of the test's own.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring bin = binFolder();
    for (const wchar_t* name : {L"Tillset.exe", L"Dithra.dll", L"FACE.bmp"})
      ASSERT_TRUE(CopyFileW((bin + name).c_str(), folder.file(name).c_str(), FALSE));
  }
  void TearDown() override {
    if (process.hProcess) {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 3);
      WaitForSingleObject(process.hProcess, 30000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }
  static std::wstring binFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L'\\') + 1);
  }
  HWND start() {
    std::wstring command = L"\"" + folder.file(L"Tillset.exe") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.path().c_str(), &startup, &process))
      return nullptr;
    WaitForInputIdle(process.hProcess, 60000);
    return waitForTopWindow(process.dwProcessId, L"Tillset - VELK");
  }
  // The printer page: the dialog child of the sheet that holds the device list.
  static HWND pageWith(HWND frame, int controlId) {
    HWND found = nullptr;
    waitUntil([&] {
      for (HWND view = GetWindow(frame, GW_CHILD); view && !found; view = GetWindow(view, GW_HWNDNEXT))
        for (HWND sheet = GetWindow(view, GW_CHILD); sheet && !found; sheet = GetWindow(sheet, GW_HWNDNEXT))
          for (HWND page = GetWindow(sheet, GW_CHILD); page && !found; page = GetWindow(page, GW_HWNDNEXT))
            if (GetDlgItem(page, controlId) && IsWindowVisible(page)) found = page;
      return found != nullptr;
    });
    return found;
  }

  testsupport::TempDir folder;
  PROCESS_INFORMATION process = {};
};

TEST_F(Program, PickADeviceChangeItAndAnswerTheCloseQuestion) {
  testsupport::TestRegKey device = testsupport::TestRegKey::device(L"POSPrinter", L"TillsetExe");
  device.setStrings({{L"", L"VELK.OPOS.Printer"}, {L"Model", L"ZEB-M21"}, {L"IOType", L"USB"}});
  HWND frame = start();
  ASSERT_NE(nullptr, frame);
  HWND page = pageWith(frame, IDC_DEVICE_NAME);
  ASSERT_NE(nullptr, page);

  HWND devices = GetDlgItem(page, IDC_DEVICE_NAME);
  const int index = findItem(devices, device.name());
  ASSERT_GT(index, 0);
  choose(page, IDC_DEVICE_NAME, index);
  EXPECT_EQ(device.name(), textOf(devices));
  EXPECT_EQ(L"VELK POS Printer", textOf(GetDlgItem(page, IDC_INFO)));
  EXPECT_EQ(L"USB", textOf(GetDlgItem(page, IDC_INTERFACE_TYPE)));

  HWND interfaces = GetDlgItem(page, IDC_INTERFACE_TYPE);
  choose(page, IDC_INTERFACE_TYPE, findItem(interfaces, L"RS232"));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_SAVE)));

  // Closing with unsaved changes asks; No keeps the program running.
  std::vector<std::wstring> texts;
  {
    Watcher w([&] { texts = answerInOrder(process.dwProcessId, {{L"Unsaved Changes", IDNO}}); });
    PostMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  ASSERT_EQ(1u, texts.size());
  EXPECT_NE(std::wstring::npos, texts[0].find(L"Are you sure you want to exit?"));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.hProcess, 0));

  // Save asks about the missing option values; Yes writes the port defaults.
  {
    Watcher w([&] { texts = answerInOrder(process.dwProcessId, {{L"Validation Error", IDYES}}); });
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SAVE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_SAVE)));
  }
  EXPECT_NE(std::wstring::npos, texts.at(0).find(L"One or more settings are invalid:"));
  // The save writes value after value: wait for the last of them, not the first.
  waitUntil([&] {
    return device.getString(L"IOType").second == L"RS232" &&
           device.getString(L"OptionLeftMargin").second == L"7";
  });
  EXPECT_EQ(L"RS232", device.getString(L"IOType").second);
  EXPECT_EQ(L"1", device.getString(L"IOPort").second);
  EXPECT_EQ(L"9600", device.getString(L"BaudRate").second);
  EXPECT_EQ(L"7", device.getString(L"OptionLeftMargin").second);

  // Nothing unsaved now: the Exit button ends the program at once.
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_EXIT, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_EXIT)));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(0u, code);
}

// The way into another service object's entry that the program used to leave open, through the
// real program: an own printer on Ethernet loaded first, then the foreign entry. Its controls
// that write are disabled; pressed all the same (Wine's buttons take a click while disabled),
// with every question answered yes, they leave the entry byte for byte as it was.
TEST_F(Program, AnotherServiceObjectsEntryStaysAsItWas) {
  testsupport::TestRegKey own = testsupport::TestRegKey::device(L"POSPrinter", L"ExeOwnEth");
  own.setStrings({{L"", L"VELK.OPOS.Printer"}, {L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"},
                  {L"EthIPAddr", L"10.0.0.9"}});
  testsupport::TestRegKey foreign = testsupport::TestRegKey::device(L"POSPrinter", L"ExeForeign");
  foreign.setStrings({{L"", L"Other.OPOS.Printer"}, {L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"}});
  const std::string before = keySnapshot(HKEY_LOCAL_MACHINE, foreign.path());
  HWND frame = start();
  ASSERT_NE(nullptr, frame);
  HWND page = pageWith(frame, IDC_DEVICE_NAME);
  ASSERT_NE(nullptr, page);
  HWND devices = GetDlgItem(page, IDC_DEVICE_NAME);
  choose(page, IDC_DEVICE_NAME, findItem(devices, own.name()));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_COMMUNICATIONS)));
  choose(page, IDC_DEVICE_NAME, findItem(devices, foreign.name()));
  EXPECT_EQ(L"ProgID: Other.OPOS.Printer", textOf(GetDlgItem(page, IDC_INFO)));
  const int writers[] = {IDC_COMMUNICATIONS, IDC_TRACING, IDC_SPECIAL, IDC_TWOSIDES, IDC_SAVE, IDC_DELETE};
  for (int id : writers) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
  {
    GoAlong goAlong(process.dwProcessId);
    for (int id : writers) {
      DWORD_PTR result = 0;
      SendMessageTimeoutW(GetDlgItem(page, id), BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &result);
    }
    // Leaving the entry saves whatever was changed, after a yes.
    choose(page, IDC_DEVICE_NAME, findItem(devices, own.name()));
    EXPECT_EQ(std::vector<std::wstring>(), goAlong.finish());
  }
  EXPECT_EQ(before, keySnapshot(HKEY_LOCAL_MACHINE, foreign.path()));
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_EXIT, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_EXIT)));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
}

}  // namespace
