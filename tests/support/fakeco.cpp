/*
 * Answers late-bound calls the way a control object would, so that tests can watch what a service
 * object sends it. A caller first resolves names through GetIDsOfNames, which checks the fixed
 * member table and the list of members switched off. It then calls Invoke, which records each call
 * under the lock and runs the scripted callback with the lock released. After that, Invoke answers
 * the two properties or writes the scripted ErrorResponse back, and signals the event that
 * waitForCalls sleeps on. The setters, readers and waits share one mutex, so a test thread can
 * read the record while calls arrive on another thread.
 */
#include "fakeco.h"

#include <algorithm>

namespace testsupport {

namespace {

struct Member {
  const wchar_t* name;
  DISPID id;
};

// Both lookup directions use this table: GetIDsOfNames maps name to id, and memberName maps id to
// name. An id not in the table becomes an empty name, which Invoke treats as an unknown member.
const Member kMembers[] = {
    {L"SOData", kSOData},
    {L"SOError", kSOError},
    {L"SOOutputComplete", kSOOutputComplete},
    {L"SOStatusUpdate", kSOStatusUpdate},
    {L"SODirectIO", kSODirectIO},
    {L"ControlObjectDescription", kControlObjectDescription},
    {L"ControlObjectVersion", kControlObjectVersion},
};

bool sameName(const std::wstring& a, const std::wstring& b) {
  // The final TRUE makes the ordinal comparison ignore case, so "sodata" resolves to kSOData, just
  // as "SOData" does.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Copies the argument at the moment of the call, so later writes through a by-reference pointer do
// not change what was recorded. Types not listed keep only their vt.
FakeCoArg readArg(const VARIANT& v) {
  FakeCoArg arg;
  arg.vt = V_VT(&v);
  switch (V_VT(&v)) {
    case VT_I4: arg.value = V_I4(&v); break;
    case VT_I2: arg.value = V_I2(&v); break;
    // The raw VARIANT_BOOL is stored, so true is recorded as -1, not 1.
    case VT_BOOL: arg.value = V_BOOL(&v); break;
    // A null by-reference pointer is recorded as 0 instead of being read.
    case VT_I4 | VT_BYREF: arg.value = V_I4REF(&v) ? *V_I4REF(&v) : 0; break;
    // The length comes from SysStringLen, so embedded nulls are kept. A null BSTR has length 0 and
    // is recorded as empty text.
    case VT_BSTR: arg.text.assign(V_BSTR(&v) ? V_BSTR(&v) : L"", SysStringLen(V_BSTR(&v))); break;
    case VT_BSTR | VT_BYREF:
      if (V_BSTRREF(&v) && *V_BSTRREF(&v)) arg.text = *V_BSTRREF(&v);
      break;
    default: break;
  }
  return arg;
}

}  // namespace

FakeControlObject* FakeControlObject::create() {
  FakeControlObject* co = new FakeControlObject();
  // The count starts at 0 in the constructor, so this AddRef gives the caller the one reference it
  // must Release.
  co->AddRef();
  return co;
}

FakeControlObject::FakeControlObject()
    : refs_(0),
      callEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      description_(L"Fake control object"),
      version_(1014001),
      hasErrorResponse_(false),
      errorResponse_(0) {}

FakeControlObject::~FakeControlObject() {
  if (callEvent_) CloseHandle(callEvent_);
}

HRESULT STDMETHODCALLTYPE FakeControlObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeControlObject::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE FakeControlObject::Release() {
  LONG n = InterlockedDecrement(&refs_);
  // The object deletes itself when the last reference goes. After that, n is read only from the
  // local variable.
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT STDMETHODCALLTYPE FakeControlObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeControlObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FakeControlObject::GetIDsOfNames(REFIID riid, LPOLESTR* names,
                                                           UINT count, LCID, DISPID* ids) {
  try {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> hold(lock_);
    for (UINT i = 0; i < count; ++i) {
      // Each slot starts as DISPID_UNKNOWN, so a name that fails still leaves a defined id. The
      // names after it are still resolved.
      ids[i] = DISPID_UNKNOWN;
      std::wstring name = names[i] ? names[i] : L"";
      // The name is logged before the lookup, so namesAsked also shows names that were switched
      // off or not found.
      namesAsked_.push_back(name);
      bool off = std::any_of(unknown_.begin(), unknown_.end(),
                             [&](const std::wstring& u) { return sameName(u, name); });
      bool found = false;
      for (const Member& m : kMembers) {
        if (!off && sameName(m.name, name)) {
          ids[i] = m.id;
          found = true;
        }
      }
      // One unresolved name makes the whole call fail. For example, {"SOData", "Foo"} fills ids
      // {101, DISPID_UNKNOWN} and returns DISP_E_UNKNOWNNAME.
      if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT STDMETHODCALLTYPE FakeControlObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                                    DISPPARAMS* params, VARIANT* result,
                                                    EXCEPINFO*, UINT*) {
  try {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    FakeCoCall call;
    call.member = memberName(id);
    call.dispId = id;
    call.flags = flags;
    call.lcid = lcid;
    call.threadId = GetCurrentThreadId();
    if (params) {
      // rgvarg holds the arguments last first.
      for (UINT i = params->cArgs; i > 0; --i) call.args.push_back(readArg(params->rgvarg[i - 1]));
    }
    std::function<void(const FakeCoCall&)> onInvoke;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The call is recorded before the callback runs or the answer is written. A test that waits
      // on the record therefore sees the call while it is still in progress.
      calls_.push_back(call);
      // The callback is copied under the lock and run without it. It can then read the fake's
      // record or make nested calls into this object without deadlocking on the mutex, which is
      // not recursive.
      onInvoke = onInvoke_;
    }
    // Unknown ids are still recorded and still wake waiters, but they skip the callback.
    if (call.member.empty()) {
      SetEvent(callEvent_);
      return DISP_E_MEMBERNOTFOUND;
    }
    if (onInvoke) onInvoke(call);

    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> hold(lock_);
    if (id == kControlObjectDescription || id == kControlObjectVersion) {
      // The two properties are readable only. A method call or a property put on them returns
      // DISP_E_MEMBERNOTFOUND.
      if (!(flags & DISPATCH_PROPERTYGET)) {
        hr = DISP_E_MEMBERNOTFOUND;
      } else if (result) {
        VariantInit(result);
        if (id == kControlObjectDescription) {
          V_VT(result) = VT_BSTR;
          V_BSTR(result) = SysAllocString(description_.c_str());
        } else {
          V_VT(result) = VT_I4;
          V_I4(result) = version_;
        }
      }
    } else if (id == kSOError && params && params->cArgs >= 1) {
      // The ErrorResponse is the last parameter, the first element of rgvarg.
      VARIANT& response = params->rgvarg[0];
      if (V_VT(&response) == (VT_I4 | VT_BYREF) && V_I4REF(&response)) {
        // Without a scripted response, the argument keeps the value the service object passed in,
        // and that value is what gets recorded.
        if (hasErrorResponse_) *V_I4REF(&response) = errorResponse_;
        // Searches backwards for the newest "SOError" from this thread, because the callback may
        // have added more records after this call's own entry.
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
          if (it->dispId == kSOError && it->threadId == call.threadId) {
            it->errorResponseOut = *V_I4REF(&response);
            break;
          }
        }
      }
    }
    // Auto-reset event: one Set releases one wait.
    SetEvent(callEvent_);
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void FakeControlObject::setKnown(const std::wstring& member, bool known) {
  std::lock_guard<std::mutex> hold(lock_);
  unknown_.erase(std::remove_if(unknown_.begin(), unknown_.end(),
                                [&](const std::wstring& u) { return sameName(u, member); }),
                 unknown_.end());
  if (!known) unknown_.push_back(member);
}

void FakeControlObject::setDescription(const std::wstring& text) {
  std::lock_guard<std::mutex> hold(lock_);
  description_ = text;
}

void FakeControlObject::setVersion(long version) {
  std::lock_guard<std::mutex> hold(lock_);
  version_ = version;
}

void FakeControlObject::setErrorResponse(long response) {
  std::lock_guard<std::mutex> hold(lock_);
  hasErrorResponse_ = true;
  errorResponse_ = response;
}

void FakeControlObject::clearErrorResponse() {
  std::lock_guard<std::mutex> hold(lock_);
  hasErrorResponse_ = false;
}

void FakeControlObject::setOnInvoke(std::function<void(const FakeCoCall&)> callback) {
  std::lock_guard<std::mutex> hold(lock_);
  onInvoke_ = std::move(callback);
}

std::vector<FakeCoCall> FakeControlObject::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<FakeCoCall> FakeControlObject::callsOf(DISPID id) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<FakeCoCall> out;
  for (const FakeCoCall& c : calls_) {
    if (c.dispId == id) out.push_back(c);
  }
  return out;
}

size_t FakeControlObject::callCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_.size();
}

size_t FakeControlObject::countOf(DISPID id) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Id 0 means "any member", as used by waitForCalls.
  if (id == 0) return calls_.size();
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                           [id](const FakeCoCall& c) { return c.dispId == id; }));
}

void FakeControlObject::clearCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
  // Name lookups are cleared together with the calls, so each phase of a test starts with an empty
  // record.
  namesAsked_.clear();
}

std::vector<std::wstring> FakeControlObject::namesAsked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return namesAsked_;
}

bool FakeControlObject::waitForCalls(size_t count, DISPID id, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  for (;;) {
    if (countOf(id) >= count) return true;
    // Unsigned subtraction keeps elapsed correct even when GetTickCount wraps around.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    DWORD index = 0;
    HANDLE h = callEvent_;
    // Wakes on every recorded call; the slice bounds the wait should a call be missed.
    CoWaitForMultipleHandles(0, std::min<DWORD>(timeoutMs - elapsed, 50), 1, &h, &index);
  }
}

std::wstring FakeControlObject::memberName(DISPID id) {
  for (const Member& m : kMembers) {
    if (m.id == id) return m.name;
  }
  return std::wstring();
}

void pumpFor(DWORD ms) {
  // This manual-reset event is created once and never set, so each wait simply times out while it
  // pumps messages. It is never closed.
  static HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return;
    DWORD index = 0;
    CoWaitForMultipleHandles(0, ms - elapsed, 1, &never, &index);
  }
}

ComApartment::ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment() {
  // S_FALSE (already initialized on this thread) also counts as success and must be balanced too.
  // A failed call, such as a different apartment model, is not balanced.
  if (SUCCEEDED(hr_)) CoUninitialize();
}

}  // namespace testsupport
