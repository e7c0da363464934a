#include "mthread.h"

namespace mutil {

namespace {

// Set once by the module before any thread starts; read by every thread.
ThreadHooks g_hooks;
std::atomic<long> g_joinsOutOfTime{0};

} // namespace

void setThreadHooks(const ThreadHooks& hooks)
{
    g_hooks = hooks;
}

void threadStarted()
{
    if (g_hooks.started) g_hooks.started();
}

void threadEnded()
{
    if (g_hooks.ended) g_hooks.ended();
}

HMODULE pinCodeModule(const void* code)
{
    const LPCWSTR address = reinterpret_cast<LPCWSTR>(code);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            address, &module))
        return nullptr;
    // The program stays until the process ends.
    if (module == GetModuleHandleW(nullptr)) return nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module))
        return nullptr;
    return module;
}

void joinOutOfTime()
{
    ++g_joinsOutOfTime;
}

long joinsOutOfTime()
{
    return g_joinsOutOfTime.load();
}

void exitThreadUnpinning(HMODULE module, unsigned result)
{
    FreeLibraryAndExitThread(module, result);
}

} // namespace mutil
