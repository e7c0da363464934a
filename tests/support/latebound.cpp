/*
 * Lets a test call a COM object only through IDispatch. Arg builds the VARIANTs and decides which
 * of them are freed. LateBound resolves names to dispatch ids, keeps a cache of them, and lays the
 * arguments out in reverse order for Invoke. Variant owns the result and converts it to a number
 * or a text. Every call stores its HRESULT in lastHr(). The property helpers chain two calls, so
 * afterwards lastHr() describes the ResultCode read, not the setter.
 */
#include "latebound.h"

#include <vector>

namespace testsupport {

// ---- Variant ------------------------------------------------------------------------------

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // The target's old contents are freed first. The source is then emptied so that its destructor
    // frees nothing twice.
    VariantClear(&v);
    v = other.v;
    VariantInit(&other.v);
  }
  return *this;
}

long Variant::asLong(long otherwise) const {
  if (empty()) return otherwise;
  VARIANT copy;
  VariantInit(&copy);
  // The conversion follows OLE rules. For example, a VT_BSTR "42" gives 42, and "abc" fails, which
  // returns `otherwise`.
  if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), 0, VT_I4))) return otherwise;
  return V_I4(&copy);
}

std::wstring Variant::asString() const {
  if (empty()) return std::wstring();
  VARIANT copy;
  VariantInit(&copy);
  // A number converts to its text; for example, VT_I4 7 gives L"7". A value that does not convert
  // gives empty text, the same as an empty variant.
  if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), 0, VT_BSTR))) return std::wstring();
  std::wstring text(V_BSTR(&copy) ? V_BSTR(&copy) : L"", SysStringLen(V_BSTR(&copy)));
  VariantClear(&copy);
  return text;
}

// ---- Arg ----------------------------------------------------------------------------------

Arg::Arg(long value) {
  VariantInit(&v_);
  V_VT(&v_) = VT_I4;
  V_I4(&v_) = value;
}

Arg::Arg(bool value) {
  VariantInit(&v_);
  V_VT(&v_) = VT_BOOL;
  V_BOOL(&v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Arg::Arg(const wchar_t* text) : Arg(std::wstring(text ? text : L"")) {}

// Only text arguments set owns_. The integer and bool arguments hold nothing to free, and the
// others point to memory the caller keeps.
Arg::Arg(const std::wstring& text) : owns_(true) {
  VariantInit(&v_);
  V_VT(&v_) = VT_BSTR;
  V_BSTR(&v_) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

Arg::Arg(IDispatch* object) {
  VariantInit(&v_);
  V_VT(&v_) = VT_DISPATCH;
  // owns_ stays false, so the destructor never calls VariantClear. VariantClear would release the
  // caller's reference.
  V_DISPATCH(&v_) = object;  // the caller keeps its reference for the call
}

Arg::Arg(std::nullptr_t) : Arg(static_cast<IDispatch*>(nullptr)) {}

Arg::~Arg() {
  if (owns_) VariantClear(&v_);
}

Arg Arg::ref(long* value) {
  Arg a;
  V_VT(&a.v_) = VT_I4 | VT_BYREF;
  // Not owned: the method writes straight into the caller's long, and it must stay alive for the
  // whole call.
  V_I4REF(&a.v_) = value;
  return a;
}

Arg Arg::ref(BSTR* text) {
  Arg a;
  V_VT(&a.v_) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&a.v_) = text;
  return a;
}

Arg Arg::nullText() {
  Arg a;
  V_VT(&a.v_) = VT_BSTR;
  V_BSTR(&a.v_) = nullptr;
  return a;
}

// ---- LateBound ----------------------------------------------------------------------------

LateBound::LateBound(IDispatch* object) : object_(object) {
  // The destructor releases this reference through reset(), because owned_ defaults to true.
  if (object_) object_->AddRef();
}

LateBound LateBound::create(const wchar_t* progId) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) {
    LateBound empty;
    empty.hr_ = hr;
    return empty;
  }
  return create(clsid);
}

LateBound LateBound::create(REFCLSID clsid) {
  LateBound out;
  IDispatch* object = nullptr;
  out.hr_ = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&object));
  // On failure the object is left null, so operator bool is false and lastHr() holds the reason.
  out.object_ = SUCCEEDED(out.hr_) ? object : nullptr;
  return out;
}

LateBound LateBound::create(
    REFCLSID clsid, const std::function<HRESULT(REFCLSID, REFIID, void**)>& getClassObject) {
  LateBound out;
  IClassFactory* factory = nullptr;
  out.hr_ = getClassObject ? getClassObject(clsid, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory))
                           : E_POINTER;
  if (FAILED(out.hr_)) return out;
  IDispatch* object = nullptr;
  out.hr_ = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  // The factory is released whether or not CreateInstance succeeded. Only the created object is
  // kept.
  factory->Release();
  out.object_ = SUCCEEDED(out.hr_) ? object : nullptr;
  return out;
}

LateBound LateBound::borrowed(IDispatch* object) {
  LateBound out;
  out.object_ = object;
  // reset() and the destructor see owned_ false, so they never call Release.
  out.owned_ = false;
  return out;
}

LateBound::~LateBound() { reset(); }

LateBound::LateBound(LateBound&& other) noexcept
    : object_(other.object_), owned_(other.owned_), hr_(other.hr_), argError_(other.argError_),
      ids_(std::move(other.ids_)) {
  // Only object_ is cleared in the source, which is enough to keep its destructor from releasing
  // the moved reference.
  other.object_ = nullptr;
}

LateBound& LateBound::operator=(LateBound&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = other.object_;
    owned_ = other.owned_;
    hr_ = other.hr_;
    argError_ = other.argError_;
    ids_ = std::move(other.ids_);
    other.object_ = nullptr;
  }
  return *this;
}

void LateBound::reset() {
  IDispatch* object = object_;
  // object_ is cleared before Release, so code that runs during the object's final release finds
  // this wrapper already empty.
  object_ = nullptr;
  ids_.clear();
  if (object && owned_) object->Release();
  // Back to the default, so an object attached later is owned again.
  owned_ = true;
}

IDispatch* LateBound::detach() {
  IDispatch* object = object_;
  object_ = nullptr;
  ids_.clear();
  owned_ = true;
  return object;
}

DISPID LateBound::dispId(const wchar_t* name) {
  auto found = ids_.find(name);
  // A cache hit leaves lastHr() unchanged. Failed lookups are not cached, so the object is asked
  // again each time.
  if (found != ids_.end()) return found->second;
  DISPID id = DISPID_UNKNOWN;
  if (!object_) return id;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  hr_ = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr_)) return DISPID_UNKNOWN;
  ids_[name] = id;
  return id;
}

Variant LateBound::invoke(DISPID id, WORD flags, std::initializer_list<Arg> args) {
  Variant result;
  argError_ = 0;
  if (!object_) {
    hr_ = E_POINTER;
    return result;
  }
  // rgvarg holds the last argument first.
  std::vector<VARIANT> reversed(args.size());
  size_t i = args.size();
  for (const Arg& a : args) reversed[--i] = a.variant();
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception = {};
  hr_ = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result.v, &exception,
                        &argError_);
  // Freeing the EXCEPINFO texts the object may have filled in, so they do not leak. Null BSTRs are
  // allowed here.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return result;
}

Variant LateBound::call(const wchar_t* method, std::initializer_list<Arg> args) {
  DISPID id = dispId(method);
  if (id == DISPID_UNKNOWN) {
    // Keeps a failure from GetIDsOfNames. A lookup that failed without a failed HRESULT, such as
    // one with no object, is reported as DISP_E_UNKNOWNNAME.
    if (SUCCEEDED(hr_)) hr_ = DISP_E_UNKNOWNNAME;
    return Variant();
  }
  return invoke(id, DISPATCH_METHOD, args);
}

long LateBound::getNumber(long index) {
  // When the call fails, the result is empty and asLong gives -99999.
  return call(L"GetPropertyNumber", {index}).asLong();
}

long LateBound::setNumber(long index, long value) {
  call(L"SetPropertyNumber", {index, value});
  // This second call (GetPropertyNumber(6)) overwrites lastHr() from the setter.
  return resultCode();
}

std::wstring LateBound::getString(long index) {
  return call(L"GetPropertyString", {index}).asString();
}

long LateBound::setString(long index, const std::wstring& value) {
  call(L"SetPropertyString", {index, value});
  return resultCode();
}

}  // namespace testsupport
