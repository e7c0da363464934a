// The frame that every COM method of a service object follows, shared by the printer and the
// drawer:
//
//     STDMETHODIMP OposPrinter::ClaimDevice(LONG Timeout, LONG* pRC)
//     {
//         return m_frame.run(L"ClaimDevice", pRC, [&](const wchar_t* scope) {
//             m_frame.entry(scope, L"+Timeout %d", Timeout);
//             MethodFrame::requirePointer(pRC);
//             ... the work: every failure is raised (thrown by pointer) ...
//         });
//     }
//
// The body traces its entry, checks the result pointer and the state and does the work. The frame
// catches whatever it raises (handleException), stores ResultCode through the result pointer and
// traces the exit ("-" and the result's text). Nothing unwinds into the caller: the method always
// answers S_OK, the OPOS result travels in ResultCode.
//
// Re-entrancy. Every wait of a call pumps messages, so the application's event handlers run inside
// any call and may close, release or disable the object, or drop their last reference to it:
// - the frame holds the object for the whole call, so the call never returns into freed memory;
// - the frame keeps the calls running on each thread and learns from each state check which
//   states a call depends on (open; claimed; enabled). A call that closes, releases or disables the
//   object reports it (lost); any call of the same object made before the wait that dispatched
//   that handler (an outer call) is overtaken from then on;
// - after every wait the body re-checks (checkpoint, which the service objects' access to their
//   device does first): an overtaken call stops there, without touching the device again, and
//   whatever it raises or returns, it answers the code of the state it now finds: 101 closed, 103
//   not claimed, 105 disabled. The nested call itself completes and answers as usual. So an
//   enabled object is always claimed, and a handler's disable or release is never undone;
// - a nested call never waits for a thread (mutil::nestedCall): what it owes is paid by the
//   outermost call on its way out;
// - each call keeps its own result (ResultCode and ResultCodeExtended): what a call nested in
//   one of its waits answers, on this object or another, never becomes its answer. Its end shows
//   its own result in the properties, so they read its result after it; inside the handler,
//   after the nested call, they read the nested call's.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "moposbase.h"

// The text of a result for traces and texts, such as "OPOS_E_ILLEGAL (106/0)".
typedef std::wstring (*ResultNamer)(int resultCode, int resultCodeExtended);

// The standard names of the result codes.
std::wstring standardResultName(int resultCode, int resultCodeExtended);

class MethodFrame : private mutil::StateWatcher {
public:
    // What a change of the object's state takes away; a call depends on some of them.
    enum Loss { LOST_OPEN = 1, LOST_CLAIM = 2, LOST_ENABLED = 4, LOST_ALL = 7 };

    // prefix: the trace scope before the method name ("Printer.", "Drawer."). The frame watches
    // the object's state checks.
    MethodFrame(mutil::MOposBaseSO& serviceObject, const wchar_t* prefix, ResultNamer namer);
    MethodFrame(const MethodFrame&) = delete;
    MethodFrame& operator=(const MethodFrame&) = delete;

    // Runs one method. pRC may be null for the methods that report through ResultCode alone.
    template <class Body>
    HRESULT run(const wchar_t* method, LONG* pRC, Body&& body) noexcept
    {
        // Declared first, so it ends last: its release may free the object, this frame with it.
        ObjectHold hold(m_so);
        try {
            Call call(*this);
            std::wstring scope = m_prefix + method;
            try {
                body(scope.c_str());
            } catch (...) {
                handleException(scope.c_str());
            }
            settle(call, scope.c_str());
            // The outermost call on its way out: what calls nested in it owed (joins of
            // threads, a port's close, an object's end) is paid before it returns.
            payOwed();
            finish(call, scope.c_str(), pRC);
        } catch (...) {
            // Only the scope's own text can fail here: report the failure without it.
            m_so.setResultCode(104);
            if (pRC) *pRC = 104;
        }
        return S_OK;
    }

    // The running call of this object on this thread (the innermost) depends on these states as
    // well as on those its state check asked for (an enable depends on not being disabled
    // meanwhile, before it is enabled).
    void depend(int losses);
    // The object lost these states in the running call: calls made before the wait that
    // dispatched this one are overtaken.
    void lost(int losses);
    // Raises the code of the state found now when the running call was overtaken.
    void checkpoint();
    // Whether the running call was overtaken (false outside any call of this object).
    bool overtaken() const;
    // Whether the innermost call of any object on this thread was overtaken (the layers below
    // ask it through mutil::callOvertaken).
    static bool innermostCallOvertaken();

    // Inside a catch handler: ResultCode 104 first; an MException is traced ("*MException: "
    // and its full text) and an MOposException gives its ResultCode and ResultCodeExtended; other
    // failures are traced and leave 104. The exception object is deleted.
    void handleException(const wchar_t* scope) noexcept;

    // An API-level line, such as the entry trace of a method.
    void entry(const wchar_t* scope, const wchar_t* format, ...) const;

    // Raises 106 "App passed NULL pointer" when the caller passed no pointer.
    static void requirePointer(const void* pointer);

    // A method that the service does not support, without a state check: ResultCode 106,
    // "*Method not supported" traced, *pRC := 106 when given.
    HRESULT notSupported(const wchar_t* method, LONG* pRC) noexcept;

    std::wstring resultName() const;

private:
    // One running call of a frame on the calling thread; the calls form a stack per thread.
    struct Call {
        explicit Call(MethodFrame& frame);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        MethodFrame& frame;
        Call* outer;
        int pumpDepth;       // waits the thread was inside when the call began
        int depends;         // Loss bits
        unsigned seen[3];    // the frame's loss counts when the call began (or last lost them)
        mutil::CallResult result;  // what the call answers so far
    };
    // Holds the COM object across a call.
    class ObjectHold {
    public:
        explicit ObjectHold(mutil::MOposBaseSO& so) : m_so(so) { m_so.holdForDelivery(); }
        ~ObjectHold() { m_so.releaseAfterDelivery(); }
        ObjectHold(const ObjectHold&) = delete;
        ObjectHold& operator=(const ObjectHold&) = delete;

    private:
        mutil::MOposBaseSO& m_so;
    };

    void stateRequired(int flags) override;
    mutil::CallResult* runningResult() override;
    Call* innermost() const;
    bool isOvertaken(const Call& call) const;
    // The code an overtaken call answers, with its text.
    int overtakenCode(const Call& call, const char*& text) const;
    // At the end of a call: an overtaken one answers the code of the state found now.
    void settle(Call& call, const wchar_t* scope) noexcept;
    // Answers the call's own result, through pRC and the properties.
    void finish(const Call& call, const wchar_t* scope, LONG* pRC) noexcept;
    // Outside any pumping wait: runs what the thread owes (mutil::payOwed).
    static void payOwed() noexcept;

    mutil::MOposBaseSO& m_so;
    std::wstring m_prefix;
    ResultNamer m_namer;
    // How often the object lost each state (open, claim, enabled), counted on the object's thread.
    std::atomic<unsigned> m_losses[3];
};
