// The main window: the frame with its status bar, the view and the sheet of pages.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pages.h"

namespace tillset {

class CTillsetView;

// A tab strip over the pages; a page's dialog is made when it is first shown.
class CConfigSheet {
public:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void AddPages(CTillsetView* view);
    bool Create(HWND parent);
    HWND hwnd() const { return m_hwnd; }
    int activeIndex() const { return m_active; }
    HWND activePageWindow() const;
    HWND pageWindow(int index) const;
    void setActivePage(int index);
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    HWND tab() const { return m_tab; }
    // The keys a property sheet answers itself before its page sees them: Tab and Shift+Tab
    // across the tab strip and the page, Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp to
    // the next or previous page, and the page's mnemonics while the strip has the focus. True
    // when the key was handled.
    bool translateKey(MSG* message);
    // The first control of the active page that takes the focus by Tab, or null.
    HWND firstPageControl() const;

private:
    RECT pageRect() const;
    void stepPage(int delta);
    void moveFocus(bool backwards);

    CTillsetView* m_view = nullptr;
    std::vector<Dialog*> m_pages;
    HWND m_hwnd = nullptr;
    HWND m_tab = nullptr;
    int m_active = -1;
    SIZE m_pageSize = {0, 0};
};

class CTillsetView {
public:
    CTillsetView();
    ~CTillsetView();
    CTillsetView(const CTillsetView&) = delete;
    CTillsetView& operator=(const CTillsetView&) = delete;

    bool Create(HWND frame, HWND statusBar);
    HWND hwnd() const { return m_hwnd; }
    HWND frame() const { return m_frame; }
    CConfigSheet& sheet() { return m_sheet; }
    CPrinterPage& printerPage() { return m_printerPage; }
    CCashDrawerPage& drawerPage() { return m_drawerPage; }
    CAboutPage& aboutPage() { return m_aboutPage; }

    // True when the message was handled and must not be dispatched.
    bool PreTranslateMessage(MSG* message);
    // The control of the sheet that has the keyboard focus is remembered before each message;
    // when a message leaves the window active with the focus nowhere (the control that had it
    // was disabled, as Save disables itself) or on the frame, it goes back to that control, or
    // to the first control of the page when that one cannot take it.
    void rememberFocus();
    void keepFocus();
    void restoreFocus();
    bool CanClose();
    void RefreshDrawerPrinterList();
    // The status bar's message pane, drawn at once (the caller may be about to wait).
    void setStatusText(const std::wstring& text);
    // While busy, the frame takes no input, as under a modal box, and shows the wait cursor;
    // the status bar says what it is doing. Leaving it says "Ready" again.
    void beginBusy();
    void endBusy();
    bool busy() const { return m_busy; }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void OnInitialUpdate();
    void OnSize(int cx, int cy);

    CConfigSheet m_sheet;
    CCashDrawerPage m_drawerPage;
    CPrinterPage m_printerPage;
    CAboutPage m_aboutPage;
    HWND m_hwnd = nullptr;
    HWND m_frame = nullptr;
    HWND m_statusBar = nullptr;
    bool m_sheetSizeKnown = false;
    bool m_busy = false;
    // Whether beginBusy found the frame enabled, and so is the one to enable it again.
    bool m_busyDisabledFrame = false;
    SIZE m_sheetSize = {0, 0};
    HWND m_lastFocus = nullptr;
};

// The one view of the program (null before it is made).
CTillsetView* theView();

class CMainFrame {
public:
    CMainFrame() = default;
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Registers the window classes on first use and makes the frame, hidden.
    bool Create();
    HWND hwnd() const { return m_hwnd; }
    HWND statusBar() const { return m_statusBar; }
    CTillsetView* view() { return m_view.get(); }
    // The caps, num and scroll lock panes, as the keyboard is now.
    void UpdateIndicators();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    int OnCreate();
    void layout();

    HWND m_hwnd = nullptr;
    HWND m_statusBar = nullptr;
    std::unique_ptr<CTillsetView> m_view;
};

// One message of the program's message loop, taken from the queue (not WM_QUIT): the sheet's
// and the page's keys first, then translated and dispatched, then the focus kept.
void handleMessage(CMainFrame& frame, MSG& message);
// Runs the program's message loop until WM_QUIT; the exit code.
int runMessageLoop(CMainFrame& frame);
// Everything the program does at start: window classes, COM, the frame; false when the frame
// cannot be made.
bool initInstance(CMainFrame& frame, int showCommand);

} // namespace tillset
