// DispatchObject: the COM part of a service object of this server.
//
//     class OposPrinter : public mutil::MOposBaseSO, ...,
//                         public DispatchObject<OposPrinter, IOposPrinter> { ... };
//
// An interlocked reference count (the objects live in single-threaded apartments, but a count
// that cannot tear costs nothing), a lock on the module for every live object, QueryInterface
// for IUnknown, IDispatch and the dual interface, and IDispatch answered by the interface's type
// information from the module's type library: the type library is the one table of names,
// dispatch ids and parameters. The last Release runs the object's FinalRelease, then deletes it;
// a last Release inside another call's pumping wait leaves that to the outermost call.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>

#include "module.h"
#include "msync.h"

// QueryInterface of an object with one interface: that interface, AddRef'ed, for any of the ids
// it answers to (its own and those of the interfaces it derives from); otherwise E_NOINTERFACE
// and a null pointer.
template <class Interface>
HRESULT queryOneInterface(Interface* self, REFIID riid, void** ppv,
                          std::initializer_list<const IID*> answersTo)
{
    if (!ppv) return E_POINTER;
    for (const IID* iid : answersTo) {
        if (IsEqualIID(riid, *iid)) {
            *ppv = self;
            self->AddRef();
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class Derived, class Interface>
class DispatchObject : public Interface {
public:
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOneInterface<Interface>(this, riid, ppv,
                                            {&IID_IUnknown, &IID_IDispatch, &__uuidof(Interface)});
    }

    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            // FinalRelease may hand the object out again for a moment (a delivery it waits
            // for): it must not die under that.
            m_refs = 1;
            // An event handler's last release inside another call: the object's end waits for
            // its threads, which may wait for a lock the call further up holds. The outermost
            // call ends it on its way out.
            // The owed work holds the reference that remains.
            if (mutil::nestedCall()) {
                mutil::owe([this] { Release(); });
                return 0;
            }
            try {
                static_cast<Derived*>(this)->FinalRelease();
            } catch (...) {
            }
            delete static_cast<Derived*>(this);
            // Whatever the end owed outside any call is paid now.
            mutil::payOwed();
        }
        return static_cast<ULONG>(refs);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return g_pravexModule.typeInfo(__uuidof(Interface), info);
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = g_pravexModule.typeInfo(__uuidof(Interface), &info);
        if (FAILED(hr)) return hr;
        hr = DispGetIDsOfNames(info, names, count, ids);
        info->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override
    {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = g_pravexModule.typeInfo(__uuidof(Interface), &info);
        if (FAILED(hr)) return hr;
        // The type information calls the interface's own methods, each with its catch-all.
        hr = info->Invoke(static_cast<Interface*>(this), id, flags, params, result, exception,
                          argumentError);
        info->Release();
        return hr;
    }

protected:
    DispatchObject() : m_refs(0) { g_pravexModule.lock(); }
    virtual ~DispatchObject() { g_pravexModule.unlock(); }

    LONG refCount() const { return m_refs; }

private:
    volatile LONG m_refs;
};
