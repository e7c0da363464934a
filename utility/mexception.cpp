/*
 * Builds the text that exceptions report and turns OPOS result, status-update and power-state
 * codes into readable names for logs and messages. Each exception composes its what() text once,
 * at construction, from a scope, a message and a code as "[scope(code)] message". MOposException
 * replaces that with the result-code name and its extended code in the brackets, and sets the code
 * to 0. The name helpers fill the caller's string and return it, so a call can sit inside an
 * expression.
 */
#include "mexception.h"

#include <cstdio>

#include "mstring.h"

namespace mutil {

MException::MException(const char* scope, const char* message, int code)
{
    build(scope, nullptr, message, code);
}

MException::MException(const char* scope, const char* title, const char* message, int code)
{
    build(scope, title, message, code);
}

MException::~MException() {}

const char* MException::what() const noexcept
{
    return m_text.c_str();
}

// A null scope becomes ":Unknown:" and a null message "Exception"; a title goes before the
// message, followed by ": ". Example: scope "EventManager.Start", the critical title, message
// "Failed to start the event thread" and code 73 give "[EventManager.Start(73)] Critical Runtime
// Error: Failed to start the event thread".
void MException::build(const char* scope, const char* title, const char* message, int code)
{
    m_scope = scope ? scope : ":Unknown:";
    m_message.clear();
    if (title) {
        m_message = title;
        m_message += ": ";
    }
    m_message += message ? message : "Exception";
    m_code = code;
    m_text = "[" + m_scope + "(" + std::to_string(m_code) + ")] " + m_message;
}

MArgumentException::MArgumentException(const char* scope, const char* message, int code)
    : MException(scope, "Argument Error", message, code)
{
}

MCriticalException::MCriticalException(const char* scope, const char* message, int code)
    : MException(scope, "Critical Runtime Error", message, code)
{
}

// ---- MOposException -----------------------------------------------------------

MOposException::MOposException(int resultCode) : MException(nullptr, nullptr, 33)
{
    // compose takes a va_list, so an empty one is passed; with a null format it is never read.
    va_list none{};
    compose(resultCode, 0, nullptr, nullptr, none);
}

MOposException::MOposException(int resultCode, int resultCodeExtended)
    : MException(nullptr, nullptr, 33)
{
    va_list none{};
    compose(resultCode, resultCodeExtended, nullptr, nullptr, none);
}

MOposException::MOposException(int resultCode, const char* format, ...)
    : MException(nullptr, nullptr, 33)
{
    va_list args;
    va_start(args, format);
    compose(resultCode, 0, nullptr, format, args);
    va_end(args);
}

MOposException::MOposException(int resultCode, int resultCodeExtended, const char* format, ...)
    : MException(nullptr, nullptr, 33)
{
    va_list args;
    va_start(args, format);
    compose(resultCode, resultCodeExtended, nullptr, format, args);
    va_end(args);
}

MOposException::MOposException(int resultCode, int resultCodeExtended, const MException* inner,
                               const char* format, ...)
    : MException(nullptr, nullptr, 33)
{
    va_list args;
    va_start(args, format);
    compose(resultCode, resultCodeExtended, inner, format, args);
    va_end(args);
}

// Overwrites the message, code and text that the base constructor built from null scope and
// message.
void MOposException::compose(int resultCode, int resultCodeExtended, const MException* inner,
                             const char* format, va_list args)
{
    m_resultCode = resultCode;
    m_resultCodeExtended = resultCodeExtended;

    m_message = "MOposException";
    if (format) {
        // Bounded like formatA, but a failure keeps the default message.
        char buffer[2002];
        // The length is given to assign, so the buffer needs no terminator. An empty result, or a
        // negative count when the text does not fit, keeps "MOposException".
        const int written = _vsnprintf(buffer, 2001, format, args);
        if (written > 0 && written <= 2001) m_message.assign(buffer, written);
    }
    // The inner exception's full text follows on its own line.
    if (inner) {
        m_message += "\r\n - ";
        m_message += inner->what();
    }
    m_code = 0;

    std::wstring wideName;
    // For example, result 106 with extended 0 gives "[OPOS_E_ILLEGAL (106/0)] " before the
    // message.
    oposResultText(wideName, nullptr, m_resultCode, m_resultCodeExtended);
    m_text = "[" + toAnsi(wideName) + "] " + m_message;
}

// ---- OPOS names ---------------------------------------------------------------

namespace {

const wchar_t* resultName(int resultCode)
{
    static const wchar_t* const names[] = {
        L"OPOS_E_CLOSED",     L"OPOS_E_CLAIMED", L"OPOS_E_NOTCLAIMED", L"OPOS_E_NOSERVICE",
        L"OPOS_E_DISABLED",   L"OPOS_E_ILLEGAL", L"OPOS_E_NOHARDWARE", L"OPOS_E_OFFLINE",
        L"OPOS_E_NOEXIST",    L"OPOS_E_EXISTS",  L"OPOS_E_FAILURE",    L"OPOS_E_TIMEOUT",
        L"OPOS_E_BUSY",       L"OPOS_E_EXTENDED", L"OPOS_E_DEPRECATED",
    };
    if (resultCode == 0) return L"OPOS_SUCCESS";
    // The table runs in code order, so 101 maps to index 0 (OPOS_E_CLOSED) and 115 to index 14
    // (OPOS_E_DEPRECATED).
    if (resultCode >= 101 && resultCode <= 115) return names[resultCode - 101];
    return L"Unknown error value";
}

} // namespace

std::wstring& oposResultText(std::wstring& out, const wchar_t* name, int resultCode, int extended)
{
    if (!name) name = resultName(resultCode);
    // -9999 means "no extended code", which is what the two-argument overload passes. Result 111
    // then reads "OPOS_E_FAILURE (111)" instead of "OPOS_E_FAILURE (111/0)".
    if (extended == -9999)
        return formatW(out, L"%ls (%d)", name, resultCode);
    return formatW(out, L"%ls (%d/%d)", name, resultCode, extended);
}

std::wstring& oposResultText(std::wstring& out, int resultCode)
{
    return oposResultText(out, nullptr, resultCode, -9999);
}

std::wstring& oposSueText(std::wstring& out, const wchar_t* name, int statusUpdateCode)
{
    // A name the caller gives is used as it is; only a null name is looked up.
    if (!name) {
        switch (statusUpdateCode) {
        case 2001: name = L"OPOS_SUE_POWER_ONLINE"; break;
        case 2004: name = L"OPOS_SUE_POWER_OFF_OFFLINE"; break;
        default: name = L"Unknown SUE"; break;
        }
    }
    return formatW(out, L"SUE %ls (%d)", name, statusUpdateCode);
}

std::wstring& oposPowerStateText(std::wstring& out, int powerState)
{
    switch (powerState) {
    case 2000: out = L"OPOS_PS_UNKNOWN"; break;
    case 2001: out = L"OPOS_PS_ONLINE"; break;
    case 2004: out = L"OPOS_PS_OFF_OFFLINE"; break;
    default: out = L"Unknown value"; break;
    }
    return out;
}

} // namespace mutil
