// A stand-in for the OPOS common control objects of POSPrinter and CashDrawer, for the tests of
// Tillset's Test buttons. It does what a control object does for the members the program calls:
// Open finds the device entry under "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>", creates
// the service object by the ProgID in the key's default value and hands itself to OpenService
// as the target of the service object's events; the other members go on to the service object,
// properties through GetPropertyNumber / SetPropertyNumber with the standard property indexes.
//
// It answers for the control objects' interface ids with its IDispatch, so callers reach it late
// bound only. Every member called is recorded for the tests (StandInCallLog).
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fakeco.h"
#include "latebound.h"

namespace {

// Class and interface ids this library serves. DllGetClassObject matches the class ids, and
// ControlObject::QueryInterface answers for the interface ids.
const CLSID kPrinterClass = {0xCCB90152, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const IID kPrinterInterface = {0xCCB96151, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const CLSID kDrawerClass = {0xCCB90042, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const IID kDrawerInterface = {0xCCB94041, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};

// OPOS result codes and property indexes used here.
const long kClosed = 101;
// Answered when the key has no string default value, when the ProgID cannot be created, or when
// OpenService's result gives no number.
const long kNoService = 104;
// Answered by Open while a service object is already open.
const long kIllegal = 106;
// Answered for an empty device name or a missing registry key.
const long kNoExist = 109;
// Property indexes passed to the service object's getNumber and setNumber.
const long kDeviceEnabledIndex = 3;
const long kResultCodeIndex = 6;
const long kResultCodeExtendedIndex = 7;
const long kPowerNotifyIndex = 13;

// Ids start at 1 and run without gaps. Invoke takes kOpen to kResultCodeExtended as its own
// members and passes every other id to the event target, so a new member needs that range check
// widened.
enum Member : DISPID {
  kOpen = 1,
  kClose,
  kClaimDevice,
  kReleaseDevice,
  kCheckHealth,
  kDeviceEnabled,
  kPowerNotify,
  kResultCode,
  kResultCodeExtended,
};

struct MemberName {
  DISPID id;
  const wchar_t* name;
};
// GetIDsOfNames compares these case-insensitively.
const MemberName kMembers[] = {
    {kOpen, L"Open"},
    {kClose, L"Close"},
    {kClaimDevice, L"ClaimDevice"},
    {kReleaseDevice, L"ReleaseDevice"},
    {kCheckHealth, L"CheckHealth"},
    {kDeviceEnabled, L"DeviceEnabled"},
    {kPowerNotify, L"PowerNotify"},
    {kResultCode, L"ResultCode"},
    {kResultCodeExtended, L"ResultCodeExtended"},
};

std::mutex g_logLock;
std::vector<std::wstring> g_log;
// Live ControlObject count, changed with interlocked calls; it decides DllCanUnloadNow and is
// returned by StandInObjectCount.
volatile LONG g_objects = 0;

// Lines may come from different threads, so each append takes the lock.
void record(const std::wstring& line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  g_log.push_back(line);
}

// The argument as the type wanted; false when it is missing or does not convert.
bool argumentAs(DISPPARAMS* params, UINT index, VARTYPE type, VARIANT& out) {
  // out is initialised before any return, so a caller holding it after a failure has an empty
  // VARIANT.
  VariantInit(&out);
  if (!params || index >= params->cArgs) return false;
  // Arguments come last first.
  VARIANT* source = &params->rgvarg[params->cArgs - 1 - index];
  // Converts into out. For VT_BSTR the caller owns the resulting string and must clear out, as the
  // kOpen case does.
  return SUCCEEDED(VariantChangeType(&out, source, 0, type));
}

// Created with one reference, which the factory drops after handing out its own. It owns one
// reference to events_ and the service object in so_.
class ControlObject final : public IDispatch {
 public:
  ControlObject(const wchar_t* deviceClass, REFIID interfaceId)
      : refs_(1), deviceClass_(deviceClass), interface_(interfaceId),
        events_(testsupport::FakeControlObject::create()) {
    InterlockedIncrement(&g_objects);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // All three ids give the same IDispatch pointer, so callers using the control object's
    // interface id still reach members only through GetIDsOfNames and Invoke.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, interface_))
      return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  // The object deletes itself when its count reaches zero.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // No type information is offered, so callers must look ids up by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    try {
      if (!names || !ids) return E_POINTER;
      HRESULT hr = S_OK;
      // Each name is resolved on its own. A name matched neither here nor by the event target gets
      // DISPID_UNKNOWN, and the call answers DISP_E_UNKNOWNNAME while still filling the other ids.
      for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const MemberName& m : kMembers)
          if (names[i] && _wcsicmp(names[i], m.name) == 0) ids[i] = m.id;
        // The names the service object asks for are the event target's.
        if (ids[i] == DISPID_UNKNOWN && FAILED(events_->GetIDsOfNames(riid, &names[i], 1, lcid, &ids[i])))
          hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    try {
      // The service object received this object in OpenService; its event calls carry ids outside
      // this range and go on to the event target.
      if (id < kOpen || id > kResultCodeExtended)
        return events_->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
      return member(static_cast<Member>(id), flags, params, result);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  // Private, so only Release can delete. The destructor drops the service object first, then
  // releases the event target's reference, then lowers the live count.
  ~ControlObject() {
    so_.reset();
    events_->Release();
    InterlockedDecrement(&g_objects);
  }

  // A null result is allowed and leaves nothing written.
  static void setLong(VARIANT* result, long value) {
    if (!result) return;
    VariantInit(result);
    V_VT(result) = VT_I4;
    V_I4(result) = value;
  }

  HRESULT member(Member id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    VARIANT arg;
    switch (id) {
      case kOpen: {
        if (!argumentAs(params, 0, VT_BSTR, arg)) return DISP_E_BADPARAMCOUNT;
        // SysStringLen gives the length, so the whole BSTR is copied before arg is cleared.
        std::wstring name(V_BSTR(&arg), SysStringLen(V_BSTR(&arg)));
        VariantClear(&arg);
        long rc = open(name);
        record(L"Open(" + name + L")=" + std::to_wstring(rc));
        setLong(result, rc);
        return S_OK;
      }
      case kClose: {
        // Close with nothing open answers kClosed. After a close, so_ is empty again, so Open can
        // run once more.
        long rc = kClosed;
        if (so_) {
          rc = so_.call(L"Close").asLong(kIllegal);
          so_.reset();
        }
        record(L"Close=" + std::to_wstring(rc));
        setLong(result, rc);
        return S_OK;
      }
      case kClaimDevice:
      case kCheckHealth: {
        if (!argumentAs(params, 0, VT_I4, arg)) return DISP_E_BADPARAMCOUNT;
        const long value = V_I4(&arg);
        const wchar_t* name = id == kClaimDevice ? L"ClaimDevice" : L"CheckHealth";
        // Both members forward their one long argument to the service object under the same name;
        // with nothing open they answer kClosed without a call.
        long rc = so_ ? so_.call(name, {value}).asLong(kIllegal) : kClosed;
        record(std::wstring(name) + L"(" + std::to_wstring(value) + L")=" + std::to_wstring(rc));
        setLong(result, rc);
        return S_OK;
      }
      case kReleaseDevice: {
        long rc = so_ ? so_.call(L"ReleaseDevice").asLong(kIllegal) : kClosed;
        record(L"ReleaseDevice=" + std::to_wstring(rc));
        setLong(result, rc);
        return S_OK;
      }
      case kDeviceEnabled:
        // A put is logged even when nothing is open; it reaches the service object only when one
        // is.
        if (put) {
          if (!argumentAs(params, 0, VT_BOOL, arg)) return DISP_E_BADPARAMCOUNT;
          const bool on = V_BOOL(&arg) != VARIANT_FALSE;
          if (so_) so_.setNumber(kDeviceEnabledIndex, on ? 1 : 0);
          record(std::wstring(L"DeviceEnabled=") + (on ? L"true" : L"false"));
          return S_OK;
        } else {
          // The getter reads false while nothing is open.
          const bool on = so_ && so_.getNumber(kDeviceEnabledIndex) != 0;
          record(std::wstring(L"DeviceEnabled?") + (on ? L"true" : L"false"));
          if (result) {
            VariantInit(result);
            V_VT(result) = VT_BOOL;
            V_BOOL(result) = on ? VARIANT_TRUE : VARIANT_FALSE;
          }
          return S_OK;
        }
      case kPowerNotify:
        if (put) {
          if (!argumentAs(params, 0, VT_I4, arg)) return DISP_E_BADPARAMCOUNT;
          if (so_) so_.setNumber(kPowerNotifyIndex, V_I4(&arg));
          record(L"PowerNotify=" + std::to_wstring(V_I4(&arg)));
          return S_OK;
        }
        // The getter is not logged and reads 0 while nothing is open.
        setLong(result, so_ ? so_.getNumber(kPowerNotifyIndex) : 0);
        return S_OK;
      case kResultCode:
      case kResultCodeExtended: {
        // Both result codes can only be read.
        if (put) return DISP_E_MEMBERNOTFOUND;
        long value = 0;
        if (id == kResultCode) value = so_ ? so_.getNumber(kResultCodeIndex) : kClosed;
        else value = so_ ? so_.getNumber(kResultCodeExtendedIndex) : 0;
        record(std::wstring(id == kResultCode ? L"ResultCode?" : L"ResultCodeExtended?") +
               std::to_wstring(value));
        setLong(result, value);
        return S_OK;
      }
    }
    // Answered for any Member value the switch does not handle.
    return DISP_E_MEMBERNOTFOUND;
  }

  long open(const std::wstring& deviceName) {
    // The open service object is kept, and kIllegal is answered.
    if (so_) return kIllegal;
    // For example, "SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\" followed by the device name.
    const std::wstring path =
        L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + deviceClass_ + L"\\" + deviceName;
    HKEY key = nullptr;
    if (deviceName.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return kNoExist;
    wchar_t progId[256] = {};
    // The array starts zeroed and one wchar_t is kept out of reach, so the value read is always
    // terminated.
    DWORD bytes = sizeof progId - sizeof(wchar_t);
    DWORD type = 0;
    LONG read = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(progId), &bytes);
    RegCloseKey(key);
    // Only a REG_SZ default value is taken as the ProgID.
    if (read != ERROR_SUCCESS || type != REG_SZ) return kNoService;
    testsupport::LateBound so = testsupport::LateBound::create(progId);
    if (!so) return kNoService;
    // This object is passed as the event target. A non-zero answer is returned as it stands, and
    // so is dropped, leaving so_ empty.
    long rc = so.call(L"OpenService", {deviceClass_, deviceName, static_cast<IDispatch*>(this)})
                  .asLong(kNoService);
    if (rc != 0) return rc;
    // so_ is set only after OpenService answers 0.
    so_ = std::move(so);
    return 0;
  }

  volatile LONG refs_;
  std::wstring deviceClass_;
  IID interface_;
  testsupport::FakeControlObject* events_;
  testsupport::LateBound so_;
};

// One static factory per device class, each creating control objects for its class name and
// interface id.
class Factory final : public IClassFactory {
 public:
  Factory(const wchar_t* deviceClass, REFIID interfaceId)
      : deviceClass_(deviceClass), interface_(interfaceId) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Static objects: counting is not needed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    try {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      // The new object starts at one reference and QueryInterface adds one on success. Release
      // then drops the creation reference, so a failed query deletes the object and a good one
      // leaves only the caller's reference.
      ControlObject* object = new ControlObject(deviceClass_, interface_);
      HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    } catch (...) {
      // Any exception, whether from new or from the constructor, is answered as E_OUTOFMEMORY.
      return E_OUTOFMEMORY;
    }
  }
  // Locks are not counted; DllCanUnloadNow looks only at live control objects.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const wchar_t* deviceClass_;
  IID interface_;
};

// These class names go into the registry path that Open reads.
Factory g_printerFactory(L"POSPrinter", kPrinterInterface);
Factory g_drawerFactory(L"CashDrawer", kDrawerInterface);

}  // namespace

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each class id gets its factory; the factory's QueryInterface answers for IUnknown and
    // IClassFactory only.
    if (IsEqualCLSID(clsid, kPrinterClass)) return g_printerFactory.QueryInterface(iid, ppv);
    if (IsEqualCLSID(clsid, kDrawerClass)) return g_drawerFactory.QueryInterface(iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The static factories are not counted; unloading depends only on live control objects.
STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// The members called since the last clear, one a line ("Open(name)=0", "PowerNotify=1",
// "DeviceEnabled=true", "DeviceEnabled?true", "ClaimDevice(5000)=112", ...). Copies what fits
// into out (terminated) and answers the length of the whole text.
int __stdcall StandInCallLog(wchar_t* out, int capacity) {
  // Example: a log holding only "Close=101" gives the text "Close=101\n", length 10. With capacity
  // 5, four characters and a terminator are copied and 10 is returned, so the caller can retry
  // with the returned length plus 1.
  try {
    std::wstring text;
    {
      std::lock_guard<std::mutex> hold(g_logLock);
      for (const std::wstring& line : g_log) text += line + L"\n";
    }
    if (out && capacity > 0) {
      // One place is kept for the terminator.
      const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
      std::copy(text.begin(), text.begin() + n, out);
      out[n] = L'\0';
    }
    return static_cast<int>(text.size());
  } catch (...) {
    // -1 reports an exception, such as a failed allocation while building the text.
    return -1;
  }
}

// Empties the log under the same lock; an exception leaves the log as it was.
void __stdcall StandInClearLog() {
  try {
    std::lock_guard<std::mutex> hold(g_logLock);
    g_log.clear();
  } catch (...) {
  }
}

// Control objects alive in this process.
int __stdcall StandInObjectCount() { return static_cast<int>(g_objects); }

}  // extern "C"
