/*
 * Keeps, per thread, a stack of the running calls of each service object's frame, so that a state
 * lost inside a nested call (lost) overtakes the outer calls of the same object that depend on it.
 * Each Call snapshots the frame's three loss counters when it begins. A later count that differs,
 * for a state the call depends on (stateRequired, depend), marks it overtaken, and checkpoint or
 * settle turn that into the code of the state found now. The rest raises, catches, traces and
 * stores each call's own result.
 */
#include "methodframe.h"

#include <cstdarg>
#include <exception>

#include "mexception.h"
#include "mrefptr.h"
#include "msync.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MTraceLevel;

std::wstring standardResultName(int resultCode, int resultCodeExtended)
{
    std::wstring text;
    mutil::oposResultText(text, nullptr, resultCode, resultCodeExtended);
    return text;
}

namespace {

// The calls running on this thread, innermost first (MethodFrame::Call).
thread_local void* t_innermostCall = nullptr;

// Indexed like Call::seen and m_losses: slot 0 open, 1 claim, 2 enabled.
const int kLossBits[3] = {MethodFrame::LOST_OPEN, MethodFrame::LOST_CLAIM,
                          MethodFrame::LOST_ENABLED};

} // namespace

bool MethodFrame::innermostCallOvertaken()
{
    const Call* call = static_cast<const Call*>(t_innermostCall);
    return call && call->frame.isOvertaken(*call);
}

namespace {

// The layers below ask whether the call they work for still stands.
[[maybe_unused]] const bool g_callCheckSet = (mutil::setCallCheck(&MethodFrame::innermostCallOvertaken), true);

} // namespace

MethodFrame::MethodFrame(mutil::MOposBaseSO& serviceObject, const wchar_t* prefix,
                         ResultNamer namer)
    : m_so(serviceObject), m_prefix(prefix), m_namer(namer ? namer : &standardResultName)
{
    for (std::atomic<unsigned>& count : m_losses) count = 0;
    m_so.setStateWatcher(this);
}

// Snapshots the loss counts and pushes itself as the thread's innermost call; each Call lives on
// the stack inside run, so the destructor's pop restores the outer one in order.
MethodFrame::Call::Call(MethodFrame& f)
    : frame(f), outer(static_cast<Call*>(t_innermostCall)), pumpDepth(mutil::pumpDepth()),
      depends(0)
{
    for (int i = 0; i < 3; ++i) seen[i] = f.m_losses[i].load();
    t_innermostCall = this;
}

MethodFrame::Call::~Call()
{
    t_innermostCall = outer;
}

MethodFrame::Call* MethodFrame::innermost() const
{
    for (Call* call = static_cast<Call*>(t_innermostCall); call; call = call->outer)
        if (&call->frame == this) return call;
    return nullptr;
}

void MethodFrame::stateRequired(int flags)
{
    // Open is always depended on; with both flags, losses is 1|2|4 = 7, LOST_ALL.
    int losses = LOST_OPEN;
    if (flags & mutil::VERIFY_CLAIMED) losses |= LOST_CLAIM;
    if (flags & mutil::VERIFY_ENABLED) losses |= LOST_ENABLED;
    depend(losses);
}

mutil::CallResult* MethodFrame::runningResult()
{
    // A handler inside one of the call's waits runs deeper: what it sets is not the call's.
    Call* call = innermost();
    if (!call || call->pumpDepth != mutil::pumpDepth()) return nullptr;
    return &call->result;
}

void MethodFrame::depend(int losses)
{
    if (Call* call = innermost()) call->depends |= losses;
}

void MethodFrame::lost(int losses)
{
    for (int i = 0; i < 3; ++i)
        if (losses & kLossBits[i]) ++m_losses[i];
    // The calls of this object that led here without a wait in between made the change
    // themselves (a Close that releases): they see it as theirs.
    const int depth = mutil::pumpDepth();
    // Example: an outer call at pump depth 0 has seen[1] = 0; a handler at depth 1 releases,
    // m_losses[1] becomes 1 and only the depth-1 call's seen[1] follows, so the outer call, if it
    // depends on the claim, is overtaken.
    for (Call* call = static_cast<Call*>(t_innermostCall); call; call = call->outer) {
        if (&call->frame != this || call->pumpDepth != depth) continue;
        for (int i = 0; i < 3; ++i)
            if (losses & kLossBits[i]) call->seen[i] = m_losses[i].load();
    }
}

bool MethodFrame::isOvertaken(const Call& call) const
{
    for (int i = 0; i < 3; ++i)
        if ((call.depends & kLossBits[i]) && call.seen[i] != m_losses[i].load()) return true;
    return false;
}

bool MethodFrame::overtaken() const
{
    const Call* call = innermost();
    return call && isOvertaken(*call);
}

int MethodFrame::overtakenCode(const Call& call, const char*& text) const
{
    // Checked from the widest loss down: a closed object answers closed even when it was also
    // released or disabled.
    if (!m_so.isOpenNow() || ((call.depends & LOST_OPEN) && call.seen[0] != m_losses[0].load())) {
        text = "Closed during the call";
        return OPOS_E_CLOSED;
    }
    if (((call.depends & LOST_CLAIM) && !m_so.isClaimedNow()) ||
        ((call.depends & LOST_CLAIM) && call.seen[1] != m_losses[1].load())) {
        text = "Released during the call";
        return OPOS_E_NOTCLAIMED;
    }
    // Reached only for an overtaken call whose open and claim dependencies still hold, so the
    // changed count is the enabled one.
    text = "Disabled during the call";
    return OPOS_E_DISABLED;
}

void MethodFrame::checkpoint()
{
    const Call* call = innermost();
    if (!call || !isOvertaken(*call)) return;
    const char* text = nullptr;
    const int code = overtakenCode(*call, text);
    // Thrown by pointer, as every failure of a body, for handleException to catch as an MException
    // and delete.
    throw new mutil::MOposException(code, "%s", text);
}

void MethodFrame::settle(Call& call, const wchar_t* scope) noexcept
{
    if (!isOvertaken(call)) return;
    const char* text = nullptr;
    const int code = overtakenCode(call, text);
    // A body that already answered this code keeps it, and the trace is not repeated.
    if (call.result.code == code) return;
    call.result = mutil::CallResult{code, 0};
    try {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::WARNING, scope, L"*%hs", text);
    } catch (...) {
    }
}

void MethodFrame::handleException(const wchar_t* scope) noexcept
{
    // Set before the rethrow so that every case, an unknown exception included, leaves a failure
    // code unless an MOposException replaces it.
    m_so.setResultCode(OPOS_E_NOSERVICE, 0);
    try {
        // Must run inside a catch handler: the rethrow picks up the exception being handled.
        throw;
    } catch (mutil::MException* e) {
        // Held for the rest of the handler, deleted when it ends.
        mutil::MRefPtr<mutil::MException> held(e);
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::WARNING, scope, L"*MException: %hs",
                          e->what());
        if (auto* opos = dynamic_cast<mutil::MOposException*>(e))
            m_so.setResultCode(opos->getResultCode(), opos->getResultCodeExtended());
    } catch (std::exception& e) {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::WARNING, scope, L"*Exception: %hs",
                          e.what());
    } catch (...) {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::WARNING, scope, L"*Unknown exception");
    }
}

void MethodFrame::entry(const wchar_t* scope, const wchar_t* format, ...) const
{
    mutil::MTrace* trace = m_so.getTrace();
    if (!trace) return;
    va_list args;
    va_start(args, format);
    trace->vwrite(scope, MTraceLevel::API, nullptr, 0, nullptr, false, format, args);
    va_end(args);
}

void MethodFrame::requirePointer(const void* pointer)
{
    if (!pointer) throw new mutil::MOposException(OPOS_E_ILLEGAL, "App passed NULL pointer");
}

std::wstring MethodFrame::resultName() const
{
    return m_namer(m_so.getResultCode(), m_so.getResultCodeExtended());
}

void MethodFrame::finish(const Call& call, const wchar_t* scope, LONG* pRC) noexcept
{
    // The call's own result is written last, over whatever nested calls left in the properties.
    m_so.setResultCode(call.result.code, call.result.extended);
    if (pRC) *pRC = call.result.code;
    try {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::API, scope, L"-%ls",
                          m_namer(call.result.code, call.result.extended).c_str());
    } catch (...) {
    }
}

void MethodFrame::payOwed() noexcept
{
    try {
        mutil::payOwed();
    } catch (...) {
    }
}

HRESULT MethodFrame::notSupported(const wchar_t* method, LONG* pRC) noexcept
{
    // The failure travels in ResultCode; the COM result stays S_OK, as for every method.
    m_so.setResultCode(OPOS_E_ILLEGAL, 0);
    if (pRC) *pRC = OPOS_E_ILLEGAL;
    try {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::API, (m_prefix + method).c_str(),
                          L"*Method not supported");
    } catch (...) {
    }
    return S_OK;
}
