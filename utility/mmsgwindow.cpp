#include "mmsgwindow.h"

#include "mexception.h"

namespace mutil {

MMsgWindow::MMsgWindow(bool passAll) : m_hwnd(nullptr), m_threadId(0), m_passAll(passAll) {}

MMsgWindow::~MMsgWindow()
{
    destroy();
}

bool MMsgWindow::createWith(Callback callback)
{
    destroy();
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, this);
    if (!hwnd) return false;
    m_callback = std::move(callback);
    m_threadId = GetCurrentThreadId();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A window that kept its own procedure would swallow every message
    // silently: no window is better than that one.
    if (!SetWindowLongPtrW(hwnd, GWLP_WNDPROC,
                           reinterpret_cast<LONG_PTR>(&MMsgWindow::windowProc))) {
        DestroyWindow(hwnd);
        m_threadId = 0;
        return false;
    }
    m_hwnd = hwnd;
    return true;
}

void MMsgWindow::destroy()
{
    HWND hwnd = m_hwnd;
    if (!hwnd) return;
    m_hwnd = nullptr;
    // A message still on its way finds no holder and goes to the default
    // procedure, whichever thread destroys the window.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
        DestroyWindow(hwnd);
    else
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    m_threadId = 0;
}

LRESULT CALLBACK MMsgWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Nothing may unwind into the window manager.
    try {
        MMsgWindow* self = reinterpret_cast<MMsgWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && self->m_callback && (self->m_passAll || (msg >= 0x400 && msg <= 0x7FFF)))
            return self->m_callback(msg, wp, lp);
    } catch (MException* e) {
        delete e;
        return 0;
    } catch (...) {
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace mutil
