// OposDrawer: the drawer entry and its settings, the properties and DirectIO.
#include "oposdrawer.h"

#include "modelinfo.h"
#include "mstring.h"
#include "opos.h"
#include "socommon.h"

using mutil::MTraceLevel;

namespace {

const char* const kPrinterClass = "POSPrinter";

// Drawer-specific property indexes.
const int PIDX_DrawerOpened = 1001;
const int PIDX_CapStatus = 1501;
const int PIDX_CapStatusMultiDrawerDetect = 1502;

const int kDefaultPulseTime = 200;

const ServiceKind kDrawerKind = {
    L"CashDrawer",
    L"Drawer.",
    nullptr,
    L"Cashlog\\",
    // The trace file of a drawer is "CashDraw.log" followed directly by the configured name.
    L"CashDraw.log",
    // The control-object member a drawer raises its events through: "SOStatusUpdate".
    0x8,
    L"VELKPravex_CDClaim_",
    L"release",
    "Device name's drawer already in use",
    MTraceLevel::NORMAL,
    true,   // registryErrorNamesKey
    false,  // releaseDisables: an enabled drawer stays enabled
    true,   // releaseAfterTimedOutClaim
};

} // namespace

OposDrawer::OposDrawer()
    : ServiceObject(kDrawerKind), m_drawerOpened(0), m_lastReportedDrawer(-1), m_acquireCount(0)
{
}

OposDrawer::~OposDrawer() = default;

// ---- the entry -------------------------------------------------------------

std::wstring OposDrawer::portEntry(const wchar_t*)
{
    // The printer entry named by "Uses", under the drawer's own values: port, model and trace
    // settings normally live there.
    std::wstring uses;
    m_config.getString(uses, L"Uses", mutil::kRequiredString);
    std::wstring prefix;
    mutil::formatW(prefix, L"%hs\\", kPrinterClass);
    if (uses.compare(0, prefix.size(), prefix) == 0) uses.erase(0, prefix.size());
    mutil::MRegKey printerKey;
    std::wstring printerPath;
    mutil::formatW(printerPath, L"%ls\\%ls%ls", socommon::kServiceOposRoot, prefix.c_str(),
                   uses.c_str());
    // The printer's device is found by this name: another spelling of the entry would make a
    // second device on the same port.
    if (!isDeviceName(uses) ||
        !printerKey.open(HKEY_LOCAL_MACHINE, printerPath, mutil::REGKEY_READ_WRITE) ||
        !m_config.mergeFromKey(&printerKey, false))
        throw entryError(printerPath);
    return uses;
}

void OposDrawer::configure(const wchar_t*)
{
    m_capPowerReporting = m_model->capPowerReporting;
    m_serviceObjectDescription = m_model->serviceDescription;
    m_serviceObjectVersion = 1013001;
    m_deviceDescription = m_model->drawerDescription;
    m_deviceName = m_model->drawerName;
    m_drawerOpened = 0;
    m_openedEvent.reset();
    m_closedEvent.reset();
    m_enabling = 0;
    m_acquireCount = 0;
}

void OposDrawer::readSettings(const wchar_t* scope, const mutil::MRegKey& key)
{
    int drawer = m_config.getInt(L"Drawer", 1, mutil::PARSE_HEX_PREFIX);
    if (drawer != 1 && drawer != 2) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'Drawer' value %d; set default of 1", drawer);
        drawer = 1;
    }
    m_settings.drawer = drawer;
    key.setFormatted(L"Drawer", m_settings.drawer, L"%d");

    struct PulseTime {
        const wchar_t* name;
        const wchar_t* invalid;
        int& value;
    };
    const PulseTime times[] = {
        {L"PulseOnTime", L" Invalid 'PulseOnTime' value %d; set default of 200",
         m_settings.pulseOnTime},
        {L"PulseOffTime", L" Invalid 'PulseOffTime' value %d; set default of 200",
         m_settings.pulseOffTime},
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

    m_settings.openIfPinHigh =
        socommon::readYesNo(m_config, m_trace, scope, L"OpenIfPinHigh", false) ? 1 : 0;
    key.setString(L"OpenIfPinHigh", mutil::boolText(m_settings.openIfPinHigh != 0));

    mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                      L" Configuration values: Drawer %d, PulseOnTime %d ms, PulseOffTime %d ms, "
                      L"OpenIfPinHigh %ls",
                      m_settings.drawer, m_settings.pulseOnTime, m_settings.pulseOffTime,
                      mutil::boolText(m_settings.openIfPinHigh != 0).c_str());
}

void OposDrawer::beforeLeaving(const wchar_t* scope)
{
    // An enabled drawer stays enabled through the release: its use goes here.
    if (m_deviceEnabled) socommon::rollBack(m_trace, scope, [&] { disableDevice(); });
}

// ---- properties -----------------------------------------------------------------

bool OposDrawer::ownNumber(int index, long& value) const
{
    switch (index) {
    case PIDX_DrawerOpened: value = m_drawerOpened; return true;
    case PIDX_CapStatus: value = m_model ? m_model->drawerCapStatus : 0; return true;
    case PIDX_CapStatusMultiDrawerDetect:
        value = m_model ? m_model->drawerCapStatusMultiDrawerDetect : 0;
        return true;
    }
    return false;
}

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
