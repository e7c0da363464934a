#include "printerhealth.h"

#include "healthres.h"
#include "oposprinter.h"

OposPrinterHealth::OposPrinterHealth() : HealthDialog(IDD_PRINTER_HEALTH) {}

BOOL OposPrinterHealth::OnInitDialog(LPARAM initParam)
{
    m_printer = reinterpret_cast<OposPrinter*>(initParam);
    testPrinted = 0;
    showDevice(m_printer->m_openDeviceName, m_printer->m_deviceName,
               m_printer->m_serviceObjectDescription, m_printer->m_serviceVersion,
               m_printer->m_device.get());
    return TRUE;
}

bool OposPrinterHealth::callOvertaken() const
{
    return m_printer->m_frame.overtaken();
}

void OposPrinterHealth::OnTimer()
{
    const OposPrinter& p = *m_printer;
    setItemText(IDC_HEALTH_API_RESULT,
                testPrinted ? OposPrinter::resultCodeExtendedName(p.m_resultCode,
                                                                  p.m_resultCodeExtended)
                            : kNoResult);
    setItemCheck(IDC_HEALTH_EMPTY, p.m_status.recEmpty != 0);
    setItemCheck(IDC_HEALTH_NEAR_END, p.m_status.recNearEnd != 0);
    setItemCheck(IDC_HEALTH_COVER_OPEN, p.m_status.coverOpen != 0);
    setItemText(IDC_HEALTH_POWER, powerText(p.m_powerNotify, p.m_powerState));
}

void OposPrinterHealth::OnCommand(int id)
{
    if (id == IDC_HEALTH_TEST_PRINT) OnTestPrint();
}

void OposPrinterHealth::OnTestPrint()
{
    testPrinted = 1;
    // Through the object's own interface, as an application checks it; the outcome shows at the
    // next tick.
    LONG result = 0;
    static_cast<IOposPrinter*>(m_printer)->CheckHealth(2, &result);
}

