// OposDrawer: the cash drawer service object.
//
// The COM class that a cash drawer control object creates through the ProgID "VELK.OPOS.Drawer"
// and calls through IOposDrawer. The drawer hangs on the kick-out connector of one of the
// receipt printers and has no port of its own: its entry names the printer entry in "Uses", the
// printer entry's values are merged under its own, and it shares the printer's device (MDevice),
// through which it sends the drawer pulse and whose status words tell it whether the drawer is
// open. It is the device's drawer sink.
//
// What it shares with the printer (creation, open, close, claim, the common methods, the power
// following and the method frame) is its base's (serviceobject.h). Its own part:
//   oposdrawer.cpp          the drawer entry and its settings, the properties and DirectIO
//   oposdrawer_device.cpp   the device's uses, enabling and disabling, OpenDrawer,
//                           WaitForDrawerClose, CheckHealth and the status words of the device
//
// Unlike the printer, the drawer may be enabled without a claim, and ReleaseDevice leaves it
// enabled: the device counts the claim and the enable as separate uses (acquire count).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "devicesinks.h"
#include "mdevice.h"
#include "msync.h"
#include "pravex.h"
#include "serviceobject.h"

class OposDrawer : public ServiceObject<OposDrawer, IOposDrawer, DeviceDrawerSink> {
public:
    OposDrawer();
    ~OposDrawer() override;

    // IOposDrawer's own methods (the others are the base's).
    STDMETHOD(CheckHealth)(LONG Level, LONG* pRC) override;
    STDMETHOD(DirectIO)(LONG Command, LONG* pData, BSTR* pString, LONG* pRC) override;
    STDMETHOD(OpenDrawer)(LONG* pRC) override;
    STDMETHOD(WaitForDrawerClose)(LONG BeepTimeout, LONG BeepFrequency, LONG BeepDuration,
                                  LONG BeepDelay, LONG* pRC) override;

    int getAcquireCount() const { return m_acquireCount; }

private:
    // The health dialog shows what the object knows.
    friend class OposDrawerHealth;

    // ---- the base's hooks ----
    std::wstring portEntry(const wchar_t* scope) override;
    void configure(const wchar_t* scope) override;
    void readSettings(const wchar_t* scope, const mutil::MRegKey& key) override;
    void beforeLeaving(const wchar_t* scope) override;
    void takeClaim(const wchar_t* scope, int timeout) override;
    void giveClaimBack(const wchar_t* scope, MDevice& device) override;
    bool ownNumber(int index, long& value) const override;
    void setDeviceEnabled(bool enable) override;
    // On a port reader or poller thread (or a thread that asked for the status), under the
    // device's status lock.
    void followStatus(MDevice& device, PrinterStatus& status) override;
    void forgetOwnStatus() override;

    // The device's uses: the claim without the poller, the enable with it. taken: the device the
    // use was taken from (null: the object's device).
    void acquireDevice(int timeout, bool withPoller);
    void relinquishDevice(bool withPoller, MDevice* taken = nullptr);
    void enableDevice();
    // The drawer's every set-up of the printer, which as for MDevice::initializePrinter: the
    // whole initialisation only while nobody holds the printer's claim.
    void setUpPrinter(MDevice& device, int which);
    void disableDevice();
    void openDrawer(const wchar_t* scope);
    void waitForDrawerClose(const wchar_t* scope, LONG beepTimeout, LONG beepFrequency,
                            LONG beepDuration, LONG beepDelay);
    // After each wait of WaitForDrawerClose: the object must still be enabled (an event handler
    // may have closed it), and a printer that stopped answering ends the wait with 107.
    void checkStillWaiting();
    // Whether the printer's status tells the drawer's connector level at all.
    bool statusCarriesDrawerPin() const;
    void reportDrawerState(const MDevice& device, const PrinterStatus& status);

    // The last drawer state taken from the status (1 open): written by the status words' threads
    // (and at each open, before the object joins its device), read by the application's; one
    // value, so an atomic suffices.
    std::atomic<int> m_drawerOpened;
    // The drawer state last reported; -1 until the first word after the device's first use.
    // Under the device's status lock.
    int m_lastReportedDrawer;
    // The device's uses: 1 by the claim, 1 more by the enable.
    int m_acquireCount;
    // Set and reset with the drawer state, for the waits of OpenDrawer and WaitForDrawerClose.
    mutil::MEvent m_openedEvent;
    mutil::MEvent m_closedEvent;

    // The entry's settings, read at each open.
    struct Settings {
        int drawer = 1;        // the connector pin, 1 or 2
        int pulseOnTime = 200;   // ms
        int pulseOffTime = 200;  // ms
        int openIfPinHigh = 0;   // a high level means open
    } m_settings;
};
