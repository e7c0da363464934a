// Status benchmark of the printer service object (not a test): run it with bench/printer/run.
//
// A printer of the registered server, opened, claimed and enabled with the product's own
// intervals, on a simulated printer over TCP on loopback:
// - latency: the time from a status block leaving the simulator to the StatusUpdate event
//   reaching the control object, over a number of paper changes (median and 99th percentile);
// - idle: the CPU time of the printer's threads (and of the whole process) while the enabled
//   printer is left alone.
//
// Over the serial pty (\\.\COM10) and over TCP (127.0.0.118).
//
// Usage: bench_status.exe [changes per line (default 1000)] [idle seconds (default 60)]
//                         [lines (default "pty,tcp")]
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "printertest.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kAddress = 118;
const int kComPort = 10;
const long kDeviceEnabled = 3;
const long kSOStatusUpdate = testsupport::kSOStatusUpdate;

std::set<DWORD> threadsOfThisProcess() {
  std::set<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(e.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

double ms(const FILETIME& f) {
  return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e4;
}

double threadsCpuMs(const std::set<DWORD>& ids) {
  double total = 0;
  for (DWORD id : ids) {
    HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (!t) continue;
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(t, &created, &exited, &kernel, &user)) total += ms(kernel) + ms(user);
    CloseHandle(t);
  }
  return total;
}

double processCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return ms(kernel) + ms(user);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct LineResult {
  std::vector<double> latencies;
  unsigned threads = 0;
  double threadsMs = 0, processMs = 0;
  bool ok = true;
};

// One printer object on the line: the latency of `changes` paper changes, then the idle minute.
LineResult measure(printersim::Printer& printer, printertest::Line line, int number, int changes,
                   int idleSeconds) {
  LineResult r;
  testsupport::TestRegKey entry =
      printertest::printerEntry("ZEB-M21", line, number, L"PtrBench");
  entry.setString(L"TraceLevel", L"2000");  // tracing off, as a till runs
  testsupport::FakeControlObject* co = testsupport::FakeControlObject::create();
  testsupport::LateBound so = testsupport::LateBound::create(L"VELK.OPOS.Printer");
  if (!so) {
    std::fprintf(stderr, "cannot create the printer object (is the server registered?)\n");
    r.ok = false;
    return r;
  }
  std::set<DWORD> before = threadsOfThisProcess();
  long opened = so.call(L"OpenService", {L"POSPrinter", entry.name(), co}).asLong();
  long claimed = so.call(L"ClaimDevice", {5000L}).asLong();
  long enabled = so.setNumber(kDeviceEnabled, 1);
  if (opened || claimed || enabled) {
    std::fprintf(stderr, "open %ld, claim %ld, enable %ld\n", opened, claimed, enabled);
    r.ok = false;
    return r;
  }
  std::set<DWORD> printerThreads;
  for (DWORD id : threadsOfThisProcess())
    if (!before.count(id)) printerThreads.insert(id);
  co->waitForCalls(2, kSOStatusUpdate, 10000);  // the first status: paper and cover

  // Latency: the block's departure, taken by the simulator's transport, to the event's arrival
  // at the control object, taken on the thread that opened the service.
  std::atomic<long long> sentAt{0};
  // Only the status blocks (four bytes): the one-byte answers to the poller's requests do not count.
  printer.setObserver(nullptr, [&](const printersim::Bytes& piece) {
    if (piece.size() >= 4) sentAt = Clock::now().time_since_epoch().count();
  });
  r.latencies.reserve(changes);
  for (int i = 0; i < changes; ++i) {
    const size_t calls = co->callsOf(kSOStatusUpdate).size();
    long long arrived = 0;
    co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId == kSOStatusUpdate) arrived = Clock::now().time_since_epoch().count();
    });
    sentAt = 0;
    printer.change([&](printersim::Condition& c) { c.paperNearEnd = !c.paperNearEnd; });
    if (!co->waitForCalls(calls + 1, kSOStatusUpdate, 10000)) {
      std::fprintf(stderr, "change %d: no StatusUpdate\n", i);
      r.ok = false;
      break;
    }
    co->setOnInvoke(nullptr);
    const long long sent = sentAt.load();
    if (sent && arrived >= sent)
      r.latencies.push_back(
          std::chrono::duration<double, std::milli>(Clock::duration(arrived - sent)).count());
  }
  printer.setObserver(nullptr, nullptr);

  // Idle: the enabled printer left alone, the opening thread pumping as an application's would.
  const double threads0 = threadsCpuMs(printerThreads), process0 = processCpuMs();
  testsupport::pumpFor(static_cast<DWORD>(idleSeconds) * 1000);
  r.threadsMs = threadsCpuMs(printerThreads) - threads0;
  r.processMs = processCpuMs() - process0;
  r.threads = static_cast<unsigned>(printerThreads.size());

  so.call(L"Close");
  so.reset();
  co->Release();
  return r;
}

void report(const char* name, const LineResult& r, int idleSeconds) {
  if (!r.latencies.empty())
    std::printf("%-5s status block to StatusUpdate over %u changes: median %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
                name, static_cast<unsigned>(r.latencies.size()), percentile(r.latencies, 0.5),
                percentile(r.latencies, 0.99), percentile(r.latencies, 1.0));
  std::printf("%-5s idle %d s, enabled: the printer's %u threads %.1f ms CPU (%.3f%% of one core); "
              "whole process %.1f ms (%.3f%%)\n",
              name, idleSeconds, r.threads, r.threadsMs, r.threadsMs / (idleSeconds * 10.0),
              r.processMs, r.processMs / (idleSeconds * 10.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string lines = argc > 3 ? argv[3] : "pty,tcp";
  bool ok = true;
  if (lines.find("pty") != std::string::npos) {
    printersim::Printer printer("ZEB-M21");
    printersim::SerialPty com(printer, kComPort);
    LineResult r = measure(printer, printertest::Line::Pty, kComPort, changes, idleSeconds);
    report("RS232", r, idleSeconds);
    ok &= r.ok;
  }
  if (lines.find("tcp") != std::string::npos) {
    printersim::Printer printer("ZEB-M21");
    printersim::TcpServer tcp(printer, kAddress);
    LineResult r = measure(printer, printertest::Line::Tcp, kAddress, changes, idleSeconds);
    report("TCP", r, idleSeconds);
    ok &= r.ok;
  }
  return ok ? 0 : 4;
}
