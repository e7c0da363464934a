// A network printer that closes the connection, in order or by a reset: the
// device's next write fails instead of vanishing into the half-closed socket,
// its condition follows, and it writes again once the printer is back.
#include "devicerig.h"

#include <gmock/gmock.h>

#include "mioethernet.h"

using namespace devicetest;

namespace {

struct Closing {
    const char* name;
    bool reset;
    int address;
};

class ConnectionClosed : public ::testing::TestWithParam<Closing> {};

TEST_P(ConnectionClosed, NextWriteFailsTheConditionFollowsAndTheDeviceWritesOnceThePrinterIsBack)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, GetParam().address);
    rig.attachPrinter();
    // Claimed: no poller yet, so nothing but the reader sees the close.
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    MIOEthernet* port = dynamic_cast<MIOEthernet*>(rig.device->getPort());
    ASSERT_NE(nullptr, port);

    rig.tcp->refuse(true);
    rig.tcp->drop(GetParam().reset);
    // The reader's next poll of the socket (within a second) sees it.
    ASSERT_TRUE(waitUntil([&] { return port->getState() == MIOEthernet::STATE_FAILED; }, 10000));
    MByteBuffer lost(std::wstring(L"lost\n"));
    EXPECT_EQ(rig.device->writeHandshake(lost), -2);

    // Enabled: the poller's status requests fail while the printer refuses.
    rig.device->acquireDevice(true);
    EXPECT_TRUE(waitForCondition(rig.device, DeviceCondition::ErrorOffline, 10000));
    // The sinks hear of it in the poller's same pass, just after the condition.
    EXPECT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return (s & STATUS_OFFLINE) != 0; }, 5000));

    // The printer listens again: the poller opens a new connection, the
    // printer answers, and the device's own writes go out again.
    rig.tcp->refuse(false);
    EXPECT_TRUE(waitForCondition(rig.device, DeviceCondition::OK, 20000));
    MByteBuffer again(std::wstring(L"again\n"));
    EXPECT_EQ(rig.device->writeHandshake(again), 0);
    EXPECT_TRUE(rig.printer.waitForCommand("TEXT again", 5000));
    EXPECT_THAT(rig.printer.commandNames(), ::testing::Not(::testing::Contains("TEXT lost")));
    EXPECT_EQ(rig.printer.connectionCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectionClosed,
                         ::testing::Values(Closing{"Orderly", false, 47}, Closing{"Reset", true, 48}),
                         [](const ::testing::TestParamInfo<Closing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
