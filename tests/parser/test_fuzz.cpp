// Random and mutated escape data, with a fixed seed and a bounded count, on
// every model and on random line metrics: the parser always ends, data that
// validates with 0 prints with 0 and the same output, and the output stays
// bounded by the input and the logos.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mdata.h"
#include "parsertest.h"
#include "status.h"

namespace {

using namespace parsertest;

// The whole run follows from this seed and the order of the draws below, so a case number in a
// failure's trace names the same bytes and setting on every run; adding or moving any draw changes
// every case after it.
const unsigned SEED = 20240611;
// Also the base of the closing check: with 20000 cases, more than 1000 and fewer than 19000 of
// them must validate.
const int CASES = 20000;

class Generator {
public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    // Uniform over 0 to n - 1, so n must be at least 1; pick(4) gives 0, 1, 2 or 3.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // pick(100) gives 0 to 99, so chance(20) holds on 20 of the 100 values.
    bool chance(int percent) { return pick(100) < percent; }

    // Zero pieces can be drawn, so an empty string is a possible result, for the data and for
    // either logo.
    std::string data(int maxPieces)
    {
        std::string out;
        const int pieces = pick(maxPieces + 1);
        for (int i = 0; i < pieces; ++i)
            out += piece();
        return out;
    }

    // A few bytes flipped, inserted or taken out.
    std::string mutate(std::string s)
    {
        // One to four edits, each made on the string as the previous ones left it.
        const int edits = 1 + pick(4);
        for (int i = 0; i < edits; ++i) {
            // On an empty string only the insertion applies, at 0; flips and erasures are skipped.
            // Positions never reach s.size(), so an insertion never lands after the last byte.
            const int at = s.empty() ? 0 : pick(static_cast<int>(s.size()));
            switch (pick(3)) {
            case 0:
                if (!s.empty())
                    s[at] = static_cast<char>(pick(256));
                break;
            case 1:
                s.insert(s.begin() + at, static_cast<char>(interesting()));
                break;
            default:
                if (!s.empty())
                    s.erase(s.begin() + at);
                break;
            }
        }
        return s;
    }

private:
    unsigned char interesting()
    {
        static const char bytes[] = "\x1B|!0123456789abcdeflnprstuvCABEFLNPRX\r\n ";
        // Minus one so the literal's terminating zero is never drawn.
        return static_cast<unsigned char>(bytes[pick(sizeof bytes - 1)]);
    }

    std::string number(int maxDigits)
    {
        std::string n;
        // Zero digits is possible, which leaves a field with no number; leading zeros are kept.
        const int digits = pick(maxDigits + 1);
        for (int i = 0; i < digits; ++i)
            n += static_cast<char>('0' + pick(10));
        return n;
    }

    std::string piece()
    {
        static const char* const known[] = {
            "cA", "rA", "lA", "!lA", "N", "bC", "!bC", "uC", "2uC", "0uC", "!uC", "rC", "0rC",
            "3rC", "rvC", "!rvC", "iC", "tbC", "tpC", "1C", "2C", "3C", "4C", "7C", "3hC",
            "9vC", "0hC", "P", "50P", "150P", "fP", "sP", "3lF", "lF", "300uF", "7777uF", "1B",
            "5B", "21B", "tL", "bL", "sL", "X", "2N",
        };
        // Slots 0-1 and 3-4 each cover two of the ten values, so printable text and known
        // sequences each come about a fifth of the time, every other kind a tenth.
        switch (pick(10)) {
        case 0:
        case 1: {
            std::string t;
            const int n = 1 + pick(14);
            for (int i = 0; i < n; ++i)
                t += static_cast<char>(0x20 + pick(0x5F));
            return t;
        }
        case 2: {
            static const char* const ends[] = {"\n", "\r", "\r\n", "\n\n"};
            return ends[pick(4)];
        }
        case 3:
        case 4:
            return esc(known[pick(sizeof known / sizeof known[0])]);
        case 5: {
            // Any syntax, well formed or not.
            std::string s = "\x1B|";
            if (chance(20))
                s += '!';
            // Mostly up to three digits; one time in twenty up to fourteen, more than an int
            // holds.
            s += number(chance(5) ? 14 : 3);
            for (int k = pick(4); k > 0; --k)
                s += static_cast<char>('a' + pick(26));
            if (chance(80))
                s += static_cast<char>('A' + pick(26));
            return s;
        }
        case 6: {
            // A two-sided block whose number may not match what follows.
            const int length = pick(20);
            std::string body;
            for (int i = 0; i < length; ++i)
                body += static_cast<char>(pick(2) ? 0x20 + pick(0x5F) : pick(256));
            // 70% exact; otherwise an offset of -4 to +4, zero included. With length 2 and offset
            // -4 the count is -2, so the sequence reads as a negative count.
            int declared = length + (chance(70) ? 0 : pick(9) - 4);
            return esc(std::to_string(declared) + "E") + body;
        }
        case 7: {
            // A barcode block, whole or broken.
            std::string block = "s" + number(3) + "h" + number(3) + "w" + number(1) + "a-" +
                                number(1) + "t-" + number(2) + "d" + number(8) + "e";
            if (chance(30))
                block = mutate(block);
            // The barcode count is off by -3 to +3 a quarter of the time, so the block may be cut
            // short or run into the next piece.
            int declared = static_cast<int>(block.size()) + (chance(75) ? 0 : pick(7) - 3);
            return esc(std::to_string(declared) + "R") + block;
        }
        case 8: {
            std::string raw;
            for (int n = 1 + pick(8); n > 0; --n)
                raw += static_cast<char>(pick(256));
            return raw;
        }
        default:
            // A lone ESC or a bare ESC| leaves a sequence unfinished, most sharply at the end of
            // the data.
            return chance(50) ? "\x1B" : "\x1B|";
        }
    }

    std::mt19937 m_rng;
};

struct Setting {
    std::wstring model;
    int lineChars;
    int fontColumns;
    int spacing;
    int mapMode;
    int cutFormat;
    int linesToCut;
    std::vector<int> bitmaps;
    int turned;
    int rotateCode;
    int transaction;
    int barcodeResult;
    std::string top;
    std::string bottom;
};

// lineChars is set directly, not through setLineChars, so the font is the one the Setting names;
// setFontColumns then resets defaultWord and currentWord from the model. Each listed number gets
// an empty Bitmap; other numbers have none.
void apply(const Setting& s, TestPrinter& p)
{
    p.recLineCharsValue = s.lineChars;
    p.setFontColumns(s.fontColumns);
    p.spacing = s.spacing;
    p.mapMode = s.mapMode;
    p.cutFormatValue = s.cutFormat;
    p.linesToCut = s.linesToCut;
    for (int n : s.bitmaps)
        p.bitmaps[n] = new Bitmap();
    p.turnedValue = s.turned;
    p.rotateCode = s.rotateCode;
    p.transaction = s.transaction;
    p.barcodeResult = s.barcodeResult;
    p.topLogo = wide(s.top);
    p.bottomLogo = wide(s.bottom);
}

struct Outcome {
    int result;
    std::vector<std::string> segments;
    size_t bitmaps;
    size_t placeholders;
    bool endsAtNormalPrint;
};

// A fresh printer, parser and request on each call, so the validating and printing runs of one
// case share no state.
Outcome parse(const Setting& s, const std::string& bytes, int validate)
{
    TestPrinter printer(s.model);
    apply(s, printer);
    MByteBuffer data = bufferOf(bytes);
    PrintRequest request;
    MData parser(printer);
    Outcome out;
    out.result = parser.parseData(validate, data, request);
    out.placeholders = 0;
    for (const auto& segment : request.segments) {
        out.segments.push_back(bytesOf(*segment));
        out.placeholders += isBitmapPlaceholder(segment) ? 1 : 0;
    }
    out.bitmaps = request.bitmaps.size();
    // Compares the word the parser last set through setCurrentAttributes with the default word.
    out.endsAtNormalPrint = printer.currentWord == printer.defaultWord;
    return out;
}

// Placeholder bytes count too.
size_t totalBytes(const Outcome& o)
{
    size_t n = 0;
    for (const std::string& s : o.segments)
        n += s.size();
    return n;
}

std::string hexOf(const std::string& s)
{
    return printersim::hex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(ParserFuzz, EndsAgreesAndStaysBounded)
{
    // Keys come in the map's order, so which model a draw picks depends on that order as well as
    // the seed.
    buildModelRegistry();
    std::vector<std::wstring> keys;
    for (const auto& entry : modelRegistry)
        keys.push_back(entry.first);

    Generator g(SEED);
    int validCases = 0;
    for (int n = 0; n < CASES; ++n) {
        Setting s;
        s.model = keys[g.pick(static_cast<int>(keys.size()))];
        const ModelInfo& m = registryModel(s.model);
        // pick(fontBColumns - 9) gives 0 to fontBColumns - 10; with 56 columns, lineChars runs
        // from 10 to 56. A model needs at least ten font B columns.
        s.lineChars = 10 + g.pick(m.fontBColumns - 9);
        // The same font rule setLineChars applies.
        s.fontColumns = s.lineChars > m.fontAColumns ? m.fontBColumns : m.fontAColumns;
        // Spacing 17 to 180, map mode 1 to 4, cut format 1 to 3 and 0 to 11 lines to the cut.
        s.spacing = 17 + g.pick(164);
        s.mapMode = 1 + g.pick(4);
        s.cutFormat = 1 + g.pick(3);
        s.linesToCut = g.pick(12);
        for (int b = 1; b <= 20; ++b) {
            if (g.chance(20))
                s.bitmaps.push_back(b);
        }
        s.turned = g.chance(20) ? 1 : 0;
        // Turned printing reaches the barcode builder only with 0x1103, as test_parser shows.
        s.rotateCode = g.chance(50) ? 0x103 : 0x1103;
        s.transaction = g.pick(2);
        s.barcodeResult = g.pick(2);
        s.top = g.data(4);
        s.bottom = g.data(4);
        std::string bytes = g.data(30);
        if (g.chance(50))
            bytes = g.mutate(bytes);

        SCOPED_TRACE(testing::Message() << "case " << n << ": " << hexOf(bytes) << "| top "
                                        << hexOf(s.top) << "| bottom " << hexOf(s.bottom));
        // Same setting and bytes, parsed once validating and once printing.
        const Outcome validated = parse(s, bytes, 1);
        const Outcome printed = parse(s, bytes, 0);

        EXPECT_TRUE(validated.result == 0 || validated.result == 106 || validated.result == 111)
            << validated.result;
        EXPECT_NE(111, printed.result);
        // Data that validates must also print with 0 and the same segment bytes.
        if (validated.result == 0) {
            ++validCases;
            EXPECT_EQ(0, printed.result);
            EXPECT_EQ(validated.segments, printed.segments);
        }

        for (const Outcome* o : {&validated, &printed}) {
            EXPECT_EQ(o->placeholders, o->bitmaps);
            EXPECT_TRUE(o->endsAtNormalPrint);
            // Each byte read, logo bytes included, ends at most one line: its
            // filler, a terminator and a few commands. A logo is read once per
            // call, and once more per call of the other logo inside it.
            const size_t logos = 1 + s.top.size() + s.bottom.size();
            // Example: 10 bytes, a 2-byte top and 3-byte bottom logo: logos 6, read 11 * 36 = 396;
            // with 42 columns and 42 characters perByte is 148, so at most 58608 bytes.
            const size_t read = (bytes.size() + 1) * logos * logos;
            const size_t perByte = s.fontColumns + s.lineChars + 64;
            EXPECT_LE(totalBytes(*o), read * perByte);
        }
        // Stops at the first failing case, so its trace stands alone.
        if (HasFailure())
            break;
    }
    // The generator reaches both outcomes, or the agreement above checks little.
    EXPECT_GT(validCases, CASES / 20);
    EXPECT_LT(validCases, CASES - CASES / 20);
}

} // namespace
