// A write that comes back in on the thread whose write is in progress: the
// device lock is recursive and the write's waits pump, so a sent message (or
// a COM call) dispatched there reaches the device again. It must fail busy
// and leave the job in progress whole.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "mexception.h"
#include "opos.h"

using namespace devicetest;

namespace {

const int kTcpAddress = 43;
const int kComPort = 1;
const UINT kNestedMessage = WM_APP + 5;

// Numbered lines of text: nothing the printer answers, and any bytes that
// land in between show.
printersim::Bytes receiptLines(int count)
{
    printersim::Bytes bytes;
    char line[48];
    for (int i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "Receipt line %07d of the long job\n", i);
        bytes.insert(bytes.end(), line, line + n);
    }
    return bytes;
}

MByteBuffer bufferOf(const printersim::Bytes& bytes)
{
    return MByteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// The result code a call raised, 0 when it raised nothing.
template <class F>
int codeOf(F&& f)
{
    try {
        f();
    } catch (mutil::MOposException* e) {
        int code = e->getResultCode();
        delete e;
        return code;
    } catch (mutil::MException* e) {
        delete e;
        return -1;
    } catch (...) {
        return -1;
    }
    return 0;
}

// What the window of the writing thread does when the message comes.
struct Nested {
    MDevice* device = nullptr;
    std::atomic<bool> outerWriting{false};
    std::atomic<bool> dispatched{false};
    std::atomic<bool> duringOuter{false};
    std::atomic<int> writeCode{-2};
    std::atomic<int> writeReadCode{-2};

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg != kNestedMessage) return DefWindowProcW(hwnd, msg, wp, lp);
        Nested* n = reinterpret_cast<Nested*>(lp);
        n->duringOuter = n->outerWriting.load();
        n->writeCode = codeOf([&] {
            MByteBuffer data(std::wstring(L"NESTED WRITE\n"));
            n->device->write(true, data, -1);
        });
        n->writeReadCode = codeOf([&] {
            static const unsigned char request[] = {0x10, 0x04, 0x01};
            MByteBuffer out;
            n->device->writeRead(false, MByteBuffer(request, sizeof request), -1, out, 1, 500);
        });
        n->dispatched = true;
        return 1;
    }
};

// A message-only window of the calling thread, in its own apartment.
class ThreadWindow {
public:
    ThreadWindow()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Nested::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"DeviceReentryTest";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
    }
    ~ThreadWindow()
    {
        if (hwnd) DestroyWindow(hwnd);
        CoUninitialize();
    }
    HWND hwnd = nullptr;
};

class Reentry : public ::testing::TestWithParam<Line> {
protected:
    Reentry()
    {
        // The outer write waits for the printer for as long as the test keeps
        // it from reading.
        MIOIntervals io = MIO::intervals();
        io.ethernetSendBlocked = 60000;
        MIO::setIntervalsForTest(io);
    }
    ~Reentry() override { shortenIntervals(); }
};

TEST_P(Reentry, WriteFromInsideTheWaitOfALongWriteFailsBusyAndTheJobArrivesWhole)
{
    Line line = GetParam();
    DeviceRig rig("ZEB-M21", line, line == Line::Tcp ? kTcpAddress : kComPort, 4096);
    rig.device->acquireDevice(false);
    ThreadWindow window;
    ASSERT_NE(nullptr, window.hwnd);

    // Far more than the buffers on the way hold, so the write waits.
    printersim::Bytes job = receiptLines(line == Line::Tcp ? 200000 : 10000);
    Nested nested;
    nested.device = rig.device;
    rig.printer.clearRecording();
    rig.printer.setReading(false);

    // This thread pumps only inside the write, so that is where the message
    // is dispatched; the printer reads again once it was.
    std::thread sender([&] {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window.hwnd, kNestedMessage, 0, reinterpret_cast<LPARAM>(&nested),
                            SMTO_NORMAL, 20000, &answer);
        rig.printer.setReading(true);
    });
    nested.outerWriting = true;
    int result = rig.device->write(false, bufferOf(job), -1);
    nested.outerWriting = false;
    sender.join();

    EXPECT_EQ(0, result);
    ASSERT_TRUE(nested.dispatched);
    EXPECT_TRUE(nested.duringOuter) << "the message came after the write, not inside it";
    EXPECT_EQ(OPOS_E_BUSY, nested.writeCode.load());
    EXPECT_EQ(OPOS_E_BUSY, nested.writeReadCode.load());
    ASSERT_TRUE(rig.printer.waitForReceived(job.size(), 60000))
        << rig.printer.receivedCount() << " of " << job.size();
    // Settle: anything nested would have come with or right after the job.
    MByteBuffer after(std::wstring(L"AFTER\n"));
    EXPECT_EQ(0, rig.device->write(true, after, -1));
    ASSERT_TRUE(rig.printer.waitForReceived(job.size() + 6, 10000));
    printersim::Bytes expected = job;
    for (char c : std::string("AFTER\n")) expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(rig.printer.received() == expected)
        << "received " << rig.printer.receivedCount() << " bytes, expected " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Lines, Reentry, ::testing::Values(Line::Tcp, Line::Pty),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             return std::string(lineName(info.param));
                         });

} // namespace
