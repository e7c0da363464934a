// String, number, code-page and path helpers.
//
// Names, registry values and configuration are wide strings; trace lines and
// printer data are narrow.
//
// Formatting convention (formatW, formatA, vformatW, vformatA and the
// messages of MOposException): the Microsoft C runtime's rules, whatever the
// compiler's own printf does. "%s" takes a string of the format's own width
// (wide in formatW, narrow in formatA), "%ls" always a wide string, "%hs"
// always a narrow one. Prefer the explicit %ls / %hs where the width matters.
#pragma once

#include <cstdarg>
#include <string>

#include <windows.h>
#include <wtypes.h>

namespace mutil {

// ---- integers -------------------------------------------------------------

enum ParseIntFlags {
    PARSE_ALLOW_MINUS = 1,  // a leading '-' is allowed
    PARSE_HEX_PREFIX = 2,   // "x" or "0x" (either case) introduces hexadecimal
    PARSE_HEX = 4,          // hexadecimal even without a prefix
};

// Reads an integer: leading blanks, optional '-', optional '0', optional
// 'x'/'X', digits, then the end of the text or a blank (the rest is ignored).
// Fails (out untouched) on anything else, and when the magnitude does not fit
// in 32 bits; 0xFFFFFFFF reads as -1.
bool parseInt(const std::wstring& text, int* out, int flags);

// The leading decimal number of a text, as the device entry's "decimal"
// values are read: blanks, an optional sign, digits; reading stops at the
// first other character ("72mm" reads 72). 0 when no digit leads; a number
// beyond 32 bits saturates. Never fails.
int leadingDecimal(const std::wstring& text);

// ---- comparison -----------------------------------------------------------

bool lessCase(const std::wstring& a, const std::wstring& b);
bool lessNoCase(const std::wstring& a, const std::wstring& b);
int compareNoCase(const std::wstring& a, const std::wstring& b);  // -1, 0, 1
bool equalsNoCase(const std::wstring& a, const std::wstring& b);
// Always compares ignoring case, whatever noCase says.
bool equals(const std::wstring& a, const std::wstring& b, bool noCase);

// Ordering of the maps keyed by a name; they all ignore case.
struct MStringLess {
    explicit MStringLess(bool noCase = true) : m_noCase(noCase ? 1 : 0) {}
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return m_noCase ? lessNoCase(a, b) : lessCase(a, b);
    }
    int m_noCase;
};

// ---- formatting -----------------------------------------------------------

// Formats into a buffer of 2001 characters; out := the result, or "<Error>"
// when formatting fails or the result does not fit. See the convention above.
std::wstring& formatW(std::wstring& out, const wchar_t* format, ...);
std::string& formatA(std::string& out, const char* format, ...);
std::wstring& vformatW(std::wstring& out, const wchar_t* format, va_list args);
std::string& vformatA(std::string& out, const char* format, va_list args);

std::wstring boolText(bool flag);  // "True" / "False"
bool isError(int result);          // result < 0
int charAt(const std::wstring& text, int index);  // -1 when out of range

// ---- application data -----------------------------------------------------

// The BSTR of a print method as data, by the OPOS BinaryConversion property:
// 0 as is (embedded NULs included), 1 nibble pairs, 2 decimal triples; any
// other value or a null BSTR gives an empty out.
void bstrToData(BSTR data, std::wstring& out, int binaryConversion);

// ---- code pages and raw copies --------------------------------------------

int strLenA(const char* text);     // 0 for null
int strLenW(const wchar_t* text);  // 0 for null

// codePage 0 is the ANSI code page. A negative length converts through the
// NUL (included). A null out only counts. Returns the characters produced.
int mbToWide(int codePage, wchar_t* out, const char* in, int length);
// out must hold twice the input length (bytes).
int wideToMb(int codePage, char* out, const wchar_t* in, int length);
int wideToMb(char* out, const wchar_t* in, int length);
// The whole text in the ANSI code page (embedded NULs included).
std::string toAnsi(const std::wstring& text);

// A negative count copies through the NUL of src; nothing for a null dst.
void copyBytes(void* dst, const void* src, int count);
int copyChars(wchar_t* dst, const wchar_t* src, int count);
int copyString(wchar_t* dst, const wchar_t* src);  // returns the length

// One text in its wide and narrow forms, converted on demand. Fill the side
// you have; the other side's pointer stays "not converted" until asked for.
// The side the record converted into is freed by the destructor.
class MStrConv {
public:
    MStrConv();
    explicit MStrConv(const wchar_t* wideText, int length = -1, int codePage = 0);
    explicit MStrConv(const char* narrowText, int length = -1, int codePage = 0);
    ~MStrConv();
    MStrConv(const MStrConv&) = delete;
    MStrConv& operator=(const MStrConv&) = delete;

    static char* notConvertedA() { return reinterpret_cast<char*>(-1); }
    static wchar_t* notConvertedW() { return reinterpret_cast<wchar_t*>(-1); }

    void toNarrow();
    void toWide();
    int narrowLength();
    int wideLength();
    const wchar_t* wide();
    const char* narrow();

    char* m_narrow;
    wchar_t* m_wide;
    int m_narrowLength;  // -1: count up to the NUL
    int m_wideLength;    // -1: count up to the NUL
    int m_owner;         // 'c' narrow side allocated, 'w' wide side allocated
    int m_codePage;      // 0: ANSI

private:
    void freeOwned();
};

// The system message of a Win32 error code, trailing white space removed.
std::string& win32ErrorText(std::string& out, unsigned long errorCode);

// ---- paths ----------------------------------------------------------------

// The file of the module that holds this code (the library or program the utility is linked
// into), when its name fits maxChars characters; false otherwise, with the reason in error: a
// name that fills the whole buffer was cut off, so its folder is not this module's.
bool codeModuleFileName(std::wstring& path, int maxChars, unsigned long& error);

// A name that names a file in a folder it is appended to, and nowhere else: not empty, without
// a path separator, a drive (a colon) or "..". The trace writes only to such a name in its log
// folder, and Tillset takes no other "TraceFile".
bool isPlainFileName(const std::wstring& fileName);

// The parts of one file path. '/' becomes '\' and doubled '\' collapse.
class MPath {
public:
    explicit MPath(const std::wstring& path);

    bool exists() const { return m_exists; }
    const std::wstring& path() const { return m_path; }
    const std::wstring& attributes() const { return m_attributes; }
    FILETIME lastAccessTime() const { return m_lastAccess; }
    unsigned long long size() const
    {
        return (static_cast<unsigned long long>(m_sizeHigh) << 32) | m_sizeLow;
    }

    static std::wstring attributeLetters(unsigned long attributes);  // "adhrs" or "n"
    static std::wstring stripSeparator(const std::wstring& path);    // one trailing '\'
    bool isDirectory() const;

    void split();
    const std::wstring& directory();
    const std::wstring& fileName();
    const std::wstring& baseName();
    const std::wstring& extension();  // with the dot
    const std::wstring& fullDirectory();  // always ends with '\'

private:
    void splitIfNeeded()
    {
        if (m_splitNeeded) split();
    }

    std::wstring m_path;
    std::wstring m_attributes;
    FILETIME m_lastAccess;
    unsigned long m_sizeLow;
    unsigned long m_sizeHigh;
    int m_splitNeeded;
    std::wstring m_directory;
    std::wstring m_fileName;
    std::wstring m_baseName;
    std::wstring m_extension;
    std::wstring m_fullDirectory;
    bool m_exists;
};

} // namespace mutil
