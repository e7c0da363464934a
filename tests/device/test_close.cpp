// Closing and disposing of a device whose poller is stuck behind the device
// lock past its stop wait. Built against the port layer that keeps freed
// readers, poisoned, so that any later use of one is counted.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <objbase.h>

#include <atomic>
#include <thread>

#include "leaks.h"
#include "mioreader.h"

using namespace devicetest;

namespace {

const int kHolderElsewhereAddress = 44;
const int kHolderRelinquishesAddress = 45;
const int kWarmUpAddress = 46;

// Short waits for the threads, so that the poller outlives its stop wait
// while it waits for the lock.
class Close : public ::testing::Test {
protected:
    Close()
    {
        MDeviceIntervals d = MDevice::intervals();
        d.pollerStopWait = 300;
        MDevice::setIntervalsForTest(d);
        MIOIntervals io = MIO::intervals();
        io.readerStopWait = 300;
        MIO::setIntervalsForTest(io);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    ~Close() override
    {
        CoUninitialize();
        shortenIntervals();
    }

    // Enabled and claimed, as a printer service object has it.
    static void enable(DeviceRig& rig)
    {
        rig.attachPrinter();
        rig.device->acquireDevice(true);
        rig.device->acquireDevice(false);
        rig.device->initializePrinter(1);
    }

    // With the lock held elsewhere: waits until a status request has begun
    // and not ended. Only the poller asks by then, and it waits for the lock
    // (or is about to).
    static bool pollerWaitsForTheLock(DeviceRig& rig)
    {
        return waitUntil(
            [&] {
                return rig.traceCount("MDevice.doRTS+Handshake") > rig.traceCount("MDevice.doRTS- 0x");
            },
            10000);
    }

    long freedReadersUsedBefore = poison::usesAfterFree();
};

TEST_F(Close, RelinquishWhileThePollerWaitsBehindAnotherThreadsExchange)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kHolderElsewhereAddress);
    enable(rig);

    // Another thread holds the device lock, as a long write or a status wait
    // would.
    mutil::MEvent held, letGo;
    std::thread holder([&] {
        mutil::MLock lock(rig.device->getDeviceLock(), -1);
        held.set();
        WaitForSingleObject(letGo.handle(), 60000);
    });
    // The reader's message thread is busy delivering a status block, so that
    // closing the port takes a while.
    mutil::MEvent inSink, leaveSink;
    std::atomic<bool> armed{false};
    rig.printerSink.setAction([&] {
        if (!armed.exchange(false)) return;
        inSink.set();
        WaitForSingleObject(leaveSink.handle(), 60000);
    });
    // Whatever fails below, every thread of the test is let go and joined.
    std::thread closer;
    struct LetGo {
        mutil::MEvent& lock;
        mutil::MEvent& sink;
        std::thread& holder;
        std::thread& closer;
        ~LetGo()
        {
            lock.set();
            sink.set();
            if (holder.joinable()) holder.join();
            if (closer.joinable()) closer.join();
        }
    } letGoAtEnd{letGo, leaveSink, holder, closer};

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.handle(), 10000));
    ASSERT_TRUE(pollerWaitsForTheLock(rig));
    armed = true;
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inSink.handle(), 10000));

    rig.printer.clearRecording();
    closer = std::thread([&] {
        rig.device->relinquishDevice(true);
        rig.device->relinquishDevice(false);
    });
    // Let go while the port is being closed: the poller's exchange comes now.
    EXPECT_TRUE(rig.waitForTrace("stop MIOReader", 1, 10000));
    letGo.set();
    holder.join();
    EXPECT_TRUE(rig.waitForTrace(" Did not receive valid RTS data - Response: ", 1, 10000));
    leaveSink.set();
    closer.join();

    // The poller's exchange failed without writing, and it used nothing freed.
    EXPECT_EQ(1, rig.traceCount(" Did not receive valid RTS data - Response: Write Error"));
    EXPECT_THAT(rig.printer.commandNames(), ::testing::IsEmpty());
    EXPECT_EQ(freedReadersUsedBefore, poison::usesAfterFree());
    EXPECT_FALSE(rig.device->getPort()->isOpen());
    EXPECT_TRUE(waitUntil([&] { return !rig.device->isPollerRunning(); }, 10000));
}

TEST_F(Close, CloseAndDisposeOnTheThreadThatHoldsTheLockTheStuckPollerWaitsFor)
{
    // What lives for the whole process is made first.
    {
        DeviceRig warmUp("ZEB-M21", Line::Tcp, kWarmUpAddress);
        enable(warmUp);
    }
    testsupport::ResourceSnapshot before = testsupport::ResourceSnapshot::take();
    {
        DeviceRig rig("ZEB-M21", Line::Tcp, kHolderRelinquishesAddress);
        enable(rig);
        MDevice* device = rig.device;
        // Disposed here, not by the rig.
        rig.device = nullptr;

        // The application's thread, inside a status wait that holds the device
        // lock, closes the service: the device goes while the poller waits for
        // that very lock.
        std::atomic<bool> closedAll{false};
        std::thread app;
        bool ended = endsWithin(
            30000,
            [&] {
                CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                {
                    mutil::MLock lock(device->getDeviceLock(), -1);
                    if (pollerWaitsForTheLock(rig)) {
                        rig.printer.clearRecording();
                        device->relinquishDevice(true);
                        device->relinquishDevice(false);
                        disposeDevice(device);
                        closedAll = true;
                    }
                }
                CoUninitialize();
            },
            app);
        if (!ended) {
            app.detach();
            FAIL() << "closing and disposing of the device did not end";
        }
        app.join();
        ASSERT_TRUE(closedAll);

        // The poller gets the lock, fails without writing, ends and frees the
        // device.
        EXPECT_TRUE(rig.waitForTrace("-Deleting self", 1, 10000));
        EXPECT_EQ(1, rig.traceCount(" Did not receive valid RTS data - Response: Write Error"));
        EXPECT_THAT(rig.printer.commandNames(), ::testing::IsEmpty());
        EXPECT_EQ(freedReadersUsedBefore, poison::usesAfterFree());
    }
    EXPECT_LE(testsupport::waitForThreadCount(before.threads, 10000), before.threads);
}

} // namespace
