/*
 * Implements the string, number, code-page and path helpers declared with it, mostly as free
 * functions over std::wstring and Win32 calls. Comparison folds case through CharUpperW one
 * character at a time, so that ordering and equality agree for the maps keyed by a name.
 * Formatting writes into fixed stack buffers through the msvcrt formatters. MStrConv borrows a
 * text on one side and, the first time the other side is asked for, converts it into a buffer it
 * owns and frees later. MPath normalizes a path and queries the file system once in its
 * constructor, then splits the path lazily on the first accessor call.
 */
#include "mstring.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include <oleauto.h>

namespace mutil {

// ---- integers -------------------------------------------------------------

bool parseInt(const std::wstring& text, int* out, int flags)
{
    const size_t size = text.size();
    size_t i = 0;
    while (i < size && text[i] == L' ') ++i;
    // Empty or blank-only text fails here, before text[i] is read.
    if (i == size) return false;

    bool negative = false;
    if (text[i] == L'-') {
        if (!(flags & PARSE_ALLOW_MINUS)) return false;
        negative = true;
        ++i;
    }
    // A single leading '0' is consumed so that "0x1F" reaches the 'x' test; in "07" the zero is
    // just skipped and "7" gives the same value.
    if (i < size && text[i] == L'0') ++i;

    bool hex = (flags & PARSE_HEX) != 0;
    // PARSE_HEX alone also accepts the 'x', so with that flag "x1F" and "1F" both read 31.
    if (i < size && (text[i] == L'x' || text[i] == L'X')) {
        if (!(flags & (PARSE_HEX_PREFIX | PARSE_HEX))) return false;
        hex = true;
        ++i;
    }

    // Anything past 32 bits of magnitude is refused rather than wrapped;
    // 0xFFFFFFFF still reads as -1, as configuration values rely on.
    unsigned long long value = 0;
    for (; i < size; ++i) {
        const wchar_t c = text[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (hex && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else if (hex && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after every digit, so the value never grows far past 32 bits: "4294967296" is
        // refused at its last digit.
        if (value > 0xFFFFFFFFull) return false;
    }
    // Digits may be followed only by a blank: "12 abc" reads 12, while "12abc" fails.
    if (i < size && text[i] != L' ') return false;

    unsigned int bits = static_cast<unsigned int>(value);
    // Negation is done in unsigned arithmetic, where it wraps. "-1" gives 0xFFFFFFFF, stored as
    // -1, and "-2147483648" gives 0x80000000, stored as INT_MIN.
    if (negative) bits = 0u - bits;
    // With a null out the text is only checked.
    if (out) *out = static_cast<int>(bits);
    return true;
}

int leadingDecimal(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && iswspace(text[i])) ++i;
    bool negative = false;
    // The sign is consumed even when no digit follows, so "-" and "+x" both read 0.
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // The clamp is 2^31, not 2^31-1, so a negative text can still reach INT_MIN. "-9999999999"
        // gives -2147483648, while "9999999999" is cut to 2147483647 below.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int>(value);
}

// ---- comparison -----------------------------------------------------------

namespace {

wchar_t upper(wchar_t c)
{
    // CharUpperW treats an argument whose high word is zero as one character and returns the
    // converted character in the low word instead of working on a string in place. The casts build
    // that argument and unpack the result.
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<unsigned short>(c))))));
}

} // namespace

bool lessCase(const std::wstring& a, const std::wstring& b)
{
    return a < b;
}

bool lessNoCase(const std::wstring& a, const std::wstring& b)
{
    // Compares uppercased characters up to the shorter length. When all of them match, the shorter
    // text orders first: "abc" is less than "ABCD", and neither "abc" nor "ABC" is less than the
    // other.
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t ca = upper(a[i]);
        const wchar_t cb = upper(b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

int compareNoCase(const std::wstring& a, const std::wstring& b)
{
    // The two ordered tests give 0 exactly when neither text is less, which matches what
    // equalsNoCase reports.
    if (lessNoCase(a, b)) return -1;
    if (lessNoCase(b, a)) return 1;
    return 0;
}

bool equalsNoCase(const std::wstring& a, const std::wstring& b)
{
    // Uppercasing maps one character to one character, so texts of different lengths fail without
    // a scan.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool equals(const std::wstring& a, const std::wstring& b, bool /*noCase*/)
{
    return equalsNoCase(a, b);
}

// ---- formatting -----------------------------------------------------------

namespace {
const int kFormatLimit = 2001;
}

// _vsnwprintf and _vsnprintf are imported from msvcrt.dll as they are; the
// C99 names (vswprintf, snprintf...) go to the MinGW formatter under g++,
// where "%s" in a wide format takes a narrow string. msvcrt returns -1 when
// the result exceeds the room given, and leaves it unterminated when it fills
// the room exactly, hence the explicit length.
std::wstring& vformatW(std::wstring& out, const wchar_t* format, va_list args)
{
    wchar_t buffer[kFormatLimit + 1];
    // Passing kFormatLimit as the count leaves the buffer's extra slot spare. A null format is
    // handled like a failed one.
    const int written = format ? _vsnwprintf(buffer, kFormatLimit, format, args) : -1;
    if (written < 0 || written > kFormatLimit)
        out = L"<Error>";
    else
        out.assign(buffer, written);
    // The length comes from written, not from a terminator, so a result of exactly 2001 characters
    // is still copied whole even though msvcrt leaves it unterminated.
    return out;
}

std::string& vformatA(std::string& out, const char* format, va_list args)
{
    char buffer[kFormatLimit + 1];
    const int written = format ? _vsnprintf(buffer, kFormatLimit, format, args) : -1;
    if (written < 0 || written > kFormatLimit)
        out = "<Error>";
    else
        out.assign(buffer, written);
    return out;
}

std::wstring& formatW(std::wstring& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // args is started and ended here and passed on once; vformatW only reads it.
    vformatW(out, format, args);
    va_end(args);
    return out;
}

std::string& formatA(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vformatA(out, format, args);
    va_end(args);
    return out;
}

std::wstring boolText(bool flag)
{
    return flag ? L"True" : L"False";
}

bool isError(int result)
{
    return result < 0;
}

int charAt(const std::wstring& text, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= text.size()) return -1;
    // wchar_t is an unsigned 16-bit type on Windows, so a character is always 0..65535 and never
    // equals the -1 of an index out of range.
    return text[index];
}

// ---- application data -----------------------------------------------------

void bstrToData(BSTR data, std::wstring& out, int binaryConversion)
{
    out.clear();
    if (!data) return;
    const size_t length = SysStringLen(data);
    switch (binaryConversion) {
    case 0:
        // The explicit length keeps embedded NULs.
        out.assign(data, length);
        break;
    case 1:
        out.reserve(length / 2);
        // Only the low four bits of each character count, so "41" and "4a" both give 0x41. A last
        // odd character is dropped.
        for (size_t i = 0; i + 1 < length; i += 2)
            out += static_cast<wchar_t>(((data[i] & 15) << 4) | (data[i + 1] & 15));
        break;
    case 2:
        out.reserve(length / 3);
        // Each triple is read as a decimal number built from the low four bits of its three
        // characters: "065" gives 65. One or two characters left over at the end are dropped.
        for (size_t i = 0; i + 2 < length; i += 3)
            out += static_cast<wchar_t>((data[i] & 15) * 100 + (data[i + 1] & 15) * 10 +
                                        (data[i + 2] & 15));
        break;
    default:
        break;
    }
}

// ---- code pages and raw copies --------------------------------------------

int strLenA(const char* text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

int strLenW(const wchar_t* text)
{
    return text ? static_cast<int>(std::wcslen(text)) : 0;
}

int mbToWide(int codePage, wchar_t* out, const char* in, int length)
{
    if (!in) return 0;
    // A byte never yields more than one character, so the input length
    // bounds the output.
    const int room = out ? (length < 0 ? strLenA(in) + 1 : length) : 0;
    return MultiByteToWideChar(codePage, 0, in, length, out, room);
}

int wideToMb(int codePage, char* out, const wchar_t* in, int length)
{
    if (!in) return 0;
    // Same rule as above, in bytes, with the doubled room the header asks of out.
    const int room = out ? 2 * (length < 0 ? strLenW(in) + 1 : length) : 0;
    return WideCharToMultiByte(codePage, 0, in, length, out, room, nullptr, nullptr);
}

int wideToMb(char* out, const wchar_t* in, int length)
{
    return wideToMb(CP_ACP, out, in, length);
}

std::string toAnsi(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    // The first call, with no buffer, measures and the second call fills. Passing the size instead
    // of -1 converts embedded NULs and keeps a terminator out of the count.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, nullptr, 0, nullptr,
                                          nullptr);
    // When the measuring call fails, the result is an empty string.
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, &out[0], bytes, nullptr, nullptr);
    return out;
}

void copyBytes(void* dst, const void* src, int count)
{
    if (!dst || !src || count == 0) return;
    const size_t n = count < 0 ? std::strlen(static_cast<const char*>(src)) + 1
                               : static_cast<size_t>(count);
    // memmove lets source and destination overlap.
    std::memmove(dst, src, n);
}

int copyChars(wchar_t* dst, const wchar_t* src, int count)
{
    if (!dst || !src || count == 0) return 0;
    if (count < 0) count = strLenW(src) + 1;
    std::wmemmove(dst, src, count);
    return count;
}

int copyString(wchar_t* dst, const wchar_t* src)
{
    if (!dst || !src) return 0;
    // copyChars counts the copied NUL; subtracting it gives the text length, e.g. 5 for L"hello".
    return copyChars(dst, src, -1) - 1;
}

// ---- MStrConv -------------------------------------------------------------

MStrConv::MStrConv()
    : m_narrow(nullptr), m_wide(nullptr), m_narrowLength(-1), m_wideLength(-1), m_owner(0),
      m_codePage(0)
{
}

// The text is borrowed: with m_owner 0 the destructor never frees it, so it must outlive the
// record. The narrow side starts at the not-converted marker, which stays distinct from a null
// text.
MStrConv::MStrConv(const wchar_t* wideText, int length, int codePage)
    : m_narrow(notConvertedA()), m_wide(const_cast<wchar_t*>(wideText)), m_narrowLength(-1),
      m_wideLength(length), m_owner(0), m_codePage(codePage)
{
}

MStrConv::MStrConv(const char* narrowText, int length, int codePage)
    : m_narrow(const_cast<char*>(narrowText)), m_wide(notConvertedW()), m_narrowLength(length),
      m_wideLength(-1), m_owner(0), m_codePage(codePage)
{
}

MStrConv::~MStrConv()
{
    freeOwned();
}

void MStrConv::freeOwned()
{
    // The marker checks keep delete[] away from the -1 sentinel.
    if (m_owner == 'c' && m_narrow != notConvertedA()) delete[] m_narrow;
    if (m_owner == 'w' && m_wide != notConvertedW()) delete[] m_wide;
    m_owner = 0;
}

void MStrConv::toNarrow()
{
    if (m_owner == 'w') return;  // the narrow side is the source
    // A second toNarrow frees the first result and converts again, so a pointer returned earlier
    // by narrow() is no longer valid.
    if (m_owner == 'c') freeOwned();
    m_owner = 'c';
    // A null wide text gives a null narrow one with both lengths 0, so narrow() then returns null
    // rather than the marker.
    if (!m_wide || m_wide == notConvertedW()) {
        m_narrow = nullptr;
        m_narrowLength = 0;
        m_wideLength = 0;
        return;
    }
    if (m_wideLength < 0) m_wideLength = strLenW(m_wide);
    const int needed = m_wideLength > 0
        ? WideCharToMultiByte(m_codePage, 0, m_wide, m_wideLength, nullptr, 0, nullptr, nullptr)
        : 0;
    // One extra byte holds the terminator: L"abc" in the ANSI code page needs 3 bytes, so new
    // char[4] holds "abc" and m_narrowLength becomes 3.
    m_narrow = new char[needed + 1];
    const int produced = needed > 0
        ? WideCharToMultiByte(m_codePage, 0, m_wide, m_wideLength, m_narrow, needed, nullptr, nullptr)
        : 0;
    // Indexing by produced rather than needed still terminates the buffer when the second call
    // writes fewer bytes or fails and returns 0.
    m_narrow[produced] = '\0';
    m_narrowLength = produced;
}

void MStrConv::toWide()
{
    if (m_owner == 'c') return;  // the wide side is the source
    if (m_owner == 'w') freeOwned();
    m_owner = 'w';
    if (!m_narrow || m_narrow == notConvertedA()) {
        m_wide = nullptr;
        m_wideLength = 0;
        m_narrowLength = 0;
        return;
    }
    if (m_narrowLength < 0) m_narrowLength = strLenA(m_narrow);
    const int needed = m_narrowLength > 0
        ? MultiByteToWideChar(m_codePage, 0, m_narrow, m_narrowLength, nullptr, 0)
        : 0;
    // Same layout as toNarrow: needed characters plus a terminator.
    m_wide = new wchar_t[needed + 1];
    const int produced = needed > 0
        ? MultiByteToWideChar(m_codePage, 0, m_narrow, m_narrowLength, m_wide, needed)
        : 0;
    m_wide[produced] = L'\0';
    m_wideLength = produced;
}

int MStrConv::narrowLength()
{
    if (m_narrow == notConvertedA()) toNarrow();
    // A source side given with length -1 is counted once here and the count is kept.
    if (m_narrowLength < 0) m_narrowLength = strLenA(m_narrow);
    return m_narrowLength;
}

int MStrConv::wideLength()
{
    if (m_wide == notConvertedW()) toWide();
    if (m_wideLength < 0) m_wideLength = strLenW(m_wide);
    return m_wideLength;
}

const wchar_t* MStrConv::wide()
{
    if (m_wide == notConvertedW()) toWide();
    return m_wide;
}

const char* MStrConv::narrow()
{
    if (m_narrow == notConvertedA()) toNarrow();
    return m_narrow;
}

// ---- platform error text --------------------------------------------------

std::string& win32ErrorText(std::string& out, unsigned long errorCode)
{
    char buffer[1024];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   buffer, sizeof buffer, nullptr);
    // FormatMessageA returns 0 on failure, so an unknown code yields an empty text. The loop below
    // removes the "\r\n" that ends system messages.
    out.assign(buffer, n);
    while (!out.empty() && std::strchr(" \t\r\n", out.back())) out.pop_back();
    return out;
}

// ---- MPath ----------------------------------------------------------------

namespace {

// An address inside the module that holds this code.
void codeModuleMarker() {}

bool isBareDrive(const std::wstring& path)
{
    // Exactly two characters: "C:" matches, "C:\" does not.
    return path.size() == 2 && path[1] == L':' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

} // namespace

bool isPlainFileName(const std::wstring& fileName)
{
    // ".." is refused anywhere in the name, so "a..b" fails as well as "..".
    return !fileName.empty() && fileName.find_first_of(L"\\/:") == std::wstring::npos &&
           fileName.find(L"..") == std::wstring::npos;
}

bool codeModuleFileName(std::wstring& path, int maxChars, unsigned long& error)
{
    path.clear();
    error = 0;
    HMODULE self = nullptr;
    // The module found is the one whose code contains codeModuleMarker. UNCHANGED_REFCOUNT leaves
    // that module's load count alone, so the handle needs no release.
    if (maxChars < 1 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&codeModuleMarker), &self)) {
        error = maxChars < 1 ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
        return false;
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(maxChars));
    const DWORD length = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(maxChars));
    if (length == 0) {
        error = GetLastError();
        return false;
    }
    // GetModuleFileNameW returns the full buffer size when it truncates. With maxChars 260, a
    // 259-character name succeeds and a longer one fails.
    if (length >= static_cast<DWORD>(maxChars)) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    path.assign(buffer.data(), length);
    return true;
}

MPath::MPath(const std::wstring& path)
    : m_lastAccess{0, 0}, m_sizeLow(0), m_sizeHigh(0), m_splitNeeded(1), m_exists(false)
{
    m_path.reserve(path.size());
    for (wchar_t c : path) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !m_path.empty() && m_path.back() == L'\\') continue;
        m_path += c;
    }

    WIN32_FIND_DATAW found;
    // FindFirstFileW does not accept a name that ends in a backslash, so a folder given as
    // "C:\logs\" is looked up as "C:\logs".
    HANDLE find = FindFirstFileW(stripSeparator(m_path).c_str(), &found);
    // When the path is not found, m_exists stays false, the attributes stay empty (so isDirectory
    // is false) and the size stays 0.
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        m_exists = true;
        m_attributes = attributeLetters(found.dwFileAttributes);
        m_lastAccess = found.ftLastAccessTime;
        m_sizeLow = found.nFileSizeLow;
        m_sizeHigh = found.nFileSizeHigh;
    }
}

std::wstring MPath::attributeLetters(unsigned long attributes)
{
    std::wstring letters;
    if (attributes & FILE_ATTRIBUTE_ARCHIVE) letters += L'a';
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) letters += L'd';
    if (attributes & FILE_ATTRIBUTE_HIDDEN) letters += L'h';
    if (attributes & FILE_ATTRIBUTE_READONLY) letters += L'r';
    if (attributes & FILE_ATTRIBUTE_SYSTEM) letters += L's';
    // An existing file with none of these five bits set gets "n", so its attribute text is never
    // empty.
    if (letters.empty()) letters = L"n";
    return letters;
}

std::wstring MPath::stripSeparator(const std::wstring& path)
{
    if (!path.empty() && path.back() == L'\\') return path.substr(0, path.size() - 1);
    return path;
}

bool MPath::isDirectory() const
{
    return m_attributes.find(L'd') != std::wstring::npos;
}

void MPath::split()
{
    // The flag is cleared first so that accessors do not split again. A repeated split() uses the
    // attributes read at construction and does not look at the file system again.
    m_splitNeeded = 0;
    m_directory.clear();
    m_fileName.clear();
    m_baseName.clear();
    m_extension.clear();

    const bool endsWithSeparator = !m_path.empty() && m_path.back() == L'\\';
    // A known directory, a path ending in a separator or a bare drive is taken whole as the
    // directory; file name, base name and extension stay empty.
    if (isDirectory() || endsWithSeparator || isBareDrive(m_path)) {
        m_directory = m_path;
    } else {
        const size_t slash = m_path.rfind(L'\\');
        if (slash == std::wstring::npos) {
            m_fileName = m_path;
        } else {
            m_directory = m_path.substr(0, slash + 1);
            m_fileName = m_path.substr(slash + 1);
        }
        // The last dot decides: "a.tar.gz" gives base "a.tar" and extension ".gz"; ".profile"
        // gives an empty base; a name with no dot has an empty extension.
        const size_t dot = m_fileName.rfind(L'.');
        if (dot == std::wstring::npos) {
            m_baseName = m_fileName;
        } else {
            m_baseName = m_fileName.substr(0, dot);
            m_extension = m_fileName.substr(dot);
        }
    }
    // A bare drive gets no separator, since "C:" names the current folder of drive C and "C:\"
    // names its root.
    if (!m_directory.empty() && m_directory.back() != L'\\' && !isBareDrive(m_directory))
        m_directory += L'\\';

    wchar_t full[MAX_PATH];
    // An empty directory, from a bare file name, is resolved as "." against the current folder.
    const DWORD n = GetFullPathNameW(m_directory.empty() ? L"." : m_directory.c_str(), MAX_PATH,
                                     full, nullptr);
    // When the buffer is too small GetFullPathNameW returns the size it needs, so n >= MAX_PATH
    // means there is no result, and the relative directory is kept.
    if (n > 0 && n < MAX_PATH)
        m_fullDirectory.assign(full, n);
    else
        m_fullDirectory = m_directory;
    if (!m_fullDirectory.empty() && m_fullDirectory.back() != L'\\') m_fullDirectory += L'\\';
}

const std::wstring& MPath::directory()
{
    splitIfNeeded();
    return m_directory;
}

const std::wstring& MPath::fileName()
{
    splitIfNeeded();
    return m_fileName;
}

const std::wstring& MPath::baseName()
{
    splitIfNeeded();
    return m_baseName;
}

const std::wstring& MPath::extension()
{
    splitIfNeeded();
    return m_extension;
}

const std::wstring& MPath::fullDirectory()
{
    splitIfNeeded();
    return m_fullDirectory;
}

} // namespace mutil
