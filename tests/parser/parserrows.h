// The parser's table of rows: print data, line metrics, printer set-up and
// mode in, the request's segments (as command names through the simulator's
// tokenizer) and the result out. The parser tests run them through the
// parser's printer seam; the printer tests run them through a real printer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "parsertest.h"

namespace parsertest {

// Chooses how a row is run. Every PRINT row in these tables expects result 0. VALIDATE rows expect
// 0, 106 or 111, and the row names pair 106 with "invalid but coercible" and 111 with "does not
// validate".
enum Mode { PRINT, VALIDATE };

// Line metrics of a row. The expected output follows fontColumns: centring "ab" gives text(20,
// "ab") on on42 and text(27, "ab") with 56 font columns, which is (columns − 2) / 2 in both cases.
struct Geometry {
    int lineChars;
    int fontColumns;
    // Dots per line, as the feed rows show. With 30, a feed of 301 dots expects ten lines (ESC d
    // 0A, 0x0A = 10, 300 dots) and one dot (ESC J 01). With 24, a feed of 240 dots expects exactly
    // ten lines and no dots.
    int spacing;
};

// The default geometry of Row. Its 42 columns are filled exactly by 21 double-wide characters.
inline const Geometry on42 = {42, 42, 30};
// A narrow line for the rows where sections collide or overflow. "a", a centred "bc" and a right
// "d" expect "a   bc   d", ten characters, with "bc" starting at column (10 − 2) / 2 = 4.
inline const Geometry on10 = {10, 10, 30};

// One case: data goes in under mode on a printer described by geometry, setup and model, and the
// parser must give back result and segments. Because a Row is aggregate-initialised in field
// order, a row that changes model must also spell out geometry and setup, as the two-colour rows
// do with on42, nullptr.
struct Row {
    const char* name;
    Mode mode;
    std::string data;
    int result;
    // Expected output, one list of command names per segment. A stored bitmap ends the current
    // segment and takes one of its own, as the bitmap rows show.
    Segments segments;
    Geometry geometry = on42;
    // Changes the TestPrinter for this row. nullptr means the row needs no set-up.
    std::function<void(TestPrinter&)> setup = nullptr;
    // The printer model. Only the two-colour rows change it, and with it their expected opening
    // becomes familyBFont instead of font().
    const wchar_t* model = L"ZEB-M21";
};

// Font A, normal print: the font command, and the attribute command of the
// plain word, on a family A model.
inline const std::string FONT_A = "ESC ! 00";
// The attribute command sent with each font command in the expected output. The reverse row
// expects GS B 01 in its place.
inline const std::string NO_REVERSE = "GS B 00";

// The opening pair the rows expect on the default model. The 56-column row sends "ESC ! 01"
// instead of FONT_A.
inline std::vector<std::string> font() { return {FONT_A, NO_REVERSE}; }

// Takes head by value, so the caller's list is left as it was, and returns it with tail appended.
// This lets a row write one flat segment as font() followed by its own commands.
inline std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The block of an ESC|#R sequence with its length.
inline std::string barcode(const std::string& block)
{
    // Puts esc of the block's byte count plus R in front of the block. The 29 characters of
    // blockRows' block give esc("29R") followed by the block.
    return esc(std::to_string(block.size()) + "R") + block;
}

inline std::function<void(TestPrinter&)> cutFormat(int format)
{
    // Captures format by value. The function rows expect 1 to make every cut partial (GS V 01), 3
    // to make every cut whole (GS V 00), and 2 to cut as the sequence asks.
    return [format](TestPrinter& p) { p.cutFormatValue = format; };
}

inline std::function<void(TestPrinter&)> logos(const std::string& top, const std::string& bottom)
{
    // Both logos pass through wide and may themselves hold escape sequences. The logo rows use
    // this to make logos call each other or themselves, and expect the call to be dropped where it
    // closes a cycle.
    return [top, bottom](TestPrinter& p) {
        p.topLogo = wide(top);
        p.bottomLogo = wide(bottom);
    };
}

inline std::function<void(TestPrinter&)> storedBitmaps(std::vector<int> numbers)
{
    // Captures the numbers by value and stores a new Bitmap under each. A number that is not
    // listed is never stored, and the rows expect a call to it to print nothing.
    return [numbers](TestPrinter& p) {
        for (int n : numbers)
            p.bitmaps[n] = new Bitmap();
    };
}

inline std::vector<Row> layoutRows()
{
    // Twenty-one characters, printed double wide, take exactly the 42 columns of on42, so one more
    // x must wrap to the next line.
    const std::string x21(21, 'x');
    return {
        {"centre section on 42", PRINT, esc("cA") + "ab\n", 0,
         {with(font(), {text(20, "ab"), "LF"})}},
        {"centre section on 42 in a font of 56 columns", PRINT, esc("cA") + "ab\n", 0,
         {{"ESC ! 01", NO_REVERSE, text(27, "ab"), "LF"}}, {42, 56, 30}},
        {"left, centre and right on 10", PRINT, "a" + esc("cA") + "bc" + esc("rA") + "d\n", 0,
         {with(font(), {text("a   bc   d"), "LF"})}, on10},
        {"a right section that overflows moves whole to the next line", PRINT,
         "abcdef" + esc("rA") + "xyzw\n", 0,
         {with(font(), {text("abcdef"), "LF", text(6, "xyz"), FONT_A, NO_REVERSE, text("w"), "LF"})},
         on10},
        {"a right section alone is ended with the line", PRINT,
         esc("rA") + "0123456789X\n", 0,
         {with(font(), {text("0123456789"), "LF", text(9, "X"), "LF"})}, on10},
        {"double wide: the 21st character fits 42 columns", PRINT, esc("2C") + x21 + "\n", 0,
         {with(font(), {"ESC ! 20", NO_REVERSE, text(x21), "LF", FONT_A, NO_REVERSE})}},
        {"double wide: the 22nd character wraps", PRINT, esc("2C") + x21 + "x\n", 0,
         {with(font(), {"ESC ! 20", NO_REVERSE, text(x21), "LF", FONT_A, NO_REVERSE, "ESC ! 20",
                        NO_REVERSE, text("x"), "LF", FONT_A, NO_REVERSE})}},
        {"attributes leave a section at normal print and come back in the next", PRINT,
         esc("bC") + "a" + esc("cA") + "b\n", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, text("a"), FONT_A, NO_REVERSE, text(3, ""),
                        "ESC ! 08", NO_REVERSE, text("b"), "LF", FONT_A, NO_REVERSE})},
         on10},
        {"ESC|N goes back to the left section at normal print", PRINT,
         esc("cA") + esc("bC") + "a" + esc("N") + "b\n", 0,
         {with(font(), {FONT_A, NO_REVERSE, text("b   "), "ESC ! 08", NO_REVERSE, text("a"),
                        FONT_A, NO_REVERSE, "LF"})},
         on10},
        {"ESC|N resets attributes and size in the same section", PRINT,
         esc("bC") + esc("2C") + "a" + esc("N") + "b\n", 0,
         {with(font(), {"ESC ! 28", NO_REVERSE, text("a"), FONT_A, NO_REVERSE, text("b"), "LF"})}},
        {"CR ends a line, CR LF ends it once, a CR on an empty line feeds nothing", PRINT,
         "\rab\r\ncd\r\r\n\n", 0, {with(font(), {text("ab"), "LF", text("cd"), "CR", "LF", "LF"})}},
        {"a trailing text goes out without filler or terminator", PRINT, "abc", 0,
         {with(font(), {text("abc")})}},
        {"a trailing centre text goes out without filler", PRINT, esc("cA") + "ab", 0,
         {with(font(), {text("ab")})}},
        {"a trailing attribute is ended with the font command", PRINT, esc("bC") + "ab", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, text("ab"), FONT_A, NO_REVERSE})}},
    };
}

// Character attributes. Most sequences get a PRINT row for the commands sent and a VALIDATE row
// for the result returned.
inline std::vector<Row> attributeRows()
{
    // The font command of the two-colour models.
    const std::vector<std::string> familyBFont = {FONT_A, NO_REVERSE, "ESC r 00"};
    return {
        {"ESC|!bC clears bold", PRINT, esc("bC") + "a" + esc("!bC") + "b\n", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, text("a"), FONT_A, NO_REVERSE, text("b"), "LF"})}},
        {"ESC|!bC is valid", VALIDATE, esc("bC") + "a" + esc("!bC") + "b\n", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, text("a"), FONT_A, NO_REVERSE, text("b"), "LF"})}},
        {"ESC|!lA prints left-aligned", PRINT, esc("!lA") + "ab\n", 0,
         {with(font(), {text("ab"), "LF"})}},
        {"ESC|!lA does not validate", VALIDATE, esc("!lA") + "ab\n", 111,
         {with(font(), {text("ab"), "LF"})}},
        {"ESC|0uC prints a thin underline", PRINT, esc("0uC") + "a\n", 0,
         {with(font(), {"ESC ! 80", "ESC - 01", NO_REVERSE, text("a"), "LF", FONT_A, NO_REVERSE})}},
        {"ESC|0uC is invalid but coercible", VALIDATE, esc("0uC") + "a\n", 106,
         {with(font(), {"ESC ! 80", "ESC - 01", NO_REVERSE, text("a"), "LF", FONT_A, NO_REVERSE})}},
        {"ESC|uC prints the thick underline", PRINT, esc("uC") + "a\n", 0,
         {with(font(), {"ESC ! 80", "ESC - 02", NO_REVERSE, text("a"), "LF", FONT_A, NO_REVERSE})}},
        {"ESC|3uC is invalid but coercible", VALIDATE, esc("3uC"), 106, {font()}},
        {"ESC|iC: no model prints italics", VALIDATE, esc("iC") + "a", 111,
         {with(font(), {text("a")})}},
        {"ESC|iC is dropped in print mode", PRINT, esc("iC") + "a", 0, {with(font(), {text("a")})}},
        {"ESC|rC without a second colour", VALIDATE, esc("rC") + "a", 111,
         {with(font(), {text("a")})}},
        {"ESC|rC on a two-colour model", PRINT, esc("rC") + "a", 0,
         {with(familyBFont, {FONT_A, NO_REVERSE, "ESC r 01", "ESC C 00", text("a"), FONT_A, NO_REVERSE,
                       "ESC r 00"})},
         on42, nullptr, L"ZEB-M22"},
        {"ESC|2rC is invalid but coercible", VALIDATE, esc("2rC"), 106, {familyBFont}, on42, nullptr,
         L"ZEB-M22"},
        {"ESC|!rC does not validate", VALIDATE, esc("!rC"), 111, {familyBFont}, on42, nullptr,
         L"ZEB-M22"},
        {"ESC|rvC prints reverse", PRINT, esc("rvC") + "a", 0,
         {with(font(), {FONT_A, "GS B 01", text("a"), FONT_A, NO_REVERSE})}},
        {"ESC|rvC is valid", VALIDATE, esc("rvC") + esc("!rvC"), 0, {font()}},
        {"ESC|1rvC does not validate", VALIDATE, esc("1rvC"), 111, {font()}},
        {"ESC|tbC: no model prints subscript", VALIDATE, esc("tbC"), 111, {font()}},
        {"ESC|tpC: no model prints superscript", VALIDATE, esc("tpC"), 111, {font()}},
        {"ESC|4C prints double wide and high", PRINT, esc("4C") + "a", 0,
         {with(font(), {"ESC ! 30", NO_REVERSE, text("a"), FONT_A, NO_REVERSE})}},
        {"ESC|5C leaves the size", PRINT, esc("3C") + esc("5C") + "a", 0,
         {with(font(), {"ESC ! 10", NO_REVERSE, text("a"), FONT_A, NO_REVERSE})}},
        {"ESC|5C is invalid but coercible", VALIDATE, esc("5C"), 106, {font()}},
        {"ESC|C is invalid but coercible", VALIDATE, esc("C"), 106, {font()}},
        {"ESC|!2C does not validate", VALIDATE, esc("!2C"), 111, {font()}},
        {"ESC|7hC prints the widest the model has", PRINT, esc("7hC") + "a", 0,
         {with(font(), {"ESC ! 20", NO_REVERSE, "GS ! 50", text("a"), FONT_A, NO_REVERSE})}},
        {"ESC|7hC is invalid but coercible", VALIDATE, esc("7hC"), 106, {font()}},
        {"ESC|3vC prints triple high", PRINT, esc("3vC") + "a", 0,
         {with(font(), {"ESC ! 10", NO_REVERSE, "GS ! 02", text("a"), FONT_A, NO_REVERSE})}},
        {"ESC|0vC is invalid but coercible", VALIDATE, esc("0vC"), 106, {font()}},
        {"ESC|6hC ESC|6vC is valid", VALIDATE, esc("6hC") + esc("6vC"), 0, {font()}},
        {"seven characters six times as wide fill 42 columns, the eighth wraps", PRINT,
         esc("6hC") + "12345678\n", 0,
         {with(font(), {"ESC ! 20", NO_REVERSE, "GS ! 50", text("1234567"), "LF", FONT_A,
                        NO_REVERSE, "ESC ! 20", NO_REVERSE, "GS ! 50", text("8"), "LF", FONT_A,
                        NO_REVERSE})}},
        {"ESC|X is no sequence", VALIDATE, esc("X") + "a", 111, {with(font(), {text("a")})}},
        {"ESC|!N does not validate", VALIDATE, esc("!N"), 111, {font()}},
        {"ESC|2N does not validate", VALIDATE, esc("2N"), 111, {font()}},
    };
}

inline std::vector<Row> functionRows()
{
    // Same line as on42 but with 24 dots of spacing, so a feed of 240 dots is a whole number of
    // lines.
    const Geometry spacing24 = {42, 42, 24};
    // Returns a separate setup for each row that writes the given map mode. Mode 3 expects 1483
    // units to become 301 dots. Mode 4 is paired with the largest int to reach the feed cap.
    auto mapMode = [](int mode) { return [mode](TestPrinter& p) { p.mapMode = mode; }; };
    // In the cap rows, ESC d 90 and ESC J 0F are 144 lines of 30 dots plus 15 dots, 4335 dots in
    // all, which is 255 times 17.
    return {
        {"ESC|150P cuts whole", PRINT, esc("150P"), 0, {with(font(), {"GS V 00"})}},
        {"ESC|150P is invalid but coercible", VALIDATE, esc("150P"), 106, {font()}},
        {"ESC|50P cuts partly", PRINT, esc("50P"), 0, {with(font(), {"GS V 01"})}},
        {"ESC|P cuts whole", PRINT, esc("P"), 0, {with(font(), {"GS V 00"})}},
        {"ESC|0P cuts nothing", PRINT, esc("0P"), 0, {font()}},
        {"cut format 1 makes every cut partial", PRINT, esc("P") + esc("0P"), 0,
         {with(font(), {"GS V 01", "GS V 01"})}, on42, cutFormat(1)},
        {"cut format 3 makes every cut whole", PRINT, esc("30P"), 0, {with(font(), {"GS V 00"})},
         on42, cutFormat(3)},
        {"cut format 2 cuts as asked", PRINT, esc("30P"), 0, {with(font(), {"GS V 01"})}, on42,
         cutFormat(2)},
        {"ESC|fP feeds to the cutter first", PRINT, esc("fP"), 0,
         {with(font(), {"ESC d 04", "GS V 00"})}},
        {"ESC|sP feeds, cuts and stamps (no model has a stamp)", PRINT, esc("sP"), 0,
         {with(font(), {"ESC d 04", "GS V 00"})}},
        {"ESC|sP without a stamp does not validate", VALIDATE, esc("sP"), 111,
         {with(font(), {"ESC d 04", "GS V 00"})}},
        {"ESC|xP is no cut", VALIDATE, esc("xP"), 111, {font()}},
        {"ESC|fxP is no cut", PRINT, esc("fxP"), 0, {font()}},
        {"a cut ends the line first", PRINT, "ab" + esc("P") + "cd", 0,
         {with(font(), {text("ab"), "LF", "GS V 00", text("cd")})}},
        {"ESC|sL: no model has a stamp", VALIDATE, esc("sL"), 111, {font()}},

        {"ESC|3lF feeds 3 lines", PRINT, esc("3lF"), 0, {with(font(), {"ESC d 03"})}},
        {"ESC|lF feeds one line", PRINT, esc("lF"), 0, {with(font(), {"ESC d 01"})}},
        {"ESC|0lF feeds nothing", PRINT, esc("0lF"), 0, {font()}},
        {"301 dots feed 10 lines and 1 dot", PRINT, esc("301uF"), 0,
         {with(font(), {"ESC d 0A", "ESC J 01"})}},
        {"1483 thousandths of an inch are 301 dots", PRINT, esc("1483uF"), 0,
         {with(font(), {"ESC d 0A", "ESC J 01"})}, on42, mapMode(3)},
        {"100 dots feed as dots", PRINT, esc("100uF"), 0, {with(font(), {"ESC J 64"})}},
        {"a multiple of the spacing feeds lines", PRINT, esc("240uF"), 0,
         {with(font(), {"ESC d 0A"})}, spacing24},
        {"the longest feed is 255 lines of the tightest spacing", PRINT, esc("99999999999lF"), 0,
         {with(font(), {"ESC d 90", "ESC J 0F"})}},
        {"a huge feed in units stops at the longest feed", PRINT, esc("2147483647uF"), 0,
         {with(font(), {"ESC d 90", "ESC J 0F"})}, on42, mapMode(4)},
        {"a feed ends the line first", PRINT, "ab" + esc("2lF"), 0,
         {with(font(), {text("ab"), "LF", "ESC d 02"})}},
        {"ESC|3F is no feed", VALIDATE, esc("3F"), 111, {font()}},
        {"ESC|3llF is no feed", VALIDATE, esc("3llF"), 111, {font()}},
    };
}

inline std::vector<Row> bitmapRows()
{
    // In the expected BITMAP commands, the second number is the stored number minus one and the
    // first counts the bitmaps sent: {5, 20} gives "BITMAP 0 4" then "BITMAP 1 19". A missing 2
    // between 1 and 3 is skipped without using up a count.
    return {
        {"ESC|5B without a stored bitmap prints nothing", PRINT, esc("5B"), 0, {font()}},
        {"ESC|5B without a stored bitmap is valid", VALIDATE, esc("5B"), 0, {font()}},
        {"ESC|21B does not validate", VALIDATE, esc("21B"), 111, {font()}},
        {"ESC|21B is dropped", PRINT, esc("21B"), 0, {font()}, on42, storedBitmaps({20})},
        {"ESC|B does not validate", VALIDATE, esc("B"), 111, {font()}},
        {"a stored bitmap splits the segments", PRINT, "ab" + esc("5B") + "cd\n", 0,
         {with(font(), {text("ab"), "LF"}), {"BITMAP 0 4"}, {text("cd"), "LF"}}, on42,
         storedBitmaps({5})},
        {"two bitmaps in a row leave no empty segment", PRINT, esc("5B") + esc("20B"), 0,
         {font(), {"BITMAP 0 4"}, {"BITMAP 1 19"}}, on42, storedBitmaps({5, 20})},
        {"a bitmap without a stored picture between stored ones", PRINT,
         esc("1B") + esc("2B") + esc("3B"), 0, {font(), {"BITMAP 0 0"}, {"BITMAP 1 2"}}, on42,
         storedBitmaps({1, 3})},
    };
}

inline std::vector<Row> syntaxRows()
{
    // "\x1B" "bC" is written as two literals, because a single "\x1BbC" would read b as part of
    // the hex escape.
    return {
        {"a sequence cut off before its letter is dropped", PRINT, "ab\x1B|12", 0,
         {with(font(), {text("ab")})}},
        {"a sequence cut off before its letter does not validate", VALIDATE, "ab\x1B|12", 111,
         {with(font(), {text("ab"), "UNKNOWN 1B 7C", text("12")})}},
        {"a bad sequence takes the byte that breaks it", PRINT, "a\x1B|12\nb", 0,
         {with(font(), {text("ab")})}},
        {"a bad sequence prints as characters when validating", VALIDATE, "a\x1B|12\nb", 111,
         {with(font(), {text("a"), "UNKNOWN 1B 7C", text("12"), "LF", text("b")})}},
        {"three small letters break a sequence", PRINT, "a" + esc("abcD") + "b", 0,
         {with(font(), {text("aDb")})}},
        {"ESC and | alone print", PRINT, "ab\x1B|", 0,
         {with(font(), {text("ab"), "UNKNOWN 1B 7C"})}},
        {"ESC and | alone are valid", VALIDATE, "ab\x1B|", 0,
         {with(font(), {text("ab"), "UNKNOWN 1B 7C"})}},
        {"an ESC without | is a character", PRINT, "a\x1B" "bC", 0,
         {with(font(), {text("a"), "UNKNOWN 1B 62", text("C")})}},
        {"! with a command other than C does not validate", VALIDATE, esc("!3lF"), 111,
         {with(font(), {"ESC d 03"})}},
        {"! with a command other than C is ignored in print mode", PRINT, esc("!3lF"), 0,
         {with(font(), {"ESC d 03"})}},
    };
}

inline std::vector<Row> blockRows()
{
    // A barcode block of 29 characters, which ends in e. The rows also use shortened copies of it
    // that lose the e or one of its fields.
    const std::string block = "s104h162w2a-2t-13d0123456789e";
    auto turned = [](int code) {
        // Writes turnedValue 1 and the given rotateCode to the printer. The one row that uses it
        // expects the barcode not to validate.
        return [code](TestPrinter& p) {
            p.turnedValue = 1;
            p.rotateCode = code;
        };
    };
    // The number before E counts the bytes the block takes. "3E" removes "xyz" and leaves "abcd"
    // on the line, and "9E" with only three bytes left drops the rest of the data.
    return {
        {"ESC|#E on a model without the two-sided part skips its block", PRINT,
         "ab" + esc("3E") + "xyzcd\n", 0, {with(font(), {text("abcd"), "LF"})}},
        {"ESC|#E on a model without the two-sided part is valid", VALIDATE,
         "ab" + esc("3E") + "xyzcd\n", 0, {with(font(), {text("abcd"), "LF"})}},
        {"ESC|#E sets the working attributes when they changed", PRINT,
         esc("bC") + esc("1E") + "x", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, FONT_A, NO_REVERSE})}},
        {"ESC|E does not validate", VALIDATE, esc("E") + "a", 111, {with(font(), {text("a")})}},
        {"ESC|0E does not validate", VALIDATE, esc("0E") + "a", 111, {with(font(), {text("a")})}},
        {"ESC|#E longer than the data drops the rest", PRINT, "a" + esc("9E") + "bcd", 0,
         {with(font(), {text("a")})}},
        {"ESC|#E longer than the data does not validate", VALIDATE, "a" + esc("9E") + "bcd", 111,
         {with(font(), {text("a")})}},

        {"a barcode the printer cannot build prints nothing", PRINT,
         "ab" + barcode(block) + "cd\n", 0, {with(font(), {text("ab"), "LF", text("cd"), "LF"})}},
        {"a barcode the printer cannot build does not validate", VALIDATE, barcode(block), 111,
         {font()}},
        {"ESC|R does not validate", VALIDATE, esc("R") + "a", 111, {with(font(), {text("a")})}},
        {"ESC|#R longer than the data drops the rest", PRINT, "a" + esc("99R") + "bcd", 0,
         {with(font(), {text("a"), "LF"})}},
        {"ESC|#R longer than the data does not validate", VALIDATE, esc("99R") + "bcd", 111,
         {font()}},
        {"a barcode block without its e", VALIDATE, barcode("s104h162w2a-2t-13d0123x") + "z",
         111, {with(font(), {text("z")})}},
        {"a barcode block without all five fields", VALIDATE, barcode("s104h162w2a-2d0123e"),
         111, {font()}},
        {"a barcode while printing upside down without barcode rotation", VALIDATE,
         barcode(block), 111, {font()}, on42, turned(0x103)},
    };
}

inline std::vector<Row> logoRows()
{
    // Logos are written into the data where they are called. In the VALIDATE rows that call the
    // other logo, "T" + esc("bL") + "t" + esc("bL") with "B" expects "TBtB".
    return {
        {"logos are printed where they are called", PRINT,
         esc("tL") + "a\n" + esc("bL"), 0, {with(font(), {text("TOPa"), "LF", text("END")})},
         on42, logos("TOP", "END")},
        {"a logo is parsed as print data", PRINT, esc("tL") + "a", 0,
         {with(font(), {"ESC ! 08", NO_REVERSE, text("Ta"), FONT_A, NO_REVERSE})}, on42,
         logos(esc("bC") + "T", "")},
        {"an empty logo prints nothing", VALIDATE, "a" + esc("tL") + "b", 0,
         {with(font(), {text("ab")})}},
        {"a logo calling the other logo works", VALIDATE, esc("tL") + "\n", 0,
         {with(font(), {text("TBtB"), "LF"})}, on42, logos("T" + esc("bL") + "t" + esc("bL"), "B")},
        {"a logo called twice in a row works", VALIDATE, esc("tL") + esc("tL"), 0,
         {with(font(), {text("TT")})}, on42, logos("T", "")},
        {"a logo calling itself is dropped there", PRINT, "a" + esc("tL") + "b\n", 0,
         {with(font(), {text("aTb"), "LF"})}, on42, logos("T" + esc("tL"), "")},
        {"a logo calling itself does not validate", VALIDATE, "a" + esc("tL") + "b\n", 111,
         {with(font(), {text("aTb"), "LF"})}, on42, logos("T" + esc("tL"), "")},
        {"logos calling each other are dropped at the cycle", PRINT, esc("tL") + "\n", 0,
         {with(font(), {text("TB"), "LF"})}, on42, logos("T" + esc("bL"), "B" + esc("tL"))},
        {"logos calling each other do not validate", VALIDATE, esc("bL") + "\n", 111,
         {with(font(), {text("BT"), "LF"})}, on42, logos("T" + esc("bL"), "B" + esc("tL"))},
        {"ESC|2tL does not validate", VALIDATE, esc("2tL"), 111, {font()}, on42, logos("T", "")},
    };
}

// Every table, by name.
struct RowTable {
    const char* name;
    // Rows in the order they are listed in their table.
    std::vector<Row> rows;
};

// Builds all seven tables anew on each call, so every caller gets its own rows and its own setup
// functions.
inline std::vector<RowTable> rowTables()
{
    return {{"line layout", layoutRows()},        {"character attributes", attributeRows()},
            {"cuts, feeds and stamps", functionRows()}, {"bitmaps", bitmapRows()},
            {"escape syntax", syntaxRows()},      {"two-sided and barcode blocks", blockRows()},
            {"logos", logoRows()}};
}

} // namespace parsertest
