// What the printer and the cash drawer service objects share besides the method frame: their
// creation (model registry, device table, version text and the object's own trace logger in its
// log folder), the reading of yes/no values of a device entry, the values every open writes back,
// the undo of a step that failed half-way, and the object holding itself across calls that wait.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "mconfig.h"
#include "mevents.h"
#include "mexception.h"
#include "mrefptr.h"
#include "mtrace.h"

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

// Holds a COM object for one call: a call that pumps messages while it waits may see the
// application close and let go of the object from an event handler, and must not return into a
// destroyed object:
//     SelfHold<OposDrawer> hold(*this);
//     return m_frame.run(...);   // the hold ends after the frame has stored the result
template <class T>
class SelfHold {
public:
    explicit SelfHold(T& object) : m_object(object) { m_object.AddRef(); }
    // The last reference may go here: nothing of the object is touched afterwards.
    ~SelfHold() { m_object.Release(); }
    SelfHold(const SelfHold&) = delete;
    SelfHold& operator=(const SelfHold&) = delete;

private:
    T& m_object;
};

} // namespace socommon
