// The printer's power state on a parallel line: every status block the port delivers makes the
// printer object ask the port's status byte (off line, power off) once, and once more when it
// shows either; only two answers that agree take the printer off line, a failed query counts as
// "neither", and paper out or an open cover take it off line all the same. PowerState, the
// StatusUpdate events and the re-initialisation when the printer returns follow, through a
// printer object of this program on the simulated printer at \\.\LPT4, with and without the
// entry's mark feed. Wine cannot answer the status byte query, so the test answers it through
// the port's seam.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "eventcapture.h"
#include "inprocess.h"
#include "mioparallel.h"

using namespace printertest;
using ::testing::ElementsAreArray;

namespace {

// The only parallel port number the port takes (1 to 4) that no other test program of a run uses.
const int kLpt = 4;

const long kPowerOnline = 2001;
const long kPowerOffOffline = 2004;
const long kCoverOpenSue = 11;
const long kCoverOkSue = 12;
const long kPaperOkSue = 26;
const DWORD kLogPower = 20014;

// Answers the port's status byte query from a script, and records each query with the number of
// initialisations the printer had received by then.
class StatusByteScript {
 public:
  struct Answer {
    unsigned char byte;
    bool ok;
  };

  explicit StatusByteScript(const printersim::Printer& printer) : printer_(printer) {
    MIOParallel::setStatusQueryForTest([this](HANDLE handle, unsigned char& byte) {
      return answer(handle, byte);
    });
  }
  ~StatusByteScript() { MIOParallel::setStatusQueryForTest(nullptr); }
  StatusByteScript(const StatusByteScript&) = delete;
  StatusByteScript& operator=(const StatusByteScript&) = delete;

  // The answers of each block's queries: the first, and the second when it is asked.
  void set(const std::vector<Answer>& answers) {
    std::lock_guard<std::mutex> hold(mu_);
    answers_ = answers;
  }
  size_t asked() const {
    std::lock_guard<std::mutex> hold(mu_);
    return initsSeen_.size();
  }
  // Whether a query came after the printer had received `inits` initialisations.
  bool askedAfterInit(int inits) const {
    std::lock_guard<std::mutex> hold(mu_);
    for (int n : initsSeen_)
      if (n >= inits) return true;
    return false;
  }
  bool zeroedAndOpen() const {
    std::lock_guard<std::mutex> hold(mu_);
    return zeroedAndOpen_;
  }

 private:
  bool answer(HANDLE handle, unsigned char& byte) {
    int inits = 0;
    for (const std::string& c : printer_.commandNames()) inits += c == "GS a 0F" ? 1 : 0;
    std::lock_guard<std::mutex> hold(mu_);
    if (byte != 0 || handle == INVALID_HANDLE_VALUE || handle == nullptr) zeroedAndOpen_ = false;
    // A block's first query follows a second one, or one that needed no second.
    const bool second = pendingSecond_;
    const Answer a = answers_.empty() ? Answer{0, true}
                                      : answers_[second && answers_.size() > 1 ? 1 : 0];
    pendingSecond_ = !second && a.ok && (a.byte & 0x18) != 0;
    initsSeen_.push_back(inits);
    byte = a.byte;
    return a.ok;
  }

  const printersim::Printer& printer_;
  mutable std::mutex mu_;
  std::vector<Answer> answers_;
  std::vector<int> initsSeen_;
  bool pendingSecond_ = false;
  bool zeroedAndOpen_ = true;
};

TestRegKey parallelEntry(bool markFeed) {
  TestRegKey entry = TestRegKey::device(L"POSPrinter", L"PtrLpt");
  entry.setDefault(kProgId);
  entry.setString(L"Model", L"ZEB-M21");
  entry.setString(L"IOType", L"Parallel");
  entry.setString(L"IOPort", std::to_wstring(kLpt));
  entry.setString(L"TraceLevel", L"0");
  entry.setString(L"MarkFeed", markFeed ? L"True" : L"False");
  entry.setStrings(optionValues());
  return entry;
}

int initCount(const printersim::Printer& printer) {
  int n = 0;
  for (const std::string& c : printer.commandNames()) n += c == "GS a 0F" ? 1 : 0;
  return n;
}

// The commands of the initialisation without the reset, and the mark feed after it when the
// entry wants one.
std::vector<std::string> reinitialisation(const printersim::Printer& printer, ModelInfo* model,
                                          bool markFeed) {
  std::vector<std::string> names = devicetest::initialisationCommands(printer.model(), false);
  if (markFeed) {
    MByteBuffer feed;
    model->buildMarkFeedCommand(feed, MARK_FEED_INITIALISE);
    const printersim::Bytes bytes(feed.getData(), feed.getData() + feed.getLength());
    for (const std::string& name : printersim::names(printersim::tokenize(printer.family(), bytes)))
      names.push_back(name);
  }
  return names;
}

class ParallelPower : public ::testing::TestWithParam<bool> {};

TEST_P(ParallelPower, StatusByteCoverAndPaperDecideThePowerState) {
  const bool markFeed = GetParam();
  printersim::Printer printer("ZEB-M21");
  printersim::ParallelPty lpt(printer, kLpt);
  StatusByteScript script(printer);
  EventLogCapture log;
  TestRegKey entry = parallelEntry(markFeed);

  LocalPrinter p;
  ASSERT_TRUE(p.create());
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);

  auto updates = [&] {
    std::vector<long> codes;
    for (const auto& call : p.co->callsOf(testsupport::kSOStatusUpdate))
      codes.push_back(call.args[0].value);
    return codes;
  };
  std::vector<long> all = {kPaperOkSue, kCoverOkSue, kPowerOnline};
  ASSERT_TRUE(waitUntil([&] { return updates() == all; }, 15000))
      << ::testing::PrintToString(updates()) << ", status byte asked " << script.asked()
      << " times, the printer received " << ::testing::PrintToString(printer.commandNames());
  EXPECT_EQ(p.so.getNumber(kPowerState), kPowerOnline);
  EXPECT_GE(script.asked(), 1u);

  printersim::Condition clear, coverOpen;
  coverOpen.coverOpen = true;
  const StatusByteScript::Answer offLine{0x08, true}, powerOff{0x10, true}, both{0x18, true},
      onLine{0x00, true}, failed{0x18, false};

  struct Row {
    const char* name;
    std::vector<StatusByteScript::Answer> answers;
    printersim::Condition condition;
    size_t asked;
    std::vector<long> updates;
    long powerState;
    bool initialised;
    long printResult;
  };
  const std::vector<Row> rows = {
      {"off line, asked twice", {offLine, offLine}, clear, 2, {kPowerOffOffline}, kPowerOffOffline, false, 107},
      {"still off: power off", {powerOff, both}, clear, 2, {}, kPowerOffOffline, false, 107},
      {"back on line", {onLine}, clear, 1, {kPowerOnline}, kPowerOnline, true, 0},
      {"power off, asked twice", {powerOff, powerOff}, clear, 2, {kPowerOffOffline}, kPowerOffOffline, false, 107},
      {"power back", {onLine}, clear, 1, {kPowerOnline}, kPowerOnline, true, 0},
      {"the second query finds it on line", {both, onLine}, clear, 2, {}, kPowerOnline, false, 0},
      {"a failed query is neither off line nor off", {failed}, clear, 1, {}, kPowerOnline, false, 0},
      {"a failed query, the cover open", {failed}, coverOpen, 1, {kCoverOpenSue, kPowerOffOffline}, kPowerOffOffline, false, 114},
      {"the cover closed", {onLine}, clear, 1, {kCoverOkSue, kPowerOnline}, kPowerOnline, true, 0},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    printer.clearRecording();
    EventLogCapture::clear();
    script.set(row.answers);
    const size_t before = script.asked();
    all.insert(all.end(), row.updates.begin(), row.updates.end());

    // The block that shows the row's condition.
    if (printer.condition().coverOpen != row.condition.coverOpen)
      printer.setCondition(row.condition);
    else
      printer.send(printersim::statusBlock(printer.family(), row.condition));
    ASSERT_TRUE(waitUntil([&] { return script.asked() >= before + row.asked; }, 15000));

    if (row.initialised) {
      // Back on line: set up again, and the block that follows the set-up asks once more.
      ASSERT_TRUE(printer.waitForCommand("GS a 0F", 15000));
      const std::vector<std::string> expected =
          reinitialisation(printer, p.object->getModel(), markFeed);
      EXPECT_TRUE(waitUntil([&] { return printer.commandNames().size() >= expected.size(); },
                            15000));
      EXPECT_THAT(printer.commandNames(), ElementsAreArray(expected));
      EXPECT_TRUE(waitUntil([&] { return script.askedAfterInit(initCount(printer)); }, 15000));
    } else {
      // Once the same block has been asked about again, the row's block is done with.
      const size_t done = script.asked();
      printer.send(printersim::statusBlock(printer.family(), row.condition));
      ASSERT_TRUE(waitUntil([&] { return script.asked() > done; }, 15000));
      EXPECT_EQ(initCount(printer), 0);
    }
    EXPECT_GE(script.asked(), before + row.asked);
    EXPECT_TRUE(waitUntil([&] { return updates() == all; }, 15000))
        << ::testing::PrintToString(updates());
    EXPECT_EQ(p.so.getNumber(kPowerState), row.powerState);
    EXPECT_EQ(p.so.call(L"PrintNormal", {2L, std::wstring(L"x\n")}).asLong(), row.printResult);
    // Gone off: the power entry is in the event log once.
    const std::vector<DWORD> ids = EventLogCapture::ids();
    const bool wentOff = !row.updates.empty() && row.updates.back() == kPowerOffOffline;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kLogPower), wentOff ? 1 : 0);
  }
  EXPECT_TRUE(script.zeroedAndOpen());
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(MarkFeed, ParallelPower, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "On" : "Off");
                         });

}  // namespace
