// The reader threads: chunks, the message time-out and resets, through a real
// serial line (its reads end after 20 ms without a byte, so the tests control
// where chunks begin and end).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "iotest.h"
#include "miors232.h"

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

    Bytes readMessage(int timeoutMs = 3000)
    {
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

    printer.send(Bytes{0x41, 0x42});
    Sleep(300);
    printer.send(Bytes{0x43, 0x44});
    Sleep(300);

    EXPECT_EQ((Bytes{0x41, 0x42}), readMessage());
    EXPECT_EQ((Bytes{0x43, 0x44}), readMessage());

    // After each chunk the owner hears again once the time-out passed
    // without input: a call without a chunk, about 100 ms after the input.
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
    EXPECT_LT(quiet->elapsed, 250);
    EXPECT_NE(GetCurrentThreadId(), quiet->thread);
}

TEST_F(Reader, SlowOwnerGetsEveryQueuedChunkWithItsArrivalTime)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 38);
    open(38);
    Sleep(100);
    owner.clear();

    // The owner takes 700 ms over the first chunk; two more arrive meanwhile,
    // 150 ms apart.
    owner.delayNextChunk(700);
    printer.send(Bytes{0x41});
    Sleep(150);
    printer.send(Bytes{0x42});
    Sleep(150);
    printer.send(Bytes{0x43});
    Sleep(800);

    EXPECT_EQ(Bytes{0x41}, readMessage());
    EXPECT_EQ(Bytes{0x42}, readMessage());
    EXPECT_EQ(Bytes{0x43}, readMessage());

    std::vector<Owner::Call> chunks;
    for (const auto& c : owner.calls())
        if (c.hasChunk) chunks.push_back(c);
    ASSERT_EQ(3u, chunks.size());
    // The time since the previous input is the time between arrivals, not
    // between the owner's calls.
    EXPECT_GT(chunks[1].elapsed, 100);
    EXPECT_LT(chunks[1].elapsed, 400);
    EXPECT_GT(chunks[2].elapsed, 100);
    EXPECT_LT(chunks[2].elapsed, 400);
    // Both waiting chunks are handed over in one go, without waiting for a
    // further wake-up in between.
    auto between = std::chrono::duration_cast<std::chrono::milliseconds>(chunks[2].at - chunks[1].at);
    EXPECT_LT(between.count(), 90);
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
    // The queue is empty and the event still set: no wait, no data.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, io->read(out, 10, 2000));
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_TRUE(out.isEmpty());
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
