// A shared device on a simulated printer: the printer entry in the real
// registry, the model from the real registry, the device made by
// MDevice::createInstance and a trace file of its own. The printer is served
// over TCP (127.0.0.n:9100) or over a pty as \\.\COMn.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mconfig.h"
#include "mdevice.h"
#include "modelinfo.h"
#include "printersim.h"
#include "regkey.h"
#include "tempdir.h"

namespace devicetest {

// Tcp: 127.0.0.n:9100; Pty: \\.\COMn; Parallel: \\.\LPTn; Usb: device id n of the USB
// library stand-in, which the test drives itself (tests/usb/kestriosim.h).
enum class Line { Tcp, Pty, Parallel, Usb };

inline const char* lineName(Line line)
{
    switch (line) {
    case Line::Tcp: return "Tcp";
    case Line::Pty: return "Pty";
    case Line::Parallel: return "Parallel";
    case Line::Usb: return "Usb";
    }
    return "?";
}

// Short intervals for every test program of this folder.
inline void shortenIntervals()
{
    MDeviceIntervals d;
    d.pollInterval = 300;
    // The printer answers within milliseconds, but socket and serial I/O under
    // Wine go through its server, which a full parallel test run keeps busy:
    // an answer may take far longer than a printer's. Tests of a printer that
    // does not answer shorten it again (QuickNoAnswer).
    d.statusReadTimeout = 2000;
    d.statusRetryPause = 30;
    d.initStatusPause = 30;
    d.tallyReadTimeout = 1500;
    d.silenceBeforeOffline = 700;
    d.tallyHour = 200;
    MDevice::setIntervalsForTest(d);
    MIOIntervals io;
    io.parallelReopenPause = 200;
    io.usbReopenPause = 200;
    io.ethernetReopenPause = 200;
    io.ethernetConnectTimeout = 1000;
    io.ethernetSendBlocked = 1000;
    MIO::setIntervalsForTest(io);
}

// Each test program of this folder is one source file including this header.
struct ShortIntervalsEnvironment : ::testing::Environment {
    void SetUp() override { shortenIntervals(); }
};
inline const ::testing::Environment* const g_shortIntervals =
    ::testing::AddGlobalTestEnvironment(new ShortIntervalsEnvironment);

// Device intervals changed for as long as it lives; the short ones of the
// test programs come back when it goes.
class ChangedIntervals {
public:
    explicit ChangedIntervals(const std::function<void(MDeviceIntervals&)>& change)
    {
        MDeviceIntervals d = MDevice::intervals();
        change(d);
        MDevice::setIntervalsForTest(d);
    }
    ~ChangedIntervals() { shortenIntervals(); }
    ChangedIntervals(const ChangedIntervals&) = delete;
    ChangedIntervals& operator=(const ChangedIntervals&) = delete;
};

// While the printer is known not to answer, a status request need not wait
// the full reply time: every try fails either way, only sooner. Restored
// (with the rest of the short intervals) before the printer answers again.
class QuickNoAnswer : public ChangedIntervals {
public:
    QuickNoAnswer() : ChangedIntervals([](MDeviceIntervals& d) { d.statusReadTimeout = 100; }) {}
};

// Records every status word it is given, with the thread it came on, and
// answers with a result the test chooses.
template <class Base>
class RecordingSink : public Base {
public:
    int processPrintStatus(PrinterStatus& status, PrinterStatus& lastStatus) override
    {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mu_);
            statuses_.push_back(status);
            lastSeen_.push_back(lastStatus);
            threads_.push_back(GetCurrentThreadId());
            action = action_;
        }
        if (action) action();
        return result_;
    }

    void setResult(int result) { result_ = result; }
    // Runs inside every call, on the calling thread.
    void setAction(std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(mu_);
        action_ = std::move(action);
    }

    std::vector<PrinterStatus> statuses() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return statuses_;
    }
    std::vector<PrinterStatus> lastSeen() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return lastSeen_;
    }
    std::vector<DWORD> threads() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return threads_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mu_);
        statuses_.clear();
        lastSeen_.clear();
        threads_.clear();
    }

    // Waits (pumping) until a recorded word satisfies pred.
    bool waitFor(const std::function<bool(PrinterStatus)>& pred, int timeoutMs) const
    {
        DWORD start = GetTickCount();
        for (;;) {
            for (PrinterStatus s : statuses())
                if (pred(s)) return true;
            if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
            mutil::pumpingSleep(10);
        }
    }

private:
    mutable std::mutex mu_;
    std::vector<PrinterStatus> statuses_;
    std::vector<PrinterStatus> lastSeen_;
    std::vector<DWORD> threads_;
    std::function<void()> action_;
    int result_ = 1;
};

typedef RecordingSink<DevicePrinterSink> PrinterSink;
typedef RecordingSink<DeviceDrawerSink> DrawerSink;

inline ModelInfo* model(const std::wstring& key)
{
    buildModelRegistry();
    auto found = modelRegistry.find(key);
    return found == modelRegistry.end() ? nullptr : found->second;
}

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The printer entry of a device on a simulated printer.
inline testsupport::TestRegKey printerEntry(const std::string& modelKey, Line line, int n)
{
    testsupport::TestRegKey entry = testsupport::TestRegKey::device(L"POSPrinter", L"DevTest");
    entry.setString(L"Model", wide(modelKey));
    switch (line) {
    case Line::Tcp:
        entry.setString(L"IOType", L"Ethernet");
        entry.setString(L"EthIPAddr", L"127.0.0." + std::to_wstring(n));
        break;
    case Line::Pty:
        entry.setString(L"IOType", L"RS232");
        entry.setString(L"IOPort", std::to_wstring(n));
        break;
    case Line::Parallel:
        entry.setString(L"IOType", L"Parallel");
        entry.setString(L"IOPort", std::to_wstring(n));
        break;
    case Line::Usb:
        entry.setString(L"IOType", L"USB");
        entry.setString(L"UsbDevID", std::to_wstring(n));
        break;
    }
    return entry;
}

inline mutil::MConfigMap loadEntry(const testsupport::TestRegKey& entry)
{
    mutil::MRegKey key;
    EXPECT_TRUE(key.open(entry.root(), entry.path(), mutil::REGKEY_READ));
    mutil::MConfigMap config;
    EXPECT_TRUE(config.loadFromKey(&key));
    return config;
}

// Waits (pumping) until done() answers true; false when timeoutMs passed first.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
        mutil::pumpingSleep(20);
    }
    return true;
}

inline bool waitForCondition(MDevice* device, DeviceCondition wanted, int timeoutMs)
{
    return waitUntil([&] { return device->getCondition() == wanted; }, timeoutMs);
}

// Runs f on a thread of its own and answers whether it ended within ms.
// A call that hangs is left to end once whatever blocks it goes away.
inline bool endsWithin(int ms, std::function<void()> f, std::thread& runner)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    runner = std::thread([f, done] {
        f();
        done->set_value();
    });
    return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// Device lookup as the service objects do it: under the global lock.
inline MDevice* lookUp(ModelInfo* m, const std::wstring& key, const mutil::MConfigMap& config,
                       const mutil::MRefPtr<mutil::MTrace>& trace)
{
    MDevice::initStatics();
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    return MDevice::createInstance(m, key, config, trace);
}

inline void disposeDevice(MDevice* device)
{
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    device->setPrinter(nullptr);
    device->setDrawer(nullptr);
    device->dispose();
}

class DeviceRig {
public:
    // n: the loopback address's last number (Tcp), the COM or LPT port
    // number (Pty, Parallel) or the USB device id (Usb: the printer is the
    // library stand-in's, not this rig's). receiveBufferBytes: the
    // simulator's socket buffer (Tcp; 0: the system's).
    DeviceRig(const std::string& modelKey, Line line, int n, int receiveBufferBytes = 0)
        : printer(modelKey), entry(printerEntry(modelKey, line, n)), trace(newTrace(dir))
    {
        if (line == Line::Tcp)
            tcp.reset(new printersim::TcpServer(printer, n, 9100, receiveBufferBytes));
        else if (line == Line::Pty)
            pty.reset(new printersim::SerialPty(printer, n));
        else if (line == Line::Parallel)
            lpt.reset(new printersim::ParallelPty(printer, n));
        config = loadEntry(entry);
        device = lookUp(model(wide(modelKey)), entry.name(), config, trace);
    }

    ~DeviceRig()
    {
        if (device) {
            while (device->getPollerCount() > 0) device->relinquishDevice(true);
            while (device->getUseCount() > 0) device->relinquishDevice(false);
            disposeDevice(device);
        }
    }

    // The last status once the word the sinks just heard is kept: the device keeps it only
    // after handing it out, both under its status lock, so a test woken by a sink waits here.
    PrinterStatus settledLastStatus()
    {
        std::lock_guard<std::recursive_mutex> settled(device->getStatusLock());
        return device->getLastStatus();
    }

    // The statistics model answers the query of the open; over TCP that
    // answer comes in with the reader's next poll, after the open. Tests
    // that count what follows wait until it is in.
    void settleAfterOpen()
    {
        if (!printer.model().keepsTallies || !tcp) return;
        DWORD start = GetTickCount();
        while (!device->getPort()->hasQueuedInput() && GetTickCount() - start < 3000)
            mutil::pumpingSleep(20);
    }

    void attachPrinter() { device->setPrinter(&printerSink); }
    void attachDrawer() { device->setDrawer(&drawerSink); }

    // Every line the device traced so far.
    std::string traceText() const
    {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((dir.path() + L"*device.log").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return std::string();
        FindClose(h);
        return testsupport::readFile(dir.path() + found.cFileName);
    }

    int traceCount(const std::string& text) const
    {
        std::string all = traceText();
        int count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }

    // Waits (pumping) until the trace holds text at least count times.
    bool waitForTrace(const std::string& text, int count, int timeoutMs) const
    {
        return waitUntil([&] { return traceCount(text) >= count; }, timeoutMs);
    }

    printersim::Printer printer;
    std::unique_ptr<printersim::TcpServer> tcp;
    std::unique_ptr<printersim::SerialPty> pty;
    std::unique_ptr<printersim::ParallelPty> lpt;
    testsupport::TestRegKey entry;
    testsupport::TempDir dir;
    mutil::MRefPtr<mutil::MTrace> trace;
    mutil::MConfigMap config;
    MDevice* device = nullptr;
    PrinterSink printerSink;
    DrawerSink drawerSink;

private:
    static mutil::MTrace* newTrace(const testsupport::TempDir& dir)
    {
        mutil::MTrace* t = new mutil::MTrace(dir.path());
        t->open(L"device");
        return t;
    }
};

// Names of the commands an initialisation sends, as the simulator's tokenizer
// writes them, from the printer's own resolutions.
inline std::vector<std::string> initialisationCommands(const printersim::Model& m, bool reset)
{
    char resolution[32];
    if (m.family == printersim::Family::D)
        std::snprintf(resolution, sizeof resolution, "GS P %02X %02X %02X %02X",
                      m.horizontalDpi & 0xFF, m.horizontalDpi >> 8, m.verticalDpi & 0xFF,
                      m.verticalDpi >> 8);
    else
        std::snprintf(resolution, sizeof resolution, "GS P %02X %02X", m.horizontalDpi & 0xFF,
                      m.verticalDpi & 0xFF);
    std::vector<std::string> names = {"NUL x250", "ESC J 00"};
    if (reset) names.push_back("ESC @");
    for (const char* n : {"DLE ENQ 02", "ESC = 01", "ESC c 3 0F", "ESC c 4 00"}) names.push_back(n);
    names.push_back(resolution);
    names.push_back("GS a 0F");
    return names;
}

inline std::string statusRequestName(const printersim::Model& m)
{
    return m.family == printersim::Family::D ? "DLE EOT 0C" : "DLE EOT 01";
}

// One model of each status family.
inline std::vector<std::string> familyModels()
{
    return {"ZEB-M21", "ZEB-M30", "ZEB-M50", "ZOK-D20", "ZOK-D10"};
}

// Test names from a model key ("ZEB-M21" -> "ZEB_M21") and a line.
inline std::string testName(std::string modelKey)
{
    std::replace(modelKey.begin(), modelKey.end(), '-', '_');
    return modelKey;
}
inline std::string testName(const std::tuple<std::string, Line>& param)
{
    return testName(std::get<0>(param)) + "_" + lineName(std::get<1>(param));
}
struct ParamName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const
    {
        return testName(info.param);
    }
};

} // namespace devicetest
