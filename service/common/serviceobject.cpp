// ServiceObjectBase: creation, OpenService, Close, the final release, the property entry points
// and the methods that neither service object supports.
#include "serviceobject.h"

#include <cwchar>

#include "modelinfo.h"
#include "module.h"
#include "mstring.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// OpenResult values of a failed open.
enum OpenFailure { OPOS_OR_BADIF = 305, OPOS_OR_FAILEDOPEN = 306, OPOS_ORS_CONFIG = 403 };

// The class argument of OpenService compared exactly, case included.
bool sameText(BSTR text, const wchar_t* expected)
{
    size_t length = wcslen(expected);
    return text && SysStringLen(text) == length && wmemcmp(text, expected, length) == 0;
}

// "Service" (the server file's path, when it can be had and is at most 200 characters),
// "Description" and "Version". A key that opened for reading only takes nothing, and that is no
// failure.
void writeServiceValues(const mutil::MRegKey& key, const std::wstring& description,
                        const std::wstring& version)
{
    const size_t kMaxServicePath = 200;
    std::wstring server = g_pravexModule.path();
    if (!server.empty() && server.size() <= kMaxServicePath) key.setString(L"Service", server);
    key.setString(L"Description", description);
    key.setString(L"Version", version);
}

} // namespace

ServiceObjectBase::ServiceObjectBase(const ServiceKind& kind)
    : m_kind(kind), m_frame(*this, kind.scopePrefix, kind.resultNamer), m_model(nullptr),
      m_claimTimedOut(0), m_enabling(0)
{
}

ServiceObjectBase::~ServiceObjectBase() = default;

std::wstring ServiceObjectBase::scopeOf(const wchar_t* method) const
{
    return m_kind.scopePrefix + std::wstring(method);
}

// ---- creation and release ---------------------------------------------------

HRESULT ServiceObjectBase::finalConstruct()
{
    try {
        buildModelRegistry();
        MDevice::initStatics();
        mutil::formatW(m_serviceVersion, L"%u.%u.%03u", 1u, 13u, 1u);

        // The folder may be stored without its terminator or its closing separator.
        std::wstring folder;
        if (!mutil::readInstallFolder(folder)) return E_FAIL;
        folder += m_kind.logFolder;
        CreateDirectoryW(folder.c_str(), nullptr);
        m_ownTrace = new mutil::MTrace(folder + m_kind.logFilePrefix);
        m_trace = m_ownTrace;
        return S_OK;
    } catch (mutil::MException* e) {
        delete e;
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

void ServiceObjectBase::finalRelease()
{
    // An application that lets the object go without Close, or whose open failed half-way,
    // must not leave its device, threads or claim behind.
    if (m_open) {
        LONG result = 0;
        close(&result);
    }
    mutil::traceIfAny(m_trace, MTraceLevel::API, scopeOf(L"FinalRelease").c_str(),
                      L"*Shutting down VELK Service Object");
    m_claimMutex.reset();
    m_trace = nullptr;
    m_ownTrace = nullptr;
}

// ---- OpenService ------------------------------------------------------------

HRESULT ServiceObjectBase::openService(BSTR deviceClass, BSTR deviceName,
                                       IDispatch* controlObject, LONG* pRC)
{
    // An object that is open already, or a class that is not its own, answers 106 at once and
    // nothing else changes: the open device and its name stay, and nothing is traced, since the
    // trace file is the open device's, or none yet.
    try {
        m_openResult = OPOS_OR_FAILEDOPEN;
        if (deviceClass && deviceName && controlObject && pRC &&
            (m_open || !sameText(deviceClass, m_kind.deviceClass))) {
            setResultCode(pRC, OPOS_E_ILLEGAL);
            return S_OK;
        }
    } catch (...) {
        return S_OK;
    }
    return m_frame.run(L"OpenService", pRC, [&](const wchar_t* scope) {
        try {
            MethodFrame::requirePointer(deviceClass);
            MethodFrame::requirePointer(deviceName);
            MethodFrame::requirePointer(controlObject);
            MethodFrame::requirePointer(pRC);
            m_deviceClass.assign(deviceClass, SysStringLen(deviceClass));
            m_openDeviceName.assign(deviceName, SysStringLen(deviceName));
            open(scope, controlObject);
        } catch (...) {
            if (!m_open) undoOpen();
            throw;
        }
    });
}

MOposException* ServiceObjectBase::entryError(const std::wstring& path)
{
    m_openResult = OPOS_ORS_CONFIG;
    if (m_kind.registryErrorNamesKey)
        return new MOposException(OPOS_E_NOSERVICE, "Registry access error <%ls>", path.c_str());
    return new MOposException(OPOS_E_NOSERVICE, "Registry access error");
}

void ServiceObjectBase::open(const wchar_t* scope, IDispatch* controlObject)
{
    mutil::MRegKey key;
    const std::wstring path = std::wstring(socommon::kServiceOposRoot) + L"\\" + m_deviceClass +
                              L"\\" + m_openDeviceName;
    if (!isDeviceName(m_openDeviceName) ||
        !key.open(HKEY_LOCAL_MACHINE, path, mutil::REGKEY_READ_WRITE) ||
        !m_config.loadFromKey(&key))
        throw entryError(path);
    const std::wstring deviceKey = portEntry(scope);

    // A device joined before may have lent this object its logger: each open starts from its own.
    m_trace = m_ownTrace;
    std::wstring traceFile;
    ReadTraceConfig(m_config, traceFile);

    std::wstring modelName;
    m_config.getString(modelName, L"Model", mutil::kRequiredString);
    mutil::traceIfAny(m_trace, m_kind.modelTraceLevel, scope, L" Model <%ls>", modelName.c_str());
    auto found = modelRegistry.find(modelName);
    if (found == modelRegistry.end()) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Model <%hs> is invalid",
                                 mutil::toAnsi(modelName).c_str());
    }
    m_model = found->second;
    configure(scope);
    writeServiceValues(key, m_model->serviceDescription, m_serviceVersion);

    setControlObject(controlObject);
    if (!lookupCOMethods(m_kind.coMethods)) {
        m_openResult = OPOS_OR_BADIF;
        throw new MOposException(OPOS_E_NOSERVICE, "Control Object is invalid");
    }

    // The device table's lock is held to the end of the open.
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    if (!global.isLocked())
        throw new MOposException(OPOS_E_NOSERVICE, "Failed to lock the device table");
    joinDevice(scope, deviceKey);

    // The calling thread owns the event window and delivers every event from now on.
    m_events.Start(this);

    readSettings(scope, key);

    m_open = 1;
    m_openResult = 0;
    m_state = OPOS_S_IDLE;
    setResultCode(OPOS_SUCCESS);
}

void ServiceObjectBase::joinDevice(const wchar_t* scope, const std::wstring& key)
{
    MDevice* device = MDevice::createInstance(m_model, key, m_config, m_trace);
    if (!deviceSlotFree(*device)) throw new MOposException(OPOS_E_NOSERVICE, "%s", m_kind.slotTaken);
    // Held before the device may call in: status words use it.
    m_device = device;
    takeDeviceSlot(*device);
    // The printer and the drawer on one device write into one trace file: the one of whichever
    // service object made the device.
    m_trace = device->getTrace();
    deviceJoined(scope);

    m_claimMutex.reset();
    m_claimMutex.reset(new PortClaim(portClaimName(m_kind.claimPrefix, *device->getPort())));
}

void ServiceObjectBase::undoOpen()
{
    const std::wstring scope = scopeOf(L"OpenService");
    socommon::rollBack(m_trace, scope.c_str(), [&] { m_events.Stop(); });
    socommon::rollBack(m_trace, scope.c_str(), [&] { shutDown(); });
    setControlObject(nullptr);
    m_claimMutex.reset();
}

// ---- Close ------------------------------------------------------------------

HRESULT ServiceObjectBase::close(LONG* pRC)
{
    return m_frame.run(L"Close", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        try {
            closeNow(scope);
        } catch (...) {
            // A handler that closed the object during a wait left it as it wants it: maybe open
            // again, on its device.
            if (!m_frame.overtaken()) shutDown();
            throw;
        }
    });
}

void ServiceObjectBase::closeNow(const wchar_t* scope)
{
    verifyState(mutil::VERIFY_OPEN);
    // From here on the object is closing: a call that this one interrupted never goes on.
    m_frame.lost(MethodFrame::LOST_ALL);
    closing(scope);
    // Whatever fails on the way, the object ends closed and off the device.
    socommon::rollBack(m_trace, scope, [&] { m_events.Stop(); });
    // Each step waits, pumping: a handler that closed the object meanwhile, and perhaps opened,
    // claimed and enabled it again, is not undone. The call ends there, answering 101.
    m_frame.checkpoint();
    if (m_claimed) {
        LONG released = 0;
        releaseDevice(&released);
        m_frame.checkpoint();
    }
    beforeLeaving(scope);
    m_frame.checkpoint();
    setControlObject(nullptr);
    m_open = 0;
    shutDown();
    setResultCode(OPOS_SUCCESS);
}

void ServiceObjectBase::shutDown()
{
    if (!m_device) return;
    // Clearing the slot waits for a status word being processed there; a call still running on
    // the device keeps it with its own reference.
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    DeviceStatusSink* const self = statusSink();
    if (m_device->getPrinter() && m_device->getPrinter() == self) m_device->setPrinter(nullptr);
    if (m_device->getDrawer() && m_device->getDrawer() == self) m_device->setDrawer(nullptr);
    if (!m_device->getPrinter() && !m_device->getDrawer()) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scopeOf(L"shutDown").c_str(),
                          L"Disposing of device instance");
        m_device->dispose();
    }
    m_device = nullptr;
}

mutil::MRefPtr<MDevice> ServiceObjectBase::device()
{
    m_frame.checkpoint();
    if (!m_device) throw new MOposException(OPOS_E_CLOSED, "Not open");
    return m_device;
}

// ---- methods without a state --------------------------------------------------

HRESULT ServiceObjectBase::getOpenResult(LONG* pRC)
{
    // Without a pointer nothing is written and ResultCode stays.
    if (!pRC) return S_OK;
    try {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scopeOf(L"GetOpenResult").c_str(), L"*%d",
                          m_openResult);
    } catch (...) {
    }
    *pRC = m_openResult;
    return S_OK;
}

HRESULT ServiceObjectBase::freezeEvents(VARIANT_BOOL freeze, LONG* pRC)
{
    // One control-object freeze added or removed; 0, without a state check.
    try {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scopeOf(L"COFreezeEvents").c_str(), L"*%ls",
                          freeze ? L"True" : L"False");
        m_events.UpdateEventState(mutil::EventManager::STATE_CO_FROZEN, freeze != VARIANT_FALSE);
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    if (pRC) *pRC = OPOS_SUCCESS;
    return S_OK;
}

// ---- properties -----------------------------------------------------------------

HRESULT ServiceObjectBase::getPropertyNumber(LONG index, LONG* pNumber)
{
    // The common properties, else the object's own; an unknown index answers 0 and is traced as
    // " (Bad)". ResultCode is not changed.
    try {
        long value = 0;
        bool known = baseGetPropertyNumber(static_cast<int>(index), &value) ||
                     ownNumber(static_cast<int>(index), value);
        if (!known) value = 0;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scopeOf(L"GetPropertyNumber").c_str(),
                          L"*Index %d%ls, number %d", static_cast<int>(index),
                          known ? L"" : L" (Bad)", static_cast<int>(value));
        if (pNumber) *pNumber = value;
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    return S_OK;
}

HRESULT ServiceObjectBase::getPropertyString(LONG index, BSTR* pString)
{
    // The common properties, else the object's own; any other index answers "[Error]" and is
    // traced as " (Bad)". The answer is a new BSTR; ResultCode is not changed.
    try {
        std::wstring value;
        bool known = baseGetPropertyString(static_cast<int>(index), value) ||
                     ownString(static_cast<int>(index), value);
        if (!known) value = L"[Error]";
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scopeOf(L"GetPropertyString").c_str(),
                          L"*Index %d%ls, string <%ls>", static_cast<int>(index),
                          known ? L"" : L" (Bad)", value.c_str());
        if (pString) *pString = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    return S_OK;
}

HRESULT ServiceObjectBase::setPropertyNumber(LONG index, LONG number)
{
    return m_frame.run(L"SetPropertyNumber", nullptr, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Index %d, number %d", static_cast<int>(index),
                      static_cast<int>(number));
        setResultCode(OPOS_SUCCESS);
        verifyState(mutil::VERIFY_OPEN);
        if (baseSetPropertyNumber(static_cast<int>(index), number)) return;
        if (index == mutil::PIDX_DeviceEnabled) {
            setDeviceEnabled(number != 0);
            return;
        }
        setOwnNumber(scope, static_cast<int>(index), number);
    });
}

void ServiceObjectBase::setOwnNumber(const wchar_t*, int, long)
{
    throw new MOposException(OPOS_E_ILLEGAL, "Invalid index, or property not supported");
}

HRESULT ServiceObjectBase::setPropertyString(LONG index, BSTR text)
{
    // No string property may be set.
    try {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scopeOf(L"SetPropertyString").c_str(),
                          L"*Index %d (Bad), string <%ls>", static_cast<int>(index),
                          text ? text : L"");
    } catch (...) {
    }
    setResultCode(OPOS_E_ILLEGAL);
    return S_OK;
}

// ---- not supported ------------------------------------------------------------

HRESULT ServiceObjectBase::notSupported(const wchar_t* method, LONG* pRC)
{
    return m_frame.notSupported(method, pRC);
}

HRESULT ServiceObjectBase::retrieveStatistics(BSTR* pBuffer, LONG* pRC)
{
    if (pBuffer) {
        SysFreeString(*pBuffer);
        *pBuffer = nullptr;
    }
    return notSupported(L"RetrieveStatistics", pRC);
}

HRESULT ServiceObjectBase::compareFirmwareVersion(LONG* pResult, LONG* pRC)
{
    // The standard's "unknown" answer.
    const LONG CFV_FIRMWARE_UNKNOWN = 5;
    if (pResult) *pResult = CFV_FIRMWARE_UNKNOWN;
    return notSupported(L"CompareFirmwareVersion", pRC);
}
