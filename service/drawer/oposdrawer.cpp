// OposDrawer: creation, OpenService, Close, the final release, the property methods and the
// methods that the service does not support.
#include "oposdrawer.h"

#include "mdevice.h"
#include "mexception.h"
#include "mio.h"
#include "modelinfo.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"
#include "socommon.h"

using mutil::MOposException;
using mutil::MTraceLevel;
using socommon::OPOS_OR_BADIF;
using socommon::OPOS_ORS_CONFIG;
using socommon::kServiceOposRoot;

namespace {

const wchar_t* const kDeviceClass = L"CashDrawer";
const char* const kPrinterClass = "POSPrinter";
// The control-object member a drawer raises its events through: "SOStatusUpdate".
const int kDrawerCOMethods = 0x8;

// Drawer-specific property indexes.
const int PIDX_DrawerOpened = 1001;
const int PIDX_CapStatus = 1501;
const int PIDX_CapStatusMultiDrawerDetect = 1502;

const int kDefaultPulseTime = 200;

} // namespace

OposDrawer::OposDrawer()
    : m_frame(*this, L"Drawer.", nullptr), m_drawerOpened(0), m_model(nullptr),
      m_initialising(0), m_acquireCount(0), m_drawer(1), m_pulseOnTime(kDefaultPulseTime),
      m_pulseOffTime(kDefaultPulseTime), m_openIfPinHigh(0)
{
    forgetReportedStatus();
}

OposDrawer::~OposDrawer() = default;

// ---- creation and release ---------------------------------------------------

HRESULT OposDrawer::FinalConstruct()
{
    // The trace file of a drawer is "CashDraw.log" followed directly by the configured name.
    HRESULT hr = socommon::prepareServiceObject(L"Cashlog\\", L"CashDraw.log", m_serviceVersion,
                                                m_ownTrace);
    if (SUCCEEDED(hr)) m_trace = m_ownTrace;
    return hr;
}

void OposDrawer::FinalRelease()
{
    // An application that lets the object go without Close must not leave its device, threads
    // or claim behind.
    if (m_open) {
        LONG result = 0;
        Close(&result);
    }
    mutil::traceIfAny(m_trace, MTraceLevel::API, L"Drawer.FinalRelease",
                      L"*Shutting down VELK Service Object");
    m_claimMutex.reset();
    m_trace = nullptr;
    m_ownTrace = nullptr;
}

void OposDrawer::holdForDelivery()
{
    AddRef();
}

void OposDrawer::releaseAfterDelivery()
{
    Release();
}

void OposDrawer::forgetReportedStatus()
{
    m_lastReportedDrawer = -1;
    m_lastPowerState = -1;
    m_lastReportedPowerState = -1;
    m_lastOffline = -1;
}

// ---- OpenService ------------------------------------------------------------

STDMETHODIMP OposDrawer::OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                                     LONG* pRC)
{
    return socommon::openService(
        m_frame, *this, m_openResult, m_open != 0, kDeviceClass, DeviceClass, DeviceName,
        pDispatch, pRC,
        [&](const wchar_t* scope, std::wstring deviceClass, std::wstring deviceName) {
            m_deviceClass = std::move(deviceClass);
            m_openDeviceName = std::move(deviceName);
            openService(scope, pDispatch);
        },
        [&] {
            if (!m_open) undoOpen();
        });
}

void OposDrawer::openService(const wchar_t* scope, IDispatch* controlObject)
{
    mutil::MRegKey key;
    const std::wstring path =
        std::wstring(kServiceOposRoot) + L"\\" + m_deviceClass + L"\\" + m_openDeviceName;
    if (!isDeviceName(m_openDeviceName) ||
        !key.open(HKEY_LOCAL_MACHINE, path, mutil::REGKEY_READ_WRITE) ||
        !m_config.loadFromKey(&key)) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Registry access error <%ls>", path.c_str());
    }

    // The printer entry named by "Uses", under the drawer's own values: port, model and trace
    // settings normally live there.
    std::wstring uses;
    m_config.getString(uses, L"Uses", mutil::kRequiredString);
    std::wstring prefix;
    mutil::formatW(prefix, L"%hs\\", kPrinterClass);
    if (uses.compare(0, prefix.size(), prefix) == 0) uses.erase(0, prefix.size());
    mutil::MRegKey printerKey;
    std::wstring printerPath;
    mutil::formatW(printerPath, L"%ls\\%ls%ls", kServiceOposRoot, prefix.c_str(), uses.c_str());
    // The printer's device is found by this name: another spelling of the entry would make a
    // second device on the same port.
    if (!isDeviceName(uses) ||
        !printerKey.open(HKEY_LOCAL_MACHINE, printerPath, mutil::REGKEY_READ_WRITE) ||
        !m_config.mergeFromKey(&printerKey, false)) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Registry access error <%ls>",
                                 printerPath.c_str());
    }

    // A device joined before may have lent this object its logger: each open starts from its own.
    m_trace = m_ownTrace;
    std::wstring traceFile;
    ReadTraceConfig(m_config, traceFile);

    m_config.getString(m_modelName, L"Model", mutil::kRequiredString);
    mutil::traceIfAny(m_trace, MTraceLevel::NORMAL, scope, L" Model <%ls>", m_modelName.c_str());
    auto found = modelRegistry.find(m_modelName);
    if (found == modelRegistry.end()) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Model <%hs> is invalid",
                                 mutil::toAnsi(m_modelName).c_str());
    }
    m_model = found->second;

    m_capPowerReporting = m_model->capPowerReporting;
    m_serviceObjectDescription = m_model->serviceDescription;
    m_serviceObjectVersion = 1013001;
    m_deviceDescription = m_model->drawerDescription;
    m_deviceName = m_model->drawerName;
    m_drawerOpened = 0;
    m_openedEvent.reset();
    m_closedEvent.reset();
    m_initialising = 0;
    m_acquireCount = 0;

    socommon::writeServiceValues(key, m_serviceObjectDescription, m_serviceVersion);

    setControlObject(controlObject);
    if (!lookupCOMethods(kDrawerCOMethods)) {
        m_openResult = OPOS_OR_BADIF;
        throw new MOposException(OPOS_E_NOSERVICE, "Control Object is invalid");
    }

    // The device table's lock is held to the end of the open.
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    if (!global.isLocked())
        throw new MOposException(OPOS_E_NOSERVICE, "Failed to lock the device table");
    MDevice* device = MDevice::createInstance(m_model, uses, m_config, m_trace);
    if (device->getDrawer())
        throw new MOposException(OPOS_E_NOSERVICE, "Device name's drawer already in use");
    // Held before the device may call in: status processing uses it.
    m_device = device;
    device->setDrawer(this);
    // Drawer and printer write into one trace file: the one of whichever object made the device.
    m_trace = device->getTrace();

    // Every drawer entry on the same port shares this claim, in every process.
    m_claimMutex.reset();
    std::wstring claimName;
    mutil::formatW(claimName, L"VELKPravex_CDClaim_%ls#%ls", device->getPort()->getIOType().c_str(),
                   device->getPort()->getIOPort().c_str());
    m_claimMutex.reset(new mutil::MMutex(claimName.c_str(), mutil::nullDaclMarker()));

    // The calling thread owns the event window and delivers every event from now on.
    m_events.Start(this);

    readSettings(scope, key);

    m_open = 1;
    m_openResult = 0;
    m_state = OPOS_S_IDLE;
    setResultCode(OPOS_SUCCESS);
}

void OposDrawer::readSettings(const wchar_t* scope, const mutil::MRegKey& key)
{
    int drawer = m_config.getInt(L"Drawer", 1, mutil::PARSE_HEX_PREFIX);
    if (drawer != 1 && drawer != 2) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'Drawer' value %d; set default of 1", drawer);
        drawer = 1;
    }
    m_drawer = drawer;
    key.setFormatted(L"Drawer", m_drawer, L"%d");

    struct PulseTime {
        const wchar_t* name;
        const wchar_t* invalid;
        int& value;
    };
    const PulseTime times[] = {
        {L"PulseOnTime", L" Invalid 'PulseOnTime' value %d; set default of 200", m_pulseOnTime},
        {L"PulseOffTime", L" Invalid 'PulseOffTime' value %d; set default of 200", m_pulseOffTime},
    };
    for (const PulseTime& t : times) {
        int value = m_config.getInt(t.name, kDefaultPulseTime, mutil::PARSE_HEX_PREFIX);
        if (value < 1 || value > 500) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, t.invalid, value);
            value = kDefaultPulseTime;
        }
        t.value = value;
        key.setFormatted(t.name, value, L"%d");
    }

    m_openIfPinHigh = socommon::readYesNo(m_config, m_trace, scope, L"OpenIfPinHigh", false) ? 1 : 0;
    key.setString(L"OpenIfPinHigh", mutil::boolText(m_openIfPinHigh != 0));

    mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                      L" Configuration values: Drawer %d, PulseOnTime %d ms, PulseOffTime %d ms, "
                      L"OpenIfPinHigh %ls",
                      m_drawer, m_pulseOnTime, m_pulseOffTime,
                      mutil::boolText(m_openIfPinHigh != 0).c_str());
}

// ---- Close ------------------------------------------------------------------

STDMETHODIMP OposDrawer::Close(LONG* pRC)
{
    return m_frame.run(L"Close", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        close(scope);
    });
}

void OposDrawer::close(const wchar_t* scope)
{
    verifyState(mutil::VERIFY_OPEN);
    // From here on the object is closing: a call that this one interrupted never goes on.
    m_frame.lost(MethodFrame::LOST_ALL);
    // Whatever fails on the way, the object ends closed and off the device.
    socommon::rollBack(m_trace, scope, [&] { m_events.Stop(); });
    if (m_claimed) {
        LONG released = 0;
        ReleaseDevice(&released);
    }
    setControlObject(nullptr);
    if (m_deviceEnabled) socommon::rollBack(m_trace, scope, [&] { disableDevice(); });
    m_open = 0;
    shutDown();
    setResultCode(OPOS_SUCCESS);
}

void OposDrawer::shutDown()
{
    socommon::leaveDevice(m_device, this, m_trace, L"Drawer.shutDown");
}

mutil::MRefPtr<MDevice> OposDrawer::device()
{
    m_frame.checkpoint();
    if (!m_device) throw new MOposException(OPOS_E_CLOSED, "Not open");
    return m_device;
}

void OposDrawer::undoOpen()
{
    socommon::rollBack(m_trace, L"Drawer.OpenService", [&] { m_events.Stop(); });
    socommon::rollBack(m_trace, L"Drawer.OpenService", [&] { shutDown(); });
    setControlObject(nullptr);
    m_claimMutex.reset();
}

// ---- methods without a state --------------------------------------------------

STDMETHODIMP OposDrawer::GetOpenResult(LONG* pRC)
{
    return socommon::answerOpenResult(m_trace, L"Drawer.GetOpenResult", m_openResult, pRC);
}

STDMETHODIMP OposDrawer::COFreezeEvents(VARIANT_BOOL Freeze, LONG* pRC)
{
    return socommon::freezeForControlObject(*this, L"Drawer.COFreezeEvents", Freeze, pRC);
}

// ---- properties -----------------------------------------------------------------

STDMETHODIMP OposDrawer::GetPropertyNumber(LONG PropIndex, LONG* pNumber)
{
    return socommon::answerPropertyNumber(
        *this, L"Drawer.GetPropertyNumber", PropIndex, pNumber, [&](int index, long& value) {
            switch (index) {
            case PIDX_DrawerOpened: value = m_drawerOpened; return true;
            case PIDX_CapStatus: value = m_model ? m_model->drawerCapStatus : 0; return true;
            case PIDX_CapStatusMultiDrawerDetect:
                value = m_model ? m_model->drawerCapStatusMultiDrawerDetect : 0;
                return true;
            }
            return false;
        });
}

STDMETHODIMP OposDrawer::GetPropertyString(LONG PropIndex, BSTR* pString)
{
    return socommon::answerPropertyString(*this, L"Drawer.GetPropertyString", PropIndex, pString,
                                          [](int, std::wstring&) { return false; });
}

STDMETHODIMP OposDrawer::SetPropertyNumber(LONG PropIndex, LONG Number)
{
    return m_frame.run(L"SetPropertyNumber", nullptr, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Index %d, number %d", static_cast<int>(PropIndex),
                      static_cast<int>(Number));
        setResultCode(OPOS_SUCCESS);
        verifyState(mutil::VERIFY_OPEN);
        if (baseSetPropertyNumber(static_cast<int>(PropIndex), Number)) return;
        if (PropIndex == mutil::PIDX_DeviceEnabled) {
            setDeviceEnabled(Number != 0);
            return;
        }
        throw new MOposException(OPOS_E_ILLEGAL, "Invalid index, or property not supported");
    });
}

STDMETHODIMP OposDrawer::SetPropertyString(LONG PropIndex, BSTR String)
{
    return socommon::refusePropertyString(*this, L"Drawer.SetPropertyString", PropIndex, String);
}

// ---- not supported ------------------------------------------------------------

STDMETHODIMP OposDrawer::DirectIO(LONG Command, LONG*, BSTR*, LONG* pRC)
{
    // The drawer knows no command; its data and text are left as the caller passed them.
    try {
        mutil::traceIfAny(m_trace, MTraceLevel::API, L"Drawer.DirectIO",
                          L"*Command %d not supported", static_cast<int>(Command));
    } catch (...) {
    }
    setResultCode(pRC, OPOS_E_ILLEGAL);
    return S_OK;
}

STDMETHODIMP OposDrawer::ResetStatistics(BSTR, LONG* pRC)
{
    return notSupported(L"ResetStatistics", pRC);
}

STDMETHODIMP OposDrawer::RetrieveStatistics(BSTR* pStatisticsBuffer, LONG* pRC)
{
    socommon::clearStatisticsBuffer(pStatisticsBuffer);
    return notSupported(L"RetrieveStatistics", pRC);
}

STDMETHODIMP OposDrawer::UpdateStatistics(BSTR, LONG* pRC)
{
    return notSupported(L"UpdateStatistics", pRC);
}

STDMETHODIMP OposDrawer::CompareFirmwareVersion(BSTR, LONG* pResult, LONG* pRC)
{
    if (pResult) *pResult = socommon::CFV_FIRMWARE_UNKNOWN;
    return notSupported(L"CompareFirmwareVersion", pRC);
}

STDMETHODIMP OposDrawer::UpdateFirmware(BSTR, LONG* pRC)
{
    return notSupported(L"UpdateFirmware", pRC);
}
