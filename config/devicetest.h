// The Test buttons of the device pages: the device is opened, claimed (printers only), enabled
// and checked through the OPOS control object of its class, the way a POS application does it,
// then shut down again; the outcome is one message box.
//
// The control objects are outside this program. They are created by class id with the
// interface id of their published dual interface, and called late bound through the IDispatch
// part that every dual interface starts with (member names, not vtable slots), so that any
// control object that implements the interface will do.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tillset {

enum class DeviceTestKind { Printer, CashDrawer };

extern const CLSID CLSID_OposPosPrinterControl;
extern const IID IID_OposPosPrinterControl;
extern const CLSID CLSID_OposCashDrawerControl;
extern const IID IID_OposCashDrawerControl;

extern const wchar_t* const kTestResultsCaption;  // "Test Results..."

struct DeviceTestOutcome {
    std::wstring text;
    UINT type = MB_ICONHAND;  // MB_ICONINFORMATION when the check succeeded
    bool succeeded() const { return type == MB_ICONINFORMATION; }
};

// The steps of the sequence. Each can wait long for a printer that does not answer, so the
// program says which one runs.
enum class DeviceTestStep { Opening, Claiming, Enabling, CheckingHealth, ShuttingDown };
using DeviceTestProgress = std::function<void(DeviceTestStep)>;
// What the status bar says while a step runs.
std::wstring deviceTestStatusText(DeviceTestKind kind, DeviceTestStep step,
                                  const std::wstring& deviceName);

// Why a failed test failed, for the operator: whether the printer was reached at all.
extern const wchar_t* const kTestNoAnswerText;     // the printer did not answer
extern const wchar_t* const kTestNotReachedText;   // its port could not be opened
extern const wchar_t* const kTestAnsweredButText;  // it answered, its health check failed

// Runs the whole sequence on the calling thread (a COM apartment) and tells how it ended;
// progress hears of each step before it starts.
DeviceTestOutcome RunDeviceTest(DeviceTestKind kind, const std::wstring& deviceName,
                                const DeviceTestProgress& progress = DeviceTestProgress());

} // namespace tillset
