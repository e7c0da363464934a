// 1,000 receipts, synchronous and asynchronous in turns of ten, each ending in a cut: the
// printer gets every receipt whole and in order, exactly one cut each, every asynchronous one is
// confirmed once, and handles, threads and memory stay where they were after the first hundred.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printpath.h"

using namespace printertest;

namespace {

// Loopback address 127.0.0.170.
const int kAddress = 170;
const int kReceipts = 1000;
const int kTurn = 10;
const int kLines = 8;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Line l of receipt r, as the printer's tokenizer names its text.
std::string lineText(int r, int l) {
  char text[64];
  snprintf(text, sizeof text, "R%04d L%02d %s", r, l, "0123456789ABCDEFGHIJKLMNOPQ");
  return text;
}

// The receipt as the application prints it: a bold first line, the others plain.
std::wstring receipt(int r) {
  std::wstring out;
  for (int l = 0; l < kLines; ++l) {
    if (l == 0) out += L"\x1B|bC";
    out += wide(lineText(r, l)) + L"\n";
    if (l == 0) out += L"\x1B|N";
  }
  return out;
}

// What the printer received since its recording was cleared, split at the cuts: the texts of
// each receipt. The last entry is what came after the last cut.
std::vector<std::vector<std::string>> receivedReceipts(const printersim::Printer& printer) {
  std::vector<std::vector<std::string>> receipts(1);
  for (const printersim::Command& c : printer.commands()) {
    if (c.name == "GS V 00") {
      receipts.emplace_back();
    } else if (c.name.rfind("TEXT ", 0) == 0) {
      receipts.back().push_back(c.name.substr(5));
    }
  }
  return receipts;
}

TEST(Soak, AThousandReceiptsWholeInOrderAndNothingGrows) {
  // The poller at its own pace: every status request it makes holds the device for a reply.
  MDeviceIntervals intervals = MDevice::intervals();
  intervals.pollInterval = 5000;
  MDevice::setIntervalsForTest(intervals);
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrSoak");
  // A trace line per step of a thousand receipts would be most of the run's time.
  entry.setString(L"TraceLevel", L"2000");
  PrintingPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));

  // A hundred receipts at a time, checked and then forgotten by the recorders, so that what the
  // test itself keeps does not grow either.
  const int kHundred = 100;
  testsupport::ResourceSnapshot first;
  long lastId = p.so.getNumber(kOutputID);
  for (int hundred = 0; hundred < kReceipts / kHundred; ++hundred) {
    size_t asyncCalls = 0;
    for (int r = hundred * kHundred; r < (hundred + 1) * kHundred; ++r) {
      const bool async = (r / kTurn) % 2 == 1;
      if (r % kTurn == 0) {
        // A synchronous turn waits for the asynchronous one before it.
        if (!async) {
          ASSERT_TRUE(p.waitForCompleted(asyncCalls, 30000)) << "receipt " << r;
          ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
        }
        ASSERT_EQ(p.setAsync(async), 0);
      }
      ASSERT_EQ(p.printNormal(receipt(r)), 0) << "receipt " << r;
      ASSERT_EQ(p.cutPaper(100), 0) << "receipt " << r;
      if (async) asyncCalls += 2;
    }
    ASSERT_TRUE(p.waitForCompleted(asyncCalls, 30000));
    ASSERT_TRUE(waitUntil([&] { return p.state() == kStateIdle; }, 10000));
    ASSERT_TRUE(waitForPrinted(printer, "GS V 00", kHundred, 30000));

    // Every asynchronous call confirmed once, in order.
    std::vector<long> ids = p.completed();
    ASSERT_EQ(ids.size(), asyncCalls);
    for (long id : ids) ASSERT_EQ(id, ++lastId);
    lastId = p.so.getNumber(kOutputID);

    // One cut per receipt; each receipt's lines whole, in order, and nothing of another one.
    std::vector<std::vector<std::string>> receipts = receivedReceipts(printer);
    ASSERT_EQ(receipts.size(), static_cast<size_t>(kHundred) + 1);
    EXPECT_TRUE(receipts.back().empty()) << "nothing after the last cut";
    for (int i = 0; i < kHundred; ++i) {
      const int r = hundred * kHundred + i;
      std::vector<std::string> expected;
      for (int l = 0; l < kLines; ++l) expected.push_back(lineText(r, l));
      ASSERT_EQ(receipts[i], expected) << "receipt " << r;
    }
    printer.clearRecording();
    p.co->clearCalls();
    if (hundred == 0) first = testsupport::ResourceSnapshot::take();
  }
  const testsupport::ResourceSnapshot last = testsupport::ResourceSnapshot::take();

  // Nine hundred receipts since the first hundred; the output, reader and event threads contend
  // for Wine's critical sections, which may make a few wait events for good.
  EXPECT_LE(last.freshHandle, testsupport::handleCeiling(first, kReceipts - kHundred, 8));
  EXPECT_EQ(last.threads, first.threads);
  // The allocator may keep a page or two more; a leak per receipt would show far above this.
  EXPECT_LT(static_cast<long long>(last.privateBytes) - static_cast<long long>(first.privateBytes),
            256ll * 1024)
      << "from " << first.privateBytes << " to " << last.privateBytes;
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
