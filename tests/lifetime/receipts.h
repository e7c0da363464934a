#pragma once
// Asynchronous receipts that an application takes back while they print: ClearOutput,
// ReleaseDevice, Close or its last Release during 200 queued receipts. No byte of a receipt that
// was taken back reaches the printer after the printer's clear-buffer command, and no
// OutputComplete reports one. And the same four against a printer that has stopped answering,
// each of which must come back at once rather than wait for the printer.
#include "lifetime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace lifetime {

enum class TakeBack { ClearOutput, ReleaseDevice, Close, FinalRelease };

inline const char* takeBackName(const ::testing::TestParamInfo<TakeBack>& info) {
  static const char* const names[] = {"ClearOutput", "ReleaseDevice", "Close", "FinalRelease"};
  return names[static_cast<int>(info.param)];
}

// Receipt n: twenty lines, each with the receipt's number, so every byte of the printer's text
// names the receipt it came from. Three of them pass the 3072 bytes after which the output thread
// asks for the printer's status before it writes on: it waits within a block of receipts as well
// as after one.
const int kReceiptLines = 20;
inline std::wstring receipt(int n) {
  std::wstring text;
  wchar_t line[80];
  for (int i = 0; i < kReceiptLines; ++i) {
    swprintf(line, 80, L"RECEIPT%03d line %02d: 1 x Coffee to take away ....... 2.80\n", n, i);
    text += line;
  }
  return text;
}

// The receipt a text of the printer belongs to, or -1.
inline int receiptOf(const std::string& text) {
  const size_t at = text.find("RECEIPT");
  if (at == std::string::npos || at + 10 > text.size()) return -1;
  return std::atoi(text.substr(at + 7, 3).c_str());
}

// The clear-buffer command of the table's model.
inline const char* const kClearBuffer = "DLE ENQ 02";

// A printer object on a printer of its own, enabled and printing asynchronously.
class AsyncPrinter {
 public:
  explicit AsyncPrinter(int address)
      : tcp(printer, address),
        entry(printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"LifeAsync")),
        p(true) {}

  void ready() {
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(5000), 0);
    ASSERT_EQ(p.enable(), 0);
    ASSERT_TRUE(p.waitForStatusUpdates(2));
    ASSERT_EQ(p.setNumber(kAsyncMode, 1), 0);
  }

  // Queues the receipt; its OutputID.
  long queue(int n) {
    EXPECT_EQ(p.invoke(L"PrintNormal", {2, receipt(n)}), 0) << "receipt " << n;
    return p.number(kOutputID);
  }

  std::vector<long> completed() const {
    std::vector<long> ids;
    for (const auto& call : p.co->callsOf(testsupport::kSOOutputComplete))
      if (!call.args.empty()) ids.push_back(call.args[0].value);
    return ids;
  }

  long takeBack(TakeBack how) {
    switch (how) {
    case TakeBack::ClearOutput:
      return p.invoke(L"ClearOutput");
    case TakeBack::ReleaseDevice:
      return p.release();
    case TakeBack::Close:
      return p.close();
    case TakeBack::FinalRelease:
      p.so.reset();
      return 0;
    }
    return -99999;
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp;
  TestRegKey entry;
  AppObject p;
};

class QueuedReceipts : public ::testing::TestWithParam<TakeBack> {};

TEST_P(QueuedReceipts, NoByteAndNoOutputCompleteOfATakenBackReceiptAfterTheClear) {
  const TakeBack how = GetParam();
  const int kReceipts = 200;
  TablePrinter::get(baseAddress());
  const Leftovers before = Leftovers::take();
  const int address = baseAddress() + 1;
  {
    AsyncPrinter a(address);
    ASSERT_NO_FATAL_FAILURE(a.ready());
    // Each status check of the output thread takes a while: the printer is still busy with the
    // queue when the application takes it back.
    a.printer.setReplyDelay(50);
    std::map<long, int> receiptOfId;
    for (int n = 0; n < kReceipts; ++n) receiptOfId[a.queue(n)] = n;
    ASSERT_TRUE(a.p.co->waitForCalls(20, testsupport::kSOOutputComplete, 30000))
        << "the first receipts printed";

    ASSERT_EQ(a.takeBack(how), 0);
    const bool stillOpen = how == TakeBack::ClearOutput || how == TakeBack::ReleaseDevice;
    if (stillOpen) {
      // One more receipt afterwards: its OutputComplete comes after any of those before it.
      a.printer.setReplyDelay(0);
      if (how == TakeBack::ReleaseDevice) {
        ASSERT_EQ(a.p.claim(5000), 0);
        ASSERT_EQ(a.p.enable(), 0);
      }
      const long last = a.queue(999);
      ASSERT_TRUE(printertest::waitUntil(
          [&] {
            const std::vector<long> ids = a.completed();
            return std::find(ids.begin(), ids.end(), last) != ids.end();
          },
          30000))
          << "the receipt after the take-back printed";
      EXPECT_EQ(a.p.number(kState), kIdle);
    }

    if (!stillOpen) {
      // The take-back closed the port: once the printer has seen the line close, it has read all
      // that was written before, the clear command included.
      ASSERT_TRUE(testsupport::waitUntil([&] { return a.printer.openLines() == 0; }, 10000))
          << "the port stays open";
    }

    // Where the take-back's clear command went, and which receipts the printer had whole by then.
    const std::vector<printersim::Command> commands = a.printer.commands();
    size_t clear = commands.size();
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].name == kClearBuffer) clear = i;
      if (receiptOf(commands[i].text()) == 999) break;
    }
    ASSERT_LT(clear, commands.size()) << "the take-back sent no clear-buffer command";
    // A receipt the printer had whole, and whose status request followed it, before the clear:
    // only such a receipt may have been reported printed.
    std::map<int, int> linesBefore;
    std::set<int> whole, confirmed;
    for (size_t i = 0; i < clear; ++i) {
      const std::string text = commands[i].text();
      for (size_t at = text.find("RECEIPT"); at != std::string::npos;
           at = text.find("RECEIPT", at + 1)) {
        const int n = receiptOf(text.substr(at));
        if (++linesBefore[n] == kReceiptLines) whole.insert(n);
      }
      if (commands[i].name == kStatusName) confirmed.insert(whole.begin(), whole.end());
    }

    int takenBack = 0;
    for (int n = 0; n < kReceipts; ++n) takenBack += confirmed.count(n) ? 0 : 1;
    EXPECT_GT(takenBack, 0) << "everything printed before the take-back: it took nothing back";

    for (size_t i = clear; i < commands.size(); ++i) {
      const int n = receiptOf(commands[i].text());
      EXPECT_TRUE(n == -1 || n == 999)
          << "receipt " << n << " after the clear: " << commands[i].name;
    }
    for (long id : a.completed()) {
      if (!receiptOfId.count(id)) continue;
      EXPECT_TRUE(confirmed.count(receiptOfId[id]))
          << "OutputComplete " << id << " for receipt " << receiptOfId[id]
          << ", which the printer did not have whole, and asked for its status, before the clear";
    }
    if (stillOpen) {
      EXPECT_EQ(a.p.close(), 0);
    }
    a.p.so.reset();
    EXPECT_EQ(a.p.co->refCount(), 1u);
    EXPECT_TRUE(testsupport::waitUntil([&] { return a.printer.openLines() == 0; }, 10000));
  }
  expectNothingLeft(before, nullptr, {printertest::claimName(Line::Tcp, address)});
}

INSTANTIATE_TEST_SUITE_P(Lifetime, QueuedReceipts,
                         ::testing::Values(TakeBack::ClearOutput, TakeBack::ReleaseDevice,
                                           TakeBack::Close, TakeBack::FinalRelease),
                         takeBackName);

// A printer that stops answering while asynchronous receipts wait: the application's ClearOutput,
// ReleaseDevice and Close come back at once (within 2 s, a fault check: the printer's own waits
// are 30 s), also when the device's poller, whose status request the printer leaves unanswered
// as well, waits for the device lock behind the output thread; and nothing is left afterwards.
struct SilentCase {
  TakeBack how;
  bool pollerWaits;
};

inline std::string silentCaseName(const ::testing::TestParamInfo<SilentCase>& info) {
  return std::string(takeBackName(::testing::TestParamInfo<TakeBack>(info.param.how, 0))) +
         (info.param.pollerWaits ? "_PollerWaits" : "");
}

class SilentPrinter : public ::testing::TestWithParam<SilentCase> {};

// Defined by each program: the device's first poll comes soon after an enable while it lives,
// where the program can change the device's intervals (its own service objects); the registered
// server polls 5 s after the enable.
class QuickPolls {
 public:
  QuickPolls();
  ~QuickPolls();
  QuickPolls(const QuickPolls&) = delete;
  QuickPolls& operator=(const QuickPolls&) = delete;
};

TEST_P(SilentPrinter, TakingBackQueuedReceiptsReturnsWithinTwoSeconds) {
  const SilentCase c = GetParam();
  TablePrinter::get(baseAddress());
  std::unique_ptr<QuickPolls> quick;
  if (c.pollerWaits) quick.reset(new QuickPolls);
  const Leftovers before = Leftovers::take();
  const int address = baseAddress() + 2;
  {
    AsyncPrinter a(address);
    const std::wstring traceFile = testsupport::uniqueName(L"lifesilent");
    a.entry.setString(L"TraceFile", traceFile);
    ASSERT_NO_FATAL_FAILURE(a.ready());
    a.printer.setSilent(true);
    a.printer.clearRecording();
    for (int n = 0; n < 20; ++n) a.queue(n);
    // The output thread waits for the printer's answer with the device lock held.
    ASSERT_TRUE(a.printer.waitForCommand(kStatusName, 20000));
    if (c.pollerWaits) {
      // The poller's first status request waits for the lock.
      auto count = [&](const std::string& text) {
        const std::string all = drawertest::traceText(L"Printerlog", traceFile);
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
      };
      ASSERT_TRUE(printertest::waitUntil(
          [&] { return count("MDevice.Poller*Status poll...") > 0; }, 20000))
          << "the poller's status request";
    }

    const DWORD start = GetTickCount();
    EXPECT_EQ(a.takeBack(c.how), 0);
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 2000u) << "against a silent printer";

    a.printer.setSilent(false);
    if (a.p.held()) {
      const long rc = a.p.close();
      EXPECT_TRUE(rc == 0 || rc == 101) << rc;
    }
    a.p.so.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return a.printer.openLines() == 0; }, 10000));
  }
  expectNothingLeft(before, nullptr, {printertest::claimName(Line::Tcp, address)});
}

// Each program instantiates the cases it runs (the poller's first poll comes 5 s after the
// enable, unless the program can make it come sooner).

}  // namespace lifetime
