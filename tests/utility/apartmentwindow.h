// A message-only window of the calling thread, which enters a single-threaded
// apartment for it: a message sent to the window from another thread is
// dispatched inside this thread's pumping waits, as a COM call would be.
#pragma once

#include <windows.h>
#include <objbase.h>

class ApartmentWindow {
public:
    ApartmentWindow(const wchar_t* className, WNDPROC proc)
        : m_apartment(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);
        m_window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    }
    ~ApartmentWindow()
    {
        if (m_window) DestroyWindow(m_window);
        if (m_apartment) CoUninitialize();
    }
    ApartmentWindow(const ApartmentWindow&) = delete;
    ApartmentWindow& operator=(const ApartmentWindow&) = delete;

    bool ready() const { return m_apartment && m_window; }
    HWND handle() const { return m_window; }

private:
    bool m_apartment;
    HWND m_window;
};
