// A printer that fails the device: drops or refuses the connection, stops
// answering, sends garbage between its status blocks. The device shows the
// fault in its condition, comes back with the printer, and leaves no thread
// or handle behind.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <functional>
#include <tuple>

#include "leaks.h"

using namespace devicetest;

namespace {

const int kTcpAddress = 150;
const int kComPort = 26;

// Long enough for a few polls, each with its three unanswered tries, and a
// re-open of the network port.
int recoveryTime()
{
    const MDeviceIntervals& t = MDevice::intervals();
    return 3 * (t.pollInterval + 3 * t.statusReadTimeout + 2 * t.statusRetryPause) +
           MIO::intervals().ethernetReopenPause + MIO::intervals().ethernetConnectTimeout;
}

struct Fault {
    const char* name;
    bool tcpOnly;
    // The printer stays connected but says nothing: the status requests
    // meanwhile need not wait the full reply time. A connection that goes
    // keeps the full pace: the simulator must listen on the same address
    // again afterwards, which Wine may refuse for a while.
    bool silentOnly;
    std::function<void(DeviceRig&)> breakIt;
    std::function<void(DeviceRig&)> healIt;
};

const Fault kFaults[] = {
    {"connection dropped", true, false,
     [](DeviceRig& r) {
         r.tcp->refuse(true);
         r.tcp->drop(true);
     },
     [](DeviceRig& r) { r.tcp->refuse(false); }},
    {"connection refused", true, false,
     [](DeviceRig& r) {
         r.tcp->refuse(true);
         r.tcp->drop(false);
     },
     [](DeviceRig& r) { r.tcp->refuse(false); }},
    {"stops answering", false, true, [](DeviceRig& r) { r.printer.setSilent(true); },
     [](DeviceRig& r) { r.printer.setSilent(false); }},
    {"powered off", false, true, [](DeviceRig& r) { r.printer.setPowered(false); },
     [](DeviceRig& r) { r.printer.setPowered(true); }},
};

typedef std::tuple<std::string, Line> Param;

class Faults : public ::testing::TestWithParam<Param> {
protected:
    static std::unique_ptr<DeviceRig> makeRig()
    {
        Line line = std::get<1>(GetParam());
        return std::unique_ptr<DeviceRig>(
            new DeviceRig(std::get<0>(GetParam()), line, line == Line::Tcp ? kTcpAddress : kComPort));
    }

    // Enabled as a printer service object enables it.
    static void enable(DeviceRig& rig)
    {
        rig.attachPrinter();
        rig.attachDrawer();
        rig.device->acquireDevice(true);
        rig.device->acquireDevice(false);
        rig.settleAfterOpen();
        rig.device->initializePrinter(1);
    }
};

TEST_P(Faults, DeviceShowsEachFaultAndComesBackWithThePrinter)
{
    std::unique_ptr<DeviceRig> rig = makeRig();
    enable(*rig);
    ASSERT_EQ(rig->device->getCondition(), DeviceCondition::OK);

    for (const Fault& fault : kFaults) {
        if (fault.tcpOnly && !rig->tcp) continue;
        SCOPED_TRACE(fault.name);
        {
            int limit = recoveryTime();
            std::unique_ptr<QuickNoAnswer> quick;
            if (fault.silentOnly) quick.reset(new QuickNoAnswer);
            fault.breakIt(*rig);
            EXPECT_TRUE(waitForCondition(rig->device, DeviceCondition::ErrorOffline, limit));
            // The poller changes the condition first and tells the sinks
            // next, in the same pass.
            EXPECT_TRUE(rig->printerSink.waitFor(
                [](PrinterStatus s) { return (s & STATUS_OFFLINE) != 0; }, 5000));
        }
        fault.healIt(*rig);
        EXPECT_TRUE(waitForCondition(rig->device, DeviceCondition::OK, recoveryTime()));
        // A request of our own is answered again. The condition turns OK on the printer's first
        // word; a network port that went on failing after it is opened again by the poller, not
        // by this thread, whose requests fail until then.
        RtsResult answered = RTS_WRITE_ERROR;
        EXPECT_TRUE(waitUntil([&] { return (answered = rig->device->pollStatus()) == RTS_OK; },
                              recoveryTime()))
            << "the last request answered: " << mutil::toAnsi(rtsResultName(answered));
        // The printer forgot its set-up when it went off: the recovery path
        // sends the initialisation again.
        rig->printer.clearRecording();
        rig->device->initializePrinter(0);
        EXPECT_TRUE(rig->printer.waitForCommand("GS a 0F", 10000));
        EXPECT_EQ(rig->device->getCondition(), DeviceCondition::OK);
    }
}

TEST_P(Faults, GarbageBetweenBlocksIsInputAndTheBlocksStillCount)
{
    std::unique_ptr<DeviceRig> rig = makeRig();
    enable(*rig);
    rig->printerSink.clear();
    rig->printer.sendGarbage(30);
    rig->printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    rig->printer.sendGarbage(70);
    ASSERT_TRUE(rig->printerSink.waitFor(
        [](PrinterStatus s) { return s == (STATUS_COVER_OPEN | STATUS_OFFLINE); }, 3000));
    EXPECT_EQ(rig->device->getCondition(), DeviceCondition::ErrorOffline);
    rig->printer.sendGarbage(5);
    rig->printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    rig->printer.sendGarbage(5);
    ASSERT_TRUE(rig->printerSink.waitFor([](PrinterStatus s) { return s == 0; }, 10000));
    EXPECT_EQ(rig->device->getCondition(), DeviceCondition::OK);
    // Garbage never turns into a status word.
    for (PrinterStatus s : rig->printerSink.statuses())
        EXPECT_THAT(s, ::testing::AnyOf(0, STATUS_COVER_OPEN | STATUS_OFFLINE));
    // And it does not spoil the next exchange.
    EXPECT_EQ(rig->device->pollStatus(), RTS_OK);
}

TEST_P(Faults, NothingIsLeftBehind)
{
    // A first round makes what lives for the whole process (sockets, the
    // model registry, the device table).
    {
        std::unique_ptr<DeviceRig> rig = makeRig();
        enable(*rig);
    }
    testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();
    {
        std::unique_ptr<DeviceRig> rig = makeRig();
        enable(*rig);
        int limit = recoveryTime();
        QuickNoAnswer quick;
        rig->printer.setSilent(true);
        EXPECT_TRUE(waitForCondition(rig->device, DeviceCondition::ErrorOffline, limit));
        if (rig->tcp) {
            rig->tcp->drop(true);
            rig->printer.setSilent(false);
        }
        // Released and closed in the middle of whatever the poller is doing.
    }
    int threads = testsupport::waitForThreadCount(before.threads, 5000);
    testsupport::ResourceSnapshot after = testsupport::ResourceSnapshot::take();
    EXPECT_EQ(threads, before.threads);
    EXPECT_LE(after.freshHandle, testsupport::handleCeiling(before, 1, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Families, Faults,
    ::testing::Combine(::testing::Values("ZEB-M21", "ZOK-D10"), ::testing::Values(Line::Tcp, Line::Pty)),
    ParamName());

} // namespace
