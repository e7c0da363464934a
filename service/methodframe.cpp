/*
 * Provides the shared frame around a service object's interface methods: entry tracing, result
 * naming, and turning exceptions into result codes. handleException rethrows the current
 * exception, so it only works inside a catch block. It sets OPOS_E_NOSERVICE unless an
 * MOposException carries its own codes. finish then copies ResultCode to the caller's pointer and
 * traces its name.
 */
#include "methodframe.h"

#include <cstdarg>
#include <exception>

#include "mexception.h"
#include "mrefptr.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MTraceLevel;

std::wstring standardResultName(int resultCode, int resultCodeExtended)
{
    std::wstring text;
    mutil::oposResultText(text, nullptr, resultCode, resultCodeExtended);
    return text;
}

MethodFrame::MethodFrame(mutil::MOposBaseSO& serviceObject, const wchar_t* prefix,
                         ResultNamer namer)
    : m_so(serviceObject), m_prefix(prefix), m_namer(namer ? namer : &standardResultName)
{
}

void MethodFrame::handleException(const wchar_t* scope) noexcept
{
    // Kept for standard and unknown exceptions. An MOposException overrides it below, so
    // requirePointer's throw ends with OPOS_E_ILLEGAL.
    m_so.setResultCode(OPOS_E_NOSERVICE, 0);
    try {
        // A bare rethrow with no exception in flight would call std::terminate.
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
    // Without a trace, the format arguments are never read.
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

void MethodFrame::finish(const wchar_t* scope, LONG* pRC) noexcept
{
    // A null pRC is allowed here, so the result code is only kept on the object.
    if (pRC) *pRC = m_so.getResultCode();
    try {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::API, scope, L"-%ls",
                          resultName().c_str());
    } catch (...) {
    }
}

HRESULT MethodFrame::notSupported(const wchar_t* method, LONG* pRC) noexcept
{
    m_so.setResultCode(OPOS_E_ILLEGAL, 0);
    if (pRC) *pRC = OPOS_E_ILLEGAL;
    try {
        mutil::traceIfAny(m_so.getTrace(), MTraceLevel::API, (m_prefix + method).c_str(),
                          L"*Method not supported");
    } catch (...) {
    }
    // The failure travels in pRC and ResultCode; the HRESULT reports only that the call was made.
    return S_OK;
}
