// The exception family of the library and the service objects.
//
// Exceptions are allocated with new and thrown by pointer:
//     throw new mutil::MOposException(OPOS_E_ILLEGAL, "App passed NULL pointer");
// The catcher owns the object: delete it, or hold it in a
// mutil::MRefPtr<mutil::MException> whose release deletes it. Code that must
// clean up catches the pointer, cleans up and throws the same pointer again.
//
// Texts are narrow, in the ANSI code page.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

#include "mrefptr.h"

namespace mutil {

class MException : public std::exception, public MClassBase {
public:
    // scope null -> ":Unknown:"; message null -> "Exception".
    // Full text: "[scope(code)] message".
    MException(const char* scope, const char* message, int code);
    // message becomes "title: message" when a title is given.
    MException(const char* scope, const char* title, const char* message, int code);
    virtual ~MException();

    const char* what() const noexcept override;

    const std::string& getScope() const { return m_scope; }
    const std::string& getMessage() const { return m_message; }
    int getCode() const { return m_code; }
    const std::string& getText() const { return m_text; }

protected:
    void build(const char* scope, const char* title, const char* message, int code);

    std::string m_scope;
    std::string m_message;
    int m_code;
    std::string m_text;
};

// A bad argument (the byte buffer raises it with code 66).
class MArgumentException : public MException {
public:
    MArgumentException(const char* scope, const char* message, int code);
};

// A kernel object or thread that cannot be made (code 73).
class MCriticalException : public MException {
public:
    MCriticalException(const char* scope, const char* message, int code);
};

// An OPOS failure: carries the ResultCode and ResultCodeExtended that the COM
// method reports. Full text "[OPOS_E_xxx (rc/ext)] message"; the message is
// "MOposException" unless a format gives a non-empty text of at most 2001
// characters. The format follows the narrow formatting rules of mstring.h
// (formatA): "%s" and "%hs" take a narrow string, "%ls" and "%S" a wide one.
// An inner exception's full text is appended after "\r\n - "; the inner
// exception stays owned by the caller.
class MOposException : public MException {
public:
    explicit MOposException(int resultCode);
    MOposException(int resultCode, int resultCodeExtended);
    MOposException(int resultCode, const char* format, ...);
    MOposException(int resultCode, int resultCodeExtended, const char* format, ...);
    MOposException(int resultCode, int resultCodeExtended, const MException* inner,
                   const char* format, ...);

    int getResultCode() const { return m_resultCode; }
    int getResultCodeExtended() const { return m_resultCodeExtended; }

private:
    void compose(int resultCode, int resultCodeExtended, const MException* inner,
                 const char* format, va_list args);

    int m_resultCode;
    int m_resultCodeExtended;
};

// "name (code)" when extended is -9999, else "name (code/extended)"; a null
// name -> the standard name of resultCode, or "Unknown error value".
std::wstring& oposResultText(std::wstring& out, const wchar_t* name, int resultCode,
                             int extended);
std::wstring& oposResultText(std::wstring& out, int resultCode);

// "SUE name (code)"; a null name -> the standard name of the power
// status updates 2001/2004, or "Unknown SUE".
std::wstring& oposSueText(std::wstring& out, const wchar_t* name, int statusUpdateCode);

// The standard name of a power state alone, or "Unknown value".
std::wstring& oposPowerStateText(std::wstring& out, int powerState);

} // namespace mutil
