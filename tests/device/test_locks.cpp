// Locks, counts and threads of the shared device: every way out of a write
// releases the device lock, the counts never wait on an exchange, a failed
// poller start leaves the port as it found it, status processing never waits
// for its own input, and statistics are taken aside only when they are due.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

#include "mexception.h"
#include "mioethernet.h"
#include "opos.h"

using namespace devicetest;
using ::testing::ElementsAre;

namespace {

const int kTcpAddress = 140;

// A device made directly from the printer entry, with the poller start and
// the statistics hook open to the test.
class ProbeDevice : public MDevice {
public:
    ProbeDevice(ModelInfo* m, MIO* port, const mutil::MRefPtr<mutil::MTrace>& trace)
        : MDevice(m, L"probe", port, trace)
    {
    }

    std::atomic<bool> pollerFails{false};

    std::vector<std::string> tallyChunks()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return chunks_;
    }

protected:
    bool startPoller() override { return pollerFails ? false : MDevice::startPoller(); }
    void takeTallyChunk(const MByteBuffer& chunk) override
    {
        std::lock_guard<std::mutex> lock(mu_);
        chunks_.emplace_back(reinterpret_cast<const char*>(chunk.getData()), chunk.getLength());
    }

private:
    std::mutex mu_;
    std::vector<std::string> chunks_;
};

// Makes the port of a probe from the printer entry.
typedef std::function<MIO*(ModelInfo*, const mutil::MConfigMap&,
                           const mutil::MRefPtr<mutil::MTrace>&)>
    PortMaker;

MIO* factoryPort(ModelInfo* m, const mutil::MConfigMap& config,
                 const mutil::MRefPtr<mutil::MTrace>& trace)
{
    return MIO::createIO(config, m, trace);
}

struct Probe {
    explicit Probe(const std::string& modelKey, const PortMaker& makePort = &factoryPort)
        : printer(modelKey), server(printer, kTcpAddress),
          entry(printerEntry(modelKey, Line::Tcp, kTcpAddress)),
          trace(new mutil::MTrace(dir.path())),
          device(new ProbeDevice(model(wide(modelKey)),
                                 makePort(model(wide(modelKey)), loadEntry(entry), trace), trace))
    {
        trace->open(L"device");
    }
    // The device goes with the last reference: the test's, or a thread's that still runs.
    ~Probe() { device = nullptr; }

    printersim::Printer printer;
    printersim::TcpServer server;
    testsupport::TestRegKey entry;
    testsupport::TempDir dir;
    mutil::MRefPtr<mutil::MTrace> trace;
    mutil::MRefPtr<ProbeDevice> device;
};

// ---- the clear-buffer command ------------------------------------------------

TEST(ClearBuffer, FailedCommandReleasesTheDeviceLock)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    // Port not open: the clear-buffer command cannot be written.
    rig.device->setClearBufferPending(true);

    // The failing write runs on a thread that stays alive afterwards: a lock
    // it kept would be held, not abandoned.
    std::atomic<int> failed{0};
    mutil::MEvent wrote, finish;
    std::thread writer([&] {
        MByteBuffer nothing;
        failed = rig.device->write(true, nothing, 500);
        wrote.set();
        finish.wait(-1);
    });
    if (WaitForSingleObject(wrote.handle(), 10000) != WAIT_OBJECT_0) {
        finish.set();
        writer.detach();
        FAIL() << "the write whose clear-buffer command fails did not return";
    }
    EXPECT_EQ(failed.load(), -2);
    EXPECT_TRUE(rig.device->getClearBufferPending());

    std::thread other;
    int otherResult = 0;
    EXPECT_TRUE(endsWithin(
        2000,
        [&] {
            MByteBuffer data(std::wstring(L"x"));
            otherResult = rig.device->write(true, data, 500);
        },
        other))
        << "the device lock stayed with the thread whose clear-buffer write failed";
    finish.set();
    writer.join();
    other.join();
    EXPECT_EQ(otherResult, -2);
}

TEST(ClearBuffer, EmptyWriteSendsOnlyTheCommandAndClearsTheFlag)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.device->acquireDevice(false);
    rig.device->setClearBufferPending(true);
    MByteBuffer nothing;
    EXPECT_EQ(rig.device->writeHandshake(nothing), 0);
    EXPECT_FALSE(rig.device->getClearBufferPending());
    MByteBuffer data(std::wstring(L"Hello"));
    EXPECT_EQ(rig.device->writeHandshake(data), 0);
    ASSERT_TRUE(rig.printer.waitForCommand("TEXT Hello", 10000));
    EXPECT_THAT(rig.printer.commandNames(), ElementsAre("DLE ENQ 02", "TEXT Hello"));
}

// ---- use counts ------------------------------------------------------------------

TEST(Counts, RelinquishDuringAPollNeitherWaitsForTheLockNorLeavesThePollerRunning)
{
    // A long stop wait: a stop that waited for the device lock shows plainly, even on a
    // busy machine.
    ChangedIntervals longStop([](MDeviceIntervals& d) { d.pollerStopWait = 30000; });
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    rig.device->acquireDevice(true);
    QuickNoAnswer quick;
    rig.printer.setSilent(true);
    // The poller is inside a status request that will not be answered.
    ASSERT_TRUE(rig.printer.waitForCommand("DLE EOT 01", 10000));

    DWORD start = GetTickCount();
    rig.device->relinquishDevice(true);
    int took = static_cast<int>(GetTickCount() - start);
    // At most the rest of the request; a stop that waited for the device
    // lock would run into the poller's stop wait.
    EXPECT_LT(took, MDevice::intervals().pollerStopWait);
    EXPECT_FALSE(rig.device->isPollerRunning());
    EXPECT_EQ(rig.device->getUseCount(), 0);
    EXPECT_FALSE(rig.device->getPort()->isOpen());
}

TEST(Counts, PrinterAndDrawerThreadsAcquiringAtOnceKeepTheCountsRight)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    rig.attachDrawer();
    // A user that stays, so the port stays open while the others come and go.
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);

    auto user = [&](bool withPoller) {
        for (int i = 0; i < 15; ++i) {
            rig.device->acquireDevice(withPoller);
            PrinterStatus status = 0;
            rig.device->queryStatus(status);
            rig.device->relinquishDevice(withPoller);
        }
    };
    std::thread printerThread, drawerThread;
    bool printerDone = endsWithin(60000, [&] { user(true); }, printerThread);
    bool drawerDone = endsWithin(60000, [&] { user(false); }, drawerThread);
    printerThread.join();
    drawerThread.join();
    EXPECT_TRUE(printerDone && drawerDone);
    EXPECT_EQ(rig.device->getUseCount(), 1);
    EXPECT_EQ(rig.device->getPollerCount(), 0);
    EXPECT_FALSE(rig.device->isPollerRunning());
    EXPECT_TRUE(rig.device->getPort()->isOpen());
    EXPECT_EQ(rig.printer.connectionCount(), 1);
}

// ---- poller start failure ------------------------------------------------------

TEST(PollerStart, FailureClosesThePortThisCallOpened)
{
    Probe probe("ZEB-M21");
    probe.device->pollerFails = true;
    try {
        probe.device->acquireDevice(true);
        FAIL() << "acquired without a poller";
    } catch (mutil::MCriticalException* e) {
        EXPECT_EQ(e->getCode(), 73);
        EXPECT_THAT(e->getMessage(), ::testing::HasSubstr("Failed to start poller thread"));
        delete e;
    }
    EXPECT_FALSE(probe.device->getPort()->isOpen());
    EXPECT_EQ(probe.device->getUseCount(), 0);
    EXPECT_EQ(probe.device->getPollerCount(), 0);

    // The next open works.
    probe.device->pollerFails = false;
    probe.device->acquireDevice(true);
    EXPECT_TRUE(probe.device->getPort()->isOpen());
    EXPECT_TRUE(probe.device->isPollerRunning());
    probe.device->relinquishDevice(true);
}

TEST(PollerStart, FailureLeavesAnotherUsersPortOpen)
{
    Probe probe("ZEB-M21");
    probe.device->acquireDevice(false);
    probe.device->pollerFails = true;
    try {
        probe.device->acquireDevice(true);
        FAIL() << "acquired without a poller";
    } catch (mutil::MCriticalException* e) {
        delete e;
    }
    EXPECT_TRUE(probe.device->getPort()->isOpen());
    EXPECT_EQ(probe.device->getUseCount(), 1);
    probe.device->relinquishDevice(false);
    EXPECT_FALSE(probe.device->getPort()->isOpen());
}

// ---- initialisation asked for by status processing ------------------------------

TEST(InitialiseFromStatus, DoesNotHoldUpTheInputItsOwnRequestWaitsFor)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    rig.device->acquireDevice(true);
    rig.device->initializePrinter(1);

    // Like the printer service: a status that comes in makes it initialise
    // the printer again.
    std::atomic<bool> armed{true};
    std::atomic<int> initTook{-1};
    std::atomic<DWORD> initThread{0};
    rig.printerSink.setAction([&] {
        if (!armed.exchange(false)) return;
        DWORD start = GetTickCount();
        initThread = GetCurrentThreadId();
        rig.device->initializePrinter(0);
        initTook = static_cast<int>(GetTickCount() - start);
    });

    // A status block arrives while a status request waits for its (late) reply.
    rig.printer.setReplyDelay(200);
    rig.printer.clearRecording();
    std::thread sender([&] {
        if (rig.printer.waitForCommand("DLE EOT 01", 3000)) {
            printersim::Condition cover;
            cover.coverOpen = true;
            rig.printer.send(printersim::statusBlock(rig.printer.family(), cover));
        }
    });
    PrinterStatus status = 0;
    RtsResult result = rig.device->doRTS(false, status);
    sender.join();
    EXPECT_EQ(result, RTS_OK);
    EXPECT_GE(initTook.load(), 0);
    EXPECT_LT(initTook.load(), 100);
    EXPECT_NE(initThread.load(), GetCurrentThreadId());

    // The poller sends it.
    EXPECT_TRUE(rig.printer.waitForCommand("GS a 0F", 10000));
    EXPECT_EQ(rig.traceCount("-Handed to the poller (0)"), 1);
}

TEST(InitialiseFromStatus, WithoutAPollerAWorkerSendsIt)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    // Claimed, not enabled: no poller runs.
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    ASSERT_FALSE(rig.device->isPollerRunning());

    // Like the printer service: an error status makes it initialise the
    // printer again.
    std::atomic<bool> armed{true};
    rig.printerSink.setAction([&] {
        if (armed.exchange(false)) rig.device->initializePrinter(0);
    });
    rig.printer.clearRecording();
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = true; });

    EXPECT_TRUE(rig.printer.waitForCommand("GS a 0F", 5000));
    EXPECT_EQ(rig.traceCount("-Handed to a worker (0)"), 1);
    // The worker ends once nothing is due.
    EXPECT_TRUE(waitUntil([&] { return !rig.device->isInitWorkerRunning(); }, 10000));
    EXPECT_FALSE(rig.device->isPollerRunning());
}

TEST(InitialiseFromStatus, StaysDueUntilItSucceeds)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    auto resets = [&] {
        int n = 0;
        for (const std::string& name : rig.printer.commandNames())
            if (name == "ESC @") ++n;
        return n;
    };

    // The printer sends its status blocks but answers no status request, so
    // no full initialisation can be confirmed: the one of the enable fails.
    const printersim::Bytes request = {0x10, 0x04, 0x01};
    rig.printer.setReply(request, printersim::Bytes());
    rig.device->acquireDevice(true);
    rig.device->acquireDevice(false);
    {
        QuickNoAnswer quick;
        try {
            rig.device->initializePrinter(1);
            ADD_FAILURE() << "confirmed without a status reply";
        } catch (mutil::MOposException* e) {
            delete e;
        }
        // Status processing asks for it again; the poller's try fails as well.
        std::atomic<bool> armed{true};
        rig.printerSink.setAction([&] {
            if (armed.exchange(false)) rig.device->initializePrinter(1);
        });
        rig.printer.change([](printersim::Condition& c) { c.coverOpen = true; });
        ASSERT_TRUE(rig.waitForTrace("Failed status get.", 2, 15000));
    }
    int before = resets();

    // Once the printer answers again it is tried again, and it goes.
    rig.printer.clearReplies();
    rig.printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    EXPECT_TRUE(waitUntil([&] { return resets() > before; }, 15000))
        << "the initialisation that failed was not tried again";
    EXPECT_TRUE(waitForCondition(rig.device, DeviceCondition::OK, 10000));
}

// ---- locks that cannot be taken --------------------------------------------------

// An Ethernet port whose input lock the test can break.
class BreakablePort : public MIOEthernet {
public:
    BreakablePort(ModelInfo* m, const mutil::MConfigMap& config,
                  const mutil::MRefPtr<mutil::MTrace>& trace)
    {
        m_ioType = L"Ethernet";
        m_model = m;
        m_supportFlags = m->portSupport[TYPE_ETHERNET];
        init(config, trace);
    }
    // Every later wait on it fails.
    void breakInputLock() { m_inputLock.close(); }
};

// Writes a mark straight through the port and checks that it is all the
// printer received since its recording was cleared.
void expectOnlyTheMark(printersim::Printer& printer, MIO* port)
{
    const printersim::Bytes mark = {'M', 'A', 'R', 'K', '\n'};
    ASSERT_EQ(port->write(false, MByteBuffer(mark.data(), static_cast<int>(mark.size())), -1), 0);
    ASSERT_TRUE(printer.waitForReceived(mark.size(), 5000));
    EXPECT_TRUE(printer.received() == mark) << printer.receivedCount() << " bytes received";
}

TEST(FailedLock, StatusRequestsAskNothingAndChangeNothing)
{
    DeviceRig rig("ZEB-M21", Line::Tcp, kTcpAddress);
    rig.attachPrinter();
    rig.device->acquireDevice(false);
    rig.device->initializePrinter(1);
    ASSERT_TRUE(rig.printerSink.waitFor([](PrinterStatus s) { return s == 0; }, 10000));
    rig.printer.clearRecording();
    rig.printerSink.clear();

    // Every later wait on the device lock fails.
    rig.device->getDeviceLock().close();
    PrinterStatus status = 0x12345;
    EXPECT_EQ(rig.device->doRTS(false, status), RTS_WRITE_ERROR);
    EXPECT_EQ(status, 0x12345);
    EXPECT_EQ(rig.device->doTally(), RTS_WRITE_ERROR);
    MByteBuffer data(std::wstring(L"x"));
    EXPECT_EQ(rig.device->write(true, data, 500), -2);
    MByteBuffer out;
    EXPECT_EQ(rig.device->writeReadHandshake(data, -1, out, 1, 200), -2);
    try {
        rig.device->initializePrinter(1);
        ADD_FAILURE() << "initialised without the device lock";
    } catch (mutil::MOposException* e) {
        EXPECT_EQ(e->getResultCode(), OPOS_E_BUSY);
        delete e;
    }

    // Nothing was asked, so nothing was learnt of the printer: the port's
    // own write (no device lock) is the first thing to arrive.
    expectOnlyTheMark(rig.printer, rig.device->getPort());
    EXPECT_THAT(rig.printerSink.statuses(), ::testing::IsEmpty());
    EXPECT_EQ(rig.device->getCondition(), DeviceCondition::OK);
}

TEST(FailedLock, InputLockFailureNeitherWritesNorTakesInput)
{
    BreakablePort* port = nullptr;
    Probe probe("ZEB-M21", [&](ModelInfo* m, const mutil::MConfigMap& config,
                               const mutil::MRefPtr<mutil::MTrace>& trace) {
        return port = new BreakablePort(m, config, trace);
    });
    printersim::Printer& printer = probe.printer;
    MDevice& device = *probe.device;
    device.acquireDevice(false);
    ASSERT_TRUE(printer.waitForConnections(1, 10000));

    // A reply waits in the queue.
    printer.send(printersim::Bytes{0x41, 0x42});
    ASSERT_TRUE(waitUntil([&] { return port->hasQueuedInput(); }, 10000));
    printer.clearRecording();

    port->breakInputLock();
    MByteBuffer request(std::wstring(L"x"));
    MByteBuffer out;
    // The queue cannot be emptied first, so the request is not sent either.
    EXPECT_EQ(device.writeRead(false, request, -1, out, 10, 200), -2);
    EXPECT_FALSE(port->resetInput());
    EXPECT_EQ(port->read(out, 10, 200), -1);
    EXPECT_TRUE(out.isEmpty());
    // Whether input waits cannot be told: an exchange must not count as clean.
    EXPECT_TRUE(port->hasQueuedInput());
    expectOnlyTheMark(printer, port);
    device.relinquishDevice(false);
}

// ---- statistics ----------------------------------------------------------------

TEST(Tally, StatisticsModelAnswersAndTheReplyIsTakenAside)
{
    Probe probe("ZOK-D10");
    probe.device->acquireDevice(false);
    // The answer to the open's own query is ordinary input: no request was due.
    DWORD start = GetTickCount();
    while (!probe.device->getPort()->hasQueuedInput() && GetTickCount() - start < 3000) Sleep(20);
    EXPECT_TRUE(probe.device->tallyChunks().empty());

    EXPECT_EQ(probe.device->doTally(), RTS_OK);
    printersim::Bytes text = printersim::defaultTallyReply();
    EXPECT_THAT(probe.device->tallyChunks(), ElementsAre(std::string(text.begin(), text.end())));
    probe.device->relinquishDevice(false);
}

TEST(Tally, OtherModelsAreNotAsked)
{
    for (const char* key : {"ZOK-D20", "ZEB-M21"}) {
        SCOPED_TRACE(key);
        Probe probe(key);
        probe.device->acquireDevice(false);
        EXPECT_EQ(probe.device->doTally(), RTS_WRITE_ERROR);
        Sleep(100);
        EXPECT_TRUE(probe.printer.commandNames().empty());
        // A large chunk is theirs as well: status blocks in it count.
        probe.printer.send(printersim::Bytes(60, 'a'));
        printersim::Condition cover;
        cover.coverOpen = true;
        probe.printer.send(printersim::statusBlock(probe.printer.family(), cover));
        DWORD begin = GetTickCount();
        while (probe.device->getCondition() != DeviceCondition::ErrorOffline &&
               GetTickCount() - begin < 3000)
            Sleep(20);
        EXPECT_EQ(probe.device->getCondition(), DeviceCondition::ErrorOffline);
        EXPECT_TRUE(probe.device->tallyChunks().empty());
        probe.device->relinquishDevice(false);
    }
}

struct RateCase {
    int hours;
    bool asks;
};

TEST(Tally, PollerAsksAtTheRateOfTally)
{
    ModelInfo* d10 = model(L"ZOK-D10");
    int saved = d10->tallyIntervalHours;
    const RateCase cases[] = {{0, false}, {25, false}, {1, true}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.hours);
        d10->tallyIntervalHours = c.hours;
        Probe probe("ZOK-D10");
        probe.device->acquireDevice(true);
        auto requests = [&] {
            int n = 0;
            for (const std::string& name : probe.printer.commandNames())
                if (name == "GS 99 42 45 92 9A 3E FF") ++n;
            return n;
        };
        if (c.asks) {
            // The open asks once by itself; the poller asks again an hour later.
            EXPECT_TRUE(waitUntil(
                [&] { return requests() >= 2 && !probe.device->tallyChunks().empty(); }, 20000))
                << requests();
        } else {
            // The open asks once by itself, then five tally "hours" pass without another.
            EXPECT_TRUE(waitUntil([&] { return requests() >= 1; }, 10000));
            Sleep(5 * MDevice::intervals().tallyHour + 2 * MDevice::intervals().pollInterval);
            EXPECT_EQ(requests(), 1);
        }
        probe.device->relinquishDevice(true);
    }
    d10->tallyIntervalHours = saved;
}

} // namespace
