// The printer's health dialog (CheckHealth level 3), on the hosting layer of healthdialog.h.
#pragma once

#include "healthdialog.h"

class OposPrinter;

// Device, service and port; the result of the last test print; paper, cover and power. Its
// "&Test Print" prints the test page (CheckHealth level 2).
class OposPrinterHealth : public ObjectHealthDialog<OposPrinter> {
public:
    OposPrinterHealth();

protected:
    void showObject() override;
    void OnTimer() override;
    void pressButton() override;
};
