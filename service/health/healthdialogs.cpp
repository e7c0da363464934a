/*
 * Hosts the modal health dialogs and defines the printer's and the cash drawer's. Each
 * OnInitDialog takes its service object from the init parameter. It clears the flag that says the
 * button was used, so the API result shows kNoResult, and calls showDevice. Each OnTimer copies
 * the object's fields into the controls. The dialog's button calls the object's own interface
 * method, and the next tick shows the ResultCode that call left. callOvertaken asks the object's
 * method frame, so a dialog whose CheckHealth was overtaken by an event handler ends at its next
 * tick.
 */
#include "healthdialogs.h"

#include "healthres.h"
#include "mdevice.h"
#include "methodframe.h"
#include "mexception.h"
#include "mio.h"
#include "module.h"
#include "mstring.h"
#include "msync.h"
#include "opos.h"
#include "oposdrawer.h"
#include "oposprinter.h"

namespace {

const UINT_PTR kRefreshTimer = 1;
// Together with the immediate first call in startRefresh this gives one refresh at once and then
// two a second.
const UINT kRefreshMs = 500;
// What the API result shows before the button was used.
const wchar_t* const kNoResult = L"  ---";

// What DoModal hands to the dialog procedure's WM_INITDIALOG.
struct DialogStart {
    HealthDialog* dialog;
    LPARAM param;
};

std::wstring windowText(HWND window)
{
    wchar_t text[201] = {};
    GetWindowTextW(window, text, 201);
    return text;
}

} // namespace

// ---- the hosting layer --------------------------------------------------------------------

INT_PTR HealthDialog::DoModal(HWND parent, LPARAM initParam)
{
    DialogStart start = {this, initParam};
    // A stale parent handle is dropped so the dialog is created top-level rather than not at all.
    if (parent && !IsWindow(parent)) parent = nullptr;
    // Its message loop dispatches the application's events as a wait does.
    mutil::PumpScope pumping;
    return DialogBoxParamW(g_pravexModule.handle(), MAKEINTRESOURCEW(m_templateId), parent,
                           &HealthDialog::dialogProc, reinterpret_cast<LPARAM>(&start));
}

INT_PTR CALLBACK HealthDialog::dialogProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam)
{
    try {
        HealthDialog* dialog = nullptr;
        if (message == WM_INITDIALOG) {
            const DialogStart* given = reinterpret_cast<const DialogStart*>(lParam);
            dialog = given->dialog;
            dialog->m_hWnd = window;
            // Stored before OnInitDialog, whose showDevice needs m_hWnd and starts the timer that
            // handle serves.
            SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
            return dialog->OnInitDialog(given->param);
        }
        dialog = reinterpret_cast<HealthDialog*>(GetWindowLongPtrW(window, DWLP_USER));
        // Messages sent before WM_INITDIALOG, when the slot is still empty, get default
        // processing.
        if (!dialog) return FALSE;
        return dialog->handle(message, wParam, lParam);
    } catch (mutil::MException* e) {
        // Exceptions are thrown as pointers, so the caught one is deleted here; nothing unwinds
        // into the window manager's callback.
        delete e;
    } catch (...) {
    }
    // A handler that failed leaves the message to the dialog manager.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

INT_PTR HealthDialog::handle(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_TIMER:
        // An event handler closed, released or disabled the object meanwhile: the check it
        // belonged to is over.
        if (callOvertaken())
            OnClose(IDCANCEL);
        else
            OnTimer();
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Exit and Escape, including the close box, end the dialog. Every other control id goes to
        // the concrete dialog's OnCommand.
        if (id == IDOK || id == IDCANCEL)
            OnClose(id);
        else
            OnCommand(id);
        return TRUE;
    }
    }
    return FALSE;
}

void HealthDialog::OnClose(int id)
{
    EndDialog(m_hWnd, id);
    // EndDialog only marks the dialog to end, so the refresh timer must still be stopped here.
    KillTimer(m_hWnd, kRefreshTimer);
}

void HealthDialog::showDevice(const std::wstring& openName, const std::wstring& deviceText,
                              const std::wstring& description, const std::wstring& version,
                              MDevice* device)
{
    std::wstring text;
    mutil::formatW(text, L"%ls <%ls>", windowText(m_hWnd).c_str(), openName.c_str());
    SetWindowTextW(m_hWnd, text.c_str());
    setItemText(IDC_HEALTH_DEVICE_NAME, deviceText);
    mutil::formatW(text, L"%ls; Version %ls", description.c_str(), version.c_str());
    setItemText(IDC_HEALTH_SERVICE, text);
    MIO* port = device ? device->getPort() : nullptr;
    setItemText(IDC_HEALTH_INTERFACE, port ? port->getDisplayName() : std::wstring());
    startRefresh();
}

void HealthDialog::setItemText(int id, const std::wstring& text)
{
    HWND item = GetDlgItem(m_hWnd, id);
    if (!item) return;
    const int length = GetWindowTextLengthW(item);
    std::wstring current(static_cast<size_t>(length) + 1, L'\0');
    // The resize to the count actually copied drops the terminator, so an unchanged text compares
    // equal and is not set again.
    current.resize(static_cast<size_t>(GetWindowTextW(item, &current[0], length + 1)));
    if (current != text) SetWindowTextW(item, text.c_str());
}

void HealthDialog::setItemCheck(int id, bool checked)
{
    const UINT state = checked ? BST_CHECKED : BST_UNCHECKED;
    if (IsDlgButtonChecked(m_hWnd, id) != state) CheckDlgButton(m_hWnd, id, state);
}

void HealthDialog::startRefresh()
{
    OnTimer();
    SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
}

std::wstring HealthDialog::powerText(int powerNotify, int powerState)
{
    if (powerNotify != OPOS_PN_ENABLED) return L"Unknown: PowerState not enabled";
    std::wstring text;
    return mutil::oposPowerStateText(text, powerState);
}

// ---- the printer's dialog -----------------------------------------------------------------

OposPrinterHealth::OposPrinterHealth() : HealthDialog(IDD_PRINTER_HEALTH) {}

BOOL OposPrinterHealth::OnInitDialog(LPARAM initParam)
{
    m_printer = reinterpret_cast<OposPrinter*>(initParam);
    // Until the button is used, the API result shows kNoResult rather than whatever ResultCode the
    // CheckHealth that opened the dialog left.
    testPrinted = 0;
    showDevice(m_printer->m_openDeviceName, m_printer->m_deviceName,
               m_printer->m_serviceObjectDescription, m_printer->m_serviceVersion,
               m_printer->m_device.get());
    return TRUE;
}

bool OposPrinterHealth::callOvertaken() const
{
    return m_printer->m_frame.overtaken();
}

void OposPrinterHealth::OnTimer()
{
    const OposPrinter& p = *m_printer;
    // Reads the printer's ResultCode and extended code as they stand at this tick. After the
    // button is used, that is the outcome of its CheckHealth, unless a later call overwrote it.
    setItemText(IDC_HEALTH_API_RESULT,
                testPrinted ? OposPrinter::resultCodeExtendedName(p.m_resultCode,
                                                                  p.m_resultCodeExtended)
                            : kNoResult);
    // Each check box follows its status field, and any nonzero value counts as set.
    setItemCheck(IDC_HEALTH_EMPTY, p.m_status.recEmpty != 0);
    setItemCheck(IDC_HEALTH_NEAR_END, p.m_status.recNearEnd != 0);
    setItemCheck(IDC_HEALTH_COVER_OPEN, p.m_status.coverOpen != 0);
    setItemText(IDC_HEALTH_POWER, powerText(p.m_powerNotify, p.m_powerState));
}

void OposPrinterHealth::OnCommand(int id)
{
    if (id == IDC_HEALTH_TEST_PRINT) OnTestPrint();
}

void OposPrinterHealth::OnTestPrint()
{
    testPrinted = 1;
    // Through the object's own interface, as an application checks it; the outcome shows at the
    // next tick.
    LONG result = 0;
    // Level 2 runs while the level 3 CheckHealth that shows this dialog is still in progress on
    // the same object. The local result is not used; OnTimer shows the object's ResultCode
    // instead.
    static_cast<IOposPrinter*>(m_printer)->CheckHealth(2, &result);
}

// ---- the cash drawer's dialog -------------------------------------------------------------

OposDrawerHealth::OposDrawerHealth() : HealthDialog(IDD_DRAWER_HEALTH) {}

BOOL OposDrawerHealth::OnInitDialog(LPARAM initParam)
{
    m_drawer = reinterpret_cast<OposDrawer*>(initParam);
    m_apiResultShown = 0;
    std::wstring name;
    // Shows the device name with the configured drawer number, for example "name (Drawer #1)" for
    // drawer 1.
    mutil::formatW(name, L"%ls (Drawer #%d)", m_drawer->m_deviceName.c_str(),
                   m_drawer->m_settings.drawer);
    showDevice(m_drawer->m_openDeviceName, name, m_drawer->m_serviceObjectDescription,
               m_drawer->m_serviceVersion, m_drawer->m_device.get());
    return TRUE;
}

bool OposDrawerHealth::callOvertaken() const
{
    return m_drawer->m_frame.overtaken();
}

void OposDrawerHealth::OnTimer()
{
    const OposDrawer& d = *m_drawer;
    setItemText(IDC_HEALTH_API_RESULT,
                m_apiResultShown ? standardResultName(d.m_resultCode, d.m_resultCodeExtended)
                                 : kNoResult);
    // Any value other than 1 shows Closed.
    setItemText(IDC_HEALTH_DRAWER_STATE, d.m_drawerOpened == 1 ? L"Open" : L"Closed");
    setItemText(IDC_HEALTH_POWER, powerText(d.m_powerNotify, d.m_powerState));
}

void OposDrawerHealth::OnCommand(int id)
{
    if (id == IDC_HEALTH_OPEN_DRAWER) OnOpenDrawer();
}

void OposDrawerHealth::OnOpenDrawer()
{
    m_apiResultShown = 1;
    LONG result = 0;
    // The call goes through the object's interface, so it runs under its method frame. The next
    // tick shows the ResultCode the OpenDrawer call left.
    static_cast<IOposDrawer*>(m_drawer)->OpenDrawer(&result);
}
