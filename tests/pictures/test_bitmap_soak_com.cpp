// Pictures from files, over and over, through the registered server's printer object: each
// conversion loads the image library and frees it again, and a thousand of them (a logo on every
// receipt of a day) must leave no handle and no memory behind.
#include <gtest/gtest.h>

#include <string>

#include "bitmaptest.h"
#include "leakcheck.h"

using namespace printertest;
using namespace bitmaptest;

namespace {

// Loopback address 127.0.0.110.
const int kAddress = 110;

const int kCalls = 1000;
const int kWarmUpCalls = 50;
// Every tenth call names a file that is not there: a failed conversion must not leave more.
const int kMissingEvery = 10;
// Handles Wine may make for good meanwhile (events of critical sections that the reader, the
// poller and this thread meet in for the first time).
const int kLazyHandles = 8;
// Growth of private memory that still means nothing was left behind: the heap may keep a few
// pages it once used. One conversion used to leave about 19 KB.
const std::size_t kMemorySlack = 2 * 1024 * 1024;

using BitmapPrinter = WithBitmapCalls<PrinterObject>;

// The picture is one band of 24 dot rows: one ESC * command per picture printed.
int bands(const printersim::Printer& printer) {
  int n = 0;
  for (const std::string& name : printer.commandNames()) n += name.rfind("ESC * ", 0) == 0 ? 1 : 0;
  return n;
}

class BitmapSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
    ASSERT_TRUE(waitUntil([&] { return p.so.call(L"PrintNormal", {2L, L"ready\n"}).asLong() == 0; },
                          10000));
  }
  void TearDown() override {
    if (p.so) {
      EXPECT_EQ(p.close(), 0);
    }
  }

  // The i-th call: the picture, or every tenth time a file that is not there.
  long printBitmap(int i) {
    if (i % kMissingEvery == kMissingEvery - 1) {
      EXPECT_EQ(p.printBitmap(missing, kAsIs, kLeft), 109) << "the picture is not there";
      return 0;
    }
    return p.printBitmap(picture, kAsIs, kCentre);
  }
  long setBitmap(int i) {
    const long number = 1 + i % 20;
    if (i % kMissingEvery == kMissingEvery - 1) {
      EXPECT_EQ(p.setBitmap(number, missing, kAsIs, kLeft), 109) << "the picture is not there";
      return 0;
    }
    return p.setBitmap(number, picture, kAsIs, kRight);
  }

  // Runs `call` kWarmUpCalls times, then kCalls times between two snapshots.
  template <class Call>
  void expectNothingLeftBehind(const char* what, Call call) {
    SCOPED_TRACE(what);
    testsupport::LeakAllowance allowance;
    allowance.lazyHandles = kLazyHandles;
    allowance.memorySlack = kMemorySlack;
    testsupport::expectNothingLeftBehind(kWarmUpCalls, kCalls, allowance, [&](int i) {
      const long result = call(i);
      EXPECT_EQ(result, 0) << "call " << i;
      return result == 0;
    });
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrBitmapSoak");
  testsupport::TempDir pictures;
  const std::wstring picture = writeFile(pictures, L"logo.bmp", bmpOf(framedArt(24, 12), 24));
  const std::wstring missing = pictures.file(L"missing.bmp");
  BitmapPrinter p;
};

TEST_F(BitmapSoak, AThousandPrintBitmapCallsLeaveNothingBehind) {
  expectNothingLeftBehind("PrintBitmap", [&](int i) { return printBitmap(i); });
  // They were printed: the last picture reached the printer.
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"done\n"}).asLong(), 0);
  EXPECT_TRUE(printer.waitForCommand("TEXT done", 10000));
  const int printed = (kWarmUpCalls + kCalls) / kMissingEvery * (kMissingEvery - 1);
  EXPECT_EQ(bands(printer), printed);
}

TEST_F(BitmapSoak, AThousandSetBitmapCallsLeaveNothingBehind) {
  expectNothingLeftBehind("SetBitmap", [&](int i) { return setBitmap(i); });
  // The stored pictures print.
  printer.clearRecording();
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"\x1b|1Bone\n\x1b|2Bdone\n"}).asLong(), 0);
  EXPECT_TRUE(printer.waitForCommand("TEXT done", 10000));
  EXPECT_EQ(bands(printer), 2);
}

}  // namespace
