// The creatable classes of the server and their class factories.
//
// One row per class: its class id, ProgID, description and how an object is made. The factories,
// DllGetClassObject and the registration all read this table, so a class is added by one row.
#pragma once

#include <windows.h>
#include <unknwn.h>

struct PravexClass {
    const CLSID* clsid;
    const wchar_t* progId;       // version independent; ".1" is the versioned one
    const wchar_t* description;  // the class's and the ProgIDs' default value
    // Makes the object and runs its final construction; answers the interface asked for.
    HRESULT (*create)(REFIID iid, void** out);
};

extern const PravexClass kPravexClasses[];
extern const size_t kPravexClassCount;

// The class factory of one class id (the module's object map): CLASS_E_CLASSNOTAVAILABLE for any
// other. A program that links the service objects registers these itself (CoRegisterClassObject).
HRESULT pravexGetClassObject(REFCLSID clsid, REFIID iid, void** out);

// Makes an object the way every factory does: new, final construction, then the interface asked
// for. A failed construction is the answer, and the creation's reference then takes the object
// with it (its FinalRelease finds nothing to undo).
template <class T>
HRESULT createServiceObject(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    T* object = nullptr;
    try {
        object = new T();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The creation's own reference: the object lives through its final construction.
    object->AddRef();
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}
