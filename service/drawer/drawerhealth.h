// The cash drawer's health dialog (CheckHealth level 3), on the hosting layer of healthdialog.h.
#pragma once

#include "healthdialog.h"

class OposDrawer;

// Device, service and port; the result of the last "&Open Drawer"; the drawer's state and power.
class OposDrawerHealth : public ObjectHealthDialog<OposDrawer> {
public:
    OposDrawerHealth();

    // Whether the operator used "&Open Drawer", and what its last use answered: the check's
    // outcome.
    bool opened() const { return m_buttonUsed; }
    int lastResult() const { return m_lastResult; }
    int lastResultExtended() const { return m_lastResultExtended; }

protected:
    void showObject() override;
    void OnTimer() override;
    void pressButton() override;

private:
    int m_lastResult = 0;
    int m_lastResultExtended = 0;
};
