/*
 * Fills the cash drawer's health dialog from its service object. The device line is shown once;
 * the result, drawer state and power are refreshed on each timer tick. The button opens the drawer
 * through the object's own OpenDrawer.
 */
#include "drawerhealth.h"

#include "healthres.h"
#include "mstring.h"
#include "oposdrawer.h"

OposDrawerHealth::OposDrawerHealth() : ObjectHealthDialog(IDD_DRAWER_HEALTH, IDC_HEALTH_OPEN_DRAWER)
{
}

void OposDrawerHealth::showObject()
{
    const OposDrawer& d = *m_object;
    std::wstring name;
    mutil::formatW(name, L"%ls (Drawer #%d)", d.m_deviceName.c_str(), d.m_settings.drawer);
    showDevice(d.m_openDeviceName, name, d.m_serviceObjectDescription, d.m_serviceVersion,
               d.m_device.get());
}

void OposDrawerHealth::OnTimer()
{
    const OposDrawer& d = *m_object;
    // Until the operator has used the button, the result line shows the no-result text instead of
    // whatever the object last answered.
    setItemText(IDC_HEALTH_API_RESULT,
                m_buttonUsed ? standardResultName(d.m_resultCode, d.m_resultCodeExtended)
                             : kNoResult);
    setItemText(IDC_HEALTH_DRAWER_STATE, d.m_drawerOpened == 1 ? L"Open" : L"Closed");
    setItemText(IDC_HEALTH_POWER, powerText(d.m_powerNotify, d.m_powerState));
}

void OposDrawerHealth::pressButton()
{
    LONG result = 0;
    static_cast<IOposDrawer*>(m_object)->OpenDrawer(&result);
    // The call ended showing its own result.
    m_lastResult = static_cast<int>(result);
    m_lastResultExtended = m_object->m_resultCodeExtended;
}
