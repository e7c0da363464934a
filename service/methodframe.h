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
#pragma once

#include <windows.h>

#include <string>

#include "moposbase.h"

// The text of a result for traces and texts, such as "OPOS_E_ILLEGAL (106/0)".
typedef std::wstring (*ResultNamer)(int resultCode, int resultCodeExtended);

// The standard names of the result codes.
std::wstring standardResultName(int resultCode, int resultCodeExtended);

class MethodFrame {
public:
    // prefix: the trace scope before the method name ("Printer.", "Drawer.").
    MethodFrame(mutil::MOposBaseSO& serviceObject, const wchar_t* prefix, ResultNamer namer);
    MethodFrame(const MethodFrame&) = delete;
    MethodFrame& operator=(const MethodFrame&) = delete;

    // Runs one method. pRC may be null for the methods that report through ResultCode alone.
    template <class Body>
    HRESULT run(const wchar_t* method, LONG* pRC, Body&& body) noexcept
    {
        try {
            std::wstring scope = m_prefix + method;
            try {
                body(scope.c_str());
            } catch (...) {
                handleException(scope.c_str());
            }
            finish(scope.c_str(), pRC);
        } catch (...) {
            // Only the scope's own text can fail here: report the failure without it.
            m_so.setResultCode(104);
            if (pRC) *pRC = 104;
        }
        return S_OK;
    }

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
    void finish(const wchar_t* scope, LONG* pRC) noexcept;

    mutil::MOposBaseSO& m_so;
    std::wstring m_prefix;
    ResultNamer m_namer;
};
