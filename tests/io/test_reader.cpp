// The reader threads: chunks, the message time-out and resets, through a real
// serial line (its reads end after 20 ms without a byte, so the tests control
// where chunks begin and end).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "iotest.h"
#include "miors232.h"
#include "windowwatch.h"

using namespace iotest;
using printersim::Printer;
using printersim::SerialPty;

namespace {

class Reader : public ::testing::Test {
protected:
    void open(int com)
    {
        io.reset(MIO::createIO(serialConfig(com), model(), t.trace));
        io->open(&owner);
    }

    // The next complete message; it is complete once the time-out passed
    // after its last byte, however late the reader noticed.
    Bytes readMessage(int timeoutMs = 10000)
    {
        testsupport::waitUntil([&] { return io->hasQueuedInput(); }, timeoutMs);
        MByteBuffer out;
        if (io->read(out, 1000, timeoutMs) < 0) return Bytes();
        return bytesOf(out);
    }

    Trace t;
    Owner owner;
    std::unique_ptr<MIO> io;
};

TEST_F(Reader, MessageEndsAfterTheMessageTimeoutWithoutInput)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 25);
    open(25);
    Sleep(100);
    owner.clear();

    auto sentFirst = std::chrono::steady_clock::now();
    printer.send(Bytes{0x41, 0x42});
    // The second piece goes well after the reader took the first, so that
    // the two are apart however late the reader got to it.
    ASSERT_TRUE(owner.waitForChunk(Bytes{0x41, 0x42}, 10000));
    Sleep(300);
    printer.send(Bytes{0x43, 0x44});

    EXPECT_EQ((Bytes{0x41, 0x42}), readMessage());
    EXPECT_EQ((Bytes{0x43, 0x44}), readMessage());

    // After each chunk the owner hears again once the time-out passed
    // without input: a call without a chunk, told the time since the input
    // arrived (no more than since it was sent).
    auto calls = owner.calls();
    ASSERT_GE(calls.size(), 3u);
    ASSERT_TRUE(calls[0].hasChunk);
    const Owner::Call* quiet = nullptr;
    for (const auto& c : calls)
        if (!c.hasChunk) {
            quiet = &c;
            break;
        }
    ASSERT_NE(nullptr, quiet);
    EXPECT_GT(quiet->elapsed, 100);
    auto sinceSent = std::chrono::duration_cast<std::chrono::milliseconds>(quiet->at - sentFirst);
    // Two clocks of their own granularity.
    EXPECT_LE(quiet->elapsed, sinceSent.count() + 20);
    EXPECT_NE(GetCurrentThreadId(), quiet->thread);
}

TEST_F(Reader, SlowOwnerGetsEveryQueuedChunkWithItsArrivalTime)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 38);
    open(38);
    Sleep(100);
    owner.clear();

    // The owner holds on to the first chunk while two more arrive, each well
    // after the reader took the one before.
    auto took = [&](int reads) {
        return testsupport::waitUntil([&] { return t.count("*Finishing read...1") >= reads; },
                                      10000);
    };
    int reads = t.count("*Finishing read...1");
    owner.holdNextChunk();
    auto sentA = std::chrono::steady_clock::now();
    printer.send(Bytes{0x41});
    ASSERT_TRUE(took(reads + 1));
    auto tookA = std::chrono::steady_clock::now();
    Sleep(150);
    auto sentB = std::chrono::steady_clock::now();
    printer.send(Bytes{0x42});
    ASSERT_TRUE(took(reads + 2));
    auto tookB = std::chrono::steady_clock::now();
    Sleep(150);
    auto sentC = std::chrono::steady_clock::now();
    printer.send(Bytes{0x43});
    ASSERT_TRUE(took(reads + 3));
    auto tookC = std::chrono::steady_clock::now();
    owner.release();

    EXPECT_EQ(Bytes{0x41}, readMessage());
    EXPECT_EQ(Bytes{0x42}, readMessage());
    EXPECT_EQ(Bytes{0x43}, readMessage());

    std::vector<Owner::Call> chunks;
    for (const auto& c : owner.calls())
        if (c.hasChunk) chunks.push_back(c);
    ASSERT_EQ(3u, chunks.size());
    // The time since the previous input is the time between arrivals, not
    // between the owner's calls (which came together, after the hold).
    auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const int clocks = 20;  // two clocks of their own granularity
    EXPECT_GE(chunks[1].elapsed, ms(sentB - tookA) - clocks);
    EXPECT_LE(chunks[1].elapsed, ms(tookB - sentA) + clocks);
    EXPECT_GE(chunks[2].elapsed, ms(sentC - tookB) - clocks);
    EXPECT_LE(chunks[2].elapsed, ms(tookC - sentB) + clocks);
    // Both waiting chunks are handed over in one go, without waiting for a
    // further wake-up in between.
    std::string trace = t.text();
    size_t second = trace.rfind("begin inputData");
    size_t first = trace.rfind("begin inputData", second - 1);
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, trace.substr(first, second - first).find("Wait for event to be set"));
}

TEST_F(Reader, ResetsWhileInputStreamsInLeaveNothingStale)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 27);
    open(27);

    std::atomic<bool> streaming{true};
    std::thread garbage([&] {
        while (streaming) {
            printer.sendGarbage(16);
            Sleep(20);
        }
    });
    // The message in progress grows on the reader's thread while this one
    // drops it, again and again.
    for (int i = 0; i < 300; ++i) {
        io->resetInput();
        Sleep(3);
    }
    streaming = false;
    garbage.join();

    // Once every byte the printer sent has reached the owner, a reset leaves
    // only what comes after it.
    auto allDelivered = [&] {
        std::size_t sent = 0, got = 0;
        for (const auto& c : printer.sentChunks()) sent += c.bytes.size();
        for (const auto& c : owner.calls()) got += c.chunk.size();
        return got >= sent;
    };
    for (int i = 0; i < 400 && !allDelivered(); ++i) Sleep(50);
    ASSERT_TRUE(allDelivered());
    io->resetInput();
    Bytes request = {0x10, 0x04, 0x01};
    printer.setReply(request, Bytes{0x16});
    MByteBuffer out;
    EXPECT_EQ(1, io->writeRead(true, buffer(request), -1, out, 10, 3000));
    EXPECT_EQ(Bytes{0x16}, bytesOf(out));
}

TEST_F(Reader, LongMessageIsReadInPiecesOfMaxLen)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 28);
    open(28);
    printer.send(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Sleep(300);
    MByteBuffer out;
    EXPECT_EQ(4, io->read(out, 4, 3000));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), bytesOf(out));
    EXPECT_EQ(6, io->read(out, 4000, 0));
    EXPECT_EQ((Bytes{5, 6, 7, 8, 9, 10}), bytesOf(out));
    // The queue is empty: the read waits for a message of its own, and none comes.
    EXPECT_EQ(-1, io->read(out, 10, 200));
    EXPECT_TRUE(out.isEmpty());
    // The next message is read by a read that was waiting for it.
    printer.send(Bytes{11});
    EXPECT_EQ(1, io->read(out, 10, 20000));
    EXPECT_EQ((Bytes{11}), bytesOf(out));
}

// A serial port whose reader's first read starts late, as on a loaded
// machine or when a new thread's first window is slow to come.
class LateReadPort : public MIORS232 {
public:
    LateReadPort(int com, const mutil::MRefPtr<mutil::MTrace>& trace)
    {
        m_ioType = L"RS232";
        m_ioPort = std::to_wstring(com);
        m_portNumber = com;
        m_model = model();
        init(serialConfig(com), trace);
    }
    int readPort(MByteBuffer& out, int timeoutMs) override
    {
        if (timeoutMs < 0) return MIORS232::readPort(out, timeoutMs);
        ++reading;
        if (!delayed.exchange(true)) Sleep(1500);
        int n = MIORS232::readPort(out, timeoutMs);
        ++readsDone;
        --reading;
        return n;
    }
    std::atomic<bool> delayed{false};
    std::atomic<int> reading{0};
    std::atomic<int> readsDone{0};
};

// Reader threads that outlive the stop wait (300 ms here) must still have
// ended before close returns: their reader and port are freed after it.
TEST(ReaderStop, ThreadsThatOutliveTheStopWaitHaveEndedWhenCloseReturns)
{
    MIOIntervals shortened;
    shortened.readerStopWait = 300;
    ShortIntervals seam(shortened);
    Trace t;
    {
        SCOPED_TRACE("port thread late in its first read");
        Printer printer("ZEB-M21");
        SerialPty line(printer, 36);
        Owner owner;
        std::unique_ptr<LateReadPort> io(new LateReadPort(36, t.trace));
        io->open(&owner);
        EXPECT_TRUE(io->isOpen());
        for (int i = 0; i < 300 && io->reading == 0; ++i) Sleep(10);
        ASSERT_EQ(1, io->reading.load());
        io->close();
        EXPECT_FALSE(io->isOpen());
        EXPECT_EQ(0, io->reading.load());
        EXPECT_EQ(1, io->readsDone.load());

        // Nothing half-open is left: the port opens and works again.
        io->open(&owner);
        Bytes data = {0x41, 0x0A};
        EXPECT_EQ(0, io->write(false, buffer(data), -1));
        EXPECT_TRUE(printer.waitForReceived(data.size(), 5000));
        io->close();
    }
    {
        SCOPED_TRACE("owner busy with a chunk");
        Printer printer("ZEB-M21");
        SerialPty line(printer, 37);
        Owner owner;
        std::unique_ptr<MIO> io(MIO::createIO(serialConfig(37), model(), t.trace));
        io->open(&owner);
        owner.delayNextChunk(1500);
        printer.send(Bytes{0x41});
        for (int i = 0; i < 300 && !owner.inCall(); ++i) Sleep(10);
        ASSERT_TRUE(owner.inCall());
        io->close();
        EXPECT_FALSE(owner.inCall());
    }
}

}  // namespace
