// Integer parsing, ordering, formatting, BSTR data, code pages and paths.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <windows.h>
#include <oleauto.h>

#include "mstring.h"
#include "tempdir.h"

using namespace mutil;

// ---- parseInt -----------------------------------------------------------------

TEST(ParseInt, FlagsBlanksAndTails)
{
    // Each row gives the text, the flags passed to parseInt, whether parsing should succeed and
    // the value it should give. The table implies these flag meanings: 1 allows a leading minus, 2
    // allows hexadecimal with an "0x" or "x" prefix, and 4 also allows bare hex digits. For
    // example, "-0x10" with flags 3 reads 0x10 = 16 and negates it to -16.
    struct Case {
        const wchar_t* text;
        int flags;
        bool ok;
        int value;
    } cases[] = {
        {L"  42", 2, true, 42},
        {L"0x1F", 2, true, 31},
        {L"x1f", 2, true, 31},
        {L"0X1f", 2, true, 31},
        {L"12 abc", 2, true, 12},
        {L"12abc", 2, false, 0},
        {L"", 2, false, 0},
        {L"   ", 2, false, 0},
        {L"-5", 2, false, 0},
        {L"0", 2, true, 0},
        {L"1F", 2, false, 0},
        {L"1f", 4, true, 31},
        {L"0x1f", 4, true, 31},
        {L"-", 1, true, 0},
        {L"-5", 1, true, -5},
        {L"  -17 rest", 1, true, -17},
        {L"0x10", 0, false, 0},   // hexadecimal needs flag 2 or 4
        {L"0x10", 1, false, 0},
        {L"-0x10", 3, true, -16},
        {L"007", 0, true, 7},
        {L"12\t", 0, false, 0},   // only the space is a blank
        {L"+5", 7, false, 0},
        {L"1e3", 0, false, 0},
        {L"0x", 2, true, 0},
        // 32 bits of magnitude and no more: nothing wraps silently.
        {L"2147483647", 0, true, INT_MAX},
        {L"-2147483648", 1, true, INT_MIN},
        {L"4294967295", 0, true, -1},
        {L"0xFFFFFFFF", 2, true, -1},
        {L"ffffffff", 4, true, -1},
        {L"4294967296", 0, false, 0},
        {L"4294967297", 0, false, 0},
        {L"0x100000000", 2, false, 0},
        {L"99999999999999999999", 0, false, 0},
        {L"-4294967297", 1, false, 0},
        {L"000000000000000000004", 0, true, 4},
    };
    // Every row is checked against both the return value and the output, so a failed parse must
    // also leave the output untouched.
    for (const Case& c : cases) {
        // 12345 is a sentinel; any failing row must leave it unchanged in the output.
        int value = 12345;
        EXPECT_EQ(c.ok, parseInt(c.text, &value, c.flags)) << '"' << testing::PrintToString(c.text) << "\" flags " << c.flags;
        // The magnitude must fit in 32 bits, so "4294967295" (0xFFFFFFFF) is accepted and reads
        // back as -1, while "4294967296" needs a 33rd bit and fails.
        EXPECT_EQ(c.ok ? c.value : 12345, value) << testing::PrintToString(c.text) << " flags " << c.flags;
    }
}

// ---- comparison -----------------------------------------------------------------

TEST(Compare, CaseInsensitiveOrdering)
{
    // The two strings match case-insensitively for three characters, so the shorter one orders
    // first.
    EXPECT_TRUE(lessNoCase(L"abc", L"ABCD"));
    EXPECT_FALSE(lessNoCase(L"ABCD", L"abc"));
    // Strings that are equal apart from case are not less in either direction, which keeps the
    // ordering strict and weak.
    EXPECT_FALSE(lessNoCase(L"abc", L"ABC"));
    // Compared upper-cased: 'B' (0x42) orders before '_' (0x5F), which a
    // lower-case mapping ('b' is 0x62) would reverse.
    EXPECT_TRUE(lessNoCase(L"ab", L"a_"));
    EXPECT_FALSE(lessNoCase(L"a_", L"AB"));
    // lessCase compares raw code units, so 'B' (0x42) orders before 'a' (0x61).
    EXPECT_TRUE(lessCase(L"B", L"a"));
    EXPECT_FALSE(lessCase(L"a", L"B"));

    // compareNoCase returns exactly -1, 0 or 1, not just the sign of a difference.
    EXPECT_EQ(0, compareNoCase(L"Model", L"MODEL"));
    EXPECT_EQ(-1, compareNoCase(L"Model", L"MODELS"));
    // At the fifth character 'M' (0x4D) is above 'L' (0x4C), which gives 1.
    EXPECT_EQ(1, compareNoCase(L"modem", L"MODEL"));
    EXPECT_EQ(0, compareNoCase(L"\x00E9t\x00E9", L"\x00C9T\x00C9"));  // beyond ASCII

    EXPECT_TRUE(equalsNoCase(L"TraceFile", L"TRACEFILE"));
    EXPECT_FALSE(equalsNoCase(L"TraceFile", L"TraceFiles"));
    // equals ignores case whichever way the third argument is set, as the next line shows.
    EXPECT_TRUE(equals(L"abc", L"ABC", true));
    EXPECT_TRUE(equals(L"abc", L"ABC", false));  // the flag does not matter
    EXPECT_FALSE(equals(L"abc", L"abd", false));
}

TEST(Compare, MapsKeyedByNameIgnoreCase)
{
    // The default MStringLess ignores case, so "PORTTYPE" finds the existing "PortType" entry.
    // std::map keeps the first key's spelling and overwrites only the value, which leaves two
    // keys.
    std::map<std::wstring, int, MStringLess> values;
    values[L"PortType"] = 1;
    values[L"PORTTYPE"] = 2;
    values[L"Model"] = 3;
    EXPECT_EQ(2u, values.size());
    EXPECT_EQ(2, values.at(L"porttype"));
    EXPECT_EQ(3, values.at(L"MODEL"));
    // Among the stored spellings, "Model" orders before "PortType" because 'M' comes before 'P'.
    EXPECT_EQ(L"Model", values.begin()->first);

    // MStringLess(false) compares with case, so "a" and "A" become separate keys.
    std::map<std::wstring, int, MStringLess> exact(MStringLess(false));
    exact[L"a"] = 1;
    exact[L"A"] = 2;
    EXPECT_EQ(2u, exact.size());
}

// ---- formatting -----------------------------------------------------------------

TEST(Format, WideStringArgumentsComeOutWhole)
{
    // One output string is reused for every call; each result is compared through formatW's return
    // value.
    std::wstring out;
    EXPECT_EQ(L"name=TM-Printer;", formatW(out, L"name=%s;", L"TM-Printer"));
    // In a wide format, %s takes a wide string, %hs a narrow string and %ls a wide string.
    EXPECT_EQ(L"TM-Printer|narrow|wide", formatW(out, L"%s|%hs|%ls", L"TM-Printer", "narrow", L"wide"));
    EXPECT_EQ(L"0A 007 -3", formatW(out, L"%02X %03d %d", 10, 7, -3));
    EXPECT_EQ(L"", formatW(out, L""));
    // A null format gives "<Error>" instead of an empty string.
    EXPECT_EQ(L"<Error>", formatW(out, nullptr));
}

TEST(Format, NarrowFormatsTakeNarrowStrings)
{
    std::string out;
    // In formatA, %s takes a narrow string, the counterpart of the wide case.
    EXPECT_EQ("entry: Model", formatA(out, "entry: %s", "Model"));
    EXPECT_EQ("a|wide|b", formatA(out, "%hs|%ls|%s", "a", L"wide", "b"));
    EXPECT_EQ("  0FF", formatA(out, "%5.3X", 255));
    EXPECT_EQ("<Error>", formatA(out, nullptr));
}

// 2001 characters is the largest result that comes out whole. The extra "!" makes 2002 and gives
// "<Error>", and so does a 5000-wide field.
TEST(Format, ResultsBeyond2001CharactersGiveError)
{
    const std::wstring fitsW(2001, L'w');
    const std::string fitsA(2001, 'n');
    std::wstring w;
    std::string a;
    EXPECT_EQ(fitsW, formatW(w, L"%s", fitsW.c_str()));
    EXPECT_EQ(fitsA, formatA(a, "%s", fitsA.c_str()));
    EXPECT_EQ(L"<Error>", formatW(w, L"%s!", fitsW.c_str()));
    EXPECT_EQ("<Error>", formatA(a, "%s!", fitsA.c_str()));
    EXPECT_EQ(L"<Error>", formatW(w, L"%5000d", 1));
}

TEST(Format, SmallHelpers)
{
    // charAt returns -1 for any index outside the string, including the length itself, a negative
    // index and any index into an empty string. Code units are returned unsigned, so 0xE9 stays
    // 233.
    EXPECT_EQ(L"True", boolText(true));
    EXPECT_EQ(L"False", boolText(false));
    EXPECT_TRUE(isError(-1));
    EXPECT_FALSE(isError(0));
    EXPECT_FALSE(isError(5));
    EXPECT_EQ(L'b', charAt(L"abc", 1));
    EXPECT_EQ(-1, charAt(L"abc", 3));
    EXPECT_EQ(-1, charAt(L"abc", -1));
    EXPECT_EQ(-1, charAt(L"", 0));
    EXPECT_EQ(0xE9, charAt(L"\x00E9", 0));
}

// ---- BSTR data --------------------------------------------------------------------

TEST(BstrToData, BinaryConversions)
{
    // Each row gives the BSTR content, the conversion code and the expected data. Code 1 joins
    // character pairs by their low nibbles: '=' (0x3D) and '?' (0x3F) give 0xDF. Code 2 reads
    // groups of three decimal digits: "065" gives 65, which is 'A'. An incomplete trailing group
    // is dropped, and codes 3 and -1 give empty data.
    struct Case {
        std::wstring bstr;
        int conversion;
        std::wstring data;
    } cases[] = {
        {std::wstring(L"a\0b", 3), 0, std::wstring(L"a\0b", 3)},  // embedded NUL kept
        {L"4142", 1, L"AB"},
        {L"414", 1, L"A"},  // odd character ignored
        {L"=?:;", 1, std::wstring(L"\x00DF\x00AB")},  // only the low nibble of each counts
        {L"065066", 2, L"AB"},
        {L"06506", 2, L"A"},
        {L"0650", 2, L"A"},
        {L"255000", 2, std::wstring(L"\x00FF\0", 2)},
        {L"", 1, L""},
        {L"4142", 3, L""},
        {L"4142", -1, L""},
    };
    for (const Case& c : cases) {
        // SysAllocStringLen takes an explicit length, so embedded NULs stay part of the BSTR.
        BSTR bstr = SysAllocStringLen(c.bstr.data(), static_cast<UINT>(c.bstr.size()));
        // The output starts non-empty, so each row also proves it is replaced rather than appended
        // to, even for unknown codes.
        std::wstring out = L"previous";
        bstrToData(bstr, out, c.conversion);
        EXPECT_EQ(c.data, out) << "conversion " << c.conversion;
        SysFreeString(bstr);
    }
    std::wstring out = L"previous";
    // A null BSTR empties the output.
    bstrToData(nullptr, out, 0);
    EXPECT_EQ(L"", out);
}

// ---- code pages -------------------------------------------------------------------

TEST(CodePages, EveryByteRoundTrips)
{
    // The bytes 0x20 to 0xFF give 224 characters; control bytes below 0x20 are left out.
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    // 1252 comes last because its filtering swaps the filtered bytes into the shared buffer, and
    // any later code page would test fewer bytes.
    for (int codePage : {437, 850, 1252}) {
        if (codePage == 1252) {  // 1252 leaves five bytes unassigned
            std::string assigned;
            for (char c : bytes)
                if (!std::strchr("\x81\x8D\x8F\x90\x9D", c)) assigned += c;
            bytes.swap(assigned);
        }
        // n is 224 for 437 and 850, and 219 for 1252 after the five unassigned bytes are removed.
        const int n = static_cast<int>(bytes.size());
        // A null destination makes mbToWide only count, and the count must match the real
        // conversion below.
        EXPECT_EQ(n, mbToWide(codePage, nullptr, bytes.data(), n)) << codePage;
        std::vector<wchar_t> wide(n);
        ASSERT_EQ(n, mbToWide(codePage, wide.data(), bytes.data(), n)) << codePage;
        // The buffer is twice the size for room, but each single-byte page must give back exactly
        // n bytes.
        std::vector<char> back(2 * n);
        ASSERT_EQ(n, wideToMb(codePage, back.data(), wide.data(), n)) << codePage;
        EXPECT_EQ(bytes, std::string(back.data(), n)) << codePage;
    }
}

TEST(CodePages, KnownCharactersAndTerminators)
{
    wchar_t wide[8];
    // A length of -1 converts through the NUL and counts it, which gives 2 for one character.
    EXPECT_EQ(2, mbToWide(1252, wide, "\x80", -1));  // through the NUL
    EXPECT_EQ(L'\x20AC', wide[0]);
    EXPECT_EQ(L'\0', wide[1]);
    EXPECT_EQ(1, mbToWide(437, wide, "\xE1", 1));
    EXPECT_EQ(L'\x00DF', wide[0]);
    EXPECT_EQ(1, mbToWide(850, wide, "\xD5", 1));
    EXPECT_EQ(L'\x0131', wide[0]);

    char narrow[8] = {};
    // The result 4 counts the three characters plus the NUL.
    EXPECT_EQ(4, wideToMb(1252, narrow, L"\x20AC\x00E9x", -1));
    EXPECT_STREQ("\x80\xE9x", narrow);
    EXPECT_EQ(3, wideToMb(1252, nullptr, L"abc", 3));  // counting only
    // A null source gives 0 instead of failing.
    EXPECT_EQ(0, mbToWide(1252, wide, nullptr, 3));

    std::memset(narrow, 0, sizeof narrow);
    EXPECT_EQ(3, wideToMb(narrow, L"abc", 3));  // ANSI code page
    EXPECT_STREQ("abc", narrow);

    EXPECT_EQ("", toAnsi(L""));
    // toAnsi converts the string's full length, so the embedded NUL survives.
    EXPECT_EQ(std::string("a\0b", 3), toAnsi(std::wstring(L"a\0b", 3)));  // whole, NULs too

    EXPECT_EQ(0, strLenA(nullptr));
    EXPECT_EQ(3, strLenA("abc"));
    EXPECT_EQ(0, strLenW(nullptr));
    EXPECT_EQ(2, strLenW(L"ab"));
}

TEST(CodePages, StrConvConvertsTheMissingSide)
{
    // Right after construction the narrow side still holds the notConvertedA marker, so conversion
    // waits until a narrow accessor is first used. The string has six characters, each one byte in
    // 1252.
    MStrConv fromWide(L"caf\x00E9 \x20AC", -1, 1252);
    EXPECT_EQ(MStrConv::notConvertedA(), fromWide.m_narrow);
    EXPECT_EQ(6, fromWide.narrowLength());
    EXPECT_EQ('c', fromWide.m_owner);
    EXPECT_STREQ("caf\xE9 \x80", fromWide.narrow());
    EXPECT_EQ(6, fromWide.wideLength());

    MStrConv fromNarrow("caf\x82", -1, 437);  // 0x82 is e-acute in 437
    EXPECT_STREQ(L"caf\x00E9", fromNarrow.wide());
    EXPECT_EQ(4, fromNarrow.wideLength());
    EXPECT_EQ('w', fromNarrow.m_owner);

    // The length 3 limits the input, so "def" is never read. Code page 0 is CP_ACP.
    MStrConv partial("abcdef", 3, 0);  // only the first three bytes
    EXPECT_STREQ(L"abc", partial.wide());
    EXPECT_EQ(3, partial.wideLength());

    // The cast selects the wide constructor. A null source yields a null narrow pointer and length
    // 0.
    MStrConv nothing(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(nullptr, nothing.narrow());
    EXPECT_EQ(0, nothing.narrowLength());

    // An empty source, unlike a null one, yields an empty string.
    MStrConv empty(L"");
    EXPECT_STREQ("", empty.narrow());
    EXPECT_EQ(0, empty.narrowLength());
}

// ---- raw copies -----------------------------------------------------------------

TEST(RawCopies, CountsAndTerminators)
{
    // The pattern i*7+1 is truncated to a byte, so neighbouring bytes differ; for example i=37
    // gives 260, which stores 4.
    std::vector<unsigned char> source(65536), target(65536, 0);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
    copyBytes(target.data(), source.data(), 65536);
    EXPECT_EQ(source, target);

    // 300000 bytes goes well past the 65536-byte case above.
    std::vector<unsigned char> big(300000, 0xAB), bigTarget(300000, 0);
    copyBytes(bigTarget.data(), big.data(), 300000);
    EXPECT_EQ(big, bigTarget);

    char narrow[8];
    std::memset(narrow, 'x', sizeof narrow);
    // A count of -1 copies through the NUL, which writes 4 bytes and leaves the remaining 'x'
    // bytes untouched.
    copyBytes(narrow, "abc", -1);  // through the NUL
    EXPECT_EQ(std::string("abc\0xxxx", 8), std::string(narrow, 8));
    // A null target and a zero count both write nothing, so narrow[0] still holds 'a' from the
    // copy above.
    copyBytes(nullptr, "abc", 3);  // nothing, no crash
    copyBytes(narrow, "zz", 0);
    EXPECT_EQ('a', narrow[0]);

    wchar_t wide[8];
    std::fill(wide, wide + 8, L'x');
    // With an explicit count, copyChars adds no terminator, so the third character stays 'x'.
    EXPECT_EQ(2, copyChars(wide, L"abc", 2));
    EXPECT_EQ(std::wstring(L"abx"), std::wstring(wide, 3));
    // With -1, the returned count 4 includes the NUL, unlike copyString below, which returns 5 for
    // "hello".
    EXPECT_EQ(4, copyChars(wide, L"def", -1));
    EXPECT_STREQ(L"def", wide);
    EXPECT_EQ(5, copyString(wide, L"hello"));
    EXPECT_STREQ(L"hello", wide);
}

// ---- platform error text --------------------------------------------------------------

TEST(Win32ErrorText, SystemMessageWithoutTrailingWhiteSpace)
{
    std::string text;
    // win32ErrorText returns the same string object it was given, so calls can be chained.
    EXPECT_EQ(&text, &win32ErrorText(text, ERROR_FILE_NOT_FOUND));
    ASSERT_FALSE(text.empty());
    // The last character must not be a space, tab, CR or LF.
    EXPECT_EQ(std::string::npos, std::string(" \t\r\n").find(text.back()));
    std::string other;
    win32ErrorText(other, ERROR_ACCESS_DENIED);
    EXPECT_NE(text, other);
}

// ---- paths --------------------------------------------------------------------------

TEST(Path, SplitsNormalisedPaths)
{
    // Each row gives the input path and its expected parts. Forward slashes become backslashes and
    // repeated separators collapse, so three leading backslashes become one. Only the last dot of
    // the file name starts the extension, so "logo.tar.gz" splits into "logo.tar" and ".gz". A
    // path ending in a separator is all directory.
    struct Case {
        const wchar_t* path;
        const wchar_t* normalised;
        const wchar_t* directory;
        const wchar_t* fileName;
        const wchar_t* baseName;
        const wchar_t* extension;
    } cases[] = {
        {L"C:/data//logo.bmp", L"C:\\data\\logo.bmp", L"C:\\data\\", L"logo.bmp", L"logo", L".bmp"},
        {L"C:", L"C:", L"C:", L"", L"", L""},
        {L"Z:\\nowhere\\sub\\", L"Z:\\nowhere\\sub\\", L"Z:\\nowhere\\sub\\", L"", L"", L""},
        {L"logo.tar.gz", L"logo.tar.gz", L"", L"logo.tar.gz", L"logo.tar", L".gz"},
        {L"Z:\\dir.d\\README", L"Z:\\dir.d\\README", L"Z:\\dir.d\\", L"README", L"README", L""},
        {L"\\\\\\server//x.txt", L"\\server\\x.txt", L"\\server\\", L"x.txt", L"x", L".txt"},
    };
    for (const Case& c : cases) {
        MPath p(c.path);
        EXPECT_EQ(c.normalised, p.path()) << testing::PrintToString(c.path);
        EXPECT_EQ(c.directory, p.directory()) << testing::PrintToString(c.path);
        EXPECT_EQ(c.fileName, p.fileName()) << testing::PrintToString(c.path);
        EXPECT_EQ(c.baseName, p.baseName()) << testing::PrintToString(c.path);
        EXPECT_EQ(c.extension, p.extension()) << testing::PrintToString(c.path);
        // fullDirectory ends with a backslash for every row, even "C:" and a bare file name.
        EXPECT_EQ(L'\\', p.fullDirectory().back()) << testing::PrintToString(c.path);
    }
}

TEST(Path, FullDirectoryOfRelativeAndAbsolutePaths)
{
    wchar_t current[MAX_PATH];
    // The returned length excludes the NUL and is 0 on failure.
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_GT(n, 0u);
    std::wstring expected(current, n);
    // A root such as "C:\" already ends with a separator; other directories need one added.
    if (expected.back() != L'\\') expected += L'\\';

    // A relative name resolves against the current directory even when the file does not exist.
    MPath relative(L"no-such-file.bmp");
    EXPECT_FALSE(relative.exists());
    EXPECT_EQ(expected, relative.fullDirectory());

    MPath absolute(L"C:/data/logo.bmp");
    EXPECT_EQ(L"C:\\data\\", absolute.fullDirectory());
}

TEST(Path, ExistingFilesAndDirectories)
{
    testsupport::TempDir dir;
    const std::wstring file = dir.file(L"logo.bmp");
    // The file gets 1234 bytes so that size() can be checked exactly.
    testsupport::writeFile(file, std::string(1234, 'x'));

    MPath existing(file);
    EXPECT_TRUE(existing.exists());
    EXPECT_FALSE(existing.isDirectory());
    EXPECT_EQ(1234u, existing.size());
    // A plain file has attribute letters, but no 'd'.
    EXPECT_EQ(std::wstring::npos, existing.attributes().find(L'd'));
    EXPECT_FALSE(existing.attributes().empty());
    EXPECT_EQ(dir.path(), existing.directory());
    EXPECT_EQ(L"logo.bmp", existing.fileName());
    EXPECT_EQ(dir.path(), existing.fullDirectory());

    // A directory named without its trailing separator is still all directory.
    MPath folder(MPath::stripSeparator(dir.path()));
    EXPECT_TRUE(folder.exists());
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(dir.path(), folder.directory());
    EXPECT_EQ(L"", folder.fileName());
    EXPECT_EQ(dir.path(), folder.fullDirectory());

    // A missing file gives empty attributes, unlike the "n" that attributeLetters returns for
    // zero, and a size of 0.
    MPath missing(dir.file(L"missing.bmp"));
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(L"", missing.attributes());
    EXPECT_EQ(0u, missing.size());
}

TEST(Path, AttributeLettersInFixedOrder)
{
    // Letters always appear in the order a, d, h, r, s, whatever the bit order; both 0 and
    // FILE_ATTRIBUTE_NORMAL give "n".
    struct Case {
        unsigned long attributes;
        const wchar_t* letters;
    } cases[] = {
        {0, L"n"},
        {FILE_ATTRIBUTE_NORMAL, L"n"},
        {FILE_ATTRIBUTE_ARCHIVE, L"a"},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, L"dr"},
        {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, L"ahs"},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
             FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM,
         L"adhrs"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.letters, MPath::attributeLetters(c.attributes)) << c.attributes;
    // stripSeparator removes one trailing backslash and leaves a path without one unchanged.
    EXPECT_EQ(L"C:\\a", MPath::stripSeparator(L"C:\\a\\"));
    EXPECT_EQ(L"C:\\a", MPath::stripSeparator(L"C:\\a"));
}
