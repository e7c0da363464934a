// The USB port against the stand-in of the USB printer library, loaded from
// beside this program, where the port finds it too.
#include <gtest/gtest.h>

#include <memory>

#include "iotest.h"
#include "kestriosim.h"
#include "leaks.h"
#include "miousb.h"

using namespace iotest;
using kestriosim::KestrioControl;

namespace {

// The model's ids run from here to 359, so kM21 + 8 (360) lies just past the range.
const int kM21 = 352;  // the first device id of ZEB-M21

// Copies the given settings and appends IOType=USB, so every port made through this helper is of
// the USB kind.
mutil::MConfigMap usbConfig(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    auto all = values;
    all.push_back({L"IOType", L"USB"});
    return config(all);
}

// Only a device id is set, so the port opens by id.
mutil::MConfigMap usbById(int id)
{
    return usbConfig({{L"UsbDevID", std::to_wstring(id)}});
}

// The registry is built before every lookup, and the key is widened one char at a time, which
// suits the plain ASCII model keys used here.
ModelInfo* modelOf(const std::string& key)
{
    buildModelRegistry();
    return modelRegistry[std::wstring(key.begin(), key.end())];
}

class UsbPort : public ::testing::Test {
protected:
    // Replaces any earlier port, which the unique_ptr destroys. The ASSERT leaves only this
    // helper, so callers go on even when the cast fails.
    void make(const mutil::MConfigMap& c, ModelInfo* m = model())
    {
        io.reset(MIO::createIO(c, m, t.trace));
        usb = dynamic_cast<MIOUsb*>(io.get());
        ASSERT_NE(nullptr, usb);
    }

    KestrioControl kestrio;
    Trace t;
    Owner owner;
    std::unique_ptr<MIO> io;
    MIOUsb* usb = nullptr;
};

TEST_F(UsbPort, SettingsChooseNameOrId)
{
    struct Case {
        std::vector<std::pair<std::wstring, std::wstring>> values;
        const wchar_t* display;
        const char* typeName;
        int id;
    };
    // In the first case the type number "2x" shows as -2, so only its leading digit counts.
    // "0x160" is read as hex, giving 352. With no settings the port opens id 0.
    const Case cases[] = {
        {{{L"UsbDevTypeName", L"ZEB-M21"}, {L"UsbDevTypeNumber", L"2x"}}, L"USB(ZEB-M21-2)",
         "ZEB-M21", 0},
        // A name without a number (or a number without a name) opens by id.
        {{{L"UsbDevTypeName", L"ZEB-M21"}, {L"UsbDevID", L"353"}}, L"USB(353)", "", 353},
        {{{L"UsbDevTypeNumber", L"1"}, {L"UsbDevID", L"0x160"}}, L"USB(352)", "", 352},
        {{}, L"USB(0)", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(mutil::toAnsi(c.display));
        make(usbConfig(c.values));
        EXPECT_EQ(c.display, io->getDisplayName());
        EXPECT_EQ(c.typeName, usb->getTypeName());
        EXPECT_EQ(c.id, usb->getDeviceId());
    }
    std::string message;
    // A UsbDevID that is not a number makes createIO fail with result code 104.
    EXPECT_EQ(104, resultCodeOf([&] { make(usbConfig({{L"UsbDevID", L"abc"}})); }, &message));
    EXPECT_EQ("Missing or invalid OPOS configuration entry: UsbDevID", message);
}

// Every model's range of ids opens, with the library called as the port
// relies on it: version, driver version into a buffer of 0xEE, time-outs.
TEST_F(UsbPort, OpensByIdInEveryModelsRange)
{
    // Instances 0 and 7 are the two ends of each model's eight ids.
    for (const printersim::Model& m : printersim::models()) {
        for (int instance : {0, 7}) {
            const int id = m.usbIdBase + instance;
            // The printer behind an id may be of another model when models share ids, so the
            // expected status block uses that printer's family.
            const printersim::Model& behind = *printersim::findUsbModel(id);
            SCOPED_TRACE(testing::Message() << m.key << " id " << id << " (" << behind.key << ")");
            kestrio.reset();
            owner.clear();
            ModelInfo* info = modelOf(m.key);
            make(usbById(id), info);
            io->open(&owner);
            EXPECT_TRUE(usb->isLibraryLoaded());
            EXPECT_EQ(MIOUsb::STATE_ONLINE, usb->getState());
            EXPECT_EQ(std::vector<int>{id}, kestrio.lastArgs("OpenDeviceByInternalID"));
            EXPECT_EQ(0, kestrio.callCount("OpenDeviceByName"));
            EXPECT_EQ(1, kestrio.callCount("GetDllVersion"));
            EXPECT_EQ((std::vector<int>{usb->getDeviceHandle(), 1}),
                      kestrio.lastArgs("GetDriverVersion"));
            // SetUSBTimeouts gets the handle, 1, and 80 for a two-sided model or 20 otherwise.
            EXPECT_EQ((std::vector<int>{usb->getDeviceHandle(), 1, info->twoSided ? 80 : 20}),
                      kestrio.lastArgs("SetUSBTimeouts"));
            // The status block of the printer behind the id comes in first.
            Bytes expected = printersim::statusBlock(behind.family, printersim::Condition());
            EXPECT_TRUE(owner.waitForChunk([&](const Bytes& c) { return c == expected; }, 5000));
            io->close();
            EXPECT_FALSE(usb->isLibraryLoaded());
            EXPECT_EQ(0, kestrio.openHandles());
            // None of these entry points is called on an open by id, its status polling or its
            // close.
            for (const char* never : {"OpenDevice", "SendSpecCommand", "AbortPipes"})
                EXPECT_EQ(0, kestrio.callCount(never)) << never;
        }
    }
}

TEST_F(UsbPort, OpensByNameAndTypeCharacter)
{
    // ZEB-M23 shares its ids with ZEB-M22; by name its own printer answers.
    make(usbConfig({{L"UsbDevTypeName", L"ZEB-M23"}, {L"UsbDevTypeNumber", L"3"}}),
         modelOf("ZEB-M23"));
    io->open(&owner);
    // OpenDeviceByName records only the type character.
    EXPECT_EQ(std::vector<int>{'3'}, kestrio.lastArgs("OpenDeviceByName"));
    EXPECT_EQ(0, kestrio.callCount("OpenDeviceByInternalID"));
    Bytes data = {0x1B, 0x40, 0x41, 0x0A};
    EXPECT_EQ(0, io->write(false, buffer(data), -1));
    // By name, type character '3' is instance 3 - 1 = 2 from ZEB-M23's base id 584, so the bytes
    // land at 586.
    EXPECT_EQ(data, kestrio.received(584 + 2));
    io->close();

    // A name without a type number opens by id.
    kestrio.reset();
    // This make uses the default model, and the id 353 decides the device.
    make(usbConfig({{L"UsbDevTypeName", L"ZEB-M23"}, {L"UsbDevID", L"353"}}));
    io->open(&owner);
    EXPECT_EQ(0, kestrio.callCount("OpenDeviceByName"));
    EXPECT_EQ(std::vector<int>{353}, kestrio.lastArgs("OpenDeviceByInternalID"));
    io->close();
}

TEST_F(UsbPort, UnknownOrRefusedDeviceIsNoHardwareAndUnloadsTheLibrary)
{
    struct Case {
        const char* name;
        int id;
        bool refuse;
    };
    for (const Case& c : {Case{"an id of no model", kM21 + 8, false},
                          Case{"a device that refuses", kM21, true}}) {
        SCOPED_TRACE(c.name);
        kestrio.reset();
        kestrio.refuseOpens(c.refuse ? 1 : 0);
        make(usbById(c.id));
        std::string message;
        // A missing device and a refused open both end in code 107 with the same message, and the
        // port leaves the library unloaded.
        EXPECT_EQ(107, resultCodeOf([&] { io->open(&owner); }, &message));
        EXPECT_EQ("Failed open - port in use or not available?", message);
        EXPECT_FALSE(io->isOpen());
        EXPECT_FALSE(usb->isLibraryLoaded());
        EXPECT_EQ(MIOUsb::STATE_CLOSED, usb->getState());
    }
}

TEST_F(UsbPort, StatusBytesComeInOncePerChange)
{
    make(usbById(kM21));
    io->open(&owner);
    const Bytes clear = printersim::statusBlock(printersim::Family::A, printersim::Condition());
    ASSERT_TRUE(owner.waitForChunk([&](const Bytes& c) { return c == clear; }, 5000));
    // Several status requests go by without a change: nothing more comes in.
    int asked = kestrio.callCount("GetSpecStatus");
    DWORD start = GetTickCount();
    // Waits up to 10 s for at least three more status requests, so the check below covers polls
    // that found no change.
    while (kestrio.callCount("GetSpecStatus") < asked + 3 && GetTickCount() - start < 10000)
        mutil::pumpingSleep(20);
    EXPECT_GE(kestrio.callCount("GetSpecStatus"), asked + 3);
    EXPECT_EQ(std::vector<Bytes>{clear}, owner.chunks());

    printersim::Condition c;
    c.coverOpen = true;
    kestrio.setCondition(kM21, c);
    const Bytes open = printersim::statusBlock(printersim::Family::A, c);
    ASSERT_TRUE(owner.waitForChunk([&](const Bytes& b) { return b == open; }, 5000));
    kestrio.setCondition(kM21, printersim::Condition());
    // The first chunk is also the clear block, so the size check stops it from ending the wait.
    // Only the third chunk, after cover-open, may match.
    ASSERT_TRUE(owner.waitForChunk([&](const Bytes& b) { return b == clear && owner.chunks().size() == 3; },
                             5000));
    EXPECT_EQ((std::vector<Bytes>{clear, open, clear}), owner.chunks());
    io->close();
}

// The library reports the count of status bytes itself: a count that does
// not fit the 1024-byte buffer, or none, is not read.
TEST_F(UsbPort, StatusCountOutsideTheBufferIsIgnored)
{
    make(usbById(kM21));
    // 1025 is one past the 1024-byte buffer, -1 is negative and 100000 is far past it. Each is
    // tried on a fresh open, with two more status requests allowed before the close.
    for (int bad : {1025, -1, 100000}) {
        kestrio.specStatusCount(kM21, bad);
        owner.clear();
        int asked = kestrio.callCount("GetSpecStatus");
        io->open(&owner);
        DWORD start = GetTickCount();
        while (kestrio.callCount("GetSpecStatus") < asked + 2 && GetTickCount() - start < 10000)
            mutil::pumpingSleep(20);
        io->close();
        EXPECT_TRUE(owner.chunks().empty()) << "count " << bad;
    }
    // A count of 2 fits, so only the first two bytes of the block reach the owner.
    kestrio.specStatusCount(kM21, 2);
    owner.clear();
    io->open(&owner);
    const Bytes clear = printersim::statusBlock(printersim::Family::A, printersim::Condition());
    EXPECT_TRUE(owner.waitForChunk([&](const Bytes& b) { return b == Bytes(clear.begin(), clear.begin() + 2); },
                             5000));
    io->close();
}

TEST_F(UsbPort, WritesAndRepliesGoThroughTheLibrary)
{
    make(usbById(kM21));
    io->open(&owner);
    Bytes data = printableText(5000, 3, 42);
    EXPECT_EQ(0, io->write(true, buffer(data), -1));
    EXPECT_EQ(data, kestrio.received(kM21));
    EXPECT_EQ(0, kestrio.lastArgs("uWrite")[1]);

    // The reply to a request is read within the short poll of a waiting caller.
    Bytes request = {0x10, 0x04, 0x01};
    Bytes reply = {0x16};
    kestrio.setReply(kM21, request, reply);
    // Let the first status block in before the exchange.
    ASSERT_TRUE(owner.waitForChunk([](const Bytes&) { return true; }, 5000));
    io->resetInput();
    MByteBuffer out;
    owner.clear();
    EXPECT_EQ(1, io->writeRead(false, buffer(request), -1, out, 10, 3000));
    EXPECT_EQ(reply, bytesOf(out));
    EXPECT_EQ(1, kestrio.lastArgs("uRead")[1]);
    // The read is offered 1024 bytes.
    EXPECT_EQ(1024, kestrio.lastArgs("uRead")[2]);
    io->close();
}

// A write the library takes only in part fails, closes the device and
// unloads the library; only a later write from another thread, after the
// pause, opens it again.
TEST_F(UsbPort, ShortWriteClosesAndAnotherThreadReopensAfterThePause)
{
    MIOIntervals shortened;
    // The re-open pause is cut to 1500 ms so the test can wait it out.
    shortened.usbReopenPause = 1500;
    ShortIntervals seam(shortened);

    make(usbById(kM21));
    io->open(&owner);
    Bytes data = printableText(100, 5, 42);
    // The next uWrite takes 99 of the 100 bytes, so the write returns -2. The device handle goes
    // back to -1, but the port stays open.
    kestrio.shortWrite(kM21, 99);
    EXPECT_EQ(-2, io->write(false, buffer(data), -1));
    mutil::MTimer sinceClose;
    sinceClose.start();
    EXPECT_EQ(MIOUsb::STATE_FAILED, usb->getState());
    EXPECT_FALSE(usb->isLibraryLoaded());
    EXPECT_EQ(-1, usb->getDeviceHandle());
    EXPECT_EQ(0, kestrio.openHandles());
    EXPECT_TRUE(io->isOpen());

    Bytes more = {0x41, 0x42};
    EXPECT_EQ(-2, io->write(false, buffer(more), -1));
    // The other-thread write is checked only while at least 200 ms of the pause is left, so a slow
    // run cannot see the pause end before the write.
    if (sinceClose.elapsed() < shortened.usbReopenPause - 200) {
        EXPECT_EQ(-2, onOtherThread([&] { return io->write(false, buffer(more), -1); }));
    }
    EXPECT_FALSE(usb->isLibraryLoaded());
    mutil::pumpingSleep(sinceClose.remaining(shortened.usbReopenPause) + 100);
    // After pause + 100 ms the pause is surely over, so this failure comes only from writing on
    // the thread that saw the failure.
    EXPECT_EQ(-2, io->write(false, buffer(more), -1));

    // Clearing the recording lets the check below see only the bytes sent after the reopen.
    kestrio.clearRecording(kM21);
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(more), -1); }));
    EXPECT_EQ(MIOUsb::STATE_ONLINE, usb->getState());
    EXPECT_TRUE(usb->isLibraryLoaded());
    EXPECT_EQ(more, kestrio.received(kM21));
    io->close();
}

TEST_F(UsbPort, OffLineClosesTheDevice)
{
    MIOIntervals shortened;
    shortened.usbReopenPause = 100;
    ShortIntervals seam(shortened);

    make(usbById(kM21));
    io->open(&owner);
    // A change to Offline fails the port just as a short write does: the handle is closed and the
    // library unloaded.
    io->devCondChange(DeviceCondition::OK, DeviceCondition::Offline);
    EXPECT_EQ(MIOUsb::STATE_FAILED, usb->getState());
    EXPECT_FALSE(usb->isLibraryLoaded());
    EXPECT_EQ(0, kestrio.openHandles());
    // 200 ms outlasts the 100 ms pause, so the next write from another thread reopens.
    mutil::pumpingSleep(200);
    Bytes data = {0x41};
    EXPECT_EQ(0, onOtherThread([&] { return io->write(false, buffer(data), -1); }));
    EXPECT_EQ(1, kestrio.openHandles());
    io->close();
    // close moves a port from the failed state to CLOSED and leaves no handle open.
    EXPECT_EQ(MIOUsb::STATE_CLOSED, usb->getState());
    EXPECT_EQ(0, kestrio.openHandles());
}

TEST_F(UsbPort, OpenCloseCyclesLeaveNothingBehind)
{
    make(usbById(kM21));
    // One cycle runs before the snapshots, so anything a first open creates only once is already
    // in the baseline.
    io->open(&owner);
    io->close();
    int threadsBefore = testsupport::threadCount();
    testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();
    for (int i = 0; i < 5; ++i) {
        io->open(&owner);
        // Each cycle writes 'A' and a digit that differs from cycle to cycle.
        Bytes data = {0x41, static_cast<std::uint8_t>(0x30 + i)};
        EXPECT_EQ(0, io->write(false, buffer(data), -1));
        io->close();
        EXPECT_FALSE(usb->isLibraryLoaded());
        EXPECT_EQ(0, kestrio.openHandles());
    }
    // Gives reader threads up to 5 s to end after the last close before the count is compared.
    EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 5000), threadsBefore);
    testsupport::ResourceSnapshot after = testsupport::ResourceSnapshot::take();
    // The reader threads and this one contend: Wine may make a few lock events for good.
    EXPECT_LE(after.freshHandle, testsupport::handleCeiling(before, 5, 4));
}

}  // namespace
