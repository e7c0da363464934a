// Barcode commands: the data checks of each symbology, the Code 128 code
// sets, and GS k with its height, width and HRI settings.
#include "barcode.h"

#include <initializer_list>
#include <string>

#include "mexception.h"
#include "modelinfo.h"
#include "mstring.h"
#include "opos.h"

using mutil::MOposException;

namespace {

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(b);
}

// Gives the value 0 to 15 of one hexadecimal digit of either case, and -1 for any other byte, so
// callers can test a digit with a single check.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a pattern, with its escapes; p moves past it.
int patternByte(const unsigned char*& p)
{
    // A backquote takes the byte after it. "`x" followed by two hex digits gives their value and
    // moves past four bytes, so "`x7F" gives 127. Without two hex digits, "`x" gives 'x' itself.
    // Any other escape, such as "`-", gives the next byte and moves past two. A backquote that
    // ends the pattern is taken as itself.
    if (p[0] == '`' && p[1] != 0) {
        if (p[1] == 'x' && p[2] != 0 && hexValue(p[2]) >= 0 && hexValue(p[3]) >= 0) {
            const int value = hexValue(p[2]) * 16 + hexValue(p[3]);
            p += 4;
            return value;
        }
        const int value = p[1];
        p += 2;
        return value;
    }
    return *p++;
}

// Fills a 256-entry table with the class. A negated class starts all true and its ranges clear
// entries, so "^0-9" accepts every byte except digits. A '-' that ends the pattern is a plain
// hyphen. A range whose last byte is below its first adds nothing.
void buildClass(const char* pattern, bool (&inClass)[256])
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    const bool negated = *p == '^';
    if (negated)
        ++p;
    for (bool& entry : inClass)
        entry = negated;
    while (*p) {
        const int first = patternByte(p);
        int last = first;
        if (p[0] == '-' && p[1] != 0) {
            ++p;
            last = patternByte(p);
        }
        for (int c = first; c <= last; ++c)
            inClass[c] = !negated;
    }
}

// Each list's counts stay within the one-byte GS k length. For Code 39 the start, the up to 253
// middle characters and the stop come to at most 255.
const BarcodePatternItem kAnyByte[] = {{"`x00-`xFF", 1, 255}, {nullptr, 0, 0}};
const BarcodePatternItem kAscii[] = {{"`x00-`x7F", 1, 255}, {nullptr, 0, 0}};
const BarcodePatternItem kCodabar[] = {
    {"A-D", 1, 1}, {"$+`-./:0-9", 1, 251}, {"A-D", 1, 1}, {nullptr, 0, 0}};
const BarcodePatternItem kCode39[] = {
    {"*", 1, 1}, {" $%+`-./0-9A-Z", 1, 253}, {"*", 1, 1}, {nullptr, 0, 0}};

// A run of min to max digits.
struct DigitsList {
    BarcodePatternItem items[2];
    // The list lives inside the object, so it is valid only while the DigitsList is.
    DigitsList(int minCount, int maxCount) : items{{"0-9", minCount, maxCount}, {nullptr, 0, 0}} {}
};

// The supported symbologies: GS k function byte and the data check (a run
// of digits or a list); Code 128 is checked by its parser instead.
struct Symbology {
    // number is the symbology value the caller passes, and m is the function byte sent after GS k.
    // The digit bounds apply only when list is null and maxDigits is not 0. code128 sends the data
    // through parseCode128Data.
    int number;
    char m;
    int minDigits, maxDigits;
    const BarcodePatternItem* list;
    bool code128;
};
// Looked up by number in buildBarcodeData. The numbers 110 and 123 share function byte 'I' and
// differ only in the code-set preparation done for 110.
const Symbology kSymbologies[] = {
    {101, 'A', 11, 12, nullptr, false},   // UPC-A
    {102, 'B', 11, 12, nullptr, false},   // UPC-E, unless sent as its UPC-A form
    {103, 'D', 7, 8, nullptr, false},     // EAN-8
    {104, 'C', 12, 13, nullptr, false},   // EAN-13
    {106, 'F', 2, 254, nullptr, false},   // ITF
    {107, 'G', 0, 0, kCodabar, false},
    {108, 'E', 0, 0, kCode39, false},
    {109, 'H', 0, 0, kAscii, false},      // Code 93
    {110, 'I', 0, 0, nullptr, true},      // Code 128, code sets added here
    {123, 'I', 0, 0, nullptr, true},      // Code 128 as given
    {201, 'K', 0, 0, kAnyByte, false},    // PDF417
};

// True only when the whole string is taken by the list, not just a prefix of it.
bool matches(const BarcodePatternItem* list, const std::string& data)
{
    return BarcodeMatcher(list).matchesBarcodePattern(
        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// GS k takes its data length in one byte.
const size_t kMaxSymbolBytes = 255;

// Module widths by symbology: the largest width in dots for 2, 3, 4, 5 and 6
// dots per module, -1 where the symbology has no such step.
struct WidthSteps {
    int symbology;
    int upTo[5];
};
// Used in buildBarcodeCommand, which picks the first step whose limit is at least the width. For
// symbology 101 with width 300, 284 is too small and 379 fits, so the module is 2 + 1 = 3 dots.
const WidthSteps kWidthSteps[] = {
    {101, {284, 379, 474, 512, -1}},
    {104, {284, 379, 474, 512, -1}},
    {102, {152, 203, 254, 305, 512}},
    {103, {200, 267, 334, 401, 512}},
    {108, {512, -1, -1, -1, -1}},
    {109, {488, 512, -1, -1, -1}},
};

// The symbologies whose height is checked rather than clamped.
bool checksHeight(int symbology)
{
    switch (symbology) {
    case 101: case 102: case 103: case 104: case 108: case 109: case 110: return true;
    default: return false;
    }
}

// Assumes low is not above high. For example, clamp(1, 2, 6) gives 2 and clamp(9, 2, 6) gives 6.
int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

// UPC-E written as 0 d1..d6 [c] in its UPC-A form.
std::string expandUpcE(const std::string& d)
{
    // Expects 7 or 8 digits with a leading '0', and keeps the eighth as the check digit. For
    // "01234505", x is "123450" and its last digit '0' gives "0" + "12" + "0" + "0000" + "345" +
    // "5", which is "012000003455".
    const std::string x = d.substr(1, 6);  // d1..d6
    std::string a = "0";
    switch (x[5]) {
    case '0': case '1': case '2':
        a += x.substr(0, 2) + x[5] + "0000" + x.substr(2, 3);
        break;
    case '3':
        a += x.substr(0, 3) + "00000" + x.substr(3, 2);
        break;
    case '4':
        a += x.substr(0, 4) + "00000" + x[4];
        break;
    default:
        a += x.substr(0, 5) + "0000" + x[5];
        break;
    }
    if (d.size() == 8)
        a += d[7];
    return a;
}

// Code 128 data without code-set escapes, written with them: digit pairs in
// code set C, everything else in code set B. codeSet: the model's default
// for a closing run of digits ('A' sends them as characters).
std::string code128CodeSets(const std::string& d, char codeSet)
{
    // Example: "AB1234C" becomes "{BAB{C", then the bytes 12 and 34, then "{BC". A digit run of
    // odd length sends its last digit in code set B. A single digit between letters stays in code
    // set B without a new escape.
    std::string r;
    bool setB = false;
    size_t runStart = std::string::npos;

    // Writes each digit pair as one byte whose value is 10 times the first digit plus the second.
    // An odd count leaves its last digit for the caller to send.
    auto pairs = [&](size_t from, size_t count) {
        for (size_t k = 0; k + 1 < count; k += 2)
            r += static_cast<char>(10 * (d[from + k] - '0') + (d[from + k + 1] - '0'));
    };

    for (size_t i = 0; i < d.size(); ++i) {
        if (isDigit(d[i])) {
            if (runStart == std::string::npos)
                runStart = i;
            continue;
        }
        if (runStart != std::string::npos) {
            const size_t length = i - runStart;
            if (length >= 2) {
                r += "{C";
                pairs(runStart, length);
                setB = false;
            }
            if (length % 2 != 0) {
                if (!setB)
                    r += "{B";
                r += d[i - 1];
                setB = true;
            }
            runStart = std::string::npos;
        }
        if (!setB) {
            r += "{B";
            setB = true;
        }
        r += d[i];
    }

    // A closing digit run of odd length sends its first digit in code set B, so the remaining
    // digits form pairs. With codeSet 'A' the remaining digits go out one character each after
    // "{A".
    if (runStart != std::string::npos) {
        const size_t length = d.size() - runStart;
        size_t rest = runStart;
        if (length % 2 != 0) {
            if (!setB)
                r += "{B";
            r += d[rest++];
            setB = true;
        }
        if (length >= 2) {
            if (codeSet == 'A') {
                r += "{A";
                r += d.substr(rest);
            } else {
                if (d.size() % 2 != 0)
                    throw new MOposException(OPOS_E_ILLEGAL,
                                             "Illegal data for Code128 Code C Parsed: %s",
                                             d.c_str());
                r += "{C";
                pairs(rest, d.size() - rest);
            }
        }
    }
    return r;
}

} // namespace

// Greedy, with no backtracking: each item first takes its minimum, then as many more bytes of its
// class as maxCount allows. A later item never takes back bytes from an earlier one. On failure,
// consumed is the offset of the byte that broke the minimum. A null list matches with nothing
// consumed.
bool BarcodeMatcher::matchBarcodePattern(const unsigned char* bytes, int length,
                                         int& consumed) const
{
    int pos = 0;
    consumed = 0;
    for (const BarcodePatternItem* item = m_list; item && item->pattern; ++item) {
        bool inClass[256];
        buildClass(item->pattern, inClass);
        int count = 0;
        for (; count < item->minCount; ++count, ++pos) {
            if (pos >= length || !inClass[bytes[pos]]) {
                consumed = pos;
                return false;
            }
        }
        for (; count < item->maxCount && pos < length && inClass[bytes[pos]]; ++count)
            ++pos;
    }
    consumed = pos;
    return true;
}

bool BarcodeMatcher::matchesBarcodePattern(const unsigned char* bytes, int length) const
{
    int consumed = 0;
    return matchBarcodePattern(bytes, length, consumed) && consumed == length;
}

// Alignment -1, -2 and -3 become ESC a 0, 1 and 2. Text positions -11, -12 and -13 become GS H 0,
// 1 and 2. The trailing ESC a 0 puts later text back to the left.
void ModelInfo::buildBarcodeCommand(MByteBuffer& out, int symbology, int height, int,
                                    int alignment, int textPosition, int width,
                                    const MByteBuffer& data)
{
    put(out, {0x1B, 0x61});  // ESC a n
    switch (alignment) {
    case -1: out.append(0); break;
    case -2: out.append(1); break;
    case -3: out.append(2); break;
    default: throw new MOposException(OPOS_E_ILLEGAL, "Illegal 'alignment' parameter");
    }

    unsigned char hri;
    switch (textPosition) {
    case -11: hri = 0; break;
    case -12: hri = 1; break;
    case -13: hri = 2; break;
    default: throw new MOposException(OPOS_E_ILLEGAL, "Illegal 'textPosition' parameter");
    }
    put(out, {0x1D, 0x48, hri});  // GS H n
    if (hri != 0)
        put(out, {0x1D, 0x66, 0x01});  // GS f 1: font B for the text

    int module;
    if (checksHeight(symbology)) {
        // The unsigned cast turns a negative height into a huge value, so only 0 to 1200 is
        // accepted here.
        if (static_cast<unsigned>(height) > 1200u)
            throw new MOposException(OPOS_E_ILLEGAL, "Illegal 'height' parameter");
        // GS h takes one byte: a taller barcode is printed as tall as it can be.
        put(out, {0x1D, 0x68, static_cast<unsigned char>(height > 255 ? 255 : height)});  // GS h n
        module = -1;
        // Code 128 takes the module width directly, clamped to 2 to 6 dots. The other checked
        // symbologies map the width through kWidthSteps.
        if (symbology == 110) {
            module = clamp(width, 2, 6);
        } else {
            for (const WidthSteps& steps : kWidthSteps) {
                if (steps.symbology != symbology)
                    continue;
                for (int i = 0; i < 5 && module < 0; ++i) {
                    // A negative width compared as unsigned exceeds every limit, so it ends in the
                    // width exception. So does a width above the last step, such as 513 for
                    // symbology 101.
                    if (steps.upTo[i] >= 0 && static_cast<unsigned>(width) <= static_cast<unsigned>(steps.upTo[i]))
                        module = 2 + i;
                }
            }
            if (module < 0)
                throw new MOposException(OPOS_E_ILLEGAL, "Illegal 'width' parameter");
        }
    } else {
        // Symbologies that are not checked get the height clamped rather than rejected: 5 becomes
        // 10 and 300 becomes 255.
        put(out, {0x1D, 0x68, static_cast<unsigned char>(clamp(height, 10, 255))});
        module = clamp(width, 2, 6);
    }
    put(out, {0x1D, 0x77, static_cast<unsigned char>(module)});  // GS w n

    buildBarcodeData(out, symbology, data);
    put(out, {0x1B, 0x61, 0x00});
}

void ModelInfo::buildBarcodeData(MByteBuffer& out, int symbology, const MByteBuffer& data)
{
    const Symbology* sym = nullptr;
    for (const Symbology& s : kSymbologies) {
        if (s.number == symbology)
            sym = &s;
    }
    if (!sym)
        throw new MOposException(OPOS_E_ILLEGAL, "Unsupported 'symbology' %d", symbology);

    std::string d(reinterpret_cast<const char*>(data.getData()), data.getLength());
    const DigitsList digits(sym->minDigits, sym->maxDigits);
    // Uses the symbology's own list, or else a digit run when maxDigits is set. Otherwise no list
    // applies, which is the Code 128 case; there the parser below does the check.
    const BarcodePatternItem* list = sym->list ? sym->list : sym->maxDigits ? digits.items : nullptr;

    switch (symbology) {
    case 102:
        // Six or seven UPC-E digits without a leading '0' get one prepended, so "123450" becomes
        // "0123450". Seven or eight digits starting with '0' are then expanded. Other data must
        // pass the 11-to-12-digit check.
        if ((d.size() == 6 || d.size() == 7) && d[0] != '0')
            d.insert(d.begin(), '0');
        // The short form goes out as its UPC-A form.
        if (matches(DigitsList(7, 8).items, d) && d[0] == '0') {
            d = expandUpcE(d);
            list = nullptr;
        }
        break;
    case 106:
        if (d.size() % 2 != 0)
            throw new MOposException(OPOS_E_ILLEGAL,
                                     "ITF ('symbology' %d) requires even number of digits",
                                     symbology);
        break;
    case 107:
        // Codabar data gets 'A' as its start and stop when these are missing, so "123" becomes
        // "A123A". Empty data becomes "A", which fails the list.
        if (d.empty() || d[0] < 'A' || d[0] > 'D')
            d.insert(d.begin(), 'A');
        if (d.size() > 1 && (d.back() < 'A' || d.back() > 'D'))
            d += 'A';
        break;
    case 108:
        // Code 39 gets its '*' start and stop the same way, so "ABC" becomes "*ABC*".
        if (d.empty() || d[0] != '*')
            d.insert(d.begin(), '*');
        if (d.size() > 1 && d.back() != '*')
            d += '*';
        break;
    case 110:
        // Data with any '{' in it is taken as already carrying its code sets and is left as given.
        if (!d.empty() && d.find('{') == std::string::npos)
            d = code128CodeSets(d, code128CodeSet);
        break;
    default:
        break;
    }

    if (sym->code128) {
        MByteBuffer scratch;
        MByteBuffer checked(d.data(), static_cast<int>(d.size()));
        // Only the problem text is used; the bytes the parser writes to scratch are dropped.
        const std::string problem = parseCode128Data(scratch, checked);
        if (!problem.empty())
            throw new MOposException(OPOS_E_ILLEGAL, "Illegal data for Code128 Parsed: %s",
                                     problem.c_str());
    }
    // The lists stop at 255 bytes themselves; Code 128 data longer than the
    // length byte would spill into the printer as commands.
    if ((list && !matches(list, d)) || d.size() > kMaxSymbolBytes)
        throw new MOposException(OPOS_E_ILLEGAL, "Illegal data for symbology %d", symbology);

    // The length byte fits because of the 255-byte check above.
    put(out, {0x1D, 0x6B, static_cast<unsigned char>(sym->m), static_cast<unsigned char>(d.size())});
    out.append(d.data(), 0, static_cast<int>(d.size()));
}

// Copies the data to out while checking it. It returns an empty string when the data is valid and
// a message otherwise. The data must be at least 3 bytes and start with "{A", "{B" or "{C".
std::string ModelInfo::parseCode128Data(MByteBuffer& out, const MByteBuffer& data)
{
    const unsigned char* p = data.getData();
    const int n = data.getLength();
    if (n < 3)
        return "Too little data";
    if (p[0] != '{' || p[1] < 'A' || p[1] > 'C')
        return "Does not begin with Code Set characters";

    struct Range {
        int low, high;
    };
    auto rangeOf = [](char set) -> Range {
        switch (set) {
        // In code set C one byte carries a pair of digits, so its values run from 0 to 99.
        case 'A': return {0x00, 0x5F};
        case 'B': return {0x20, 0x7F};
        default: return {0x00, 0x63};  // C: one byte per digit pair
        }
    };

    std::string problem;
    // set starts as 0, so the opening code-set escape always counts as a change.
    char set = 0;
    bool shifted = false;
    for (int i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b == '{') {
            if (i + 1 >= n) {
                // A brace that ends the data would take whatever follows it
                // on the line as its code.
                mutil::formatA(problem, "Bad special character { at %d; in CodeSet %c", i + 2, set);
                return problem;
            }
            const unsigned char c = p[i + 1];
            out.append(b);
            out.append(c);
            shifted = false;
            bool allowed;
            switch (c) {
            case 'A': case 'B': case 'C':
                // Naming the set already in use is rejected, so "{B{B" fails at the second escape.
                allowed = c != set;
                if (allowed)
                    set = static_cast<char>(c);
                break;
            case '1':
                allowed = true;
                break;
            case '2': case '3': case '4':
                allowed = set != 'C';
                break;
            case 'S':
                allowed = set != 'C';
                // A shift affects only the next data byte, which is checked against the other of
                // sets A and B. Any following escape clears it.
                shifted = allowed;
                break;
            case '{':
                // "{{" stands for one brace and is accepted only in code set B.
                allowed = set == 'B';
                break;
            default:
                allowed = false;
                break;
            }
            if (!allowed) {
                mutil::formatA(problem, "Bad special character {%c at %d; in CodeSet %c", c, i + 2,
                               set);
                return problem;
            }
            i += 2;
            continue;
        }
        const Range range = rangeOf(shifted ? (set == 'A' ? 'B' : 'A') : set);
        shifted = false;
        if (b < range.low || b > range.high) {
            // Data positions are reported counting from 1. Escape errors report i + 2, the
            // position of the escape's second byte.
            mutil::formatA(problem, "Character 0x%X at %d invalid; in CodeSet %c", b, i + 1, set);
            return problem;
        }
        out.append(b);
        ++i;
    }
    return problem;
}
