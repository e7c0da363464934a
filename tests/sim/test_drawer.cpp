// The simulated printer's cash drawer, seen from a plain TCP client: a pulse on the drawer's
// connector opens it (and only that connector), the connector level follows the polarity in the
// real-time reply and in the automatic status block, an automatic close comes by itself, and the
// eight-byte family keeps the level to itself.
#include "printersim.h"
#include "testclient.h"

#include <gtest/gtest.h>

using namespace printersim;
using simtest::TcpClient;

namespace {

constexpr int kTimeout = 5000;
constexpr int kAddress = 199;  // 127.0.0.199

Bytes pulse(std::uint8_t m) { return {0x1B, 0x3D, 0x01, 0x1B, 0x70, m, 0x64, 0x64}; }
const Bytes kRealTime = {0x10, 0x04, 0x01};
const Bytes kAutomaticStatusOn = {0x1D, 0x61, 0x0F};

class Drawer : public ::testing::Test {
protected:
    void start(const char* model) {
        printer.reset(new Printer(model));
        server.reset(new TcpServer(*printer, kAddress));
        client.reset(new TcpClient("127.0.0.199"));
        ASSERT_TRUE(client->connected()) << "connect error " << client->error();
        ASSERT_TRUE(printer->waitForConnections(1, kTimeout));
    }

    // The connector level as the real-time reply tells it.
    bool levelHigh() {
        EXPECT_TRUE(client->send(kRealTime));
        Bytes r = client->receive(1, kTimeout);
        EXPECT_EQ(r.size(), 1u);
        return !r.empty() && (r[0] & 0x04);
    }

    std::unique_ptr<Printer> printer;
    std::unique_ptr<TcpServer> server;
    std::unique_ptr<TcpClient> client;
};

TEST_F(Drawer, PulseOnItsConnectorOpensIt) {
    struct Case {
        const char* what;
        DrawerSetup setup;
        std::uint8_t m;         // ESC p m of the pulse
        bool opens;
    };
    const Case cases[] = {
        {"connector 0", {0, false, -1}, 0x00, true},
        {"connector 0 as the digit", {0, false, -1}, '0', true},
        {"the other connector", {0, false, -1}, 0x01, false},
        {"connector 1", {1, false, -1}, 0x01, true},
        {"connector 1 as the digit", {1, false, -1}, '1', true},
        {"open drives the level high", {0, true, -1}, 0x00, true},
    };
    start("ZEB-M21");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer->setDrawer(c.setup);
        printer->setDrawerOpen(false);
        EXPECT_EQ(levelHigh(), !c.setup.openPinHigh) << "closed";
        const int pulses = printer->drawerPulses();
        ASSERT_TRUE(client->send(pulse(c.m)));
        EXPECT_EQ(levelHigh(), c.opens == c.setup.openPinHigh);
        EXPECT_EQ(printer->drawerOpen(), c.opens);
        EXPECT_EQ(printer->drawerPulses(), pulses + (c.opens ? 1 : 0));
    }
}

TEST_F(Drawer, StartsOpenWithTheDefaultsAndClosesByItself) {
    start("ZEB-M30");
    // The level starts low: with an open drawer reading as a clear bit, the drawer is open.
    EXPECT_TRUE(printer->drawerOpen());
    EXPECT_FALSE(levelHigh());

    DrawerSetup setup;
    setup.autoCloseMs = 150;
    printer->setDrawer(setup);
    printer->setDrawerOpen(false);
    ASSERT_TRUE(client->send(kAutomaticStatusOn));
    Bytes block = client->receive(4, kTimeout);
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[0], 0x14) << "closed: the level high";

    // Each change of the level goes out as a block: open, then closed again by itself.
    ASSERT_TRUE(client->send(pulse(0)));
    block = client->receive(4, kTimeout);
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[0], 0x10) << "open";
    block = client->receive(4, kTimeout);
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[0], 0x14) << "closed again";
    EXPECT_TRUE(printer->waitForDrawer(false, kTimeout));

    // Closed by hand before its time: the pending close is dropped, and a later pulse starts
    // a new one.
    setup.autoCloseMs = 60000;
    printer->setDrawer(setup);
    ASSERT_TRUE(client->send(pulse(0)));
    ASSERT_TRUE(printer->waitForDrawer(true, kTimeout));
    printer->setDrawerOpen(false);
    EXPECT_FALSE(printer->drawerOpen());
}

TEST_F(Drawer, TheEightByteFamilyKeepsTheLevelToItself) {
    start("ZOK-D20");
    printer->setDrawerOpen(false);
    ASSERT_TRUE(client->send(kAutomaticStatusOn));
    const Bytes closed = client->receive(8, kTimeout);
    ASSERT_EQ(closed.size(), 8u);
    ASSERT_TRUE(client->send(pulse(0)));
    EXPECT_TRUE(printer->waitForDrawer(true, kTimeout));
    EXPECT_EQ(printer->drawerPulses(), 1);
    // No block goes out for it, and the status reply does not tell it either.
    ASSERT_TRUE(client->send({0x10, 0x04, 0x0C}));
    Bytes r = client->receive(1, kTimeout);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], 0x40);
}

}  // namespace
