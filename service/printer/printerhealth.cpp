/*
 * Fills the printer's health dialog from the OposPrinter object: showObject shows device, service
 * and port, and OnTimer refreshes the result text, paper, cover and power. pressButton runs
 * CheckHealth level 2, and OnTimer picks up its result.
 */
#include "printerhealth.h"

#include "healthres.h"
#include "oposprinter.h"

OposPrinterHealth::OposPrinterHealth()
    : ObjectHealthDialog(IDD_PRINTER_HEALTH, IDC_HEALTH_TEST_PRINT)
{
}

void OposPrinterHealth::showObject()
{
    const OposPrinter& p = *m_object;
    showDevice(p.m_openDeviceName, p.m_deviceName, p.m_serviceObjectDescription,
               p.m_serviceVersion, p.m_device.get());
}

void OposPrinterHealth::OnTimer()
{
    const OposPrinter& p = *m_object;
    // Until the button has been used, kNoResult shows instead of the object's last result.
    setItemText(IDC_HEALTH_API_RESULT,
                m_buttonUsed
                    ? OposPrinter::resultCodeExtendedName(p.m_resultCode, p.m_resultCodeExtended)
                    : kNoResult);
    setItemCheck(IDC_HEALTH_EMPTY, p.m_status.recEmpty != 0);
    setItemCheck(IDC_HEALTH_NEAR_END, p.m_status.recNearEnd != 0);
    setItemCheck(IDC_HEALTH_COVER_OPEN, p.m_status.coverOpen != 0);
    setItemText(IDC_HEALTH_POWER, powerText(p.m_powerNotify, p.m_powerState));
}

void OposPrinterHealth::pressButton()
{
    // The outcome shows at the next tick.
    LONG result = 0;
    static_cast<IOposPrinter*>(m_object)->CheckHealth(2, &result);
}
