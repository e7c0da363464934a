// The claim across processes: a second process that holds the printer makes ClaimDevice answer
// 112, and the claim succeeds once that process releases it or dies. The program starts itself
// again as that second process. Two entries on one port in this process, on this thread, meet
// each other's claim the same way.
#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <thread>

#include "printertest.h"
#include "secondprocess.h"

using namespace printertest;

namespace {

const int kAddress = 67;

// The second process: opens and claims the entry, says so, and releases when told to.
int holdClaim(const std::wstring& deviceName, const std::function<void()>& ready) {
  PrinterObject p;
  if (!p.create()) return 3;
  if (p.open(deviceName) != 0) return 4;
  if (p.claim(0) != 0) return 5;
  ready();
  long released = p.release();
  long closed = p.close();
  return released == 0 && closed == 0 ? 0 : 6;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    ASSERT_EQ(p.open(entry), 0);
  }

  // Starts the second process and waits until it holds the claim.
  void startHolder() {
    ASSERT_TRUE(holder.start(entry.name())) << "the second process ended before it held the claim";
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClaim");
  PrinterObject p;
  testsupport::SecondProcess holder;
};

TEST_F(Claim, HeldByAnotherProcessUntilItReleases) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  EXPECT_EQ(p.release(), 106) << "claim by other app";
  EXPECT_EQ(p.claim(200), 112);
  EXPECT_EQ(p.enable(), 102) << "claimed by another";
  EXPECT_EQ(p.so.getNumber(kClaimed), 0);

  holder.release();
  EXPECT_EQ(p.claim(30000), 0);
  EXPECT_EQ(holder.exitCode(), 0u);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Claim, HeldByAProcessThatDies) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  holder.kill(9);
  EXPECT_EQ(holder.exitCode(), 9u);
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
    holder.release();
  });
  EXPECT_EQ(p.claim(-1), 0);
  releaser.join();
  EXPECT_EQ(holder.exitCode(), 0u);
  // A second claim of the holder answers at once.
  EXPECT_EQ(p.claim(0), 0);
  EXPECT_EQ(p.close(), 0);
}

// Every Ethernet entry of one "IOPort" shares one claim: a second entry on the first one's port
// and printer, opened in this process, on this very thread.
class TwoEntriesOnePort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first.create()) << std::hex << first.so.lastHr();
    ASSERT_TRUE(second.create()) << std::hex << second.so.lastHr();
    ASSERT_EQ(first.open(firstEntry), 0);
    ASSERT_EQ(second.open(secondEntry), 0);
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey firstEntry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClaimFirst");
  TestRegKey secondEntry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClaimSecond");
  PrinterObject first;
  PrinterObject second;
};

TEST_F(TwoEntriesOnePort, OneHoldsTheClaimAtATime) {
  ASSERT_EQ(first.claim(0), 0);
  EXPECT_EQ(second.claim(0), 112);
  EXPECT_EQ(second.claim(300), 112) << "a wait runs out while the first holds";
  EXPECT_EQ(second.so.getNumber(kClaimed), 0);
  EXPECT_EQ(second.release(), 106) << "claim by other app";
  EXPECT_EQ(second.enable(), 102) << "claimed by another";
  EXPECT_EQ(first.so.getNumber(kClaimed), 1);
  EXPECT_EQ(first.enable(), 0);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
  EXPECT_FALSE(claimIsFree(claimName(Line::Tcp, kAddress)));

  EXPECT_EQ(first.release(), 0);
  EXPECT_EQ(first.so.getNumber(kClaimed), 0);
  EXPECT_EQ(second.claim(0), 0);
  EXPECT_EQ(second.so.getNumber(kClaimed), 1);
  EXPECT_EQ(first.claim(0), 112) << "now the second holds it";
  EXPECT_EQ(first.so.getNumber(kClaimed), 0);
  EXPECT_EQ(second.enable(), 0);
  EXPECT_EQ(second.close(), 0);
  EXPECT_EQ(first.claim(0), 0);
  EXPECT_EQ(first.close(), 0);
  EXPECT_TRUE(claimIsFree(claimName(Line::Tcp, kAddress)));
}

// What a message to the window below does, on the test thread: the holder's release.
PrinterObject* g_holder = nullptr;
long g_nestedRelease = -1;

LRESULT CALLBACK releaseHolder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_APP) return DefWindowProcW(window, message, wParam, lParam);
  if (g_holder) g_nestedRelease = g_holder->release();
  return 0;
}

TEST_F(TwoEntriesOnePort, AWaitingClaimGetsItOnceTheHolderOfThisThreadReleases) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = releaseHolder;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PtrClaimReleaser";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(first.claim(0), 0);
  g_holder = &first;
  // The message is dispatched at this thread's next pumping wait: the second claim's wait for
  // the first holder, which must let the holder's release run and then take the claim.
  std::thread sender([window] { SendNotifyMessageW(window, WM_APP, 0, 0); });
  sender.join();
  EXPECT_EQ(second.claim(30000), 0);
  g_holder = nullptr;
  EXPECT_EQ(g_nestedRelease, 0);
  EXPECT_EQ(first.so.getNumber(kClaimed), 0);
  EXPECT_EQ(second.so.getNumber(kClaimed), 1);
  EXPECT_EQ(first.claim(0), 112);
  EXPECT_EQ(second.close(), 0);
  EXPECT_EQ(first.close(), 0);
  DestroyWindow(window);
  EXPECT_TRUE(claimIsFree(claimName(Line::Tcp, kAddress)));
}

}  // namespace

int main(int argc, char** argv) {
  if (testsupport::SecondProcess::isSecond(argc, argv))
    return testsupport::SecondProcess::run(argc, argv, holdClaim);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
