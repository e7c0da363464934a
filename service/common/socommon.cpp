#include "socommon.h"

#include <cwctype>

#include "modelinfo.h"
#include "mdevice.h"
#include "module.h"
#include "mstring.h"

namespace socommon {

const wchar_t* const kServiceOposRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS";

namespace {

// "Service" is written back only when the server's path is at most this long.
const size_t kMaxServicePath = 200;

} // namespace

HRESULT prepareServiceObject(const wchar_t* logFolder, const wchar_t* filePrefix,
                             std::wstring& version, mutil::MRefPtr<mutil::MTrace>& trace) noexcept
{
    try {
        buildModelRegistry();
        MDevice::initStatics();
        mutil::formatW(version, L"%u.%u.%03u", 1u, 13u, 1u);

        // The folder may be stored without its terminator or its closing separator.
        std::wstring folder;
        if (!mutil::readInstallFolder(folder)) return E_FAIL;
        folder += logFolder;
        CreateDirectoryW(folder.c_str(), nullptr);
        trace = new mutil::MTrace(folder + filePrefix);
        return S_OK;
    } catch (mutil::MException* e) {
        delete e;
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

bool readYesNo(const mutil::MConfigMap& config, mutil::MTrace* trace, const wchar_t* scope,
               const wchar_t* name, bool def)
{
    std::wstring text;
    config.getString(text, name, def ? L"True" : L"False");
    wchar_t first = text.empty() ? L' ' : static_cast<wchar_t>(towupper(text[0]));
    if (first == L'T') return true;
    if (first == L'F') return false;
    mutil::traceIfAny(trace, mutil::MTraceLevel::API, scope,
                      def ? L" Invalid '%ls' value %lc; set default of True"
                          : L" Invalid '%ls' value %lc; set default of False",
                      name, first);
    return def;
}

void writeServiceValues(const mutil::MRegKey& key, const std::wstring& description,
                        const std::wstring& version)
{
    std::wstring server = g_pravexModule.path();
    if (!server.empty() && server.size() <= kMaxServicePath) key.setString(L"Service", server);
    key.setString(L"Description", description);
    key.setString(L"Version", version);
}

bool sameText(BSTR text, const wchar_t* expected)
{
    size_t length = wcslen(expected);
    return text && SysStringLen(text) == length && wmemcmp(text, expected, length) == 0;
}

void leaveDevice(mutil::MRefPtr<MDevice>& device, const DeviceStatusSink* self,
                 mutil::MTrace* trace, const wchar_t* scope)
{
    if (!device) return;
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    if (device->getPrinter() && device->getPrinter() == self) device->setPrinter(nullptr);
    if (device->getDrawer() && device->getDrawer() == self) device->setDrawer(nullptr);
    if (!device->getPrinter() && !device->getDrawer()) {
        mutil::traceIfAny(trace, mutil::MTraceLevel::API, scope, L"Disposing of device instance");
        device->dispose();
    }
    device = nullptr;
}

bool claimIsFree(mutil::MMutex* claim)
{
    if (!claim) return false;
    if (claim->wait(0) <= 0) return false;
    claim->release();
    return true;
}

bool waitForClaim(const MethodFrame& frame, mutil::MMutex& claim, int timeout)
{
    // How often a wait without an end looks whether its call was overtaken.
    const int kSliceMs = 100;
    mutil::MTimer timer;
    timer.start();
    for (;;) {
        int slice = kSliceMs;
        if (timeout >= 0 && timer.remaining(timeout) < slice) slice = timer.remaining(timeout);
        const int waited = claim.wait(slice);
        if (waited > 0) return true;
        if (waited < 0 || frame.overtaken()) return false;
        if (timeout >= 0 && timer.remaining(timeout) == 0) return false;
    }
}

HRESULT answerOpenResult(mutil::MTrace* trace, const wchar_t* scope, int openResult,
                         LONG* pRC) noexcept
{
    if (!pRC) return S_OK;
    try {
        mutil::traceIfAny(trace, mutil::MTraceLevel::API, scope, L"*%d", openResult);
    } catch (...) {
    }
    *pRC = openResult;
    return S_OK;
}

HRESULT freezeForControlObject(mutil::MOposBaseSO& so, const wchar_t* scope,
                               VARIANT_BOOL freeze, LONG* pRC) noexcept
{
    try {
        mutil::traceIfAny(so.getTrace(), mutil::MTraceLevel::FINE, scope, L"*%ls",
                          freeze ? L"True" : L"False");
        so.getEventManager().UpdateEventState(mutil::EventManager::STATE_CO_FROZEN,
                                              freeze != VARIANT_FALSE);
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    if (pRC) *pRC = OPOS_SUCCESS;
    return S_OK;
}

HRESULT refusePropertyString(mutil::MOposBaseSO& so, const wchar_t* scope, LONG index,
                             BSTR text) noexcept
{
    try {
        mutil::traceIfAny(so.getTrace(), mutil::MTraceLevel::FINE, scope,
                          L"*Index %d (Bad), string <%ls>", static_cast<int>(index),
                          text ? text : L"");
    } catch (...) {
    }
    so.setResultCode(OPOS_E_ILLEGAL);
    return S_OK;
}

void clearStatisticsBuffer(BSTR* buffer) noexcept
{
    if (!buffer) return;
    SysFreeString(*buffer);
    *buffer = nullptr;
}

} // namespace socommon
