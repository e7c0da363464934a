// The method frame's rule for calls that an application's event handler interrupts: a handler
// runs inside a pumping wait of a call (here: a message sent from another thread while the call
// waits, as the event manager sends its deliveries) and closes, releases or disables the object.
// The nested call answers as usual; the call it interrupted stops at its next check and answers
// the code of the state it finds. Changes a call makes itself, without a wait in between (a Close
// that releases), never count against it.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "methodframe.h"
#include "mexception.h"
#include "moposbase.h"
#include "msync.h"
#include "opos.h"
#include "../utility/apartmentwindow.h"

namespace {

const UINT kRunHandler = WM_APP + 7;

// The common part of a service object with a frame and the state changes of the printer
// (release disables) or the drawer (release leaves it enabled).
class FramedObject : public mutil::MOposBaseSO {
public:
    explicit FramedObject(bool releaseDisables)
        : m_frame(*this, L"Test.", nullptr), m_releaseDisables(releaseDisables)
    {
        m_open = 1;
        m_claimed = 1;
        m_deviceEnabled = 1;
    }

    MethodFrame& frame() { return m_frame; }
    bool canClaim() override { return true; }

    // The state changes of Close, ReleaseDevice and DeviceEnabled = 0.
    long close()
    {
        LONG rc = -1;
        m_frame.run(L"Close", &rc, [&](const wchar_t*) {
            verifyState(mutil::VERIFY_OPEN);
            m_frame.lost(MethodFrame::LOST_ALL);
            // A close releases through the object's own method, with no wait in between.
            if (m_claimed) {
                LONG released = -1;
                release(&released);
            }
            m_deviceEnabled = 0;
            m_open = 0;
        });
        return rc;
    }
    long release(LONG* rc = nullptr)
    {
        LONG own = -1;
        if (!rc) rc = &own;
        m_frame.run(L"ReleaseDevice", rc, [&](const wchar_t*) {
            verifyState(mutil::VERIFY_CLAIMED);
            m_frame.lost(m_releaseDisables ? MethodFrame::LOST_CLAIM | MethodFrame::LOST_ENABLED
                                           : MethodFrame::LOST_CLAIM);
            if (m_releaseDisables) m_deviceEnabled = 0;
            m_claimed = 0;
        });
        return *rc;
    }
    long disable()
    {
        LONG rc = -1;
        m_frame.run(L"Disable", &rc, [&](const wchar_t*) {
            verifyState(mutil::VERIFY_ENABLED);
            m_frame.lost(MethodFrame::LOST_ENABLED);
            m_deviceEnabled = 0;
        });
        return rc;
    }

    // A call that checks the state given, waits (pumping) until wake is set, then checks again
    // and uses the device: deviceUsed tells whether it got that far.
    long waitingCall(int verifyFlags, HANDLE wake, bool& deviceUsed)
    {
        LONG rc = -1;
        deviceUsed = false;
        m_frame.run(L"Waiting", &rc, [&](const wchar_t*) {
            verifyState(verifyFlags);
            mutil::MSynch::waitHandle(wake, 30000);
            m_frame.checkpoint();
            deviceUsed = true;
        });
        return rc;
    }

    // holdForDelivery / releaseAfterDelivery: this object is not counted.
    using MOposBaseSO::m_claimed;
    using MOposBaseSO::m_deviceEnabled;
    using MOposBaseSO::m_open;

private:
    MethodFrame m_frame;
    bool m_releaseDisables;
};

// What the message sent during the wait runs.
std::function<void()>* g_handler = nullptr;

LRESULT CALLBACK handlerWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunHandler) {
        if (g_handler) (*g_handler)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Frame : public ::testing::Test {
protected:
    Frame() : window(L"MethodFrameTest", &handlerWindow), wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Frame() override
    {
        if (sender.joinable()) sender.join();
        g_handler = nullptr;
        CloseHandle(wake);
    }

    // Runs handler inside the wait of the next waiting call, then ends the wait.
    void duringTheWait(std::function<void()> handler)
    {
        this->handler = std::move(handler);
        g_handler = &this->handler;
        sender = std::thread([this] {
            SendMessageW(window.handle(), kRunHandler, 0, 0);
            SetEvent(wake);
        });
    }

    ApartmentWindow window;
    HANDLE wake;
    std::function<void()> handler;
    std::thread sender;
};

struct Row {
    const char* name;
    bool printer;       // release disables
    int verifyFlags;    // what the waiting call checks
    int action;         // 0 close, 1 release, 2 disable
    long outer;         // what the interrupted call answers
    bool deviceUsed;    // whether it went on to the device
};

const Row kRows[] = {
    {"printer print, closed", true, mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, 0, OPOS_E_CLOSED, false},
    {"printer print, released", true, mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, 1, OPOS_E_NOTCLAIMED, false},
    {"printer print, disabled", true, mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, 2, OPOS_E_DISABLED, false},
    {"printer claim wait, closed", true, mutil::VERIFY_OPEN, 0, OPOS_E_CLOSED, false},
    {"printer claim wait, disabled", true, mutil::VERIFY_OPEN, 2, OPOS_SUCCESS, true},
    {"drawer open, closed", false, mutil::VERIFY_ENABLED, 0, OPOS_E_CLOSED, false},
    {"drawer open, released", false, mutil::VERIFY_ENABLED, 1, OPOS_SUCCESS, true},
    {"drawer open, disabled", false, mutil::VERIFY_ENABLED, 2, OPOS_E_DISABLED, false},
};

} // namespace

TEST_F(Frame, AHandlersStateChangeStopsTheCallItInterrupted)
{
    ASSERT_TRUE(window.ready());
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        FramedObject object(row.printer);
        long inner = -1;
        duringTheWait([&] {
            inner = row.action == 0 ? object.close()
                                    : row.action == 1 ? object.release() : object.disable();
        });
        bool deviceUsed = false;
        const long outer = object.waitingCall(row.verifyFlags, wake, deviceUsed);
        sender.join();
        ResetEvent(wake);
        EXPECT_EQ(inner, OPOS_SUCCESS) << "the handler's own call";
        EXPECT_EQ(outer, row.outer);
        EXPECT_EQ(object.getResultCode(), row.outer);
        EXPECT_EQ(deviceUsed, row.deviceUsed);
        // A later call of the object starts afresh.
        if (object.m_open) {
            object.m_claimed = 1;
            object.m_deviceEnabled = 1;
            bool used = false;
            SetEvent(wake);
            EXPECT_EQ(object.waitingCall(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, wake, used),
                      OPOS_SUCCESS);
            EXPECT_TRUE(used);
            ResetEvent(wake);
        }
    }
}

TEST_F(Frame, AChangeTheCallMakesItselfIsNoInterruption)
{
    ASSERT_TRUE(window.ready());
    FramedObject object(true);
    // Close releases through ReleaseDevice, a call of its own without a wait between them.
    EXPECT_EQ(object.close(), OPOS_SUCCESS);
    EXPECT_EQ(object.m_open, 0);
    EXPECT_EQ(object.m_claimed, 0);
}

TEST_F(Frame, AWaitInsideTheHandlerIsNestedToo)
{
    ASSERT_TRUE(window.ready());
    // The outer call waits; its handler makes a call that waits in turn, and that call's handler
    // closes: both interrupted calls answer 101, the closing one 0.
    FramedObject object(true);
    HANDLE innerWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    long closed = -1;
    long middle = -1;
    bool middleUsed = true;
    std::thread second;
    std::function<void()> closeIt = [&] { closed = object.close(); };
    duringTheWait([&] {
        second = std::thread([&] {
            g_handler = &closeIt;
            SendMessageW(window.handle(), kRunHandler, 0, 0);
            SetEvent(innerWake);
        });
        middle = object.waitingCall(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, innerWake,
                                    middleUsed);
        second.join();
    });
    bool outerUsed = true;
    const long outer =
        object.waitingCall(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED, wake, outerUsed);
    sender.join();
    CloseHandle(innerWake);
    EXPECT_EQ(closed, OPOS_SUCCESS);
    EXPECT_EQ(middle, OPOS_E_CLOSED);
    EXPECT_FALSE(middleUsed);
    EXPECT_EQ(outer, OPOS_E_CLOSED);
    EXPECT_FALSE(outerUsed);
}
