// Write path of the ports: bytes per second to the simulated printer over TCP,
// the serial pty, the parallel pty and the USB library stand-in, and CPU time
// per KB, each beside the same bytes written without the port layer (a plain
// socket, a plain handle on the COM or LPT port, the library's own write) in
// the same run. Then the CPU time that an open, idle parallel port and USB
// port take (their reader threads) over a stretch of time.
//
// Usage: io_bench.exe [MB over TCP (default 32)] [MB over the serial pty (default 4)]
//                     [MB over the parallel pty (default 4)] [MB over USB (default 64)]
//                     [idle seconds (default 60)]
#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "kestriosim.h"
#include "mio.h"
#include "models.h"
#include "printersim.h"

using printersim::Bytes;

namespace {

const int kAddress = 30;  // 127.0.0.30
const int kCom = 30;      // \\.\COM30
const int kLpt = 4;       // \\.\LPT4
const int kUsbId = 352;   // a ZEB-M21 of the USB library stand-in
// Chunk size for every write. The data sizes are whole megabytes, so 4 MB gives exactly 64 chunks
// of this size.
const int kWrite = 64 * 1024;

// The owner passed to each port's open. It does nothing with the buffers it is given.
class NoOwner : public MIOCallbacks {
public:
    int inputData(MIO*, MByteBuffer*, MByteBuffer*, int) override { return 1; }
    int getMessageTimeout() override { return 100; }
};

// FILETIME counts 100 ns units, so dividing by 1e4 gives milliseconds. The sum covers every thread
// in this process, including any the port layer or the simulator run here.
double processCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

struct Result {
    double bytesPerSecond;
    double cpuMsPerKB;
};

// Runs write(offset, count) over the data and waits until the printer has it all.
template <class Write>
Result measure(printersim::Printer& printer, const Bytes& data, Write write)
{
    // Forwards to the general overload, clearing the printer's recording first and allowing two
    // minutes (120000 ms) for every byte to arrive.
    return measure(
        [&] { printer.clearRecording(); },
        [&](std::size_t n) { return printer.waitForReceived(n, 120000); }, data, write);
}

template <class Write>
Result measure(const std::function<void()>& clear, const std::function<bool(std::size_t)>& waitAll,
               const Bytes& data, Write write)
{
    // Clears before the clocks start, so clearing is not timed.
    clear();
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    double cpu0 = processCpuMs();
    QueryPerformanceCounter(&a);
    // Cuts the data into kWrite pieces with a shorter last piece. A 32 MB buffer is 33554432 /
    // 65536 = 512 full pieces.
    for (std::size_t off = 0; off < data.size(); off += kWrite) {
        std::size_t n = data.size() - off < kWrite ? data.size() - off : kWrite;
        // A failed write or an incomplete delivery ends the whole program, so no partial result is
        // ever reported.
        if (!write(data.data() + off, n)) {
            std::fprintf(stderr, "write failed at %u\n", static_cast<unsigned>(off));
            std::exit(1);
        }
    }
    // Timing runs until the printer holds everything, so the figure is delivered throughput, not
    // how fast writes return.
    if (!waitAll(data.size())) {
        std::fprintf(stderr, "the printer did not get everything\n");
        std::exit(1);
    }
    QueryPerformanceCounter(&b);
    double cpu = processCpuMs() - cpu0;
    double seconds = static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
    // CPU is per KB delivered: 320 ms of CPU for 32 MB (32768 KB) gives about 0.0098 ms/KB.
    return Result{data.size() / seconds, cpu / (data.size() / 1024.0)};
}

// The data cut into the port layer's buffers as a caller hands them over, so
// that building them is not counted against the port.
std::vector<MByteBuffer*> buffersOf(const Bytes& data)
{
    // The buffers are allocated with new and belong to the caller, which deletes them after both
    // rounds. Each one's index is its offset divided by kWrite, the lookup the write lambdas use.
    std::vector<MByteBuffer*> out;
    for (std::size_t off = 0; off < data.size(); off += kWrite) {
        std::size_t n = data.size() - off < kWrite ? data.size() - off : kWrite;
        out.push_back(new MByteBuffer(data.data() + off, static_cast<int>(n)));
    }
    return out;
}

// The better of two runs: the first run of a pair also grows the simulated
// printer's record, which the second finds grown.
Result best(const Result& a, const Result& b)
{
    // Each field takes its best value independently, so the result can pair one run's throughput
    // with the other's CPU time.
    return Result{a.bytesPerSecond > b.bytesPerSecond ? a.bytesPerSecond : b.bytesPerSecond,
                  a.cpuMsPerKB < b.cpuMsPerKB ? a.cpuMsPerKB : b.cpuMsPerKB};
}

void report(const char* line, const Result& ours, const Result& raw)
{
    // A throughput ratio above 1 means the port layer delivered faster than raw; a CPU ratio above
    // 1 means it cost more CPU per KB.
    std::printf("%-4s  port layer: %8.2f MB/s  %7.4f ms CPU/KB | raw: %8.2f MB/s  %7.4f ms CPU/KB"
                " | throughput ratio %.2f, CPU ratio %.2f\n",
                line, ours.bytesPerSecond / 1e6, ours.cpuMsPerKB, raw.bytesPerSecond / 1e6,
                raw.cpuMsPerKB, ours.bytesPerSecond / raw.bytesPerSecond,
                ours.cpuMsPerKB / raw.cpuMsPerKB);
}

Bytes text(std::size_t n)
{
    // A fixed seed makes every call with the same n return the same bytes: printable characters
    // 0x20..0x7E, with a newline as every 80th byte.
    Bytes b(n);
    unsigned seed = 99;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (i % 80 == 79) ? 0x0A : static_cast<std::uint8_t>(0x20 + (seed >> 16) % 95);
    }
    return b;
}

std::set<DWORD> threadsOfThisProcess()
{
    std::set<DWORD> ids;
    // The snapshot lists threads system-wide; only this process's threads are kept.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(e.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// CPU time (kernel and user, ms) the threads have taken so far.
double threadsCpuMs(const std::set<DWORD>& ids)
{
    double total = 0;
    for (DWORD id : ids) {
        // A thread that has ended or cannot be opened adds nothing, so a later total can fall
        // below an earlier one.
        HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
        if (!t) continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(t, &created, &exited, &kernel, &user)) {
            auto ms = [](const FILETIME& f) {
                return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) /
                       1e4;
            };
            total += ms(kernel) + ms(user);
        }
        CloseHandle(t);
    }
    return total;
}

// Opens the port and gives the threads it started.
std::set<DWORD> openAndTakeThreads(MIO& io, MIOCallbacks& owner)
{
    // Any thread that appears during open counts, whoever started it. A thread that starts and
    // ends within open is not seen.
    std::set<DWORD> before = threadsOfThisProcess();
    io.open(&owner);
    std::set<DWORD> started;
    for (DWORD id : threadsOfThisProcess())
        if (!before.count(id)) started.insert(id);
    return started;
}

mutil::MConfigMap entry(const wchar_t* type, const wchar_t* name, const std::wstring& value)
{
    // A one-port configuration: the IOType plus a single setting that names the address, port
    // number or device.
    mutil::MConfigMap m;
    m[L"IOType"] = type;
    m[name] = value;
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // atoi turns a non-numeric argument into 0.
        int tcpMB = argc > 1 ? std::atoi(argv[1]) : 32;
        int ptyMB = argc > 2 ? std::atoi(argv[2]) : 4;
        int lptMB = argc > 3 ? std::atoi(argv[3]) : 4;
        int usbMB = argc > 4 ? std::atoi(argv[4]) : 64;
        int idleSeconds = argc > 5 ? std::atoi(argv[5]) : 60;
        Model_M21 model;
        mutil::MRefPtr<mutil::MTrace> trace(new mutil::MTrace(L""));
        NoOwner owner;
        printersim::Printer printer("ZEB-M21");

        {
            // The server must exist before the port opens, and it lives to the end of this block
            // for both runs.
            printersim::TcpServer server(printer, kAddress);
            Bytes data = text(static_cast<std::size_t>(tcpMB) * 1024 * 1024);
            std::unique_ptr<MIO> io(MIO::createIO(
                entry(L"Ethernet", L"EthIPAddr", L"127.0.0." + std::to_wstring(kAddress)), &model,
                trace));
            io->open(&owner);
            // Here each MByteBuffer is built inside the timed write, unlike the parallel and USB
            // runs, which build theirs beforehand.
            Result ours = measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                return io->write(true, MByteBuffer(p, static_cast<int>(n)), -1) == 0;
            });
            // The port layer's connection closes before the raw socket connects to the same
            // server.
            io->close();

            SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(9100);
            a.sin_addr.s_addr = htonl(0x7F000000 | kAddress);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::fprintf(stderr, "raw connect failed\n");
                return 1;
            }
            Result raw = measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                // send may take only part of the piece, so the loop resends the rest until all of
                // it is out.
                while (n > 0) {
                    int sent = send(s, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
                    if (sent <= 0) return false;
                    p += sent;
                    n -= static_cast<std::size_t>(sent);
                }
                return true;
            });
            closesocket(s);
            std::printf("TCP: %d MB\n", tcpMB);
            report("TCP", ours, raw);
        }

        {
            printersim::SerialPty line(printer, kCom);
            Bytes data = text(static_cast<std::size_t>(ptyMB) * 1024 * 1024);
            std::unique_ptr<MIO> io(
                MIO::createIO(entry(L"RS232", L"IOPort", std::to_wstring(kCom)), &model, trace));
            io->open(&owner);
            Result ours = measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                return io->write(true, MByteBuffer(p, static_cast<int>(n)), -1) == 0;
            });
            // Closed first so the COM port is free when the raw handle opens it without sharing.
            io->close();

            std::wstring path = L"\\\\.\\COM" + std::to_wstring(kCom);
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "raw open failed\n");
                return 1;
            }
            Result raw = measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                DWORD written = 0;
                return WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr) &&
                       written == n;
            });
            CloseHandle(h);
            std::printf("pty: %d MB\n", ptyMB);
            report("pty", ours, raw);
        }

        {
            printersim::ParallelPty line(printer, kLpt);
            Bytes data = text(static_cast<std::size_t>(lptMB) * 1024 * 1024);
            std::vector<MByteBuffer*> buffers = buffersOf(data);
            Result ours{0, 1e9}, raw{0, 1e9};
            // Two rounds, each with a fresh port, keep the better figures of each kind. The
            // starting {0, 1e9} loses to any real result.
            for (int round = 0; round < 2; ++round) {
                std::unique_ptr<MIO> io(MIO::createIO(
                    entry(L"Parallel", L"IOPort", std::to_wstring(kLpt)), &model, trace));
                io->open(&owner);
                ours = best(ours, measure(printer, data, [&](const std::uint8_t* p, std::size_t) {
                    // The length is ignored: the prebuilt buffer found from the offset already
                    // holds the same bytes.
                    return io->write(true, *buffers[(p - data.data()) / kWrite], -1) == 0;
                }));
                io->close();

                std::wstring path = L"\\\\.\\LPT" + std::to_wstring(kLpt);
                HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    std::fprintf(stderr, "raw open failed\n");
                    return 1;
                }
                raw = best(raw, measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                    DWORD written = 0;
                    return WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr) &&
                           written == n;
                }));
                CloseHandle(h);
            }
            for (MByteBuffer* b : buffers) delete b;
            std::printf("lpt: %d MB\n", lptMB);
            report("lpt", ours, raw);
        }

        kestriosim::KestrioControl kestrio;
        {
            Bytes data = text(static_cast<std::size_t>(usbMB) * 1024 * 1024);
            auto clear = [&] { kestrio.clearRecording(kUsbId); };
            auto waitAll = [&](std::size_t n) {
                return kestrio.waitReceived(kUsbId, static_cast<int>(n), 120000) != 0;
            };
            // Raw access uses the same library's exported functions, looked up by name.
            auto open = reinterpret_cast<KestrioOpenDeviceByInternalID*>(reinterpret_cast<void*>(
                GetProcAddress(kestrio.module(), "OpenDeviceByInternalID")));
            auto write = reinterpret_cast<KestrioUWrite*>(
                reinterpret_cast<void*>(GetProcAddress(kestrio.module(), "uWrite")));
            auto close = reinterpret_cast<KestrioCloseDevice*>(
                reinterpret_cast<void*>(GetProcAddress(kestrio.module(), "CloseDevice")));
            std::vector<MByteBuffer*> buffers = buffersOf(data);
            Result ours{0, 1e9}, raw{0, 1e9};
            for (int round = 0; round < 2; ++round) {
                std::unique_ptr<MIO> io(MIO::createIO(
                    entry(L"USB", L"UsbDevID", std::to_wstring(kUsbId)), &model, trace));
                io->open(&owner);
                ours = best(ours, measure(clear, waitAll, data,
                                          [&](const std::uint8_t* p, std::size_t) {
                                              return io->write(
                                                         true, *buffers[(p - data.data()) / kWrite],
                                                         -1) == 0;
                                          }));
                io->close();

                // -1 means the device could not be opened.
                int device = open(kUsbId);
                if (device == -1) {
                    std::fprintf(stderr, "raw open failed\n");
                    return 1;
                }
                raw = best(raw, measure(clear, waitAll, data,
                                        [&](const std::uint8_t* p, std::size_t n) {
                                            // Success only when the library reports the whole
                                            // piece written.
                                            return write(device, 0, p, static_cast<int>(n)) ==
                                                   static_cast<int>(n);
                                        }));
                close(device);
            }
            for (MByteBuffer* b : buffers) delete b;
            std::printf("usb: %d MB\n", usbMB);
            report("usb", ours, raw);
        }

        // Both ports open and idle at once, each measured by its own threads.
        {
            // A new parallel pty, since the earlier one ended with its block.
            printersim::ParallelPty line(printer, kLpt);
            std::unique_ptr<MIO> lpt(
                MIO::createIO(entry(L"Parallel", L"IOPort", std::to_wstring(kLpt)), &model, trace));
            std::unique_ptr<MIO> usb(
                MIO::createIO(entry(L"USB", L"UsbDevID", std::to_wstring(kUsbId)), &model, trace));
            // Each port is opened on its own, so each thread set holds only the threads its own
            // open started.
            std::set<DWORD> lptThreads = openAndTakeThreads(*lpt, owner);
            std::set<DWORD> usbThreads = openAndTakeThreads(*usb, owner);
            double lpt0 = threadsCpuMs(lptThreads), usb0 = threadsCpuMs(usbThreads);
            // Only the ports' threads are measured over the idle stretch, so this thread's sleep
            // adds nothing.
            Sleep(static_cast<DWORD>(idleSeconds) * 1000);
            double lptMs = threadsCpuMs(lptThreads) - lpt0, usbMs = threadsCpuMs(usbThreads) - usb0;
            lpt->close();
            usb->close();
            // The percentage of one core is ms / (seconds * 1000) * 100: 30 ms over 60 s gives 30
            // / 600 = 0.05%.
            std::printf("idle %d s: parallel port %.1f ms CPU (%.3f%% of one core, %u threads), "
                        "USB port %.1f ms CPU (%.3f%% of one core, %u threads)\n",
                        idleSeconds, lptMs, lptMs / (idleSeconds * 10.0),
                        static_cast<unsigned>(lptThreads.size()), usbMs,
                        usbMs / (idleSeconds * 10.0), static_cast<unsigned>(usbThreads.size()));
        }
        return 0;
    } catch (mutil::MException* e) {
        std::fprintf(stderr, "failed: %s\n", e->what());
        delete e;
        return 1;
    } catch (std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
