// The entry points of the COM in-process server. The interface marshalling code generated from
// the interface definitions lives in the same file and is asked first: it keeps the instance,
// serves its own class and registers its interfaces.
#include <windows.h>
#include <objbase.h>

#include <cwchar>

#include "module.h"
#include "objectmap.h"
#include "registration.h"

extern "C" {
BOOL WINAPI PrxDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT WINAPI PrxDllCanUnloadNow();
HRESULT WINAPI PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT WINAPI PrxDllRegisterServer();
HRESULT WINAPI PrxDllUnregisterServer();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    try {
        if (!PrxDllMain(instance, reason, reserved)) return FALSE;
        if (reason == DLL_PROCESS_ATTACH) {
            if (!g_pravexModule.init(instance)) return FALSE;
            // Once loaded, the server stays until the process ends. The C++ runtime and the
            // thread library are linked into it and keep state per load (a thread, events,
            // semaphores) that no unload gives back: a program that let COM unload the server
            // after every Close and load it again would grow by that much each time. When the
            // system refuses, the server still serves and may be unloaded as before.
            g_pravexModule.pin();
            return TRUE;
        }
        // At the end of the process the system frees everything; only an unload lets go.
        if (reason == DLL_PROCESS_DETACH && !reserved) g_pravexModule.term();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

STDAPI DllCanUnloadNow()
{
    try {
        HRESULT hr = PrxDllCanUnloadNow();
        if (hr != S_OK) return hr;
        // A pinned server cannot be unloaded: S_OK would only make COM forget it and load it
        // again. A program that links the service objects itself is never pinned; there the lock
        // count answers.
        if (g_pravexModule.pinned()) return S_FALSE;
        return g_pravexModule.lockCount() == 0 ? S_OK : S_FALSE;
    } catch (...) {
        return S_FALSE;
    }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    try {
        HRESULT hr = PrxDllGetClassObject(clsid, iid, out);
        if (hr == S_OK) return hr;
        return pravexGetClassObject(clsid, iid, out);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

namespace {

HRESULT registerServer(const RegistrationRoot& root)
{
    HRESULT hr = registerModule(root);
    if (FAILED(hr)) return hr;
    return PrxDllRegisterServer();
}

HRESULT unregisterServer(const RegistrationRoot& root)
{
    HRESULT first = unregisterModule(root);
    if (FAILED(root.status())) return first;
    // The marshalling code removes only what it can find: register it, then remove it.
    HRESULT hr = PrxDllRegisterServer();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    hr = PrxDllUnregisterServer();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    return first;
}

} // namespace

STDAPI DllRegisterServer()
{
    try {
        return registerServer(RegistrationRoot(RegistrationScope::Machine));
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllUnregisterServer()
{
    try {
        return unregisterServer(RegistrationRoot(RegistrationScope::Machine));
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllInstall(BOOL install, LPCWSTR commandLine)
{
    try {
        // "user" in any case, with nothing after it, registers for the current user alone; for
        // this call only.
        const bool perUser = commandLine && _wcsnicmp(commandLine, L"user", 5) == 0;
        RegistrationRoot root(perUser ? RegistrationScope::User : RegistrationScope::Machine);
        if (!install) return unregisterServer(root);
        HRESULT hr = registerServer(root);
        // Nothing of a registration that failed half-way stays behind.
        if (FAILED(hr)) unregisterServer(root);
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
