// The drawer's claim across processes: a second process that holds the drawer makes ClaimDevice
// answer 112 (the printer on the same port stays free to claim), and the claim succeeds once that
// process releases it. The program starts itself again as that second process ("--hold").
#include <gtest/gtest.h>

#include <string>

#include "drawertest.h"

using namespace drawertest;

namespace {

const int kAddress = 188;

// The second process: opens, claims and enables the drawer, says so, and releases when told to.
int holdClaim(const std::wstring& deviceName, const std::wstring& claimed,
              const std::wstring& release) {
  HANDLE claimedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, claimed.c_str());
  HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
  if (!claimedEvent || !releaseEvent) return 2;
  DrawerObject d;
  if (!d.create()) return 3;
  if (d.open(deviceName) != 0) return 4;
  if (d.claim(0) != 0) return 5;
  SetEvent(claimedEvent);
  DWORD index = 0;
  CoWaitForMultipleHandles(0, 60000, 1, &releaseEvent, &index);
  long released = d.release();
  long closed = d.close();
  CloseHandle(claimedEvent);
  CloseHandle(releaseEvent);
  return released == 0 && closed == 0 ? 0 : 6;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring stem = testsupport::uniqueName(L"PravexDrawerClaimTest");
    claimedName = stem + L"_claimed";
    releaseName = stem + L"_release";
    claimed = CreateEventW(nullptr, TRUE, FALSE, claimedName.c_str());
    release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_TRUE(claimed && release);
    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.create()) << std::hex << d.so.lastHr();
    ASSERT_EQ(d.open(entry), 0);
  }
  void TearDown() override {
    if (child.hProcess) {
      SetEvent(release);
      if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(child.hProcess, 1);
      CloseHandle(child.hProcess);
      CloseHandle(child.hThread);
    }
    CloseHandle(claimed);
    CloseHandle(release);
  }

  // Starts the second process and waits until it holds the claim.
  void startHolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --hold " + entry.name() + L" " +
                           claimedName + L" " + releaseName;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &child));
    HANDLE waitFor[2] = {claimed, child.hProcess};
    DWORD index = 0;
    ASSERT_EQ(CoWaitForMultipleHandles(0, 30000, 2, waitFor, &index), S_OK);
    ASSERT_EQ(index, 0u) << "the second process ended before it held the claim";
  }

  DWORD childExit() {
    WaitForSingleObject(child.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    return code;
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey printerKey =
      printertest::printerEntry("ZEB-M21", Line::Tcp, kAddress, L"CdClaimPtr");
  TestRegKey entry = drawerEntry(printerKey);
  DrawerObject d;
  std::wstring claimedName, releaseName;
  HANDLE claimed = nullptr;
  HANDLE release = nullptr;
  PROCESS_INFORMATION child = {};
};

TEST_F(Claim, HeldByAnotherProcessUntilItReleases) {
  startHolder();
  EXPECT_EQ(d.claim(0), 112);
  EXPECT_EQ(d.claim(200), 112);
  EXPECT_EQ(d.claim(-2), 106);
  EXPECT_EQ(d.release(), 102) << "claimed by another";
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 0);
  // The printer's claim is another one.
  EXPECT_TRUE(printertest::claimIsFree(printertest::claimName(Line::Tcp, kAddress)));

  SetEvent(release);
  EXPECT_EQ(d.claim(30000), 0);
  EXPECT_EQ(childExit(), 0u);
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 1);
  EXPECT_EQ(d.enable(), 0);
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForDrawer(true, 5000));
  EXPECT_EQ(printer.drawerPulses(), 1);
  EXPECT_EQ(d.close(), 0);
  EXPECT_TRUE(printertest::claimIsFree(drawerClaimName(Line::Tcp, kAddress)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hold")
    return holdClaim(wide(argv[2]), wide(argv[3]), wide(argv[4]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
