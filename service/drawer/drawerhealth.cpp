#include "drawerhealth.h"

#include "healthres.h"
#include "mstring.h"
#include "oposdrawer.h"

OposDrawerHealth::OposDrawerHealth() : HealthDialog(IDD_DRAWER_HEALTH) {}

BOOL OposDrawerHealth::OnInitDialog(LPARAM initParam)
{
    m_drawer = reinterpret_cast<OposDrawer*>(initParam);
    m_apiResultShown = 0;
    std::wstring name;
    mutil::formatW(name, L"%ls (Drawer #%d)", m_drawer->m_deviceName.c_str(),
                   m_drawer->m_settings.drawer);
    showDevice(m_drawer->m_openDeviceName, name, m_drawer->m_serviceObjectDescription,
               m_drawer->m_serviceVersion, m_drawer->m_device.get());
    return TRUE;
}

bool OposDrawerHealth::callOvertaken() const
{
    return m_drawer->m_frame.overtaken();
}

void OposDrawerHealth::OnTimer()
{
    const OposDrawer& d = *m_drawer;
    setItemText(IDC_HEALTH_API_RESULT,
                m_apiResultShown ? standardResultName(d.m_resultCode, d.m_resultCodeExtended)
                                 : kNoResult);
    setItemText(IDC_HEALTH_DRAWER_STATE, d.m_drawerOpened == 1 ? L"Open" : L"Closed");
    setItemText(IDC_HEALTH_POWER, powerText(d.m_powerNotify, d.m_powerState));
}

void OposDrawerHealth::OnCommand(int id)
{
    if (id == IDC_HEALTH_OPEN_DRAWER) OnOpenDrawer();
}

void OposDrawerHealth::OnOpenDrawer()
{
    m_apiResultShown = 1;
    LONG result = 0;
    static_cast<IOposDrawer*>(m_drawer)->OpenDrawer(&result);
}
