// Barcode commands byte for byte: the parameter checks and encodings of
// PrintBarCode, every symbology's data rule, Code 128 code sets and checks,
// and the character-class matcher behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barcode.h"
#include "mexception.h"
#include "modelinfo.h"
#include "modeltest.h"

namespace {

using namespace modeltest;

// Every case of the golden test runs against each of these twelve keys, so the expected bytes must
// be identical for all of them; a key the registry does not hold stops the test at the ASSERT_NE
// before any case runs.
const std::vector<std::wstring> allModels = {
    L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10", L"ZEB-M22",
    L"ZEB-M23", L"ZEB-M30", L"ZEB-M40", L"ZEB-M50", L"ZOK-D20", L"ZOK-D10",
};

// Sets a model's Code 128 default for one scope.
class CodeSet {
public:
    // The model is the registry's own object, returned by every later lookup of its key, so the
    // constructor saves code128CodeSet before writing the case's set and the destructor writes the
    // saved one back; without that, one case's set would carry into the next case and into later
    // tests. The pointer must not be null.
    CodeSet(ModelInfo* m, char set) : m_(m), saved_(m->code128CodeSet) { m->code128CodeSet = set; }
    ~CodeSet() { m_->code128CodeSet = saved_; }

private:
    // Kept for the destructor, which restores the saved set on this same object.
    ModelInfo* m_;
    char saved_;
};

// The string's bytes exactly as given, with no terminator; text("") is empty, which the empty-data
// cases rely on.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The left side is taken by value, so the caller's Bytes stays unchanged and the result is a
// followed by b.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds whatever the builder wrote to the buffer, even when it threw, so a refused request can be
// compared byte for byte as well as by its message.
struct Outcome {
    Bytes bytes;
    std::string error;  // the 106 message, empty when built
};

// Every request gets a fresh output buffer, so the bytes compared are only what this one call
// appended.
Outcome build(ModelInfo* m, int symbology, int height, int width, int alignment, int textPosition,
              const Bytes& data)
{
    Outcome o;
    MByteBuffer out;
    MByteBuffer in(data.data(), static_cast<int>(data.size()));
    try {
        // The first width is a decoy: the second one counts.
        m->buildBarcodeCommand(out, symbology, height, 9999, alignment, textPosition, width, in);
    } catch (mutil::MOposException* e) {
        // The builder throws a pointer to its exception; every refusal in the tables is expected
        // to carry 106, and any other code fails the case but the message is still kept.
        EXPECT_EQ(106, e->getResultCode());
        o.error = e->getMessage();
        // The catcher owns the thrown object and frees it here.
        delete e;
    }
    // Read after the try, so on a refusal the bytes are those written before the failing check,
    // e.g. "1B 61 00" alone when textPosition is refused.
    o.bytes = bytesOf(out);
    return o;
}

// One PrintBarCode request. Built: head + symbol + ESC a 0. Refused: the
// bytes appended before the check (head) and the message.
struct BarcodeCase {
    const char* name;
    int symbology;
    int height;
    int width;
    int alignment;
    int textPosition;
    Bytes data;
    // The model's Code 128 default set while this case runs; 0 stands for a set left unset, which
    // in Code128UnsetCodeSetIsC behaves as 'C'.
    char codeSet;
    // Hexadecimal text of the bytes expected before the symbol; for a refused request it is all
    // the bytes expected.
    const char* head;
    // The data bytes expected after the head when built; empty when refused, since nothing follows
    // the head then.
    Bytes symbol;
    std::string error;
};

// The head shared by the cases refused for height: left alignment and no text, with nothing of
// height or width written yet.
const char* const kLeftNoText = "1B 61 00 1D 48 00";

// Built anew on each call; the golden test calls it once per model, since a range-for evaluates
// its range once.
std::vector<BarcodeCase> cases()
{
    // "{B" plus 253 letters is 255 bytes, the most a one-byte length (FF) can carry; 254 letters
    // are refused, for automatic and for parsed Code 128 alike.
    const std::string a254(254, 'A');
    const std::string a253(253, 'A');
    // The 128 bytes 0x80 to 0xFF; PDF417 takes them unchanged, and its length byte is 80.
    Bytes high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.push_back(static_cast<unsigned char>(b));
    // Worked through UpcAExample: alignment -2 gives 1B 61 01 (-1 gives 00, -3 gives 02),
    // textPosition -13 gives 1D 48 02 (-11 gives 00), height 200 gives 1D 68 C8, width 300 gives
    // module 3 (1D 77 03), and 11 data bytes give the length 0B. The checks run in that order,
    // which is why a refusal's head stops where it does.
    return {
        // ---- the request's parameters
        {"UpcAExample", 101, 200, 300, -2, -13, text("01234567890"), 'C',
         "1B 61 01 1D 48 02 1D 66 01 1D 68 C8 1D 77 03 1D 6B 41 0B", text("01234567890"), ""},
        {"RightTextAbove", 101, 100, 100, -3, -12, text("01234567890"), 'C',
         "1B 61 02 1D 48 01 1D 66 01 1D 68 64 1D 77 02 1D 6B 41 0B", text("01234567890"), ""},
        {"AlignmentZero", 101, 200, 300, 0, -11, text("01234567890"), 'C', "1B 61", {},
         "Illegal 'alignment' parameter"},
        {"AlignmentMinusFour", 101, 200, 300, -4, -11, text("01234567890"), 'C', "1B 61", {},
         "Illegal 'alignment' parameter"},
        {"TextPosition", 101, 200, 300, -1, -10, text("01234567890"), 'C', "1B 61 00", {},
         "Illegal 'textPosition' parameter"},
        {"Ean8Width513", 103, 200, 513, -1, -11, text("1234567"), 'C', "1B 61 00 1D 48 00 1D 68 C8",
         {}, "Illegal 'width' parameter"},
        {"Ean8Height1201BeforeWidth", 103, 1201, 513, -1, -11, text("1234567"), 'C', kLeftNoText, {},
         "Illegal 'height' parameter"},
        {"NegativeHeightIsHuge", 104, -1, 300, -1, -11, text("123456789012"), 'C', kLeftNoText, {},
         "Illegal 'height' parameter"},
        {"NegativeWidthIsHuge", 104, 10, -1, -1, -11, text("123456789012"), 'C',
         "1B 61 00 1D 48 00 1D 68 0A", {}, "Illegal 'width' parameter"},
        // heights past one byte are sent as the tallest the printer takes
        {"Height255", 101, 255, 10, -1, -11, text("01234567890"), 'C',
         "1B 61 00 1D 48 00 1D 68 FF 1D 77 02 1D 6B 41 0B", text("01234567890"), ""},
        {"Height256", 101, 256, 10, -1, -11, text("01234567890"), 'C',
         "1B 61 00 1D 48 00 1D 68 FF 1D 77 02 1D 6B 41 0B", text("01234567890"), ""},
        {"Height1200", 108, 1200, 10, -1, -11, text("A"), 'C',
         "1B 61 00 1D 48 00 1D 68 FF 1D 77 02 1D 6B 45 03", text("*A*"), ""},
        {"Height300Code128", 110, 300, 4, -1, -11, text("AB"), 'C',
         "1B 61 00 1D 48 00 1D 68 FF 1D 77 04 1D 6B 49 04", text("{BAB"), ""},
        // the other symbologies clamp height to 10..255 and width to 2..6
        {"Tf105ClampedThenUnsupported", 105, 5, 9, -1, -11, text("12"), 'C',
         "1B 61 00 1D 48 00 1D 68 0A 1D 77 06", {}, "Unsupported 'symbology' 105"},
        {"ItfClamped", 106, 300, 1, -1, -11, text("1234"), 'C',
         "1B 61 00 1D 48 00 1D 68 FF 1D 77 02 1D 6B 46 04", text("1234"), ""},
        {"ItfNegativeClamped", 106, -7, -7, -1, -11, text("1234"), 'C',
         "1B 61 00 1D 48 00 1D 68 0A 1D 77 02 1D 6B 46 04", text("1234"), ""},
        {"Code128WidthClamped", 110, 50, 10, -1, -11, text("AB"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 06 1D 6B 49 04", text("{BAB"), ""},
        {"Code128NegativeWidth", 110, 50, -5, -1, -11, text("AB"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 49 04", text("{BAB"), ""},
        {"Code128Height1201", 110, 1201, 3, -1, -11, text("AB"), 'C', kLeftNoText, {},
         "Illegal 'height' parameter"},
        {"Pdf417", 201, 100, 3, -1, -11, high, 'C',
         "1B 61 00 1D 48 00 1D 68 64 1D 77 03 1D 6B 4B 80", high, ""},

        // ---- symbologies and their data rules
        {"UpcA12", 101, 50, 300, -1, -11, text("012345678905"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 41 0C", text("012345678905"), ""},
        {"UpcA10Digits", 101, 50, 300, -1, -11, text("0123456789"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for symbology 101"},
        {"UpcALetter", 101, 50, 300, -1, -11, text("0123456789A"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for symbology 101"},
        {"UpcEPrefixed", 102, 50, 100, -1, -11, text("123456"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0B", text("01234500006"), ""},
        {"UpcEEndsIn3", 102, 50, 100, -1, -11, text("0123453"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0B", text("01230000045"), ""},
        {"UpcECheckDigit", 102, 50, 100, -1, -11, text("01234565"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0C", text("012345000065"), ""},
        {"UpcEEndsIn2", 102, 50, 100, -1, -11, text("0123452"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0B", text("01220000345"), ""},
        {"UpcEEndsIn4", 102, 50, 100, -1, -11, text("0123454"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0B", text("01234000005"), ""},
        {"UpcESevenNotZeroPrefixed", 102, 50, 100, -1, -11, text("1234567"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0C", text("012345000067"), ""},
        {"UpcEAsUpcA", 102, 50, 100, -1, -11, text("01234567890"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 42 0B", text("01234567890"), ""},
        {"UpcESixFromZero", 102, 50, 100, -1, -11, text("012345"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02", {}, "Illegal data for symbology 102"},
        {"Ean8", 103, 50, 100, -1, -11, text("1234567"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 44 07", text("1234567"), ""},
        {"Ean13", 104, 50, 100, -1, -11, text("123456789012"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 43 0C", text("123456789012"), ""},
        {"Ean13TooShort", 104, 50, 100, -1, -11, text("12345678901"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02", {}, "Illegal data for symbology 104"},
        {"ItfOdd", 106, 50, 3, -1, -11, text("12345"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03",
         {}, "ITF ('symbology' 106) requires even number of digits"},
        {"ItfEmpty", 106, 50, 3, -1, -11, text(""), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for symbology 106"},
        {"ItfLetters", 106, 50, 3, -1, -11, text("12AB"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03",
         {}, "Illegal data for symbology 106"},
        {"CodabarBoth", 107, 50, 3, -1, -11, text("123"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 47 05", text("A123A"), ""},
        {"CodabarStop", 107, 50, 3, -1, -11, text("A123"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 47 05", text("A123A"), ""},
        {"CodabarOwnStartStop", 107, 50, 3, -1, -11, text("B1-2$:/.+C"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 47 0A", text("B1-2$:/.+C"), ""},
        {"CodabarStartAlone", 107, 50, 3, -1, -11, text("A"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03",
         {}, "Illegal data for symbology 107"},
        {"CodabarLetter", 107, 50, 3, -1, -11, text("12X4"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03",
         {}, "Illegal data for symbology 107"},
        {"Code39", 108, 50, 100, -1, -11, text("ABC"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 45 05", text("*ABC*"), ""},
        {"Code39OwnStart", 108, 50, 100, -1, -11, text("*A-B. $/+%"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02 1D 6B 45 0B", text("*A-B. $/+%*"), ""},
        {"Code39Lowercase", 108, 50, 100, -1, -11, text("abc"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 02",
         {}, "Illegal data for symbology 108"},
        {"Code39Width513", 108, 50, 513, -1, -11, text("A"), 'C', "1B 61 00 1D 48 00 1D 68 32", {},
         "Illegal 'width' parameter"},
        {"Code93", 109, 50, 489, -1, -11, text("ab!~"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 48 04", text("ab!~"), ""},
        {"Code93HighByte", 109, 50, 488, -1, -11, Bytes{0x41, 0x80}, 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02", {}, "Illegal data for symbology 109"},
        {"Code93TooLong", 109, 50, 488, -1, -11, text(std::string(256, 'a')), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 02", {}, "Illegal data for symbology 109"},
        {"Pdf417TooLong", 201, 50, 3, -1, -11, Bytes(256, 0x41), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for symbology 201"},
        {"Unsupported", 300, 50, 3, -1, -11, text("1"), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Unsupported 'symbology' 300"},

        // ---- Code 128 with automatic code sets
        {"Code128LettersThenDigitsC", 110, 50, 3, -1, -11, text("AB12"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 07", hex("7B 42 41 42 7B 43 0C"), ""},
        {"Code128DigitsThenLetters", 110, 50, 3, -1, -11, text("12AB"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 07", hex("7B 43 0C 7B 42 41 42"), ""},
        {"Code128LettersThenDigitsA", 110, 50, 3, -1, -11, text("AB12"), 'A',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 08", hex("7B 42 41 42 7B 41 31 32"), ""},
        {"Code128OneDigitInsideB", 110, 50, 3, -1, -11, text("A1B"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 05", hex("7B 42 41 31 42"), ""},
        {"Code128OddRunClosed", 110, 50, 3, -1, -11, text("123A"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 07", hex("7B 43 0C 7B 42 33 41"), ""},
        {"Code128OneDigit", 110, 50, 3, -1, -11, text("5"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 03", hex("7B 42 35"), ""},
        {"Code128OddRunAtEndInB", 110, 50, 3, -1, -11, text("A123"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 07", hex("7B 42 41 31 7B 43 17"), ""},
        {"Code128OddLengthCodeC", 110, 50, 3, -1, -11, text("123"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for Code128 Code C Parsed: 123"},
        {"Code128OddRunCodeA", 110, 50, 3, -1, -11, text("123"), 'A',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 07", hex("7B 42 31 7B 41 32 33"), ""},
        {"Code128UnsetCodeSetIsC", 110, 50, 3, -1, -11, text("1234"), 0,
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 04", hex("7B 43 0C 22"), ""},
        {"Code128ControlByte", 110, 50, 3, -1, -11, Bytes{0x41, 0x09}, 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for Code128 Parsed: Character 0x9 at 4 invalid; in CodeSet B"},
        {"Code128Empty", 110, 50, 3, -1, -11, text(""), 'C', "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for Code128 Parsed: Too little data"},
        {"Code128BraceIsParsed", 110, 50, 3, -1, -11, text("{A12"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 04", text("{A12"), ""},
        {"Code128Longest", 110, 50, 3, -1, -11, text(a253), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 FF", text("{B" + a253), ""},
        {"Code128OneTooLong", 110, 50, 3, -1, -11, text(a254), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for symbology 110"},

        // ---- Code 128 as given
        {"ParsedValid", 123, 50, 3, -1, -11, text("{A12{S{1{Ba{{"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 0D", text("{A12{S{1{Ba{{"), ""},
        {"ParsedOutOfCodeC", 123, 50, 3, -1, -11, hex("7B 43 64"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for Code128 Parsed: Character 0x64 at 3 invalid; in CodeSet C"},
        {"ParsedSameSetTwice", 123, 50, 3, -1, -11, hex("7B 41 7B 41"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for Code128 Parsed: Bad special character {A at 4; in CodeSet A"},
        {"ParsedFinalBrace", 123, 50, 3, -1, -11, text("{BAB{"), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {},
         "Illegal data for Code128 Parsed: Bad special character { at 6; in CodeSet B"},
        {"ParsedLongest", 123, 50, 3, -1, -11, text("{B" + a253), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03 1D 6B 49 FF", text("{B" + a253), ""},
        {"ParsedOneTooLong", 123, 50, 3, -1, -11, text("{B" + a254), 'C',
         "1B 61 00 1D 48 00 1D 68 32 1D 77 03", {}, "Illegal data for symbology 123"},
    };
}

// For each model and case the expected bytes are the head alone when an error is expected,
// otherwise head, symbol and the closing 1B 61 00; the message and the bytes are compared
// separately, so a case can fail on either.
TEST(BarcodeCommand, GoldenBytesForEveryModel)
{
    for (const std::wstring& key : allModels) {
        ModelInfo* m = model(key);
        ASSERT_NE(nullptr, m);
        for (const BarcodeCase& c : cases()) {
            // Names the model and case, since one test covers every pair.
            SCOPED_TRACE(narrow(key) + " " + c.name);
            // Declared inside the loop body, so the model's set is restored before the next case
            // sets its own.
            CodeSet set(m, c.codeSet);
            Outcome o = build(m, c.symbology, c.height, c.width, c.alignment, c.textPosition, c.data);
            EXPECT_EQ(c.error, o.error);
            Bytes expected = hex(c.head);
            if (c.error.empty())
                expected = expected + c.symbol + hex("1B 61 00");
            EXPECT_EQ(expected, o.bytes);
        }
    }
}

// Module width steps: the largest width of each step and the first beyond.
TEST(BarcodeCommand, ModuleWidthSteps)
{
    // A width and the module it must produce; module 0 means the width is refused.
    struct Step {
        int symbology;
        const char* data;
        int width;
        int module;  // 0: refused
    };
    // For each symbology the largest width of a step and the first width beyond it. UPC-A steps
    // every 95 (284 gives 2, 285 gives 3, 380 gives 4, 475 gives 5), UPC-E every 51 from 153,
    // EAN-8 every 67 from 201; 513 is refused throughout. Code 128 clamps instead (0 gives 2,
    // 100000 gives 6), and so does Codabar (1 gives 2, 7 gives 6).
    const Step steps[] = {
        {101, "01234567890", 0, 2},   {101, "01234567890", 284, 2}, {101, "01234567890", 285, 3},
        {101, "01234567890", 379, 3}, {101, "01234567890", 380, 4}, {101, "01234567890", 474, 4},
        {101, "01234567890", 475, 5}, {101, "01234567890", 512, 5}, {101, "01234567890", 513, 0},
        {104, "123456789012", 285, 3}, {104, "123456789012", 513, 0},
        {102, "0123456", 152, 2}, {102, "0123456", 153, 3}, {102, "0123456", 203, 3},
        {102, "0123456", 204, 4}, {102, "0123456", 254, 4}, {102, "0123456", 255, 5},
        {102, "0123456", 305, 5}, {102, "0123456", 306, 6}, {102, "0123456", 512, 6},
        {102, "0123456", 513, 0},
        {103, "1234567", 200, 2}, {103, "1234567", 201, 3}, {103, "1234567", 267, 3},
        {103, "1234567", 268, 4}, {103, "1234567", 334, 4}, {103, "1234567", 335, 5},
        {103, "1234567", 401, 5}, {103, "1234567", 402, 6}, {103, "1234567", 512, 6},
        {108, "A", 512, 2}, {108, "A", 513, 0},
        {109, "A", 488, 2}, {109, "A", 489, 3}, {109, "A", 512, 3}, {109, "A", 513, 0},
        {110, "AB", 0, 2}, {110, "AB", 6, 6}, {110, "AB", 100000, 6},
        {107, "A1A", 1, 2}, {107, "A1A", 4, 4}, {107, "A1A", 7, 6},
    };
    // The width steps are checked on one model only, with set C.
    ModelInfo* m = model(L"ZEB-M21");
    CodeSet set(m, 'C');
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.symbology << " width " << s.width);
        // Height 60 writes 1D 68 3C, the last bytes of the head expected on a refusal.
        Outcome o = build(m, s.symbology, 60, s.width, -1, -11, text(s.data));
        if (s.module == 0) {
            EXPECT_EQ("Illegal 'width' parameter", o.error);
            // A refused width leaves exactly alignment, text position and height: nine bytes.
            EXPECT_EQ(hex("1B 61 00 1D 48 00 1D 68 3C"), o.bytes);
        } else {
            ASSERT_EQ("", o.error);
            // Needs at least 12 bytes before indexing byte 11; ASSERT stops the case rather than
            // reading past the end.
            ASSERT_GE(o.bytes.size(), 12u);
            // The width command follows the nine head bytes, at offsets 9 and 10, and its module
            // is byte 11.
            EXPECT_EQ(hex("1D 77"), Bytes(o.bytes.begin() + 9, o.bytes.begin() + 11));
            EXPECT_EQ(s.module, o.bytes[11]);
        }
    }
}

// buildBarcodeData appends to what the buffer already holds ("xy" stays first) and writes only the
// symbol command, length and data, with no alignment, height or width; Code 39 data is framed in
// stars, so "ABC" becomes 5 bytes.
TEST(BarcodeData, AppendsOnlyTheSymbol)
{
    ModelInfo* m = model(L"ZOK-D10");
    MByteBuffer out(std::wstring(L"xy"));
    MByteBuffer data(std::wstring(L"ABC"));
    m->buildBarcodeData(out, 108, data);
    EXPECT_EQ(text("xy") + hex("1D 6B 45 05") + text("*ABC*"), bytesOf(out));
}

// Each case gives the data, the message expected (empty when valid) and the bytes copied to the
// output, which stop before the first fault. Positions count from 1: in 7B 41 60 the bad byte is
// at 3.
TEST(Code128Parse, ValidDataIsCopiedAndErrorsNameTheFirstFault)
{
    struct ParseCase {
        Bytes data;
        std::string result;
        Bytes copied;
    };
    // A shift (7B 53) lets the next byte come from the other set's range only; the byte after it
    // is checked in the current set again, so 61 at 6 is refused in set A.
    const ParseCase parses[] = {
        {text("{B"), "Too little data", {}},
        {text("AB1"), "Does not begin with Code Set characters", {}},
        {text("{D1"), "Does not begin with Code Set characters", {}},
        {text("{A{B{C"), "", text("{A{B{C")},
        {hex("7B 41 00 5F"), "", hex("7B 41 00 5F")},
        {hex("7B 41 60"), "Character 0x60 at 3 invalid; in CodeSet A", text("{A")},
        {hex("7B 42 1F"), "Character 0x1F at 3 invalid; in CodeSet B", text("{B")},
        {hex("7B 42 7F 80"), "Character 0x80 at 4 invalid; in CodeSet B", hex("7B 42 7F")},
        {hex("7B 43 00 63"), "", hex("7B 43 00 63")},
        // shift: the next byte in the other set's range
        {hex("7B 41 7B 53 61 41"), "", hex("7B 41 7B 53 61 41")},
        {hex("7B 41 7B 53 61 61"), "Character 0x61 at 6 invalid; in CodeSet A", hex("7B 41 7B 53 61")},
        {hex("7B 42 7B 53 01 41"), "", hex("7B 42 7B 53 01 41")},
        {text("{C{S"), "Bad special character {S at 4; in CodeSet C", text("{C{S")},
        {text("{C{2"), "Bad special character {2 at 4; in CodeSet C", text("{C{2")},
        {text("{A{4{3{2{1"), "", text("{A{4{3{2{1")},
        {text("{C{1"), "", text("{C{1")},
        {text("{A{{"), "Bad special character {{ at 4; in CodeSet A", text("{A{{")},
        {text("{B{{"), "", text("{B{{")},
        {text("{B{x"), "Bad special character {x at 4; in CodeSet B", text("{B{x")},
        {text("{B{"), "Bad special character { at 4; in CodeSet B", text("{B")},
        {text("{BA{"), "Bad special character { at 5; in CodeSet B", text("{BA")},
    };
    ModelInfo* m = model(L"ZEB-M50");
    for (const ParseCase& p : parses) {
        SCOPED_TRACE(std::string(p.data.begin(), p.data.end()));
        MByteBuffer out;
        MByteBuffer data(p.data.data(), static_cast<int>(p.data.size()));
        // The parser returns the fault's message rather than throwing, and leaves in the output
        // what it had accepted up to then.
        EXPECT_EQ(p.result, m->parseCode128Data(out, data));
        EXPECT_EQ(p.copied, bytesOf(out));
    }
}

TEST(BarcodeMatcher, ClassesCountsAndEscapes)
{
    // whole is the answer of matchesBarcodePattern; consumed and matched come from
    // matchBarcodePattern on the same data.
    struct MatchCase {
        const char* pattern;
        int minCount, maxCount;
        Bytes data;
        bool whole;
        int consumed;
        bool matched;
    };
    // The pattern is a character class: a-b is a range, ^ at the start negates, a backquote
    // escapes the next character, and `x followed by two hexadecimal digits of either case is that
    // byte. A reversed range holds nothing and a trailing hyphen stands for itself. With 2..3
    // digits, "1234" matches its first 3 but is not whole.
    const MatchCase matches[] = {
        {"0-9", 2, 3, text("123"), true, 3, true},
        {"0-9", 2, 3, text("1234"), false, 3, true},
        {"0-9", 2, 3, text("1"), false, 1, false},
        {"0-9", 2, 3, text("1a"), false, 1, false},
        {"^0-9", 1, 5, text("ab!"), true, 3, true},
        {"^0-9", 1, 5, text("a1"), false, 1, true},
        {"`-", 1, 1, text("-"), true, 1, true},
        {"a`-c", 1, 3, text("a-c"), true, 3, true},
        {"a`-c", 1, 3, text("b"), false, 0, false},
        {"`x41-`x43", 1, 3, text("ABC"), true, 3, true},
        {"`x4a`x4A", 1, 2, text("JJ"), true, 2, true},
        {"`x00", 1, 1, Bytes{0}, true, 1, true},
        {"``", 1, 1, text("`"), true, 1, true},
        {"z-a", 1, 1, text("m"), false, 0, false},  // a reversed range holds nothing
        {"^z-a", 1, 1, text("m"), true, 1, true},
        {"a-", 1, 2, text("a-"), true, 2, true},     // a hyphen at the end is itself
    };
    for (const MatchCase& c : matches) {
        SCOPED_TRACE(c.pattern + std::string(" on ") + std::string(c.data.begin(), c.data.end()));
        // The pattern list ends at an item whose pattern is null; here it holds a single class
        // with its minimum and maximum count.
        const BarcodePatternItem list[] = {{c.pattern, c.minCount, c.maxCount}, {nullptr, 0, 0}};
        BarcodeMatcher matcher;
        matcher.setBarcodePattern(list);
        // Starts at -1 so that a call which never writes consumed cannot pass, since every
        // expected count is zero or more.
        int consumed = -1;
        EXPECT_EQ(c.matched, matcher.matchBarcodePattern(c.data.data(), static_cast<int>(c.data.size()), consumed));
        EXPECT_EQ(c.consumed, consumed);
        EXPECT_EQ(c.whole, matcher.matchesBarcodePattern(c.data.data(), static_cast<int>(c.data.size())));
    }
}

} // namespace
