/*
 * Hands out class factories for the classes listed in kPravexClasses. pravexGetClassObject finds
 * the row whose class id matches, makes a ClassFactory bound to that row and answers the interface
 * asked for. The factory's CreateInstance calls that row's create function. Each living factory
 * holds a module lock, and LockServer adds or drops locks on the same module object.
 */
#include "objectmap.h"

#include "comobject.h"
#include "module.h"
#include "oposdrawer.h"
#include "oposprinter.h"
#include "pravex.h"

const PravexClass kPravexClasses[] = {
    {&CLSID_OposPrinter, L"VELK.OPOS.Printer", L"VELK OPOS Printer",
     &createServiceObject<OposPrinter>},
    {&CLSID_OposDrawer, L"VELK.OPOS.Drawer", L"VELK OPOS Drawer",
     &createServiceObject<OposDrawer>},
};
// Derived from the array's size, so adding a row to kPravexClasses needs no other change.
const size_t kPravexClassCount = sizeof kPravexClasses / sizeof kPravexClasses[0];

namespace {

// A class factory handed out by pravexGetClassObject. While one is held, the module stays.
class ClassFactory final : public IClassFactory {
public:
    // The factory starts with one reference, owned by its maker. pravexGetClassObject gives that
    // reference back after its QueryInterface.
    explicit ClassFactory(const PravexClass& cls) : m_class(cls), m_refs(1)
    {
        g_pravexModule.lock();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOneInterface<IClassFactory>(this, riid, ppv,
                                                {&IID_IUnknown, &IID_IClassFactory});
    }

    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // An exception from create is turned into E_UNEXPECTED, so it never crosses the COM call.
        try {
            return m_class.create(riid, ppv);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            g_pravexModule.lock();
        else
            g_pravexModule.unlock();
        return S_OK;
    }

private:
    ~ClassFactory() { g_pravexModule.unlock(); }

    const PravexClass& m_class;
    volatile LONG m_refs;
};

} // namespace

HRESULT pravexGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < kPravexClassCount; ++i) {
        if (!IsEqualCLSID(clsid, *kPravexClasses[i].clsid)) continue;
        try {
            // Example: the count is 1 after new, 2 after a successful QueryInterface, and 1 after
            // Release, which is the caller's reference. If QueryInterface fails, Release drops the
            // count to 0, deletes the factory and unlocks the module.
            ClassFactory* factory = new ClassFactory(kPravexClasses[i]);
            HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            return hr;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
