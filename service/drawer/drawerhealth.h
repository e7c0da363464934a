// The cash drawer's health dialog (CheckHealth level 3), on the hosting layer of healthdialog.h.
#pragma once

#include "healthdialog.h"

class OposDrawer;

// Device, service and port; the result of the last "&Open Drawer"; the drawer's state and power.
class OposDrawerHealth : public ObjectHealthDialog<OposDrawer> {
public:
    OposDrawerHealth();

protected:
    void showObject() override;
    void OnTimer() override;
    void pressButton() override;
};
