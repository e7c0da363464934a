#include "module.h"

#include "mthread.h"
#include "pravex.h"

CPravexModule g_pravexModule;

namespace {

// The interfaces whose type information is cached, in the order of the cache's slots.
const IID* const kCachedInterfaces[2] = {&IID_IOposPrinter, &IID_IOposDrawer};

// Any address inside this module's code.
void moduleAnchor() {}

// A running thread of the module (an object's event thread or output thread, a device's poller
// or worker, a port's reader) keeps it loaded: it may outlive the object that started it.
void threadStarted()
{
    g_pravexModule.lock();
}

void threadEnded()
{
    g_pravexModule.unlock();
}

} // namespace

CPravexModule::CPravexModule() : m_instance(nullptr), m_locks(0), m_pinned(false), m_typeInfos{nullptr, nullptr}
{
    mutil::ThreadHooks hooks;
    hooks.started = &threadStarted;
    hooks.ended = &threadEnded;
    mutil::setThreadHooks(hooks);
}

CPravexModule::~CPravexModule()
{
    // Left to the process's end on purpose: oleaut32 may already be gone when the static
    // destructors run, and the system frees it all anyway.
}

bool CPravexModule::init(HINSTANCE instance)
{
    m_instance = instance;
    return !path().empty();
}

void CPravexModule::term()
{
    for (ITypeInfo* volatile& slot : m_typeInfos) {
        ITypeInfo* info = static_cast<ITypeInfo*>(InterlockedExchangePointer(
            reinterpret_cast<PVOID volatile*>(&slot), nullptr));
        if (info) info->Release();
    }
}

bool CPravexModule::pin()
{
    HMODULE module = nullptr;
    m_pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&moduleAnchor), &module) != FALSE;
    return m_pinned;
}

bool CPravexModule::pinned() const
{
    return m_pinned;
}

HMODULE CPravexModule::handle() const
{
    if (m_instance) return m_instance;
    HMODULE module = nullptr;
    // A program that links the service objects never calls init(): the code's own address names
    // the module, without taking a reference on it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleAnchor), &module))
        return nullptr;
    return module;
}

std::wstring CPravexModule::path() const
{
    HMODULE module = handle();
    if (!module) return std::wstring();
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(buffer, length);
}

LONG CPravexModule::lock()
{
    return InterlockedIncrement(&m_locks);
}

LONG CPravexModule::unlock()
{
    return InterlockedDecrement(&m_locks);
}

LONG CPravexModule::lockCount() const
{
    return m_locks;
}

HRESULT CPravexModule::loadTypeLib(ITypeLib** out) const
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::wstring file = path();
    if (file.empty()) return E_FAIL;
    return LoadTypeLibEx(file.c_str(), REGKIND_NONE, out);
}

HRESULT CPravexModule::typeInfo(REFIID iid, ITypeInfo** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < 2; ++i) {
        if (!IsEqualIID(iid, *kCachedInterfaces[i])) continue;
        ITypeInfo* info = m_typeInfos[i];
        if (!info) {
            ITypeLib* lib = nullptr;
            HRESULT hr = loadTypeLib(&lib);
            if (FAILED(hr)) return hr;
            hr = lib->GetTypeInfoOfGuid(iid, &info);
            lib->Release();
            if (FAILED(hr)) return hr;
            // Two threads may load it at once: the first one published stays.
            ITypeInfo* previous = static_cast<ITypeInfo*>(InterlockedCompareExchangePointer(
                reinterpret_cast<PVOID volatile*>(&m_typeInfos[i]), info, nullptr));
            if (previous) {
                info->Release();
                info = previous;
            }
        }
        info->AddRef();
        *out = info;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}
