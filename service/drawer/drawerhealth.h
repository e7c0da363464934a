// The cash drawer's health dialog (CheckHealth level 3), on the hosting layer of healthdialog.h.
#pragma once

#include "healthdialog.h"

class OposDrawer;

// The cash drawer's dialog: device, service and port; the result of the last "&Open Drawer";
// the drawer's state and power.
class OposDrawerHealth : public HealthDialog {
public:
    OposDrawerHealth();

    // The drawer it watches (not owned; given as the init parameter).
    OposDrawer* m_drawer = nullptr;
    // Set once "&Open Drawer" was pressed: the API result shows the drawer's ResultCode from
    // then on.
    int m_apiResultShown = 0;

protected:
    BOOL OnInitDialog(LPARAM initParam) override;
    void OnTimer() override;
    void OnCommand(int id) override;
    bool callOvertaken() const override;
    void OnOpenDrawer();
};
