/*
 * Wraps Win32 dialogs in C++ objects. The static procedure finds the Dialog in the window's
 * DWLP_USER slot, which is set at WM_INITDIALOG from the creation parameter, and passes each
 * message to handle. handle dispatches to the virtual hooks and stores results where the system
 * expects them. doModal runs a template modally. createChild builds from a copy of the template
 * with its popup styles swapped for child styles, and createTabPages uses it to lay pages over a
 * tab control. The combo and window-text helpers size a buffer from the length the control
 * reports, then trim it to what was copied.
 */
#include "winlayer.h"

#include <commctrl.h>

#include <vector>

#include "mstring.h"

namespace tillset {

namespace {

// Null until setInstance is called, so instance() falls back to the executable's module and
// templates kept in another module are not found before then.
HINSTANCE g_instance = nullptr;

// The template of a dialog resource, with a changed style.
std::vector<BYTE> templateWithStyle(int templateId, DWORD removeStyle, DWORD addStyle)
{
    HRSRC resource = FindResourceW(instance(), MAKEINTRESOURCEW(templateId), RT_DIALOG);
    if (!resource) return {};
    HGLOBAL loaded = LoadResource(instance(), resource);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = SizeofResource(instance(), resource);
    if (!bytes || size < sizeof(DLGTEMPLATE)) return {};
    // The locked resource memory is read-only, so the style is changed in a copy.
    std::vector<BYTE> copy(bytes, bytes + size);
    // DLGTEMPLATEEX starts with version 1 and signature 0xFFFF; its style sits behind the
    // help id and the extended style.
    const bool extended = size >= 16 && copy[0] == 1 && copy[1] == 0 && copy[2] == 0xFF &&
                          copy[3] == 0xFF;
    // A classic DLGTEMPLATE starts with its style. The extended form has version, signature, help
    // id and extended style ahead of it, so its style is at offset 12, and the size check of 16
    // keeps bytes 12 to 15 in range.
    DWORD* style = reinterpret_cast<DWORD*>(copy.data() + (extended ? 12 : 0));
    *style = (*style & ~removeStyle) | addStyle;
    return copy;
}

} // namespace

HINSTANCE instance()
{
    return g_instance ? g_instance : GetModuleHandleW(nullptr);
}

void setInstance(HINSTANCE module)
{
    g_instance = module;
}

Dialog::~Dialog()
{
    // A modal dialog's window is ended by EndDialog inside doModal, so only a child page still
    // alive is destroyed here.
    if (m_hwnd && !m_modal) destroy();
}

INT_PTR Dialog::doModal(HWND parent)
{
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    m_modal = true;
    INT_PTR result = DialogBoxParamW(instance(), MAKEINTRESOURCEW(m_templateId), owner,
                                     &Dialog::procedure, reinterpret_cast<LPARAM>(this));
    // DialogBoxParamW returns only after the window is gone, so the handle is cleared even if
    // WM_NCDESTROY did not reach the procedure.
    m_modal = false;
    m_hwnd = nullptr;
    return result;
}

HWND Dialog::createChild(HWND parent)
{
    std::vector<BYTE> bytes =
        templateWithStyle(m_templateId, WS_CAPTION | WS_POPUP | WS_SYSMENU | WS_VISIBLE,
                          WS_CHILD | DS_CONTROL);
    if (bytes.empty()) return nullptr;
    m_modal = false;
    return CreateDialogIndirectParamW(instance(), reinterpret_cast<DLGTEMPLATE*>(bytes.data()),
                                      parent, &Dialog::procedure, reinterpret_cast<LPARAM>(this));
}

void Dialog::destroy()
{
    if (m_hwnd) DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
}

void Dialog::endDialog(INT_PTR result)
{
    // Only a modal dialog can be ended this way; on a child page the call does nothing.
    if (m_hwnd && m_modal) EndDialog(m_hwnd, result);
}

std::wstring Dialog::itemText(int id) const
{
    return windowText(item(id));
}

void Dialog::setItemText(int id, const std::wstring& text) const
{
    SetDlgItemTextW(m_hwnd, id, text.c_str());
}

void Dialog::enableItem(int id, bool enable) const
{
    if (HWND control = item(id)) EnableWindow(control, enable ? TRUE : FALSE);
}

INT_PTR CALLBACK Dialog::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        Dialog* self = nullptr;
        // Messages sent before WM_INITDIALOG find no object in the slot and get default handling
        // through the FALSE below.
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<Dialog*>(lParam);
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            if (self) self->m_hwnd = window;
        } else {
            self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
        }
        if (!self) return FALSE;
        INT_PTR result = self->handle(message, wParam, lParam);
        // Clearing the slot after the last message stops any later call from reaching an object
        // that may already be gone.
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, DWLP_USER, 0);
            self->m_hwnd = nullptr;
        }
        return result;
    } catch (...) {
        // A failing handler leaves the dialog as it is; the program goes on.
        return FALSE;
    }
}

INT_PTR Dialog::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return onInitDialog();
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (onCommand(id, code, reinterpret_cast<HWND>(lParam))) return TRUE;
        // A command from a menu or accelerator has no control handle, so lParam 0 lets those IDOK
        // and IDCANCEL commands reach onOK and onCancel too.
        if (code == BN_CLICKED || lParam == 0) {
            if (id == IDOK) {
                onOK();
                return TRUE;
            }
            if (id == IDCANCEL) {
                onCancel();
                return TRUE;
            }
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (onNotify(reinterpret_cast<NMHDR*>(lParam), result)) {
            // A dialog procedure returns a notification's answer through DWLP_MSGRESULT and
            // signals with TRUE that it set one.
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        onDestroy();
        return FALSE;
    default: {
        LRESULT result = 0;
        if (onMessage(message, wParam, lParam, result)) {
            // Messages that answer through the procedure's own result.
            switch (message) {
            // The control-colour messages take their brush as the procedure's return value, not
            // from DWLP_MSGRESULT.
            case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
                return result;
            default:
                SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
                return TRUE;
            }
        }
        return FALSE;
    }
    }
}

void createTabPages(HWND dialog, HWND tab, Dialog* const* pages, const wchar_t* const* titles,
                    int count)
{
    for (int index = 0; index < count; ++index) {
        TCITEMW entry = {};
        entry.mask = TCIF_TEXT;
        entry.pszText = const_cast<wchar_t*>(titles[index]);
        SendMessageW(tab, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&entry));
    }
    RECT area;
    GetWindowRect(tab, &area);
    // The tab control's screen rectangle is mapped to dialog client coordinates, and
    // TCM_ADJUSTRECT with FALSE then shrinks it to the display area below the tabs.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (int index = 0; index < count; ++index) {
        HWND window = pages[index]->createChild(dialog);
        // Every page gets the same rectangle and starts hidden; switchTabPage shows one at a time.
        SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, SWP_HIDEWINDOW);
    }
}

void switchTabPage(HWND tab, HWND shown, HWND chosen, int index)
{
    ShowWindow(shown, SW_HIDE);
    ShowWindow(chosen, SW_SHOW);
    SendMessageW(tab, TCM_SETCURSEL, index, 0);
}

int messageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type)
{
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    return MessageBoxW(top, text.c_str(), caption, type);
}

// ---- combo boxes ----------------------------------------------------------------------------

int comboCount(HWND combo)
{
    return static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
}

int comboSelection(HWND combo)
{
    return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

void comboAdd(HWND combo, const std::wstring& text)
{
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void comboClear(HWND combo)
{
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
}

std::wstring comboItemText(HWND combo, int index)
{
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR || length < 0) return L"";
    // One extra character holds the terminator that CB_GETLBTEXT writes. For example, a length of
    // 5 gives a buffer of 6, and copied is 5, so the result has 5 characters.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(copied == CB_ERR || copied < 0 ? 0 : static_cast<size_t>(copied));
    return text;
}

std::wstring comboSelectedText(HWND combo)
{
    const int index = comboSelection(combo);
    return index < 0 ? std::wstring() : comboItemText(combo, index);
}

void FillComboFromTable(HWND combo, StringTable table, bool addEmpty)
{
    comboClear(combo);
    if (addEmpty) comboAdd(combo, L"");
    // A null table is taken as empty, so only the optional blank item is added.
    for (; table && *table; ++table) comboAdd(combo, *table);
}

int FindComboString(HWND combo, const std::wstring& text, bool noCase)
{
    const int count = comboCount(combo);
    for (int index = 0; index < count; ++index) {
        if (mutil::equals(comboItemText(combo, index), text, noCase)) return index;
    }
    return -1;
}

int SelectComboString(HWND combo, const std::wstring& text, bool noCase)
{
    const int index = FindComboString(combo, text, noCase);
    // When nothing matches, the index is -1, and CB_SETCURSEL with -1 clears the selection, so a
    // failed lookup leaves no item selected.
    SendMessageW(combo, CB_SETCURSEL, index, 0);
    return index;
}

int FindTableString(StringTable table, const std::wstring& text, bool /*noCase*/,
                    bool emptyAllowed)
{
    // 999 marks an accepted empty text. The noCase flag is not used: every entry is compared with
    // mutil::equalsNoCase.
    if (emptyAllowed && text.empty()) return 999;
    for (int index = 0; table && table[index]; ++index) {
        if (mutil::equalsNoCase(table[index], text)) return index;
    }
    return -1;
}

std::wstring windowText(HWND window)
{
    if (!window) return L"";
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, &text[0], length + 1);
    // GetWindowTextW returns 0 for an empty window or on failure, and either case gives an empty
    // string.
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

} // namespace tillset
