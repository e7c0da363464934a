// Shared pieces of the port tests: device entries, a model, a trace logger,
// and an owner that assembles messages the way the device object does (a
// message is complete after the message time-out without input).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mbytebuffer.h"
#include "mconfig.h"
#include "mexception.h"
#include "mio.h"
#include "models.h"
#include "mtrace.h"
#include "printersim.h"
#include "tempdir.h"

namespace iotest {

using Bytes = printersim::Bytes;

// The test thread is a single-threaded apartment, as the service objects'
// threads are; entering it first also keeps Wine's one-time COM start-up out
// of the reader threads' timing.
class ComApartment : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
static ::testing::Environment* const comApartment =
    ::testing::AddGlobalTestEnvironment(new ComApartment);

inline mutil::MConfigMap config(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    mutil::MConfigMap map;
    for (const auto& v : values) map[v.first] = v.second;
    return map;
}

inline mutil::MConfigMap ethernetConfig(int n)
{
    return config({{L"IOType", L"Ethernet"}, {L"EthIPAddr", L"127.0.0." + std::to_wstring(n)}});
}

inline mutil::MConfigMap serialConfig(int com)
{
    return config({{L"IOType", L"RS232"}, {L"IOPort", std::to_wstring(com)}});
}

inline ModelInfo* model()
{
    static Model_M21 m21;
    return &m21;
}

// A trace logger writing into a folder of the test's own.
struct Trace {
    testsupport::TempDir dir;
    mutil::MRefPtr<mutil::MTrace> trace;
    Trace() : trace(new mutil::MTrace(dir.path())) { trace->open(L"io.log"); }

    // Every line written so far (the file's name carries the date).
    std::string text() const
    {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((dir.path() + L"*io.log*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return std::string();
        FindClose(h);
        return testsupport::readFile(dir.path() + found.cFileName);
    }

    // How often text was written so far.
    int count(const std::string& what) const
    {
        std::string all = text();
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }
};

// Runs the code of an MException raised by a call; 0 when nothing was raised.
template <class F>
int resultCodeOf(F&& f, std::string* message = nullptr)
{
    try {
        f();
    } catch (mutil::MOposException* e) {
        int code = e->getResultCode();
        if (message) *message = e->getMessage();
        delete e;
        return code;
    } catch (mutil::MException* e) {
        if (message) *message = e->getMessage();
        delete e;
        return -1;
    }
    return 0;
}

// Printable text with a line feed ending every line of lineLength bytes:
// print data that holds no command the printer would answer.
inline Bytes printableText(std::size_t n, unsigned seed, std::size_t lineLength)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (i % lineLength == lineLength - 1)
                   ? 0x0A
                   : static_cast<std::uint8_t>(0x20 + (seed >> 16) % 95);
    }
    return b;
}

inline MByteBuffer buffer(const Bytes& bytes)
{
    return MByteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

inline Bytes bytesOf(const MByteBuffer& b)
{
    return Bytes(b.getData(), b.getData() + b.getLength());
}

// The port owner of the tests: records every call, and completes a message
// when more than the message time-out passed since the last input, as the
// device object does.
class Owner : public MIOCallbacks {
public:
    struct Call {
        std::chrono::steady_clock::time_point at;
        bool hasChunk;
        Bytes chunk;
        int elapsed;
        DWORD thread;
    };

    explicit Owner(int messageTimeout = 100) : m_timeout(messageTimeout) {}

    int inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk, int elapsed) override
    {
        struct InCall {
            std::atomic<int>& count;
            explicit InCall(std::atomic<int>& c) : count(c) { ++count; }
            ~InCall() { --count; }
        } inCall(m_inCall);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(Call{std::chrono::steady_clock::now(), chunk != nullptr,
                                   chunk ? bytesOf(*chunk) : Bytes(), elapsed,
                                   GetCurrentThreadId()});
        }
        if (elapsed > m_timeout && inProgress->hasData()) {
            port->queueInput(*inProgress);
            inProgress->clear();
        }
        if (chunk) inProgress->append(*chunk);
        int delay = m_delayMs;
        if (delay > 0 && chunk) {
            m_delayMs = 0;
            Sleep(delay);
        }
        if (chunk && m_holding.exchange(false)) {
            // Bounded, so that a test that fails before release() does not hang.
            std::unique_lock<std::mutex> lock(m_holdMutex);
            m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_releasedFlag; });
        }
        return 1;
    }

    int getMessageTimeout() override { return m_timeout; }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // The chunks handed over so far, in order.
    std::vector<Bytes> chunks()
    {
        std::vector<Bytes> out;
        for (const Call& call : calls())
            if (call.hasChunk) out.push_back(call.chunk);
        return out;
    }
    // Waits (pumping) until a chunk that satisfies pred was handed over.
    template <class Pred>
    bool waitForChunk(Pred pred, int timeoutMs)
    {
        DWORD start = GetTickCount();
        for (;;) {
            for (const Bytes& chunk : chunks())
                if (pred(chunk)) return true;
            if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return false;
            mutil::pumpingSleep(10);
        }
    }
    bool waitForChunk(const Bytes& expected, int timeoutMs)
    {
        return waitForChunk([&](const Bytes& c) { return c == expected; }, timeoutMs);
    }

    // The next call with a chunk takes this long (a slow owner).
    void delayNextChunk(int ms) { m_delayMs = ms; }
    // The next call with a chunk waits until release(): a slow owner whose
    // slowness ends when the test says so, not after a guessed time.
    void holdNextChunk()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_releasedFlag = false;
        }
        m_holding = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_releasedFlag = true;
        }
        m_released.notify_all();
    }
    // True while the reader is inside inputData.
    bool inCall() const { return m_inCall != 0; }

private:
    int m_timeout;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    volatile int m_delayMs = 0;
    std::atomic<int> m_inCall{0};
    std::atomic<bool> m_holding{false};
    std::mutex m_holdMutex;
    std::condition_variable m_released;
    bool m_releasedFlag = false;
};

// Runs f on a thread of its own and waits for it: the ports re-open only for
// writers other than the thread that made them.
template <class F>
auto onOtherThread(F&& f) -> decltype(f())
{
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

// Shortens the port layer's intervals for one test and restores them.
struct ShortIntervals {
    MIOIntervals saved;
    explicit ShortIntervals(const MIOIntervals& shortened) : saved(MIO::intervals())
    {
        MIO::setIntervalsForTest(shortened);
    }
    ~ShortIntervals() { MIO::setIntervalsForTest(saved); }
};

inline int elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

}  // namespace iotest
