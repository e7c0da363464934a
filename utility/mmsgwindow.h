// MMsgWindow: a hidden message-only window that hands the messages it
// receives to a member function of its owner, on the thread that created it.
//
// Another thread reaches the owner's thread through it: a message sent with
// SendNotifyMessageW is handled by the creating thread in its message loop or
// in any message-pumping wait (MSynch::wait), never on the sender's thread.
#pragma once

#include <windows.h>

#include <functional>

namespace mutil {

class MMsgWindow {
public:
    typedef std::function<LRESULT(UINT, WPARAM, LPARAM)> Callback;

    // passAll 0: only messages 0x400 to 0x7FFF reach the callback.
    explicit MMsgWindow(bool passAll = false);
    ~MMsgWindow();
    MMsgWindow(const MMsgWindow&) = delete;
    MMsgWindow& operator=(const MMsgWindow&) = delete;

    // Creates the window on the calling thread; callback is owner->member.
    // A window made before is destroyed first.
    template <class T>
    bool create(T* owner, LRESULT (T::*member)(UINT, WPARAM, LPARAM))
    {
        return createWith([owner, member](UINT msg, WPARAM wp, LPARAM lp) {
            return (owner->*member)(msg, wp, lp);
        });
    }

    // Destroys the window when there is one. From a thread other than the
    // creator (which alone may destroy it) the window is cut off from the
    // owner at once and asked to close itself on its own thread.
    void destroy();

    HWND handle() const { return m_hwnd; }
    DWORD threadId() const { return m_threadId; }

private:
    bool createWith(Callback callback);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    Callback m_callback;
    HWND m_hwnd;
    DWORD m_threadId;
    bool m_passAll;
};

} // namespace mutil
