// The Ethernet port against the simulated printer on the loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "iotest.h"
#include "leaks.h"
#include "mioethernet.h"
#include "windowwatch.h"

using namespace iotest;
using printersim::Printer;
using printersim::TcpServer;

namespace {

// Each test has a loopback address of its own (127.0.0.N), so that the tests
// of this file and of others run side by side.
class EthernetPort : public ::testing::Test {
protected:
    void make(int n)
    {
        io.reset(MIO::createIO(ethernetConfig(n), model(), t.trace));
        eth = dynamic_cast<MIOEthernet*>(io.get());
        ASSERT_NE(nullptr, eth);
    }

    Trace t;
    Owner owner;
    std::unique_ptr<MIO> io;
    MIOEthernet* eth = nullptr;
};

// Writes from a second thread until a send fails on a dropped connection
// (the first sends still fill the socket's buffers); the last write's answer.
int writeUntilTheDropShows(MIO* io, const Bytes& data)
{
    int result = 0;
    for (int i = 0; i < 50 && result == 0; ++i) {
        result = onOtherThread([&] { return io->write(false, buffer(data), 1000); });
        if (result == 0) Sleep(20);
    }
    return result;
}

TEST_F(EthernetPort, WritesBytesUnchangedAndReadsTheReply)
{
    Printer printer("ZEB-M21");
    TcpServer server(printer, 21);
    make(21);
    io->open(&owner);
    EXPECT_TRUE(io->isOpen());
    EXPECT_EQ(MIOEthernet::STATE_ONLINE, eth->getState());
    ASSERT_TRUE(printer.waitForConnections(1, 5000));

    Bytes data = {0x00, 0x0A, 0xFF, 0x41, 0x0D};
    EXPECT_EQ(0, io->write(false, buffer(data), 1000));
    ASSERT_TRUE(printer.waitForReceived(data.size(), 5000));
    EXPECT_EQ(data, printer.received());

    Bytes request = {0x10, 0x04, 0x01};
    Bytes reply = {0x16, 0x00, 0xFF};
    printer.setReply(request, reply);
    MByteBuffer out;
    io->resetInput();
    EXPECT_EQ(3, io->writeRead(true, buffer(request), -1, out, 10, 3000));
    EXPECT_EQ(reply, bytesOf(out));
    io->close();
    EXPECT_FALSE(io->isOpen());
    EXPECT_EQ(MIOEthernet::STATE_CLOSED, eth->getState());
}

TEST_F(EthernetPort, RefusedConnectFailsTheOpen)
{
    Printer printer("ZEB-M21");
    TcpServer server(printer, 22);
    server.refuse(true);
    make(22);
    EXPECT_EQ(107, resultCodeOf([&] { io->open(&owner); }));
    EXPECT_FALSE(io->isOpen());
    EXPECT_EQ(MIOEthernet::STATE_CLOSED, eth->getState());

    // Once the printer listens again the same object opens.
    server.refuse(false);
    io->open(&owner);
    EXPECT_TRUE(io->isOpen());
    EXPECT_EQ(MIOEthernet::STATE_ONLINE, eth->getState());
}

TEST_F(EthernetPort, ConnectThatIsNeverAnsweredTimesOut)
{
    MIOIntervals shortened;
    shortened.ethernetConnectTimeout = 700;
    ShortIntervals seam(shortened);

    // A listener that never accepts, with its backlog filled: further
    // connection requests go unanswered.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(0x7F000017);  // 127.0.0.23
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 4; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nb = 1;
        ioctlsocket(s, FIONBIO, &nb);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    Sleep(200);

    make(23);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(107, resultCodeOf([&] { io->open(&owner); }));
    int took = elapsedMs(start);
    EXPECT_GE(took, 600);
    EXPECT_FALSE(io->isOpen());
    EXPECT_EQ(MIOEthernet::STATE_CLOSED, eth->getState());

    for (SOCKET s : fillers) closesocket(s);
    closesocket(listener);
}

TEST_F(EthernetPort, DroppedPrinterClosesOnTheFailedSendAndReopensLater)
{
    // A pause long enough that "not before the pause" holds on a busy machine too.
    const int pause = 2000;
    MIOIntervals shortened;
    shortened.ethernetReopenPause = pause;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    TcpServer server(printer, 24);
    make(24);
    io->open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));
    server.drop(true);

    // Sends go on until the drop shows; the failed one closes the sockets.
    Bytes data(64, 0x41);
    int result = writeUntilTheDropShows(io.get(), data);
    EXPECT_EQ(-2, result);
    EXPECT_EQ(MIOEthernet::STATE_FAILED, eth->getState());
    EXPECT_TRUE(io->isOpen());

    // Not before the pause, and never from the thread that made the port.
    EXPECT_EQ(-2, onOtherThread([&] { return io->write(false, buffer(data), 1000); }));
    Sleep(pause + 100);
    EXPECT_EQ(-2, io->write(false, buffer(data), 1000));
    EXPECT_EQ(MIOEthernet::STATE_FAILED, eth->getState());

    printer.clearRecording();
    Bytes again = {0x1B, 0x40, 0x42};
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(again), 1000); }));
    EXPECT_EQ(MIOEthernet::STATE_ONLINE, eth->getState());
    ASSERT_TRUE(printer.waitForReceived(again.size(), 5000));
    EXPECT_EQ(again, printer.received());
    EXPECT_EQ(2, printer.connectionCount());
}

TEST_F(EthernetPort, ReopenFailureWaitsForAnotherPause)
{
    const int pause = 2000;
    MIOIntervals shortened;
    shortened.ethernetReopenPause = pause;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    TcpServer server(printer, 25);
    make(25);
    io->open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));
    server.refuse(true);
    server.drop(true);
    Bytes data(64, 0x41);
    writeUntilTheDropShows(io.get(), data);
    ASSERT_EQ(MIOEthernet::STATE_FAILED, eth->getState());
    Sleep(pause + 100);
    // The re-open is refused: still state 1, with a new close time.
    EXPECT_EQ(-2, onOtherThread([&] { return io->write(false, buffer(data), 1000); }));
    EXPECT_EQ(MIOEthernet::STATE_FAILED, eth->getState());
    server.refuse(false);
    EXPECT_EQ(-2, onOtherThread([&] { return io->write(false, buffer(data), 1000); }));
    Sleep(pause + 100);
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(data), 1000); }));
}

TEST_F(EthernetPort, NothingReopensAfterClose)
{
    MIOIntervals shortened;
    shortened.ethernetReopenPause = 100;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    TcpServer server(printer, 26);
    make(26);
    io->open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));
    io->close();
    Sleep(200);
    Bytes data = {0x41};
    EXPECT_EQ(-1, onOtherThread([&] { return eth->writePort(false, buffer(data), 1000); }));
    EXPECT_EQ(MIOEthernet::STATE_CLOSED, eth->getState());
    EXPECT_EQ(1, printer.connectionCount());
    // A second close of the sockets only traces.
    EXPECT_EQ(0, eth->closePort());
}

TEST_F(EthernetPort, OffLineClosesAndAWriteReopens)
{
    MIOIntervals shortened;
    shortened.ethernetReopenPause = 100;
    ShortIntervals seam(shortened);

    Printer printer("ZEB-M21");
    TcpServer server(printer, 27);
    make(27);
    io->open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));
    io->devCondChange(DeviceCondition::OK, DeviceCondition::Offline);
    EXPECT_EQ(MIOEthernet::STATE_FAILED, eth->getState());
    Sleep(200);
    Bytes data = {0x41, 0x42};
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(data), 1000); }));
    ASSERT_TRUE(printer.waitForConnections(2, 5000));
    ASSERT_TRUE(printer.waitForReceived(2, 5000));
    EXPECT_EQ(data, printer.received());
}

TEST_F(EthernetPort, OpenWhileOpenAndReopenAfterClose)
{
    Printer printer("ZEB-M21");
    TcpServer server(printer, 28);
    make(28);
    int threadsBefore = testsupport::threadCount();
    io->open(&owner);
    EXPECT_EQ(110, resultCodeOf([&] { io->open(&owner); }));
    io->close();
    EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 3000), threadsBefore);
    io->open(&owner);
    EXPECT_TRUE(io->isOpen());
    ASSERT_TRUE(printer.waitForConnections(2, 5000));
}

}  // namespace

namespace {

bool waitForState(MIOEthernet* eth, int state, int timeoutMs)
{
    auto start = std::chrono::steady_clock::now();
    while (eth->getState() != state) {
        if (elapsedMs(start) >= timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace

// A printer that closes the connection, in order or by a reset: the reader
// sees it, and the next write fails instead of going into the half-closed
// socket, where the printer would drop it.
TEST_F(EthernetPort, PrinterClosingTheConnectionFailsTheNextWriteUntilAReopen)
{
    MIOIntervals shortened;
    shortened.ethernetReopenPause = 300;
    ShortIntervals seam(shortened);

    struct Case {
        const char* name;
        bool reset;
        int address;
    };
    for (const Case& c : {Case{"orderly close", false, 41}, Case{"reset", true, 42}}) {
        SCOPED_TRACE(c.name);
        Printer printer("ZEB-M21");
        TcpServer server(printer, c.address);
        make(c.address);
        io->open(&owner);
        ASSERT_TRUE(printer.waitForConnections(1, 5000));
        Bytes first = {0x41, 0x0A};
        EXPECT_EQ(0, io->write(false, buffer(first), 1000));
        ASSERT_TRUE(printer.waitForReceived(first.size(), 5000));

        server.drop(c.reset);
        // The reader's next poll (within a second) finds the connection gone.
        ASSERT_TRUE(waitForState(eth, MIOEthernet::STATE_FAILED, 10000));
        printer.clearRecording();
        Bytes lost = {0x42, 0x0A};
        EXPECT_EQ(-2, io->write(false, buffer(lost), 1000));
        EXPECT_TRUE(io->isOpen());

        // After the pause a write from another thread opens a new connection
        // and its bytes arrive, and only those.
        Sleep(400);
        Bytes again = {0x43, 0x0A};
        EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(again), 1000); }));
        EXPECT_EQ(MIOEthernet::STATE_ONLINE, eth->getState());
        ASSERT_TRUE(printer.waitForReceived(again.size(), 5000));
        EXPECT_EQ(again, printer.received());
        EXPECT_EQ(2, printer.connectionCount());
        io->close();
    }
}

// Bytes the printer sends on its own (status blocks) are taken as they arrive, not at the next
// idle poll: with polls ten minutes apart the block still comes through.
TEST_F(EthernetPort, BytesArrivingBetweenIdlePollsAreTakenAtOnce)
{
    MIOIntervals longPolls = MIO::intervals();
    longPolls.ethernetIdlePoll = 600000;
    ShortIntervals intervals(longPolls);
    Printer printer("ZEB-M21");
    TcpServer server(printer, 49);
    make(49);
    io->open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));

    // Everything handed over so far, whatever chunks the reader made of it.
    auto arrived = [&](const Bytes& expected) {
        DWORD start = GetTickCount();
        for (;;) {
            Bytes all;
            for (const Bytes& chunk : owner.chunks()) all.insert(all.end(), chunk.begin(), chunk.end());
            if (all == expected) return true;
            if (GetTickCount() - start > 30000) return false;
            mutil::pumpingSleep(10);
        }
    };
    const Bytes block = {0x14, 0x00, 0x00, 0x0F};
    printer.send(block);
    EXPECT_TRUE(arrived(block));
    // And again once the first receive has re-armed the notification.
    const Bytes second = {0x16, 0x00, 0x00, 0x0F};
    printer.send(second);
    Bytes both = block;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(arrived(both));
    io->close();
}


namespace {

// An Ethernet port whose reader, once stalled, takes its next turn only when let go: input then
// reaches the socket while nobody reads it, as on a busy machine.
class StallingEthernet : public MIOEthernet {
public:
    StallingEthernet() : m_letGo(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StallingEthernet() override
    {
        letGo();
        close();
        CloseHandle(m_letGo);
    }
    int readPort(MByteBuffer& out, int timeoutMs) override
    {
        if (timeoutMs >= 0 && m_stalled.load()) {
            m_waiting = true;
            // Bounded, so that a test that fails before letting go does not hang.
            WaitForSingleObject(m_letGo, 60000);
            m_waiting = false;
        }
        return MIOEthernet::readPort(out, timeoutMs);
    }
    void stall()
    {
        ResetEvent(m_letGo);
        m_stalled = true;
    }
    void letGo()
    {
        m_stalled = false;
        SetEvent(m_letGo);
    }
    bool waiting() const { return m_waiting.load(); }

private:
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_waiting{false};
    HANDLE m_letGo;
};

}  // namespace

// What reached the port before a decision is applied before it, also when the reader's thread has
// not had its turn yet: settleInput waits until that input was handed over, not only what the
// reader had read when it was called.
TEST(EthernetSettle, InputThatReachedThePortUnreadIsHandedOverFirst)
{
    MIOIntervals longPolls = MIO::intervals();
    longPolls.ethernetIdlePoll = 600000;
    ShortIntervals intervals(longPolls);
    Trace t;
    Owner owner;
    Printer printer("ZEB-M21");
    TcpServer server(printer, 29);
    StallingEthernet eth;
    eth.init(ethernetConfig(29), t.trace);
    eth.open(&owner);
    ASSERT_TRUE(printer.waitForConnections(1, 5000));

    auto handedOver = [&](const Bytes& expected) {
        Bytes all;
        for (const Bytes& chunk : owner.chunks()) all.insert(all.end(), chunk.begin(), chunk.end());
        return all == expected;
    };
    // A first piece shows the reader at work. Its read in progress then ends with a second piece,
    // and the next one stalls.
    Bytes sent = {0x14, 0x00, 0x00, 0x0F};
    printer.send(sent);
    ASSERT_TRUE(testsupport::waitUntil([&] { return handedOver(sent); }, 30000));
    eth.stall();
    const Bytes second = {0x14, 0x00, 0x00, 0x0E};
    printer.send(second);
    sent.insert(sent.end(), second.begin(), second.end());
    ASSERT_TRUE(testsupport::waitUntil([&] { return handedOver(sent) && eth.waiting(); }, 30000))
        << "handed over " << owner.chunks().size() << " chunks, reader waiting " << eth.waiting();

    // A status block reaches the socket while the reader waits for its turn.
    const Bytes block = {0x16, 0x00, 0x00, 0x0F};
    printer.send(block);
    unsigned reads = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return eth.readsForInputAtPort(reads, 1000) && reads == 3; }, 30000))
        << "the block never reached the port";
    ASSERT_TRUE(handedOver(sent));

    // The reader's turn comes while settleInput waits for what reached the port.
    std::thread turn([&] {
        testsupport::waitUntil(
            [&] { return t.text().find("reached the port to come") != std::string::npos; }, 30000);
        eth.letGo();
    });
    Bytes all = sent;
    all.insert(all.end(), block.begin(), block.end());
    EXPECT_TRUE(eth.settleInput(30000));
    EXPECT_TRUE(handedOver(all)) << "settleInput returned before the block that reached the port";

    eth.letGo();
    turn.join();
    eth.close();
}
