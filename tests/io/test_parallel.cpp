// The parallel port against the simulated printer on a pty linked as
// dosdevices/lptN. LPT1 and LPT2 belong to this program.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "iotest.h"
#include "leaks.h"
#include "mioparallel.h"

using namespace iotest;
using printersim::ParallelPty;
using printersim::Printer;

namespace {

const int kLpt = 1;
const int kNoPrinterLpt = 2;

mutil::MConfigMap parallelConfig(const std::wstring& port)
{
    return config({{L"IOType", L"Parallel"}, {L"IOPort", port}});
}

Bytes block(bool coverOpen, bool paperEmpty)
{
    printersim::Condition c;
    c.coverOpen = coverOpen;
    c.paperEmpty = paperEmpty;
    return printersim::statusBlock(printersim::Family::A, c);
}

// The Unix side of the prefix's device links, as a path Windows calls take
// without reading "lptN" as a device name.
std::wstring dosDeviceFile(const std::wstring& name)
{
    wchar_t prefix[1024];
    DWORD n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
    std::wstring path = L"\\\\?\\Z:" + std::wstring(prefix, n) + L"\\dosdevices\\" + name;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

class ParallelPort : public ::testing::Test {
protected:
    void SetUp() override { MIOParallel::setStatusQueryForTest(nullptr); }
    void TearDown() override { MIOParallel::setStatusQueryForTest(nullptr); }

    void make(int lpt)
    {
        io.reset(MIO::createIO(parallelConfig(std::to_wstring(lpt)), model(), t.trace));
        port = dynamic_cast<MIOParallel*>(io.get());
        ASSERT_NE(nullptr, port);
    }

    bool waitForTrace(const std::string& text, int timeoutMs)
    {
        DWORD start = GetTickCount();
        while (t.text().find(text) == std::string::npos) {
            if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
            mutil::pumpingSleep(20);
        }
        return true;
    }

    Trace t;
    Owner owner;
    std::unique_ptr<MIO> io;
    MIOParallel* port = nullptr;
};

TEST_F(ParallelPort, PortNumberOutsideOneToFourIsAConfigurationError)
{
    struct Case {
        const wchar_t* ioPort;
        const char* message;
    };
    const Case cases[] = {
        {L"5", "Invalid configData: ioPort <5>; must be between 1 and 4"},
        {L"0", "Invalid configData: ioPort <0>; must be between 1 and 4"},
        {L"LPT1", "Invalid configData: ioPort <LPT1>; must be between 1 and 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IOPort " << mutil::toAnsi(c.ioPort));
        std::string message;
        EXPECT_EQ(104, resultCodeOf(
                           [&] { delete MIO::createIO(parallelConfig(c.ioPort), model(), t.trace); },
                           &message));
        EXPECT_EQ(c.message, message);
    }
    std::unique_ptr<MIO> hex(MIO::createIO(parallelConfig(L"0x4"), model(), t.trace));
    EXPECT_EQ(L"Parallel(4)", hex->getDisplayName());
}

TEST_F(ParallelPort, MissingPortOrARegularFileFailsTheSetUp)
{
    make(kNoPrinterLpt);
    std::string message;
    EXPECT_EQ(111, resultCodeOf([&] { io->open(&owner); }, &message));
    EXPECT_EQ("Failed port setup", message);
    EXPECT_NE(std::string::npos, t.text().find("twice portHandle == INVALID_HANDLE_VALUE"));

    // A device name that leads to a regular file opens, but takes no port
    // time-outs.
    std::wstring file = dosDeviceFile(L"lpt" + std::to_wstring(kNoPrinterLpt));
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_EQ(111, resultCodeOf([&] { io->open(&owner); }, &message));
    EXPECT_EQ("Failed port setup", message);
    EXPECT_NE(std::string::npos, t.text().find("!GetCommTimeouts"));
    EXPECT_FALSE(io->isOpen());
    EXPECT_TRUE(DeleteFileW(file.c_str()));
}

TEST_F(ParallelPort, EveryReadDeliversTheFirstFourBytes)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    EXPECT_EQ(MIOParallel::STATE_ONLINE, port->getState());

    // Blocks padded to a whole read arrive one per read, four bytes each.
    const Bytes first = block(false, false);
    const Bytes second = block(true, true);
    printer.send(first);
    ASSERT_TRUE(owner.waitForChunk(first, 10000));
    printer.send(second);
    ASSERT_TRUE(owner.waitForChunk(second, 10000));
    for (const Bytes& c : owner.chunks()) EXPECT_EQ(4u, c.size());

    // A read that gets only two bytes (after its time-out) still gives four.
    owner.clear();
    lpt.sendUnpadded({0x14, 0x01});
    EXPECT_TRUE(owner.waitForChunk(Bytes{0x14, 0x01, 0x00, 0x00}, 15000));
    EXPECT_EQ(MIOParallel::STATE_ONLINE, port->getState());
    io->close();
}

TEST_F(ParallelPort, FailedReadRepeatsTheLastBlockWithBitZeroSet)
{
    struct Case {
        const char* name;
        bool goodReadFirst;
    };
    for (const Case& c : {Case{"after a good read", true}, Case{"before any good read", false}}) {
        SCOPED_TRACE(c.name);
        owner.clear();
        Printer printer("ZEB-M21");
        std::unique_ptr<ParallelPty> lpt(new ParallelPty(printer, kLpt));
        make(kLpt);
        io->open(&owner);
        Bytes last = {0x00, 0x00, 0x00, 0x00};
        if (c.goodReadFirst) {
            last = block(false, true);
            printer.send(last);
            ASSERT_TRUE(owner.waitForChunk(last, 10000));
        }
        // The printer goes away: the read fails and the port cannot open again.
        lpt.reset();
        Bytes repeated = last;
        repeated[0] |= 1;
        EXPECT_TRUE(owner.waitForChunk(repeated, 15000));
        EXPECT_NE(MIOParallel::STATE_ONLINE, port->getState());
        io->close();
        io.reset();
    }
}

TEST_F(ParallelPort, PausedReadCollectsOneBlockPerPass)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    io->pauseReader(true);
    const Bytes a = block(false, false), b = block(true, false), c = block(false, true);
    printer.send(a);
    printer.send(b);
    printer.send(c);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    // The pass after the third block waits out its time-out and ends the read.
    EXPECT_TRUE(owner.waitForChunk(all, 15000));
    io->pauseReader(false);
    io->close();
}

TEST_F(ParallelPort, WritesGoOutUnchanged)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    Bytes data = printableText(10000, 7, 42);
    data.push_back(0x00);
    data.push_back(0xFF);
    EXPECT_EQ(0, io->write(false, buffer(data), -1));
    ASSERT_TRUE(printer.waitForReceived(data.size(), 10000));
    EXPECT_EQ(data, printer.received());
    io->close();
    EXPECT_EQ(-2, io->write(false, buffer(data), -1));
}

// Each block the printer sends ends a read, which closes and re-opens the
// handle: writes that meet those re-opens still go out, whole and in order.
TEST_F(ParallelPort, WritesBetweenTheReadsReopeningsAllGoOut)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);

    // Each round sends a block and writes until the port has handed it over, so writes meet
    // the read that ends with the block and opens the handle again.
    Bytes expected;
    int failed = 0;
    int piece = 0;
    auto write = [&] {
        const Bytes bytes = printableText(40, static_cast<unsigned>(piece++), 40);
        if (io->write(false, buffer(bytes), -1) == 0)
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        else
            ++failed;
    };
    for (int round = 0; round < 100; ++round) {
        const size_t delivered = owner.chunks().size();
        printer.send(block(round % 2 == 1, false));
        const DWORD start = GetTickCount();
        do
            write();
        while (owner.chunks().size() == delivered && GetTickCount() - start < 5000);
        write();
    }
    EXPECT_EQ(0, failed);
    ASSERT_TRUE(printer.waitForReceived(expected.size(), 10000));
    EXPECT_TRUE(printer.received() == expected);
    io->close();
}

// A printer that stops reading makes the write end after its time-out with
// part of the bytes taken, reported as success by the system.
TEST_F(ParallelPort, PrinterThatResumesReadingGetsTheRestOnce)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    printer.setReading(false);
    const Bytes data = printableText(256 * 1024, 11, 64);

    int result = 1;
    std::thread writer([&] { result = io->write(false, buffer(data), -1); });
    // The first write came back short: the port re-opened and writes the rest.
    bool retried = waitForTrace("-Auto reopen: Success", 20000);
    printer.setReading(true);
    writer.join();
    ASSERT_TRUE(retried);
    EXPECT_EQ(0, result);
    ASSERT_TRUE(printer.waitForReceived(data.size(), 20000));
    mutil::pumpingSleep(300);
    EXPECT_EQ(data.size(), printer.receivedCount());
    EXPECT_TRUE(printer.received() == data);
    EXPECT_EQ(MIOParallel::STATE_ONLINE, port->getState());
    io->close();
}

TEST_F(ParallelPort, PrinterThatStaysStuckFailsTheWriteAndOnlyAnotherThreadReopensLater)
{
    MIOIntervals shortened;
    shortened.parallelReopenPause = 2000;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    printer.setReading(false);
    const Bytes data = printableText(256 * 1024, 13, 64);
    EXPECT_EQ(-2, io->write(false, buffer(data), -1));
    mutil::MTimer sinceClose;
    sinceClose.start();
    EXPECT_EQ(MIOParallel::STATE_FAILED, port->getState());
    EXPECT_TRUE(io->isOpen());
    EXPECT_NE(std::string::npos, t.text().find("*Failed write twice"));

    // Never from the thread that made the port, not before the pause.
    Bytes more = {0x1B, 0x40, 0x41, 0x42};
    EXPECT_EQ(-2, io->write(false, buffer(more), -1));
    if (sinceClose.elapsed() < shortened.parallelReopenPause - 200) {
        EXPECT_EQ(-2, onOtherThread([&] { return io->write(false, buffer(more), -1); }));
    }

    // Whatever went out is the start of the data, and nothing of it twice.
    printer.setReading(true);
    mutil::pumpingSleep(300);
    Bytes got = printer.received();
    ASSERT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));

    mutil::pumpingSleep(sinceClose.remaining(shortened.parallelReopenPause) + 100);
    EXPECT_EQ(-2, io->write(false, buffer(more), -1));
    EXPECT_EQ(MIOParallel::STATE_FAILED, port->getState());
    printer.clearRecording();
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(more), -1); }));
    EXPECT_EQ(MIOParallel::STATE_ONLINE, port->getState());
    ASSERT_TRUE(printer.waitForReceived(more.size(), 10000));
    EXPECT_EQ(more, printer.received());
    io->close();
}

TEST_F(ParallelPort, OffLineClosesAndAWriteFromAnotherThreadReopens)
{
    MIOIntervals shortened;
    shortened.parallelReopenPause = 100;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    io->devCondChange(DeviceCondition::OK, DeviceCondition::Offline);
    EXPECT_EQ(MIOParallel::STATE_FAILED, port->getState());
    mutil::pumpingSleep(200);
    Bytes data = {0x41, 0x42};
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(data), -1); }));
    ASSERT_TRUE(printer.waitForReceived(2, 10000));
    EXPECT_EQ(data, printer.received());
    io->close();
    EXPECT_EQ(MIOParallel::STATE_CLOSED, port->getState());
}

TEST_F(ParallelPort, StatusQueryAsksTheOpenHandle)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    unsigned char byte = 0x5A;
    // Not on line: nothing is asked and the byte reads 0.
    EXPECT_FALSE(port->queryStatusByte(byte));
    EXPECT_EQ(0, byte);

    io->open(&owner);
    // Wine's port driver cannot answer the query: a failure, byte 0.
    byte = 0x5A;
    EXPECT_FALSE(port->queryStatusByte(byte));
    EXPECT_EQ(0, byte);

    HANDLE asked = nullptr;
    unsigned char seen = 0xFF;
    MIOParallel::setStatusQueryForTest([&](HANDLE h, unsigned char& b) {
        asked = h;
        seen = b;
        b = MIOParallel::kStatusOffline;
        return true;
    });
    EXPECT_TRUE(port->queryStatusByte(byte));
    EXPECT_EQ(MIOParallel::kStatusOffline, byte);
    EXPECT_EQ(0, seen);
    EXPECT_NE(nullptr, asked);
    EXPECT_NE(INVALID_HANDLE_VALUE, asked);

    MIOParallel::setStatusQueryForTest([](HANDLE, unsigned char& b) {
        b = 0x18;
        return false;
    });
    EXPECT_FALSE(port->queryStatusByte(byte));
    EXPECT_EQ(0, byte);
    io->close();
}

TEST_F(ParallelPort, OpenCloseCyclesLeaveNothingBehind)
{
    Printer printer("ZEB-M21");
    ParallelPty lpt(printer, kLpt);
    make(kLpt);
    io->open(&owner);
    io->close();
    int threadsBefore = testsupport::threadCount();
    testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();
    for (int i = 0; i < 4; ++i) {
        io->open(&owner);
        printer.send(block(i % 2 == 0, false));
        ASSERT_TRUE(owner.waitForChunk(block(i % 2 == 0, false), 10000));
        Bytes data = {0x41, static_cast<std::uint8_t>(0x30 + i)};
        EXPECT_EQ(0, io->write(false, buffer(data), -1));
        io->close();
        owner.clear();
    }
    EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 5000), threadsBefore);
    testsupport::ResourceSnapshot after = testsupport::ResourceSnapshot::take();
    // The reader threads and this one contend: Wine may make a few lock events for good.
    EXPECT_LE(after.freshHandle, testsupport::handleCeiling(before, 4, 4));
}

}  // namespace
