// What the printer and the cash drawer service objects share besides the method frame: their
// creation (model registry, device table, version text and the object's own trace logger in its
// log folder), the reading of yes/no values of a device entry, the values every open writes back,
// the undo of a step that failed half-way, and the object holding itself across calls that wait.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <exception>
#include <string>

#include "devicesinks.h"
#include "mconfig.h"
#include "methodframe.h"
#include "mevents.h"
#include "mexception.h"
#include "moposbase.h"
#include "mrefptr.h"
#include "mstring.h"
#include "msync.h"
#include "mtrace.h"
#include "opos.h"

class MDevice;

namespace socommon {

// OpenResult values of a failed open.
const int OPOS_OR_FAILEDOPEN = 306;
const int OPOS_OR_BADIF = 305;
const int OPOS_ORS_CONFIG = 403;

// The standard's "unknown" answer of CompareFirmwareVersion.
const LONG CFV_FIRMWARE_UNKNOWN = 5;

// Where the OPOS control objects look for device entries.
extern const wchar_t* const kServiceOposRoot;

// What a service object sets up when it is made: the model registry and the device table (once
// per process), the version text "1.13.001", and its own trace logger whose folder text is the
// installation folder + logFolder (created when missing) + filePrefix. E_FAIL when the
// installation folder is not registered.
HRESULT prepareServiceObject(const wchar_t* logFolder, const wchar_t* filePrefix,
                             std::wstring& version, mutil::MRefPtr<mutil::MTrace>& trace) noexcept;

// A yes/no value: its first letter, upper-cased ('T' yes, 'F' no); anything else, an empty text
// included, gives the default with the value's trace line (" Invalid '<name>' value <letter>;
// set default of True" or "... False").
bool readYesNo(const mutil::MConfigMap& config, mutil::MTrace* trace, const wchar_t* scope,
               const wchar_t* name, bool def);

// "Service" (the server file's path, when it can be had and is at most 200 characters),
// "Description" and "Version". A key that opened for reading only takes nothing, and that is no
// failure.
void writeServiceValues(const mutil::MRegKey& key, const std::wstring& description,
                        const std::wstring& version);

// The class argument of OpenService compared exactly, case included.
bool sameText(BSTR text, const wchar_t* expected);

// OpenService of a service object of the device class ownClass. OpenResult := 306 first. An
// object that is open already, or a class that is not its own, answers 106 at once and nothing
// else changes (the open device and its name stay; nothing is traced, since the trace file is
// the open device's, or none yet). Otherwise, in the method frame: every argument must be there,
// open(scope, deviceClass, deviceName) does the work, and whatever it raises, undoUnlessOpen()
// runs first.
template <class Open, class Undo>
HRESULT openService(MethodFrame& frame, mutil::MOposBaseSO& so, int& openResult, bool isOpen,
                    const wchar_t* ownClass, BSTR deviceClass, BSTR deviceName,
                    IDispatch* controlObject, LONG* pRC, Open open, Undo undoUnlessOpen) noexcept
{
    try {
        openResult = OPOS_OR_FAILEDOPEN;
        if (deviceClass && deviceName && controlObject && pRC &&
            (isOpen || !sameText(deviceClass, ownClass))) {
            so.setResultCode(pRC, OPOS_E_ILLEGAL);
            return S_OK;
        }
    } catch (...) {
        return S_OK;
    }
    return frame.run(L"OpenService", pRC, [&](const wchar_t* scope) {
        try {
            MethodFrame::requirePointer(deviceClass);
            MethodFrame::requirePointer(deviceName);
            MethodFrame::requirePointer(controlObject);
            MethodFrame::requirePointer(pRC);
            open(scope, std::wstring(deviceClass, SysStringLen(deviceClass)),
                 std::wstring(deviceName, SysStringLen(deviceName)));
        } catch (...) {
            undoUnlessOpen();
            throw;
        }
    });
}

// Leaves the shared device under the global lock: the slot (printer's or drawer's) that holds
// self is cleared, which waits for a status word being processed there, and a device with
// neither left is disposed of. device is null afterwards; a call still running on the device
// keeps it with its own reference.
void leaveDevice(mutil::MRefPtr<MDevice>& device, const DeviceStatusSink* self,
                 mutil::MTrace* trace, const wchar_t* scope);

// The claim is free: the named claim mutex exists and can be taken within 0 ms (it is given back
// at once).
bool claimIsFree(mutil::MMutex* claim);

// ClaimDevice's wait for the claim: up to timeout ms (-1 without limit). The wait pumps, so an
// event handler may close the object meanwhile: the wait then ends without the claim, since
// another application may hold it for ever. True when the claim was taken.
bool waitForClaim(const MethodFrame& frame, mutil::MMutex& claim, int timeout);

// GetOpenResult: OpenResult through the pointer; without one nothing is written and ResultCode
// stays.
HRESULT answerOpenResult(mutil::MTrace* trace, const wchar_t* scope, int openResult,
                         LONG* pRC) noexcept;

// COFreezeEvents: one control-object freeze added or removed; 0, without a state check.
HRESULT freezeForControlObject(mutil::MOposBaseSO& so, const wchar_t* scope,
                               VARIANT_BOOL freeze, LONG* pRC) noexcept;

// GetPropertyNumber: the common properties, else own(index, value) (false: not the object's
// either); an unknown index answers 0 and is traced as " (Bad)". ResultCode is not changed.
template <class Own>
HRESULT answerPropertyNumber(mutil::MOposBaseSO& so, const wchar_t* scope, LONG index,
                             LONG* pNumber, Own own) noexcept
{
    try {
        long value = 0;
        bool known = so.baseGetPropertyNumber(static_cast<int>(index), &value) ||
                     own(static_cast<int>(index), value);
        if (!known) value = 0;
        mutil::traceIfAny(so.getTrace(), mutil::MTraceLevel::FINE, scope,
                          L"*Index %d%ls, number %d", static_cast<int>(index),
                          known ? L"" : L" (Bad)", static_cast<int>(value));
        if (pNumber) *pNumber = value;
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    return S_OK;
}

// GetPropertyString: the common properties, else own(index, value); any other index answers
// "[Error]" and is traced as " (Bad)". The answer is a new BSTR; ResultCode is not changed.
template <class Own>
HRESULT answerPropertyString(mutil::MOposBaseSO& so, const wchar_t* scope, LONG index,
                             BSTR* pString, Own own) noexcept
{
    try {
        std::wstring value;
        bool known = so.baseGetPropertyString(static_cast<int>(index), value) ||
                     own(static_cast<int>(index), value);
        if (!known) value = L"[Error]";
        mutil::traceIfAny(so.getTrace(), mutil::MTraceLevel::FINE, scope,
                          L"*Index %d%ls, string <%ls>", static_cast<int>(index),
                          known ? L"" : L" (Bad)", value.c_str());
        if (pString) *pString = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    return S_OK;
}

// SetPropertyString: no string property may be set; ResultCode 106.
HRESULT refusePropertyString(mutil::MOposBaseSO& so, const wchar_t* scope, LONG index,
                             BSTR text) noexcept;

// The statistics buffer of RetrieveStatistics comes in and goes out: the caller's old text is
// freed and the answer is a null string.
void clearStatisticsBuffer(BSTR* buffer) noexcept;

// Runs undo, swallowing (and tracing) what it raises: a rollback must not replace the failure it
// undoes.
template <class Undo>
void rollBack(mutil::MTrace* trace, const wchar_t* scope, Undo undo) noexcept
{
    try {
        undo();
    } catch (mutil::MException* e) {
        mutil::traceIfAny(trace, mutil::MTraceLevel::WARNING, scope, L"*Rollback: %hs",
                          e->what());
        delete e;
    } catch (...) {
    }
}

// Relinquishes the device and gives the claim back whatever that raises: a claim kept after a
// failed close would lock every other application out of the device.
template <class Relinquish>
void releaseClaim(int& claimed, mutil::MMutex& claim, Relinquish relinquish)
{
    struct GiveBack {
        int& claimed;
        mutil::MMutex& claim;
        ~GiveBack()
        {
            claimed = 0;
            claim.release();
        }
    } giveBack{claimed, claim};
    relinquish();
}

// The body of CheckHealth, inside the method frame: ResultCode := 0 and healthText emptied, then
// check(). What it raises goes to the frame's handler; a standard-library failure leaves its own
// text in healthText first. Afterwards an empty healthText becomes "Successful", or "Failed: "
// and the result's text when ResultCode is not 0.
template <class Check>
void runHealthCheck(MethodFrame& frame, mutil::MOposBaseSO& so, std::wstring& healthText,
                    const wchar_t* scope, Check check)
{
    so.setResultCode(OPOS_SUCCESS);
    healthText.clear();
    try {
        check();
        // An event handler that closed, released or disabled the object during the check's
        // waits decides its outcome: the text says what the call answers.
        frame.checkpoint();
    } catch (std::exception& e) {
        // A narrow text of n bytes makes at most n wide characters.
        const std::string what = e.what();
        healthText.assign(what.size(), L'\0');
        const int length =
            what.empty() ? 0
                         : mutil::mbToWide(0, &healthText[0], what.data(),
                                           static_cast<int>(what.size()));
        healthText.resize(length > 0 ? static_cast<size_t>(length) : 0);
        frame.handleException(scope);
    } catch (...) {
        frame.handleException(scope);
    }
    if (healthText.empty()) {
        if (so.getResultCode() != OPOS_SUCCESS)
            mutil::formatW(healthText, L"Failed: %ls", frame.resultName().c_str());
        else
            healthText = L"Successful";
    }
}

} // namespace socommon
