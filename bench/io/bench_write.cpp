// Write path of the ports: bytes per second to the simulated printer over TCP
// and over the pty, and CPU time per KB, each beside the same bytes written
// without the port layer (a plain socket, a plain handle on the COM port) in
// the same run.
//
// Usage: io_bench.exe [MB over TCP (default 32)] [MB over the pty (default 4)]
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mio.h"
#include "models.h"
#include "printersim.h"

using printersim::Bytes;

namespace {

const int kAddress = 30;  // 127.0.0.30
const int kCom = 30;      // \\.\COM30
const int kWrite = 64 * 1024;

class NoOwner : public MIOCallbacks {
public:
    int inputData(MIO*, MByteBuffer*, MByteBuffer*, int) override { return 1; }
    int getMessageTimeout() override { return 100; }
};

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
    printer.clearRecording();
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    double cpu0 = processCpuMs();
    QueryPerformanceCounter(&a);
    for (std::size_t off = 0; off < data.size(); off += kWrite) {
        std::size_t n = data.size() - off < kWrite ? data.size() - off : kWrite;
        if (!write(data.data() + off, n)) {
            std::fprintf(stderr, "write failed at %u\n", static_cast<unsigned>(off));
            std::exit(1);
        }
    }
    if (!printer.waitForReceived(data.size(), 120000)) {
        std::fprintf(stderr, "the printer did not get everything\n");
        std::exit(1);
    }
    QueryPerformanceCounter(&b);
    double cpu = processCpuMs() - cpu0;
    double seconds = static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
    return Result{data.size() / seconds, cpu / (data.size() / 1024.0)};
}

void report(const char* line, const Result& ours, const Result& raw)
{
    std::printf("%-4s  port layer: %8.2f MB/s  %7.4f ms CPU/KB | raw: %8.2f MB/s  %7.4f ms CPU/KB"
                " | throughput ratio %.2f, CPU ratio %.2f\n",
                line, ours.bytesPerSecond / 1e6, ours.cpuMsPerKB, raw.bytesPerSecond / 1e6,
                raw.cpuMsPerKB, ours.bytesPerSecond / raw.bytesPerSecond,
                ours.cpuMsPerKB / raw.cpuMsPerKB);
}

Bytes text(std::size_t n)
{
    Bytes b(n);
    unsigned seed = 99;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (i % 80 == 79) ? 0x0A : static_cast<std::uint8_t>(0x20 + (seed >> 16) % 95);
    }
    return b;
}

mutil::MConfigMap entry(const wchar_t* type, const wchar_t* name, const std::wstring& value)
{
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
        int tcpMB = argc > 1 ? std::atoi(argv[1]) : 32;
        int ptyMB = argc > 2 ? std::atoi(argv[2]) : 4;
        Model_M21 model;
        mutil::MRefPtr<mutil::MTrace> trace(new mutil::MTrace(L""));
        NoOwner owner;
        printersim::Printer printer("ZEB-M21");

        {
            printersim::TcpServer server(printer, kAddress);
            Bytes data = text(static_cast<std::size_t>(tcpMB) * 1024 * 1024);
            std::unique_ptr<MIO> io(MIO::createIO(
                entry(L"Ethernet", L"EthIPAddr", L"127.0.0." + std::to_wstring(kAddress)), &model,
                trace));
            io->open(&owner);
            Result ours = measure(printer, data, [&](const std::uint8_t* p, std::size_t n) {
                return io->write(true, MByteBuffer(p, static_cast<int>(n)), -1) == 0;
            });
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
