// The simulated printer on a serial port: a pty linked into the Wine prefix by ptyrelay.py,
// opened as \\.\COMn with plain CreateFileW.
#include "printersim.h"
#include "testclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace printersim;
using simtest::SerialClient;

namespace {

constexpr int kTimeout = 5000;

TEST(SerialPty, BytesArriveExactlyAndRepliesComeBack) {
    Printer printer("ZEB-M21");
    SerialPty pty(printer, 31);
    SerialClient com(31);
    ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();

    ASSERT_TRUE(com.send({0x00, 0x0A, 0xFF}));
    ASSERT_TRUE(printer.waitForReceived(3, kTimeout));
    EXPECT_EQ(printer.received(), (Bytes{0x00, 0x0A, 0xFF}));

    // Raw line: no byte is translated, added or swallowed either way (0x0A, 0x0D, 0x11, 0x13).
    ASSERT_TRUE(com.send({0x0D, 0x11, 0x13, 0x7F, 0x10, 0x04, 0x01}));
    EXPECT_EQ(com.receive(1), Bytes{0x12});
    EXPECT_EQ(printer.commandNames(),
              (std::vector<std::string>{"NUL", "LF", "TEXT \\xFF", "CR", "UNKNOWN 11", "UNKNOWN 13",
                                        "TEXT \\x7F", "DLE EOT 01"}));
    printer.send({0x0A, 0x0D, 0x11, 0x13, 0x00, 0xFF});
    EXPECT_EQ(com.receive(6), (Bytes{0x0A, 0x0D, 0x11, 0x13, 0x00, 0xFF}));
}

TEST(SerialPty, InitialisationAndChangesSendBlocks) {
    Printer printer("ZOK-D10");
    SerialPty pty(printer, 32);
    SerialClient com(32);
    ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();

    ASSERT_TRUE(com.send({0x10, 0x04, 0x0C}));
    Bytes reply = com.receive(1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_TRUE(reply[0] & 0x40) << "a clear bit 6 would start an eight-byte block";

    ASSERT_TRUE(com.send({0x1B, 0x40, 0x1D, 0x50, 0xCB, 0x00, 0xCB, 0x00, 0x1D, 0x61, 0x0F}));
    EXPECT_EQ(com.receive(8), (Bytes{0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF4}));
    printer.change([](Condition& c) { c.paperEmpty = true; c.offLine = true; });
    EXPECT_EQ(com.receive(8), (Bytes{0x04, 0x02, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF4}));
}

TEST(SerialPty, EchoesBulkDataBothWays) {
    Printer printer("ZEB-M50");
    SerialPty pty(printer, 33);
    SerialClient com(33);
    ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();
    printer.setEcho(true);

    Bytes data(128 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i ^ (i >> 8));
    bool sent = false;
    std::thread writer([&] {
        try {
            sent = com.send(data);
        } catch (...) {
        }
    });
    Bytes back = com.receive(data.size());
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

// A printer that stops reading backs the line up to the writer, as a real one does when its
// buffer is full; nothing is lost once it reads again.
TEST(SerialPty, StopReadingBlocksTheWriterUntilItReadsAgain) {
    Printer printer("ZEB-M21");
    SerialPty pty(printer, 35);
    SerialClient com(35);
    ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();
    printer.setReading(false);

    // Far more than the pty, the relay and the loopback hold together.
    Bytes data(512 * 1024, 'x');
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread writer([&] {
        try {
            sent = com.send(data);
        } catch (...) {
        }
        done = true;
    });
    Sleep(500);
    EXPECT_FALSE(done) << "the whole write went through a printer that does not read";
    EXPECT_LT(printer.receivedCount(), data.size());

    printer.setReading(true);
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(printer.waitForReceived(data.size(), kTimeout));
    EXPECT_EQ(printer.received(), data);
}

TEST(SerialPty, TheLinkIsGoneWhenThePrinterStops) {
    Printer printer("ZEB-M21");
    {
        SerialPty pty(printer, 34);
        SerialClient com(34);
        ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();
    }
    SerialClient after(34);
    EXPECT_FALSE(after.open());
    EXPECT_TRUE(after.error() == ERROR_FILE_NOT_FOUND || after.error() == ERROR_PATH_NOT_FOUND)
        << after.error();

    // The port number can be served again at once.
    SerialPty again(printer, 34);
    SerialClient com(34);
    ASSERT_TRUE(com.open()) << "CreateFileW error " << com.error();
    ASSERT_TRUE(com.send({0x10, 0x04, 0x01}));
    EXPECT_EQ(com.receive(1), Bytes{0x12});
}

}  // namespace
