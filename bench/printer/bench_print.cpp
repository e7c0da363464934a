// Printing receipts through the printer service object, as a control object calls it (late
// bound, through IDispatch), against the simulated printer on loopback, with the trace off:
// receipts per second and CPU time per receipt, synchronous and asynchronous, beside the floor
// (the same receipt's bytes written straight to a socket), and the CPU time against the
// receipt's wire time at 115200 baud. Then a soak of mixed synchronous and asynchronous receipts
// and what handles, threads and memory did between its first and its last hundred.
//
// The simulated printer runs as a process of its own (printer_receipt_bench_sim.exe beside this
// program), so the CPU time measured here is the driver's (and the floor's) alone.
//
// Usage: printer_receipt_bench.exe [receipts per run (default 500)]
//                                  [soak receipts (default 10000)]
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "latebound.h"
#include "leaks.h"
#include "objectmap.h"
#include "oposprinter.h"
#include "pravex.h"
#include "printersim.h"
#include "printertest.h"
#include "regkey.h"

using testsupport::Arg;
using testsupport::LateBound;
using testsupport::TestRegKey;

namespace {

const int kSimAddress = 178;          // 127.0.0.178: the simulated printer process
const int kCalibrationAddress = 179;  // 127.0.0.179: the receipt's bytes, recorded in-process
const double kBaud = 115200.0;

const long kDeviceEnabled = 3;
const long kState = 9;
const long kAsyncMode = 8001;

void fail(const char* what)
{
    std::fprintf(stderr, "printer_receipt_bench: %s\n", what);
    std::exit(1);
}

double processCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// The process CPU clock advances in steps (ticks) far coarser than a late-bound call or a
// receipt's parse: the smallest step seen between two readings.
double cpuTickMs()
{
    double tick = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double start = processCpuMs();
        double now = start;
        while (now == start) now = processCpuMs();
        if (now - start < tick) tick = now - start;
    }
    return tick;
}

// A loop's CPU time is read only once it spans this many ticks, so that what it prints is a
// measurement and not the clock's step.
const int kMeasuredTicks = 50;

// CPU ms per run of body(i), run in batches of `batch` until the time taken spans kMeasuredTicks
// ticks.
template <class Body>
double cpuMsPerRun(double tickMs, int batch, Body body)
{
    long long runs = 0;
    const double cpu0 = processCpuMs();
    double spent = 0;
    do {
        for (int i = 0; i < batch; ++i) body(static_cast<int>(runs + i));
        runs += batch;
        spent = processCpuMs() - cpu0;
    } while (spent < kMeasuredTicks * tickMs);
    return spent / static_cast<double>(runs);
}

double nowSeconds()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / f.QuadPart;
}

// Dispatches what arrives until done() holds or ms have passed, sleeping while nothing does: the
// events come as sent messages to this thread. It wakes for messages alone, as an application's
// message loop does: a poll of the benchmark's own would be charged to the printer.
template <class Done>
void pumpUntil(Done done, DWORD ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const DWORD passed = GetTickCount() - start;
        if (done() || passed >= ms) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, ms - passed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void pump(DWORD ms)
{
    pumpUntil([] { return false; }, ms);
}

// A control object that only counts what a receipt run needs: no records, so a long soak does
// not grow on its side.
class CountingControlObject : public IDispatch {
public:
    enum : DISPID { kSOError = 1, kSOOutputComplete = 2, kSOStatusUpdate = 3 };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        static const wchar_t* const known[] = {L"SOError", L"SOOutputComplete", L"SOStatusUpdate"};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (DISPID k = 0; k < 3; ++k)
                if (lstrcmpiW(names[i], known[k]) == 0) ids[i] = k + 1;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override
    {
        if (id == kSOOutputComplete) ++outputComplete;
        if (id == kSOError) ++errors;
        return S_OK;
    }

    volatile LONG refs = 1;
    long outputComplete = 0;
    long errors = 0;
};

// The 40 lines of the receipt: centred bold header, double-size total, right-aligned prices.
std::wstring receiptText(int number)
{
    const std::wstring ESC = L"\x1B";
    wchar_t line[128];
    std::wstring r;
    r += ESC + L"|cA" + ESC + L"|bC" + ESC + L"|2CCORNER SHOP" + ESC + L"|N\n";
    r += ESC + L"|cA12 High Street, Lowtown\n";
    swprintf(line, 128, L"%ls|cAReceipt %06d\n", ESC.c_str(), number);
    r += line;
    r += L"\n";
    for (int i = 1; i <= 32; ++i) {
        swprintf(line, 128, L"Item %02d  sample goods %02d%ls|rA%d.%02d\n", i, i, ESC.c_str(),
                 i % 9 + 1, (i * 37) % 100);
        r += line;
    }
    r += L"\n";
    r += ESC + L"|bCTOTAL" + ESC + L"|rA" + ESC + L"|2C123.45" + ESC + L"|N\n";
    r += ESC + L"|uCPaid by card" + ESC + L"|N\n";
    r += ESC + L"|cAThank you\n";
    return r;
}

class InProcessFactory {
public:
    InProcessFactory()
    {
        IUnknown* factory = nullptr;
        if (pravexGetClassObject(CLSID_OposPrinter, IID_IUnknown,
                                 reinterpret_cast<void**>(&factory)) != S_OK)
            fail("no class factory");
        if (CoRegisterClassObject(CLSID_OposPrinter, factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie) != S_OK)
            fail("cannot register the class factory");
        factory->Release();
    }
    ~InProcessFactory() { CoRevokeClassObject(cookie); }

private:
    DWORD cookie = 0;
};

// The tests' printer entry (the configuration program's option values) on 127.0.0.address,
// tracing only when BENCH_TRACE is set.
TestRegKey benchEntry(int address)
{
    TestRegKey entry =
        printertest::printerEntry("ZEB-M21", printertest::Line::Tcp, address, L"PtrBench");
    entry.setString(L"TraceLevel", _wgetenv(L"BENCH_TRACE") ? L"0" : L"2000");
    return entry;
}

// A printer service object opened, claimed and enabled on the entry, as a control object drives
// it.
struct Printer {
    Printer(const TestRegKey& entry, CountingControlObject& co)
    {
        so = LateBound::create(CLSID_OposPrinter);
        if (!so) fail("cannot create the printer object");
        IOposPrinter* iface = nullptr;
        so.get()->QueryInterface(IID_IOposPrinter, reinterpret_cast<void**>(&iface));
        object = static_cast<OposPrinter*>(iface);
        iface->Release();
        if (so.call(L"OpenService", {L"POSPrinter", entry.name(), static_cast<IDispatch*>(&co)})
                .asLong() != 0)
            fail("OpenService");
        if (so.call(L"ClaimDevice", {5000}).asLong() != 0) fail("ClaimDevice");
        if (so.setNumber(kDeviceEnabled, 1) != 0) fail("enable");
        DWORD start = GetTickCount();
        while (object->printStateException()) {
            if (GetTickCount() - start > 10000) fail("the printer's first status");
            pump(10);
        }
    }
    ~Printer() { so.call(L"Close"); }

    void print(int number, const std::wstring& text)
    {
        if (so.call(L"PrintNormal", {2L, text}).asLong() != 0) fail("PrintNormal");
        if (so.call(L"CutPaper", {100L}).asLong() != 0) fail("CutPaper");
        (void)number;
    }
    void waitIdle()
    {
        DWORD start = GetTickCount();
        while (so.getNumber(kState) != 2) {
            if (GetTickCount() - start > 60000) fail("the output never went idle");
            pump(20);
        }
    }

    LateBound so;
    OposPrinter* object = nullptr;
};

// The receipt's bytes as the printer receives them (its settings aside): one receipt printed
// synchronously to a printer simulated in this process.
printersim::Bytes receiptBytes(const std::wstring& text)
{
    printersim::Printer sim("ZEB-M21");
    printersim::TcpServer tcp(sim, kCalibrationAddress);
    TestRegKey entry = benchEntry(kCalibrationAddress);
    CountingControlObject co;
    printersim::Bytes bytes;
    {
        Printer p(entry, co);
        p.print(0, text);  // the settings go out with the first
        if (!sim.waitForCommand("GS V 00", 10000)) fail("calibration receipt");
        sim.clearRecording();
        p.print(1, text);
        if (!sim.waitForCommand("GS V 00", 10000)) fail("calibration receipt");
        for (const printersim::Command& c : sim.commands()) {
            if (c.name.rfind("GS r ", 0) == 0 || c.name.rfind("DLE EOT ", 0) == 0) continue;
            bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        }
    }
    return bytes;
}

// printer_receipt_bench_sim.exe beside this program, serving 127.0.0.178 until this program ends.
class SimulatorProcess {
public:
    SimulatorProcess()
    {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path);
        dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
        std::wstring command = L"\"" + dir + L"printer_receipt_bench_sim.exe\" ZEB-M21 " +
                               L"127.0.0." + std::to_wstring(kSimAddress);
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, &sa,
                                 OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = nul;
        si.hStdError = nul;
        si.hStdInput = nullptr;
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(0);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                            &pi))
            fail("cannot start printer_receipt_bench_sim.exe");
        CloseHandle(nul);
        // Ready once it accepts a connection.
        DWORD start = GetTickCount();
        for (;;) {
            SOCKET s = connectToPrinter();
            if (s != INVALID_SOCKET) {
                closesocket(s);
                break;
            }
            if (GetTickCount() - start > 10000) fail("the simulated printer does not listen");
            Sleep(50);
        }
    }
    ~SimulatorProcess()
    {
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    static SOCKET connectToPrinter()
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(9100);
        a.sin_addr.s_addr = htonl(0x7F000000 | kSimAddress);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        return s;
    }

private:
    PROCESS_INFORMATION pi = {};
};

struct Run {
    double receiptsPerSecond;
    double cpuMsPerReceipt;
};

// The floor: the receipt's bytes sent straight to the printer's socket, one send per receipt,
// in batches of `receipts` until the CPU time spans kMeasuredTicks ticks (tickMs 0: one batch),
// and one status round trip at the end, so the printer has read them all.
Run floorRun(const printersim::Bytes& bytes, int receipts, double tickMs)
{
    SOCKET s = SimulatorProcess::connectToPrinter();
    if (s == INVALID_SOCKET) fail("raw connect");
    const double cpu0 = processCpuMs();
    const double t0 = nowSeconds();
    const int batch = receipts;
    receipts = 0;
    do {
        for (int i = 0; i < batch; ++i) {
            const char* p = reinterpret_cast<const char*>(bytes.data());
            int left = static_cast<int>(bytes.size());
            while (left > 0) {
                int n = send(s, p, left, 0);
                if (n <= 0) fail("raw send");
                p += n;
                left -= n;
            }
        }
        receipts += batch;
    } while (processCpuMs() - cpu0 < kMeasuredTicks * tickMs);
    const char status[3] = {0x1D, 0x72, 0x01};
    send(s, status, 3, 0);
    char reply;
    if (recv(s, &reply, 1, 0) != 1) fail("raw status reply");
    const double seconds = nowSeconds() - t0;
    const double cpu = processCpuMs() - cpu0;
    closesocket(s);
    return Run{receipts / seconds, cpu / receipts};
}

Run serviceRun(Printer& p, CountingControlObject& co, bool async, int receipts,
               const std::vector<std::wstring>& texts)
{
    if (p.so.setNumber(kAsyncMode, async ? 1 : 0) != 0) fail("AsyncMode");
    const long completeBefore = co.outputComplete;
    const double cpu0 = processCpuMs();
    const double t0 = nowSeconds();
    for (int i = 0; i < receipts; ++i) p.print(i, texts[i % texts.size()]);
    if (async) {
        // The printer's status replies pace the run (a few receipts a second): it fails only
        // when no OutputComplete came for a minute.
        DWORD lastProgress = GetTickCount();
        long seen = co.outputComplete;
        while (co.outputComplete < completeBefore + 2 * receipts) {
            if (co.outputComplete != seen) {
                seen = co.outputComplete;
                lastProgress = GetTickCount();
            }
            if (GetTickCount() - lastProgress > 60000) {
                std::fprintf(stderr,
                             "%ld of %d OutputComplete events, %ld Error events, State %ld\n",
                             co.outputComplete - completeBefore, 2 * receipts, co.errors,
                             p.so.getNumber(kState));
                fail("OutputComplete events missing");
            }
            pumpUntil([&] { return co.outputComplete >= completeBefore + 2 * receipts; }, 1000);
        }
    } else {
        // One status round trip, as the floor ends with: everything has reached the printer.
        if (p.so.call(L"PrintImmediate", {2L, L""}).asLong() != 0) fail("PrintImmediate");
    }
    const double seconds = nowSeconds() - t0;
    const double cpu = processCpuMs() - cpu0;
    if (co.errors) fail("Error events");
    return Run{receipts / seconds, cpu / receipts};
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const int receipts = argc > 1 ? std::atoi(argv[1]) : 500;
        const int soak = argc > 2 ? std::atoi(argv[2]) : 10000;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        InProcessFactory factory;

        std::vector<std::wstring> texts;
        for (int i = 0; i < 16; ++i) texts.push_back(receiptText(i));
        const printersim::Bytes bytes = receiptBytes(texts[0]);
        const double wireMs = bytes.size() * 10.0 / kBaud * 1000.0;
        const double tickMs = cpuTickMs();
        std::printf("receipt: 40 lines, %u bytes on the wire, %.1f ms at 115200 baud\n",
                    static_cast<unsigned>(bytes.size()), wireMs);

        SimulatorProcess sim;
        TestRegKey entry = benchEntry(kSimAddress);
        CountingControlObject co;
        // The simulated printer serves one connection at a time: the floor goes first.
        // Its CPU time per receipt is small: many more receipts make it measurable.
        floorRun(bytes, 5, 0);
        const Run raw = floorRun(bytes, 50 * receipts, tickMs);
        Run sync, async;
        double callMs = 0, parseMs = 0, idleMsPerSecond = 0, idleSeconds = 0, idleTicks = 0;
        {
            Printer p(entry, co);
            // A few receipts of each kind first: the settings, the output thread, first sockets.
            serviceRun(p, co, false, 5, texts);
            serviceRun(p, co, true, 5, texts);
            sync = serviceRun(p, co, false, receipts, texts);
            async = serviceRun(p, co, true, receipts, texts);

            // Where the time goes: a late-bound call that does nothing, the conversion and parse
            // of the receipt (ValidateData prints nothing), and the enabled printer at rest.
            callMs = cpuMsPerRun(tickMs, 20 * receipts, [&](int) { p.so.getNumber(kState); });
            parseMs = cpuMsPerRun(tickMs, receipts, [&](int i) {
                if (p.so.call(L"ValidateData", {2L, texts[i % texts.size()]}).asLong() != 0)
                    fail("ValidateData");
            });
            const double cpu0 = processCpuMs();
            const double t0 = nowSeconds();
            pump(5000);
            // At rest it takes too little to span many ticks in a few seconds: the ticks seen
            // are printed with it.
            const double idleMs = processCpuMs() - cpu0;
            idleSeconds = nowSeconds() - t0;
            idleMsPerSecond = idleMs / idleSeconds;
            idleTicks = idleMs / tickMs;
        }
        auto line = [&](const char* name, const Run& r) {
            std::printf("%-6s %8.1f receipts/s  %7.3f ms CPU/receipt  %6.3f%% of wire time  "
                        "%5.2fx the floor's CPU\n",
                        name, r.receiptsPerSecond, r.cpuMsPerReceipt,
                        100.0 * r.cpuMsPerReceipt / wireMs,
                        r.cpuMsPerReceipt / raw.cpuMsPerReceipt);
        };
        std::printf("%d receipts per run, trace off, late-bound calls (PrintNormal + CutPaper); "
                    "the process CPU clock ticks every %.2f ms\n",
                    receipts, tickMs);
        line("floor", raw);
        line("sync", sync);
        line("async", async);
        std::printf("of which: a late-bound call %.5f ms, converting and parsing the receipt "
                    "%.4f ms; "
                    "the enabled printer at rest takes %.2f ms CPU per second (%.0f clock ticks "
                    "in %.1f s; %.3f ms per receipt at %.1f receipts/s)\n",
                    callMs, parseMs, idleMsPerSecond, idleTicks, idleSeconds,
                    idleMsPerSecond / sync.receiptsPerSecond, sync.receiptsPerSecond);

        if (soak > 0) {
            // Turns of ten synchronous and ten asynchronous receipts.
            Printer p(entry, co);
            testsupport::ResourceSnapshot first;
            const double t0 = nowSeconds();
            for (int i = 0; i < soak; ++i) {
                const bool async = (i / 10) % 2 == 1;
                if (i % 10 == 0) {
                    if (!async) p.waitIdle();
                    if (p.so.setNumber(kAsyncMode, async ? 1 : 0) != 0) fail("AsyncMode");
                }
                p.print(i, texts[i % texts.size()]);
                if (i == 99) {
                    p.waitIdle();
                    first = testsupport::ResourceSnapshot::take();
                }
            }
            p.waitIdle();
            const testsupport::ResourceSnapshot last = testsupport::ResourceSnapshot::take();
            std::printf("soak: %d receipts in %.1f s, %ld Error events; from the first to the last "
                        "hundred: private bytes %+lld, threads %+d, fresh handle value %lu -> %lu "
                        "(ceiling %lu)\n",
                        soak, nowSeconds() - t0, co.errors,
                        static_cast<long long>(last.privateBytes) -
                            static_cast<long long>(first.privateBytes),
                        last.threads - first.threads, first.freshHandle, last.freshHandle,
                        testsupport::handleCeiling(first, soak - 100, 8));
        }
        return 0;
    } catch (...) {
        fail("unexpected exception");
    }
    return 1;
}
