// The printer's properties by index, read and set late bound as a control object does, on printer
// objects made by this program: every index after an open per status family and before any open,
// the capabilities as the model has them at each query, the setters' checks and side effects.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inprocess.h"
#include "modelinfo.h"
#include "opos.h"
#include "units.h"

using namespace printertest;

namespace {

const int kAddress = 105;

const long kResultCode = 6;

// Every printer number index and every printer string index, and neighbours that are not.
std::vector<long> numberIndexes() {
  std::vector<long> out;
  for (long i = 8001; i <= 8050; ++i) out.push_back(i);
  for (long i = 8501; i <= 8561; ++i) out.push_back(i);
  return out;
}
std::vector<long> stringIndexes() {
  std::vector<long> out;
  for (long i = 1008001; i <= 1008012; ++i) out.push_back(i);
  return out;
}

// What each number index answers after an open: the model's value, the line metrics, or a
// constant.
std::map<long, long> expectedNumbers(ModelInfo* m, const OposPrinter::LineMetrics& lm,
                                     bool markFeed) {
  std::map<long, long> v;
  for (long i : numberIndexes()) v[i] = 0;
  v[8002] = 437;  // "OptionDefaultCharacterSet"
  v[8013] = 1;
  v[8016] = lm.recLineChars;
  v[8017] = lm.recLineHeight;
  v[8018] = lm.recLineSpacing;
  v[8019] = lm.recLinesToPaperCut;
  v[8020] = lm.recLineWidth;
  v[8022] = m->printWidth().sidewaysMaxChars;
  v[8023] = lm.recSidewaysMaxLines;
  v[8035] = 1;
  v[8036] = 1;
  v[8038] = v[8040] = v[8042] = 0x10000000;
  v[8041] = 1;
  v[8515] = m->capRec2Color;
  v[8518] = m->capRecBold;
  v[8522] = m->capRecEmptySensor;
  v[8523] = m->capRecItalic;
  v[8524] = m->capRecLeft90;
  v[8525] = m->capRecNearEndSensor;
  v[8526] = m->capRecPapercut;
  v[8528] = m->capRecRight90;
  v[8529] = m->capRecRotate180;
  v[8530] = m->capRecStamp;
  v[8531] = m->capRecUnderline;
  v[8554] = markFeed ? m->capRecMarkFeed : 0;
  for (long i : {8504, 8516, 8517, 8519, 8520, 8521, 8527, 8549, 8553, 8558}) v[i] = 1;
  v[8548] = 998;
  return v;
}

std::map<long, std::wstring> expectedStrings(ModelInfo* m) {
  std::map<long, std::wstring> v;
  for (long i : stringIndexes()) v[i] = L"";
  v[1008001] = m->characterSetList;
  v[1008003] = m->printWidth().lineCharsList;
  v[1008007] = m->barcodeRotationList;
  v[1008009] = m->bitmapRotationList;
  return v;
}

class Properties : public ::testing::Test {
 protected:
  void TearDown() override {
    if (p.so) p.close();
  }
  void make(const std::string& model, bool markFeed = false) {
    printer = std::make_unique<printersim::Printer>(model);
    tcp = std::make_unique<printersim::TcpServer>(*printer, kAddress);
    entry = std::make_unique<TestRegKey>(printerEntry(model, Line::Tcp, kAddress, L"PtrProps"));
    entry->setString(L"MarkFeed", markFeed ? L"True" : L"False");
    ASSERT_TRUE(p.create());
  }
  void enabled(const std::string& model, bool markFeed = false) {
    ASSERT_NO_FATAL_FAILURE(make(model, markFeed));
    ASSERT_EQ(p.open(*entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
  }
  long get(long index) { return p.so.getNumber(index); }
  long set(long index, long value) { return p.so.setNumber(index, value); }
  OposPrinter::LineMetrics metrics() { return p.object->lineMetrics(); }
  ModelInfo* model() { return p.object->getModel(); }

  std::unique_ptr<printersim::Printer> printer;
  std::unique_ptr<printersim::TcpServer> tcp;
  std::unique_ptr<TestRegKey> entry;
  LocalPrinter p;
};

// ---- reading -------------------------------------------------------------------------------------

TEST_F(Properties, BeforeAnyOpenEveryIndexAnswersZeroOrEmpty) {
  ASSERT_NO_FATAL_FAILURE(make("ZEB-M21"));
  ASSERT_EQ(set(8001, 1), OPOS_E_CLOSED);
  for (long i : numberIndexes()) {
    EXPECT_EQ(get(i), 0) << i;
    EXPECT_EQ(get(kResultCode), OPOS_E_CLOSED) << "a getter leaves ResultCode alone, index " << i;
  }
  for (long i : stringIndexes()) EXPECT_EQ(p.so.getString(i), L"") << i;
  EXPECT_EQ(p.so.getString(1008013), L"[Error]");
  EXPECT_EQ(p.so.getString(1000005), L"[Error]");
  p.so.call(L"SetPropertyString", {1008001L, L"437"});
  EXPECT_EQ(get(kResultCode), OPOS_E_ILLEGAL);
}

struct AfterOpen {
  std::string model;
  bool markFeed;
};

class EveryIndex : public Properties, public ::testing::WithParamInterface<AfterOpen> {};

TEST_P(EveryIndex, AfterOpenAnswersTheModelsValues) {
  ASSERT_NO_FATAL_FAILURE(make(GetParam().model, GetParam().markFeed));
  ASSERT_EQ(p.open(*entry), 0);
  std::map<long, long> numbers = expectedNumbers(model(), metrics(), GetParam().markFeed);
  for (const auto& [index, value] : numbers) EXPECT_EQ(get(index), value) << index;
  for (const auto& [index, text] : expectedStrings(model()))
    EXPECT_EQ(p.so.getString(index), text) << index;
  // Not the printer's: 0 or "[Error]".
  for (long i : {8000L, 8051L, 8500L, 8562L, 9000L}) EXPECT_EQ(get(i), 0) << i;
  EXPECT_EQ(p.so.getString(1008000), L"[Error]");
  EXPECT_EQ(p.so.getString(1008013), L"[Error]");
  // Claimed and enabled, nothing but the status changes these.
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  numbers[8020] = metrics().recLineWidth;  // the claim's print width
  for (const auto& [index, value] : numbers) EXPECT_EQ(get(index), value) << index;
}

std::vector<AfterOpen> afterOpen() {
  std::vector<AfterOpen> out;
  for (const std::string& m : familyModels()) out.push_back({m, false});
  out.push_back({"ZEB-M21", true});
  out.push_back({"ZOK-D10", true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Families, EveryIndex, ::testing::ValuesIn(afterOpen()),
                         [](const auto& info) {
                           return testName(info.param.model) +
                                  (info.param.markFeed ? "_MarkFeed" : "");
                         });

TEST_F(Properties, CapabilitiesAndListsAreTheModelsAtEachQuery) {
  ASSERT_NO_FATAL_FAILURE(make("ZEB-M21", true));
  ASSERT_EQ(p.open(*entry), 0);
  ModelInfo* m = model();
  const int bold = m->capRecBold, markFeed = m->capRecMarkFeed;
  const std::wstring rotations = m->barcodeRotationList;
  m->capRecBold = bold ? 0 : 1;
  m->capRecMarkFeed = markFeed ? 0 : 1;
  m->barcodeRotationList = L"0,180";
  EXPECT_EQ(get(8518), bold ? 0 : 1);
  EXPECT_EQ(get(8554), markFeed ? 0 : 1);
  EXPECT_EQ(p.so.getString(1008007), L"0,180");
  // RotateSpecial asks the same list.
  EXPECT_EQ(set(8036, 0x101), OPOS_E_ILLEGAL);
  EXPECT_EQ(set(8036, 0x103), 0);
  m->capRecBold = bold;
  m->capRecMarkFeed = markFeed;
  m->barcodeRotationList = rotations;
  EXPECT_EQ(get(8518), bold);
  EXPECT_EQ(get(8036), 0x103);
}

// ---- setting -------------------------------------------------------------------------------------

struct SetRow {
  const char* name;
  long index;
  long value;
  long resultOpen;     // opened, not claimed
  long resultEnabled;  // claimed and enabled
  long after;          // the value read afterwards on the enabled printer (-1: not checked here)
};

// M21: font A 42 columns, font B 56; the character set list holds 437 and 850, not 43.
std::vector<SetRow> setRows() {
  return {
      {"AsyncMode", 8001, 5, 0, 0, 1},
      {"AsyncModeOff", 8001, 0, 0, 0, 0},
      {"CharacterSet850", 8002, 850, 103, 0, 850},
      {"CharacterSetUnchanged", 8002, 437, 103, 0, 437},
      {"CharacterSetNotListed", 8002, 43, 103, 106, 437},
      {"FlagWhenIdle", 8005, 1, 0, 0, 0},  // idle: raised at once, and down again
      {"MapModeTwips", 8013, 2, 0, 0, 2},
      {"MapModeBad", 8013, 5, 106, 106, 1},
      {"MapModeZero", 8013, 0, 106, 106, 1},
      {"RecLetterQuality", 8015, 7, 103, 0, 1},
      {"RecLineCharsFive", 8016, 5, 103, 0, 10},
      {"RecLineCharsWide", 8016, 100, 103, 0, 56},
      {"RecLineCharsZero", 8016, 0, 103, 106, 42},
      {"RecLineCharsNegative", 8016, -3, 103, 106, 42},
      {"RotateSpecialR90", 8036, 0x101, 0, 0, 0x101},
      {"RotateSpecialL90", 8036, 0x102, 0, 0, 0x102},
      {"RotateSpecialBad", 8036, 0x104, 106, 106, 1},
      {"RotateSpecialZero", 8036, 0, 106, 106, 1},
      {"MapCharacterSet", 8045, 9, 0, 0, 1},
      {"CoverOpen", 8003, 1, 103, 106, 0},
      {"CapRecBold", 8518, 0, 103, 106, -1},
      {"NotAnIndex", 8051, 1, 103, 106, 0},
      {"Journal", 8008, 40, 103, 106, 0},
  };
}

class Setters : public Properties, public ::testing::WithParamInterface<SetRow> {};

TEST_P(Setters, CheckAndSet) {
  const SetRow& r = GetParam();
  ASSERT_NO_FATAL_FAILURE(make("ZEB-M21"));
  ASSERT_EQ(p.open(*entry), 0);
  EXPECT_EQ(set(r.index, r.value), r.resultOpen);
  EXPECT_EQ(get(kResultCode), r.resultOpen);
  EXPECT_EQ(get(kResultCodeExtended), 0);
  ASSERT_EQ(p.close(), 0);

  ASSERT_EQ(p.open(*entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  EXPECT_EQ(set(r.index, r.value), r.resultEnabled);
  EXPECT_EQ(get(kResultCode), r.resultEnabled);
  if (r.after >= 0) {
    EXPECT_EQ(get(r.index), r.after);
  }
}

INSTANTIATE_TEST_SUITE_P(M21, Setters, ::testing::ValuesIn(setRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Properties, CharacterSetOnAClaimedDisabledPrinterIsDisabled) {
  ASSERT_NO_FATAL_FAILURE(make("ZEB-M21"));
  ASSERT_EQ(p.open(*entry), 0);
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(set(8002, 437), OPOS_E_DISABLED);
  EXPECT_EQ(set(8002, 850), OPOS_E_DISABLED);
  EXPECT_EQ(get(8002), 437);
  // What needs only an open goes.
  EXPECT_EQ(set(8013, 3), 0);
}

TEST_F(Properties, LineSpacingOfAnySizeInEveryMapMode) {
  // However large or small the spacing asked for, in any unit: the model's largest spacing or
  // the font's line, never a product that ran past 32 bits.
  ASSERT_NO_FATAL_FAILURE(enabled("ZEB-M21"));
  ModelInfo* m = model();
  const int fontAHeight = m->fontCells[3];
  for (long mapMode = 1; mapMode <= 4; ++mapMode) {
    SCOPED_TRACE(mapMode);
    ASSERT_EQ(set(8013, mapMode), 0);
    const UnitFactor* down = m->unitPart(DOWN_DOTS_TO_UNITS);
    const long largest = convertLength(m->maxLineSpacing, down, mapMode);
    const long line = convertLength(fontAHeight, down, mapMode);
    const struct {
      long value;
      long spacing;
      int dots;
    } cases[] = {
        {1000000, largest, m->maxLineSpacing},
        {214748364, largest, m->maxLineSpacing},
        {2147483647, largest, m->maxLineSpacing},
        {-1000000, line, fontAHeight},
        {-2147483647 - 1, line, fontAHeight},
    };
    for (const auto& c : cases) {
      ASSERT_EQ(set(8018, c.value), 0) << c.value;
      EXPECT_EQ(get(8018), c.spacing) << c.value;
      EXPECT_EQ(metrics().lineSpacingDots, c.dots) << c.value;
      EXPECT_EQ(get(8019), (m->cutterDistance + fontAHeight) / c.dots) << c.value;
    }
  }
}

TEST_F(Properties, LineMetricsFollowTheSetters) {
  ASSERT_NO_FATAL_FAILURE(enabled("ZEB-M21"));
  ModelInfo* m = model();
  const int fontAHeight = m->fontCells[3], fontBHeight = m->fontCells[5];
  const int fontA = m->printWidth().fontAColumns, fontB = m->printWidth().fontBColumns;

  // Wider than font A: font B, its cell height.
  ASSERT_EQ(set(8016, 100), 0);
  EXPECT_EQ(get(8016), fontB);
  EXPECT_EQ(metrics().fontFlags & 1, 1);
  EXPECT_EQ(get(8017), fontBHeight);
  EXPECT_EQ(get(8020), fontB * m->fontCells[4]);
  ASSERT_EQ(set(8016, 5), 0);
  EXPECT_EQ(get(8016), 10);
  EXPECT_EQ(metrics().fontFlags & 1, 0);
  EXPECT_EQ(get(8017), fontAHeight);

  // The height follows the font, whatever is set.
  ASSERT_EQ(set(8017, 999), 0);
  EXPECT_EQ(get(8017), fontAHeight);
  EXPECT_EQ(get(8018), fontAHeight + m->extraLineSpacing);

  // Spacing: at most the model's largest, at least one line.
  ASSERT_EQ(set(8018, 1000), 0);
  EXPECT_EQ(get(8018), m->maxLineSpacing);
  EXPECT_EQ(get(8019), (m->cutterDistance + fontAHeight) / m->maxLineSpacing);
  ASSERT_EQ(set(8018, 1), 0);
  EXPECT_EQ(get(8018), fontAHeight);
  EXPECT_EQ(get(8023), static_cast<long>(m->printWidth().printWidthDots * m->scale / fontAHeight));

  // Another MapMode: the same dots in its units.
  const int metric = 4;
  auto units = [&](UnitTablePart part, int length) {
    return convertLength(length, m->unitPart(part), metric);
  };
  ASSERT_EQ(set(8013, metric), 0);
  EXPECT_EQ(get(8017), units(DOWN_DOTS_TO_UNITS, fontAHeight));
  EXPECT_EQ(get(8018), units(DOWN_DOTS_TO_UNITS, fontAHeight));
  EXPECT_EQ(get(8020), units(ACROSS_DOTS_TO_UNITS, 10 * m->fontCells[2]));
  // Spacing set in those units is taken in those units.
  const long wanted = units(DOWN_DOTS_TO_UNITS, fontAHeight + 4);
  ASSERT_EQ(set(8018, wanted), 0);
  EXPECT_EQ(metrics().lineSpacingDots, units(DOWN_UNITS_TO_DOTS, wanted));

  // A claim starts the line from the model again: the whole print width, in the MapMode's
  // units.
  ASSERT_EQ(p.release(), 0);
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(get(8016), fontA);
  EXPECT_EQ(get(8020), units(ACROSS_DOTS_TO_UNITS, m->printWidth().printWidthDots));
  EXPECT_EQ(metrics().lineWidthDots, m->printWidth().printWidthDots);
}

}  // namespace
