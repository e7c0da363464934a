// Status processing of printer objects made by this program, with the device's intervals
// shortened: each change of the simulated printer gives the property values, the StatusUpdate
// events (in order, on the thread that opened the service) and the event-log entries; the state
// before a write; the printer initialised again when it comes back, with the mark feed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventcapture.h"
#include "inprocess.h"
#include "modelinfo.h"
#include "opos.h"

using namespace printertest;
using printersim::Condition;

namespace {

const int kAddress = 100;

const long kCoverOpen = 8003;
const long kRecEmpty = 8014;
const long kRecNearEnd = 8021;

const WORD kError = 1, kWarning = 2, kInformation = 4;

// Status words come only from the printer's blocks and the test: no poll re-applies one.
class NoPolls : public ChangedIntervals {
 public:
  NoPolls() : ChangedIntervals([](MDeviceIntervals& d) { d.pollInterval = 600000; }) {}
};

// CoverOpen, RecEmpty, RecNearEnd and PowerState.
struct Props {
  long coverOpen, recEmpty, recNearEnd, powerState;
  bool operator==(const Props& o) const {
    return coverOpen == o.coverOpen && recEmpty == o.recEmpty && recNearEnd == o.recNearEnd &&
           powerState == o.powerState;
  }
};

void PrintTo(const Props& p, std::ostream* os) {
  *os << "{" << p.coverOpen << ", " << p.recEmpty << ", " << p.recNearEnd << ", " << p.powerState
      << "}";
}

std::string text(const std::pair<int, int>& r) {
  return std::to_string(r.first) + "/" + std::to_string(r.second);
}

struct Opening {
  std::string model = "ZEB-M21";
  bool powerNotify = true;
  bool markFeed = false;
  std::wstring notEmpty = L"false";
};

class Status : public ::testing::Test {
 protected:
  void TearDown() override {
    if (p.so) p.close();
  }

  // Opens, claims and enables a printer; the first status word's events have arrived.
  void start(const Opening& s) {
    printer = std::make_unique<printersim::Printer>(s.model);
    tcp = std::make_unique<printersim::TcpServer>(*printer, kAddress);
    entry = std::make_unique<TestRegKey>(printerEntry(s.model, Line::Tcp, kAddress, L"PtrStatus"));
    entry->setString(L"MarkFeed", s.markFeed ? L"True" : L"False");
    entry->setString(L"OptionNotEmpty", s.notEmpty);
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(*entry), 0);
    ASSERT_EQ(p.claim(), 0);
    if (s.powerNotify) {
      ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
    }
    EventLogCapture::clear();
    ASSERT_EQ(p.enable(), 0);
    std::vector<long> first = {PTR_SUE_REC_PAPEROK, PTR_SUE_COVER_OK};
    if (s.powerNotify) first.push_back(OPOS_SUE_POWER_ONLINE);
    ASSERT_TRUE(waitCodes(first.size()));
    ASSERT_EQ(codes(), first);
    mark = first.size();
  }

  // The StatusUpdate codes raised so far; each on the thread that opened the service.
  std::vector<long> codes() {
    std::vector<long> out;
    for (const testsupport::FakeCoCall& c : p.co->callsOf(testsupport::kSOStatusUpdate)) {
      EXPECT_EQ(c.threadId, GetCurrentThreadId());
      out.push_back(c.args.at(0).value);
    }
    return out;
  }
  // Those raised since the last mark.
  std::vector<long> newCodes() {
    std::vector<long> all = codes();
    return std::vector<long>(all.begin() + std::min(mark, all.size()), all.end());
  }
  bool waitCodes(size_t count) {
    return p.co->waitForCalls(count, testsupport::kSOStatusUpdate, 15000);
  }
  // Waits for `count` more codes than the mark, and moves the mark past them.
  std::vector<long> nextCodes(size_t count) {
    EXPECT_TRUE(waitCodes(mark + count)) << "only " << codes().size() - mark << " of " << count;
    std::vector<long> got = newCodes();
    mark += got.size();
    return got;
  }

  void change(const std::function<void(Condition&)>& edit) { printer->change(edit); }

  // Since the recording was cleared, the printer took in the initialisation without the reset,
  // right followed by the mark feed when it is wanted, and no mark feed otherwise.
  void expectInitialisedAgain(bool markFeed) {
    ModelInfo* model = p.object->getModel();
    MByteBuffer init, feed;
    model->buildFunctionCommand(init, FN_INITIALISE, 0, nullptr);
    model->buildMarkFeedCommand(feed, MARK_FEED_INITIALISE);
    ASSERT_GT(init.getLength(), 0);
    ASSERT_GT(feed.getLength(), 0);
    const printersim::Bytes feedBytes(feed.getData(), feed.getData() + feed.getLength());
    printersim::Bytes expected(init.getData(), init.getData() + init.getLength());
    if (markFeed) expected.insert(expected.end(), feedBytes.begin(), feedBytes.end());
    auto contains = [&](const printersim::Bytes& part) {
      const printersim::Bytes got = printer->received();
      return std::search(got.begin(), got.end(), part.begin(), part.end()) != got.end();
    };
    EXPECT_TRUE(waitUntil([&] { return contains(expected); }, 10000))
        << printersim::hex(printer->received());
    if (!markFeed) {
      EXPECT_FALSE(contains(feedBytes)) << printersim::hex(printer->received());
    }
  }

  // The result printStateException gives now: {0, 0} when the printer may print.
  std::pair<int, int> printState() {
    mutil::MRefPtr<mutil::MOposException> e = p.object->printStateException();
    if (!e) return {0, 0};
    return {e->getResultCode(), e->getResultCodeExtended()};
  }
  bool waitPrintState(std::pair<int, int> wanted) {
    return waitUntil([&] { return printState() == wanted; }, 10000);
  }

  Props props() {
    return {p.so.getNumber(kCoverOpen), p.so.getNumber(kRecEmpty), p.so.getNumber(kRecNearEnd),
            p.so.getNumber(kPowerState)};
  }

  EventLogCapture log;
  std::unique_ptr<printersim::Printer> printer;
  std::unique_ptr<printersim::TcpServer> tcp;
  std::unique_ptr<TestRegKey> entry;
  LocalPrinter p;
  size_t mark = 0;
};


// ---- the first word after the claim --------------------------------------------------------

class FirstStatus : public Status, public ::testing::WithParamInterface<std::string> {};

TEST_P(FirstStatus, ReportsPaperCoverAndPowerAnew) {
  ASSERT_NO_FATAL_FAILURE(start({GetParam()}));
  std::vector<LogEntry> entries = EventLogCapture::entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 20003u);
  EXPECT_EQ(entries[0].type, kInformation);
  EXPECT_EQ(entries[0].text, L"PAPER_OK");
  EXPECT_EQ(entries[0].source, L"SOOstrel.posprinter");
  EXPECT_EQ(entries[1].id, 20016u);
  EXPECT_EQ(entries[1].type, kInformation);
  EXPECT_EQ(entries[1].text, L"CLOSED");
  EXPECT_EQ(props(), (Props{0, 0, 0, OPOS_PS_ONLINE}));
  EXPECT_EQ(printState(), std::make_pair(0, 0));
  EXPECT_EQ(p.object->getHealthyPending(), 3);

  // Released and claimed again: reported anew, once.
  ASSERT_EQ(p.release(), 0);
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(printState(), std::make_pair(OPOS_E_NOHARDWARE, 0)) << "claimed, no status yet";
  EventLogCapture::clear();
  ASSERT_EQ(p.enable(), 0);
  EXPECT_EQ(nextCodes(3), (std::vector<long>{26, 12, 2001}));
  EXPECT_EQ(EventLogCapture::waitForIds(2), (std::vector<DWORD>{20003, 20016}));
}

TEST_F(Status, WithoutPowerNotifyPowerStateDoesNotFollow) {
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21", false}));
  EXPECT_EQ(p.so.getNumber(kPowerState), OPOS_PS_UNKNOWN);
  change([](Condition& c) { c.coverOpen = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{PTR_SUE_COVER_OPEN});
  EXPECT_EQ(EventLogCapture::waitForIds(3), (std::vector<DWORD>{20003, 20016, 20015}));
  EXPECT_EQ(p.so.getNumber(kPowerState), OPOS_PS_UNKNOWN);
  EXPECT_EQ(printState(), std::make_pair(OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN));
}

INSTANTIATE_TEST_SUITE_P(Families, FirstStatus, ::testing::ValuesIn(familyModels()),
                         [](const auto& info) { return testName(info.param); });

// ---- one change and back ------------------------------------------------------------------

struct Change {
  const char* name;
  std::string model;
  std::function<void(Condition&)> fault;
  std::function<void(Condition&)> clear;
  std::vector<long> onCodes;
  std::vector<DWORD> onLog;
  Props onProps;
  std::pair<int, int> onState;
  std::vector<long> offCodes;
  std::vector<DWORD> offLog;
  bool reinitialised;  // back on line: the printer is initialised again
};

std::vector<Change> changes() {
  auto cover = [](Condition& c) { c.coverOpen = true; };
  auto noCover = [](Condition& c) { c.coverOpen = false; };
  auto nearEnd = [](Condition& c) { c.paperNearEnd = true; };
  auto noNearEnd = [](Condition& c) { c.paperNearEnd = false; };
  auto empty = [](Condition& c) { c.paperEmpty = true; };
  auto noEmpty = [](Condition& c) { c.paperEmpty = false; };
  auto offLine = [](Condition& c) { c.offLine = true; };
  auto onLine = [](Condition& c) { c.offLine = false; };
  const int ps = OPOS_PS_OFF_OFFLINE;
  std::vector<Change> out;
  for (std::string model : {"ZEB-M21", "ZOK-D20"}) {
    out.push_back({"CoverOpen", model, cover, noCover, {11, 2004}, {20015, 20014}, {1, 0, 0, ps},
                   {114, 201}, {12, 2001}, {20016}, true});
    out.push_back({"PaperNearEnd", model, nearEnd, noNearEnd, {25}, {20001}, {0, 0, 1, 2001},
                   {0, 0}, {26}, {20003}, false});
    out.push_back({"PaperEmpty", model, empty, noEmpty, {24, 2004}, {20002, 20014},
                   {0, 1, 0, ps}, {114, 203}, {26, 2001}, {20003}, true});
  }
  // Four-byte blocks report off line as "not ready": busy, still powered.
  out.push_back({"OffLine", "ZEB-M21", offLine, onLine, {}, {}, {0, 0, 0, 2001}, {108, 0}, {}, {},
                 false});
  // Eight-byte blocks carry the off-line state itself.
  out.push_back({"OffLine", "ZOK-D20", offLine, onLine, {2004}, {20014}, {0, 0, 0, ps}, {107, 0},
                 {2001}, {}, true});
  return out;
}

class Changes : public Status, public ::testing::WithParamInterface<Change> {};

TEST_P(Changes, GiveThePropertiesEventsAndEntriesAndComeBack) {
  const Change& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start({c.model}));
  EventLogCapture::clear();

  change(c.fault);
  ASSERT_TRUE(waitPrintState(c.onState)) << text(printState());
  EXPECT_EQ(nextCodes(c.onCodes.size()), c.onCodes);
  EXPECT_EQ(props(), c.onProps);
  EXPECT_EQ(EventLogCapture::waitForIds(c.onLog.size()), c.onLog);
  for (const LogEntry& e : EventLogCapture::entries()) {
    if (e.id == 20014) {
      EXPECT_EQ(e.type, kError);
    }
    if (e.id == 20001) {
      EXPECT_EQ(e.type, kWarning);
    }
    if (e.id == 20002 || e.id == 20015) {
      EXPECT_EQ(e.type, kInformation);
    }
  }

  EventLogCapture::clear();
  printer->clearRecording();
  change(c.clear);
  ASSERT_TRUE(waitPrintState({0, 0})) << text(printState());
  EXPECT_EQ(nextCodes(c.offCodes.size()), c.offCodes);
  EXPECT_EQ(props(), (Props{0, 0, 0, OPOS_PS_ONLINE}));
  EXPECT_EQ(EventLogCapture::waitForIds(c.offLog.size()), c.offLog);
  if (c.reinitialised) {
    EXPECT_TRUE(printer->waitForCommand("GS a 0F", 10000));
  }

  // A later change shows that nothing came in between, however often the printer was polled.
  change([](Condition& x) { x.paperNearEnd = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{PTR_SUE_REC_NEAREMPTY});
  EXPECT_EQ(newCodes(), std::vector<long>{});
}

INSTANTIATE_TEST_SUITE_P(Each, Changes, ::testing::ValuesIn(changes()), [](const auto& info) {
  return std::string(info.param.name) + "_" + testName(info.param.model);
});

// The eight-byte blocks say "off line" for as long as the printer is; any byte answers the status
// request. Poll after poll, the printer stays off line: no power events in between, and no
// initialisation until its blocks say it is back.
TEST_F(Status, EightByteModelStaysOffLineAcrossPolls) {
  ASSERT_NO_FATAL_FAILURE(start({"ZOK-D20"}));
  EventLogCapture::clear();
  change([](Condition& c) { c.offLine = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_OFF_OFFLINE});
  printer->clearRecording();
  auto polls = [&] {
    int n = 0;
    for (const std::string& name : printer->commandNames()) n += name == "DLE EOT 0C";
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return polls() >= 4; }, 15000));
  EXPECT_EQ(newCodes(), std::vector<long>{});
  EXPECT_EQ(EventLogCapture::ids(), std::vector<DWORD>{20014});
  EXPECT_EQ(printState(), std::make_pair(OPOS_E_NOHARDWARE, 0));
  for (const std::string& name : printer->commandNames()) {
    EXPECT_EQ(name, "DLE EOT 0C");
  }

  change([](Condition& c) { c.offLine = false; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_ONLINE});
  EXPECT_TRUE(printer->waitForCommand("GS a 0F", 10000));
  EXPECT_EQ(printState(), std::make_pair(0, 0));
}

// ---- failures and jams, word by word ----------------------------------------------------------

class Words : public Status, public ::testing::WithParamInterface<std::string> {};

TEST_P(Words, CutterErrorInThreeWordsInARowWritesThreeEntries) {
  NoPolls noPolls;
  ASSERT_NO_FATAL_FAILURE(start({GetParam()}));
  EventLogCapture::clear();
  change([](Condition& c) { c.cutterError = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_OFF_OFFLINE});
  EXPECT_EQ(printState(), std::make_pair(OPOS_E_FAILURE, 403));
  change([](Condition& c) { c.paperNearEnd = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{PTR_SUE_REC_NEAREMPTY});
  change([](Condition& c) { c.paperNearEnd = false; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{PTR_SUE_REC_PAPEROK});
  std::vector<DWORD> cutter;
  for (const LogEntry& e : EventLogCapture::entries())
    if (e.id == 20013) {
      cutter.push_back(e.id);
      EXPECT_EQ(e.type, kError);
      EXPECT_EQ(e.text, L"HW_ERR");
    }
  EXPECT_EQ(cutter.size(), 3u);

  change([](Condition& c) { c.cutterError = false; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_ONLINE});
  EXPECT_EQ(printState(), std::make_pair(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Families, Words, ::testing::Values("ZEB-M21", "ZOK-D10"),
                         [](const auto& info) { return testName(info.param); });

// printStateException, first match wins. Words go through the device as a status block's would.
struct StateRow {
  PrinterStatus word;
  std::pair<int, int> result;
  bool cutterEntry;
};

TEST_F(Status, PrintStateFollowsTheWordFirstMatchWins) {
  NoPolls noPolls;
  ASSERT_NO_FATAL_FAILURE(start({"ZOK-D10"}));
  const std::vector<StateRow> rows = {
      {0, {0, 0}, false},
      {STATUS_COVER_OPEN, {114, 201}, false},
      {STATUS_PAPER_EMPTY, {114, 203}, false},
      {STATUS_COVER_OPEN | STATUS_PAPER_EMPTY, {114, 201}, false},
      {STATUS_CUTTER_ERROR | STATUS_ERROR, {111, 403}, true},
      {STATUS_CUTTER_ERROR | STATUS_UNRECOVERABLE_ERROR | STATUS_ERROR, {111, 401}, false},
      {STATUS_CUTTER_ERROR | STATUS_AUTORECOVER_ERROR | STATUS_ERROR, {111, 402}, false},
      {STATUS_UNRECOVERABLE_ERROR | STATUS_COVER_OPEN, {111, 401}, false},
      {STATUS_OFFLINE, {107, 0}, false},
      {STATUS_PAPER_JAM, {107, 0}, false},  // the device takes a jam for off line
      {STATUS_NOT_READY, {108, 0}, false},
      {STATUS_PAPER_NEAR_END, {0, 0}, false},
  };
  MDevice* device = p.object->getDevice();
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.word);
    EventLogCapture::clear();
    PrinterStatus word = row.word;
    device->processPrintStatus(word);
    EXPECT_EQ(printState(), row.result);
    bool cutter = false;
    for (const LogEntry& e : EventLogCapture::entries()) cutter |= e.id == 20013;
    EXPECT_EQ(cutter, row.cutterEntry);
  }
  // A jam the printer reports while on line. Back on line, the printer is initialised again and
  // answers with blocks of its own, which may come after the jam: it is reported until one stays.
  PrinterStatus word = 0;
  device->processPrintStatus(word);
  EXPECT_TRUE(waitUntil(
      [&] {
        PrinterStatus last = 0;
        PrinterStatus jam = STATUS_PAPER_JAM;
        static_cast<DevicePrinterSink*>(p.object)->processPrintStatus(jam, last);
        return printState() == std::make_pair(114, 100024);
      },
      10000))
      << text(printState());
}

// The model whose blocks report jams: entries per bit, "OptionNotEmpty" decides 20017.
class Jams : public Status, public ::testing::WithParamInterface<bool> {};

TEST_P(Jams, JamBitsWriteTheirEntries) {
  const bool notEmpty = GetParam();
  NoPolls noPolls;
  ASSERT_NO_FATAL_FAILURE(start({"ZOK-D10", true, false, notEmpty ? L"true" : L"false"}));
  EventLogCapture::clear();

  change([](Condition& c) { c.paperJam = true; });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_OFF_OFFLINE});
  // The jam, and the off-line bit the device adds to it, which the jam reports as a station jam.
  ASSERT_EQ(EventLogCapture::waitForIds(3), (std::vector<DWORD>{20012, 20010, 20014}));
  std::vector<LogEntry> entries = EventLogCapture::entries();
  EXPECT_EQ(entries[0].text, L"JAM");
  EXPECT_EQ(entries[0].type, kError);
  EXPECT_EQ(entries[1].text, L"JAM");
  EXPECT_EQ(p.object->getHealthyPending(), 1);

  EventLogCapture::clear();
  change([](Condition& c) { c.presenterJam = true; });
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kRecNearEnd) == 0 && printer->automaticStatus(); }, 1000));
  change([](Condition& c) { c.autoPaperOn = true; });
  ASSERT_TRUE(waitUntil([&] { return !EventLogCapture::entries().empty() &&
                                     EventLogCapture::entries().back().text ==
                                         L"::JAM When AutoPaperOn"; },
                        10000));
  std::vector<DWORD> expected;
  if (notEmpty) expected.push_back(20017);
  expected.push_back(20010);
  EXPECT_EQ(EventLogCapture::ids(), expected);
  if (notEmpty) {
    EXPECT_EQ(EventLogCapture::entries()[0].text, L"NOT_EMPTY");
    EXPECT_EQ(EventLogCapture::entries()[0].type, kInformation);
  }

  EventLogCapture::clear();
  change([](Condition& c) { c = Condition(); });
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_ONLINE});
  EXPECT_EQ(EventLogCapture::ids(), std::vector<DWORD>{});
  EXPECT_EQ(printState(), std::make_pair(0, 0));
}

INSTANTIATE_TEST_SUITE_P(OptionNotEmpty, Jams, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "true" : "false"; });

// ---- power off and back ---------------------------------------------------------------------

class PowerCycle : public Status, public ::testing::WithParamInterface<bool> {};

TEST_P(PowerCycle, PrinterIsInitialisedAgainWithTheMarkFeed) {
  const bool markFeed = GetParam();
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21", true, markFeed}));
  EventLogCapture::clear();
  {
    QuickNoAnswer quick;
    printer->setPowered(false);
    EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_OFF_OFFLINE});
    EXPECT_EQ(p.so.getNumber(kPowerState), OPOS_PS_OFF_OFFLINE);
    EXPECT_EQ(printState(), std::make_pair(OPOS_E_NOHARDWARE, 0));
    EXPECT_EQ(EventLogCapture::waitForIds(1), std::vector<DWORD>{20014});
  }
  printer->clearRecording();
  printer->setPowered(true);
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_ONLINE});
  expectInitialisedAgain(markFeed);
  EXPECT_EQ(printState(), std::make_pair(0, 0));
  EXPECT_EQ(p.so.getNumber(kPowerState), OPOS_PS_ONLINE);
}

INSTANTIATE_TEST_SUITE_P(MarkFeed, PowerCycle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "True" : "False"; });

// The printer comes back through a status block while another thread holds the device lock (as a
// status wait or a long write does): the message thread reports at once without waiting for the
// lock, and the initialisation with its mark feed follows once the lock is free.
TEST_F(Status, BackFromABlockWhileTheDeviceLockIsHeld) {
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21", true, true}));
  change([](Condition& c) { c.coverOpen = true; });
  EXPECT_EQ(nextCodes(2), (std::vector<long>{PTR_SUE_COVER_OPEN, OPOS_SUE_POWER_OFF_OFFLINE}));

  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MDevice* device = p.object->getDevice();
  std::thread holder([&] {
    mutil::MLock lock(device->getDeviceLock(), -1);
    SetEvent(held);
    WaitForSingleObject(letGo, 60000);
  });
  ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
  printer->clearRecording();
  change([](Condition& c) { c.coverOpen = false; });
  EXPECT_EQ(nextCodes(2), (std::vector<long>{PTR_SUE_COVER_OK, OPOS_SUE_POWER_ONLINE}));
  EXPECT_EQ(printer->receivedCount(), 0u) << "nothing is written while another holds the lock";
  SetEvent(letGo);
  holder.join();
  CloseHandle(held);
  CloseHandle(letGo);
  expectInitialisedAgain(true);
  EXPECT_EQ(printState(), std::make_pair(0, 0));
}

// A re-initialisation that fails (the printer's connection is gone) leaves the printer off line,
// so that the next word tries again; the mark feed stays due with it.
TEST_F(Status, FailedReinitialisationIsRetriedWithTheNextWord) {
  NoPolls noPolls;
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21", true, true}));
  MDevice* device = p.object->getDevice();
  // Off line, as a status request that got no answer makes it.
  PrinterStatus word = STATUS_OFFLINE;
  device->processPrintStatus(word);
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_OFF_OFFLINE});

  tcp->refuse(true);
  tcp->drop(true);
  printer->clearRecording();
  // On line again, but the initialisation cannot be written: still off line for the printer.
  word = 0;
  device->processPrintStatus(word);
  EXPECT_EQ(printState(), std::make_pair(OPOS_E_NOHARDWARE, 0));
  EXPECT_EQ(p.so.getNumber(kPowerState), OPOS_PS_OFF_OFFLINE);

  // The connection can be made again: one of the next words gets the initialisation through.
  // They come from another thread, as a poll's would: the port is never opened again from the
  // thread that opened it.
  tcp->refuse(false);
  ASSERT_TRUE(waitUntil(
      [&] {
        std::thread([&] {
          PrinterStatus again = 0;
          device->processPrintStatus(again);
        }).join();
        return printState() == std::make_pair(0, 0);
      },
      15000));
  EXPECT_EQ(nextCodes(1), std::vector<long>{OPOS_SUE_POWER_ONLINE});
  expectInitialisedAgain(true);
  EXPECT_EQ(newCodes(), std::vector<long>{});
}

// An application that hears the printer is back prints at once, and one that hears it is gone
// does not: the state a print checks has changed by the time each power event is delivered.
// The printer's own blocks bring the changes, on the thread that reads them.
TEST_F(Status, PrintStateHasChangedWhenThePowerEventArrives) {
  NoPolls noPolls;
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21"}));
  struct Heard {
    long code;
    std::pair<int, int> state;
  };
  std::vector<Heard> heard;
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& c) {
    if (c.dispId != testsupport::kSOStatusUpdate) return;
    const long code = c.args.at(0).value;
    if (code == OPOS_SUE_POWER_ONLINE || code == OPOS_SUE_POWER_OFF_OFFLINE)
      heard.push_back({code, printState()});
  });
  const int cycles = 40;
  for (int i = 0; i < cycles; ++i) {
    change([](Condition& c) { c.cutterError = true; });
    ASSERT_TRUE(waitCodes(mark + 2 * i + 1)) << i;
    change([](Condition& c) { c.cutterError = false; });
    ASSERT_TRUE(waitCodes(mark + 2 * i + 2)) << i;
  }
  p.co->setOnInvoke(nullptr);
  ASSERT_EQ(heard.size(), 2u * cycles);
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(heard[i].code, OPOS_SUE_POWER_OFF_OFFLINE);
      EXPECT_EQ(heard[i].state, std::make_pair(OPOS_E_FAILURE, 403));
    } else {
      EXPECT_EQ(heard[i].code, OPOS_SUE_POWER_ONLINE);
      EXPECT_EQ(heard[i].state, std::make_pair(0, 0));
    }
  }
}

// ---- two threads at once ------------------------------------------------------------------------

TEST_F(Status, PollsAndBlocksAtOnceNeitherRepeatNorReorderEvents) {
  // Polls as often as the printer answers, while its blocks keep changing the paper.
  ChangedIntervals eager([](MDeviceIntervals& d) { d.pollInterval = 1; });
  ASSERT_NO_FATAL_FAILURE(start({"ZEB-M21"}));
  const int rounds = 40;
  std::vector<long> expected;
  for (int i = 0; i < rounds; ++i) {
    const bool low = i % 2 == 0;
    printer->change([&](Condition& c) { c.paperNearEnd = low; });
    expected.push_back(low ? PTR_SUE_REC_NEAREMPTY : PTR_SUE_REC_PAPEROK);
    ASSERT_TRUE(waitCodes(mark + expected.size())) << i;
  }
  // A last change after which nothing else may have come.
  printer->change([](Condition& c) { c.coverOpen = true; });
  expected.push_back(PTR_SUE_COVER_OPEN);
  expected.push_back(OPOS_SUE_POWER_OFF_OFFLINE);
  ASSERT_TRUE(waitCodes(mark + expected.size()));
  ASSERT_TRUE(waitPrintState({114, 201}));
  EXPECT_EQ(newCodes(), expected);
  EXPECT_EQ(p.so.getNumber(kRecNearEnd), 0);
}

}  // namespace
