// Status blocks in the input, status words, the device condition and the
// attached service objects.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

using namespace devicetest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

const int kTcpAddress = 130;
const int kComPort = 22;
// A copy, for the assertions that take their arguments by reference.
const int kMessageTimeout = MDevice::MAX_INMESSAGE_TIME;

printersim::Condition paperEmpty()
{
    printersim::Condition c;
    c.paperEmpty = true;
    return c;
}

MByteBuffer bytes(const printersim::Bytes& b)
{
    return MByteBuffer(b.data(), static_cast<int>(b.size()));
}

std::string text(const MByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), b.getLength());
}

// ---- input handed over as the reader does, with chosen gaps ----------------

class Input : public ::testing::TestWithParam<std::string> {
protected:
    Input() : rig(GetParam(), Line::Tcp, kTcpAddress)
    {
        rig.attachPrinter();
        // Open, so that complete replies can be read; the printer sends
        // nothing by itself until it is initialised.
        rig.device->acquireDevice(false);
        rig.settleAfterOpen();
        rig.device->getPort()->resetInput();
        block = printersim::statusBlock(rig.printer.family(), paperEmpty());
    }

    int feed(const printersim::Bytes& chunk, int msSinceLast)
    {
        MByteBuffer c = bytes(chunk);
        return rig.device->inputData(rig.device->getPort(), &message, &c, msSinceLast);
    }
    // The reader's call once the message time-out passed without input.
    void silence(int ms) { rig.device->inputData(rig.device->getPort(), &message, nullptr, ms); }

    std::vector<std::string> replies()
    {
        std::vector<std::string> out;
        MByteBuffer reply;
        while (rig.device->read(reply, 1000, 0) >= 0) out.push_back(text(reply));
        return out;
    }

    DeviceRig rig;
    printersim::Bytes block;
    MByteBuffer message;
};

TEST_P(Input, BlockSplitCloseTogetherIsAssembled)
{
    for (size_t split = 1; split < block.size(); ++split) {
        SCOPED_TRACE(split);
        rig.printerSink.clear();
        EXPECT_EQ(feed(printersim::Bytes(block.begin(), block.begin() + split), 1000), 1);
        EXPECT_EQ(feed(printersim::Bytes(block.begin() + split, block.end()), 30), 1);
        EXPECT_THAT(rig.printerSink.statuses(), ElementsAre(STATUS_PAPER_EMPTY | STATUS_OFFLINE));
        EXPECT_TRUE(message.isEmpty());
    }
}

TEST_P(Input, BlockSplitByALongPauseIsDropped)
{
    for (size_t split = 1; split < block.size(); ++split) {
        SCOPED_TRACE(split);
        rig.printerSink.clear();
        feed(printersim::Bytes(block.begin(), block.begin() + split), 1000);
        feed(printersim::Bytes(block.begin() + split, block.end()), 150);
        EXPECT_TRUE(rig.printerSink.statuses().empty());
        silence(150);
        message.clear();
        replies();
    }
    EXPECT_GE(rig.traceCount("*Discarding partial ASB -- last data 150 ms ago."), 1);
}

TEST_P(Input, BlockInsideAReplyIsStrippedOut)
{
    // Bytes that no family takes for the start of a block.
    printersim::Bytes input = {'a', 'b'};
    input.insert(input.end(), block.begin(), block.end());
    input.push_back('c');
    feed(input, 1000);
    EXPECT_THAT(rig.printerSink.statuses(), ElementsAre(STATUS_PAPER_EMPTY | STATUS_OFFLINE));
    EXPECT_EQ(text(message), "abc");
    // Not complete before the pause; complete after it.
    EXPECT_TRUE(replies().empty());
    silence(101);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_THAT(replies(), ElementsAre("abc"));
}

TEST_P(Input, ByteThatCannotContinueABlockEndsItAndCountsAsData)
{
    const char* discarded = "*Discarding partial ASB -- bad character.";
    int before = rig.traceCount(discarded);
    printersim::Bytes input(block.begin(), block.begin() + 1);
    input.push_back(0xC1);
    feed(input, 1000);
    EXPECT_TRUE(rig.printerSink.statuses().empty());
    EXPECT_EQ(message.getLength(), 1);
    EXPECT_EQ(message.get(0), 0xC1);
    EXPECT_EQ(rig.traceCount(discarded), before + 1);
}

TEST_P(Input, LargeChunkOutsideAStatisticsRequestIsOrdinaryInput)
{
    // 60 bytes with a block in the middle, as a network read may bring them.
    printersim::Bytes input(30, 'a');
    input.insert(input.end(), block.begin(), block.end());
    input.resize(60, 'b');
    ASSERT_GE(input.size(), 49u);
    feed(input, 1000);
    EXPECT_THAT(rig.printerSink.statuses(), ElementsAre(STATUS_PAPER_EMPTY | STATUS_OFFLINE));
    silence(101);
    std::vector<std::string> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 60 - block.size());
}

INSTANTIATE_TEST_SUITE_P(Families, Input, ::testing::ValuesIn(familyModels()),
                         ParamName());

// ---- real timing over the pty ----------------------------------------------

// A chunk the reader handed to the device: its size and the time the reader
// measured since the input before it.
struct Delivery {
    int bytes;
    int elapsed;
};

// Every chunk the reader handed over so far, in order, from its trace.
std::vector<Delivery> deliveries(const DeviceRig& rig)
{
    std::vector<Delivery> out;
    std::string all = rig.traceText();
    const std::string data = "msgNewData<", time = "elapsedTime<";
    for (size_t at = all.find(data); at != std::string::npos; at = all.find(data, at + 1)) {
        size_t when = all.find(time, at);
        if (when == std::string::npos) break;
        out.push_back({std::atoi(all.c_str() + at + data.size()),
                       std::atoi(all.c_str() + when + time.size())});
    }
    return out;
}

int bytesFrom(const std::vector<Delivery>& all, size_t first)
{
    int n = 0;
    for (size_t i = first; i < all.size(); ++i) n += all[i].bytes;
    return n;
}

// Waits until the reader handed over `bytes` bytes after its first `first`
// deliveries; closely, so that the time of the evidence stays near the
// time of the arrival.
bool waitForDelivered(const DeviceRig& rig, size_t first, int bytes, int timeoutMs)
{
    DWORD start = GetTickCount();
    while (bytesFrom(deliveries(rig), first) < bytes) {
        if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

// Waits until the device finished with every chunk it was handed: the
// reader traces the message in progress after each call.
bool waitForDeviceIdle(const DeviceRig& rig, int timeoutMs)
{
    return waitUntil(
        [&] {
            return rig.traceCount(" Inprog message ") >= rig.traceCount("begin inputData");
        },
        timeoutMs);
}

// One status block sent in two halves over the real line, the second half
// `gapMs` after the reader took the first. The gap the device judges is the
// one between the arrivals, which a busy machine can stretch; what bounds
// it is measured from outside.
struct SplitSend {
    int judgedGap = -1;  // the reader's own measure before the second half
    int leastGap = 0;    // the arrivals were at least this far apart
    int mostGap = 0;     // and at most this far
};

class SerialTiming : public ::testing::TestWithParam<std::string> {
protected:
    SerialTiming() : rig(GetParam(), Line::Pty, kComPort)
    {
        rig.attachPrinter();
        rig.device->acquireDevice(false);
        block = printersim::statusBlock(rig.printer.family(), paperEmpty());
    }

    SplitSend sendSplit(int gapMs)
    {
        const int half = static_cast<int>(block.size() / 2);
        const int rest = static_cast<int>(block.size()) - half;
        SplitSend s;
        size_t before = deliveries(rig).size();
        DWORD sentFirst = GetTickCount();
        rig.printer.send(printersim::Bytes(block.begin(), block.begin() + half));
        // The second half goes only once the reader has the first: both in
        // one read would not be a split at all.
        EXPECT_TRUE(waitForDelivered(rig, before, half, 10000));
        DWORD tookFirst = GetTickCount();
        size_t firstHalf = deliveries(rig).size();
        Sleep(gapMs);
        DWORD sentSecond = GetTickCount();
        rig.printer.send(printersim::Bytes(block.begin() + half, block.end()));
        EXPECT_TRUE(waitForDelivered(rig, firstHalf, rest, 10000));
        DWORD tookSecond = GetTickCount();
        EXPECT_TRUE(waitForDeviceIdle(rig, 10000));
        std::vector<Delivery> all = deliveries(rig);
        if (all.size() > firstHalf) s.judgedGap = all[firstHalf].elapsed;
        s.leastGap = static_cast<int>(sentSecond - tookFirst);
        s.mostGap = static_cast<int>(tookSecond - sentFirst);
        return s;
    }

    // The reader measures the gap between the arrivals it saw.
    static void expectHonestMeasure(const SplitSend& s)
    {
        EXPECT_GE(s.judgedGap, s.leastGap);
        EXPECT_LE(s.judgedGap, s.mostGap);
    }

    DeviceRig rig;
    printersim::Bytes block;
};

TEST_P(SerialTiming, SplitThirtyMillisecondsApartIsAssembled)
{
    // A busy machine may stretch the gap past the time-out; such a try is
    // repeated, and any try whose gap stayed short must give the status.
    const char* discarded = "*Discarding partial ASB -- last data";
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        int discardsBefore = rig.traceCount(discarded);
        SplitSend s = sendSplit(30);
        expectHonestMeasure(s);
        if (s.judgedGap <= kMessageTimeout) {
            EXPECT_TRUE(rig.printerSink.waitFor(
                [](PrinterStatus st) { return st == (STATUS_PAPER_EMPTY | STATUS_OFFLINE); },
                5000));
            EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
            return;
        }
        // Too long a gap after all: this block is not assembled either.
        EXPECT_TRUE(rig.printerSink.statuses().empty());
        EXPECT_GT(rig.traceCount(discarded), discardsBefore);
        // The rest is ordinary input, out of the way before the next try.
        Sleep(kMessageTimeout + 50);
        EXPECT_TRUE(waitForDeviceIdle(rig, 10000));
        rig.device->getPort()->resetInput();
    }
    GTEST_SKIP() << "the machine never let two sends 30 ms apart arrive within "
                 << kMessageTimeout << " ms of each other";
}

TEST_P(SerialTiming, SplitHundredFiftyMillisecondsApartIsNot)
{
    SplitSend s = sendSplit(150);
    expectHonestMeasure(s);
    EXPECT_GT(s.judgedGap, kMessageTimeout);
    EXPECT_TRUE(rig.printerSink.statuses().empty());
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    EXPECT_EQ(rig.traceCount("*Discarding partial ASB -- last data"), 1);
}

INSTANTIATE_TEST_SUITE_P(Families, SerialTiming, ::testing::ValuesIn(familyModels()),
                         ParamName());

// ---- status words and the condition ------------------------------------------

class Condition : public ::testing::Test {
protected:
    Condition() : rig("ZEB-M21", Line::Tcp, kTcpAddress) {}
    DeviceRig rig;
};

TEST_F(Condition, StartsOkWithNoStatusBits)
{
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    EXPECT_EQ(rig.device->getLastStatus(), 0);
    // A failed first request builds on "no bits", not on "all bits".
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.printer.setSilent(true);
    QuickNoAnswer quick;
    PrinterStatus status = 0;
    EXPECT_NE(rig.device->doRTS(false, status), RTS_OK);
    EXPECT_EQ(status, STATUS_OFFLINE);
}

TEST_F(Condition, EveryErrorBitGivesErrorOffline)
{
    const PrinterStatus errorBits[] = {
        STATUS_COVER_OPEN,     STATUS_PAPER_EMPTY,         STATUS_CUTTER_ERROR,
        STATUS_UNRECOVERABLE_ERROR, STATUS_AUTORECOVER_ERROR, 0x100,
        STATUS_FEED_BUTTON,    STATUS_ASB_BIT0,            STATUS_PAPER_JAM,
        STATUS_VOLTAGE_ERROR,  STATUS_OFFLINE,             STATUS_PRESENTER_JAM,
        STATUS_AUTO_PAPER_ON,
    };
    rig.attachPrinter();
    for (PrinterStatus bit : errorBits) {
        SCOPED_TRACE(bit);
        PrinterStatus status = bit;
        rig.device->processPrintStatus(status);
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
        EXPECT_EQ(status, bit | STATUS_OFFLINE);
        EXPECT_EQ(rig.printerSink.statuses().back(), bit | STATUS_OFFLINE);
        PrinterStatus clean = 0;
        rig.device->processPrintStatus(clean);
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    }
    // Bits outside the error mask leave it OK.
    for (PrinterStatus bit : {STATUS_PAPER_NEAR_END, STATUS_DRAWER_PIN, STATUS_ERROR,
                              STATUS_PAPER_MATCH}) {
        PrinterStatus status = bit;
        rig.device->processPrintStatus(status);
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK) << bit;
        EXPECT_EQ(status, bit);
    }
}

TEST_F(Condition, NotReadyGivesBusyOnce)
{
    for (int i = 0; i < 3; ++i) {
        PrinterStatus status = STATUS_NOT_READY;
        rig.device->processPrintStatus(status);
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::Busy);
    }
    EXPECT_EQ(rig.traceCount("*Going to Busy"), 1);
    // An error wins over not ready.
    PrinterStatus both = STATUS_NOT_READY | STATUS_COVER_OPEN;
    rig.device->processPrintStatus(both);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
    PrinterStatus clean = 0;
    rig.device->processPrintStatus(clean);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
}

TEST_F(Condition, PrinterOffLineOnTheLineGivesBusy)
{
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    rig.printer.change([](printersim::Condition& c) { c.offLine = true; });
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == STATUS_NOT_READY; }, 10000));
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::Busy);
}

struct SinkCase {
    const char* name;
    bool printer;
    int printerResult;
    bool drawer;
    int drawerResult;
    int expected;  // result of processPrintStatus
};

TEST_F(Condition, PrinterAndDrawerBothReceiveEveryStatusAndThePrinterDecides)
{
    // The word becomes the last status whoever takes it: a printer object that is not enabled
    // refuses every word, and the drawer beside it must not be handed an old one again.
    const SinkCase cases[] = {
        {"printer and drawer take it", true, 1, true, 1, 1},
        {"printer refuses, drawer takes", true, 0, true, 1, 0},
        {"printer takes, drawer refuses", true, 1, true, 0, 1},
        {"drawer alone takes", false, 0, true, 1, 1},
        {"drawer alone refuses", false, 0, true, 0, 0},
        {"printer alone refuses", true, 0, false, 0, 0},
        {"nobody attached", false, 0, false, 0, 1},
    };
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        rig.printerSink.clear();
        rig.drawerSink.clear();
        rig.printerSink.setResult(c.printerResult);
        rig.drawerSink.setResult(c.drawerResult);
        rig.device->setPrinter(c.printer ? &rig.printerSink : nullptr);
        rig.device->setDrawer(c.drawer ? &rig.drawerSink : nullptr);
        // What the drawer learns of the printer object's answer, while it has the word.
        int printerTook = -1;
        rig.drawerSink.setAction([&] { printerTook = rig.device->printerTookStatus() ? 1 : 0; });

        PrinterStatus before = rig.device->getLastStatus();
        PrinterStatus fresh = before == STATUS_PAPER_NEAR_END ? STATUS_DRAWER_PIN : STATUS_PAPER_NEAR_END;
        PrinterStatus status = fresh;
        EXPECT_EQ(rig.device->processPrintStatus(status), c.expected);
        EXPECT_EQ(rig.device->getLastStatus(), fresh);
        if (c.printer) {
            EXPECT_THAT(rig.printerSink.statuses(), ElementsAre(fresh));
            EXPECT_THAT(rig.printerSink.lastSeen(), ElementsAre(before));
        }
        if (c.drawer) {
            EXPECT_THAT(rig.drawerSink.statuses(), ElementsAre(fresh));
            EXPECT_THAT(rig.drawerSink.lastSeen(), ElementsAre(before));
            EXPECT_EQ(printerTook, c.printer && c.printerResult ? 1 : 0);
        }
        // The condition follows the word whoever takes it.
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    }
    rig.drawerSink.setAction(nullptr);
}

TEST_F(Condition, PrinterAndDrawerOnOneDeviceSeeEveryBlockFromTheLine)
{
    rig.attachPrinter();
    rig.attachDrawer();
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    rig.printer.change([](printersim::Condition& c) { c.drawerPin = true; });
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    auto last = [](PrinterStatus s) { return s == STATUS_DRAWER_PIN; };
    ASSERT_TRUE(rig.printerSink.waitFor(last, 10000));
    ASSERT_TRUE(rig.drawerSink.waitFor(last, 10000));
    EXPECT_EQ(rig.printerSink.statuses(), rig.drawerSink.statuses());
    EXPECT_GE(rig.printerSink.statuses().size(), 4u);
    EXPECT_EQ(rig.settledLastStatus(), STATUS_DRAWER_PIN);
}

// ---- the device table --------------------------------------------------------

TEST(DeviceTable, PrinterAndDrawerEntriesOnOnePortShareOneDevice)
{
    printersim::Printer printer("ZEB-M21");
    printersim::TcpServer server(printer, kTcpAddress);
    testsupport::TestRegKey printerKey = printerEntry("ZEB-M21", Line::Tcp, kTcpAddress);
    testsupport::TempDir dir;
    mutil::MRefPtr<mutil::MTrace> trace(new mutil::MTrace(dir.path()));
    mutil::MConfigMap config = loadEntry(printerKey);
    ModelInfo* m = model(L"ZEB-M21");

    MDevice* forPrinter = lookUp(m, printerKey.name(), config, trace);
    // The drawer names the printer in other letter case.
    std::wstring uses = printerKey.name();
    for (wchar_t& ch : uses) ch = static_cast<wchar_t>(towupper(ch));
    MDevice* forDrawer = lookUp(m, uses, config, trace);
    EXPECT_EQ(forPrinter, forDrawer);

    // One port, opened once for both users, closed by the last.
    forPrinter->acquireDevice(false);
    forDrawer->acquireDevice(true);
    EXPECT_TRUE(printer.waitForConnections(1, 10000));
    EXPECT_EQ(forPrinter->getUseCount(), 2);
    forDrawer->relinquishDevice(true);
    EXPECT_TRUE(forPrinter->getPort()->isOpen());
    forPrinter->relinquishDevice(false);
    EXPECT_FALSE(forPrinter->getPort()->isOpen());
    EXPECT_EQ(printer.connectionCount(), 1);

    disposeDevice(forPrinter);
    // Gone from the table: the next look-up makes a new device.
    MDevice* again = lookUp(m, printerKey.name(), config, trace);
    EXPECT_EQ(again->getUseCount(), 0);
    disposeDevice(again);
}

// ---- the poller ----------------------------------------------------------------

class Poller : public ::testing::TestWithParam<std::tuple<std::string, Line>> {
protected:
    Poller()
        : rig(std::get<0>(GetParam()), std::get<1>(GetParam()),
              std::get<1>(GetParam()) == Line::Tcp ? kTcpAddress : kComPort + 1)
    {
    }
    DeviceRig rig;
};

TEST_P(Poller, SilentPrinterGoesOfflineWithinAPollAndComesBack)
{
    const MDeviceIntervals& t = MDevice::intervals();
    rig.attachPrinter();
    rig.device->acquireDevice(true);
    rig.device->initializePrinter(1);
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == 0; }, 10000));
    if (rig.printer.family() != printersim::Family::D) {
        rig.printer.change([](printersim::Condition& c) { c.drawerPin = true; });
        ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == STATUS_DRAWER_PIN; }, 10000));
    }
    PrinterStatus blockWord = rig.settledLastStatus();

    {
        QuickNoAnswer quick;
        rig.printer.setSilent(true);
        rig.printerSink.clear();
        // One poll: its three tries and the pauses between them.
        int onePoll = t.pollInterval + 3 * t.statusReadTimeout + 2 * t.statusRetryPause;
        EXPECT_TRUE(rig.printerSink.waitFor(
            [](PrinterStatus s) { return (s & STATUS_OFFLINE) != 0; }, onePoll + 5000));
        EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
        // Long enough without an answer: the drawer bit goes too.
        EXPECT_TRUE(rig.printerSink.waitFor(
            [](PrinterStatus s) { return s == STATUS_OFFLINE; }, 2 * onePoll + t.silenceBeforeOffline + 5000));
    }

    rig.printer.setSilent(false);
    int onePoll = t.pollInterval + 3 * t.statusReadTimeout + 2 * t.statusRetryPause;
    EXPECT_TRUE(rig.printerSink.waitFor(
        [&](PrinterStatus s) { return s == (blockWord & ~STATUS_DRAWER_PIN); }, 2 * onePoll + 20000));
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    // Polls were status requests only.
    for (const std::string& n : rig.printer.commandNames())
        EXPECT_THAT(n, ::testing::AnyOf(statusRequestName(rig.printer.model()), "GS a 0F", "NUL x250",
                                        "ESC J 00", "ESC @", "DLE ENQ 02", "ESC = 01", "ESC c 3 0F",
                                        "ESC c 4 00", ::testing::StartsWith("GS P"),
                                        "GS 99 42 45 92 9A 3E FF"));
}

TEST_P(Poller, AnsweringAgainAfterSilenceForgetsWhatTheLastBlockSaid)
{
    rig.attachPrinter();
    rig.device->acquireDevice(true);
    rig.device->initializePrinter(1);
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    ASSERT_TRUE(rig.printerSink.waitFor(
        [](PrinterStatus s) { return s == (STATUS_COVER_OPEN | STATUS_OFFLINE); }, 10000));

    // Silent (as a printer that is off) for longer than two polls take, then the cover closes
    // while it is: no block tells.
    {
        QuickNoAnswer quick;
        rig.printer.setSilent(true);
        const MDeviceIntervals& t = MDevice::intervals();
        const int twoPolls = 2 * (t.pollInterval + 3 * t.statusReadTimeout + 2 * t.statusRetryPause);
        const DWORD start = GetTickCount();
        while (rig.device->msSinceValidReply() < twoPolls && GetTickCount() - start < 20000)
            Sleep(20);
        ASSERT_GE(rig.device->msSinceValidReply(), twoPolls) << "the printer kept answering";
        rig.printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    }
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
    rig.printerSink.clear();
    rig.printer.setSilent(false);
    // The first answer: the open cover is forgotten and the printer is on line.
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return (s & STATUS_OFFLINE) == 0; },
                                        20000));
    // A request that went out while the printer was still silent may end unanswered after the
    // sink was cleared; that word still says what was last known. From the first answer on,
    // nothing says the cover is open.
    const std::vector<PrinterStatus> words = rig.printerSink.statuses();
    auto answered = std::find_if(words.begin(), words.end(),
                                 [](PrinterStatus s) { return (s & STATUS_OFFLINE) == 0; });
    ASSERT_NE(answered, words.end());
    for (auto it = answered; it != words.end(); ++it)
        EXPECT_EQ(*it & STATUS_COVER_OPEN, 0u) << std::hex << *it;
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    EXPECT_EQ(rig.settledLastStatus() & (STATUS_COVER_OPEN | STATUS_OFFLINE), 0u);

    // Without silence in between an answer changes nothing of what the block said.
    rig.printer.change([](printersim::Condition& c) { c.paperEmpty = true; });
    ASSERT_TRUE(rig.printerSink.waitFor(
        [](PrinterStatus s) { return (s & STATUS_PAPER_EMPTY) != 0; }, 10000));
    rig.printerSink.clear();
    EXPECT_EQ(rig.device->pollStatus(), RTS_OK);
    EXPECT_THAT(rig.printerSink.statuses(), ::testing::Contains(STATUS_PAPER_EMPTY | STATUS_OFFLINE));
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
}

INSTANTIATE_TEST_SUITE_P(
    Families, Poller,
    ::testing::Combine(::testing::Values("ZEB-M21", "ZOK-D20"), ::testing::Values(Line::Tcp, Line::Pty)),
    ParamName());

} // namespace
