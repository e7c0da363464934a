// The claim across processes: a second process that holds the printer makes ClaimDevice answer
// 112, and the claim succeeds once that process releases it or dies. The program starts itself
// again as that second process ("--hold").
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "printertest.h"

using namespace printertest;

namespace {

const int kAddress = 67;

// The second process: opens and claims the entry, says so, and releases when told to.
int holdClaim(const std::wstring& deviceName, const std::wstring& claimed,
              const std::wstring& release) {
  HANDLE claimedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, claimed.c_str());
  HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
  if (!claimedEvent || !releaseEvent) return 2;
  PrinterObject p;
  if (!p.create()) return 3;
  if (p.open(deviceName) != 0) return 4;
  if (p.claim(0) != 0) return 5;
  SetEvent(claimedEvent);
  DWORD index = 0;
  CoWaitForMultipleHandles(0, 60000, 1, &releaseEvent, &index);
  long released = p.release();
  long closed = p.close();
  CloseHandle(claimedEvent);
  CloseHandle(releaseEvent);
  return released == 0 && closed == 0 ? 0 : 6;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring stem = testsupport::uniqueName(L"PravexClaimTest");
    claimedName = stem + L"_claimed";
    releaseName = stem + L"_release";
    claimed = CreateEventW(nullptr, TRUE, FALSE, claimedName.c_str());
    release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_TRUE(claimed && release);
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    ASSERT_EQ(p.open(entry), 0);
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
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClaim");
  PrinterObject p;
  std::wstring claimedName, releaseName;
  HANDLE claimed = nullptr;
  HANDLE release = nullptr;
  PROCESS_INFORMATION child = {};
};

TEST_F(Claim, HeldByAnotherProcessUntilItReleases) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  EXPECT_EQ(p.release(), 106) << "claim by other app";
  EXPECT_EQ(p.claim(200), 112);
  EXPECT_EQ(p.enable(), 102) << "claimed by another";
  EXPECT_EQ(p.so.getNumber(kClaimed), 0);

  SetEvent(release);
  EXPECT_EQ(p.claim(30000), 0);
  EXPECT_EQ(childExit(), 0u);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Claim, HeldByAProcessThatDies) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  TerminateProcess(child.hProcess, 9);
  EXPECT_EQ(childExit(), 9u);
  // The dead process's claim is abandoned, and that is a claim to take.
  EXPECT_EQ(p.claim(5000), 0);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Claim, WaitsWithoutLimitOnlyForMinusOne) {
  EXPECT_EQ(p.claim(-2), 106);
  startHolder();
  // Releases a moment later, most likely while the claim below already waits; a release that
  // comes first only makes the case weaker.
  std::thread releaser([this] {
    Sleep(300);
    SetEvent(release);
  });
  EXPECT_EQ(p.claim(-1), 0);
  releaser.join();
  EXPECT_EQ(childExit(), 0u);
  // A second claim of the holder answers at once.
  EXPECT_EQ(p.claim(0), 0);
  EXPECT_EQ(p.close(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hold")
    return holdClaim(wide(argv[2]), wide(argv[3]), wide(argv[4]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
