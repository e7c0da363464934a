#pragma once
// What the printer service object's tests share: the test thread as a single-threaded apartment,
// printer entries in the real registry on simulated printers, and a printer object driven late
// bound, as a control object drives it, with the fake control object as its events' target.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fakeco.h"
#include "latebound.h"
#include "leaks.h"
#include "printersim.h"
#include "regkey.h"

namespace printertest {

// The test thread is a single-threaded apartment for the whole run.
inline testsupport::ComApartment processApartment;

using testsupport::FakeControlObject;
using testsupport::LateBound;
using testsupport::TestRegKey;

inline const wchar_t* const kProgId = L"VELK.OPOS.Printer";

// OPOS values the tests compare with.
const long kOpenResultFailed = 306;
const long kOpenResultBadInterface = 305;
const long kOpenResultConfig = 403;

// Property indexes.
const long kClaimed = 1;
const long kDeviceEnabled = 3;
const long kFreezeEvents = 4;
const long kResultCodeExtended = 7;
const long kServiceObjectVersion = 8;
const long kState = 9;
const long kPowerNotify = 13;
const long kPowerState = 14;
const long kCapPowerReporting = 501;

// Power states as StatusUpdate reports them.
const long kPowerOnline = 2001;
const long kPowerOffOffline = 2004;
// The poller asks every 5 s and tries three times, 500 ms each: a switched-off printer shows
// within one poll, an answering one within the next.
const DWORD kWithinTwoPolls = 2 * (5000 + 3 * 500 + 2 * 200) + 5000;
const long kDeviceDescription = 1000002;
const long kDeviceName = 1000003;
const long kServiceObjectDescription = 1000004;

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
inline std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The option values the configuration program writes into every printer entry.
inline std::vector<std::pair<std::wstring, std::wstring>> optionValues() {
  return {
      {L"OptionDefaultBitmapPrintTimes", L"one bitmap pixel per printer dot"},
      {L"OptionDefaultRecLetterQuality", L"false"},
      {L"OptionDefaultCharacterSet", L"437"},
      {L"OptionDefaultCutFormat", L"cut according to UPOS Specification"},
      {L"OptionDefaultRecLineChars", L"42"},
      {L"OptionDefaultBmpHalftoneProcMethod", L"1:BayerM3"},
      {L"OptionDefaultBmpHalftoneProcCtrs", L"0"},
      {L"OptionDefaultBmpHalftoneProcBrt", L"0"},
      {L"OptionDefaultBmpHalftoneProcThreshold", L"128"},
      {L"OptionDefaultCode128CodeSet", L"Code A"},
      {L"OptionNotEmpty", L"false"},
      {L"OptionRateOfTally", L"0"},
      {L"OptionLineWidth", L"80"},
      {L"OptionLeftMargin", L"0"},
      {L"OptionRightMargin", L"0"},
  };
}

enum class Line { Tcp, Pty };

// A printer entry on a simulated printer: over TCP at 127.0.0.n:9100 ("Ethernet", with "IOPort"
// n, so that the entry's claim is its own: every Ethernet entry of one "IOPort" shares one), or
// over a pty as \\.\COMn ("RS232").
inline TestRegKey printerEntry(const std::string& modelKey, Line line, int n,
                               const std::wstring& stem = L"PtrTest") {
  TestRegKey entry = TestRegKey::device(L"POSPrinter", stem);
  entry.setDefault(kProgId);
  entry.setString(L"Model", wide(modelKey));
  entry.setString(L"IOPort", std::to_wstring(n));
  if (line == Line::Tcp) {
    entry.setString(L"IOType", L"Ethernet");
    entry.setString(L"EthIPAddr", L"127.0.0." + std::to_wstring(n));
  } else {
    entry.setString(L"IOType", L"RS232");
  }
  entry.setString(L"TraceLevel", L"0");
  entry.setStrings(optionValues());
  return entry;
}

// The claim every printer entry on that port shares, in every process.
inline std::wstring claimName(Line line, int n) {
  return std::wstring(L"VELKPravex_PtrClaim_") + (line == Line::Tcp ? L"Ethernet#" : L"RS232#") +
         std::to_wstring(n);
}

// Whether a thread of its own (a claim is held per thread) can take the named claim now.
inline bool claimIsFree(const std::wstring& name) {
  struct Probe {
    std::wstring name;
    bool free = false;
    static DWORD WINAPI run(void* p) {
      Probe* probe = static_cast<Probe*>(p);
      HANDLE m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, probe->name.c_str());
      if (!m) {
        probe->free = true;  // nobody holds a mutex of that name
        return 0;
      }
      DWORD r = WaitForSingleObject(m, 0);
      probe->free = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
      if (probe->free) ReleaseMutex(m);
      CloseHandle(m);
      return 0;
    }
  } probe;
  probe.name = name;
  HANDLE t = CreateThread(nullptr, 0, &Probe::run, &probe, 0, nullptr);
  if (!t) return false;
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  return probe.free;
}

// The server file beside this program.
inline std::wstring serverFile() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L'\\') + 1) + L"Pravex.dll";
}

// The server's registration entry points. At the end the registration is put back as the test
// run made it: for the machine, and none for the user.
class ServerEntryPoints {
 public:
  ServerEntryPoints() : module_(LoadLibraryW(serverFile().c_str())) {
    if (!module_) return;
    registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
    unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
    install = reinterpret_cast<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllInstall")));
  }
  ~ServerEntryPoints() {
    if (install) install(FALSE, L"user");
    if (registerServer) registerServer();
    if (module_) FreeLibrary(module_);
  }
  ServerEntryPoints(const ServerEntryPoints&) = delete;
  ServerEntryPoints& operator=(const ServerEntryPoints&) = delete;

  HRESULT(WINAPI* registerServer)() = nullptr;
  HRESULT(WINAPI* unregisterServer)() = nullptr;
  HRESULT(WINAPI* install)(BOOL, LPCWSTR) = nullptr;

 private:
  HMODULE module_;
};

// A printer service object as a control object uses it: created, opened with the fake control
// object, and called late bound.
class PrinterObject {
 public:
  PrinterObject() : co(FakeControlObject::create()) {}
  ~PrinterObject() {
    so.reset();
    co->setOnInvoke(nullptr);
    co->Release();
  }
  PrinterObject(const PrinterObject&) = delete;
  PrinterObject& operator=(const PrinterObject&) = delete;

  // Creates the object by ProgID (the registered server) or by class id (the factories of this
  // program, when it registered them).
  bool create() {
    so = LateBound::create(kProgId);
    return static_cast<bool>(so);
  }
  bool create(REFCLSID clsid) {
    so = LateBound::create(clsid);
    return static_cast<bool>(so);
  }

  long open(const std::wstring& deviceName, const wchar_t* deviceClass = L"POSPrinter") {
    return so.call(L"OpenService", {deviceClass, deviceName, co}).asLong();
  }
  long open(const TestRegKey& entry) { return open(entry.name()); }
  long close() { return so.call(L"Close").asLong(); }
  long claim(long timeout = 5000) { return so.call(L"ClaimDevice", {timeout}).asLong(); }
  long release() { return so.call(L"ReleaseDevice").asLong(); }
  long enable(bool on = true) { return so.setNumber(kDeviceEnabled, on ? 1 : 0); }
  long openResult() { return so.call(L"GetOpenResult").asLong(); }

  LateBound so;
  FakeControlObject* co;
};

// One whole cycle (open, claim, enable, close) on a fresh object of kind P, before a test counts
// threads: what lives as long as the process starts here (Wine's threads for sockets and COM, the
// watcher thread that the test framework starts for scoped traces).
template <class P>
void cycleOnce(const TestRegKey& entry) {
  SCOPED_TRACE("warm-up");
  P warmUp;
  ASSERT_TRUE(warmUp.create());
  ASSERT_EQ(warmUp.open(entry), 0);
  ASSERT_EQ(warmUp.claim(), 0);
  ASSERT_EQ(warmUp.enable(), 0);
  ASSERT_EQ(warmUp.close(), 0);
}

// What the application printed (and the printer's settings), without the device's own traffic.
using printersim::isStatusTraffic;

inline std::vector<std::string> printCommands(const std::vector<printersim::Command>& commands) {
  std::vector<std::string> out;
  for (const printersim::Command& c : commands)
    if (!isStatusTraffic(c.name)) out.push_back(c.name);
  return out;
}

inline std::vector<std::string> printCommands(const printersim::Printer& printer) {
  return printCommands(printer.commands());
}

// The bytes of those commands, in order.
inline printersim::Bytes printBytes(const printersim::Printer& printer) {
  printersim::Bytes out;
  for (const printersim::Command& c : printer.commands())
    if (!isStatusTraffic(c.name)) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

// Waits (pumping) until pred holds or ms pass; answers pred's last value.
template <class Pred>
bool waitUntil(Pred pred, DWORD ms) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start >= ms) return pred();
    testsupport::pumpFor(10);
  }
  return true;
}

// Wine does not make the appends of several processes to one file atomic: a line this program
// writes to a trace file that other programs of the run write at the same moment (the default
// file) may be overwritten. Runs write, which writes a line holding needle into the file that read
// reads, until the line is there, at most three times; whether it came.
template <class Write, class Read>
bool lineLands(Write write, Read read, const std::string& needle) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    write();
    if (read().find(needle) != std::string::npos) return true;
  }
  return false;
}

// One model of each status family.
inline std::vector<std::string> familyModels() {
  return {"ZEB-M21", "ZEB-M30", "ZEB-M50", "ZOK-D20", "ZOK-D10"};
}

inline std::string testName(std::string text) {
  std::replace(text.begin(), text.end(), '-', '_');
  return text;
}

}  // namespace printertest
