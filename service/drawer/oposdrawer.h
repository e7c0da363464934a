// OposDrawer: the cash drawer service object.
//
// The COM class that a cash drawer control object creates through the ProgID "VELK.OPOS.Drawer"
// and calls through IOposDrawer. The drawer hangs on the kick-out connector of one of the
// receipt printers and has no port of its own: its entry names the printer entry in "Uses", the
// printer entry's values are merged under its own, and it shares the printer's device (MDevice),
// through which it sends the drawer pulse and whose status words tell it whether the drawer is
// open. It is the device's drawer sink.
//
// The work is spread over source files of their own:
//   oposdrawer.cpp          creation, OpenService, Close, the final release, the property
//                           methods and the methods that the service does not support
//   oposdrawer_device.cpp   claim, release, enabling and disabling, OpenDrawer,
//                           WaitForDrawerClose, CheckHealth and the status words of the device
//
// Unlike the printer, the drawer may be enabled without a claim, and ReleaseDevice leaves it
// enabled: the device counts the claim and the enable as separate uses (acquire count).
//
// Every COM method runs in the method frame (methodframe.h) and answers S_OK; the OPOS result is
// ResultCode, also stored through the method's result pointer. All methods run on the thread of
// the control object's apartment, which also owns the event window and delivers every event;
// the status words arrive on the device's threads.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "comobject.h"
#include "devicesinks.h"
#include "mconfig.h"
#include "mdevice.h"
#include "methodframe.h"
#include "moposbase.h"
#include "msync.h"
#include "pravex.h"

class ModelInfo;

class OposDrawer : public mutil::MOposBaseSO,
                   public DeviceDrawerSink,
                   public DispatchObject<OposDrawer, IOposDrawer> {
public:
    OposDrawer();
    ~OposDrawer() override;

    // Creation and the last release (called by the class factory and by Release).
    HRESULT FinalConstruct();
    void FinalRelease();

    // IOposDrawer, in slot order.
    STDMETHOD(OpenService)(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                           LONG* pRC) override;
    STDMETHOD(Close)(LONG* pRC) override;
    STDMETHOD(ClaimDevice)(LONG Timeout, LONG* pRC) override;
    STDMETHOD(ReleaseDevice)(LONG* pRC) override;
    STDMETHOD(CheckHealth)(LONG Level, LONG* pRC) override;
    STDMETHOD(DirectIO)(LONG Command, LONG* pData, BSTR* pString, LONG* pRC) override;
    STDMETHOD(ResetStatistics)(BSTR StatisticsBuffer, LONG* pRC) override;
    STDMETHOD(RetrieveStatistics)(BSTR* pStatisticsBuffer, LONG* pRC) override;
    STDMETHOD(UpdateStatistics)(BSTR StatisticsBuffer, LONG* pRC) override;
    STDMETHOD(CompareFirmwareVersion)(BSTR FirmwareFileName, LONG* pResult, LONG* pRC) override;
    STDMETHOD(UpdateFirmware)(BSTR FirmwareFileName, LONG* pRC) override;
    STDMETHOD(COFreezeEvents)(VARIANT_BOOL Freeze, LONG* pRC) override;
    STDMETHOD(GetOpenResult)(LONG* pRC) override;
    STDMETHOD(GetPropertyNumber)(LONG PropIndex, LONG* pNumber) override;
    STDMETHOD(SetPropertyNumber)(LONG PropIndex, LONG Number) override;
    STDMETHOD(GetPropertyString)(LONG PropIndex, BSTR* pString) override;
    STDMETHOD(SetPropertyString)(LONG PropIndex, BSTR String) override;
    STDMETHOD(OpenDrawer)(LONG* pRC) override;
    STDMETHOD(WaitForDrawerClose)(LONG BeepTimeout, LONG BeepFrequency, LONG BeepDuration,
                                  LONG BeepDelay, LONG* pRC) override;

    // MOposBaseSO: true when nobody holds the claim (a 0 ms probe of the claim mutex).
    bool canClaim() override;
    void holdForDelivery() override;
    void releaseAfterDelivery() override;

    // DeviceDrawerSink: a status word of the shared device, on a port reader or poller thread
    // (or a thread that asked for the status), under the device's status lock.
    int processPrintStatus(PrinterStatus& status, PrinterStatus& lastStatus) override;

    // What the object shows of itself for the code that builds on it.
    MDevice* getDevice() const { return m_device.get(); }
    ModelInfo* getModel() const { return m_model; }
    bool isOpen() const { return m_open != 0; }
    int getAcquireCount() const { return m_acquireCount; }

private:
    // The health dialog shows what the object knows.
    friend class OposDrawerHealth;

    // OpenService's work once the arguments passed the checks; raises every failure.
    void openService(const wchar_t* scope, IDispatch* controlObject);
    void readSettings(const wchar_t* scope, const mutil::MRegKey& key);
    // Leaves the shared device (disposing of it when nobody else uses it).
    void shutDown();
    // What a failed open leaves: no event thread or window, no device slot, no control object,
    // no claim mutex.
    void undoOpen();
    void close(const wchar_t* scope);
    void claimDevice(const wchar_t* scope, LONG timeout);
    void releaseDevice(const wchar_t* scope);
    // The device's uses: the claim without the poller, the enable with it.
    void acquireDevice(int timeout, bool withPoller);
    void relinquishDevice(bool withPoller);
    void setDeviceEnabled(bool enable);
    void enableDevice();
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
    void reportPowerState(int offline);
    // All last-reported status values := -1.
    void forgetReportedStatus();
    HRESULT notSupported(const wchar_t* method, LONG* pRC) { return m_frame.notSupported(method, pRC); }

    MethodFrame m_frame;

    // The shared device while the object is open (written by the application's thread at open and
    // close only). Calls reach it through device(); status processing, which the device itself
    // calls while the drawer is attached, directly.
    mutil::MRefPtr<MDevice> m_device;
    // The device for a use of the application's thread, after the running call's state check
    // (MethodFrame::checkpoint), with a reference that keeps it for the caller's expression (or
    // scope, when stored). Raises 101 once closed.
    mutil::MRefPtr<MDevice> device();

    // The last drawer state taken from the status (1 open).
    std::atomic<int> m_drawerOpened;
    ModelInfo* m_model;
    std::wstring m_modelName;
    // The drawer entry with the printer entry merged under it.
    mutil::MConfigMap m_config;
    // Owned; replaced at each open, deleted at the final release.
    std::shared_ptr<mutil::MMutex> m_claimMutex;
    std::wstring m_serviceVersion;
    // The object's own logger (folder "Cashlog\", file names behind "CashDraw.log"); once joined
    // to the shared device the object writes through the device's logger instead.
    mutil::MRefPtr<mutil::MTrace> m_ownTrace;

    // What the status words last showed and what was last reported; -1 until the first word.
    std::atomic<int> m_lastReportedDrawer;
    std::atomic<int> m_lastPowerState;
    std::atomic<int> m_lastReportedPowerState;
    std::atomic<int> m_lastOffline;
    // Status words are processed while it is set (and while enabled).
    std::atomic<int> m_initialising;
    // The device's uses: 1 by the claim, 1 more by the enable.
    int m_acquireCount;
    mutil::MEvent m_openedEvent;
    mutil::MEvent m_closedEvent;

    // The entry's settings.
    int m_drawer;
    int m_pulseOnTime;
    int m_pulseOffTime;
    int m_openIfPinHigh;
};
