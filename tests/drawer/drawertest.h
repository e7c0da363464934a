#pragma once
// What the cash drawer service object's tests share: drawer entries in the real registry that
// name a printer entry on a simulated printer in "Uses", and a drawer object driven late bound,
// as a control object drives it, with the fake control object as its events' target.
#include "printertest.h"
#include "tempdir.h"

#include <string>
#include <vector>

namespace drawertest {

using printertest::Line;
using printertest::narrow;
using printertest::wide;
using testsupport::FakeControlObject;
using testsupport::LateBound;
using testsupport::TestRegKey;

inline const wchar_t* const kDrawerProgId = L"VELK.OPOS.Drawer";

// Property indexes of the drawer.
const long kDrawerOpened = 1001;
const long kCapStatus = 1501;
const long kCapStatusMultiDrawerDetect = 1502;
const long kCheckHealthText = 1000001;

// Status update codes.
const long kDrawerClosed = 0;
const long kDrawerOpen = 1;

// How "Uses" names the printer entry.
enum class UsesForm { Bare, WithClass };

// A drawer entry that names the printer entry in "Uses"; everything else comes from there.
inline TestRegKey drawerEntry(const TestRegKey& printer, UsesForm form = UsesForm::Bare,
                              const std::wstring& stem = L"CdTest") {
  TestRegKey entry = TestRegKey::device(L"CashDrawer", stem);
  entry.setDefault(kDrawerProgId);
  entry.setString(L"Uses", (form == UsesForm::WithClass ? L"POSPrinter\\" : L"") + printer.name());
  return entry;
}

// The drawers' claim on that port, in every process.
inline std::wstring drawerClaimName(Line line, int n) {
  return std::wstring(L"VELKPravex_CDClaim_") + (line == Line::Tcp ? L"Ethernet#" : L"RS232#") +
         std::to_wstring(n);
}

// A drawer service object as a control object uses it: created, opened with the fake control
// object, and called late bound.
class DrawerObject {
 public:
  DrawerObject() : co(FakeControlObject::create()) {}
  ~DrawerObject() {
    so.reset();
    co->setOnInvoke(nullptr);
    co->Release();
  }
  DrawerObject(const DrawerObject&) = delete;
  DrawerObject& operator=(const DrawerObject&) = delete;

  // By ProgID (the registered server) or by class id (the factories this program registered).
  bool create() {
    so = LateBound::create(kDrawerProgId);
    return static_cast<bool>(so);
  }
  bool create(REFCLSID clsid) {
    so = LateBound::create(clsid);
    return static_cast<bool>(so);
  }

  long open(const std::wstring& deviceName, const wchar_t* deviceClass = L"CashDrawer") {
    return so.call(L"OpenService", {deviceClass, deviceName, co}).asLong();
  }
  long open(const TestRegKey& entry) { return open(entry.name()); }
  long close() { return so.call(L"Close").asLong(); }
  long claim(long timeout = 5000) { return so.call(L"ClaimDevice", {timeout}).asLong(); }
  long release() { return so.call(L"ReleaseDevice").asLong(); }
  long enable(bool on = true) { return so.setNumber(printertest::kDeviceEnabled, on ? 1 : 0); }
  long openResult() { return so.call(L"GetOpenResult").asLong(); }
  long openDrawer() { return so.call(L"OpenDrawer").asLong(); }
  long waitForClose(long timeout, long frequency = 1000, long duration = 0, long delay = 50) {
    return so.call(L"WaitForDrawerClose", {timeout, frequency, duration, delay}).asLong();
  }
  long checkHealth(long level) { return so.call(L"CheckHealth", {level}).asLong(); }
  long drawerOpened() { return so.getNumber(kDrawerOpened); }

  // The StatusUpdate codes delivered so far, in order.
  std::vector<long> statusUpdates() const {
    std::vector<long> codes;
    for (const auto& call : co->callsOf(testsupport::kSOStatusUpdate))
      if (!call.args.empty()) codes.push_back(call.args[0].value);
    return codes;
  }
  // Waits (pumping, so that events are delivered) until `count` StatusUpdate events arrived.
  bool waitForStatusUpdates(size_t count, DWORD ms = 10000) const {
    return co->waitForCalls(count, testsupport::kSOStatusUpdate, ms);
  }

  LateBound so;
  FakeControlObject* co;
};

// The files of the folder `dir` (ending in a backslash) whose names hold `name`, read whole and
// joined.
inline std::string traceTextIn(const std::wstring& dir, const std::wstring& name) {
  std::string all;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"*" + name + L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return all;
  do {
    all += testsupport::readFile(dir + found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return all;
}

// The same for the trace folder `folder` of the installation folder.
inline std::string traceText(const std::wstring& folder, const std::wstring& name) {
  return traceTextIn(testsupport::installLocation() + folder + L"\\", name);
}

}  // namespace drawertest
