// Small steps that the printer's and the cash drawer's own parts take alike, beside their base
// (serviceobject.h): the root of the device entries, the reading of a yes/no value of an entry,
// the undo of a step that failed half-way, and CheckHealth's frame.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

#include "mconfig.h"
#include "methodframe.h"
#include "mevents.h"
#include "mexception.h"
#include "moposbase.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"

namespace socommon {

// Where the OPOS control objects look for device entries.
extern const wchar_t* const kServiceOposRoot;

// A yes/no value: its first letter, upper-cased ('T' yes, 'F' no); anything else, an empty text
// included, gives the default with the value's trace line (" Invalid '<name>' value <letter>;
// set default of True" or "... False").
bool readYesNo(const mutil::MConfigMap& config, mutil::MTrace* trace, const wchar_t* scope,
               const wchar_t* name, bool def);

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
