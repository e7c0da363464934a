// Enable-time initialisation and the status request, per status family, over
// TCP and over the pty.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <thread>
#include <tuple>

#include "mexception.h"
#include "opos.h"

using namespace devicetest;
using ::testing::Each;
using ::testing::ElementsAreArray;

namespace {

typedef std::tuple<std::string, Line> Param;

class Initialise : public ::testing::TestWithParam<Param> {
protected:
    Initialise()
        : rig(std::get<0>(GetParam()), std::get<1>(GetParam()),
              std::get<1>(GetParam()) == Line::Tcp ? 120 : 20)
    {
    }

    // What the open sent before anything of ours: the statistics model asks
    // for its statistics there.
    std::vector<std::string> openCommands() const
    {
        if (rig.printer.model().keepsTallies) return {"GS 99 42 45 92 9A 3E FF"};
        return {};
    }

    DeviceRig rig;
};

TEST_P(Initialise, EnableSendsTheInitialisationOnceAndConfirmsItEachTime)
{
    // Enabled as the service objects do it, with the poller, which here keeps
    // out of the way so that the sequence is exact.
    ChangedIntervals quietPoller([](MDeviceIntervals& d) { d.pollInterval = 60000; });
    rig.attachPrinter();
    rig.device->acquireDevice(true);
    rig.settleAfterOpen();
    rig.device->initializePrinter(1);

    // The initialisation once, then the status request, asked again only while a reply is late
    // (a busy machine delays the printer's answer past the device's read time-out).
    std::vector<std::string> expected = openCommands();
    for (const std::string& n : initialisationCommands(rig.printer.model(), true))
        expected.push_back(n);
    const std::string status = statusRequestName(rig.printer.model());
    std::vector<std::string> names = rig.printer.commandNames();
    ASSERT_GT(names.size(), expected.size());
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + expected.size()),
                ElementsAreArray(expected));
    EXPECT_THAT(std::vector<std::string>(names.begin() + expected.size(), names.end()),
                Each(status));
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
    // The block the printer sends after the initialisation reached the printer sink.
    EXPECT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == 0; }, 10000));

    // Enabled again: no second initialisation, but the status is asked again.
    rig.printer.clearRecording();
    rig.device->initializePrinter(1);
    names = rig.printer.commandNames();
    EXPECT_FALSE(names.empty());
    EXPECT_THAT(names, Each(status));
}

TEST_P(Initialise, InitialisationWithoutConfirmationFollowsTheOfflineFlag)
{
    rig.device->acquireDevice(false);
    rig.settleAfterOpen();
    // Flag set by the open: sent without the reset and without a status request.
    rig.device->initializePrinter(0);
    ASSERT_TRUE(rig.printer.waitForCommand("GS a 0F", 10000));
    std::vector<std::string> expected = openCommands();
    for (const std::string& n : initialisationCommands(rig.printer.model(), false))
        expected.push_back(n);
    EXPECT_THAT(rig.printer.commandNames(), ElementsAreArray(expected));

    // Flag clear: nothing.
    rig.printer.clearRecording();
    rig.device->initializePrinter(0);
    Sleep(150);
    EXPECT_TRUE(rig.printer.commandNames().empty());

    // An off-line status sets it again.
    PrinterStatus offline = STATUS_OFFLINE;
    rig.device->processPrintStatus(offline);
    rig.device->initializePrinter(0);
    EXPECT_TRUE(rig.printer.waitForCommand("GS a 0F", 10000));
}

TEST_P(Initialise, StatusRequestOfASilentPrinterFailsAfterThreeTries)
{
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.settleAfterOpen();
    rig.printer.setSilent(true);
    {
        QuickNoAnswer quick;
        try {
            rig.device->initializePrinter(1);
            FAIL() << "no status reply, yet the initialisation succeeded";
        } catch (mutil::MOposException* e) {
            EXPECT_EQ(e->getResultCode(), OPOS_E_FAILURE);
            EXPECT_EQ(e->getMessage(), "Failed status get.");
            delete e;
        }
    }
    // Three rounds of three tries each; the last may still be on its way to the printer.
    auto requests = [&] {
        int count = 0;
        for (const std::string& n : rig.printer.commandNames())
            if (n == statusRequestName(rig.printer.model())) ++count;
        return count;
    };
    waitUntil([&] { return requests() >= 9; }, 10000);
    EXPECT_EQ(requests(), 9);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
    EXPECT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return (s & STATUS_OFFLINE) != 0; }, 0));

    // The printer answers again: the full initialisation is still due and is sent.
    rig.printer.setSilent(false);
    rig.printer.clearRecording();
    rig.device->initializePrinter(1);
    EXPECT_TRUE(rig.printer.waitForCommand("ESC @", 0));
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
}

TEST_P(Initialise, ValidReplyClearsOnlyTheOfflineBitOfTheLastBlock)
{
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.settleAfterOpen();
    rig.device->initializePrinter(1);
    rig.printer.change([](printersim::Condition& c) { c.paperEmpty = true; });
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return (s & STATUS_PAPER_EMPTY) != 0; },
                                        2000));
    PrinterStatus status = 0;
    EXPECT_EQ(rig.device->doRTS(false, status), RTS_OK);
    // The reply proves the printer answers; the block's paper-empty bit still counts.
    EXPECT_NE(status & STATUS_PAPER_EMPTY, 0);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);

    rig.printer.change([](printersim::Condition& c) { c.paperEmpty = false; });
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == 0; }, 10000));
    EXPECT_EQ(rig.device->pollStatus(), RTS_OK);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
}

TEST_P(Initialise, ReplyLongerThanAskedForIsBadData)
{
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.settleAfterOpen();
    rig.device->initializePrinter(1);
    const printersim::Model& m = rig.printer.model();
    bool d = m.family == printersim::Family::D;
    printersim::Bytes request = d ? printersim::Bytes{0x10, 0x04, 0x0C}
                                  : printersim::Bytes{0x10, 0x04, 0x01};
    printersim::Bytes answer = d ? printersim::Bytes{0x40, 0x40} : printersim::Bytes{0x12, 0x12};
    rig.printer.setReply(request, answer);
    rig.printer.clearRecording();

    PrinterStatus status = 0;
    EXPECT_EQ(rig.device->doRTS(false, status), RTS_BAD_DATA_ERROR);
    // Over TCP the request goes in pieces, and the piece's reply is not
    // taken when more input follows it; either way every try fails.
    EXPECT_EQ(rig.traceCount(" Received excess data") +
                  rig.traceCount(" Received invalid RTS data"),
              3);
    EXPECT_NE(status & STATUS_OFFLINE, 0);
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::ErrorOffline);
}

INSTANTIATE_TEST_SUITE_P(
    Families, Initialise,
    ::testing::Combine(::testing::ValuesIn(familyModels()), ::testing::Values(Line::Tcp, Line::Pty)),
    ParamName());

} // namespace
