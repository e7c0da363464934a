// possample: what a point-of-sale program does at the end of a sale, through the registered
// service objects: print the receipt and open the cash drawer.
//
//   possample --printer NAME --drawer NAME --address 127.0.0.N
//
// No OPOS control object ships with this system, so this program plays its part: it finds each
// device's entry under HKLM\SOFTWARE\OLEforRetail\ServiceOPOS, creates the service object named
// by the entry's default value with CoCreateInstance, calls it only through IDispatch (the result
// in pVarResult) and receives its events as the control object would (tests/support's fake
// control object), pumping messages while it waits. --address is where the simulated printer listens: both entries must lead
// there, so that the sample never prints on anything else.
//
// It prints every call with its result and every event as it arrives, and ends with 0 when all
// went well, 1 when a call failed or an Error event came (after closing what it opened), and 2
// when the arguments or the entries do not fit.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fakeco.h"
#include "latebound.h"
#include "opos.h"

using testsupport::Arg;
using testsupport::FakeCoCall;
using testsupport::FakeControlObject;
using testsupport::LateBound;

namespace {

// Property indexes.
const long kDeviceEnabled = 3;
const long kOutputID = 5;
const long kResultCodeExtended = 7;
const long kPowerNotify = 13;
const long kAsyncMode = 8001;
const long kDrawerOpened = 1001;
const long kMapMode = 8013;

const long kReceipt = 2;        // the receipt station
const long kMapDots = 1;        // MapMode: sizes in printer dots
const long kCentred = -2;       // PTR_BM_CENTER, PTR_BC_CENTER
const long kTextBelow = -13;    // PTR_BC_TEXT_BELOW
// The shop's logo (a small gray picture, halftoned by the service object), three dots a pixel.
const wchar_t* const kLogoFile = L"demologo.bmp";
const long kLogoWidth = 288;
// The receipt number as Code 128: 60 dots high, as wide as its 79 modules of 6 dots.
const long kBarcodeHeight = 60;
const long kBarcodeWidth = 474;

const wchar_t* const kServiceOpos = L"SOFTWARE\\OLEforRetail\\ServiceOPOS";
const wchar_t* const kEsc = L"\x1B";

std::string narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::wstring wide(const char* s) {
  std::string n(s);
  return std::wstring(n.begin(), n.end());
}

// The output: one line per call or event. A call's line is begun before the call and ended with
// its result; events that come meanwhile go on lines of their own and the result follows them.
class Log {
 public:
  void begin(const std::string& device, const std::string& call) {
    pending_ = "  " + device + "  " + call;
    std::printf("%s", pending_.c_str());
    std::fflush(stdout);
    open_ = true;
    interrupted_ = false;
  }
  void end(const std::string& result) {
    if (interrupted_) std::printf("%s", pending_.c_str());
    std::printf(" -> %s\n", result.c_str());
    std::fflush(stdout);
    open_ = false;
  }
  void line(const std::string& text) {
    if (open_ && !interrupted_) {
      std::printf(" ...\n");
      interrupted_ = true;
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

 private:
  std::string pending_;
  bool open_ = false;
  bool interrupted_ = false;
};

Log out;

std::string printerStatusText(long code) {
  switch (code) {
    case PTR_SUE_COVER_OPEN: return "cover open";
    case PTR_SUE_COVER_OK: return "cover closed";
    case PTR_SUE_REC_EMPTY: return "paper empty";
    case PTR_SUE_REC_NEAREMPTY: return "paper near end";
    case PTR_SUE_REC_PAPEROK: return "paper ok";
    case PTR_SUE_IDLE: return "idle";
    case OPOS_SUE_POWER_ONLINE: return "power on line";
    case OPOS_SUE_POWER_OFF_OFFLINE: return "power off or off line";
    default: return "";
  }
}

std::string drawerStatusText(long code) {
  switch (code) {
    case CASH_SUE_DRAWERCLOSED: return "drawer closed";
    case CASH_SUE_DRAWEROPEN: return "drawer open";
    case OPOS_SUE_POWER_ONLINE: return "power on line";
    case OPOS_SUE_POWER_OFF_OFFLINE: return "power off or off line";
    default: return "";
  }
}

// One device as its control object holds it: the service object, the events' target and how far
// it got.
struct Device {
  Device(const char* label, std::string (*statusText)(long))
      : label(label), statusText(statusText), co(FakeControlObject::create()) {
    // An output error is not retried here: the sale fails and the program says so.
    co->setErrorResponse(OPOS_ER_CLEAR);
    co->setOnInvoke([this](const FakeCoCall& call) { event(call); });
  }
  ~Device() {
    so.reset();
    co->setOnInvoke(nullptr);
    co->Release();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void event(const FakeCoCall& call) {
    auto arg = [&](size_t i) { return i < call.args.size() ? call.args[i].value : 0L; };
    char text[200];
    switch (call.dispId) {
      case testsupport::kSOStatusUpdate: {
        const std::string meaning = statusText(arg(0));
        std::snprintf(text, sizeof text, "event StatusUpdate %ld%s%s%s", arg(0),
                      meaning.empty() ? "" : " (", meaning.c_str(), meaning.empty() ? "" : ")");
        statusUpdates.push_back(arg(0));
        break;
      }
      case testsupport::kSOOutputComplete:
        std::snprintf(text, sizeof text, "event OutputComplete %ld", arg(0));
        outputComplete.push_back(arg(0));
        break;
      case testsupport::kSOError:
        std::snprintf(text, sizeof text, "event Error %ld/%ld, locus %ld; answered %d (clear)",
                      arg(0), arg(1), arg(2), OPOS_ER_CLEAR);
        ++errors;
        break;
      default:
        return;  // the service object reading the control object's properties
    }
    note(text);
  }

  // A line of this device's that is not a call.
  void note(const std::string& text) const { out.line("  " + std::string(label) + "  " + text); }

  const char* label;
  std::string (*statusText)(long);
  FakeControlObject* co;
  LateBound so;
  bool opened = false;
  std::vector<long> statusUpdates;
  std::vector<long> outputComplete;
  int errors = 0;
};

// A call's result: ResultCode, with the extended code when it failed; `more` adds to a success.
bool succeeded(Device& d, long rc, const std::function<std::string()>& more = nullptr) {
  if (d.so.lastHr() != S_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "failed, HRESULT 0x%08lX", static_cast<unsigned long>(d.so.lastHr()));
    out.end(text);
    return false;
  }
  if (rc == OPOS_SUCCESS) {
    out.end(more ? "0, " + more() : std::string("0"));
    return true;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%ld (extended %ld): FAILED", rc, d.so.getNumber(kResultCodeExtended));
  out.end(text);
  return false;
}

bool call(Device& d, const std::string& shown, const wchar_t* method,
          std::initializer_list<Arg> args = {},
          const std::function<std::string()>& more = nullptr) {
  out.begin(d.label, shown);
  long rc = d.so.call(method, args).asLong();
  return succeeded(d, rc, more);
}

bool setNumber(Device& d, const std::string& shown, long index, long value) {
  out.begin(d.label, shown);
  long rc = d.so.setNumber(index, value);
  return succeeded(d, rc);
}

// Dispatches what arrives (the events come as messages to this thread) until done() or ms pass.
bool pumpUntil(const std::function<bool()>& done, DWORD ms) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= ms) return done();
    testsupport::pumpFor(20);
  }
  return true;
}

// A string value of HKLM\<path>; the default value for an empty name.
bool readString(const std::wstring& path, const wchar_t* name, std::wstring& value) {
  wchar_t data[512];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return false;
  value = data;
  return true;
}

// Finds the device's entry as a control object does: the key of that name under the class key,
// whose default value is the ProgID of its service object.
bool findEntry(const std::wstring& deviceClass, const std::wstring& name, std::wstring& progId) {
  return readString(std::wstring(kServiceOpos) + L"\\" + deviceClass + L"\\" + name, L"", progId) &&
         !progId.empty();
}

std::wstring entryValue(const std::wstring& deviceClass, const std::wstring& key, const wchar_t* name) {
  std::wstring value;
  readString(std::wstring(kServiceOpos) + L"\\" + deviceClass + L"\\" + key, name, value);
  return value;
}

// The receipt, as the till's program would compose it: the logo, escape sequences for centring,
// bold, double size, columns and underline, the receipt number as a barcode, a feed and the cut.
struct ReceiptPart {
  enum Kind { Text, Picture, Barcode };
  bool async;
  std::wstring data;  // the text, the picture's file or the barcode's data
  Kind kind = Text;
};

std::vector<ReceiptPart> receipt(const std::wstring& logo) {
  const std::wstring E = kEsc;
  const std::wstring rule(42, L'-');
  return {
      {false, logo, ReceiptPart::Picture},
      {false, E + L"|cA" + E + L"|bC" + E + L"|4CDEMO CAFE\n" + E + L"|N" + E +
                  L"|cA12 Harbour Road, Lowtown\n" + E + L"|cATel 0123 456 789\n\n"},
      {false, L"Receipt 0042" + E + L"|rA2024-05-17 12:30\n" + rule + L"\n"},
      {true, L"2 x Flat white" + E + L"|rA7.00\n"},
      {true, L"1 x Croissant" + E + L"|rA2.80\n"},
      {true, L"1 x Orange juice" + E + L"|rA3.50\n"},
      {false, rule + L"\n" + E + L"|bCTOTAL" + E + L"|rA" + E + L"|2CEUR 13.30\n" + E + L"|N" +
                  L"Paid by card" + E + L"|rA13.30\n\n" + E + L"|cA" + E +
                  L"|uCThank you for your visit!\n"},
      {false, L"0042", ReceiptPart::Barcode},
      {false, E + L"|2lF" + E + L"|fP"},
  };
}

// How a print call shows in the output: the escape character as "ESC", line ends as "\n".
std::string shown(const std::wstring& data) {
  std::string s;
  for (wchar_t c : data) {
    if (c == 0x1B) s += "ESC";
    else if (c == L'\n') s += "\\n";
    else s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return s;
}

// The folder of this program, with its backslash.
std::wstring ownFolder() {
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

int usage() {
  std::fprintf(stderr, "usage: possample --printer NAME --drawer NAME --address 127.0.0.N\n");
  return 2;
}

int run(int argc, char** argv) {
  std::wstring printerName, drawerName, address;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--printer") == 0) printerName = wide(argv[i + 1]);
    else if (std::strcmp(argv[i], "--drawer") == 0) drawerName = wide(argv[i + 1]);
    else if (std::strcmp(argv[i], "--address") == 0) address = wide(argv[i + 1]);
    else return usage();
  }
  if (argc % 2 == 0 || printerName.empty() || drawerName.empty() || address.empty()) return usage();

  std::wstring printerProgId, drawerProgId;
  if (!findEntry(L"POSPrinter", printerName, printerProgId)) {
    std::fprintf(stderr, "possample: no printer entry %s\n", narrow(printerName).c_str());
    return 2;
  }
  if (!findEntry(L"CashDrawer", drawerName, drawerProgId)) {
    std::fprintf(stderr, "possample: no cash drawer entry %s\n", narrow(drawerName).c_str());
    return 2;
  }
  const std::wstring ioType = entryValue(L"POSPrinter", printerName, L"IOType");
  const std::wstring ipAddress = entryValue(L"POSPrinter", printerName, L"EthIPAddr");
  std::wstring uses = entryValue(L"CashDrawer", drawerName, L"Uses");
  if (uses.rfind(L"POSPrinter\\", 0) == 0) uses.erase(0, 11);
  if (ioType != L"Ethernet" || ipAddress != address || lstrcmpiW(uses.c_str(), printerName.c_str()) != 0) {
    std::fprintf(stderr,
                 "possample: the entries must lead to the simulated printer at %s "
                 "(printer: %s %s; the drawer uses %s)\n",
                 narrow(address).c_str(), narrow(ioType).c_str(), narrow(ipAddress).c_str(),
                 narrow(uses).c_str());
    return 2;
  }

  std::printf("This sample stands in for the OPOS control objects; the printer is simulated.\n");
  std::printf("printer  POSPrinter\\%s: %s, %s on %s:9100 (simulated)\n", narrow(printerName).c_str(),
              narrow(printerProgId).c_str(),
              narrow(entryValue(L"POSPrinter", printerName, L"Model")).c_str(), narrow(address).c_str());
  std::printf("drawer   CashDrawer\\%s: %s, on that printer's connector %s\n\n",
              narrow(drawerName).c_str(), narrow(drawerProgId).c_str(),
              narrow(entryValue(L"CashDrawer", drawerName, L"Drawer")).c_str());
  std::fflush(stdout);

  Device printer("printer", printerStatusText);
  Device drawer("drawer ", drawerStatusText);  // the blank lines its output up with the printer's
  // Everything opened is closed again on the way out, whatever failed.
  struct Closer {
    std::vector<Device*> devices;
    ~Closer() {
      for (auto d = devices.rbegin(); d != devices.rend(); ++d)
        if ((*d)->opened) call(**d, "Close()", L"Close");
    }
  } closer{{&printer, &drawer}};

  auto create = [](Device& d, const std::wstring& progId) {
    out.begin(d.label, "CoCreateInstance(" + narrow(progId) + ")");
    d.so = LateBound::create(progId.c_str());
    if (!d.so) {
      char text[64];
      std::snprintf(text, sizeof text, "failed, HRESULT 0x%08lX", static_cast<unsigned long>(d.so.lastHr()));
      out.end(text);
      return false;
    }
    out.end("ok");
    return true;
  };
  auto start = [&](Device& d, const wchar_t* deviceClass, const std::wstring& key) {
    if (!create(d, deviceClass == std::wstring(L"POSPrinter") ? printerProgId : drawerProgId)) return false;
    out.begin(d.label, "OpenService(\"" + narrow(deviceClass) + "\", \"" + narrow(key) + "\")");
    long rc = d.so.call(L"OpenService", {deviceClass, key, static_cast<IDispatch*>(d.co)}).asLong();
    d.opened = rc == OPOS_SUCCESS;
    return succeeded(d, rc) && call(d, "ClaimDevice(1000)", L"ClaimDevice", {1000}) &&
           setNumber(d, "PowerNotify = 1", kPowerNotify, OPOS_PN_ENABLED) &&
           setNumber(d, "DeviceEnabled = 1", kDeviceEnabled, 1);
  };
  auto stop = [&](Device& d) {
    bool ok = setNumber(d, "DeviceEnabled = 0", kDeviceEnabled, 0) &&
              call(d, "ReleaseDevice()", L"ReleaseDevice") && call(d, "Close()", L"Close");
    if (ok) d.opened = false;
    return ok;
  };

  if (!start(printer, L"POSPrinter", printerName) || !start(drawer, L"CashDrawer", drawerName)) return 1;
  // The picture's width and the barcode's sizes are given in dots.
  if (!setNumber(printer, "MapMode = 1", kMapMode, kMapDots)) return 1;

  // The receipt: the synchronous parts return once printed; the asynchronous ones are queued and
  // confirmed by an OutputComplete event each, which the program waits for before it prints
  // synchronously again.
  bool async = false;
  std::vector<long> queued;
  size_t confirmed = 0;
  auto confirmQueued = [&]() {
    if (confirmed == queued.size()) return true;
    printer.note("waiting for the OutputComplete events");
    if (!pumpUntil([&] { return printer.outputComplete.size() >= queued.size() || printer.errors; }, 60000) ||
        printer.errors) {
      printer.note("the queued output was not confirmed");
      return false;
    }
    confirmed = queued.size();
    return true;
  };
  for (const ReceiptPart& part : receipt(ownFolder() + kLogoFile)) {
    if (part.async != async) {
      if (!part.async && !confirmQueued()) return 1;
      if (!setNumber(printer, part.async ? "AsyncMode = 1" : "AsyncMode = 0", kAsyncMode, part.async ? 1 : 0))
        return 1;
      async = part.async;
    }
    auto outputId = [&]() {
      queued.push_back(printer.so.getNumber(kOutputID));
      return "OutputID " + std::to_string(queued.back());
    };
    const std::function<std::string()> more = async ? std::function<std::string()>(outputId) : nullptr;
    bool printed = false;
    switch (part.kind) {
      case ReceiptPart::Text:
        printed = call(printer, "PrintNormal(2, \"" + shown(part.data) + "\")", L"PrintNormal",
                       {kReceipt, part.data}, more);
        break;
      case ReceiptPart::Picture:
        printed = call(printer, "PrintBitmap(2, \"" + narrow(part.data) + "\", " + std::to_string(kLogoWidth) +
                                    ", " + std::to_string(kCentred) + ")",
                       L"PrintBitmap", {kReceipt, part.data, kLogoWidth, kCentred}, more);
        break;
      case ReceiptPart::Barcode:
        printed = call(printer,
                       "PrintBarCode(2, \"" + narrow(part.data) + "\", " + std::to_string(PTR_BCS_Code128) + ", " +
                           std::to_string(kBarcodeHeight) + ", " + std::to_string(kBarcodeWidth) + ", " +
                           std::to_string(kCentred) + ", " + std::to_string(kTextBelow) + ")",
                       L"PrintBarCode",
                       {kReceipt, part.data, static_cast<long>(PTR_BCS_Code128), kBarcodeHeight, kBarcodeWidth,
                        kCentred, kTextBelow},
                       more);
        break;
    }
    if (!printed) return 1;
  }
  if (!confirmQueued() || printer.errors) return 1;

  // The drawer: opened, then the program waits (pumping, so the events keep coming) until the
  // cashier closes it; it starts beeping after 10 s. The StatusUpdate that says so may still be on
  // its way when the wait returns.
  if (!call(drawer, "OpenDrawer()", L"OpenDrawer", {},
            [&] { return "DrawerOpened " + std::to_string(drawer.so.getNumber(kDrawerOpened)); }))
    return 1;
  if (!call(drawer, "WaitForDrawerClose(10000, 1000, 200, 500)", L"WaitForDrawerClose",
            {10000L, 1000L, 200L, 500L},
            [&] { return "DrawerOpened " + std::to_string(drawer.so.getNumber(kDrawerOpened)); }))
    return 1;
  if (!pumpUntil([&] { return !drawer.statusUpdates.empty() && drawer.statusUpdates.back() == CASH_SUE_DRAWERCLOSED; },
                 10000)) {
    drawer.note("no StatusUpdate for the closed drawer");
    return 1;
  }

  if (!stop(drawer) || !stop(printer)) return 1;

  std::printf("\nOutputComplete events: %u for %u asynchronous requests; drawer status updates:",
              static_cast<unsigned>(printer.outputComplete.size()), static_cast<unsigned>(queued.size()));
  for (long s : drawer.statusUpdates) std::printf(" %ld", s);
  std::printf("\n");
  return printer.errors || drawer.errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    _setmode(_fileno(stdout), _O_BINARY);
    testsupport::ComApartment apartment;
    if (FAILED(apartment.result())) {
      std::fprintf(stderr, "possample: CoInitializeEx failed\n");
      return 1;
    }
    int rc = run(argc, argv);
    std::printf("possample: exit status %d\n", rc);
    std::fflush(stdout);
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "possample: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "possample: unexpected failure\n");
    return 1;
  }
}
