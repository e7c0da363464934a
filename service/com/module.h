// CPravexModule: the one module object of the COM server.
//
// It knows the module that holds the server's code (Pravex.dll, or a test program that links the
// service objects and registers their factories itself), counts the locks that keep the server
// loaded (live objects, held class factories, LockServer, running threads) and serves the type information of the
// two interfaces from the type library in that module's resources (TYPELIB 1), so that a program
// linking the service objects finds it in itself, without any registration.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

class CPravexModule {
public:
    CPravexModule();
    ~CPravexModule();
    CPravexModule(const CPravexModule&) = delete;
    CPravexModule& operator=(const CPravexModule&) = delete;

    // The library was loaded: false when the module cannot serve (its file name is unknown).
    bool init(HINSTANCE instance);
    // The library is unloaded (not at the end of the process): the cached type information goes.
    void term();

    // Keeps the module loaded until the process ends; false when the system refused.
    bool pin();
    // Whether pin() succeeded: nothing can unload the module any more.
    bool pinned() const;

    // The module holding this code.
    HMODULE handle() const;
    // Its full path; empty when it cannot be had.
    std::wstring path() const;

    LONG lock();
    LONG unlock();
    LONG lockCount() const;

    // The type information of one interface (IID_IOposPrinter, IID_IOposDrawer), loaded from the
    // module's type library on first use and kept until term(). The caller gets a reference.
    HRESULT typeInfo(REFIID iid, ITypeInfo** out);
    // The module's type library itself (a new reference).
    HRESULT loadTypeLib(ITypeLib** out) const;

private:
    HINSTANCE m_instance;
    volatile LONG m_locks;
    // Written once, while the loader calls the library's entry point, before any other thread
    // of the module can run.
    bool m_pinned;
    ITypeInfo* volatile m_typeInfos[2];
};

extern CPravexModule g_pravexModule;
