#pragma once
// LateBound: calls a COM object the way an OPOS control object does, late bound through IDispatch:
// the method's dispatch id by name (GetIDsOfNames), the arguments in rgvarg in reverse order (the
// last argument first), DISPATCH_METHOD, and the method's result taken from pVarResult.
//
//   testsupport::LateBound so = testsupport::LateBound::create(L"VELK.OPOS.Printer");
//   ASSERT_TRUE(so) << so.lastHr();
//   long rc = so.call(L"OpenService", {L"POSPrinter", deviceName, co}).asLong();
//   so.call(L"ClaimDevice", {1000});                 // the result VARIANT, here ignored
//   long enabled = so.getNumber(3);                  // GetPropertyNumber(3)
//   long rc = so.setNumber(3, 1);                    // SetPropertyNumber, answers ResultCode
//   std::wstring name = so.getString(1000003);       // GetPropertyString
//
// Arguments are Arg values: integers (VT_I4), texts (VT_BSTR), IDispatch pointers (VT_DISPATCH),
// bools (VT_BOOL, for COFreezeEvents), and by reference through Arg::ref (VT_BYREF, for [in, out]
// parameters such as DirectIO's data and string). lastHr() is the HRESULT of the last call: a
// call that does not reach the method (an unknown name, a wrong argument count) leaves an empty
// result and a failed lastHr().
#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

namespace testsupport {

// A VARIANT that frees what it holds.
class Variant {
 public:
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(Variant&& other) noexcept : v(other.v) { VariantInit(&other.v); }
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARTYPE vt() const { return V_VT(&v); }
  bool empty() const { return V_VT(&v) == VT_EMPTY; }
  // The value as a 32-bit integer (converted when it is another type); `otherwise` when it holds
  // nothing or does not convert.
  long asLong(long otherwise = -99999) const;
  // The value as a text (converted when it is another type); empty when it holds nothing.
  std::wstring asString() const;

  VARIANT v;
};

// One argument of a call. It owns the texts it was made from; by-reference arguments point to
// the caller's variable, which receives what the method leaves there.
class Arg {
 public:
  Arg(int value) : Arg(static_cast<long>(value)) {}
  Arg(long value);
  Arg(bool value);
  Arg(const wchar_t* text);
  Arg(const std::wstring& text);
  Arg(IDispatch* object);
  Arg(std::nullptr_t);  // a null IDispatch
  ~Arg();
  Arg(Arg&& other) noexcept : v_(other.v_), owns_(other.owns_) {
    VariantInit(&other.v_);
    other.owns_ = false;
  }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  static Arg ref(long* value);
  static Arg ref(BSTR* text);
  static Arg nullText();  // a BSTR argument that is null

  const VARIANT& variant() const { return v_; }

 private:
  Arg() { VariantInit(&v_); }
  VARIANT v_;
  bool owns_ = false;
};

class LateBound {
 public:
  LateBound() = default;
  // Takes its own reference on object.
  explicit LateBound(IDispatch* object);
  // CoCreateInstance of the ProgID's class (in-process); an empty object with lastHr() set when
  // the ProgID or the class cannot be found.
  static LateBound create(const wchar_t* progId);
  // The same for a class id.
  static LateBound create(REFCLSID clsid);
  // An object of the class whose factory getClassObject (a server's DllGetClassObject) hands
  // out, made on the calling thread without asking COM for the class.
  static LateBound create(REFCLSID clsid,
                          const std::function<HRESULT(REFCLSID, REFIID, void**)>& getClassObject);
  // Calls the object without a reference of its own: whoever holds the object keeps it alive, and
  // may let it go (an application's event handler dropping its last reference) while a call made
  // through this one still runs.
  static LateBound borrowed(IDispatch* object);
  ~LateBound();
  LateBound(LateBound&& other) noexcept;
  LateBound& operator=(LateBound&& other) noexcept;
  LateBound(const LateBound&) = delete;
  LateBound& operator=(const LateBound&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  IDispatch* get() const { return object_; }
  // Lets the object go (the last reference runs its final release).
  void reset();
  // Hands the reference over to the caller, who releases it; this one then holds nothing.
  IDispatch* detach();

  // Calls the method by name; its result (the [out, retval] parameter) comes back.
  Variant call(const wchar_t* method, std::initializer_list<Arg> args = {});
  // The same by dispatch id, with the invoke flags given.
  Variant invoke(DISPID id, WORD flags, std::initializer_list<Arg> args);
  HRESULT lastHr() const { return hr_; }
  // The argument the object named when the call failed on one (puArgErr).
  UINT lastArgError() const { return argError_; }

  // The dispatch id of a name, DISPID_UNKNOWN when the object does not know it.
  DISPID dispId(const wchar_t* name);

  // The OPOS property methods.
  long getNumber(long index);
  long setNumber(long index, long value);  // answers ResultCode afterwards
  std::wstring getString(long index);
  long setString(long index, const std::wstring& value);  // answers ResultCode afterwards
  long resultCode() { return getNumber(6); }
  long resultCodeExtended() { return getNumber(7); }

 private:
  IDispatch* object_ = nullptr;
  bool owned_ = true;  // false: borrowed, never released here
  HRESULT hr_ = S_OK;
  UINT argError_ = 0;
  std::map<std::wstring, DISPID> ids_;
};

}  // namespace testsupport
