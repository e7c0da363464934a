// The demo's view of what a printer received: the paper an ESC/POS printer makes of the commands,
// and the decoded listing beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paperview.h"
#include "tokenizer.h"

namespace {

using namespace std::string_literals;
using printersim::Bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

std::vector<printersim::Command> commands(const std::string& s) {
  return printersim::tokenize(printersim::Family::A, bytes(s));
}

// A row as "text" or "text <style, style>", a cut as "[full cut]".
std::vector<std::string> shown(const std::vector<paperview::Row>& rows) {
  std::vector<std::string> out;
  for (const paperview::Row& r : rows) {
    if (r.cut) {
      out.push_back("[" + r.text + "]");
      continue;
    }
    std::string styles;
    for (const std::string& s : r.styles) styles += (styles.empty() ? " <" : ", ") + s;
    out.push_back(r.text + styles + (styles.empty() ? "" : ">"));
  }
  return out;
}

struct PaperCase {
  const char* what;
  std::string data;
  int columns;
  std::vector<std::string> rows;
};

class Paper : public testing::TestWithParam<PaperCase> {};

TEST_P(Paper, Rows) {
  const PaperCase& c = GetParam();
  EXPECT_THAT(shown(paperview::rows(commands(c.data), c.columns)), ElementsAreArray(c.rows)) << c.what;
}

const std::string ESC = "\x1B", GS = "\x1D";

INSTANTIATE_TEST_SUITE_P(
    Commands, Paper,
    testing::Values(
        PaperCase{"a line is printed by its line feed", "abc\ndef", 10, {"abc"}},
        PaperCase{"an empty line feeds a blank row", "\n\nx\n", 10, {"", "", "x"}},
        PaperCase{"print mode bits", ESC + "!\x08" + "b\n" + ESC + "!\x30" + "w\n" + ESC + "!\x00"s + "n\n",
                  10, {"b <bold>", "w  <double width, double height>", "n"}},
        PaperCase{"bold and underline by their own commands",
                  ESC + "E\x01" + "b" + ESC + "E\x00"s + ESC + "-\x02" + "u\n" + ESC + "-0" + "n\n", 10,
                  {"bu <bold, underline>", "n"}},
        PaperCase{"GS ! sizes, reverse and font B",
                  GS + "!\x21" + "x" + GS + "!\x00"s + GS + "B\x01" + "r" + GS + "B\x00"s + ESC + "!\x01" + "f\n",
                  10, {"x  rf <width x3, double height, reverse, font B>"}},
        PaperCase{"ESC @ ends every style", ESC + "!\x38" + ESC + "@" + "x\n", 10, {"x"}},
        PaperCase{"alignment places the line", ESC + "a\x01" + "ab\n" + ESC + "a2" + "ab\n" + ESC + "a\x00"s + "ab\n",
                  10, {"    ab", "        ab", "ab"}},
        PaperCase{"a line longer than the paper wraps", "abcdefghijkl\n", 10, {"abcdefghij", "kl"}},
        PaperCase{"a double-width character that does not fit wraps whole",
                  "abcdefghi" + ESC + "!\x20" + "X\n", 10, {"abcdefghi", "X  <double width>"}},
        PaperCase{"ESC d feeds lines, printing what is buffered", "a" + ESC + "d\x03" + ESC + "d\x01", 10,
                  {"a", "", "", ""}},
        PaperCase{"ESC J feeds dots in whole lines of the spacing",
                  ESC + "3\x1E" + "a" + ESC + "J\x3C" + ESC + "J\x1E" + ESC + "J\x00"s, 10, {"a", "", ""}},
        PaperCase{"cuts, the buffered line printed first",
                  "a" + GS + "V\x00"s + GS + "V\x01" + GS + "V\x42\x00"s + GS + "V0", 10,
                  {"a", "[full cut]", "[partial cut]", "[partial cut]", "[full cut]"}},
        PaperCase{"a feed-and-cut feeds first", ESC + "3\x1E" + GS + "V\x41\x3C", 10, {"", "", "[full cut]"}},
        PaperCase{"a tab goes to the next multiple of eight", "a\tb\n", 20, {"a       b"}},
        PaperCase{"status requests and the drawer pulse print nothing",
                  "a" + GS + "r\x01" + std::string("\x10\x04\x01", 3) + ESC + "p" + "\x00\x64\x64"s +
                      "b\n",
                  10, {"ab"}}),
    [](const testing::TestParamInfo<PaperCase>& info) { return "case" + std::to_string(info.index); });

// Pictures: the dots of ESC * bands (with their feeds and the upside-down switch between them),
// raster images and stored images, as block characters of 12 x 24 dots, two halves high.
const std::string kUpper = "\xE2\x96\x80", kLower = "\xE2\x96\x84", kFull = "\xE2\x96\x88";
const std::string kLeft = "\xE2\x96\x8C", kRight = "\xE2\x96\x90";

// An ESC * 33 band of 24-dot columns, each column given by its three bytes.
std::string band(const std::vector<std::string>& columns) {
  std::string s = ESC + "*" + "\x21" + static_cast<char>(columns.size()) + "\x00"s;
  for (const std::string& c : columns) s += c;
  return s;
}

TEST(PaperPictures, BandsRasterAndStoredImagesShowAsBlocks) {
  const std::string top(3, '\x00'), upper = "\xFF\xF0\x00"s, lower = "\x00\x00\xFF"s, full = "\xFF\xFF\xFF";
  // Two bands of 24 columns: the left half of the first black in its upper 12 rows, the right
  // half in its lower 12; the second band black all over, of which the feed takes 6 rows and its
  // last black row the rest.
  std::vector<std::string> first(12, upper), second(24, full);
  first.insert(first.end(), 12, lower);
  const std::string bands = ESC + "{\x00"s + band(first) + ESC + "J\x18" + ESC + "{\x00"s + band(second) + ESC +
                            "J\x06" + ESC + "J\x04";
  EXPECT_THAT(shown(paperview::rows(commands(bands + "x\n"), 10)),
              ElementsAre(kUpper + kLower + " <picture 24 x 48 dots>", kFull + kFull, "x"));

  // A raster image 24 dots wide, centred: its first 8 dots black in 12 rows, then 12 white rows.
  std::string raster = ESC + "a\x01" + GS + "v0\x00\x03\x00\x18\x00"s;
  for (int row = 0; row < 24; ++row) raster += row < 12 ? "\xFF\x00\x00"s : std::string(3, '\x00');
  // A stored image of 8 x 8 dots, black, printed at double size: 16 x 16 dots.
  const std::string stored = ESC + "a\x00"s + GS + "*\x01\x01" + std::string(8, '\xFF') + GS + "/\x03";
  EXPECT_THAT(shown(paperview::rows(commands(raster + stored), 10)),
              ElementsAre("    " + kUpper + "  <picture 24 x 24 dots>", kFull + kUpper + " <picture 16 x 16 dots>"));

  // A picture the service centred comes as white columns in front of it, as many as half the
  // paper (10 columns of 12 dots) left beside it: the note gives its own size.
  std::vector<std::string> centred(50, top);
  centred.insert(centred.end(), 20, full);
  EXPECT_THAT(shown(paperview::rows(commands(band(centred)), 10)),
              ElementsAre("    " + kFull + kFull + " <picture 20 x 24 dots, centred>"));

  // A picture at the end of the data still shows; the listing sums the dots up.
  EXPECT_EQ(paperview::rows(commands(band({full})), 10).size(), 1u);
  EXPECT_THAT(paperview::listing(commands(band({full, top}) + GS + "v0\x31\x01\x00\x02\x00\xFF\x00"s), 60),
              ElementsAre("ESC * 21 02 00  image band 2x24, 50% black",
                          "GS v 0 31 01 00 02 00 raster image 16x2, 50% black"));
}

// Bits of a symbol as bars: two modules a column.
std::string barsOf(const std::string& modules) {
  std::string s;
  for (size_t i = 0; i < modules.size(); i += 2) {
    const bool left = modules[i] == '1', right = i + 1 < modules.size() && modules[i + 1] == '1';
    s += left && right ? kFull : left ? kLeft : right ? kRight : " ";
  }
  return s;
}

TEST(PaperBarcodes, BarsByModuleWithTheirTextWhereHriSaysSo) {
  // Code 128 "0042" in code set A: start A, 0, 0, 4, 2, the check character (103 + 1*16 + 2*16 +
  // 3*20 + 4*18 = 283, 77 modulo 103) and the stop.
  const std::string modules = "11010000100" "10011101100" "10011101100" "11001001110" "11001110010"
                              "11110111010" "1100011101011";
  const std::string bars = barsOf(modules);  // 79 modules: 40 columns
  const std::string symbol = GS + "k\x49\x06{A0042", code128 = GS + "h\x30" + GS + "w\x06" + symbol;
  EXPECT_THAT(shown(paperview::rows(commands(ESC + "a\x01" + GS + "H\x02" + code128), 42)),
              ElementsAre(" " + bars + " <barcode Code 128, 48 dots high, module 6>", " " + bars,
                          spaces(19) + "0042"));
  // Text above and below; none after ESC @.
  EXPECT_THAT(shown(paperview::rows(commands(GS + "H3" + code128 + ESC + "@" + symbol), 42)),
              ElementsAre(spaces(18) + "0042", bars + " <barcode Code 128, 48 dots high, module 6>", bars,
                          spaces(18) + "0042", bars + " <barcode Code 128, 162 dots high, module 3>", bars,
                          bars, bars, bars, bars, bars));

  // EAN-13 with its check digit worked out: 95 modules are wider than 42 columns, so two make
  // half a column.
  const auto ean = paperview::rows(commands(GS + "H\x02" + GS + "h\x18" + GS + "k\x43\x0C" + "400638133393"), 42);
  ASSERT_EQ(ean.size(), 2u);
  size_t columns = 0;
  for (char c : ean[0].text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(columns, 24u);
  EXPECT_EQ(ean[1].text, spaces(5) + "4006381333931");

  // Symbologies not drawn here say so, with their data as the text.
  EXPECT_THAT(shown(paperview::rows(commands(GS + "H\x02" + GS + "h\x18" + GS + "k\x45\x05*ABC*"), 42)),
              ElementsAre("(Code 39 bars not drawn) <barcode Code 39, 24 dots high, module 3>",
                          spaces(9) + "*ABC*"));
  EXPECT_THAT(paperview::listing(commands(GS + "H\x02" + GS + "f\x01" + code128), 60),
              ElementsAre("GS H 02         barcode text below", "GS f 01         barcode text font B",
                          "GS h 30         barcode height 48 dots", "GS w 06         barcode module 6 dots",
                          "GS k 49 06      barcode Code 128 \"{A0042\""));
}

TEST(PaperFrame, FramesTheRowsWithFullWidthDoubleWidthAndUnderlinedCharacters) {
  const auto lines = paperview::paper(
      commands("ab\n" + ESC + "!\x20" + "W x\n" + ESC + "!\x80" + "u\n" + GS + "V\x00"s + "rest"), 6);
  EXPECT_THAT(lines, ElementsAre("+------+",                                     //
                                 "|ab    |",                                     //
                                 "|\xEF\xBC\xB7\xE3\x80\x80\xEF\xBD\x98|  double width",  // Ｗ　ｘ
                                 "|u\xCC\xB2     |  underline",                  // u with a low line
                                 "+- - - +",  // too narrow for the words
                                 // The print mode outlasts the cut.
                                 "|r\xCC\xB2" "e\xCC\xB2" "s\xCC\xB2" "t\xCC\xB2" "  |  underline (in the buffer, no line end yet)",
                                 ":      :  (not cut)"));
  EXPECT_EQ(paperview::paper(commands(GS + "V\x01"), 20).back(), "+- - partial cut - - +");
}

TEST(Listing, LeavesOutStatusRequestsAndExplainsTheRest) {
  const std::string data = "Total" + std::string(5, ' ') + "9.99" + std::string(6, '=') + "a\"b\n" + GS +
                           "r\x01" + std::string("\x10\x04\x01", 3) + ESC + "!\x38" + ESC + "p" +
                           std::string("\x01\x32\x64", 3) + GS + "V\x00"s;
  EXPECT_THAT(paperview::listing(commands(data), 60),
              ElementsAre("TEXT \"Total{5 sp}9.99{6 x =}a\\x22b\"", "LF              print the line",
                          "ESC ! 38        bold, double size",
                          "ESC p 01 32 64  drawer pulse, pin 5, 100/200 ms",
                          "GS V 00         full cut"));
  // Lines longer than the column end in "..".
  EXPECT_THAT(paperview::listing(commands("abcdefghijklmnop"), 10), ElementsAre("TEXT \"ab.."));
}

TEST(SideBySide, PadsTheLeftColumn) {
  EXPECT_THAT(paperview::sideBySide({"ab", "abcdef", "c"}, {"1", "2"}, 4),
              ElementsAre("ab    1", "ab..  2", "c"));
}

}  // namespace
