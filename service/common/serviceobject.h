// ServiceObject: the one base of the printer and the cash drawer service objects.
//
//     class OposDrawer : public ServiceObject<OposDrawer, IOposDrawer, DeviceDrawerSink> { ... };
//
// Both are COM objects (DispatchObject) on the common OPOS properties (MOposBaseSO) that share a
// device (MDevice) as one of its status sinks, and they are alike in all but their use of the
// device and their own methods. The base makes the object (its trace logger, the model registry),
// opens it (the device entry, the model, the control object, the device, the claim mutex of the
// port, the event window), closes it and releases it finally, claims and releases the device,
// answers the COM methods both answer alike, holds the object across every call and every event
// delivery, frames the enable, follows the printer's power in the status words, and owns the
// method frame (methodframe.h) that every call runs in and that device() checks. A ServiceKind
// tells the names and texts in which the two differ; the derived object does its own part in the
// hooks below.
//
// Threads and locks. The COM methods, and so the open, the claim, the enable and their undoing,
// run on the application's thread (the control object's apartment, which owns the event window
// and delivers every event). Status words arrive on the device's threads (the port reader's
// message thread, the poller, the initialisation worker) or on a thread that asked the printer
// for its status, always under the device's status lock (MDevice::getStatusLock). What both sides
// write is written under that lock: the power following below, the derived objects' status values,
// and MOposBaseSO's DeviceEnabled and PowerState. The application's thread takes it for those
// writes alone, holding no other lock; a status word queues its events under it (the event
// manager's lock comes after the status lock), and on the poller it may already hold the device
// lock (the device lock comes before the status lock).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <memory>
#include <string>

#include "comobject.h"
#include "devicesinks.h"
#include "mconfig.h"
#include "mdevice.h"
#include "methodframe.h"
#include "moposbase.h"
#include "portclaim.h"
#include "mrefptr.h"
#include "msync.h"
#include "mtrace.h"
#include "socommon.h"

class ModelInfo;

// What tells the two service objects apart where they are otherwise alike.
struct ServiceKind {
    const wchar_t* deviceClass;      // OpenService's class: "POSPrinter", "CashDrawer"
    const wchar_t* scopePrefix;      // of every trace scope: "Printer.", "Drawer."
    ResultNamer resultNamer;         // the result texts; null for the standard ones
    const wchar_t* logFolder;        // the own logger's folder below the installation folder
    const wchar_t* logFilePrefix;    // before the configured trace file's name
    int coMethods;                   // the control-object members that raise its events
    const wchar_t* claimPrefix;      // the claim mutex's name, before "<port type>#<port>"
    const wchar_t* releaseMethod;    // ReleaseDevice's name in the trace
    const char* slotTaken;           // the open's failure when the device has such an object
    int modelTraceLevel;             // of the open's " Model <name>" line
    bool registryErrorNamesKey;      // whether a failed entry's text names its key
    bool releaseDisables;            // ReleaseDevice disables the object as well
    bool releaseAfterTimedOutClaim;  // false: after a claim that timed out, ReleaseDevice is 106
};

class ServiceObjectBase : public mutil::MOposBaseSO {
public:
    // MOposBaseSO: true when nobody else holds the claim: no other object of this process, and
    // no other process (a 0 ms probe of the claim mutex).
    bool canClaim() override;

    // What the object shows of itself for the code that builds on it.
    MDevice* getDevice() const { return m_device.get(); }
    ModelInfo* getModel() const { return m_model; }
    const mutil::MConfigMap& getConfig() const { return m_config; }
    bool isOpen() const { return m_open != 0; }
    bool isClaimed() const { return m_claimed != 0; }
    // Whether an event handler overtook the running call (closed, released or disabled the
    // object meanwhile): a dialog the call shows ends itself.
    bool callOvertaken() const { return m_frame.overtaken(); }

protected:
    explicit ServiceObjectBase(const ServiceKind& kind);
    ~ServiceObjectBase() override;

    // ---- creation, the last release and the COM methods both answer alike (ServiceObject's) ----
    HRESULT finalConstruct();
    void finalRelease();
    HRESULT openService(BSTR deviceClass, BSTR deviceName, IDispatch* controlObject, LONG* pRC);
    HRESULT close(LONG* pRC);
    HRESULT claimDevice(LONG timeout, LONG* pRC);
    HRESULT releaseDevice(LONG* pRC);
    HRESULT getOpenResult(LONG* pRC);
    HRESULT freezeEvents(VARIANT_BOOL freeze, LONG* pRC);
    HRESULT getPropertyNumber(LONG index, LONG* pNumber);
    HRESULT getPropertyString(LONG index, BSTR* pString);
    HRESULT setPropertyNumber(LONG index, LONG number);
    HRESULT setPropertyString(LONG index, BSTR text);
    // The statistics buffer comes in and goes out: the caller's old text is freed and the answer
    // is a null string.
    HRESULT retrieveStatistics(BSTR* pBuffer, LONG* pRC);
    HRESULT compareFirmwareVersion(LONG* pResult, LONG* pRC);
    // A method that the service does not support, without a state check: 106.
    HRESULT notSupported(const wchar_t* method, LONG* pRC);
    // A status word of the device, under its status lock: taken (1) only while the object is
    // enabled or being enabled, and then handed to followStatus.
    int statusWord(PrinterStatus& status);

    // ---- the derived object's part ----
    // The open, in this order: portEntry, the model, configure, the control object, the device
    // (deviceJoined), the claim mutex, the event window, readSettings. Each raises its failures.
    // The printer entry whose port the object uses; its name is the device's key. The drawer
    // merges that entry (named by its "Uses") under its own values.
    virtual std::wstring portEntry(const wchar_t* scope) = 0;
    // The object's values from the model and the entry, before the control object is taken.
    virtual void configure(const wchar_t* scope) = 0;
    virtual void deviceJoined(const wchar_t* /*scope*/) {}
    // The entry's settings, read and written back once the object has its device.
    virtual void readSettings(const wchar_t* scope, const mutil::MRegKey& key) = 0;
    // Close, before its first wait: the object's own threads are asked to let go of the device
    // (nothing waits here). The Close puts them down anyway; asked only later, a thread that
    // holds the device lock while it waits for the printer keeps a handler's call inside the
    // Close's first wait waiting for that lock.
    virtual void closing(const wchar_t* /*scope*/) {}
    // Close, after the release and before the control object goes.
    virtual void beforeLeaving(const wchar_t* scope) = 0;
    // ClaimDevice, once the claim mutex is taken: the device's use. A failure gives the mutex
    // back.
    virtual void takeClaim(const wchar_t* scope, int timeout) = 0;
    // ReleaseDevice, after the state check, then the device's use given back (giveClaimBack)
    // with the mutex, whatever that raises. device: the object's device as the release began.
    virtual void releasing(const wchar_t* /*scope*/) {}
    virtual void giveClaimBack(const wchar_t* scope, MDevice& device) = 0;
    // The object's own properties: false for an index that is not its own.
    virtual bool ownNumber(int index, long& value) const = 0;
    virtual bool ownString(int /*index*/, std::wstring& /*value*/) const { return false; }
    // Setting one of its own number properties, after the open check; 106 by default.
    virtual void setOwnNumber(const wchar_t* scope, int index, long value);
    virtual void setDeviceEnabled(bool enable) = 0;
    // A status word taken; device: held for the whole word.
    virtual void followStatus(MDevice& device, PrinterStatus& status) = 0;
    // Its own last-reported status values := -1 (under the device's status lock).
    virtual void forgetOwnStatus() {}
    // A new PowerState is about to be reported.
    virtual void powerReported(int /*power*/) {}

    // ServiceObject's: the object as its device's status sink.
    virtual DeviceStatusSink* statusSink() = 0;
    virtual bool deviceSlotFree(const MDevice& device) = 0;
    virtual void takeDeviceSlot(MDevice& device) = 0;

    // ---- what the derived object uses ----
    // The device for a use of the application's thread, after the running call's state check
    // (MethodFrame::checkpoint), with a reference that keeps it for the caller's expression (or
    // scope, when stored). Raises 101 once closed.
    virtual mutil::MRefPtr<MDevice> device();
    // A device entry that cannot be read: OpenResult 403 and the failure to raise.
    mutil::MOposException* entryError(const std::wstring& path);
    // The enable's frame: acquire takes the device's use with its poller, then status words count
    // while initialise sets the printer up. Whatever fails there, or a disable of an event handler
    // meanwhile, the use goes back (giveBack) and the object stays disabled.
    template <class Acquire, class Initialise, class GiveBack>
    void enableWith(const wchar_t* scope, Acquire acquire, Initialise initialise, GiveBack giveBack)
    {
        // A disable from a handler while this waits ends it.
        m_frame.depend(MethodFrame::LOST_ENABLED);
        acquire();
        m_enabling = 1;
        try {
            initialise();
        } catch (...) {
            m_enabling = 0;
            socommon::rollBack(m_trace, scope, giveBack);
            throw;
        }
        setEnabledState(true);
        m_enabling = 0;
    }
    // The disable's first step: calls that this one interrupted never go on enabled, and status
    // words no longer count.
    void leaveEnabled();
    // All last-reported status values := -1; the first word afterwards is reported whatever it
    // shows.
    void forgetReportedStatus();
    // Follows the printer's power in a status word that shows it off line (1) or on line (0).
    // A printer back on line has lost its settings: setUpAgain sets it up (unless the enable that
    // does so runs); when that fails (false) the object stays where it was, and the next word
    // tries again. unknownAsOffline: a state that stays unknown since the claim (-1) after such a
    // failure reads 1 in lastOffline rather than -1.
    template <class SetUpAgain>
    void followPower(int offline, bool unknownAsOffline, SetUpAgain setUpAgain)
    {
        if (offline == m_power.followed) return;
        if (!offline && !m_enabling && !setUpAgain()) offline = m_power.followed;
        // What the print check and OpenDrawer read comes first: an application may act as soon
        // as the event reaches it.
        m_power.followed = offline;
        m_power.lastOffline = unknownAsOffline && offline != 0 ? 1 : offline;
        reportPower(offline != 0 ? OPOS_PS_OFF_OFFLINE : OPOS_PS_ONLINE);
    }
    // The last power state followed: 1 off line, 0 on line, -1 not known since the claim.
    int lastOffline() const { return m_power.lastOffline.load(); }
    // The state the power following compares the next word with (under the status lock).
    int followedOffline() const { return m_power.followed; }
    // Queues a StatusUpdate, traced by its name (null: the standard name of the code).
    void queueStatus(int code, const wchar_t* name);
    std::wstring scopeOf(const wchar_t* method) const;

    const ServiceKind& m_kind;
    MethodFrame m_frame;
    // The shared device while the object is open (written by the application's thread at open and
    // close only). Calls reach it through device(); status words through a reference of their own.
    mutil::MRefPtr<MDevice> m_device;
    ModelInfo* m_model;
    // The device entry, with the printer entry merged under a drawer's.
    mutil::MConfigMap m_config;
    std::wstring m_serviceVersion;
    // The object's own logger; once joined to the shared device the object writes through the
    // device's logger, the one of whichever object made the device.
    mutil::MRefPtr<mutil::MTrace> m_ownTrace;
    // Every object on the same port shares this claim, in every process. Owned; replaced at each
    // open, deleted at the final release; a claim wait keeps the one it began with.
    std::shared_ptr<PortClaim> m_claimMutex;
    // The last ClaimDevice timed out.
    int m_claimTimedOut;
    // Counts the claims taken (application's thread): a release gives back the claim it began
    // with, never one that a handler took while it waited.
    unsigned m_claimNumber = 0;
    // Status words count while it is set (and while enabled). Written by the application's
    // thread, read by the status words' threads.
    std::atomic<int> m_enabling;

private:
    // What the status words last told of the printer's power and what was last reported of it;
    // -1 until the first word after a claim. Written by the status words' threads under the
    // device's status lock, and forgotten at a claim under the same lock. lastOffline is atomic
    // as well: the print check and the drawer's methods read it on other threads.
    struct PowerFollowing {
        int followed = -1;
        std::atomic<int> lastOffline{-1};
        int lastPowerState = -1;
        int lastReported = -1;
    };

    void open(const wchar_t* scope, IDispatch* controlObject);
    // Takes the object's slot on the device of key (under the device table's lock), and the
    // claim mutex of the device's port.
    void joinDevice(const wchar_t* scope, const std::wstring& key);
    // What a failed open leaves: no event thread or window, no device slot, no control object,
    // no claim mutex.
    void undoOpen();
    void closeNow(const wchar_t* scope);
    // Leaves the shared device (disposing of it when nobody else uses it).
    void shutDown();
    void claim(const wchar_t* scope, LONG timeout);
    void release(const wchar_t* scope);
    // DeviceEnabled, and PowerState unknown when disabled, under the device's status lock.
    void setEnabledState(bool enabled);
    void reportPower(int power);

    PowerFollowing m_power;
};

// The device slot of a status sink: the printer's or the drawer's.
inline DeviceStatusSink* slotHolder(const MDevice& device, const DevicePrinterSink*)
{
    return device.getPrinter();
}
inline DeviceStatusSink* slotHolder(const MDevice& device, const DeviceDrawerSink*)
{
    return device.getDrawer();
}
inline void holdSlot(MDevice& device, DevicePrinterSink* sink) { device.setPrinter(sink); }
inline void holdSlot(MDevice& device, DeviceDrawerSink* sink) { device.setDrawer(sink); }

// The COM surface of a service object: Derived (the object), Interface (its dual interface) and
// Sink (its slot on the device, DevicePrinterSink or DeviceDrawerSink).
template <class Derived, class Interface, class Sink>
class ServiceObject : public ServiceObjectBase,
                      public Sink,
                      public DispatchObject<Derived, Interface> {
public:
    // Creation and the last release (called by the class factory and by Release).
    HRESULT FinalConstruct() { return finalConstruct(); }
    void FinalRelease() { finalRelease(); }

    // The methods of the interface that both objects answer alike.
    STDMETHOD(OpenService)(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                           LONG* pRC) override
    {
        return openService(DeviceClass, DeviceName, pDispatch, pRC);
    }
    STDMETHOD(Close)(LONG* pRC) override { return close(pRC); }
    STDMETHOD(ClaimDevice)(LONG Timeout, LONG* pRC) override { return claimDevice(Timeout, pRC); }
    STDMETHOD(ReleaseDevice)(LONG* pRC) override { return releaseDevice(pRC); }
    STDMETHOD(ResetStatistics)(BSTR, LONG* pRC) override
    {
        return notSupported(L"ResetStatistics", pRC);
    }
    STDMETHOD(RetrieveStatistics)(BSTR* pStatisticsBuffer, LONG* pRC) override
    {
        return retrieveStatistics(pStatisticsBuffer, pRC);
    }
    STDMETHOD(UpdateStatistics)(BSTR, LONG* pRC) override
    {
        return notSupported(L"UpdateStatistics", pRC);
    }
    STDMETHOD(CompareFirmwareVersion)(BSTR, LONG* pResult, LONG* pRC) override
    {
        return compareFirmwareVersion(pResult, pRC);
    }
    STDMETHOD(UpdateFirmware)(BSTR, LONG* pRC) override
    {
        return notSupported(L"UpdateFirmware", pRC);
    }
    STDMETHOD(COFreezeEvents)(VARIANT_BOOL Freeze, LONG* pRC) override
    {
        return freezeEvents(Freeze, pRC);
    }
    STDMETHOD(GetOpenResult)(LONG* pRC) override { return getOpenResult(pRC); }
    STDMETHOD(GetPropertyNumber)(LONG PropIndex, LONG* pNumber) override
    {
        return getPropertyNumber(PropIndex, pNumber);
    }
    STDMETHOD(SetPropertyNumber)(LONG PropIndex, LONG Number) override
    {
        return setPropertyNumber(PropIndex, Number);
    }
    STDMETHOD(GetPropertyString)(LONG PropIndex, BSTR* pString) override
    {
        return getPropertyString(PropIndex, pString);
    }
    STDMETHOD(SetPropertyString)(LONG PropIndex, BSTR String) override
    {
        return setPropertyString(PropIndex, String);
    }

    // MOposBaseSO: the object holds itself across every call and every event delivery.
    void holdForDelivery() override { this->AddRef(); }
    void releaseAfterDelivery() override { this->Release(); }

    // The device's status sink.
    int processPrintStatus(PrinterStatus& status, PrinterStatus&) override
    {
        return statusWord(status);
    }

protected:
    explicit ServiceObject(const ServiceKind& kind) : ServiceObjectBase(kind) {}

    DeviceStatusSink* statusSink() override { return static_cast<Sink*>(this); }
    bool deviceSlotFree(const MDevice& device) override
    {
        return slotHolder(device, static_cast<Sink*>(this)) == nullptr;
    }
    void takeDeviceSlot(MDevice& device) override { holdSlot(device, static_cast<Sink*>(this)); }
};
