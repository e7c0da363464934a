// Bitmaps through the printer object, as a control object calls it, against the simulated
// printer: the commands it receives for pictures of every depth, from a file (through the real
// Dithra.dll) and from memory, sizes and alignments, the model's bit-image forms, the printer's
// downloaded-image cache, pictures stored in the printer, SetBitmap with ESC|#B, logos, and
// pictures whose headers lie.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bitimage.h"
#include "bitmap.h"
#include "printpath.h"
#include "bitmaptest.h"
#include "dibimage.h"
#include "modelinfo.h"
#include "objectmap.h"
#include "units.h"

using namespace printertest;
using namespace bitmaptest;
using mutil::MRefPtr;
using ::testing::ElementsAreArray;

namespace {

// Loopback addresses 127.0.0.51 to 127.0.0.55 and 127.0.0.151 to 127.0.0.158.
const int kAddress = 51;
const int kScaleAddress = 52;
const int kWideAddress = 53;
const int kSideBySideAddresses[2] = {54, 55};
const int kLineWidthAddresses[2] = {151, 152};
// Wide pictures turned by 180 degrees, left and right by 90: the ZEB-M21 and the ZOK-D20 each.
const int kTurnedWideAddresses[3][2] = {{153, 154}, {155, 156}, {157, 158}};

const long kMapMode = 8013;
const long kRecLineChars = 8016;
const long kRecLineWidth = 8020;
const long kMapDots = 1;
const long kMapTwips = 2;
const long kMapEnglish = 3;
const long kMapMetric = 4;

const std::wstring ESC = L"\x1B";

using BitmapPrinter = WithBitmapCalls<PrintingPrinter>;

// The settings command of the ZEB-M21 in normal print (it follows every picture).
const std::vector<std::string> kSettings = {"ESC = 01", "ESC J 00", "ESC a 00", "ESC t 00",
                                            "ESC ! 00", "GS B 00",  "ESC { 00", "ESC 3 1C"};

std::vector<std::string> withSettings(std::vector<std::string> names) {
  names.insert(names.end(), kSettings.begin(), kSettings.end());
  return names;
}

// The ZEB-M21's feed after a picture: line spacing 28 dots, character height 24.
const char* const kFeed = "ESC J 04";

// A picture that is not symmetric in either direction.
Art letterArt() {
  return {
      "##########..........",
      "#........#..........",
      "#...##...#....####..",
      "#...##...#....#..#..",
      "#........#....####..",
      "##########..........",
  };
}

// A ZEB-M21 on TCP, made ready per test.
class Bitmaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer)); }
  void TearDown() override { EXPECT_EQ(p.close(), 0); }

  // Waits until the printer received the settings that follow a picture (or the text given).
  bool waitForEnd(const std::string& last = "ESC 3 1C", size_t count = 1) {
    return waitForPrinted(printer, last, count);
  }
  std::wstring file(const std::wstring& name, const Art& art, int bitsPerPixel = 24) {
    return writeFile(dir, name, bmpOf(art, bitsPerPixel));
  }
  // A picture built here for one of the model's modes, printed as one print call.
  MRefPtr<Bitmap> buildFor(int modeIndex, const Art& art, int width, int alignment,
                           const BitmapLayout& layout) {
    dtest::Bytes bytes = bmpOf(art, 24);
    DibImage image;
    int error = 0;
    EXPECT_TRUE(image.loadMemory(memoryText(bytes), error)) << error;
    MRefPtr<Bitmap> bitmap(
        new Bitmap(p.object->getTrace(), p.object->getModel()->bitImageModes[modeIndex].get()));
    EXPECT_TRUE(bitmap->buildBitmap(L"", width, alignment, &image, layout));
    return bitmap;
  }
  // Prints a picture built here as PrintBitmap would; the failure, 0 when none.
  long printBuilt(const MRefPtr<Bitmap>& bitmap) {
    MRefPtr<PrintRequest> request(new PrintRequest());
    request->addBitmap(bitmap);
    try {
      p.object->printOrEnqueue(OposPrinter::PRINT_SYNC, request);
    } catch (mutil::MOposException* e) {
      const long rc = e->getResultCode();
      delete e;
      return rc;
    }
    return 0;
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrBitmap");
  BitmapPrinter p;
  testsupport::TempDir dir;
};

// ---- depths, files and memory -----------------------------------------------------------------

class Depths : public Bitmaps, public ::testing::WithParamInterface<int> {};

TEST_P(Depths, FileAndMemoryPrintThePictureDotForDot) {
  // 20 x 30 as it is: one band of 24 rows and one of 6, each with its feed, then the feed to the
  // next line and the printer's settings.
  const Art art = framedArt(20, 30);
  const dtest::Bytes bytes = bmpOf(art, GetParam());
  const std::vector<std::string> golden =
      withSettings({"ESC { 00", "ESC * 21 14 00", "ESC J 18", "ESC { 00", "ESC * 21 14 00",
                    "ESC J 06", kFeed});

  ASSERT_EQ(p.printBitmap(writeFile(dir, L"picture.bmp", bytes), kAsIs, kLeft), 0)
      << p.extended();
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer), ElementsAreArray(golden));
  Received fromFile = received(printer);
  ASSERT_EQ(fromFile.pictures.size(), 1u);
  EXPECT_EQ(fromFile.pictures[0], art) << show(fromFile.pictures[0]);

  printer.clearRecording();
  ASSERT_EQ(p.printMemoryBitmap(memoryText(bytes), 1, kAsIs, kLeft), 0) << p.extended();
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer), ElementsAreArray(golden));
  Received fromMemory = received(printer);
  ASSERT_EQ(fromMemory.pictures.size(), 1u);
  EXPECT_EQ(fromMemory.pictures[0], art) << show(fromMemory.pictures[0]);
}

INSTANTIATE_TEST_SUITE_P(BitsPerPixel, Depths, ::testing::Values(1, 4, 8, 24),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Bits" + std::to_string(info.param);
                         });

TEST_F(Bitmaps, SynchronousAndAsynchronousPrintTheSame) {
  const std::wstring picture = file(L"letter.bmp", letterArt());
  ASSERT_EQ(p.printBitmap(picture, 60, kCentre), 0);
  ASSERT_TRUE(waitForEnd());
  const std::vector<std::string> sync = printCommands(printer);
  const printersim::Bytes syncBytes = printBytes(printer);

  printer.clearRecording();
  ASSERT_EQ(p.setAsync(true), 0);
  ASSERT_EQ(p.printBitmap(picture, 60, kCentre), 0);
  ASSERT_TRUE(p.waitForCompleted(1));
  EXPECT_EQ(p.completed().size(), 1u);
  EXPECT_EQ(printCommands(printer), sync);
  EXPECT_EQ(printBytes(printer), syncBytes);
}

// ---- widths and alignments ----------------------------------------------------------------------

struct AlignmentCase {
  const char* name;
  long mapMode;
  long width;      // in MapMode units
  long alignment;  // in MapMode units, or -1, -2, -3
  int offset;      // dots from the paper's edge to the picture
};

class Alignments : public Bitmaps, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(Alignments, PlaceThePictureOnTheLine) {
  // RecLineChars 40 of a 42-column font of 12-dot characters: the line lies 12 dots from the
  // paper's edge; the 20 x 6 picture is printed 200 dots wide (each pixel 10 x 10 dots).
  const AlignmentCase& c = GetParam();
  ASSERT_EQ(p.so.setNumber(kRecLineChars, 40), 0);
  ASSERT_EQ(p.so.setNumber(kMapMode, c.mapMode), 0);
  const Art art = letterArt();
  ASSERT_EQ(p.printBitmap(file(L"letter.bmp", art), c.width, c.alignment), 0) << p.extended();
  ASSERT_TRUE(waitForEnd());

  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  const Art expected = placed(magnified(art, 10), c.offset, c.offset + 200);
  EXPECT_EQ(r.pictures[0], expected) << show(r.pictures[0]);
  char header[32];
  std::snprintf(header, sizeof header, "ESC * 21 %02X %02X", (c.offset + 200) & 0xFF,
                (c.offset + 200) >> 8);
  EXPECT_THAT(printCommands(printer),
              ElementsAreArray(withSettings(
                  {"ESC { 00", header, "ESC J 18", "ESC { 00", header, "ESC J 18", "ESC { 00",
                   header, "ESC J 0C", kFeed})));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Alignments,
    ::testing::Values(AlignmentCase{"Left", kMapDots, 200, kLeft, 12},
                      AlignmentCase{"Centre", kMapDots, 200, kCentre, 152},
                      AlignmentCase{"Right", kMapDots, 200, kRight, 292},
                      AlignmentCase{"OffsetZero", kMapDots, 200, 0, 12},
                      AlignmentCase{"OffsetToTheLinesEnd", kMapDots, 200, 280, 292},
                      // 10 mm: (1000 x 203 + 1270) / 2540 = 80 dots; 25 mm are 200 dots.
                      AlignmentCase{"OffsetInMillimetres", kMapMetric, 2500, 1000, 92},
                      // 720 twips: (720 x 203 + 720) / 1440 = 102 dots; 1419 twips 200 dots.
                      AlignmentCase{"OffsetInTwips", kMapTwips, 1419, 720, 114}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) { return info.param.name; });

TEST_F(Bitmaps, SizesAndAlignmentsThatDoNotFitAreRefused) {
  ASSERT_EQ(p.so.setNumber(kRecLineChars, 40), 0);  // a line of 480 dots
  const std::wstring picture = file(L"letter.bmp", letterArt());
  struct Case {
    const char* name;
    long width, alignment;
    long rc, extended;
  } cases[] = {
      {"past the line's end", 200, 290, 106, 0},
      {"alignment below -3", 200, -4, 106, 0},
      {"wider than the line", 481, kLeft, 114, 206},
      {"width 0", 0, kLeft, 106, 0},
      {"negative width", -5, kLeft, 106, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.printBitmap(picture, c.width, c.alignment), c.rc) << c.name;
    EXPECT_EQ(p.extended(), c.extended) << c.name;
  }
  // The line's whole width still fits.
  EXPECT_EQ(p.printBitmap(picture, 480, kLeft), 0);
  ASSERT_TRUE(waitForEnd());
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0][0].size(), 492u);
}

TEST_F(Bitmaps, ScaledPictures) {
  // Twice as wide: every pixel 2 x 2 dots (the model prints 203 dots per inch both ways).
  const Art art = letterArt();
  ASSERT_EQ(p.printBitmap(file(L"letter.bmp", art), 40, kLeft), 0);
  ASSERT_TRUE(waitForEnd());
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], magnified(art, 2)) << show(r.pictures[0]);

  // Too tall for the sizes of a 32-bit process: 1 x 4000 pixels 500 dots wide would be 2 million
  // dot rows. Refused before the platform is asked for it, and nothing goes out.
  printer.clearRecording();
  Art column(4000, "#");
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(column, 8)), 1, 480, kLeft), 106);
  // As it is, the same picture prints: 167 bands of 24 rows (the last of 16).
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(column, 8)), 1, kAsIs, kLeft), 0);
  ASSERT_TRUE(waitForEnd());
  std::vector<std::string> names = printCommands(printer);
  EXPECT_EQ(positionsOf(names, "ESC * 21 01 00").size(), 167u);
  EXPECT_EQ(positionsOf(names, "ESC J 10").size(), 1u);
  r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], column);
}

// The width a picture may have is the width RecLineWidth reports, whatever set it last: the claim
// (the paper's whole print width), RecLineChars or the MapMode, in the MapMode's units.
void picturesAsWideAsTheLine(const std::string& model, int address, int printWidth,
                             int fontColumns) {
  printersim::Printer printer(model);
  printersim::TcpServer tcp(printer, address);
  TestRegKey entry = printerEntry(model, Line::Tcp, address, L"PtrBitmapLine");
  BitmapPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  testsupport::TempDir dir;
  // Black at its left and right edges: its first row shows where the picture lies. Low, so
  // that it prints in a band or two however wide.
  const std::wstring picture = writeFile(dir, L"frame.bmp", bmpOf(framedArt(64, 2), 24));
  auto extent = [](const Art& art) {
    const std::string& top = art.at(0);
    return std::make_pair(top.find('#'), top.rfind('#') + 1);
  };
  ModelInfo* m = p.object->getModel();
  auto toUnits = [&](long mapMode, int dots) {
    return static_cast<long>(convertLength(dots, m->unitPart(ACROSS_DOTS_TO_UNITS), mapMode));
  };
  // Prints a picture RecLineWidth wide: it is `dots` wide. One dot more is refused.
  auto fitsTheLine = [&](long mapMode, int dots) {
    SCOPED_TRACE(testing::Message() << "MapMode " << mapMode << ", " << dots << " dots");
    const long width = p.so.getNumber(kRecLineWidth);
    EXPECT_EQ(width, toUnits(mapMode, dots));
    printer.clearRecording();
    ASSERT_EQ(p.printBitmap(picture, width, kLeft), 0) << p.extended();
    ASSERT_TRUE(p.object->output().bufferedStatus(10000) == nullptr);
    Received r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u);
    auto [from, to] = extent(r.pictures[0]);
    EXPECT_EQ(to - from, static_cast<size_t>(dots));
    EXPECT_EQ(p.printBitmap(picture, toUnits(mapMode, dots + 1), kLeft), 114);
    EXPECT_EQ(p.extended(), 206);
    // From the line's right end too, the picture stays on the paper.
    printer.clearRecording();
    ASSERT_EQ(p.printBitmap(picture, width, kRight), 0) << p.extended();
    ASSERT_TRUE(p.object->output().bufferedStatus(10000) == nullptr);
    r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u);
    std::tie(from, to) = extent(r.pictures[0]);
    EXPECT_EQ(to - from, static_cast<size_t>(dots));
    EXPECT_LE(to, static_cast<size_t>(printWidth));
  };
  // Right after the claim.
  ASSERT_NO_FATAL_FAILURE(fitsTheLine(kMapDots, printWidth));
  // The line of RecLineChars characters, fewer than the font's or all of them, in any MapMode.
  ASSERT_EQ(p.so.setNumber(kRecLineChars, fontColumns - 2), 0);
  ASSERT_NO_FATAL_FAILURE(fitsTheLine(kMapDots, (fontColumns - 2) * 12));
  ASSERT_EQ(p.so.setNumber(kMapMode, kMapMetric), 0);
  ASSERT_NO_FATAL_FAILURE(fitsTheLine(kMapMetric, (fontColumns - 2) * 12));
  ASSERT_EQ(p.so.setNumber(kMapMode, kMapEnglish), 0);
  ASSERT_EQ(p.so.setNumber(kRecLineChars, fontColumns), 0);
  ASSERT_NO_FATAL_FAILURE(fitsTheLine(kMapEnglish, fontColumns * 12));
  // Claimed again in another MapMode: the print width in its units.
  ASSERT_EQ(p.enable(false), 0);
  ASSERT_EQ(p.release(), 0);
  ASSERT_EQ(p.so.setNumber(kMapMode, kMapTwips), 0);
  ASSERT_EQ(p.claim(), 0);
  printer.clearRecording();
  ASSERT_EQ(p.enable(), 0);
  ASSERT_TRUE(waitUntil([&] { return !p.object->printStateException(); }, 10000));
  ASSERT_TRUE(printer.waitForCommand("GS a 0F", 10000)) << "the end of the initialisation";
  ASSERT_NO_FATAL_FAILURE(fitsTheLine(kMapTwips, printWidth));
  EXPECT_EQ(p.close(), 0);
}

TEST(BitmapLineWidth, APictureMayBeAsWideAsRecLineWidth) {
  // ZEB-M21: 512 dots of paper, a line of 42 characters of 12 dots (504).
  picturesAsWideAsTheLine("ZEB-M21", kLineWidthAddresses[0], 512, 42);
}

TEST(BitmapLineWidth, OnTheZokD20Too) {
  // 800 dots of paper, a line of 66 characters (792).
  picturesAsWideAsTheLine("ZOK-D20", kLineWidthAddresses[1], 800, 66);
}

// A picture that fits the paper stays on it in every rotation. Pictures from RecLineWidth - 7 to
// RecLineWidth dots wide (after the claim, the whole paper), centred or from the line's right
// end, where the line of characters is narrower than the paper so the picture would start before
// its near edge: upright it starts at that edge. Inside a rotation that takes pictures, printed
// now or kept by SetBitmap and called up by the print data inside the rotation or after it,
// turned by 180 degrees it is the upright print turned; turned by 90 degrees, left or right, it
// prints after the rotation's page as it prints upright (the printer's left turn sets the same
// flag as the 180-degree one, but a picture is not turned with it).
enum class Turn { By180, Left90, Right90 };

void widePicturesInARotation(const std::string& model, int address, int printWidth, Turn turn) {
  printersim::Printer printer(model);
  printersim::TcpServer tcp(printer, address);
  TestRegKey entry = printerEntry(model, Line::Tcp, address, L"PtrBitmapTurned");
  BitmapPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  testsupport::TempDir dir;
  const Art frame = framedArt(64, 2);
  const dtest::Bytes bytes = bmpOf(frame, 24);
  const std::wstring picture = writeFile(dir, L"frame.bmp", bytes);
  const long lineWidth = p.so.getNumber(kRecLineWidth);
  ASSERT_EQ(lineWidth, printWidth);

  const struct {
    Turn turn;
    long code;  // with the flag that turns pictures
    const char* name;
  } turns[] = {{Turn::By180, 0x2103, "turned by 180 degrees"},
               {Turn::Left90, 0x2102, "turned left by 90 degrees"},
               {Turn::Right90, 0x2101, "turned right by 90 degrees"}};
  const auto& rotation = turns[static_cast<int>(turn)];
  ASSERT_EQ(rotation.turn, turn);

  auto rotate = [&](long code) { return p.so.call(L"RotatePrint", {kReceipt, code}).asLong(); };
  // The one picture the printer received, on the whole width of the paper.
  auto printed = [&](Art& out) {
    ASSERT_TRUE(p.object->output().bufferedStatus(10000) == nullptr);
    Received r = received(printer);
    printer.clearRecording();
    ASSERT_EQ(r.pictures.size(), 1u);
    ASSERT_LE(r.pictures[0].at(0).size(), static_cast<size_t>(printWidth)) << "past the paper";
    out = placed(r.pictures[0], 0, printWidth);
  };
  // Its top row is black across the picture's whole width.
  auto extent = [](const Art& art) {
    const std::string& top = art.at(0);
    return std::make_pair(top.find('#'), top.rfind('#') + 1);
  };

  enum How { Upright, PrintedNow, Stored, StoredPrintedInside };
  const struct {
    How how;
    const char* name;
  } hows[] = {{Upright, "upright"},
              {PrintedNow, "printed now"},
              {Stored, "stored by SetBitmap, printed after"},
              {StoredPrintedInside, "stored by SetBitmap, printed inside"}};
  const long alignments[] = {kCentre, kRight};
  std::map<std::pair<long, long>, Art> upright;
  for (const auto& how : hows) {
    for (long alignment : alignments) {
      for (long width = lineWidth - 7; width <= lineWidth; ++width) {
        SCOPED_TRACE(testing::Message() << model << ", "
                                        << (how.how == Upright ? "" : rotation.name)
                                        << (how.how == Upright ? "" : ", ") << how.name << ", "
                                        << (alignment == kCentre ? "centred" : "right-aligned")
                                        << ", " << width << " dots");
        Art art;
        if (how.how == Stored) {
          ASSERT_EQ(rotate(rotation.code), 0);
          ASSERT_EQ(p.setBitmap(1, picture, width, alignment), 0) << p.extended();
          ASSERT_EQ(rotate(1), 0);
          printer.clearRecording();
          ASSERT_EQ(p.printNormal(ESC + L"|1B"), 0);
        } else if (how.how == StoredPrintedInside) {
          ASSERT_EQ(rotate(rotation.code), 0);
          ASSERT_EQ(p.setBitmap(2, picture, width, alignment), 0) << p.extended();
          printer.clearRecording();
          ASSERT_EQ(p.printNormal(ESC + L"|2B"), 0);
          ASSERT_EQ(rotate(1), 0);
        } else if (how.how == PrintedNow) {
          ASSERT_EQ(rotate(rotation.code), 0);
          ASSERT_EQ(p.printMemoryBitmap(memoryText(bytes), 1, width, alignment), 0)
              << p.extended();
          // A 90-degree rotation prints its pictures after its page, when it ends.
          ASSERT_EQ(rotate(1), 0);
        } else {
          ASSERT_EQ(p.printMemoryBitmap(memoryText(bytes), 1, width, alignment), 0)
              << p.extended();
        }
        ASSERT_NO_FATAL_FAILURE(printed(art));
        const auto [from, to] = extent(art);
        EXPECT_EQ(to - from, static_cast<size_t>(width));
        const auto key = std::make_pair(alignment, width);
        if (how.how == Upright) {
          // The line's ends lie inside the paper's: the picture starts at the near edge.
          EXPECT_EQ(from, 0u);
          upright[key] = art;
        } else if (turn == Turn::By180) {
          EXPECT_EQ(art, turned(upright.at(key)));
        } else {
          EXPECT_EQ(art, upright.at(key));
        }
      }
    }
  }
  EXPECT_EQ(p.close(), 0);
}

// 512 dots of paper, a line of 42 characters of 12 dots (504); 800 dots of paper, a line of 66
// characters (792).
TEST(BitmapTurned, AWidePictureStaysOnThePaperOfTheZebM21) {
  widePicturesInARotation("ZEB-M21", kTurnedWideAddresses[0][0], 512, Turn::By180);
}

TEST(BitmapTurned, AWidePictureStaysOnThePaperOfTheZokD20) {
  widePicturesInARotation("ZOK-D20", kTurnedWideAddresses[0][1], 800, Turn::By180);
}

TEST(BitmapTurnedLeft, AWidePictureStaysOnThePaperOfTheZebM21) {
  widePicturesInARotation("ZEB-M21", kTurnedWideAddresses[1][0], 512, Turn::Left90);
}

TEST(BitmapTurnedLeft, AWidePictureStaysOnThePaperOfTheZokD20) {
  widePicturesInARotation("ZOK-D20", kTurnedWideAddresses[1][1], 800, Turn::Left90);
}

TEST(BitmapTurnedRight, AWidePictureStaysOnThePaperOfTheZebM21) {
  widePicturesInARotation("ZEB-M21", kTurnedWideAddresses[2][0], 512, Turn::Right90);
}

TEST(BitmapTurnedRight, AWidePictureStaysOnThePaperOfTheZokD20) {
  widePicturesInARotation("ZOK-D20", kTurnedWideAddresses[2][1], 800, Turn::Right90);
}

// ---- the model's resolutions ------------------------------------------------------------------

TEST(BitmapResolution, AModelWithFewerDotsDownThanAcrossPrintsPicturesLower) {
  // The ZEB-M30 prints 180 dots per inch down the paper and 203 across: a 200 x 100 picture 400
  // dots wide is 177 dot rows high (100 x 2 x 180 / 203 + 0.5), in eight bands: seven of 24 rows
  // and one of 9.
  printersim::Printer printer("ZEB-M30");
  printersim::TcpServer tcp(printer, kScaleAddress);
  TestRegKey entry = printerEntry("ZEB-M30", Line::Tcp, kScaleAddress, L"PtrBitmapM30");
  BitmapPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  testsupport::TempDir dir;
  const Art black(100, std::string(200, '#'));
  ASSERT_EQ(p.printBitmap(writeFile(dir, L"black.bmp", bmpOf(black, 8)), 400, kLeft), 0);
  // The feed to the next line is written after the bands: it comes last.
  ASSERT_TRUE(waitForPrinted(printer, "ESC J 06"));
  std::vector<std::string> names = printCommands(printer);
  std::vector<std::string> bands;
  for (int b = 0; b < 8; ++b) {
    bands.push_back("ESC { 00");
    bands.push_back("ESC * 21 90 01");
    bands.push_back(b < 7 ? "ESC J 18" : "ESC J 09");
  }
  bands.push_back("ESC J 06");  // line spacing 30 dots, characters 24
  ASSERT_GE(names.size(), bands.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + bands.size()), bands);
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], Art(177, std::string(400, '#')));

  // As it is, the picture keeps its pixels: 100 x 50 dots.
  printer.clearRecording();
  const Art small(50, std::string(100, '#'));
  ASSERT_EQ(p.printBitmap(writeFile(dir, L"small.bmp", bmpOf(small, 8)), kAsIs, kLeft), 0);
  ASSERT_TRUE(waitForPrinted(printer, "ESC J 06"));
  r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], small);
  EXPECT_EQ(p.close(), 0);
}

TEST(BitmapResolution, APictureTooWideForEveryModeIsRefused) {
  // The ZOK-D10 on 80 mm paper has a line of 53 characters of 12 dots (636 dots), but its
  // bit-image forms take at most 608 dots.
  printersim::Printer printer("ZOK-D10");
  printersim::TcpServer tcp(printer, kWideAddress);
  TestRegKey entry = printerEntry("ZOK-D10", Line::Tcp, kWideAddress, L"PtrBitmapD10");
  BitmapPrinter p;
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  const Art wide(2, std::string(620, '#'));
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(wide, 1)), 1, kAsIs, kLeft), 106);
  EXPECT_EQ(p.extended(), 0);
  const Art fits(2, std::string(608, '#'));
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(fits, 1)), 1, kAsIs, kLeft), 0);
  ASSERT_TRUE(waitForPrinted(printer, "ESC * 21 60 02"));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], fits);
  EXPECT_EQ(p.close(), 0);
}

// ---- the model's bit-image forms ----------------------------------------------------------------

struct ModeCase {
  const char* name;
  int mode;  // index into the model's six forms
  int xs, ys;
  std::vector<std::string> commands;  // before the settings
  int width, rows;                    // of the decoded picture
};

class Modes : public Bitmaps, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, EachFormCarriesThePicture) {
  // The picture is drawn at the form's scale, so that the form's dots are the base picture.
  const ModeCase& c = GetParam();
  const Art base = {"#.#.#", "##..#", ".###.", "#...#"};
  MRefPtr<Bitmap> bitmap =
      buildFor(c.mode, stretched(base, c.xs, c.ys), kAsIs, kLeft, p.object->bitmapLayout());
  ASSERT_EQ(printBuilt(bitmap), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer), ElementsAreArray(withSettings(c.commands)));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], padded(base, c.width, c.rows)) << show(r.pictures[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Modes,
    ::testing::Values(
        ModeCase{"DownloadedHalf", 0, 2, 2, {"ESC { 00", "GS * 01 01", "ESC { 00", "GS / 03", kFeed}, 8, 8},
        ModeCase{"Downloaded", 1, 1, 1, {"ESC { 00", "GS * 01 01", "ESC { 00", "GS / 00", kFeed}, 8, 8},
        ModeCase{"RasterHalf", 2, 2, 2, {"ESC { 00", "GS v 0 03 01 00 04 00"}, 8, 4},
        ModeCase{"Raster", 3, 1, 1, {"ESC { 00", "GS v 0 00 01 00 04 00"}, 8, 4},
        ModeCase{"EightDotColumns", 4, 2, 3, {"ESC { 00", "ESC * 00 05 00", "ESC J 0C", kFeed}, 5, 4},
        ModeCase{"TwentyFourDotColumns", 5, 1, 1, {"ESC { 00", "ESC * 21 05 00", "ESC J 04", kFeed}, 5, 4}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(Bitmaps, TurnedBy180DegreesThePictureIsTurnedAndPlacedFromTheOtherEdge) {
  // Bit images are exempt from the printer's upside-down print, so the picture is turned here
  // and lies as far from the right edge of the 512-dot paper as it would from the left.
  const Art art = letterArt();
  BitmapLayout layout = p.object->bitmapLayout();
  layout.upsideDown = 1;
  struct Case {
    long alignment;
    int offset;
  } cases[] = {{kLeft, 512 - 20}, {kRight, 512 - 20 - 484}, {kCentre, 512 - 20 - 242}};
  for (const Case& c : cases) {
    printer.clearRecording();
    ASSERT_EQ(printBuilt(buildFor(5, art, kAsIs, c.alignment, layout)), 0);
    ASSERT_TRUE(waitForEnd());
    Received r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u);
    EXPECT_EQ(r.pictures[0], placed(turned(art), c.offset, c.offset + 20))
        << c.alignment << show(r.pictures[0]);
  }
  // A line wider than the paper (the ZOK-D10's 636 dots on its 608) would put a right-aligned
  // picture before the paper's edge: it starts at the edge.
  {
    BitmapLayout narrow = layout;
    narrow.printWidthDots = 480;
    printer.clearRecording();
    ASSERT_EQ(printBuilt(buildFor(5, art, kAsIs, kRight, narrow)), 0);
    ASSERT_TRUE(waitForEnd());
    Received r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u);
    EXPECT_EQ(r.pictures[0], placed(turned(art), 0, 20)) << show(r.pictures[0]);
  }
  // Turned left by 90 degrees the picture is not turned (it prints after the rotated page).
  layout.sideways = 1;
  printer.clearRecording();
  ASSERT_EQ(printBuilt(buildFor(5, art, kAsIs, kLeft, layout)), 0);
  ASSERT_TRUE(waitForEnd());
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], art);
}

TEST_F(Bitmaps, RotatePrintTurnsPicturesOnlyWhenAskedTo) {
  const Art art = letterArt();
  const std::wstring picture = file(L"letter.bmp", art);
  auto rotate = [&](long code) { return p.so.call(L"RotatePrint", {kReceipt, code}).asLong(); };
  // The printer has taken everything written before it answers a status request.
  auto settle = [&] { return p.object->output().bufferedStatus(10000) == nullptr; };
  auto printedPicture = [&] {
    EXPECT_TRUE(settle());
    Received r = received(printer);
    printer.clearRecording();
    return r.pictures.size() == 1 ? r.pictures[0] : Art();
  };

  // Upside down without the bitmap flag: a picture printed now is refused, one kept for later
  // is kept upright.
  ASSERT_EQ(rotate(0x103), 0);
  EXPECT_EQ(p.printBitmap(picture, kAsIs, kLeft), 106);
  ASSERT_EQ(p.setBitmap(1, picture, kAsIs, kLeft), 0);
  ASSERT_EQ(rotate(1), 0);
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(ESC + L"|1B"), 0);
  EXPECT_EQ(printedPicture(), art);

  // With the flag, both are turned and placed from the other edge of the paper.
  ASSERT_EQ(rotate(0x2103), 0);
  printer.clearRecording();
  ASSERT_EQ(p.printBitmap(picture, kAsIs, kLeft), 0);
  EXPECT_EQ(printedPicture(), placed(turned(art), 492, 512));
  ASSERT_EQ(p.setBitmap(2, picture, kAsIs, kLeft), 0);
  ASSERT_EQ(rotate(1), 0);
  printer.clearRecording();
  ASSERT_EQ(p.printNormal(ESC + L"|2B"), 0);
  EXPECT_EQ(printedPicture(), placed(turned(art), 492, 512));

  // Turned right by 90 degrees: the picture waits for the end of the rotation and prints, as it
  // is, after the rotation's page.
  ASSERT_EQ(rotate(0x2101), 0);
  ASSERT_EQ(p.printNormal(L"page\n"), 0);
  ASSERT_EQ(p.printBitmap(picture, kAsIs, kLeft), 0);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(received(printer).pictures.empty());
  ASSERT_EQ(rotate(1), 0);
  ASSERT_TRUE(settle());
  const std::vector<std::string> names = printCommands(printer);
  const std::vector<size_t> page = positionsOf(names, "FF");
  const std::vector<size_t> bands = positionsOf(names, "ESC * 21 14 00");
  ASSERT_EQ(page.size(), 1u);
  ASSERT_FALSE(bands.empty());
  EXPECT_LT(page[0], bands[0]);
  EXPECT_EQ(printedPicture(), art);
}

// ---- the downloaded-image cache -----------------------------------------------------------------

TEST_F(Bitmaps, ADownloadedPictureIsSentOnceWhileThePrinterHoldsIt) {
  const BitmapLayout layout = p.object->bitmapLayout();
  MRefPtr<Bitmap> a = buildFor(1, {"##", "#."}, kAsIs, kLeft, layout);
  MRefPtr<Bitmap> b = buildFor(1, {"#.", ".#"}, kAsIs, kLeft, layout);
  ASSERT_NE(a->id(), b->id());
  const std::vector<std::string> download = {"ESC { 00", "GS * 01 01", "ESC { 00", "GS / 00",
                                             kFeed};
  const std::vector<std::string> printOnly = {"ESC { 00", "GS / 00", kFeed};
  struct Step {
    MRefPtr<Bitmap> bitmap;
    std::vector<std::string> commands;
  } steps[] = {{a, download}, {a, printOnly}, {b, download}, {a, download}, {a, printOnly}};
  for (const Step& s : steps) {
    printer.clearRecording();
    ASSERT_EQ(printBuilt(s.bitmap), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(printCommands(printer), ElementsAreArray(withSettings(s.commands)));
    EXPECT_EQ(p.object->lastDownloadedBitmap(), s.bitmap->id());
  }

  // A download that fails leaves the printer holding nothing known: the next print downloads.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(p.object->printStateException()); }, 10000));
  EXPECT_EQ(printBuilt(b), 114);
  EXPECT_EQ(p.object->lastDownloadedBitmap(), -1);
  printer.clearRecording();
  printer.change([](printersim::Condition& c) { c.coverOpen = false; });
  ASSERT_TRUE(waitUntil([&] { return !p.object->printStateException(); }, 10000));
  // The printer is set up again once the cover closes; that comes first, or it would land between
  // the download and its print.
  ASSERT_TRUE(printer.waitForCommand("GS P CB CB", 10000)) << "the re-initialisation";
  printer.clearRecording();
  ASSERT_EQ(printBuilt(b), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer), ElementsAreArray(withSettings(download)));

  // A new opening knows of nothing downloaded.
  EXPECT_EQ(p.close(), 0);
  ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
  EXPECT_EQ(p.object->lastDownloadedBitmap(), -1);
  ASSERT_EQ(printBuilt(b), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer), ElementsAreArray(withSettings(download)));
}

// ---- white pictures ---------------------------------------------------------------------------

TEST_F(Bitmaps, WhitePictures) {
  // A white picture still sends all its bands, every dot white.
  const Art white(30, std::string(10, '.'));
  ASSERT_EQ(p.printMemoryBitmap(memoryText(bmpOf(white, 24)), 1, kAsIs, kLeft), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_THAT(printCommands(printer),
              ElementsAreArray(withSettings({"ESC { 00", "ESC * 21 0A 00", "ESC J 18",
                                             "ESC { 00", "ESC * 21 0A 00", "ESC J 06", kFeed})));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], white);

  // A picture scaled to no dot row at all has nothing to print: the print fails.
  printer.clearRecording();
  const Art line(1, std::string(1000, '#'));
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(line, 1)), 1, 100, kLeft), 114);
  EXPECT_EQ(p.extended(), 207);
  EXPECT_EQ(p.printNormal(L"after\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT after"));
  EXPECT_TRUE(received(printer).commands.empty());
}

// ---- pictures stored in the printer ------------------------------------------------------------

TEST_F(Bitmaps, PicturesStoredInThePrinterPrintByNumberAndMode) {
  struct Case {
    const wchar_t* name;
    long rc;
    const char* command;
  } cases[] = {
      {L"flash1", 0, "FS p 01 00"},       {L"NVRAM2,3", 0, "FS p 02 03"},
      {L"flash0x0A", 0, "FS p 0A 00"},    {L"Flash1,", 0, "FS p 01 00"},
      {L"nvram255,0x1", 0, "FS p FF 01"}, {L"flash1,4", 106, nullptr},
      {L"flash-1", 106, nullptr},         {L"flash", 106, nullptr},
      {L"flash256", 106, nullptr},        {L"flash0xFFFFFFFF", 106, nullptr},
      {L"flash1x", 106, nullptr},         {L"nvram1,mode", 106, nullptr},
  };
  for (const Case& c : cases) {
    printer.clearRecording();
    const std::string name = narrow(c.name);
    ASSERT_EQ(p.printBitmap(c.name, 100, kLeft), c.rc) << name;
    if (!c.command) continue;
    ASSERT_TRUE(waitForEnd()) << name;
    EXPECT_THAT(printCommands(printer), ElementsAreArray(withSettings({c.command}))) << name;
    // The printer is asked for its status once the picture was sent.
    const std::vector<std::string> all = printer.commandNames();
    const std::vector<size_t> print = positionsOf(all, c.command);
    const std::vector<size_t> status = positionsOf(all, "GS r 01");
    ASSERT_EQ(print.size(), 1u) << name;
    ASSERT_FALSE(status.empty()) << name;
    EXPECT_GT(status.back(), print[0]) << name;
  }
  // The width is checked first, as for any picture.
  EXPECT_EQ(p.printBitmap(L"flash1", 0, kLeft), 106);

  // Kept by SetBitmap and called up by the print data.
  printer.clearRecording();
  ASSERT_EQ(p.setBitmap(4, L"nvram7,2", kAsIs, kLeft), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|4B"), 0);
  ASSERT_TRUE(waitForEnd());
  // The print data's segment before the picture: the font command the parse starts with.
  EXPECT_THAT(printCommands(printer),
              ElementsAreArray(withSettings({"ESC ! 00", "GS B 00", "FS p 07 02"})));
}

// ---- SetBitmap and ESC|#B ---------------------------------------------------------------------

TEST_F(Bitmaps, AStoredBitmapPrintsWhereThePrintDataCallsItUp) {
  const Art art = letterArt();
  ASSERT_EQ(p.setBitmap(1, file(L"letter.bmp", art), kAsIs, kCentre), 0) << p.extended();
  ASSERT_EQ(p.setBitmap(20, file(L"frame.bmp", framedArt(8, 3)), kAsIs, kLeft), 0);
  ASSERT_EQ(p.printNormal(L"A\n" + ESC + L"|1B" + L"B" + ESC + L"|20B" + ESC + L"|1BC\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT C"));
  const std::vector<std::string> names = printCommands(printer);
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 3u);
  EXPECT_EQ(r.pictures[0], placed(art, 242, 262));
  EXPECT_EQ(r.pictures[1], framedArt(8, 3));
  EXPECT_EQ(r.pictures[2], placed(art, 242, 262));
  // In the order of the data: A, the picture, B (its line ended first), the two pictures, C.
  const size_t a = positionsOf(names, "TEXT A")[0];
  const size_t b = positionsOf(names, "TEXT B")[0];
  const size_t c = positionsOf(names, "TEXT C")[0];
  const std::vector<size_t> centred = positionsOf(names, "ESC * 21 06 01");
  const std::vector<size_t> framed = positionsOf(names, "ESC * 21 08 00");
  ASSERT_EQ(centred.size(), 2u);
  ASSERT_EQ(framed.size(), 1u);
  EXPECT_LT(a, centred[0]);
  EXPECT_LT(centred[0], b);
  EXPECT_LT(b, framed[0]);
  EXPECT_LT(framed[0], centred[1]);
  EXPECT_LT(centred[1], c);
}

TEST_F(Bitmaps, TextAfterAStoredBitmapPrintsWhateverItsBytes) {
  // The text after the picture begins with the bytes 00 42 4D 00 that the request's own marks
  // of a picture once had: it is text all the same, and prints after the picture. In the
  // printer's code page the characters become those very bytes.
  ASSERT_EQ(p.so.setNumber(kMapCharacterSet, 1), 0);
  const Art art = letterArt();
  ASSERT_EQ(p.setBitmap(1, file(L"letter.bmp", art), kAsIs, kLeft), 0) << p.extended();
  const std::wstring text(L"\0BM\0TOTAL 12.50\n", 16);
  ASSERT_EQ(p.printNormal(ESC + L"|1B" + text), 0);
  ASSERT_TRUE(p.object->output().bufferedStatus(10000) == nullptr);
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], art);
  const printersim::Bytes received = printBytes(printer);
  const printersim::Bytes line = {0x00, 0x42, 0x4D, 0x00, 'T', 'O', 'T', 'A',
                                  'L',  ' ',  '1',  '2',  '.', '5', '0', 0x0A};
  const auto at = std::search(received.begin(), received.end(), line.begin(), line.end());
  ASSERT_NE(at, received.end()) << "the text after the picture";
  // After the picture's bands and the settings that follow a picture.
  const printersim::Bytes band = {0x1B, 0x2A, 0x21};
  EXPECT_LT(std::search(received.begin(), received.end(), band.begin(), band.end()), at);
}

TEST_F(Bitmaps, SetBitmapChecksItsArgumentsAndKeepsThePictureOnFailure) {
  const std::wstring good = file(L"letter.bmp", letterArt());
  ASSERT_EQ(p.setBitmap(2, good, kAsIs, kLeft), 0);
  struct Case {
    const char* name;
    long number, station;
    std::wstring file;
    long width, alignment, rc, extended;
  } cases[] = {
      {"number 0", 0, 2, good, kAsIs, kLeft, 106, 0},
      {"number 21", 21, 2, good, kAsIs, kLeft, 106, 0},
      {"journal", 2, 1, good, kAsIs, kLeft, 106, 0},
      {"alignment -4", 2, 2, good, kAsIs, -4, 106, 0},
      {"width -5", 2, 2, good, -5, kLeft, 106, 0},
      {"too wide", 2, 2, good, 513, kLeft, 114, 206},
      {"no such file", 2, 2, dir.file(L"missing.bmp"), kAsIs, kLeft, 109, 0},
      {"bad flash number", 2, 2, L"flash-2", kAsIs, kLeft, 106, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.setBitmap(c.number, c.file, c.width, c.alignment, c.station), c.rc) << c.name;
    EXPECT_EQ(p.extended(), c.extended) << c.name;
  }
  // The first print after enabling sends the settings before its data too.
  ASSERT_EQ(p.printNormal(ESC + L"|2B"), 0);
  ASSERT_TRUE(waitForEnd("ESC 3 1C", 2));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], letterArt());

  // Only an enabled printer keeps pictures.
  ASSERT_EQ(p.enable(false), 0);
  EXPECT_EQ(p.setBitmap(2, good, kAsIs, kLeft), 105);
  EXPECT_EQ(p.setLogo(1, L"x"), 105);
  EXPECT_EQ(p.printBitmap(good, kAsIs, kLeft), 105);
}

TEST_F(Bitmaps, ReplacingAStoredBitmapLeavesTheQueuedPrintItsPicture) {
  const Art first = letterArt();
  const Art second = framedArt(12, 5);
  ASSERT_EQ(p.setBitmap(3, file(L"first.bmp", first), kAsIs, kLeft), 0);
  ASSERT_EQ(p.setAsync(true), 0);
  {
    // The output thread waits for the device while the slot gets its new picture.
    DeviceHeld held(p.object);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(p.printNormal(ESC + L"|3B"), 0);
    ASSERT_EQ(p.setBitmap(3, file(L"second.bmp", second), kAsIs, kLeft), 0);
  }
  ASSERT_TRUE(p.waitForCompleted(1));
  ASSERT_EQ(p.printNormal(ESC + L"|3B"), 0);
  ASSERT_TRUE(p.waitForCompleted(2));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.pictures[0], first);
  EXPECT_EQ(r.pictures[1], second);
}

// ---- logos ----------------------------------------------------------------------------------------

TEST_F(Bitmaps, LogosPrintWhereThePrintDataCallsThemUp) {
  ASSERT_EQ(p.setLogo(1, L"TOP\n"), 0);
  ASSERT_EQ(p.setLogo(2, L"END" + ESC + L"|1B"), 0);
  ASSERT_EQ(p.setBitmap(1, file(L"frame.bmp", framedArt(8, 3)), kAsIs, kLeft), 0);
  // Another location changes nothing.
  EXPECT_EQ(p.setLogo(3, L"other\n"), 106);
  EXPECT_EQ(p.setLogo(0, L"other\n"), 106);
  ASSERT_EQ(p.printNormal(ESC + L"|tLbody\n" + ESC + L"|bL"), 0);
  ASSERT_TRUE(waitForEnd("ESC 3 1C", 2));
  const std::vector<std::string> names = printCommands(printer);
  const std::vector<size_t> top = positionsOf(names, "TEXT TOP");
  const std::vector<size_t> body = positionsOf(names, "TEXT body");
  const std::vector<size_t> end = positionsOf(names, "TEXT END");
  const std::vector<size_t> picture = positionsOf(names, "ESC * 21 08 00");
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(end.size(), 1u);
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_LT(top[0], body[0]);
  EXPECT_LT(body[0], end[0]);
  EXPECT_LT(end[0], picture[0]);
  EXPECT_TRUE(positionsOf(names, "TEXT other").empty());

  // The logo's text takes the BinaryConversion of its call.
  printer.clearRecording();
  ASSERT_EQ(p.so.setNumber(kBinaryConversion, 1), 0);
  ASSERT_EQ(p.setLogo(1, nibbles({'H', 'i', '\n'})), 0);
  ASSERT_EQ(p.so.setNumber(kBinaryConversion, 0), 0);
  ASSERT_EQ(p.printNormal(ESC + L"|tL"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT Hi"));
}

// ---- PrintMemoryBitmap -------------------------------------------------------------------------

TEST_F(Bitmaps, MemoryBitmapsTakeTheBinaryConversion) {
  const Art art = letterArt();
  const dtest::Bytes bytes = bmpOf(art, 4);
  struct Case {
    long conversion;
    std::wstring data;
  } cases[] = {{1, nibbles(bytes)}, {2, decimals(bytes)}};
  for (const Case& c : cases) {
    printer.clearRecording();
    ASSERT_EQ(p.so.setNumber(kBinaryConversion, c.conversion), 0);
    ASSERT_EQ(p.printMemoryBitmap(c.data, 1, kAsIs, kLeft), 0) << c.conversion;
    ASSERT_TRUE(waitForEnd());
    Received r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u);
    EXPECT_EQ(r.pictures[0], art) << c.conversion;
  }
  ASSERT_EQ(p.so.setNumber(kBinaryConversion, 0), 0);
  // The type is checked before the data.
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bytes), 2, kAsIs, kLeft), 114);
  EXPECT_EQ(p.extended(), 207);
}

dtest::Bytes withField(dtest::Bytes bytes, size_t offset, uint32_t value) {
  dtest::putLe32(bytes, offset, value);
  return bytes;
}

dtest::Bytes cut(dtest::Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

TEST_F(Bitmaps, HeadersThatDoNotDescribeTheirDataAreRefused) {
  // Every field of the headers comes from the application: none of these may be read past its
  // data, nor allocate what the data does not hold. Offsets: 2 file size, 14 header size, 18
  // width, 22 height, 28 bits per pixel, 30 compression, 34 image size, 46 colours used.
  const dtest::Bytes good = bmpOf(letterArt(), 8);
  dtest::Bmp shortRows = dtest::makeBmp(20, 6, 8);
  shortRows.pixels.resize(shortRows.pixels.size() - 1);
  dtest::Bmp rle = dtest::makeBmp(4, 1, 8);
  rle.compression = 1;
  rle.pixels = {4, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    dtest::Bytes data;
  } cases[] = {
      {"empty", {}},
      {"file header only", cut(good, 13)},
      {"not BM", withField(good, 0, 0x00004D41)},
      {"file size below the file header", withField(good, 2, 10)},
      {"file size past the data", withField(good, 2, static_cast<uint32_t>(good.size() + 1))},
      {"file size of 4 GB", withField(good, 2, 0xFFFFFFFF)},
      {"core header", withField(good, 14, 12)},
      {"header past the data", withField(good, 14, 0xFFFFFF00)},
      {"width 0", withField(good, 18, 0)},
      {"negative width", withField(good, 18, static_cast<uint32_t>(-20))},
      {"height 0", withField(good, 22, 0)},
      {"width of 2^31 - 1", withField(good, 18, 0x7FFFFFFF)},
      {"height of 2^31 - 1", withField(good, 22, 0x7FFFFFFF)},
      {"lowest height", withField(good, 22, 0x80000000)},
      {"2 bits per pixel", withField(good, 28, 2)},
      {"compressed as JPEG", withField(good, 30, 4)},
      {"run-length form of 24 bits", withField(bmpOf(letterArt(), 24), 30, 1)},
      {"more colours than 8 bits index", withField(good, 46, 257)},
      {"colours used 2^32 - 1", withField(good, 46, 0xFFFFFFFF)},
      {"rows cut short", shortRows.bytes()},
      {"run-length data past the end", withField(rle.bytes(), 34, 100)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.printMemoryBitmap(memoryText(c.data), 1, kAsIs, kLeft), 114) << c.name;
    EXPECT_EQ(p.extended(), 207) << c.name;
  }
  // Nothing went to the printer.
  ASSERT_EQ(p.printNormal(L"end\n"), 0);
  ASSERT_TRUE(waitForPrinted(printer, "TEXT end"));
  EXPECT_TRUE(received(printer).pictures.empty());
}

// Header forms besides the plain one: the picture is the same.
TEST_F(Bitmaps, OtherHeaderFormsPrintTheSamePicture) {
  const Art art = letterArt();
  const int w = 20, h = 6;
  std::vector<std::pair<const char*, dtest::Bytes>> forms;

  dtest::Bmp topDown = dtest::makeBmp(w, -h, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) topDown.setIndex(x, y, art[y][x] == '#' ? 0 : 255);
  forms.push_back({"top row first", topDown.bytes()});

  dtest::Bmp twoColours = dtest::makeBmp(w, h, 8);
  twoColours.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  twoColours.coloursUsed = 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) twoColours.setIndex(x, h - 1 - y, art[y][x] == '#' ? 0 : 1);
  forms.push_back({"two colours used", twoColours.bytes()});

  dtest::Bmp sixteen = dtest::makeBmp(w, h, 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t v = art[y][x] == '#' ? 0 : 0x7FFF;
      sixteen.pixels[(h - 1 - y) * sixteen.stride() + 2 * x] = static_cast<uint8_t>(v);
      sixteen.pixels[(h - 1 - y) * sixteen.stride() + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  forms.push_back({"16 bits", sixteen.bytes()});

  // 32 bits with colour masks inside a header of 124 bytes.
  dtest::Bmp masked = dtest::makeBmp(w, h, 32);
  masked.headerSize = 124;
  masked.compression = 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        masked.pixels[(h - 1 - y) * masked.stride() + 4 * x + k] = art[y][x] == '#' ? 0 : 255;
  dtest::Bytes maskedBytes = masked.bytes();
  dtest::putLe32(maskedBytes, 14 + 40, 0x00FF0000);
  dtest::putLe32(maskedBytes, 14 + 44, 0x0000FF00);
  dtest::putLe32(maskedBytes, 14 + 48, 0x000000FF);
  forms.push_back({"32 bits with masks in the header", maskedBytes});

  // Run-length 8 bits: per row runs of (count, index), then end of line; end of picture.
  dtest::Bmp rle = dtest::makeBmp(w, h, 8);
  rle.compression = 1;
  rle.pixels.clear();
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w;) {
      int n = 1;
      while (x + n < w && art[y][x + n] == art[y][x]) ++n;
      rle.pixels.push_back(static_cast<uint8_t>(n));
      rle.pixels.push_back(art[y][x] == '#' ? 0 : 255);
      x += n;
    }
    rle.pixels.push_back(0);
    rle.pixels.push_back(0);
  }
  rle.pixels.back() = 1;  // the last end of line becomes the end of the picture
  forms.push_back({"run-length 8 bits", rle.bytes()});

  for (const auto& form : forms) {
    printer.clearRecording();
    ASSERT_EQ(p.printMemoryBitmap(memoryText(form.second), 1, kAsIs, kLeft), 0) << form.first;
    ASSERT_TRUE(waitForEnd()) << form.first;
    Received r = received(printer);
    ASSERT_EQ(r.pictures.size(), 1u) << form.first;
    EXPECT_EQ(r.pictures[0], art) << form.first << show(r.pictures[0]);
  }
}

// ---- files -------------------------------------------------------------------------------------

TEST_F(Bitmaps, FilesThatCannotBeConvertedFailTheCall) {
  struct Case {
    const char* name;
    std::wstring file;
    long rc;
  } cases[] = {
      {"no name", L"", 109},
      {"no such file", dir.file(L"missing.bmp"), 109},
      {"no such folder", dir.file(L"gone\\missing.bmp"), 109},
      {"a folder", dir.path(), 109},
      {"a text file", writeFile(dir, L"text.bmp", {'h', 'e', 'l', 'l', 'o'}), 106},
      {"16 bits per pixel", writeFile(dir, L"sixteen.bmp", dtest::makeBmp(4, 4, 16).bytes()), 106},
      {"a name outside the code page", writeFile(dir, L"\u03A9mega.bmp", bmpOf(letterArt(), 8)),
       106},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.printBitmap(c.file, kAsIs, kLeft), c.rc) << c.name;
    EXPECT_EQ(p.extended(), 0) << c.name;
  }
  EXPECT_EQ(p.printBitmap(file(L"letter.bmp", letterArt()), kAsIs, kLeft, 1), 106);
  // A picture another program holds without sharing cannot be read either.
  const std::wstring held = file(L"held.bmp", letterArt());
  HANDLE lock = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_EQ(p.printBitmap(held, kAsIs, kLeft), 109);
  EXPECT_EQ(p.setBitmap(5, held, kAsIs, kLeft), 109);
  CloseHandle(lock);

  // A name the code page can write prints.
  ASSERT_EQ(p.printBitmap(file(L"caf\u00E9.bmp", letterArt()), kAsIs, kLeft), 0)
      << p.extended();
  ASSERT_TRUE(waitForEnd());
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], letterArt());
}

// ---- conversions side by side ---------------------------------------------------------------

// Creates a printer object of this program on the calling thread (its own apartment).
bool createHere(PrintingPrinter& p) {
  p.so = testsupport::LateBound::create(CLSID_OposPrinter, pravexGetClassObject);
  if (!p.so.get()) return false;
  IOposPrinter* printer = nullptr;
  if (FAILED(p.so.get()->QueryInterface(IID_IOposPrinter, reinterpret_cast<void**>(&printer))))
    return false;
  printer->Release();
  p.object = static_cast<OposPrinter*>(printer);
  return true;
}

TEST(BitmapConversions, TwoPrintersConvertingAtOnceEachPrintTheirOwnPicture) {
  // Both convert through the one result file of the module's folder, each on a thread of its
  // own; neither may print the other's picture.
  const Art arts[2] = {framedArt(20, 30), framedArt(30, 20)};
  std::unique_ptr<printersim::Printer> printers[2];
  std::unique_ptr<printersim::TcpServer> servers[2];
  std::unique_ptr<TestRegKey> entries[2];
  testsupport::TempDir dir;
  std::wstring files[2];
  for (int i = 0; i < 2; ++i) {
    printers[i].reset(new printersim::Printer("ZEB-M21"));
    servers[i].reset(new printersim::TcpServer(*printers[i], kSideBySideAddresses[i]));
    entries[i].reset(new TestRegKey(
        printerEntry("ZEB-M21", Line::Tcp, kSideBySideAddresses[i], L"PtrBitmapSide")));
    files[i] = writeFile(dir, L"picture" + std::to_wstring(i) + L".bmp", bmpOf(arts[i], 24));
  }
  const int kPrints = 8;
  long results[2][kPrints] = {};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      testsupport::ComApartment apartment;
      PrintingPrinter p;
      if (!createHere(p)) {
        results[i][0] = -1;
        return;
      }
      p.ready(*entries[i], *printers[i]);
      for (int n = 0; n < kPrints; ++n)
        results[i][n] = p.so.call(L"PrintBitmap", {2L, files[i], kAsIs, kLeft}).asLong();
      p.close();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    for (int n = 0; n < kPrints; ++n) EXPECT_EQ(results[i][n], 0) << i << " " << n;
    // What was written may still be on its way to the printer.
    waitUntil([&] { return received(*printers[i]).pictures.size() >= static_cast<size_t>(kPrints); },
              10000);
    Received r = received(*printers[i]);
    ASSERT_EQ(r.pictures.size(), static_cast<size_t>(kPrints)) << i;
    for (const Art& picture : r.pictures) EXPECT_EQ(picture, arts[i]) << i << show(picture);
  }
}

}  // namespace
