#pragma once
// What the print path's tests share: printer objects of this program (the print path's intervals
// shortened in this module), a printer made ready to print, the calls an application makes to
// print, and the simulated printer's commands without the status traffic.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inprocess.h"

#include "msync.h"
#include "opos.h"
#include "oposprinter.h"
#include "tokenizer.h"

namespace printertest {

// Property indexes of the print path.
const long kOutputID = 5;
const long kBinaryConversion = 11;
const long kAsyncMode = 8001;
const long kCharacterSet = 8002;
const long kErrorStation = 8004;
const long kFlagWhenIdle = 8005;
const long kErrorLevel = 8035;
const long kMapCharacterSet = 8045;
const long kErrorString = 1008005;

const long kStateIdle = 2;
const long kStateBusy = 3;
const long kStateError = 4;
const long kReceipt = 2;

// The print path's waits, short enough for tests and long enough for a busy machine: a status
// reply comes within milliseconds from the simulated printer.
inline void shortenPrintIntervals() {
  OutputPath::Intervals i;
  i.statusWait = 3000;
  i.statusReadTimeout = 100;
  i.retryPause = 200;
  OutputPath::setIntervalsForTest(i);
}

struct ShortPrintIntervals : ::testing::Environment {
  void SetUp() override { shortenPrintIntervals(); }
};
inline ::testing::Environment* const g_shortPrintIntervals =
    ::testing::AddGlobalTestEnvironment(new ShortPrintIntervals);

// The print path's intervals changed for as long as it lives.
class PrintIntervals {
 public:
  explicit PrintIntervals(const std::function<void(OutputPath::Intervals&)>& change)
      : saved_(OutputPath::intervals()) {
    OutputPath::Intervals i = saved_;
    change(i);
    OutputPath::setIntervalsForTest(i);
  }
  ~PrintIntervals() { OutputPath::setIntervalsForTest(saved_); }
  PrintIntervals(const PrintIntervals&) = delete;
  PrintIntervals& operator=(const PrintIntervals&) = delete;

 private:
  OutputPath::Intervals saved_;
};

// Waits until the printer has received `count` commands of that name. A text run is complete
// once the byte after it arrived, so a text and the LF ending it are both there.
inline bool waitForPrinted(const printersim::Printer& printer, const std::string& name,
                           size_t count = 1, DWORD ms = 10000) {
  return waitUntil(
      [&] {
        size_t n = 0;
        for (const std::string& c : printer.commandNames()) n += c == name ? 1 : 0;
        return n >= count;
      },
      ms);
}

// Indexes of the commands named `name`.
inline std::vector<size_t> positionsOf(const std::vector<std::string>& names,
                                       const std::string& name) {
  std::vector<size_t> at;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) at.push_back(i);
  return at;
}

// A printer object of this program, opened, claimed and enabled, with the first status word
// taken (before it, every print fails off line), and the calls an application prints with.
class PrintingPrinter : public LocalPrinter {
 public:
  // Open, claim, enable; waits until the printer may print. The printer's recording is cleared
  // afterwards, so it holds only what is printed from now on.
  void ready(const TestRegKey& entry, printersim::Printer& printer) {
    ASSERT_TRUE(object || create());
    printer.clearRecording();
    ASSERT_EQ(open(entry), 0);
    ASSERT_EQ(claim(), 0);
    ASSERT_EQ(enable(), 0);
    ASSERT_TRUE(waitUntil([&] { return !object->printStateException(); }, 10000))
        << "the printer's first status word";
    // A printer that reports at once (automatic status still on from an earlier opening) may
    // be ready before it has read the whole initialisation: it is cleared after its end.
    ASSERT_TRUE(printer.waitForCommand("GS a 0F", 10000)) << "the end of the initialisation";
    printer.clearRecording();
  }

  long setAsync(bool on) { return so.setNumber(kAsyncMode, on ? 1 : 0); }
  long printNormal(const std::wstring& data, long station = kReceipt) {
    return so.call(L"PrintNormal", {station, data}).asLong();
  }
  long printImmediate(const std::wstring& data, long station = kReceipt) {
    return so.call(L"PrintImmediate", {station, data}).asLong();
  }
  long cutPaper(long percentage) { return so.call(L"CutPaper", {percentage}).asLong(); }
  long transaction(long control, long station = kReceipt) {
    return so.call(L"TransactionPrint", {station, control}).asLong();
  }
  long validate(const std::wstring& data, long station = kReceipt) {
    return so.call(L"ValidateData", {station, data}).asLong();
  }
  long clearOutput() { return so.call(L"ClearOutput").asLong(); }
  long state() { return so.getNumber(kState); }

  // The OutputIDs of the OutputComplete events so far, in order.
  std::vector<long> completed() const {
    std::vector<long> ids;
    for (const auto& call : co->callsOf(testsupport::kSOOutputComplete))
      ids.push_back(call.args[0].value);
    return ids;
  }
  bool waitForCompleted(size_t count, DWORD ms = 20000) const {
    return co->waitForCalls(count, testsupport::kSOOutputComplete, ms);
  }
  std::vector<testsupport::FakeCoCall> errors() const {
    return co->callsOf(testsupport::kSOError);
  }
  std::vector<long> statusUpdates() const {
    std::vector<long> codes;
    for (const auto& call : co->callsOf(testsupport::kSOStatusUpdate))
      codes.push_back(call.args[0].value);
    return codes;
  }
};

// Holds the shared device's lock on the test's thread: whatever the output thread is to write
// waits, so requests queue up behind it.
class DeviceHeld {
 public:
  explicit DeviceHeld(OposPrinter* printer) : lock_(printer->getDevice()->getDeviceLock()) {
    held_ = lock_.wait(-1) > 0;
  }
  ~DeviceHeld() { release(); }
  DeviceHeld(const DeviceHeld&) = delete;
  DeviceHeld& operator=(const DeviceHeld&) = delete;
  bool held() const { return held_; }
  void release() {
    if (held_) lock_.release();
    held_ = false;
  }

 private:
  mutil::MMutex& lock_;
  bool held_ = false;
};

// n lines of `width` characters of `c`, each ended by LF.
inline std::wstring block(wchar_t c, int lines, int width) {
  std::wstring line(width, c);
  std::wstring out;
  for (int i = 0; i < lines; ++i) out += line + L"\n";
  return out;
}

}  // namespace printertest
