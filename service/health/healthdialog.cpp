/*
 * Runs a modal health dialog from a template in this module's resources and routes its messages to
 * the virtual members of the concrete dialog. DoModal passes the object and the init parameter in
 * a start record. The dialog procedure stores the object in the window's DWLP_USER slot at
 * WM_INITDIALOG and looks it up there for later messages, which handle sends on to OnTimer,
 * OnClose or OnCommand. showDevice fills the fixed fields and starts the refresh: OnTimer runs
 * once at once and then every 500 ms until OnClose kills the timer.
 */
#include "healthdialog.h"

#include "healthres.h"
#include "mdevice.h"
#include "methodframe.h"
#include "mexception.h"
#include "mio.h"
#include "module.h"
#include "mstring.h"
#include "msync.h"
#include "opos.h"

namespace {

// SetTimer in startRefresh and KillTimer in OnClose must use the same id, or the kill misses the
// refresh timer.
const UINT_PTR kRefreshTimer = 1;
const UINT kRefreshMs = 500;

// What DoModal hands to the dialog procedure's WM_INITDIALOG.
struct DialogStart {
    // The record lives on DoModal's stack. It is read only during WM_INITDIALOG, which arrives
    // before DialogBoxParamW returns.
    HealthDialog* dialog;
    LPARAM param;
};

std::wstring windowText(HWND window)
{
    // At most 200 characters plus the terminator are read, so longer text is cut. The zeroed
    // buffer yields an empty string if the call reads nothing.
    wchar_t text[201] = {};
    GetWindowTextW(window, text, 201);
    return text;
}

} // namespace

const wchar_t* const HealthDialog::kNoResult = L"  ---";

INT_PTR HealthDialog::DoModal(HWND parent, LPARAM initParam)
{
    DialogStart start = {this, initParam};
    // A parent handle that no longer names a window is dropped, so the dialog is made top-level
    // instead of failing.
    if (parent && !IsWindow(parent)) parent = nullptr;
    // Its message loop dispatches the application's events as a wait does.
    mutil::PumpScope pumping;
    // Returns only after EndDialog, with the id OnClose passed. DialogBoxParamW returns -1 when
    // the dialog cannot be created.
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
            // m_hWnd and DWLP_USER are set before OnInitDialog runs, because its showDevice
            // already uses m_hWnd and starts the timer.
            dialog->m_hWnd = window;
            SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
            return dialog->OnInitDialog(given->param);
        }
        dialog = reinterpret_cast<HealthDialog*>(GetWindowLongPtrW(window, DWLP_USER));
        // Messages that come before WM_INITDIALOG find no object and go to the dialog manager.
        if (!dialog) return FALSE;
        return dialog->handle(message, wParam, lParam);
    } catch (mutil::MException* e) {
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
    // EndDialog only marks the dialog to end, so the timer is still killed here; DoModal's loop
    // exits after this handler returns.
    EndDialog(m_hWnd, id);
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
    // Leaves room for the terminator. The resize to the count GetWindowTextW returns drops it, so
    // "Open" (length 4, buffer 5, returns 4) compares equal to L"Open".
    std::wstring current(static_cast<size_t>(length) + 1, L'\0');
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
    // Filling the fields at once keeps them from staying blank for the first 500 ms.
    OnTimer();
    SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
}

std::wstring HealthDialog::powerText(int powerNotify, int powerState)
{
    if (powerNotify != OPOS_PN_ENABLED) return L"Unknown: PowerState not enabled";
    std::wstring text;
    return mutil::oposPowerStateText(text, powerState);
}
