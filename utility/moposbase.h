// MOposBaseSO: what the printer and the cash drawer service objects share.
//
// The OPOS common properties and their indexes, the state checks that turn a
// wrong state into the standard result codes, ResultCode bookkeeping, the
// trace logger, the shared device, the event manager and the link to the
// control object: its IDispatch, the dispatch ids of the members through
// which events are raised, and the raising itself. Trace scope "BaseCO".
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "mconfig.h"
#include "mevents.h"
#include "mrefptr.h"
#include "mtrace.h"

namespace mutil {

// The control-object members, in the order of MOposBaseSO's dispatch ids.
// A lookup asks for each entry whose mask shares a bit with the request; the
// two properties (mask 0x7F) are optional.
struct COMethod {
    int mask;
    const wchar_t* name;
};

enum COMethodIndex {
    CO_SODATA = 0,
    CO_SOERROR,
    CO_SOOUTPUTCOMPLETE,
    CO_SOSTATUSUPDATE,
    CO_SODIRECTIO,
    CO_DESCRIPTION,
    CO_VERSION,
    CO_METHOD_COUNT
};

extern const COMethod coMethodTable[CO_METHOD_COUNT];

const int CO_OPTIONAL_MASK = 0x7F;
const DISPID CO_DISPID_UNKNOWN = -9999;

// Property indexes of the common properties.
enum {
    PIDX_Claimed = 1,
    PIDX_DataEventEnabled = 2,
    PIDX_DeviceEnabled = 3,
    PIDX_FreezeEvents = 4,
    PIDX_OutputID = 5,
    PIDX_ResultCode = 6,
    PIDX_ResultCodeExtended = 7,
    PIDX_ServiceObjectVersion = 8,
    PIDX_State = 9,
    PIDX_AutoDisable = 10,
    PIDX_BinaryConversion = 11,
    PIDX_DataCount = 12,
    PIDX_PowerNotify = 13,
    PIDX_PowerState = 14,
    PIDX_CapPowerReporting = 501,
    PIDX_CapStatisticsReporting = 502,
    PIDX_CapUpdateStatistics = 503,
    PIDX_CapCompareFirmwareVersion = 504,
    PIDX_CapUpdateFirmware = 505,
    PIDX_CheckHealthText = 1000001,
    PIDX_DeviceDescription = 1000002,
    PIDX_DeviceName = 1000003,
    PIDX_ServiceObjectDescription = 1000004,
};

// verifyState flags.
enum {
    VERIFY_OPEN = 0,
    VERIFY_CLAIMED = 1,
    VERIFY_ENABLED = 2,
};

// The answer of one call: its ResultCode and ResultCodeExtended.
struct CallResult {
    int code = 0;
    int extended = 0;
};

// Told what each state check asks for (the verifyState flags): the method frame
// learns from it which changes of state a running call depends on. It also
// keeps each running call's own result: an event handler may call the object
// inside any wait of a call, and what that nested call answers is its own,
// never the result of the call it interrupted.
class StateWatcher {
public:
    virtual void stateRequired(int flags) = 0;
    // The result of the call of this object whose own code runs now on the
    // calling thread (not a handler inside one of its waits), or null.
    virtual CallResult* runningResult() = 0;

protected:
    ~StateWatcher() = default;
};

class MOposBaseSO {
public:
    MOposBaseSO();
    MOposBaseSO(const MOposBaseSO&) = delete;
    MOposBaseSO& operator=(const MOposBaseSO&) = delete;

    // The first three virtual slots, in this order.
    // May this object claim the device now (nobody else holds the claim)?
    virtual bool canClaim();
    // Called by the event manager on the thread that opened the service.
    virtual void baseDeliverEvent(MOposEvent* event);
    // Raises the event at the control object; answers 1.
    virtual int deliverEvent(MOposEvent* event);

    // Declared after them so that it takes the slots behind.
    virtual ~MOposBaseSO();

    // Around every delivery on the thread that opened the service, and around
    // every method call (the method frame): an application may close and
    // release the service object from its event handler, so a COM service
    // object holds itself for the delivery or the call. The base holds
    // nothing. releaseAfterDelivery may destroy the object (and its event
    // manager); its caller touches neither afterwards.
    virtual void holdForDelivery() {}
    virtual void releaseAfterDelivery() {}

    // Common properties; the answer tells whether the index is a common one.
    bool baseGetPropertyNumber(int index, long* value);
    bool baseGetPropertyString(int index, std::wstring& value);
    bool baseSetPropertyNumber(int index, long value);

    // The result of the call that runs now (the frame's running call), and
    // ResultCode and ResultCodeExtended as the application reads them. A
    // call ends by showing its own result there (MethodFrame), so whatever a
    // handler called inside its waits, the properties read after it are its
    // own; inside the handler, after a nested call, they are the nested
    // call's.
    int setResultCode(int code);
    int setResultCode(int code, int extended);
    int setResultCode(long* result, int code);

    // ResultCode and ResultCodeExtended := 0, then throws MOposException
    // 101 when not open, 103/102 when flag 1 and not claimed, 105 when flag 2
    // and not enabled. The state watcher hears of the flags first.
    void verifyState(int flags);
    void setStateWatcher(StateWatcher* watcher) { m_stateWatcher = watcher; }

    // The state as it is now.
    bool isOpenNow() const { return m_open != 0; }
    bool isClaimedNow() const { return m_claimed != 0; }
    bool isEnabledNow() const { return m_deviceEnabled != 0; }

    // Asks the control object for the dispatch ids of the members that mask
    // selects (and the optional ones). False when a selected member is
    // missing.
    bool lookupCOMethods(int mask);

    // Reads the trace settings of the device entry and opens the trace file;
    // fileName receives "TraceFile" as configured, or nothing when it is no
    // plain file name (isPlainFileName, mstring.h): the log then goes to
    // "default.log", with a warning in the trace.
    void ReadTraceConfig(const MConfigMap& config, std::wstring& fileName);

    // Whether the device name given to OpenService can name a device entry:
    // not empty, without a backslash (a key path, which the registry takes
    // apart, so "Printer1\" and "\Printer1" would open the entry of
    // "Printer1" as a device of another name) and without a control
    // character (an embedded NUL ends the key name early). Other names are
    // refused as a missing entry is.
    static bool isDeviceName(const std::wstring& deviceName);

    MTrace* getTrace() const { return m_trace.get(); }
    EventManager& getEventManager() { return m_events; }
    IDispatch* getControlObject() const { return m_controlObject; }
    DISPID getDispId(int index) const { return m_dispIds[index]; }
    // The running call's own result so far; outside any call, the properties.
    int getResultCode() const;
    int getResultCodeExtended() const;

protected:
    // The application answered an output Error event with CLEAR, on its own thread, as the
    // event is raised: the output it stopped goes now, so that whatever the application reads
    // or prints next finds the error over. The base has no output.
    virtual void outputErrorCleared() {}

    // Holds the control object (counted); null lets it go.
    void setControlObject(IDispatch* controlObject);

    std::wstring m_openDeviceName;
    std::wstring m_checkHealthText;
    std::wstring m_deviceDescription;
    std::wstring m_deviceName;
    std::wstring m_serviceObjectDescription;
    int m_autoDisable;
    int m_binaryConversion;
    int m_claimed;
    // Read by the threads that hand out a device's status words: a service object that follows
    // them writes it under the device's status lock.
    int m_deviceEnabled;
    int m_outputID;
    int m_powerNotify;
    // Written by the application's thread and by the threads that hand out a device's status
    // words, under the device's status lock.
    int m_powerState;
    // What the application reads as ResultCode and ResultCodeExtended: the
    // result of the call that ended last (or of a call that answers without
    // the frame). Written and read on the application's thread only.
    int m_resultCode;
    int m_resultCodeExtended;
    int m_serviceObjectVersion;
    int m_state;
    int m_capPowerReporting;
    int m_capStatisticsReporting;
    int m_capUpdateStatistics;
    int m_capCompareFirmwareVersion;
    int m_capUpdateFirmware;
    int m_open;
    std::wstring m_deviceClass;
    int m_openResult;
    IDispatch* m_controlObject;
    MRefPtr<MTrace> m_trace;
    EventManager m_events;
    DISPID m_dispIds[CO_METHOD_COUNT];
    StateWatcher* m_stateWatcher = nullptr;
};

} // namespace mutil
