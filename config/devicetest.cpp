/*
 * Drives one device test through a COM control object and turns its result codes into the text and
 * icon of a message box. ControlObject wraps the created object's IDispatch and looks up each
 * member by name on every call. Argument owns the VARIANTs passed to it. RunDeviceTest runs the
 * steps in order and returns early only when creation or Open fails. After Open, every path
 * reaches the shutdown calls, and the outcome is built from the last chosen format, the result
 * code and a hint about whether the printer was reached. deviceTestStatusText gives the status-bar
 * line for each step reported to the progress callback.
 */
#include "devicetest.h"

#include <oleauto.h>

#include <vector>

#include "mexception.h"
#include "mstring.h"
#include "opos.h"
#include "winlayer.h"

namespace tillset {

// These are the class and interface ids of the two control objects. RunDeviceTest picks one pair
// by kind.
const CLSID CLSID_OposPosPrinterControl = {
    0xCCB90152, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const IID IID_OposPosPrinterControl = {
    0xCCB96151, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const CLSID CLSID_OposCashDrawerControl = {
    0xCCB90042, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
const IID IID_OposCashDrawerControl = {
    0xCCB94041, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};

const wchar_t* const kTestResultsCaption = L"Test Results...";
// The three hint texts are added to an outcome after a blank line.
const wchar_t* const kTestNoAnswerText =
    L"The printer did not answer: check that it is switched on and connected, and the port "
    L"settings of the entry.";
const wchar_t* const kTestNotReachedText =
    L"The printer's port could not be opened: the printer was not reached.";
const wchar_t* const kTestAnsweredButText = L"The printer answered, but its health check failed.";

std::wstring deviceTestStatusText(DeviceTestKind kind, DeviceTestStep step,
                                  const std::wstring& deviceName)
{
    // Only the CheckingHealth text differs by kind. The Claiming text names the printer because
    // only printers are claimed.
    const bool printer = kind == DeviceTestKind::Printer;
    const wchar_t* doing = L"";
    switch (step) {
    case DeviceTestStep::Opening: doing = L"opening the device..."; break;
    case DeviceTestStep::Claiming: doing = L"claiming the printer..."; break;
    case DeviceTestStep::Enabling:
        doing = L"enabling the device, waiting for the printer to answer...";
        break;
    case DeviceTestStep::CheckingHealth:
        doing = printer ? L"checking the printer's health..." : L"checking the drawer's health...";
        break;
    case DeviceTestStep::ShuttingDown: doing = L"closing the device..."; break;
    }
    std::wstring text;
    // For device "Main" at the Enabling step, this gives "Testing <Main>: enabling the device,
    // waiting for the printer to answer...".
    return mutil::formatW(text, L"Testing <%ls>: %ls", deviceName.c_str(), doing);
}

namespace {

// Every context a class may be served from (in-process, handler, local, remote).
const DWORD kAllContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// The four flags are 1, 2, 4 and 16, which add up to 23.
static_assert(kAllContexts == 23, "the contexts a control object is looked for in");

// Passed as the single argument of CheckHealth.
const long kCheckHealthInteractive = 3;
// Passed as the single argument of ClaimDevice, as a timeout in milliseconds (5000 here).
const long kClaimTimeout = 5000;

// A variant argument that frees what it holds.
struct Argument {
    VARIANT value;
    Argument() { VariantInit(&value); }
    // The delegating constructor runs VariantInit first, so the variant is always in a state that
    // VariantClear accepts.
    explicit Argument(long number) : Argument()
    {
        V_VT(&value) = VT_I4;
        V_I4(&value) = number;
    }
    explicit Argument(const std::wstring& text) : Argument()
    {
        V_VT(&value) = VT_BSTR;
        // The string is allocated with an explicit length, so embedded nulls are kept.
        // VariantClear in the destructor frees it.
        V_BSTR(&value) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    static Argument boolean(bool flag)
    {
        Argument a;
        V_VT(&a.value) = VT_BOOL;
        V_BOOL(&a.value) = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return a;
    }
    // The move takes over the VARIANT and re-initialises the source, so only one destructor frees
    // the BSTR. This lets Arguments live in vectors and be returned by value.
    Argument(Argument&& other) noexcept : value(other.value) { VariantInit(&other.value); }
    // A copy would share the BSTR, and both copies would free it.
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    ~Argument() { VariantClear(&value); }
};

// The control object's interface, called through the IDispatch part at its start.
class ControlObject {
public:
    // Takes over one reference to the object, which the destructor releases once.
    explicit ControlObject(IDispatch* object) : m_object(object) {}
    ~ControlObject()
    {
        if (m_object) m_object->Release();
    }
    ControlObject(const ControlObject&) = delete;
    ControlObject& operator=(const ControlObject&) = delete;

    // A method with an [out, retval] result code; rc takes it when the call succeeds.
    HRESULT method(const wchar_t* name, std::vector<Argument> args, long& rc)
    {
        Argument result;
        // args is taken by value, so the arguments and their strings are freed when method
        // returns.
        HRESULT hr = invoke(name, DISPATCH_METHOD, args, &result.value);
        if (FAILED(hr)) return hr;
        // The result is converted in place to a 32-bit integer, for example from a VT_I2 or a
        // numeric string. On failure rc keeps its previous value.
        hr = VariantChangeType(&result.value, &result.value, 0, VT_I4);
        if (FAILED(hr)) return hr;
        rc = V_I4(&result.value);
        return S_OK;
    }

    HRESULT put(const wchar_t* name, Argument value)
    {
        std::vector<Argument> args;
        args.push_back(std::move(value));
        // A property put has no result, so no result variant is passed.
        return invoke(name, DISPATCH_PROPERTYPUT, args, nullptr);
    }

    HRESULT getLong(const wchar_t* name, long& out)
    {
        Argument result;
        std::vector<Argument> none;
        HRESULT hr = invoke(name, DISPATCH_PROPERTYGET, none, &result.value);
        // out is untouched on failure, so callers set its fallback value beforehand.
        if (SUCCEEDED(hr)) hr = VariantChangeType(&result.value, &result.value, 0, VT_I4);
        if (SUCCEEDED(hr)) out = V_I4(&result.value);
        return hr;
    }

private:
    HRESULT invoke(const wchar_t* name, WORD flags, std::vector<Argument>& args, VARIANT* result)
    {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        // The member id is looked up again on every call, with no caching.
        HRESULT hr = m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) return hr;
        // The arguments go last first.
        std::vector<VARIANT> reversed;
        // IDispatch::Invoke takes its positional arguments from last to first, so args (a, b) go
        // in as {b, a}. These are shallow copies of the VARIANTs, and the Arguments still own
        // their contents.
        for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->value);
        // A property put must name its single argument DISPID_PROPERTYPUT, or Invoke rejects the
        // call.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {};
        params.rgvarg = reversed.empty() ? nullptr : reversed.data();
        params.cArgs = static_cast<UINT>(reversed.size());
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        EXCEPINFO exception = {};
        UINT argError = 0;
        hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception,
                              &argError);
        // Invoke may fill these strings when the object raises an exception. They are not used
        // here, and SysFreeString ignores a null.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return hr;
    }

    IDispatch* m_object;
};

// For example, the format "Failed <Open> of <%ls>: %ls" gets the device name and then
// oposResultText's wording of rc.
std::wstring outcomeText(const wchar_t* format, const std::wstring& deviceName, long rc)
{
    std::wstring resultText;
    mutil::oposResultText(resultText, static_cast<int>(rc));
    std::wstring text;
    return mutil::formatW(text, format, deviceName.c_str(), resultText.c_str());
}

} // namespace

DeviceTestOutcome RunDeviceTest(DeviceTestKind kind, const std::wstring& deviceName,
                                const DeviceTestProgress& progress)
{
    const bool printer = kind == DeviceTestKind::Printer;
    // progress may be an empty function, so it is checked before each call.
    auto step = [&](DeviceTestStep next) {
        if (progress) progress(next);
    };
    DeviceTestOutcome outcome;
    step(DeviceTestStep::Opening);
    void* raw = nullptr;
    const HRESULT created =
        CoCreateInstance(printer ? CLSID_OposPosPrinterControl : CLSID_OposCashDrawerControl,
                         nullptr, kAllContexts,
                         printer ? IID_OposPosPrinterControl : IID_OposCashDrawerControl, &raw);
    // A success code with a null pointer is treated as a failure as well. The HRESULT is printed
    // in hex as an unsigned value.
    if (FAILED(created) || !raw) {
        mutil::formatW(outcome.text,
                       printer ? L"Failed creation of OPOS POSPrinter Common Control Object: HR 0x%X"
                               : L"Failed creation of OPOS Drawer Common Control Object: HR 0x%X",
                       static_cast<unsigned>(created));
        // The usual cause, said in words: the control objects are a separate installation.
        if (created == REGDB_E_CLASSNOTREG)
            outcome.text += L"\r\n\r\nThe OPOS control objects are not installed on this computer "
                            L"(class not registered). Install the OPOS Common Control Objects, "
                            L"which hold the POSPrinter and CashDrawer control objects, then "
                            L"test again.";
        return outcome;
    }
    // A dual interface begins with IDispatch's slots.
    ControlObject control(static_cast<IDispatch*>(raw));

    long rc = 0;
    // This format is kept only when every step succeeds. The step that fails replaces it, and
    // after a failed claim the later steps are skipped.
    const wchar_t* format = L"Successful <CheckHealth> of <%ls>: %ls";
    HRESULT hr = control.method(L"Open", [&] {
        std::vector<Argument> args;
        args.emplace_back(deviceName);
        return args;
    }(), rc);
    if (FAILED(hr) || rc != 0) {
        // Not opened: nothing to close.
        outcome.text = outcomeText(L"Failed <Open> of <%ls>: %ls", deviceName, rc);
        return outcome;
    }
    // The result is not checked, so a control that refuses this property does not fail the test.
    control.put(L"PowerNotify", Argument(1L));

    bool checked = false;
    // Starts true so that drawers, which skip claiming, go straight on to enabling.
    bool claimed = true;
    // Why it failed, when the printer was not reached or did not answer or answered badly.
    const wchar_t* why = nullptr;
    if (printer) {
        step(DeviceTestStep::Claiming);
        std::vector<Argument> args;
        args.emplace_back(kClaimTimeout);
        hr = control.method(L"ClaimDevice", std::move(args), rc);
        claimed = SUCCEEDED(hr) && rc == 0;
        if (!claimed) {
            format = L"Failed <ClaimDevice> of <%ls>: %ls";
            // A claim that timed out waited for another application, not for the printer;
            // any other failure is the port's, which the claim opens.
            if (SUCCEEDED(hr) && rc != OPOS_E_TIMEOUT) why = kTestNotReachedText;
        }
    }
    if (claimed) {
        // Enabling initialises the printer and waits for its status: where a silent printer
        // shows.
        step(DeviceTestStep::Enabling);
        long enabled = 0;
        // Success is confirmed by reading the property back. VARIANT_TRUE converts to -1, so any
        // non-zero value counts as enabled.
        if (FAILED(control.put(L"DeviceEnabled", Argument::boolean(true))) ||
            FAILED(control.getLong(L"DeviceEnabled", enabled)) || enabled == 0) {
            // rc is reset, then the control's ResultCode is read so the message shows why enabling
            // failed. If it cannot be read, 0 is shown.
            rc = 0;
            control.getLong(L"ResultCode", rc);
            format = L"Failed <DeviceEnable> of <%ls>: %ls";
            why = kTestNoAnswerText;
        } else {
            step(DeviceTestStep::CheckingHealth);
            std::vector<Argument> args;
            args.emplace_back(kCheckHealthInteractive);
            hr = control.method(L"CheckHealth", std::move(args), rc);
            checked = SUCCEEDED(hr) && rc == 0;
            if (!checked) {
                format = L"Failed <CheckHealth> of <%ls>: %ls";
                why = kTestAnsweredButText;
            }
        }
    }

    // Shutdown runs after failures too. Its codes go into ignored, so rc still holds the code of
    // the step that decided the outcome.
    step(DeviceTestStep::ShuttingDown);
    long ignored = 0;
    if (printer) {
        // Printers are disabled and released before Close, and drawers go straight to Close.
        control.put(L"DeviceEnabled", Argument::boolean(false));
        control.method(L"ReleaseDevice", {}, ignored);
    }
    control.method(L"Close", {}, ignored);

    // When every step passes, this reads "Successful <CheckHealth> of <Main>: " followed by the
    // wording of code 0.
    outcome.text = outcomeText(format, deviceName, rc);
    if (why) outcome.text += std::wstring(L"\r\n\r\n") + why;
    // The information icon is chosen only when CheckHealth passed. DeviceTestOutcome::succeeded
    // reads this field.
    outcome.type = checked ? MB_ICONINFORMATION : MB_ICONHAND;
    return outcome;
}

} // namespace tillset
