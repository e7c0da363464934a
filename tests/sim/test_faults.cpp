// Scripted faults and the recording of the simulated printer, over real loopback TCP.
#include "printersim.h"
#include "testclient.h"

#include <gtest/gtest.h>

#include <thread>

using namespace printersim;
using simtest::TcpClient;

namespace {

// The wait limit passed to every receive and wait call in these tests.
constexpr int kTimeout = 5000;
// DLE EOT 1. With no condition set, the four-byte families answer it with 0x12.
const Bytes kRealTime = {0x10, 0x04, 0x01};
const Bytes kPaperStatus = {0x1D, 0x72, 0x01};
// GS a 0x0F, which turns on the automatic status block.
const Bytes kAsbOn = {0x1D, 0x61, 0x0F};

class FaultTest : public ::testing::Test {
protected:
    FaultTest() : printer("ZEB-M40"), server(printer, 211) {}

    std::unique_ptr<TcpClient> connect() {
        auto c = std::make_unique<TcpClient>("127.0.0.211");
        // EXPECT rather than ASSERT: the test goes on with the client even when the connect
        // failed.
        EXPECT_TRUE(c->connected()) << "connect error " << c->error();
        return c;
    }

    Printer printer;
    TcpServer server;
};

TEST_F(FaultTest, RefusedWhileRefusingThenAcceptedAgain) {
    server.refuse(true);
    TcpClient refused("127.0.0.211");
    EXPECT_FALSE(refused.connected());
    EXPECT_EQ(refused.error(), WSAECONNREFUSED);
    // A refused attempt is not counted as a connection.
    EXPECT_EQ(printer.connectionCount(), 0);

    server.refuse(false);
    auto c = connect();
    ASSERT_TRUE(printer.waitForConnections(1, kTimeout));
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
}

TEST_F(FaultTest, RefusingKeepsTheOpenConnection) {
    auto c = connect();
    ASSERT_TRUE(printer.waitForConnections(1, kTimeout));
    // Refusing affects only new connects: the line already open still gets its answer.
    server.refuse(true);
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
}

TEST_F(FaultTest, DropEndsTheConnectionAndTheNextOneIsServed) {
    // Wine's recv reports the peer's reset as the end of the stream, so both look alike here.
    int connections = 0;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        auto c = connect();
        // connectionCount keeps counting lines ever opened, so each new connect waits for one more
        // than before.
        ASSERT_TRUE(printer.waitForConnections(++connections, kTimeout));
        server.drop(reset);
        EXPECT_TRUE(c->receive(1, kTimeout).empty());
        // A result of zero or below means the peer ended the stream or failed, not that the wait
        // timed out.
        EXPECT_LE(c->lastRecv(), 0) << "the connection did not end";
        EXPECT_EQ(printer.openLines(), 0);
    }
    auto c = connect();
    ASSERT_TRUE(printer.waitForConnections(++connections, kTimeout));
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
}

TEST_F(FaultTest, AutomaticStatusOutlivesAConnection) {
    auto c = connect();
    ASSERT_TRUE(c->send(kAsbOn));
    EXPECT_EQ(c->receive(4, kTimeout), (Bytes{0x10, 0x00, 0x00, 0x00}));
    server.drop(false);
    // The drop closed the first line, so the block for the cover change must reach the second one.
    // This shows the automatic status setting belongs to the printer, not to the connection.
    c = connect();
    ASSERT_TRUE(printer.waitForConnections(2, kTimeout));
    printer.change([](Condition& s) { s.coverOpen = true; });
    // Bit 5 of byte 0 is the cover flag: 0x10 | 0x20.
    EXPECT_EQ(c->receive(4, kTimeout), (Bytes{0x30, 0x00, 0x00, 0x00}));
}

// The host's writes back up when the printer stops reading, and all arrive once it reads again.
TEST(StopReading, TheHostsWritesBackUpAndArriveLater) {
    Printer printer("ZEB-M21");
    TcpServer server(printer, 212, 9100, 4096);
    TcpClient c("127.0.0.212");
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(printer.waitForConnections(1, kTimeout));
    // Reading stops before anything is sent, so even the first request waits unread.
    printer.setReading(false);
    ASSERT_TRUE(c.send(kRealTime));
    int small = 4096;
    // A small send buffer and non-blocking mode make the loop below hit WSAEWOULDBLOCK instead of
    // hanging.
    setsockopt(c.socket_(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
    u_long nonBlocking = 1;
    ioctlsocket(c.socket_(), FIONBIO, &nonBlocking);

    Bytes chunk(1024, 'x');
    // Starts with the size of the request already sent, so that sent counts every byte the client
    // wrote.
    std::size_t sent = kRealTime.size();
    bool blocked = false;
    // Far more than any buffer on the way holds.
    for (int i = 0; i < 64 * 1024 && !blocked; ++i) {
        int n = send(c.socket_(), reinterpret_cast<const char*>(chunk.data()), int(chunk.size()), 0);
        if (n > 0) {
            sent += std::size_t(n);
        } else {
            // Any other failure ends the test; only a would-block counts as backed up.
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            blocked = true;
        }
    }
    EXPECT_TRUE(blocked) << sent << " bytes went out without blocking";
    // Fewer bytes read than written shows the writes were held back on the way.
    EXPECT_LT(printer.receivedCount(), sent);

    printer.setReading(true);
    EXPECT_TRUE(printer.waitForReceived(sent, kTimeout)) << printer.receivedCount() << " of " << sent;
    EXPECT_EQ(printer.receivedCount(), sent);
    EXPECT_EQ(c.receive(1, kTimeout), Bytes{0x12}) << "the request is answered once read";
}

// Whether the printer kept quiet is seen from what arrives first after it speaks again.
TEST_F(FaultTest, SilentAndPoweredOffPrintersAnswerNothing) {
    struct Case {
        const char* what;
        std::function<void(bool)> set;
    };
    // Each set(true) makes the printer quiet, so the power case inverts its argument. The silent
    // case must run first: its check needs the cover to have toggled from false to true.
    const Case cases[] = {
        {"silent", [&](bool on) { printer.setSilent(on); }},
        {"power off", [&](bool on) { printer.setPowered(!on); }},
    };
    auto c = connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Re-enabled on every pass, because powering on forgets the automatic status.
        ASSERT_TRUE(c->send(kAsbOn));
        ASSERT_EQ(c->receive(4, kTimeout).size(), 4u);
        // Cleared so that the front of commandNames() is the request sent while the printer was
        // quiet.
        printer.clearRecording();
        k.set(true);
        ASSERT_TRUE(c->send(kRealTime));
        // Waits until the request has been read, so it is handled while the printer is still
        // quiet.
        ASSERT_TRUE(printer.waitForReceived(kRealTime.size(), kTimeout));
        // This first change happens while the printer is quiet; the check after it speaks again
        // shows whether that change was sent.
        printer.change([](Condition& s) { s.coverOpen = !s.coverOpen; });
        k.set(false);
        printer.change([](Condition& s) { s.paperNearEnd = !s.paperNearEnd; });
        ASSERT_TRUE(c->send(kPaperStatus));
        Bytes first = c->receive(1, kTimeout);
        ASSERT_EQ(first.size(), 1u);
        if (std::string(k.what) == "silent") {
            // Still on: the block of the second change comes first, showing both changes.
            EXPECT_EQ(first[0] & 0x20, 0x20) << hex(first);
            Bytes rest = c->receive(3, kTimeout);
            Condition s = printer.condition();
            // Byte 2 of the block carries the paper near-end bits, 0x03 when set.
            EXPECT_EQ(rest[1], s.paperNearEnd ? 0x03 : 0x00);
            // The GS r reply never has bit 4 set, so it cannot be mistaken for a block start.
            EXPECT_EQ(c->receive(1, kTimeout).at(0) & 0x10, 0) << "then the paper status";
        } else {
            // Power on forgot the automatic status: only the paper status comes.
            EXPECT_EQ(first[0] & 0x10, 0) << hex(first);
            EXPECT_FALSE(printer.automaticStatus());
        }
        // Recorded all the same.
        EXPECT_EQ(printer.commandNames().front(), "DLE EOT 01");
    }
}

TEST_F(FaultTest, LateRepliesComeNoEarlierThanTheDelay) {
    auto c = connect();
    printer.setReplyDelay(300);
    auto start = Clock::now();
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    // A delay of zero brings back immediate replies.
    printer.setReplyDelay(0);
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
}

TEST_F(FaultTest, GivenRepliesReplaceTheOwnOnes) {
    auto c = connect();
    printer.setReply(kRealTime, {0x1E});
    // An empty given reply means no answer at all. Because the first byte to arrive is the 0x1E
    // for the later request, the paper status got nothing.
    printer.setReply(kPaperStatus, {});
    ASSERT_TRUE(c->send(kPaperStatus));
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x1E}) << "no answer to the paper status before it";
    // Without given replies the printer computes its answer again: 0x12 here.
    printer.clearReplies();
    ASSERT_TRUE(c->send(kRealTime));
    EXPECT_EQ(c->receive(1, kTimeout), Bytes{0x12});
}

TEST_F(FaultTest, GarbageGoesOutBetweenBlocksAndNeverStartsOne) {
    auto c = connect();
    ASSERT_TRUE(c->send(kAsbOn));
    ASSERT_EQ(c->receive(4, kTimeout).size(), 4u);
    printer.sendGarbage(64);
    printer.send({0xAA, 0x55});
    // The cutter error queues a block after the garbage and the two raw bytes, so the block must
    // come out last and whole.
    printer.change([](Condition& s) { s.cutterError = true; });
    Bytes got = c->receive(64 + 2 + 4, kTimeout);
    ASSERT_EQ(got.size(), 70u);
    for (std::size_t i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        // Masking bits 1, 4 and 7 gives 0x10 only for a byte that could start a four-byte block.
        EXPECT_NE(got[i] & 0x92, 0x10) << "could start a four-byte block";
        // A clear bit 6 could start an eight-byte block.
        EXPECT_NE(got[i] & 0x40, 0) << "could start an eight-byte block";
    }
    EXPECT_EQ(got[64], 0xAA);
    EXPECT_EQ(got[65], 0x55);
    // Bit 3 of byte 1 is the cutter error.
    EXPECT_EQ(Bytes(got.begin() + 66, got.end()), (Bytes{0x10, 0x08, 0x00, 0x00}));
}

TEST_F(FaultTest, EchoSendsBackBulkDataUnchanged) {
    auto c = connect();
    printer.setEcho(true);
    Bytes data(1024 * 1024);
    // The byte pattern changes with position and over every 2048-byte span, so a dropped, repeated
    // or shifted stretch of the echo would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + (i >> 11));
    bool sent = false;
    // Sending on its own thread lets the receive below drain the echo at the same time; one thread
    // doing both could stall once the buffers in both directions fill.
    std::thread writer([&] {
        // An exception is swallowed so the thread cannot end the process; sent then stays false
        // and the test fails on it.
        try {
            sent = c->send(data);
        } catch (...) {
        }
    });
    Bytes back = c->receive(data.size(), 30000);
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(printer.received(), data);
}

TEST_F(FaultTest, RecordingKeepsEveryByteWithItsTime) {
    auto c = connect();
    const Bytes first = {0x1B, 0x40, 'a', 'b'};
    const Bytes second = {'c', 0x0A, 0x10, 0x04, 0x01};
    ASSERT_TRUE(c->send(first));
    // Waiting here keeps the two writes apart, so the recording is likely to hold more than one
    // chunk.
    ASSERT_TRUE(printer.waitForReceived(first.size(), kTimeout));
    ASSERT_TRUE(c->send(second));
    ASSERT_EQ(c->receive(1, kTimeout), Bytes{0x12});

    auto chunks = printer.receivedChunks();
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        joined.insert(joined.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
        if (i) {
            // Chunk times never go backwards.
            EXPECT_LE(chunks[i - 1].at, chunks[i].at);
        }
    }
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(joined, all);
    EXPECT_EQ(printer.received(), all);
    // Text split across two reads is still one command.
    EXPECT_EQ(printer.commandNames(), (std::vector<std::string>{"ESC @", "TEXT abc", "LF", "DLE EOT 01"}));
    auto sent = printer.sentChunks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Bytes{0x12});
    // The reply is stamped no earlier than the last received chunk.
    EXPECT_GE(sent[0].at, chunks.back().at);

    // Clearing empties the command list and resets the received count to zero.
    printer.clearRecording();
    EXPECT_TRUE(printer.commands().empty());
    EXPECT_EQ(printer.receivedCount(), 0u);
}

}  // namespace
