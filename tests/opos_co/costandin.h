#pragma once
// The test side of the control-object stand-in (OposCoStandIn.dll beside the test program):
// loads it and registers its POSPrinter and CashDrawer classes for this process only
// (CoRegisterClassObject), so that CoCreateInstance of the control objects' class ids reaches it
// here while other test programs, running at the same time, still find no such class. The
// registration belongs to the apartment of the thread that made the object.
#include <windows.h>
#include <ole2.h>

#include <sstream>
#include <string>
#include <vector>

namespace costandin {

const CLSID kPrinterClass = {0xCCB90152, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const CLSID kDrawerClass = {0xCCB90042, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};

class Registration {
 public:
  Registration() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"OposCoStandIn.dll";
    module_ = LoadLibraryW(path.c_str());
    if (!module_) return;
    getClassObject_ = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    log_ = reinterpret_cast<CallLog>(reinterpret_cast<void*>(GetProcAddress(module_, "StandInCallLog")));
    clear_ = reinterpret_cast<ClearLog>(reinterpret_cast<void*>(GetProcAddress(module_, "StandInClearLog")));
    objects_ = reinterpret_cast<ObjectCount>(
        reinterpret_cast<void*>(GetProcAddress(module_, "StandInObjectCount")));
    if (!getClassObject_ || !log_ || !clear_ || !objects_) return;
    ok_ = add(kPrinterClass, printerCookie_) && add(kDrawerClass, drawerCookie_);
    clear();
  }
  ~Registration() {
    if (printerCookie_) CoRevokeClassObject(printerCookie_);
    if (drawerCookie_) CoRevokeClassObject(drawerCookie_);
    // The module stays: objects the program let go of may still be running down.
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  bool ok() const { return ok_; }
  // The members called since the last clear, one entry each.
  std::vector<std::wstring> calls() const {
    std::vector<std::wstring> lines;
    if (!log_) return lines;
    std::wstring text(static_cast<size_t>(log_(nullptr, 0)) + 1, L'\0');
    log_(&text[0], static_cast<int>(text.size()));
    std::wistringstream in(text.c_str());
    std::wstring line;
    while (std::getline(in, line))
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  void clear() const {
    if (clear_) clear_();
  }
  int objects() const { return objects_ ? objects_() : -1; }

 private:
  typedef HRESULT(__stdcall* GetClassObject)(REFCLSID, REFIID, void**);
  typedef int(__stdcall* CallLog)(wchar_t*, int);
  typedef void(__stdcall* ClearLog)();
  typedef int(__stdcall* ObjectCount)();

  bool add(REFCLSID clsid, DWORD& cookie) {
    IUnknown* factory = nullptr;
    if (FAILED(getClassObject_(clsid, IID_IUnknown, reinterpret_cast<void**>(&factory)))) return false;
    HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    return SUCCEEDED(hr);
  }

  HMODULE module_ = nullptr;
  GetClassObject getClassObject_ = nullptr;
  CallLog log_ = nullptr;
  ClearLog clear_ = nullptr;
  ObjectCount objects_ = nullptr;
  DWORD printerCookie_ = 0;
  DWORD drawerCookie_ = 0;
  bool ok_ = false;
};

}  // namespace costandin
