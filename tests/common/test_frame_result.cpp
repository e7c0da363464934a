// Each call keeps its own result. A handler runs inside a pumping wait of a call (here: a message
// sent from another thread while the call waits, as the event manager sends its deliveries) and
// calls the same object or another one, and that call fails. The interrupted call answers what
// it set itself, before and after its wait, and ResultCode and ResultCodeExtended read after it
// are its own; inside the handler, after the nested call, they are the nested call's. A result
// set without the frame in the handler (a property refused) is the handler's, not the call's.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "methodframe.h"
#include "mexception.h"
#include "moposbase.h"
#include "msync.h"
#include "opos.h"
#include "../utility/apartmentwindow.h"

namespace {

const UINT kRunHandler = WM_APP + 8;

struct Result {
    int code;
    int extended;
};

class FramedObject : public mutil::MOposBaseSO {
public:
    FramedObject() : m_frame(*this, L"Result.", nullptr)
    {
        m_open = 1;
        m_claimed = 1;
        m_deviceEnabled = 1;
    }
    bool canClaim() override { return true; }

    // A call that fails at once with the code given.
    long failing(int code, int extended)
    {
        LONG rc = -1;
        m_frame.run(L"Failing", &rc, [&](const wchar_t*) {
            verifyState(mutil::VERIFY_OPEN);
            throw new mutil::MOposException(code, extended, "refused");
        });
        return rc;
    }

    // A call that sets `before`, waits (pumping) until wake is set, then sets `after` unless it is
    // negative, or raises it when `raiseAfter`.
    long waiting(Result before, int after, bool raiseAfter, HANDLE wake)
    {
        LONG rc = -1;
        m_frame.run(L"Waiting", &rc, [&](const wchar_t*) {
            verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
            setResultCode(before.code, before.extended);
            mutil::MSynch::waitHandle(wake, 30000);
            m_frame.checkpoint();
            if (after < 0) return;
            if (raiseAfter) throw new mutil::MOposException(after, "failed after the wait");
            setResultCode(after, 0);
        });
        return rc;
    }

    // A property refused without the frame, as SetPropertyString is.
    void refuseProperty() { setResultCode(OPOS_E_ILLEGAL); }

    long resultCode() { return m_resultCode; }
    long resultCodeExtended() { return m_resultCodeExtended; }

private:
    MethodFrame m_frame;
};

std::function<void()>* g_handler = nullptr;

LRESULT CALLBACK handlerWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunHandler) {
        if (g_handler) (*g_handler)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

enum class Nested { SameObject, OtherObject, SameObjectUnframed };

struct Row {
    const char* name;
    Result before;  // what the waiting call sets before its wait
    int after;                 // after it (-1 nothing)
    bool raiseAfter;
    Nested nested;
    Result answer;  // what the waiting call answers
};

const Row kRows[] = {
    {"success before the wait, same object", {0, 0}, -1, false, Nested::SameObject, {0, 0}},
    {"success before the wait, other object", {0, 0}, -1, false, Nested::OtherObject, {0, 0}},
    {"success before the wait, a refused property", {0, 0}, -1, false,
     Nested::SameObjectUnframed, {0, 0}},
    {"extended before the wait, same object", {114, 201}, -1, false, Nested::SameObject,
     {114, 201}},
    {"success after the wait, same object", {0, 0}, 0, false, Nested::SameObject, {0, 0}},
    {"a failure after the wait, same object", {0, 0}, 111, true, Nested::SameObject, {111, 0}},
};

class FrameResult : public ::testing::Test {
protected:
    FrameResult()
        : window(L"FrameResultTest", &handlerWindow),
          wake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~FrameResult() override
    {
        if (sender.joinable()) sender.join();
        g_handler = nullptr;
        CloseHandle(wake);
    }

    void duringTheWait(std::function<void()> run)
    {
        handler = std::move(run);
        g_handler = &handler;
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

} // namespace

TEST_F(FrameResult, TheInterruptedCallAnswersItsOwnResult)
{
    ASSERT_TRUE(window.ready());
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        FramedObject object, other;
        long inner = -1, innerResult = -1, innerExtended = -1;
        duringTheWait([&] {
            FramedObject& target = row.nested == Nested::OtherObject ? other : object;
            if (row.nested == Nested::SameObjectUnframed) {
                target.refuseProperty();
                inner = OPOS_E_ILLEGAL;
            } else {
                inner = target.failing(OPOS_E_NOHARDWARE, 7);
            }
            innerResult = target.resultCode();
            innerExtended = target.resultCodeExtended();
        });
        const long outer = object.waiting(row.before, row.after, row.raiseAfter, wake);
        sender.join();
        ResetEvent(wake);

        const bool framed = row.nested != Nested::SameObjectUnframed;
        EXPECT_EQ(inner, framed ? OPOS_E_NOHARDWARE : OPOS_E_ILLEGAL);
        EXPECT_EQ(innerResult, inner) << "ResultCode in the handler after its call";
        EXPECT_EQ(innerExtended, framed ? 7 : 0) << "ResultCodeExtended in the handler";
        EXPECT_EQ(outer, row.answer.code) << "the interrupted call";
        EXPECT_EQ(object.resultCode(), row.answer.code) << "ResultCode after it";
        EXPECT_EQ(object.resultCodeExtended(), row.answer.extended)
            << "ResultCodeExtended after it";
    }
}
