// A shared device on a USB printer of the library stand-in: status from the
// library's status bytes, the status request through the library's reads,
// and the poller re-opening a port that closed itself.
#include "devicerig.h"

#include <gmock/gmock.h>

#include "kestriosim.h"
#include "miousb.h"

using namespace devicetest;
using kestriosim::KestrioControl;

namespace {

const int kM21 = 352 + 4;

class UsbDevice : public ::testing::Test {
protected:
    UsbDevice() : rig("ZEB-M21", Line::Usb, kM21)
    {
        rig.attachPrinter();
        usb = dynamic_cast<MIOUsb*>(rig.device->getPort());
    }

    bool waitUntil(const std::function<bool()>& done, int timeoutMs)
    {
        DWORD start = GetTickCount();
        while (!done()) {
            if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
            mutil::pumpingSleep(20);
        }
        return true;
    }

    std::vector<std::string> commandNames()
    {
        printersim::Tokenizer tokenizer(printersim::Family::A);
        printersim::Bytes got = kestrio.received(kM21);
        std::vector<printersim::Command> commands = tokenizer.feed(got.data(), got.size());
        for (auto& c : tokenizer.finish()) commands.push_back(c);
        return printersim::names(commands);
    }

    KestrioControl kestrio;
    DeviceRig rig;
    MIOUsb* usb = nullptr;
};

TEST_F(UsbDevice, InitialisesWithAConfirmedStatusAndFollowsTheStatusBytes)
{
    ASSERT_NE(nullptr, usb);
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    EXPECT_THAT(commandNames(),
                ::testing::ElementsAreArray([&] {
                    auto names = initialisationCommands(printersim::findModel("ZEB-M21"), true);
                    names.push_back("DLE EOT 01");
                    return names;
                }()));
    EXPECT_EQ(DeviceCondition::OK, rig.device->getCondition());

    printersim::Condition c;
    c.coverOpen = true;
    kestrio.setCondition(kM21, c);
    EXPECT_TRUE(rig.printerSink.waitFor(
        [](PrinterStatus s) { return s == (STATUS_COVER_OPEN | STATUS_OFFLINE); }, 10000));
    EXPECT_EQ(DeviceCondition::ErrorOffline, rig.device->getCondition());
    kestrio.setCondition(kM21, printersim::Condition());
    EXPECT_TRUE(waitUntil([&] { return rig.device->getCondition() == DeviceCondition::OK; }, 10000));
    rig.device->relinquishDevice(false);
    EXPECT_EQ(0, kestrio.openHandles());
    EXPECT_FALSE(usb->isLibraryLoaded());
}

// A write of 100 bytes that the library takes as 99 fails and closes the
// port; the poller's next status request (a write from its own thread) opens
// it again after the re-open pause.
TEST_F(UsbDevice, ShortWriteFailsAndThePollerReopens)
{
    rig.device->acquireDevice(true);
    ASSERT_TRUE(usb->isLibraryLoaded());
    kestrio.shortWrite(kM21, 99);
    const printersim::Bytes data(100, 0x41);
    EXPECT_EQ(-2, rig.device->write(false, MByteBuffer(data.data(), 100), -1));
    EXPECT_EQ(MIOUsb::STATE_FAILED, usb->getState());
    EXPECT_FALSE(usb->isLibraryLoaded());
    EXPECT_EQ(0, kestrio.openHandles());

    kestrio.clearRecording(kM21);
    EXPECT_TRUE(waitUntil([&] { return usb->getState() == MIOUsb::STATE_ONLINE; }, 15000));
    EXPECT_TRUE(usb->isLibraryLoaded());
    EXPECT_EQ(1, kestrio.openHandles());
    EXPECT_TRUE(waitUntil(
        [&] {
            auto names = commandNames();
            return std::find(names.begin(), names.end(), "DLE EOT 01") != names.end();
        },
        10000));
    rig.device->relinquishDevice(true);
    EXPECT_EQ(0, kestrio.openHandles());
}

}  // namespace
