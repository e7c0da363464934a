/*
 * Implements the state and plumbing that OPOS service objects share. Common properties are read
 * and written by index, ResultCode bookkeeping goes to the running call's own result whenever the
 * state watcher reports one, and verifyState turns a wrong state into a thrown MOposException. The
 * link to the control object works in a fixed order: setControlObject holds the IDispatch, then
 * lookupCOMethods fills m_dispIds. After that, the event manager calls baseDeliverEvent, which
 * raises each event through the virtual deliverEvent and IDispatch::Invoke. ReadTraceConfig
 * configures and opens the trace from the device entry.
 */
#include "moposbase.h"

#include "mexception.h"
#include "mstring.h"
#include "opos.h"

namespace mutil {

// Entries follow the COMethodIndex order, so a table position is also the m_dispIds slot. Bits 0x1
// to 0x10 each select one member. The optional mask 0x7F shares a bit with any nonzero request, so
// a lookup with mask 0x3 asks for SOData, SOError and both properties.
const COMethod coMethodTable[CO_METHOD_COUNT] = {
    {0x1, L"SOData"},
    {0x2, L"SOError"},
    {0x4, L"SOOutputComplete"},
    {0x8, L"SOStatusUpdate"},
    {0x10, L"SODirectIO"},
    {CO_OPTIONAL_MASK, L"ControlObjectDescription"},
    {CO_OPTIONAL_MASK, L"ControlObjectVersion"},
};

namespace {

const LCID kLookupLocale = 0x800;
const LCID kInvokeLocale = 0x400;

// VariantInit clears the VARIANT before the type is set; a VT_I4 holds no resource, so it never
// needs VariantClear.
void setI4(VARIANT& v, long value)
{
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
}

} // namespace

// CheckHealthText starts with a text, so reading it before any CheckHealth gives something
// readable rather than an empty string.
MOposBaseSO::MOposBaseSO()
    : m_checkHealthText(L"CheckHealth has not run"), m_autoDisable(0), m_binaryConversion(0),
      m_claimed(0), m_deviceEnabled(0), m_outputID(0), m_powerNotify(0),
      m_powerState(OPOS_PS_UNKNOWN), m_resultCode(0), m_resultCodeExtended(0),
      m_serviceObjectVersion(0), m_state(OPOS_S_IDLE), m_capPowerReporting(0),
      m_capStatisticsReporting(0), m_capUpdateStatistics(0), m_capCompareFirmwareVersion(0),
      m_capUpdateFirmware(0), m_open(0), m_openResult(0), m_controlObject(nullptr)
{
    // Every id starts unknown, so deliverEvent raises nothing until lookupCOMethods has found the
    // members.
    for (DISPID& id : m_dispIds) id = CO_DISPID_UNKNOWN;
}

MOposBaseSO::~MOposBaseSO()
{
    // No event may reach a half-destroyed object or a released control
    // object: the manager stops first.
    try {
        // A destructor must not throw; a thrown MException pointer is owned by the catcher and
        // deleted here.
        m_events.Stop();
    } catch (MException* e) {
        delete e;
    } catch (...) {
    }
    setControlObject(nullptr);
}

// AddRef comes before Release, so passing the pointer already held never drops its count to zero
// in between.
void MOposBaseSO::setControlObject(IDispatch* controlObject)
{
    if (controlObject) controlObject->AddRef();
    IDispatch* old = m_controlObject;
    m_controlObject = controlObject;
    if (old) old->Release();
}

// The base always answers true, so a missing claim is reported as OPOS_E_NOTCLAIMED unless a
// subclass overrides this.
bool MOposBaseSO::canClaim()
{
    return true;
}

// ---- properties ---------------------------------------------------------------

bool MOposBaseSO::baseGetPropertyNumber(int index, long* value)
{
    long v;
    switch (index) {
    case PIDX_Claimed: v = m_claimed; break;
    // DataEventEnabled is not stored: it is the inverse of the event manager's data-disabled
    // state.
    case PIDX_DataEventEnabled: v = m_events.isStateSet(EventManager::STATE_DATA_DISABLED) ? 0 : 1; break;
    case PIDX_DeviceEnabled: v = m_deviceEnabled; break;
    case PIDX_FreezeEvents: v = m_events.isStateSet(EventManager::STATE_FROZEN) ? 1 : 0; break;
    case PIDX_OutputID: v = m_outputID; break;
    case PIDX_ResultCode: v = m_resultCode; break;
    case PIDX_ResultCodeExtended: v = m_resultCodeExtended; break;
    case PIDX_ServiceObjectVersion: v = m_serviceObjectVersion; break;
    case PIDX_State: v = m_state; break;
    case PIDX_AutoDisable: v = m_autoDisable; break;
    case PIDX_BinaryConversion: v = m_binaryConversion; break;
    case PIDX_DataCount: v = m_events.getDataCount(); break;
    case PIDX_PowerNotify: v = m_powerNotify; break;
    case PIDX_PowerState: v = m_powerState; break;
    case PIDX_CapPowerReporting: v = m_capPowerReporting; break;
    case PIDX_CapStatisticsReporting: v = m_capStatisticsReporting; break;
    case PIDX_CapUpdateStatistics: v = m_capUpdateStatistics; break;
    case PIDX_CapCompareFirmwareVersion: v = m_capCompareFirmwareVersion; break;
    case PIDX_CapUpdateFirmware: v = m_capUpdateFirmware; break;
    default: return false;
    }
    // A known index answers true even when value is null; only unknown indexes answer false.
    if (value) *value = v;
    return true;
}

bool MOposBaseSO::baseGetPropertyString(int index, std::wstring& value)
{
    switch (index) {
    case PIDX_CheckHealthText: value = m_checkHealthText; return true;
    case PIDX_DeviceDescription: value = m_deviceDescription; return true;
    case PIDX_DeviceName: value = m_deviceName; return true;
    case PIDX_ServiceObjectDescription: value = m_serviceObjectDescription; return true;
    default: return false;
    }
}

bool MOposBaseSO::baseSetPropertyNumber(int index, long value)
{
    switch (index) {
    case PIDX_DataEventEnabled:
        // Zero disables data events; any nonzero value enables them.
        m_events.UpdateEventState(EventManager::STATE_DATA_DISABLED, value == 0);
        return true;
    case PIDX_FreezeEvents:
        m_events.UpdateEventState(EventManager::STATE_FROZEN, value != 0);
        return true;
    case PIDX_AutoDisable:
        m_autoDisable = value != 0 ? 1 : 0;
        return true;
    case PIDX_BinaryConversion:
        // An out-of-range value sets OPOS_E_ILLEGAL but still answers true, because the index is a
        // common one and has been handled.
        if (value >= 0 && value <= 2)
            m_binaryConversion = static_cast<int>(value);
        else
            setResultCode(OPOS_E_ILLEGAL);
        return true;
    case PIDX_PowerNotify:
        // PowerNotify changes only while the device is disabled and reports power. For example,
        // setting 1 while enabled leaves it as it was and sets OPOS_E_ILLEGAL.
        if (!m_deviceEnabled && m_capPowerReporting != 0 && (value == 0 || value == 1))
            m_powerNotify = static_cast<int>(value);
        else
            setResultCode(OPOS_E_ILLEGAL);
        return true;
    default:
        return false;
    }
}

// ---- result codes and state -----------------------------------------------------

int MOposBaseSO::setResultCode(int code)
{
    return setResultCode(code, 0);
}

int MOposBaseSO::setResultCode(int code, int extended)
{
    // The running call's own result and the application-visible properties are both updated; the
    // return value is always 0.
    if (CallResult* own = m_stateWatcher ? m_stateWatcher->runningResult() : nullptr) {
        own->code = code;
        own->extended = extended;
    }
    m_resultCode = code;
    m_resultCodeExtended = extended;
    return 0;
}

int MOposBaseSO::getResultCode() const
{
    const CallResult* own = m_stateWatcher ? m_stateWatcher->runningResult() : nullptr;
    // Inside a running call its own result wins; outside any call, the stored property is read.
    return own ? own->code : m_resultCode;
}

int MOposBaseSO::getResultCodeExtended() const
{
    const CallResult* own = m_stateWatcher ? m_stateWatcher->runningResult() : nullptr;
    return own ? own->extended : m_resultCodeExtended;
}

int MOposBaseSO::setResultCode(long* result, int code)
{
    setResultCode(code);
    // Mirrors the code into a COM out parameter when one is given.
    if (result) *result = code;
    return 0;
}

void MOposBaseSO::verifyState(int flags)
{
    // The watcher hears the flags before any check, so it learns them even when the check throws.
    // Then the result is reset to success, and checks run in order open, claimed, enabled. For
    // example, with flags 3 on an open, unclaimed device and canClaim true, NOTCLAIMED is thrown
    // and enabled is never checked.
    if (m_stateWatcher) m_stateWatcher->stateRequired(flags);
    setResultCode(OPOS_SUCCESS, 0);
    if (!m_open) throw new MOposException(OPOS_E_CLOSED, "Not open");
    if ((flags & VERIFY_CLAIMED) && !m_claimed) {
        if (canClaim()) throw new MOposException(OPOS_E_NOTCLAIMED, "Not claimed but claimable");
        throw new MOposException(OPOS_E_CLAIMED, "Not claimed; claimed by another");
    }
    if ((flags & VERIFY_ENABLED) && !m_deviceEnabled)
        throw new MOposException(OPOS_E_DISABLED, "Not enabled");
}

// ---- control object -------------------------------------------------------------

bool MOposBaseSO::lookupCOMethods(int mask)
{
    const wchar_t* scope = L"BaseCO.lookupCOMethods";
    for (int i = 0; i < CO_METHOD_COUNT; ++i) {
        // Each slot is reset, selected or not, so ids from an earlier lookup never remain.
        m_dispIds[i] = CO_DISPID_UNKNOWN;
        const COMethod& entry = coMethodTable[i];
        if (!(entry.mask & mask)) continue;
        // With no control object, the error code stands, so a required member fails the lookup.
        HRESULT hr = E_POINTER;
        if (m_controlObject) {
            LPOLESTR name = const_cast<LPOLESTR>(entry.name);
            DISPID id = CO_DISPID_UNKNOWN;
            hr = m_controlObject->GetIDsOfNames(IID_NULL, &name, 1, kLookupLocale, &id);
            if (SUCCEEDED(hr)) m_dispIds[i] = id;
        }
        // Only a required member's failure stops the lookup; it returns at once and leaves later
        // slots unknown.
        if (FAILED(hr) && entry.mask != CO_OPTIONAL_MASK) {
            traceIfAny(m_trace, MTraceLevel::SEVERE, scope, L"*Couldn't get DispID for %ls",
                       entry.name);
            return false;
        }
    }

    // Description and version are read only when both were found, and are used only for the trace
    // line.
    if (m_dispIds[CO_DESCRIPTION] != CO_DISPID_UNKNOWN &&
        m_dispIds[CO_VERSION] != CO_DISPID_UNKNOWN) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        std::wstring description;
        long version = 0;

        VARIANT result;
        VariantInit(&result);
        HRESULT hr = m_controlObject->Invoke(m_dispIds[CO_DESCRIPTION], IID_NULL, kInvokeLocale,
                                             DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                             nullptr);
        // The conversion is done in place; any failure leaves description empty.
        if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR)) &&
            V_BSTR(&result))
            description.assign(V_BSTR(&result), SysStringLen(V_BSTR(&result)));
        // Frees the converted BSTR before result is reused for the version.
        VariantClear(&result);

        hr = m_controlObject->Invoke(m_dispIds[CO_VERSION], IID_NULL, kInvokeLocale,
                                     DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
            version = V_I4(&result);
        VariantClear(&result);

        traceIfAny(m_trace, MTraceLevel::NORMAL, scope, L"*CO Info: Description: <%ls>, Version %d",
                   description.c_str(), static_cast<int>(version));
    }
    return true;
}

void MOposBaseSO::baseDeliverEvent(MOposEvent* event)
{
    const wchar_t* scope = L"BaseCO.baseDeliverEvent";
    traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+Type %u",
               static_cast<unsigned>(event->eventType()));
    // Goes through the virtual call, so a subclass override of deliverEvent is traced the same
    // way.
    deliverEvent(event);
    traceIfAny(m_trace, MTraceLevel::FINE, scope, L"-");
}

int MOposBaseSO::deliverEvent(MOposEvent* event)
{
    const wchar_t* scope = L"BaseCO.deliverEvent";
    // args are in reverse: the last parameter first.
    auto invoke = [this](int member, VARIANT* args, UINT count) {
        DISPID id = m_dispIds[member];
        // An event whose member is unknown, or that arrives with no control object, is dropped
        // without an error.
        if (!m_controlObject || id == CO_DISPID_UNKNOWN) return;
        DISPPARAMS params = {args, nullptr, count, 0};
        m_controlObject->Invoke(id, IID_NULL, kInvokeLocale, DISPATCH_METHOD, &params, nullptr,
                                nullptr, nullptr);
    };
    // Data, OutputComplete and StatusUpdate carry their one int.
    auto invokeWithValue = [&](int member) {
        VARIANT arg;
        setI4(arg, event->getValue());
        invoke(member, &arg, 1);
    };

    switch (event->eventType()) {
    case MOposEvent::TYPE_DATA: {
        // Data events are disabled before raising, so DataEventEnabled already reads 0 while the
        // handler runs.
        m_events.UpdateEventState(EventManager::STATE_DATA_DISABLED, true);
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*DataEvent - Status %d", event->getValue());
        invokeWithValue(CO_SODATA);
        break;
    }
    case MOposEvent::TYPE_ERROR: {
        MOposErrorEvent* error = dynamic_cast<MOposErrorEvent*>(event);
        if (!error) break;
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*ErrorEvent - RC %d, RCExt %d, Locus %d",
                   error->getResultCode(), error->getResultCodeExtended(), error->getErrorLocus());
        LONG response = error->getErrorResponse();
        // Arguments are reversed: args[3] is ResultCode, the first parameter, and args[0] is the
        // by-reference ErrorResponse, which the handler may change.
        VARIANT args[4];
        VariantInit(&args[0]);
        V_VT(&args[0]) = VT_I4 | VT_BYREF;
        V_I4REF(&args[0]) = &response;
        setI4(args[1], error->getErrorLocus());
        setI4(args[2], error->getResultCodeExtended());
        setI4(args[3], error->getResultCode());
        invoke(CO_SOERROR, args, 4);
        // The application's answer is read back from the local that args[0] points to.
        error->setErrorResponse(static_cast<int>(response));
        // CLEAR on any locus but output drops the queued input events; CLEAR on the output locus
        // lets the subclass resume its stopped output.
        if (error->getErrorLocus() != OPOS_EL_OUTPUT && response == OPOS_ER_CLEAR)
            m_events.ClearInputEvents();
        else if (response == OPOS_ER_CLEAR)
            outputErrorCleared();
        break;
    }
    case MOposEvent::TYPE_OUTPUT_COMPLETE: {
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*OutputCompleteEvent - ID %d",
                   event->getValue());
        invokeWithValue(CO_SOOUTPUTCOMPLETE);
        break;
    }
    case MOposEvent::TYPE_STATUS_UPDATE: {
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*StatusUpdateEvent - Data %d",
                   event->getValue());
        invokeWithValue(CO_SOSTATUSUPDATE);
        break;
    }
    default:
        break;
    }
    return 1;
}

// ---- trace settings --------------------------------------------------------------

bool MOposBaseSO::isDeviceName(const std::wstring& deviceName)
{
    // For example, "Printer1\" and "" answer false, while "Printer1" answers true.
    if (deviceName.empty()) return false;
    for (wchar_t c : deviceName) {
        if (c == L'\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void MOposBaseSO::ReadTraceConfig(const MConfigMap& config, std::wstring& fileName)
{
    const wchar_t* scope = L"BaseCO.ReadTraceConfig";
    MTrace* t = m_trace.get();

    int level = config.getInt(L"TraceLevel", -1, PARSE_HEX_PREFIX);
    // A missing or negative TraceLevel turns tracing off; the value may be given in hex with a
    // prefix.
    if (t) t->setLevel(level < 0 ? MTraceLevel::OFF : level);

    config.getString(fileName, L"TraceFile", L"");
    // The name is appended to the log folder: a path in it ("..\\x", "C:\\x") would write
    // outside the installation's log folder.
    std::wstring refused;
    if (!fileName.empty() && !isPlainFileName(fileName)) {
        // A refused name is moved out, so fileName comes back empty and the trace opens
        // "default.log".
        refused.swap(fileName);
    }
    const wchar_t* name = fileName.empty() ? L"default.log" : fileName.c_str();
    if (t) t->open(name);
    if (!refused.empty()) {
        traceIfAny(t, MTraceLevel::WARNING, scope,
                   L" Invalid 'TraceFile' value <%ls>; set default of default.log",
                   refused.c_str());
    }
    // The name is data, not a format: a '%' in it is written as it stands.
    traceIfAny(t, MTraceLevel::API, scope, L"%ls", name);

    int maxSize = config.getInt(L"TraceMaxSize", -1, PARSE_HEX_PREFIX);
    if (maxSize >= 0) {
        // With no trace object, the "was" values in the log are just the literals 20480000 and 0.
        int was = t ? t->setMaxFileSize(maxSize) : 20480000;
        traceIfAny(t, MTraceLevel::CONFIG, scope, L"*MaxFileSize: %d (was %d)", maxSize, was);
    }
    int maxDays = config.getInt(L"TraceMaxDays", -1, PARSE_HEX_PREFIX);
    if (maxDays >= 0) {
        int was = t ? t->setMaxDays(maxDays) : 0;
        traceIfAny(t, MTraceLevel::CONFIG, scope, L"*MaxDays: %d (was %d)", maxDays, was);
    }
    std::wstring immediate;
    config.getString(immediate, L"TraceImmediate", L"F");
}

} // namespace mutil
