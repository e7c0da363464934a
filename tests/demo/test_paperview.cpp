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
