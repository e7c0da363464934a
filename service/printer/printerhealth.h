// The printer's health dialog (CheckHealth level 3), on the hosting layer of healthdialog.h.
#pragma once

#include "healthdialog.h"

class OposPrinter;

// The printer's dialog: device, service and port; the result of the last test print; paper,
// cover and power; the "&Test Print" button prints the test page (CheckHealth level 2).
class OposPrinterHealth : public HealthDialog {
public:
    OposPrinterHealth();

    // The printer it watches (not owned; given as the init parameter).
    OposPrinter* m_printer = nullptr;
    // Set once "&Test Print" was pressed: the API result shows the printer's ResultCode from
    // then on.
    int testPrinted = 0;

protected:
    BOOL OnInitDialog(LPARAM initParam) override;
    void OnTimer() override;
    void OnCommand(int id) override;
    bool callOvertaken() const override;
    void OnTestPrint();
};
