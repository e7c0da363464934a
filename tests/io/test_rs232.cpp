// The serial port through a real pty under Wine, against the simulated printer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "iotest.h"
#include "leaks.h"
#include "miors232.h"

using namespace iotest;
using printersim::Printer;
using printersim::SerialPty;

namespace {

// Each test has a COM number of its own, so that test programs run side by side.
class SerialPort : public ::testing::Test {
protected:
    void make(int com)
    {
        io.reset(MIO::createIO(serialConfig(com), model(), t.trace));
        serial = dynamic_cast<MIORS232*>(io.get());
        ASSERT_NE(nullptr, serial);
    }

    // Cancels a raw read that would otherwise wait for ever, should the
    // printer not send what a test expects.
    struct Watchdog {
        MIO* port;
        std::atomic<bool> done{false};
        std::thread thread;
        Watchdog(MIO* p, int ms) : port(p), thread([this, ms] {
            for (int waited = 0; waited < ms && !done; waited += 10) Sleep(10);
            if (!done) {
                MByteBuffer scratch;
                port->readPort(scratch, -1);
            }
        }) {}
        ~Watchdog()
        {
            done = true;
            thread.join();
        }
    };

    Trace t;
    Owner owner;
    std::unique_ptr<MIO> io;
    MIORS232* serial = nullptr;
};

Bytes everyByteValue()
{
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    return all;
}

Bytes text(std::size_t n, unsigned seed)
{
    return printableText(n, seed, 64);
}

TEST_F(SerialPort, EveryByteValuePassesUnchangedBothWays)
{
    Printer printer("ZEB-M21");
    printer.setEcho(true);
    SerialPty line(printer, 11);
    make(11);
    io->open(&owner);

    Bytes all = everyByteValue();
    io->resetInput();
    EXPECT_EQ(0, io->write(true, buffer(all), -1));
    ASSERT_TRUE(printer.waitForReceived(all.size(), 5000));
    EXPECT_EQ(all, printer.received());

    // The echo comes back as one message (no gap of 100 ms inside it).
    Bytes echoed;
    MByteBuffer out;
    while (echoed.size() < all.size() && io->read(out, 1000, 5000) > 0) {
        Bytes part = bytesOf(out);
        echoed.insert(echoed.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, echoed);
}

TEST_F(SerialPort, LongWriteGoesOutIn4096BytePieces)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 12);
    make(12);
    io->open(&owner);

    Bytes data = text(10000, 7);
    EXPECT_EQ(0, io->write(true, buffer(data), -1));
    ASSERT_TRUE(printer.waitForReceived(data.size(), 10000));
    EXPECT_EQ(data, printer.received());
    io->close();

    // The pieces as the port wrote them: 4096, 4096 and 1808 bytes.
    std::string log;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((t.dir.path() + L"*io.log*").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    FindClose(find);
    log = testsupport::readFile(t.dir.file(found.cFileName));
    EXPECT_NE(std::string::npos, log.find("+looptimes 3, i 0; outDataEx data 4096 bytes"));
    EXPECT_NE(std::string::npos, log.find("+looptimes 3, i 1; outDataEx data 4096 bytes"));
    EXPECT_NE(std::string::npos, log.find("+looptimes 3, i 2; outDataEx data 1808 bytes"));
    EXPECT_NE(std::string::npos, log.find("+looptimes 3, bStatus end 0"));
}

TEST_F(SerialPort, WriteToAPrinterThatStopsReadingFailsWithinTheTimeout)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 13);
    make(13);
    io->open(&owner);
    printer.setReading(false);

    Bytes data = text(400000, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-2, io->write(true, buffer(data), 1500));
    int took = elapsedMs(start);
    // The piece that blocks fails after its 1500 ms; the pieces before it
    // only filled the line's buffers.
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 1500 + 3000);

    // The cancelled write is over and done with: the port writes again.
    printer.setReading(true);
    printer.clearRecording();
    Sleep(500);
    printer.clearRecording();
    Bytes after = {0x1B, 0x40, 0x41, 0x0A};
    EXPECT_EQ(0, io->write(true, buffer(after), -1));
    ASSERT_TRUE(printer.waitForReceived(after.size(), 5000));
    Bytes got = printer.received();
    ASSERT_GE(got.size(), after.size());
    EXPECT_EQ(after, Bytes(got.end() - after.size(), got.end()));
}

TEST_F(SerialPort, ReadReturnsBytesUntilAGapOf20Ms)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 14);
    make(14);
    ASSERT_EQ(0, serial->openPort());
    Watchdog watchdog(io.get(), 10000);
    MByteBuffer out;

    printer.send(Bytes{0x01, 0x02, 0x03});
    EXPECT_EQ(3, serial->readPort(out, 100));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03}), bytesOf(out));

    // The read waits for a first byte as long as it takes and ends at the
    // gap after it: the next byte goes out only once it ended, so a busy
    // machine cannot bring both into one read.
    printer.send(Bytes{0x04});
    EXPECT_EQ(1, serial->readPort(out, 100));
    EXPECT_EQ(Bytes{0x04}, bytesOf(out));
    printer.send(Bytes{0x05});
    EXPECT_EQ(1, serial->readPort(out, 100));
    EXPECT_EQ(Bytes{0x05}, bytesOf(out));
    serial->closePort();
}

TEST_F(SerialPort, MissingPortIs109AndAnUnusableOneIs107)
{
    make(17);
    EXPECT_EQ(109, resultCodeOf([&] { io->open(&owner); }));
    EXPECT_FALSE(io->isOpen());

    // A name that leads to a folder exists but cannot be used as a port.
    wchar_t prefix[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH), 0u);
    std::wstring folder = std::wstring(L"Z:") + prefix + L"/dosdevices/com18";
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    make(18);
    EXPECT_EQ(107, resultCodeOf([&] { io->open(&owner); }));
    EXPECT_FALSE(io->isOpen());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(SerialPort, StopEndsABlockedReadEveryTime)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 15);
    make(15);
    int threadsBefore = testsupport::threadCount();
    // Open and close in quick succession: the stop may come before, during or
    // after the reader starts its read, and must end it each time.
    for (int i = 0; i < 15; ++i) {
        io->open(&owner);
        if (i % 3 == 0) Sleep(100);
        auto start = std::chrono::steady_clock::now();
        io->close();
        EXPECT_LT(elapsedMs(start), MIO::intervals().readerStopWait) << "round " << i;
    }
    EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 3000), threadsBefore);

    // The port still works after all that.
    io->open(&owner);
    Bytes data = {0x41, 0x42, 0x0A};
    EXPECT_EQ(0, io->write(false, buffer(data), -1));
    ASSERT_TRUE(printer.waitForReceived(data.size(), 5000));
}

// An owner whose reader cannot start.
class BrokenOwner : public MIOCallbacks {
public:
    int inputData(MIO*, MByteBuffer*, MByteBuffer*, int) override { return 1; }
    int getMessageTimeout() override
    {
        throw new mutil::MCriticalException("BrokenOwner", "no time-out", 73);
    }
};

TEST_F(SerialPort, FailedReaderStartLeavesThePortClosed)
{
    Printer printer("ZEB-M21");
    SerialPty line(printer, 16);
    make(16);
    BrokenOwner broken;
    EXPECT_EQ(-1, resultCodeOf([&] { io->open(&broken); }));
    EXPECT_FALSE(io->isOpen());
    MByteBuffer out;
    EXPECT_EQ(-1, serial->readPort(out, 100));  // the handle is closed again

    // So the next open succeeds.
    io->open(&owner);
    EXPECT_TRUE(io->isOpen());
    Bytes data = {0x41, 0x0A};
    EXPECT_EQ(0, io->write(false, buffer(data), -1));
    ASSERT_TRUE(printer.waitForReceived(data.size(), 5000));
}

}  // namespace
