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

// Runs the whole sequence on the calling thread (a COM apartment) and tells how it ended.
DeviceTestOutcome RunDeviceTest(DeviceTestKind kind, const std::wstring& deviceName);
// The same, then the outcome in its message box, owned by owner.
void ShowDeviceTest(HWND owner, DeviceTestKind kind, const std::wstring& deviceName);

} // namespace tillset
