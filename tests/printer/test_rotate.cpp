// RotatePrint through the printer object, against the simulated printer: which rotations follow
// which, the page a 90-degree rotation prints (its lines laid out, turned right or left),
// 180 degrees by the printer's settings, and how a rotation meets ClearOutput, transactions and
// ValidateData; and that a request keeps the rotation it was made in while an event handler
// prints meanwhile.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <thread>
#include <vector>

#include "bitmaptest.h"
#include "golden.h"

using namespace printertest;
using ::testing::ElementsAreArray;

namespace {

// Loopback address 127.0.0.132.
const int kAddress = 132;

const long kRight90 = 0x101, kLeft90 = 0x102, kUpsideDown = 0x103, kNormal = 1;

class Rotation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(p.readyAndWarm(entry, printer)); }
  void TearDown() override { EXPECT_EQ(p.close(), 0); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrRotate");
  GoldenPrinter p;
};

// The start of a page on the ZEB-M21: the font, page mode, an area as long as the longest line
// (12 dots a character) across the whole paper (512 dots), and the direction.
std::vector<std::string> pageStart(int areaLow, int areaHigh, bool left) {
  char area[64];
  snprintf(area, sizeof area, "ESC W 00 00 00 00 00 02 %02X %02X", areaLow, areaHigh);
  return {"ESC ! 00", "GS B 00", "ESC L", area, left ? "ESC T 31" : "ESC T 33"};
}

// The position of a line, y dots across the paper.
std::vector<std::string> at(int y) {
  char down[32];
  snprintf(down, sizeof down, "GS $ %02X %02X", y & 0xFF, y >> 8);
  return {"ESC $ 00 00", down};
}

TEST_F(Rotation, WhichRotationFollowsWhich) {
  const struct {
    const char* name;
    std::vector<long> codes;
    std::vector<long> results;
  } cases[] = {
      {"UpsideDownTwice", {kUpsideDown, kUpsideDown}, {0, 0}},
      {"RightTwice", {kRight90, kRight90}, {0, 0}},
      {"LeftTwice", {kLeft90, kLeft90}, {0, 0}},
      {"UpsideDownThenRight", {kUpsideDown, kRight90}, {0, 0}},
      {"UpsideDownThenLeft", {kUpsideDown, kLeft90}, {0, 0}},
      {"RightThenLeft", {kRight90, kLeft90}, {0, 106}},
      {"LeftThenRight", {kLeft90, kRight90}, {0, 106}},
      {"RightThenUpsideDown", {kRight90, kUpsideDown}, {0, 106}},
      {"LeftThenUpsideDown", {kLeft90, kUpsideDown}, {0, 106}},
      {"NormalWithoutRotation", {kNormal}, {0}},
      {"NormalEnds", {kRight90, kNormal, kLeft90}, {0, 0, 0}},
      {"UnknownCodes", {0, 0x100, 0x104, 2}, {106, 106, 106, 106}},
      {"Flags", {0x1000 | kRight90, 0x2000 | kRight90, 0x3000 | kNormal}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.codes.size(); ++i)
      EXPECT_EQ(p.rotatePrint(c.codes[i]), c.results[i]) << "call " << i;
    ASSERT_EQ(p.clearOutput(), 0);
  }
  EXPECT_EQ(p.rotatePrint(kRight90, 1), 106) << "the receipt station only";
}

TEST_F(Rotation, ThreeLinesTurnedRight) {
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  ASSERT_EQ(p.printNormal(L"one\ntwo\n"), 0);
  ASSERT_EQ(p.printImmediate(L"three\n"), 0);
  EXPECT_THAT(p.taken(), ::testing::IsEmpty()) << "collected until the rotation ends";
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  // One line each line spacing (28 dots); the area is five characters long.
  EXPECT_THAT(p.taken(), ElementsAreArray(join({pageStart(0x3C, 0x00, false), at(28),
                                                {"TEXT one"}, at(56), {"TEXT two"}, at(84),
                                                {"TEXT three", "FF"}})));
  // The rotation is over: text prints at once again, with its settings.
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                {"ESC ! 00", "GS B 00", "TEXT x", "LF"}})));
}

TEST_F(Rotation, LinesTurnedLeftAreLaidOutToTheLongest) {
  ASSERT_EQ(p.rotatePrint(kLeft90), 0);
  // Three sections; the longest line; a right section alone; a centre section alone; a double
  // wide character (two cells, the second printing nothing); a double high line.
  ASSERT_EQ(p.printNormal(ESC + L"|bCL" + ESC + L"|N" + ESC + L"|cAC" + ESC + L"|rAR\n"), 0);
  ASSERT_EQ(p.printNormal(L"0123456789\n"), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|rAright\n"), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|cAmid\n"), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|2CW" + ESC + L"|1Cx\n"), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|3CT\n"), 0);
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  EXPECT_THAT(
      p.taken(),
      ElementsAreArray(join({pageStart(0x78, 0x00, true),
                             // L at the start, C in the middle, R at the end of ten cells.
                             at(28), {"ESC ! 08", "GS B 00", "TEXT L", "ESC ! 00", "GS B 00",
                                      "TEXT    C    R"},
                             at(56), {"TEXT 0123456789"},
                             at(84), {"TEXT      right"},
                             at(112), {"TEXT    mid"},
                             at(140), {"ESC ! 20", "GS B 00", "TEXT W", "ESC ! 00", "GS B 00",
                                       "TEXT x"},
                             // Twice the line spacing for a double high line.
                             at(196), {"ESC ! 10", "GS B 00", "TEXT T", "ESC ! 00", "GS B 00",
                                       "FF"}})));
}

TEST_F(Rotation, APageTakesAsManyLinesAsThePaperIsWide) {
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  ASSERT_EQ(p.printNormal(block(L'x', 20, 1)), 0);
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  // 18 lines of 28 dots fit in 512 dots; the rest is left out.
  std::vector<std::string> names = p.taken();
  EXPECT_EQ(positionsOf(names, "TEXT x").size(), 18u);
  EXPECT_THAT(names, ::testing::Contains("GS $ F8 01"));  // the 18th line at 504 dots
  EXPECT_EQ(names.back(), "FF");
}

TEST_F(Rotation, UpsideDownIsThePrintersOwn) {
  ASSERT_EQ(p.rotatePrint(kUpsideDown), 0);
  ASSERT_EQ(p.printNormal(L"up\n"), 0);
  // Printed at once, with settings that turn it.
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(true),
                                                {"ESC ! 00", "GS B 00", "TEXT up", "LF"}})));
  ASSERT_EQ(p.cutPaper(100), 0) << "cutting is allowed turned";
  p.taken();
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  ASSERT_EQ(p.printNormal(L"x\n"), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({settingsM21(false),
                                                {"ESC ! 00", "GS B 00", "TEXT x", "LF"}})));
}

TEST_F(Rotation, FromUpsideDownToRightTurnsRight) {
  ASSERT_EQ(p.rotatePrint(kUpsideDown), 0);
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  ASSERT_EQ(p.printNormal(L"a\n"), 0);
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({pageStart(0x0C, 0x00, false), at(28), {"TEXT a", "FF"}})));
}

TEST_F(Rotation, WhatIsRefusedDuringARotation) {
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  EXPECT_EQ(p.cutPaper(100), 106);
  EXPECT_EQ(p.transaction(11), 106);
  ASSERT_EQ(p.clearOutput(), 0);
  ASSERT_EQ(p.rotatePrint(kUpsideDown), 0);
  EXPECT_EQ(p.transaction(11), 106);
}

TEST_F(Rotation, ClearOutputDropsTheRotation) {
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  ASSERT_EQ(p.printNormal(L"lost\n"), 0);
  ASSERT_EQ(p.clearOutput(), 0);
  ASSERT_EQ(p.rotatePrint(kNormal), 0) << "no rotation any more";
  ASSERT_EQ(p.printNormal(L"after\n"), 0);
  std::vector<std::string> names = p.taken();
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("TEXT lost")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("ESC L")));
  EXPECT_THAT(names, ::testing::Contains("TEXT after"));
}

TEST_F(Rotation, TheEndOfATransactionTakesThePageAndTheRotationGoesOn) {
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(L"before\n"), 0);
  ASSERT_EQ(p.rotatePrint(kRight90), 0);
  ASSERT_EQ(p.printNormal(L"in\n"), 0);
  // A barcode the printer refuses is only left out of the page: the transaction prints.
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, kRight90), 0);
  const std::wstring bad = L"s105h50w2a-1t-11d1234e";
  ASSERT_EQ(p.printNormal(ESC + L"|" + std::to_wstring(bad.size()) + L"R" + bad), 0);
  EXPECT_THAT(p.taken(), ::testing::IsEmpty());
  ASSERT_EQ(p.transaction(12), 0);
  // The page joins the transaction as any request does: its own settings (the font) and the
  // printer's, rebuilt for the rotation, go before it.
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({{"ESC ! 00", "GS B 00", "TEXT before", "LF"},
                                     {"ESC ! 00", "GS B 00"}, settingsM21(false),
                                     pageStart(0x18, 0x00, false), at(28), {"TEXT in", "FF"}})));
  // Still turned right: what follows is collected for the next page.
  ASSERT_EQ(p.printNormal(L"more\n"), 0);
  EXPECT_THAT(p.taken(), ::testing::IsEmpty());
  ASSERT_EQ(p.rotatePrint(kNormal), 0);
  EXPECT_THAT(p.taken(), ElementsAreArray(join({pageStart(0x30, 0x00, false), at(28),
                                                {"TEXT more", "FF"}})));
}

TEST_F(Rotation, ValidateDataChecksWhatAPageCanHold) {
  const struct {
    const char* name;
    std::wstring data;
    long upright;
    long turned;
  } cases[] = {
      {"Text", L"abc\n", 0, 0},
      {"DoubleWide", ESC + L"|2Cab\n", 0, 0},
      {"Bold", ESC + L"|bCab" + ESC + L"|N\n", 0, 0},
      {"LineFeed", ESC + L"|3lF", 0, 0},
      {"Cut", ESC + L"|P", 0, 111},
      {"FeedByUnits", ESC + L"|100uF", 0, 111},
      {"Stamp", ESC + L"|sL", 111, 111},
      {"SizeOutOfRange", ESC + L"|5C", 106, 111},
      {"TwoSidedBlock", ESC + L"|1Ex", 0, 111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.validate(c.data), c.upright);
    ASSERT_EQ(p.rotatePrint(kRight90), 0);
    EXPECT_EQ(p.validate(c.data), c.turned);
    ASSERT_EQ(p.rotatePrint(kNormal), 0);
  }
  EXPECT_THAT(p.taken(), ::testing::IsEmpty()) << "nothing printed";
}

// A call whose request prints in a rotation of its own: a barcode that RotateSpecial turns
// upside down, or a picture of a 180-degree rotation, after which the printer's settings are
// upright. While that call waits for the printer, an application's event handler prints: its text
// is in the rotation in force, whatever rotation the waiting call's request prints in.
struct OwnRotationCase {
  const char* name;
  long rotateSpecial;
  long rotatePrint;  // 0: none
  bool picture;      // the call prints a picture, else a barcode
  const char* handlersText;  // the upside-down command in force as the handler's text prints
};

void PrintTo(const OwnRotationCase& c, std::ostream* os) { *os << c.name; }

const OwnRotationCase kOwnRotations[] = {
    {"BarcodeTurnedByRotateSpecial", kUpsideDown, 0, false, "ESC { 00"},
    {"PictureOfAnUpsideDownRotation", kNormal, kUpsideDown | 0x2000, true, "ESC { 01"},
};

class OwnRotation : public ::testing::TestWithParam<OwnRotationCase> {};

TEST_P(OwnRotation, AHandlersPrintMeanwhileIsInTheRotationInForce) {
  const OwnRotationCase& c = GetParam();
  const printersim::Bytes statusRequest = {0x1D, 0x72, 0x01};  // GS r 1
  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrOwnRotation");
  // A synchronous print ends waiting for the status reply: the call still runs as the handler
  // comes.
  entry.setString(L"FastSynch", L"False");
  bitmaptest::WithBitmapCalls<GoldenPrinter> p;
  ASSERT_NO_FATAL_FAILURE(p.readyAndWarm(entry, printer));
  ASSERT_EQ(p.so.setNumber(kRotateSpecial, c.rotateSpecial), 0);
  if (c.rotatePrint) {
    ASSERT_EQ(p.rotatePrint(c.rotatePrint), 0);
  }

  // The reply to the call's status request waits until a status block has brought the handler
  // in; the handler queues its text and lets the reply go.
  printer.setReply(statusRequest, {});
  long handlersResult = -1;
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || handlersResult != -1) return;
    p.setAsync(true);
    handlersResult = p.printNormal(L"handler\n");
    p.setAsync(false);
    printer.clearReplies();
    std::optional<std::uint8_t> reply =
        printersim::transmitStatus(printer.family(), printer.condition(), 1);
    if (reply) printer.send(printersim::Bytes{*reply});
  });
  std::thread nudge([&] {
    if (printer.waitForCommand("GS r 01", 10000))
      printer.change([](printersim::Condition& cond) { cond.paperNearEnd = true; });
  });
  const long result =
      c.picture ? p.printMemoryBitmap(bitmaptest::memoryText(bitmaptest::bmpOf(
                                          bitmaptest::framedArt(16, 8), 1)),
                                      1, bitmaptest::kAsIs, bitmaptest::kLeft)
                : p.printBarCode(L"1234", 106, 50, 2, -1, -11);
  nudge.join();
  p.co->setOnInvoke(nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(handlersResult, 0) << "the handler came while the call waited";

  ASSERT_TRUE(waitForPrinted(printer, "TEXT handler"));
  const std::vector<std::string> names = goldenNames(printer.commands());
  const size_t text = positionsOf(names, "TEXT handler").front();
  std::string inForce;
  for (size_t i = 0; i < text; ++i)
    if (names[i].rfind("ESC { ", 0) == 0) inForce = names[i];
  EXPECT_EQ(inForce, c.handlersText);
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, OwnRotation, ::testing::ValuesIn(kOwnRotations),
                         [](const ::testing::TestParamInfo<OwnRotationCase>& info) {
                           return info.param.name;
                         });

}  // namespace
