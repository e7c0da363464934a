/*
 * Builds and runs the program's main window: a frame with a status bar holds a view, and the view
 * holds a sheet of three pages switched by a tab strip. CMainFrame::Create registers the three
 * window classes once and creates the frame. The frame's WM_CREATE makes the status bar and the
 * view, and the view's Create makes the sheet, which builds the first page at once so that every
 * page can be sized from the dialog templates. Each window finds its object in GWLP_USERDATA,
 * which is stored at WM_NCCREATE. The message loop hands each message to the view first, which
 * routes Tab, Ctrl+Tab and mnemonics across the strip and the active page, and remembers and
 * restores the keyboard focus around each message. beginBusy and endBusy disable the frame during
 * a device test and drop the input that arrived meanwhile.
 */
#include "frame.h"

#include <commctrl.h>

#include <algorithm>

#include "modelinfo.h"
#include "resource.h"

namespace tillset {

namespace {

const wchar_t* const kFrameClass = L"TillsetFrame";
const wchar_t* const kViewClass = L"TillsetView";
const wchar_t* const kSheetClass = L"TillsetSheet";
const wchar_t* const kTitle = L"Tillset - VELK";
// Caption, system menu, sizing border and minimise box; no maximise box.
const DWORD kFrameStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
// Gap in pixels between the sheet's edges and the tab strip, on every side.
const int kSheetMargin = 7;

// Set by the view's OnInitialUpdate and cleared by its destructor. theView returns it.
CTillsetView* g_view = nullptr;

// The size of a dialog template in dialog units.
SIZE templateSize(int templateId)
{
    SIZE size = {0, 0};
    HRSRC resource = FindResourceW(instance(), MAKEINTRESOURCEW(templateId), RT_DIALOG);
    HGLOBAL loaded = resource ? LoadResource(instance(), resource) : nullptr;
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    // A missing template gives a size of 0×0, which adds nothing to the page size.
    if (!bytes) return size;
    // An extended template starts with version 1 followed by the 0xFFFF signature.
    const bool extended = bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    // cx and cy come after the fixed header fields. That is 22 bytes in the extended layout
    // (version, signature, help id, extended style, style, item count, x, y) and 14 in the classic
    // one (style, extended style, item count, x, y).
    const short* cx = reinterpret_cast<const short*>(bytes + (extended ? 22 : 14));
    size.cx = cx[0];
    size.cy = cx[1];
    return size;
}

template <class T>
T* windowObject(HWND window, UINT message, LPARAM lParam)
{
    // WM_NCCREATE is the first message that carries lpCreateParams, which is the this passed to
    // CreateWindowExW. Storing it lets later messages find the object, while messages that arrive
    // earlier get null.
    if (message == WM_NCCREATE) {
        T* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return self;
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The caption of a dialog template (the title behind its menu and class fields).
std::wstring templateCaption(int templateId)
{
    HRSRC resource = FindResourceW(instance(), MAKEINTRESOURCEW(templateId), RT_DIALOG);
    HGLOBAL loaded = resource ? LoadResource(instance(), resource) : nullptr;
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = resource ? SizeofResource(instance(), resource) : 0;
    // Anything shorter than the extended fixed header yields an empty caption.
    if (!bytes || size < 26) return L"";
    const bool extended = bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    // Byte offset of the menu field: 26 after the extended header plus cx and cy, 18 in the
    // classic layout.
    size_t at = extended ? 26 : 18;
    const size_t words = size / 2;
    const WORD* text = reinterpret_cast<const WORD*>(bytes);
    // Converted to a WORD index, since the fields from here on are arrays of 16-bit words.
    at /= 2;
    for (int field = 0; field < 2 && at < words; ++field) {
        // Both the menu and the class field are skipped. 0xFFFF means one ordinal word follows, so
        // two words are skipped. Otherwise the field is a null-terminated string, and an empty
        // field is just its terminator. A classic template with neither field has its caption
        // start at word 11.
        if (text[at] == 0xFFFF) {
            at += 2;
        } else {
            while (at < words && text[at] != 0) ++at;
            ++at;
        }
    }
    std::wstring caption;
    while (at < words && text[at] != 0) caption += static_cast<wchar_t>(text[at++]);
    return caption;
}

} // namespace

CTillsetView* theView()
{
    return g_view;
}

// ---- sheet ---------------------------------------------------------------------------------------

void CConfigSheet::AddPages(CTillsetView* view)
{
    // The pages get the view before any of their windows exist.
    m_view = view;
    view->printerPage().setView(view);
    view->drawerPage().setView(view);
    view->aboutPage().setView(view);
    // The drawer page reads the printer page's store.
    view->drawerPage().setPrinterStore(&view->printerPage().store());
    // This order is the tab order and the index order used by every page lookup.
    m_pages = {&view->printerPage(), &view->drawerPage(), &view->aboutPage()};
}

HWND CConfigSheet::pageWindow(int index) const
{
    // Null for an index out of range or for a page whose window has not been made yet.
    return index >= 0 && index < pageCount() ? m_pages[index]->hwnd() : nullptr;
}

HWND CConfigSheet::activePageWindow() const
{
    return pageWindow(m_active);
}

RECT CConfigSheet::pageRect() const
{
    RECT rect = {0, 0, m_pageSize.cx, m_pageSize.cy};
    RECT tab;
    GetWindowRect(m_tab, &tab);
    // The strip's screen rectangle is mapped into the sheet's coordinates.
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&tab), 2);
    // With FALSE, the strip's window rectangle is turned into its display area.
    SendMessageW(m_tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&tab));
    // The page goes at the display area's top-left, with the common page size.
    OffsetRect(&rect, tab.left, tab.top);
    return rect;
}

bool CConfigSheet::Create(HWND parent)
{
    // The size stays zero until every page has been measured below. this reaches procedure through
    // WM_NCCREATE.
    m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kSheetClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0,
                             0, parent, nullptr, instance(), this);
    if (!m_hwnd) return false;
    m_tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                                        WS_CLIPSIBLINGS,
                            kSheetMargin, kSheetMargin, 0, 0, m_hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SHEET_TAB)),
                            instance(), nullptr);
    SendMessageW(m_tab, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);

    // The printer page comes first and is made at once; its font gives every page's size.
    HWND first = m_pages.empty() ? nullptr : m_pages[0]->createChild(m_hwnd);
    if (!first) return false;
    for (int index = 0; index < pageCount(); ++index) {
        SIZE units = templateSize(m_pages[index]->templateId());
        RECT rect = {0, 0, units.cx, units.cy};
        // Dialog units are converted with the first page's font, so every template is measured in
        // the same units.
        MapDialogRect(first, &rect);
        // The page size becomes the widest and the tallest of all the templates.
        m_pageSize.cx = std::max<LONG>(m_pageSize.cx, rect.right);
        m_pageSize.cy = std::max<LONG>(m_pageSize.cy, rect.bottom);
        std::wstring caption = templateCaption(m_pages[index]->templateId());
        TCITEMW entry = {};
        entry.mask = TCIF_TEXT;
        // TCM_INSERTITEMW copies the text, so the local caption may go out of scope after the
        // call.
        entry.pszText = &caption[0];
        SendMessageW(m_tab, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&entry));
    }
    RECT tab = {0, 0, m_pageSize.cx, m_pageSize.cy};
    // With TRUE, the page size is grown into the window size the strip needs around it.
    SendMessageW(m_tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tab));
    SetWindowPos(m_tab, nullptr, kSheetMargin, kSheetMargin, tab.right - tab.left,
                 tab.bottom - tab.top, SWP_NOZORDER);
    // The sheet is the strip plus a margin on each side, so a 400×300 strip gives a 414×314 sheet.
    SetWindowPos(m_hwnd, nullptr, 0, 0, tab.right - tab.left + 2 * kSheetMargin,
                 tab.bottom - tab.top + 2 * kSheetMargin, SWP_NOZORDER | SWP_NOMOVE);
    setActivePage(0);
    return true;
}

void CConfigSheet::setActivePage(int index)
{
    // An index out of range leaves the active page unchanged.
    if (index < 0 || index >= pageCount()) return;
    // The old page is hidden only when the page actually changes.
    if (m_active >= 0 && m_active != index && activePageWindow())
        ShowWindow(activePageWindow(), SW_HIDE);
    HWND page = pageWindow(index);
    // The pages after the first are created the first time they are shown.
    if (!page) page = m_pages[index]->createChild(m_hwnd);
    if (!page) return;
    const RECT rect = pageRect();
    SetWindowPos(page, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_SHOWWINDOW);
    m_active = index;
    // Keeps the strip's selection in step when the page is changed by keys rather than by a click.
    if (SendMessageW(m_tab, TCM_GETCURSEL, 0, 0) != index)
        SendMessageW(m_tab, TCM_SETCURSEL, index, 0);
}

HWND CConfigSheet::firstPageControl() const
{
    HWND page = activePageWindow();
    if (!page) return nullptr;
    // The page's first tab stop, given only when it is a visible, enabled child of the page.
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    return first && IsChild(page, first) && IsWindowEnabled(first) && IsWindowVisible(first)
               ? first
               : nullptr;
}

void CConfigSheet::stepPage(int delta)
{
    const int count = pageCount();
    if (count == 0) return;
    const bool stripHadFocus = GetFocus() == m_tab;
    // Wraps in both directions. With 3 pages at index 0 and delta -1: ((-1) % 3 + 3) % 3 = 2, the
    // last page.
    setActivePage(((m_active + delta) % count + count) % count);
    // The strip keeps the focus it had; otherwise the new page's first control takes it, as
    // the controls of the page left behind are hidden now.
    if (stripHadFocus) {
        SetFocus(m_tab);
    } else if (HWND first = firstPageControl()) {
        // TRUE in lParam tells WM_NEXTDLGCTL that wParam is a window handle.
        SendMessageW(activePageWindow(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    } else {
        SetFocus(m_tab);
    }
}

void CConfigSheet::moveFocus(bool backwards)
{
    HWND focus = GetFocus();
    // Focus outside the sheet counts as none, so the search starts from the sheet's first item.
    if (focus && !IsChild(m_hwnd, focus)) focus = nullptr;
    // The tab strip and the active page's controls make one round; hidden pages are skipped.
    HWND next = GetNextDlgTabItem(m_hwnd, focus, backwards ? TRUE : FALSE);
    if (!next || next == focus) return;
    HWND page = activePageWindow();
    if (page && IsChild(page, next))
        SendMessageW(page, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    else
        SetFocus(next);
}

bool CConfigSheet::translateKey(MSG* message)
{
    // Only messages for the sheet or one of its descendants are handled.
    if (!m_hwnd || !message->hwnd ||
        (message->hwnd != m_hwnd && !IsChild(m_hwnd, message->hwnd)))
        return false;
    if (message->message == WM_KEYDOWN) {
        // GetKeyState is negative while the key is held down.
        const bool control = GetKeyState(VK_CONTROL) < 0;
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        int step = 0;
        // Ctrl+Tab moves forward and Ctrl+Shift+Tab back. Ctrl+Page Down and Ctrl+Page Up do the
        // same.
        if (control && message->wParam == VK_TAB) step = shift ? -1 : 1;
        if (control && message->wParam == VK_NEXT) step = 1;
        if (control && message->wParam == VK_PRIOR) step = -1;
        if (step != 0) {
            stepPage(step);
            return true;
        }
        if (message->wParam == VK_TAB && !control) {
            // A control that takes Tab for itself keeps it.
            const LRESULT code = SendMessageW(message->hwnd, WM_GETDLGCODE, message->wParam,
                                              reinterpret_cast<LPARAM>(message));
            // For example, a multiline edit that asks for Tab keeps it, and the message goes on to
            // normal dispatch.
            if (code & (DLGC_WANTTAB | DLGC_WANTMESSAGE)) return false;
            moveFocus(shift);
            return true;
        }
        return false;
    }
    if (message->message == WM_SYSCHAR && message->hwnd == m_tab) {
        // The strip is no part of the page: the page's mnemonics are looked for from the page.
        HWND page = activePageWindow();
        if (!page) return false;
        MSG copy = *message;
        copy.hwnd = page;
        // The copy is addressed to the page, so that IsDialogMessageW searches the page's controls
        // for the mnemonic.
        return IsDialogMessageW(page, &copy) != FALSE;
    }
    return false;
}

LRESULT CALLBACK CConfigSheet::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        CConfigSheet* self = windowObject<CConfigSheet>(window, message, lParam);
        // Only TCN_SELCHANGE from the strip is handled. Everything else goes to the default
        // procedure.
        if (self && message == WM_NOTIFY) {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom == self->m_tab && header->code == TCN_SELCHANGE) {
                self->setActivePage(static_cast<int>(SendMessageW(self->m_tab, TCM_GETCURSEL, 0, 0)));
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

// ---- view --------------------------------------------------------------------------------------

CTillsetView::CTillsetView()
{
    // The pages are linked to the view before any window exists.
    m_sheet.AddPages(this);
    // initInstance has already called OleInitialize on this thread, so this call only adds to the
    // initialisation count.
    CoInitialize(nullptr);
}

CTillsetView::~CTillsetView()
{
    // The global is cleared only if it still points at this view.
    if (g_view == this) g_view = nullptr;
}

bool CTillsetView::Create(HWND frame, HWND statusBar)
{
    m_frame = frame;
    m_statusBar = statusBar;
    m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                             frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDW_PANE_FIRST)),
                             instance(), this);
    if (!m_hwnd) return false;
    // Runs after the view's window exists, because the sheet is created as its child.
    OnInitialUpdate();
    // Creation counts as a success only when the sheet was made as well.
    return m_sheet.hwnd() != nullptr;
}

void CTillsetView::OnInitialUpdate()
{
    // g_view is set before the model registry and the sheet are built, so page code that runs
    // during creation can reach the view through theView.
    g_view = this;
    buildModelRegistry();
    m_sheet.Create(m_hwnd);
}

void CTillsetView::OnSize(int cx, int cy)
{
    if (!m_sheet.hwnd()) return;
    // The sheet's first measured size is kept as the fixed content size, and later changes to the
    // sheet are not read.
    if (!m_sheetSizeKnown) {
        RECT rect;
        GetClientRect(m_sheet.hwnd(), &rect);
        m_sheetSize = {rect.right, rect.bottom};
        m_sheetSizeKnown = true;
    }
    const int width = m_sheetSize.cx;
    const int height = m_sheetSize.cy;
    // Stops once the client already matches. The frame's layout then moves the view again, and
    // this check ends that loop.
    if (cx == width && cy == height) return;
    RECT frameRect;
    RECT frameClient;
    RECT status = {0, 0, 0, 0};
    GetWindowRect(m_frame, &frameRect);
    GetClientRect(m_frame, &frameClient);
    if (m_statusBar) GetWindowRect(m_statusBar, &status);
    // The frame is sized from the sheet: its width is the non-client width plus the sheet's width,
    // and its height is the status bar plus the non-client height plus the sheet's height. A frame
    // 656 wide with a 640 client has 16 of border, so a 414 sheet gives a frame 430 wide.
    MoveWindow(m_frame, frameRect.left, frameRect.top,
               frameRect.right - frameRect.left - frameClient.right + width,
               (status.bottom - status.top) + (frameRect.bottom - frameRect.top - frameClient.bottom) +
                   height,
               TRUE);
    GetClientRect(m_frame, &frameClient);
    // The status bar goes directly under the sheet, across the full client width.
    if (m_statusBar)
        MoveWindow(m_statusBar, 0, height, frameClient.right - frameClient.left,
                   status.bottom - status.top, TRUE);
    MoveWindow(m_sheet.hwnd(), 0, 0, width, height, TRUE);
    MoveWindow(m_hwnd, 0, 0, width, height, TRUE);
}

bool CTillsetView::PreTranslateMessage(MSG* message)
{
    // The page is taken before translateKey runs, which may switch to another page.
    HWND page = m_sheet.activePageWindow();
    if (m_sheet.translateKey(message)) return true;
    // IsDialogMessageW gives the active page its dialog keys, such as Enter, Escape and arrows.
    if (page && IsDialogMessageW(page, message)) return true;
    // Keys that reach the frame or the view go on to the page as well; keys of the page's own
    // controls were handled above, so a copy never comes back here.
    if ((message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) && page &&
        (message->hwnd == m_frame || message->hwnd == m_hwnd))
        PostMessageW(page, message->message, message->wParam, message->lParam);
    return false;
}

namespace {

// A control of the sheet that can take the keyboard focus now.
bool canTakeFocus(HWND sheet, HWND control)
{
    return sheet && control && IsWindow(control) && IsChild(sheet, control) &&
           IsWindowVisible(control) && IsWindowEnabled(control);
}

} // namespace

void CTillsetView::rememberFocus()
{
    HWND focus = GetFocus();
    // Only focus on a usable control of the sheet is recorded, so focus on the frame or in a
    // dialog does not overwrite it.
    if (canTakeFocus(m_sheet.hwnd(), focus)) m_lastFocus = focus;
}

void CTillsetView::keepFocus()
{
    // Does nothing while a test runs or while the frame is disabled, for example under a modal
    // box.
    if (m_busy || !m_frame || !IsWindow(m_frame) || !IsWindowEnabled(m_frame)) return;
    // A modal box or dialog of the program is active: the focus is its own.
    if (GetActiveWindow() != m_frame) return;
    HWND focus = GetFocus();
    // Focus that already sits on a usable control is left alone. Only focus on the frame, on the
    // view or nowhere is restored.
    if (focus && focus != m_frame && focus != m_hwnd && IsWindowEnabled(focus)) return;
    restoreFocus();
}

void CTillsetView::restoreFocus()
{
    HWND sheet = m_sheet.hwnd();
    if (!sheet || !IsWindow(sheet)) return;
    // The remembered control comes first, then the page's first tab stop, then the tab strip.
    HWND target = canTakeFocus(sheet, m_lastFocus) ? m_lastFocus : m_sheet.firstPageControl();
    if (!target) target = m_sheet.tab();
    if (!target) return;
    HWND page = m_sheet.activePageWindow();
    // Through the page, which moves its default button along and selects an edit's text.
    if (page && IsChild(page, target))
        SendMessageW(page, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    else
        SetFocus(target);
}

bool CTillsetView::CanClose()
{
    // With no unsaved changes on either device page, the window closes without asking.
    if (m_drawerPage.modified() == 0 && m_printerPage.modified() == 0) return true;
    // Only No keeps the window open, and MB_DEFBUTTON2 makes No the default button.
    return messageBox(m_hwnd,
                      L"Device properties have been changed but not saved.\r\n\r\nAre you sure "
                      L"you want to exit?",
                      L"Unsaved Changes", MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDNO;
}

void CTillsetView::RefreshDrawerPrinterList()
{
    m_drawerPage.refreshPrinterList();
}

void CTillsetView::setStatusText(const std::wstring& text)
{
    if (!m_statusBar) return;
    SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // UpdateWindow repaints at once, because the text is often set just before a call that blocks
    // the thread.
    UpdateWindow(m_statusBar);
}

void CTillsetView::beginBusy()
{
    if (m_busy) return;
    m_busy = true;
    // Records whether this call disabled the frame, so endBusy re-enables only what it disabled.
    m_busyDisabledFrame = m_frame && IsWindowEnabled(m_frame);
    if (m_busyDisabledFrame) EnableWindow(m_frame, FALSE);
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void CTillsetView::endBusy()
{
    if (!m_busy) return;
    m_busy = false;
    // Keys and clicks that came while the window took no input are dropped, as a disabled
    // window drops them: handled now, an Alt+F4 typed during a device test would reach the
    // box of its outcome the moment it shows, and close it unread.
    MSG stale;
    while (PeekMessageW(&stale, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&stale, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    if (m_busyDisabledFrame && m_frame) EnableWindow(m_frame, TRUE);
    m_busyDisabledFrame = false;
    // The status text returns to "Ready" only after busy ends.
    setStatusText(L"Ready");
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

LRESULT CALLBACK CTillsetView::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        CTillsetView* self = windowObject<CTillsetView>(window, message, lParam);
        if (self && message == WM_SIZE) {
            // The default handling runs first, then OnSize refits the frame.
            LRESULT result = DefWindowProcW(window, message, wParam, lParam);
            self->OnSize(LOWORD(lParam), HIWORD(lParam));
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

// ---- frame -------------------------------------------------------------------------------------

CMainFrame::~CMainFrame()
{
    // Skipped once WM_NCDESTROY has cleared m_hwnd.
    if (m_hwnd) DestroyWindow(m_hwnd);
}

bool CMainFrame::Create()
{
    // The classes are registered once per process. After a failed registration, the next call
    // tries again.
    static bool registered = false;
    if (!registered) {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_TAB_CLASSES |
                                                              ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW base = {};
        base.cbSize = sizeof base;
        base.hInstance = instance();
        base.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // COLOR_BTNFACE + 1 as the brush gives the dialog face colour as the background.
        base.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        WNDCLASSEXW frame = base;
        frame.lpszClassName = kFrameClass;
        frame.lpfnWndProc = &CMainFrame::procedure;
        frame.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME));
        WNDCLASSEXW view = base;
        view.lpszClassName = kViewClass;
        view.lpfnWndProc = &CTillsetView::procedure;
        WNDCLASSEXW sheet = base;
        sheet.lpszClassName = kSheetClass;
        sheet.lpfnWndProc = &CConfigSheet::procedure;
        if (!RegisterClassExW(&frame) || !RegisterClassExW(&view) || !RegisterClassExW(&sheet))
            return false;
        registered = true;
    }
    // The 640×560 size is only a starting size: the view's OnSize refits the frame to the sheet.
    m_hwnd = CreateWindowExW(0, kFrameClass, kTitle, kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                             560, nullptr, nullptr, instance(), this);
    return m_hwnd != nullptr;
}

int CMainFrame::OnCreate()
{
    SetMenu(m_hwnd, nullptr);
    HMENU system = GetSystemMenu(m_hwnd, FALSE);
    if (system) {
        AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        // IDM_ABOUTBOX is handled under WM_SYSCOMMAND in handle.
        AppendMenuW(system, MF_STRING, IDM_ABOUTBOX, L"About...");
    }
    m_statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0,
                                  0, 0, m_hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDW_STATUS_BAR)),
                                  instance(), nullptr);
    // Returning -1 from WM_CREATE makes CreateWindowExW fail, so Create returns false.
    if (!m_statusBar) return -1;
    SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Ready"));
    m_view.reset(new CTillsetView());
    if (!m_view->Create(m_hwnd, m_statusBar)) return -1;
    return 0;
}

void CMainFrame::layout()
{
    if (!m_statusBar) return;
    // Forwarding WM_SIZE makes the status bar dock itself again at the bottom.
    SendMessageW(m_statusBar, WM_SIZE, 0, 0);
    RECT client;
    RECT status;
    GetClientRect(m_hwnd, &client);
    GetWindowRect(m_statusBar, &status);
    // Message pane, then the caps, num and scroll lock indicators.
    const int width = client.right;
    // Three 48-pixel indicator panes sit at the right, and -1 stretches the last pane to the edge.
    // A client 414 wide gives {270, 318, 366, -1}.
    int parts[4] = {width - 3 * 48, width - 2 * 48, width - 48, -1};
    if (parts[0] < 0) parts[0] = 0;
    SendMessageW(m_statusBar, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
    UpdateIndicators();
    if (m_view && m_view->hwnd())
        MoveWindow(m_view->hwnd(), 0, 0, client.right,
                   std::max<LONG>(0, client.bottom - (status.bottom - status.top)), TRUE);
}

void CMainFrame::UpdateIndicators()
{
    if (!m_statusBar) return;
    const struct {
        int key;
        const wchar_t* text;
    } indicators[] = {{VK_CAPITAL, L"CAP"}, {VK_NUMLOCK, L"NUM"}, {VK_SCROLL, L"SCRL"}};
    for (int index = 0; index < 3; ++index) {
        // The low bit of GetKeyState is the toggle state of Caps Lock, Num Lock or Scroll Lock.
        const bool on = (GetKeyState(indicators[index].key) & 1) != 0;
        const std::wstring wanted = on ? indicators[index].text : L"";
        wchar_t current[16] = {};
        // Text of 16 characters or more is not read, so current stays empty and the pane is
        // rewritten.
        if (LOWORD(SendMessageW(m_statusBar, SB_GETTEXTLENGTHW, index + 1, 0)) < 16)
            SendMessageW(m_statusBar, SB_GETTEXTW, index + 1, reinterpret_cast<LPARAM>(current));
        // A pane is rewritten only when its text changes, since this runs whenever the queue
        // empties.
        if (wanted != current)
            SendMessageW(m_statusBar, SB_SETTEXTW, index + 1,
                         reinterpret_cast<LPARAM>(wanted.c_str()));
    }
}

LRESULT CALLBACK CMainFrame::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        CMainFrame* self = windowObject<CMainFrame>(window, message, lParam);
        if (!self) return DefWindowProcW(window, message, wParam, lParam);
        // m_hwnd is set here so that handle can use it during WM_CREATE, before CreateWindowExW
        // returns.
        if (message == WM_NCCREATE) self->m_hwnd = window;
        return self->handle(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

LRESULT CMainFrame::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_SIZE:
        layout();
        return 0;
    case WM_SETFOCUS:
        // Back to the control that had the focus when the window was last left.
        if (m_view && m_view->hwnd()) m_view->restoreFocus();
        return 0;
    case WM_CLOSE:
        // A device test waits inside the window's own thread: closing now would end it
        // unseen.
        if (m_view && m_view->busy()) return 0;
        break;
    case WM_SETCURSOR:
        // Every child asks its parent first: while busy the whole window shows the wait cursor.
        if (m_view && m_view->busy()) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are used by the system, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            CAboutDlg about;
            about.doModal(m_hwnd);
            return 0;
        }
        if ((wParam & 0xFFF0) == SC_CLOSE &&
            (!IsWindowEnabled(m_hwnd) || (m_view && m_view->busy()))) {
            // While the frame takes no input (a device test runs, or a box of the program is
            // up, such as the test's outcome), the close box and Exit cannot be reached, but
            // an Alt+F4 typed meanwhile still comes here when the key is handled: refused
            // alike, so that nothing open is lost unseen.
            MessageBeep(MB_ICONEXCLAMATION);
            return 0;
        }
        // Closing with unsaved changes needs the user's confirmation from CanClose.
        if ((wParam & 0xFFF0) == SC_CLOSE && m_view && !m_view->CanClose()) return 0;
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_APP_ABOUT) {
            CAboutDlg about;
            about.doModal(m_hwnd);
            return 0;
        }
        break;
    case WM_DESTROY:
        // Ends the message loop in runMessageLoop.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // The handles are cleared because the windows are gone after WM_NCDESTROY.
        m_hwnd = nullptr;
        m_statusBar = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void handleMessage(CMainFrame& frame, MSG& message)
{
    CTillsetView* view = frame.view();
    // The focus is recorded before dispatch, which may move it away or destroy the control that
    // had it.
    if (view) view->rememberFocus();
    if (!view || !view->PreTranslateMessage(&message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The view is fetched again, since dispatching may have destroyed the frame.
    view = frame.view();
    if (view && frame.hwnd()) view->keepFocus();
}

int runMessageLoop(CMainFrame& frame)
{
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 means an error. Both end the loop.
        if (got == 0 || got == -1) break;
        handleMessage(frame, message);
        MSG next;
        // The indicators are checked when the queue is empty, for example after Caps Lock was
        // toggled.
        if (!PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE)) frame.UpdateIndicators();
    }
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}

bool initInstance(CMainFrame& frame, int showCommand)
{
    // OLE is initialised on the UI thread before any window is made.
    OleInitialize(nullptr);
    if (!frame.Create()) return false;
    // SW_SHOWDEFAULT is shown as a plain SW_SHOW.
    ShowWindow(frame.hwnd(), showCommand == SW_SHOWDEFAULT ? SW_SHOW : showCommand);
    UpdateWindow(frame.hwnd());
    return true;
}

} // namespace tillset
