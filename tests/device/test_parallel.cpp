// A shared device on a parallel port (the simulated printer on \\.\LPT3):
// status blocks from every read, status requests that only ask whether the
// port is on line, the printer's status byte behind the power branch, and
// the re-initialisation when the printer returns.
#include "devicerig.h"

#include <gmock/gmock.h>

#include "mioparallel.h"

using namespace devicetest;

namespace {

const int kLpt = 3;

printersim::Bytes blockOf(const printersim::Condition& c)
{
    return printersim::statusBlock(printersim::Family::A, c);
}

class ParallelDevice : public ::testing::Test {
protected:
    ParallelDevice() : rig("ZEB-M21", Line::Parallel, kLpt)
    {
        MIOParallel::setStatusQueryForTest(nullptr);
        rig.attachPrinter();
        port = dynamic_cast<MIOParallel*>(rig.device->getPort());
    }
    ~ParallelDevice() override { MIOParallel::setStatusQueryForTest(nullptr); }

    DeviceRig rig;
    MIOParallel* port = nullptr;
};

TEST_F(ParallelDevice, BlocksBecomeStatusWordsAndTheCondition)
{
    ASSERT_NE(nullptr, port);
    rig.device->acquireDevice(true);
    struct Case {
        const char* name;
        printersim::Condition condition;
        PrinterStatus status;
        DeviceCondition deviceCondition;
    };
    printersim::Condition cover, empty, nearEnd, clear;
    cover.coverOpen = true;
    empty.paperEmpty = true;
    nearEnd.paperNearEnd = true;
    const Case cases[] = {
        {"cover open", cover, STATUS_COVER_OPEN | STATUS_OFFLINE, DeviceCondition::ErrorOffline},
        {"paper empty", empty, STATUS_PAPER_EMPTY | STATUS_OFFLINE, DeviceCondition::ErrorOffline},
        {"paper near end", nearEnd, STATUS_PAPER_NEAR_END, DeviceCondition::OK},
        {"all well", clear, 0, DeviceCondition::OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.printerSink.clear();
        rig.printer.send(blockOf(c.condition));
        EXPECT_TRUE(rig.printerSink.waitFor([&](PrinterStatus s) { return s == c.status; }, 10000));
        EXPECT_EQ(c.deviceCondition, rig.device->getCondition());
    }
    // The device sent nothing of its own: no status requests on this port.
    rig.device->relinquishDevice(true);
    EXPECT_TRUE(rig.printer.received().empty());
}

// No request goes out on a parallel port: a status request answers whether
// the port is still on line, so a health check sees a printer that is gone.
TEST_F(ParallelDevice, StatusRequestsAnswerWhetherThePortIsOnLine)
{
    rig.device->acquireDevice(false);
    EXPECT_EQ(RTS_OK, rig.device->pollStatus());
    EXPECT_EQ(RTS_OK, rig.device->doTally());
    // A full initialisation needs no reply here.
    rig.device->initializePrinter(1);
    EXPECT_TRUE(rig.printer.waitForCommand("ESC @", 10000));
    rig.printer.clearRecording();

    rig.lpt.reset();  // the printer goes away
    DWORD start = GetTickCount();
    while (port->isOnline() && GetTickCount() - start < 15000) mutil::pumpingSleep(20);
    ASSERT_FALSE(port->isOnline());
    EXPECT_TRUE(rig.device->getPort()->isOpen());
    EXPECT_EQ(RTS_NO_DATA_ERROR, rig.device->pollStatus());
    EXPECT_EQ(RTS_NO_DATA_ERROR, rig.device->doTally());
    rig.device->relinquishDevice(false);
    EXPECT_EQ(RTS_NO_DATA_ERROR, rig.device->pollStatus());
}

// The printer's power branch: the status byte asked twice, both answers must
// report off line or power off; a failed query is "not off line".
TEST_F(ParallelDevice, StatusByteTellsWhetherThePrinterIsOff)
{
    struct Answer {
        unsigned char byte;
        bool ok;
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool offline;
        int asked;
    };
    const Case cases[] = {
        {"off line twice", {{0x08, true}, {0x08, true}}, true, 2},
        {"power off twice", {{0x10, true}, {0x10, true}}, true, 2},
        {"off line, then power off", {{0x08, true}, {0x18, true}}, true, 2},
        {"off line, then back", {{0x18, true}, {0x00, true}}, false, 2},
        {"on line", {{0x00, true}}, false, 1},
        {"other bits only", {{0xE7, true}}, false, 1},
        {"failed query", {{0x18, false}}, false, 1},
        {"second query failed", {{0x08, true}, {0x08, false}}, false, 2},
    };
    rig.device->acquireDevice(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        HANDLE handle = nullptr;
        MIOParallel::setStatusQueryForTest([&](HANDLE h, unsigned char& byte) {
            handle = h;
            EXPECT_EQ(0, byte);
            const Answer& a = c.answers[std::min<size_t>(asked, c.answers.size() - 1)];
            ++asked;
            byte = a.byte;
            return a.ok;
        });
        EXPECT_EQ(c.offline, rig.device->queryParallelOffline());
        EXPECT_EQ(c.asked, asked);
        EXPECT_EQ(port->getHandle(), handle);
    }
    MIOParallel::setStatusQueryForTest(nullptr);
    // Wine's port driver cannot answer: not off line.
    EXPECT_FALSE(rig.device->queryParallelOffline());
    EXPECT_GE(rig.traceCount("DeviceIoControl begin portHandle"), 9);

    // A port that is not on line is not asked.
    rig.device->relinquishDevice(false);
    int asked = 0;
    MIOParallel::setStatusQueryForTest([&](HANDLE, unsigned char& byte) {
        ++asked;
        byte = 0x18;
        return true;
    });
    EXPECT_FALSE(rig.device->queryParallelOffline());
    EXPECT_EQ(0, asked);
}

// A printer that comes back is initialised again from the status that shows
// it; the status arrives on the port reader's thread, so the poller sends it.
TEST_F(ParallelDevice, PrinterThatComesBackIsInitialisedAgain)
{
    std::atomic<bool> wasOffline{false};
    rig.printerSink.setAction([&] {
        PrinterStatus last = rig.printerSink.statuses().back();
        if (last & STATUS_OFFLINE) {
            wasOffline = true;
        } else if (wasOffline.exchange(false)) {
            rig.device->initializePrinter(0);
        }
    });
    rig.device->acquireDevice(true);
    printersim::Condition off;
    off.coverOpen = true;
    rig.printer.send(blockOf(off));
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return (s & STATUS_OFFLINE) != 0; },
                                        10000));
    EXPECT_TRUE(rig.printer.received().empty());
    rig.printer.send(blockOf(printersim::Condition()));
    ASSERT_TRUE(rig.printer.waitForCommand("GS a 0F", 10000));
    EXPECT_THAT(rig.printer.commandNames(),
                ::testing::ElementsAreArray(initialisationCommands(rig.printer.model(), false)));
    rig.printerSink.setAction(nullptr);
    rig.device->relinquishDevice(true);
}

}  // namespace
