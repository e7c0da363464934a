#pragma once
// A stand-in for the OPOS control object: an IDispatch that knows the members a service object
// looks up, records every call it receives (arguments and calling thread), answers "SOError" with
// a scripted ErrorResponse through the by-reference argument, and can run a scripted callback
// during an Invoke so that a test can call back into the service object the way an application's
// event handler does.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The dispatch ids the fake hands out; anything else is unknown to it.
enum FakeCoMember : DISPID {
  kSOData = 101,
  kSOError = 102,
  kSOOutputComplete = 103,
  kSOStatusUpdate = 104,
  kSODirectIO = 105,
  kControlObjectDescription = 201,
  kControlObjectVersion = 202,
};

// One argument as the caller passed it; by-reference integers are read on entry.
struct FakeCoArg {
  VARTYPE vt = VT_EMPTY;  // including VT_BYREF
  long value = 0;         // integer arguments (by value or by reference)
  std::wstring text;      // BSTR arguments
};

struct FakeCoCall {
  std::wstring member;          // name of the dispatch id, empty when unknown
  DISPID dispId = 0;
  WORD flags = 0;               // DISPATCH_METHOD, DISPATCH_PROPERTYGET ...
  LCID lcid = 0;
  std::vector<FakeCoArg> args;  // in the member's parameter order (first parameter first)
  DWORD threadId = 0;
  long errorResponseOut = 0;    // "SOError": the ErrorResponse left in the by-reference argument
};

class FakeControlObject final : public IDispatch {
 public:
  // A new object with one reference held by the caller (release it with Release()).
  static FakeControlObject* create();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* argErr) override;

  // Switches a member name off (GetIDsOfNames then answers DISP_E_UNKNOWNNAME) or on again.
  void setKnown(const std::wstring& member, bool known);
  // What the two properties answer.
  void setDescription(const std::wstring& text);
  void setVersion(long version);
  // The value written into the ErrorResponse of every later "SOError"; clearErrorResponse()
  // leaves the argument as the service object passed it.
  void setErrorResponse(long response);
  void clearErrorResponse();
  // Runs on the calling thread during every Invoke of a known member, after the call was recorded
  // and before the ErrorResponse is written back. No lock of the fake is held while it runs.
  void setOnInvoke(std::function<void(const FakeCoCall&)> callback);

  std::vector<FakeCoCall> calls() const;
  // Only the calls of one member, in order.
  std::vector<FakeCoCall> callsOf(DISPID id) const;
  size_t callCount() const;
  void clearCalls();
  // The names asked for through GetIDsOfNames, in order.
  std::vector<std::wstring> namesAsked() const;
  ULONG refCount() const { return static_cast<ULONG>(refs_); }

  // Waits until at least `count` calls of `id` (any member when id is 0) were recorded, dispatching
  // sent messages and COM calls meanwhile (the caller must be a single-threaded apartment).
  // Answers whether they arrived within `timeoutMs`.
  bool waitForCalls(size_t count, DISPID id, DWORD timeoutMs) const;

  static std::wstring memberName(DISPID id);

 private:
  FakeControlObject();
  ~FakeControlObject();
  FakeControlObject(const FakeControlObject&) = delete;
  FakeControlObject& operator=(const FakeControlObject&) = delete;

  size_t countOf(DISPID id) const;

  volatile LONG refs_;
  HANDLE callEvent_;  // auto-reset, set on every recorded call
  mutable std::mutex lock_;
  std::vector<std::wstring> unknown_;  // members switched off
  std::wstring description_;
  long version_;
  bool hasErrorResponse_;
  long errorResponse_;
  std::function<void(const FakeCoCall&)> onInvoke_;
  std::vector<FakeCoCall> calls_;
  std::vector<std::wstring> namesAsked_;
};

// Dispatches sent messages and COM calls for `ms` milliseconds (single-threaded apartment).
void pumpFor(DWORD ms);

// COM for the calling thread as a single-threaded apartment, for the life of the object.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace testsupport
