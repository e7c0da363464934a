// PrintBarCode through the printer object, against the simulated printer: the commands of every
// symbology the models build, the sizes in MapMode units, what the model refuses (nothing is
// printed), and barcodes turned by RotateSpecial or printed during a 90-degree rotation.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "golden.h"

using namespace printertest;
using ::testing::ElementsAreArray;

namespace {

// Loopback address 127.0.0.131.
const int kAddress = 131;

const long kAlignLeft = -1, kAlignCentre = -2, kAlignRight = -3;
const long kTextNone = -11, kTextAbove = -12, kTextBelow = -13;

class Barcodes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(p.readyAndWarm(entry, printer)); }
  void TearDown() override { EXPECT_EQ(p.close(), 0); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrBarcode");
  GoldenPrinter p;
};

struct BarcodeCase {
  const char* name;
  std::wstring data;
  long symbology, height, width, alignment, textPosition;
  std::vector<std::string> commands;  // without the feed that follows every barcode
};

// ZEB-M21 in dots (MapMode 1); the model's "Code A" code set for Code 128.
const BarcodeCase kSymbologies[] = {
    {"UpcA", L"01234567890", 101, 162, 300, kAlignCentre, kTextBelow,
     {"ESC a 01", "GS H 02", "GS f 01", "GS h A2", "GS w 03", "GS k 41 0B [01234567890]",
      "ESC a 00"}},
    {"UpcEExpanded", L"123456", 102, 100, 200, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 64", "GS w 03", "GS k 42 0B [01234500006]", "ESC a 00"}},
    {"Ean8", L"1234567", 103, 80, 250, kAlignRight, kTextAbove,
     {"ESC a 02", "GS H 01", "GS f 01", "GS h 50", "GS w 03", "GS k 44 07 [1234567]",
      "ESC a 00"}},
    {"Ean13", L"123456789012", 104, 120, 500, kAlignLeft, kTextBelow,
     {"ESC a 00", "GS H 02", "GS f 01", "GS h 78", "GS w 05", "GS k 43 0C [123456789012]",
      "ESC a 00"}},
    // Symbologies without a width table: height and width clamped.
    {"ItfClamped", L"1234", 106, 300, 1, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h FF", "GS w 02", "GS k 46 04 [1234]", "ESC a 00"}},
    {"CodabarStartAndStopAdded", L"123", 107, 5, 9, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 0A", "GS w 06", "GS k 47 05 [A123A]", "ESC a 00"}},
    {"Code39StarsAdded", L"ABC", 108, 60, 100, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 3C", "GS w 02", "GS k 45 05 [*ABC*]", "ESC a 00"}},
    {"Code93", L"ABC-1", 109, 60, 500, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 3C", "GS w 03", "GS k 48 05 [ABC-1]", "ESC a 00"}},
    {"Code128CodeSets", L"AB12", 110, 60, 10, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 3C", "GS w 06", "GS k 49 08 [{BAB{A12]", "ESC a 00"}},
    {"Code128Parsed", L"{BAB", 123, 50, 3, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 32", "GS w 03", "GS k 49 04 [{BAB]", "ESC a 00"}},
    // Data as bytes: no code page.
    {"Pdf417AnyBytes", std::wstring(L"\x80\xFF" L"A"), 201, 40, 2, kAlignLeft, kTextNone,
     {"ESC a 00", "GS H 00", "GS h 28", "GS w 02", "GS k 4B 03 [\\x80\\xFFA]", "ESC a 00"}},
};

// The feed after a barcode: the line spacing (28 dots) less the line height (24).
const char* const kFeedAfter = "ESC J 04";

TEST_F(Barcodes, EverySymbologyTheModelsBuild) {
  for (const BarcodeCase& c : kSymbologies) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(p.printBarCode(c.data, c.symbology, c.height, c.width, c.alignment,
                             c.textPosition),
              0);
    std::vector<std::string> expected = c.commands;
    expected.push_back(kFeedAfter);
    EXPECT_THAT(p.taken(), ElementsAreArray(expected));
  }
}

TEST_F(Barcodes, SizesComeInMapModeUnits) {
  // Metric: 20 mm high is 160 dots, 38.1 mm wide 305 dots (module width 3).
  ASSERT_EQ(p.so.setNumber(kMapMode, 4), 0);
  ASSERT_EQ(p.printBarCode(L"01234567890", 101, 2000, 3810, kAlignLeft, kTextNone), 0);
  EXPECT_THAT(p.taken(),
              ElementsAreArray({"ESC a 00", "GS H 00", "GS h A0", "GS w 03",
                                "GS k 41 0B [01234567890]", "ESC a 00", kFeedAfter}));
}

TEST_F(Barcodes, WhatTheModelRefusesPrintsNothing) {
  const struct {
    const char* name;
    std::wstring data;
    long symbology, height, width, alignment, textPosition;
  } cases[] = {
      {"UnsupportedSymbology", L"1234", 105, 50, 2, kAlignLeft, kTextNone},
      {"NumericAlignment", L"01234567890", 101, 50, 2, 0, kTextNone},
      {"BadTextPosition", L"01234567890", 101, 50, 2, kAlignLeft, -14},
      {"Ean8TooWide", L"1234567", 103, 50, 513, kAlignLeft, kTextNone},
      {"UpcATooHigh", L"01234567890", 101, 1201, 2, kAlignLeft, kTextNone},
      {"ItfOddDigits", L"12345", 106, 50, 2, kAlignLeft, kTextNone},
      {"UpcANotDigits", L"0123456789A", 101, 50, 2, kAlignLeft, kTextNone},
      {"Code128ParsedOutOfItsSet", std::wstring(L"{C\x64", 3), 123, 50, 2, kAlignLeft,
       kTextNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.printBarCode(c.data, c.symbology, c.height, c.width, c.alignment,
                             c.textPosition),
              106);
    EXPECT_THAT(p.taken(), ::testing::IsEmpty());
  }
  // And the printer prints on.
  ASSERT_EQ(p.printBarCode(L"1234", 106, 50, 2, kAlignLeft, kTextNone), 0);
  EXPECT_THAT(p.taken(), ::testing::Contains("GS k 46 04 [1234]"));
}

TEST_F(Barcodes, StationAndState) {
  EXPECT_EQ(p.printBarCode(L"1234", 106, 50, 2, kAlignLeft, kTextNone, 1), 106);
  ASSERT_EQ(p.enable(false), 0);
  EXPECT_EQ(p.printBarCode(L"1234", 106, 50, 2, kAlignLeft, kTextNone), OPOS_E_DISABLED);
  ASSERT_EQ(p.enable(true), 0);
  ASSERT_TRUE(waitUntil([&] { return !p.object->printStateException(); }, 10000));
  EXPECT_THAT(p.taken(), ::testing::Not(::testing::Contains(::testing::HasSubstr("GS k"))));
}

// The barcode as a rotated page builds it: left aligned (the page places it), no feed after it.
std::vector<std::string> upcAOnPage(const char* textPosition, const char* font) {
  std::vector<std::string> out = {"ESC a 00", textPosition};
  if (font) out.push_back(font);
  for (const char* c : {"GS h 64", "GS w 03", "GS k 41 0B [01234567890]", "ESC a 00"})
    out.push_back(c);
  return out;
}

TEST_F(Barcodes, RotateSpecialUpsideDownTurnsOnlyTheBarcode) {
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, 0x103), 0);
  ASSERT_EQ(p.printBarCode(L"1234", 106, 50, 2, kAlignLeft, kTextNone), 0);
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({settingsM21(true),
                                     {"ESC a 00", "GS H 00", "GS h 32", "GS w 02",
                                      "GS k 46 04 [1234]", "ESC a 00", kFeedAfter}})));
  // What follows prints upright again.
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                {"ESC ! 00", "GS B 00", "TEXT x", "LF"}})));
}

struct TurnedCase {
  const char* name;
  long rotateSpecial;
  const char* direction;
};

class TurnedOnAPage : public Barcodes, public ::testing::WithParamInterface<TurnedCase> {};

TEST_P(TurnedOnAPage, RotateSpecialLeftOrRightPrintsAPageOfItsOwn) {
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, GetParam().rotateSpecial), 0);
  ASSERT_EQ(p.printBarCode(L"01234567890", 101, 100, 300, kAlignCentre, kTextBelow), 0);
  // One barcode alone stands in the middle of the paper: (100 + 512) / 2 = 306 dots; the area is
  // as long as the barcode is wide (300 dots).
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({{"ESC ! 00", "GS B 00", "ESC L",
                                      "ESC W 00 00 00 00 00 02 2C 01", GetParam().direction,
                                      "ESC $ 00 00", "GS $ 32 01"},
                                     upcAOnPage("GS H 02", "GS f 01"),
                                     {"FF"}})));
  // The rotation ended with the barcode; the next print has its settings again.
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                {"ESC ! 00", "GS B 00", "TEXT x", "LF"}})));
}

INSTANTIATE_TEST_SUITE_P(Directions, TurnedOnAPage,
                         ::testing::Values(TurnedCase{"Right", 0x101, "ESC T 33"},
                                           TurnedCase{"Left", 0x102, "ESC T 31"}),
                         [](const ::testing::TestParamInfo<TurnedCase>& info) {
                           return info.param.name;
                         });

class RotatedPage : public Barcodes, public ::testing::WithParamInterface<bool> {};

TEST_P(RotatedPage, BarcodesTurnWithTheTextWhenRotatePrintSaysSo) {
  ASSERT_EQ(p.setAsync(GetParam()), 0);
  ASSERT_EQ(p.rotatePrint(0x1101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(p.printBarCode(L"01234567890", 101, 100, 300, kAlignLeft, kTextNone), 0);
  ASSERT_EQ(p.printNormal(L"cd\n"), 0);
  EXPECT_THAT(p.taken(), ::testing::IsEmpty()) << "collected until the rotation ends";
  ASSERT_EQ(p.rotatePrint(1), 0);
  if (GetParam()) {
    ASSERT_TRUE(p.waitForCompleted(1));
  }
  // A line at 28 dots; the barcode after it: 28 + 100 + 3 = 131, then 131 + 3 - 24 + 28 = 138;
  // the second line at 166.
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({{"ESC ! 00", "GS B 00", "ESC L",
                                      "ESC W 00 00 00 00 00 02 2C 01", "ESC T 33",
                                      "ESC $ 00 00", "GS $ 1C 00", "TEXT ab",
                                      "ESC $ 00 00", "GS $ 83 00"},
                                     upcAOnPage("GS H 00", nullptr),
                                     {"ESC $ 00 00", "GS $ A6 00", "TEXT cd", "FF"}})));
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, RotatedPage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Async" : "Sync";
                         });

TEST_F(Barcodes, WithoutBarcodeRotationABarcodePrintsAtOnceBeforeThePage) {
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(p.printBarCode(L"01234567890", 101, 100, 300, kAlignLeft, kTextNone), 0);
  // Unturned, as a request of its own; the settings of the rotation go first (upright). Made
  // during the rotation, it has no feed after it.
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                upcAOnPage("GS H 00", nullptr)})));
  ASSERT_EQ(p.rotatePrint(1), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray({"ESC ! 00", "GS B 00", "ESC L",
                                           "ESC W 00 00 00 00 00 02 18 00", "ESC T 33",
                                           "ESC $ 00 00", "GS $ 1C 00", "TEXT ab", "FF"}));
}

TEST_F(Barcodes, BarcodesTurnWithTheRotationThatSaidSoAndOnlyWithIt) {
  const std::string upcA = "GS k 41 0B [01234567890]";
  auto barcode = [&] {
    return p.printBarCode(L"01234567890", 101, 100, 300, kAlignLeft, kTextNone);
  };
  // Where the barcode went: printed at once, or laid out on the page when the rotation ended.
  auto printedAtOnce = [&] {
    std::vector<std::string> now = p.taken();
    EXPECT_EQ(p.rotatePrint(1), 0);
    std::vector<std::string> page = p.taken();
    EXPECT_THAT(page, ::testing::Contains("FF"));
    const bool atOnce = std::count(now.begin(), now.end(), upcA) == 1;
    const bool onThePage = std::count(page.begin(), page.end(), upcA) == 1;
    EXPECT_NE(atOnce, onThePage) << "printed exactly once";
    return atOnce;
  };

  // A rotation that turned barcodes has ended: a later one that does not say so prints them at
  // once.
  ASSERT_EQ(p.rotatePrint(0x1101), 0);
  ASSERT_EQ(p.rotatePrint(1), 0);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(barcode(), 0);
  EXPECT_TRUE(printedAtOnce()) << "after an ended barcode rotation";

  // A RotatePrint that was refused says nothing about barcodes.
  EXPECT_EQ(p.rotatePrint(0x1104), 106);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(barcode(), 0);
  EXPECT_TRUE(printedAtOnce()) << "after a refused RotatePrint";

  // Said once, it holds until the rotation ends, even when a later call continues the rotation
  // without saying it again: the barcode taken for the page prints on it.
  ASSERT_EQ(p.rotatePrint(0x1101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(barcode(), 0);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(barcode(), 0);
  {
    std::vector<std::string> now = p.taken();
    EXPECT_EQ(std::count(now.begin(), now.end(), upcA), 0);
    ASSERT_EQ(p.rotatePrint(1), 0);
    std::vector<std::string> page = p.taken();
    EXPECT_EQ(std::count(page.begin(), page.end(), upcA), 2);
  }

  // A transaction that ends in the middle of such a rotation prints the page so far; the
  // rotation goes on as it was, barcodes turned.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.rotatePrint(0x1101), 0);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(), ::testing::Contains("FF"));
  ASSERT_EQ(barcode(), 0);
  EXPECT_FALSE(printedAtOnce()) << "after the transaction";
}

TEST_F(Barcodes, ABarcodeDuringALeftRotationLeavesTheRotationLeft) {
  // RotateSpecial turns barcodes of their own, not those printed during the application's
  // rotation: that goes on, left, after the barcode.
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, 0x101), 0);
  ASSERT_EQ(p.rotatePrint(0x102), 0);
  ASSERT_EQ(p.printNormal(L"ab\n"), 0);
  ASSERT_EQ(p.printBarCode(L"01234567890", 101, 100, 300, kAlignLeft, kTextNone), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                upcAOnPage("GS H 00", nullptr)})));
  EXPECT_EQ(p.rotatePrint(0x102), 0) << "still left 90: continuing";
  ASSERT_EQ(p.printNormal(L"cd\n"), 0);
  ASSERT_EQ(p.rotatePrint(1), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray({"ESC ! 00", "GS B 00", "ESC L",
                                           "ESC W 00 00 00 00 00 02 18 00", "ESC T 31",
                                           "ESC $ 00 00", "GS $ 1C 00", "TEXT ab",
                                           "ESC $ 00 00", "GS $ 38 00", "TEXT cd", "FF"}));
}

TEST_F(Barcodes, BarcodeSequencesOfThePrintDataOnARotatedPage) {
  const std::wstring block = L"s101h100w300a-3t-12d01234567890e";
  const std::wstring sequence = ESC + L"|" + std::to_wstring(block.size()) + L"R" + block;
  // Accepted when the page turns the way RotateSpecial turns barcodes; aligned right on the page
  // (the longest line is 4 characters, 48 dots: less than the barcode's width, so at 0); its text
  // above moves it 24 dots further.
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, 0x101), 0);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"abcd\n" + sequence), 0);
  ASSERT_EQ(p.rotatePrint(1), 0);
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({{"ESC ! 00", "GS B 00", "ESC L",
                                      "ESC W 00 00 00 00 00 02 2C 01", "ESC T 33",
                                      "ESC $ 00 00", "GS $ 1C 00", "TEXT abcd",
                                      "ESC $ 00 00", "GS $ 9B 00"},
                                     upcAOnPage("GS H 01", "GS f 01"),
                                     {"FF"}})));
  // Otherwise left out.
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, 1), 0);
  ASSERT_EQ(p.rotatePrint(0x101), 0);
  ASSERT_EQ(p.printNormal(L"abcd\n" + sequence), 0);
  ASSERT_EQ(p.rotatePrint(1), 0);
  EXPECT_THAT(p.taken(), ::testing::Not(::testing::Contains(::testing::HasSubstr("GS k"))));
}

}  // namespace
