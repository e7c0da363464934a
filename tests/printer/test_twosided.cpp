// Two-sided printing through the printer object, against the simulated printer: the set-up that
// enabling sends after the initialisation in each print mode (with the stored back images of mode
// 3), the rule that ties printing to transactions, the commands that the print data's two-sided
// blocks send with the attribute settings, and those of the end of a transaction.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "golden.h"
#include "model2st.h"
#include "models.h"
#include "tempdir.h"

using namespace printertest;
using ::testing::ElementsAreArray;

namespace {

// Loopback addresses 127.0.0.133 to 127.0.0.135.
const int kM50Address = 133;
const int kD20Address = 134;
const int kD10Address = 135;

// The shared model objects keep their two-sided state for the whole process: each test starts
// from the state a fresh model has.
void resetTwoSidedState(const std::string& modelKey) {
  buildModelRegistry();
  Model2ST* part = dynamic_cast<Model2ST*>(modelRegistry.at(wide(modelKey)));
  ASSERT_NE(part, nullptr);
  Model_M50 fresh;
  const Model2ST& f = fresh;
  std::lock_guard<std::recursive_mutex> hold(part->stateLock());
  part->settingsSent = f.settingsSent;
  part->lastSentMode = f.lastSentMode;
  part->mode = f.mode;
  part->pageEndCommand = f.pageEndCommand;
  part->paperDetect = f.paperDetect;
  part->autoKnife = f.autoKnife;
  part->pendingReprintText = f.pendingReprintText;
  part->pendingFrontText = f.pendingFrontText;
  part->pendingBackText = f.pendingBackText;
  part->linesChanged = f.linesChanged;
  part->backTextOn = f.backTextOn;
  part->frontTextOn = f.frontTextOn;
  part->reprintTextOn = f.reprintTextOn;
  part->storedTextUsed = f.storedTextUsed;
  part->backImageIndex = f.backImageIndex;
  part->backImagePath = f.backImagePath;
  part->storedTexts = f.storedTexts;
  part->printTextRequests = f.printTextRequests;
  part->pendingGroup6 = f.pendingGroup6;
  part->pendingPrintSides = f.pendingPrintSides;
  part->lineTable = f.lineTable;
  part->orientationCodes = f.orientationCodes;
}

// The two-sided values of a printer entry: the front message (line 1 "Thanks", emphasized) on,
// the back and reprint messages off, back upside down, a cut at the end of a transaction, a
// minimum receipt length of 2 inches.
void setTwoSided(const TestRegKey& entry, const std::wstring& mode) {
  entry.setStrings({
      {L"TST2SideMode", mode},
      {L"TSTPrintSides", L"0"},
      {L"TST2SidePaperDetect", L"0"},
      {L"TSTOrientation", L"1"},
      {L"TSTPreDefinedTextFront", L"1"},
      {L"TSTFrontLine1Text", L"Thanks"},
      {L"TSTFrontLine1Attributes", L"10"},
      {L"TSTFrontLine2Attributes", L"0"},
      {L"TSTFrontLine2Text", L""},
      {L"TSTPreDefinedTextBack", L"0"},
      {L"TSTBackLine1Attributes", L"0"},
      {L"TSTBackLine1Text", L""},
      {L"TSTBackLine2Attributes", L"0"},
      {L"TSTBackLine2Text", L""},
      {L"TSTReprintOnError", L"0"},
      {L"TSTPreDefReprint", L"0"},
      {L"TSTReprintAttrib1", L"0"},
      {L"TSTReprintLine1", L""},
      {L"TSTReprintAttrib2", L"0"},
      {L"TSTReprintLine2", L""},
      {L"TSTPreDefinedImage1", L""},
      {L"TSTEndTransactionAutoKnife", L"1"},
      {L"TSTMinRecLen", L"2"},
  });
}

// The messages of that entry's set-up.
const std::vector<std::string> kFrontMessage = {"US e 00 10 [Thanks]", "US e 01 00 []"};

// What follows the initialisation. Its last command, which turns automatic status on, counts as
// status traffic: the one before it sets the motion units (GS P).
bool initialised(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.rfind("GS P ", 0) == 0; });
}

std::vector<std::string> afterInitialisation(const std::vector<std::string>& names) {
  auto last = std::find_if(names.rbegin(), names.rend(),
                           [](const std::string& n) { return n.rfind("GS P ", 0) == 0; });
  if (last == names.rend()) return names;
  return std::vector<std::string>(last.base(), names.end());
}

// ESC|<n>E with the sequences, n counting them.
std::wstring twoSided(const std::vector<std::wstring>& sequences) {
  std::wstring all;
  for (const std::wstring& s : sequences) all += ESC + L"[2ST;" + s;
  return ESC + L"|" + std::to_wstring(all.size()) + L"E" + all;
}

std::wstring modeSwitch(int mode) { return twoSided({L"5;" + std::to_wstring(mode) + L"!v"}); }

struct Rig {
  Rig(const std::string& model, int address, const std::wstring& mode)
      : sim(model), tcp(sim, address),
        entry(printerEntry(model, Line::Tcp, address, L"PtrTwoSided")) {
    resetTwoSidedState(model);
    setTwoSided(entry, mode);
    p.watch(sim);
  }
  // Opens, claims and enables; what the printer received stays recorded.
  void enable() {
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
  }
  printersim::Printer sim;
  printersim::TcpServer tcp;
  TestRegKey entry;
  GoldenPrinter p;
};

// ---- the set-up at enabling ------------------------------------------------------------------

struct SetUpCase {
  const char* name;
  std::string model;
  int address;
  std::wstring mode;
  std::vector<std::wstring> missing;
  std::vector<std::string> setUp;
};

class SetUp : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUp, FollowsTheInitialisation) {
  const SetUpCase& c = GetParam();
  Rig rig(c.model, c.address, c.mode);
  for (const std::wstring& value : c.missing) rig.entry.deleteValue(value);
  ASSERT_NO_FATAL_FAILURE(rig.enable());
  // Sent with the initialisation, before its status was asked for: here already.
  EXPECT_THAT(afterInitialisation(goldenNames(rig.sim.commands())), ElementsAreArray(c.setUp));
  EXPECT_EQ(rig.p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetUp,
    ::testing::Values(
        SetUpCase{"SingleSided", "ZEB-M50", kM50Address, L"0", {}, {"US ` 00"}},
        SetUpCase{"SplitReceipt", "ZEB-M50", kM50Address, L"1", {},
                  join({{"US ` 01", "US c 01", "US d 00", "US f 01", "US i 96 01"},
                        kFrontMessage})},
        SetUpCase{"FullControl", "ZEB-M50", kM50Address, L"2", {},
                  join({{"US ` 02", "US c 01", "US d 00", "US f 01", "NUL x4"}, kFrontMessage})},
        SetUpCase{"StaticBackImageWithoutImages", "ZEB-M50", kM50Address, L"3", {},
                  join({{"US ` 03", "US c 01", "US d 00", "US f 01", "NUL x4"}, kFrontMessage})},
        // What the configuration program writes for single sided on a fresh entry.
        SetUpCase{"SingleSidedAlone", "ZEB-M50", kM50Address, L"0",
                  {L"TSTPrintSides", L"TSTOrientation"}, {"US ` 00"}},
        SetUpCase{"IncompleteEntry", "ZEB-M50", kM50Address, L"1", {L"TSTPrintSides"}, {}},
        SetUpCase{"D20", "ZOK-D20", kD20Address, L"1", {},
                  join({{"US ` 01", "US c 01", "US d 00", "US f 01", "US i 96 01"},
                        kFrontMessage})},
        SetUpCase{"D10", "ZOK-D10", kD10Address, L"2", {},
                  join({{"US ` 02", "US c 01", "US d 00", "US f 01", "NUL x4"},
                        kFrontMessage})}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return info.param.name; });

TEST(TwoSidedSetUp, EveryEnablingSendsItOnceReadAfresh) {
  Rig rig("ZEB-M50", kM50Address, L"1");
  ASSERT_NO_FATAL_FAILURE(rig.enable());
  ASSERT_TRUE(waitUntil([&] { return !rig.p.object->printStateException(); }, 10000));
  rig.sim.clearRecording();
  ASSERT_EQ(rig.p.enable(false), 0);
  rig.entry.setString(L"TSTOrientation", L"3");
  ASSERT_EQ(rig.p.enable(true), 0);
  // The printer needs no initialisation again (its port stayed open): the set-up goes alone.
  EXPECT_THAT(goldenNames(rig.sim.commands()),
              ElementsAreArray(join({{"US ` 01", "US c 03", "US d 00", "US f 01", "US i 96 01"},
                                     kFrontMessage})));
  // Printing does not send it again.
  ASSERT_TRUE(waitUntil([&] { return !rig.p.object->printStateException(); }, 10000));
  rig.sim.clearRecording();
  ASSERT_EQ(rig.p.transaction(11), 0);
  ASSERT_EQ(rig.p.printNormal(L"x\n"), 0);
  ASSERT_EQ(rig.p.transaction(12), 0);
  EXPECT_THAT(rig.p.taken(), ::testing::Not(::testing::Contains("US ` 01")));
  EXPECT_EQ(rig.p.close(), 0);
}

TEST(TwoSidedSetUp, AnEntryRefusedAtItsMessageSwitchesLeavesTheModeUnknown) {
  // Mode 1 asked for, but a message switch that is neither "0" nor "1": the printer gets no
  // set-up and stays in the mode it has, so the printer object takes no mode either and prints
  // without a transaction, as on a printer that never got 1F 60.
  Rig rig("ZEB-M50", kM50Address, L"1");
  rig.entry.setString(L"TSTPreDefinedTextBack", L"2");
  ASSERT_NO_FATAL_FAILURE(rig.enable());
  EXPECT_THAT(afterInitialisation(goldenNames(rig.sim.commands())), ::testing::IsEmpty());
  {
    Model2ST* part = dynamic_cast<Model2ST*>(modelRegistry.at(L"ZEB-M50"));
    std::lock_guard<std::recursive_mutex> hold(part->stateLock());
    const int unknown = Model2ST::NONE;
    EXPECT_EQ(part->mode, unknown);
  }
  ASSERT_TRUE(waitUntil([&] { return !rig.p.object->printStateException(); }, 10000));
  rig.sim.clearRecording();
  EXPECT_EQ(rig.p.printNormal(L"x\n"), 0);
  EXPECT_THAT(rig.p.taken(), ::testing::Contains("TEXT x"));
  EXPECT_EQ(rig.p.close(), 0);
}

// ---- the stored back images of mode 3 ---------------------------------------------------------

printersim::Bytes bytesOf(const std::string& s) { return printersim::Bytes(s.begin(), s.end()); }

printersim::Bytes storedImageCommand(int number) {
  return {0x1F, 0x68, 0x1F, 0x67, static_cast<std::uint8_t>(number), 0x1D, 0x5E, 0x01, 0x00,
          0x00, 0x1F, 0x68};
}

TEST(TwoSidedImages, SentAfterTheSetUpWithTheirNumbers) {
  testsupport::TempDir dir;
  // Ready printer bytes; the third byte is the image's number in the printer.
  const std::string first("\x1F\x6C\x05IMG1", 7);
  const std::string unnumbered("\x1F\x6C\xFFIMG3", 7);  // -1: nothing to print
  const std::string tiny("ab");                          // shorter than 3 bytes: number 0
  std::string large(1000005, 'Z');                       // used up to 999999 bytes
  large[0] = '\x1F';
  large[1] = '\x6C';
  large[2] = '\x07';
  testsupport::writeFile(dir.file(L"first.bin"), first);
  testsupport::writeFile(dir.file(L"unnumbered.bin"), unnumbered);
  testsupport::writeFile(dir.file(L"tiny.bin"), tiny);
  testsupport::writeFile(dir.file(L"large.bin"), large);

  Rig rig("ZEB-M50", kM50Address, L"3");
  rig.entry.setString(L"TSTPreDefinedImage1", dir.file(L"first.bin"));
  rig.entry.setString(L"TSTPreDefinedImage3", dir.file(L"unnumbered.bin"));
  rig.entry.setString(L"TSTPreDefinedImage4", dir.file(L"tiny.bin"));
  rig.entry.setString(L"TSTPreDefinedImage25", dir.file(L"large.bin"));
  ASSERT_NO_FATAL_FAILURE(rig.enable());

  printersim::Bytes expected = {0x1F, 0x60, 0x03, 0x1F, 0x63, 0x01, 0x1F, 0x64, 0x00,
                                0x1F, 0x66, 0x01, 0x00, 0x00, 0x00, 0x00};
  for (const std::string& part : {std::string("\x1F\x65\x00\x10Thanks", 10), std::string(1, '\0'),
                                  std::string("\x1F\x65\x01\x00\x00", 5), first, unnumbered, tiny,
                                  large.substr(0, 999999)}) {
    printersim::Bytes b = bytesOf(part);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  for (int number : {5, 0, 7}) {
    printersim::Bytes b = storedImageCommand(number);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  printersim::Bytes received = printBytes(rig.sim);
  // After the initialisation's motion units (GS P CB CB; its last command is status traffic).
  const printersim::Bytes initEnd = {0x1D, 0x50, 0xCB, 0xCB};
  auto at = std::search(received.begin(), received.end(), initEnd.begin(), initEnd.end());
  ASSERT_TRUE(at != received.end());
  printersim::Bytes setUp(at + 4, received.end());
  ASSERT_EQ(setUp.size(), expected.size());
  EXPECT_TRUE(setUp == expected);

  for (const auto& slot : std::vector<std::pair<int, int>>{{1, 5}, {2, -1}, {3, -1}, {4, 0},
                                                           {24, -1}, {25, 7}})
    EXPECT_EQ(rig.p.object->storedImageNumber(slot.first), slot.second) << slot.first;

  // The print data asks for stored image n: its print command with the printer's number.
  ASSERT_TRUE(waitUntil([&] { return !rig.p.object->printStateException(); }, 10000));
  rig.sim.clearRecording();
  ASSERT_EQ(rig.p.transaction(11), 0);
  ASSERT_EQ(rig.p.printNormal(twoSided({L"3;1!v"}) + L"x\n"), 0);
  ASSERT_EQ(rig.p.printNormal(twoSided({L"3;3!v"}) + L"y\n"), 0);
  ASSERT_EQ(rig.p.transaction(12), 0);
  std::vector<std::string> names = rig.p.taken();
  EXPECT_EQ(positionsOf(names, "US g 05").size(), 1u);
  EXPECT_EQ(positionsOf(names, "GS ^ 01 00 00").size(), 1u) << "image 3 has no number";
  EXPECT_EQ(rig.p.close(), 0);
}

TEST(TwoSidedImages, AMissingFileFailsTheEnabling) {
  testsupport::TempDir dir;
  Rig rig("ZEB-M50", kM50Address, L"3");
  rig.entry.setString(L"TSTPreDefinedImage2", dir.file(L"missing.bin"));
  ASSERT_TRUE(rig.p.create());
  ASSERT_EQ(rig.p.open(rig.entry), 0);
  ASSERT_EQ(rig.p.claim(), 0);
  EXPECT_EQ(rig.p.enable(), 106);
  EXPECT_EQ(rig.p.so.getNumber(kDeviceEnabled), 0);
  EXPECT_FALSE(initialised(goldenNames(rig.sim.commands())))
      << "nothing of the initialisation was written";
  EXPECT_EQ(rig.p.close(), 0);
}

TEST(TwoSidedImages, AnEntryGoneMeanwhileLeavesThemOutAndThePrinterIsInitialised) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file(L"first.bin"), std::string("\x1F\x6C\x05IMG1", 7));
  Rig rig("ZEB-M50", kM50Address, L"3");
  rig.entry.setString(L"TSTPreDefinedImage1", dir.file(L"first.bin"));
  ASSERT_NO_FATAL_FAILURE(rig.enable());
  ASSERT_EQ(rig.p.enable(false), 0);
  ASSERT_EQ(rig.p.release(), 0);
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, rig.entry.path().c_str()), ERROR_SUCCESS);
  // Claimed again, the port opens anew: the printer needs its initialisation.
  ASSERT_EQ(rig.p.claim(), 0);
  rig.sim.clearRecording();
  EXPECT_EQ(rig.p.enable(), 0);
  std::vector<std::string> names = goldenNames(rig.sim.commands());
  EXPECT_TRUE(initialised(names));
  EXPECT_THAT(afterInitialisation(names), ::testing::IsEmpty());
  EXPECT_EQ(rig.p.close(), 0);
}

// ---- printing ----------------------------------------------------------------------------------

class TwoSidedPrinting : public ::testing::Test {
 protected:
  void ready(const std::wstring& mode) {
    setTwoSided(entry, mode);
    ASSERT_NO_FATAL_FAILURE(p.readyAndWarm(entry, sim));
  }
  void SetUp() override { resetTwoSidedState("ZEB-M50"); }
  void TearDown() override { EXPECT_EQ(p.close(), 0); }

  printersim::Printer sim{"ZEB-M50"};
  printersim::TcpServer tcp{sim, kM50Address};
  TestRegKey entry = printerEntry("ZEB-M50", Line::Tcp, kM50Address, L"PtrTwoSidedPrint");
  GoldenPrinter p;
};

TEST_F(TwoSidedPrinting, InModes1To3PrintingNeedsATransaction) {
  ASSERT_NO_FATAL_FAILURE(ready(L"1"));
  const struct {
    const char* name;
    std::function<long()> call;
  } calls[] = {
      {"PrintNormal", [&] { return p.printNormal(L"x\n"); }},
      {"PrintImmediate", [&] { return p.printImmediate(L"x\n"); }},
      {"CutPaper", [&] { return p.cutPaper(100); }},
      {"PrintBarCode", [&] { return p.printBarCode(L"1234", 106, 50, 2, -1, -11); }},
      {"RotatePrintUpsideDown", [&] { return p.rotatePrint(0x103); }},
      {"RotatePrintNormal", [&] { return p.rotatePrint(1); }},
      {"SetLogo", [&] { return p.so.call(L"SetLogo", {1L, std::wstring(L"logo\n")}).asLong(); }},
      {"SetBitmap",
       [&] {
         return p.so.call(L"SetBitmap", {1L, kReceipt, std::wstring(L"flash1"), -11L, -1L})
             .asLong();
       }},
      {"PrintBitmap",
       [&] {
         return p.so.call(L"PrintBitmap", {kReceipt, std::wstring(L"flash1"), -11L, -1L}).asLong();
       }},
      // Last: it leaves the printer in mode 1.
      {"ModeSwitchWithMore", [&] { return p.printNormal(modeSwitch(1) + L"x"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 106);
  }
  EXPECT_EQ(p.validate(L"x\n"), 0) << "checking data needs none";
  EXPECT_THAT(p.taken(), ::testing::IsEmpty());

  ASSERT_EQ(p.transaction(11), 0);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
  }
  ASSERT_EQ(p.transaction(12), 0);

  // A print whose whole data switches the mode may come at any time; in mode 0 there is no rule.
  EXPECT_EQ(p.printNormal(modeSwitch(3)), 0);
  EXPECT_EQ(p.printImmediate(modeSwitch(2)), 0);
  EXPECT_EQ(p.printNormal(L"x\n"), 106);
  EXPECT_EQ(p.printImmediate(modeSwitch(0)), 0);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
  }
}

TEST_F(TwoSidedPrinting, AModeSwitchGoesOutWithTheAttributeSettings) {
  ASSERT_NO_FATAL_FAILURE(ready(L"0"));
  // Checking it changes nothing.
  EXPECT_EQ(p.validate(modeSwitch(1)), 0);
  EXPECT_EQ(p.printNormal(L"x\n"), 0);
  p.taken();

  EXPECT_EQ(p.printNormal(modeSwitch(1)), 0);
  // The font; the two-sided text's attributes with the mode; back to the font.
  EXPECT_THAT(p.taken(), ElementsAreArray({"ESC ! 00", "GS B 00", "ESC r 00", "ESC ! 00",
                                           "GS B 00", "US ` 01", "ESC ! 00", "GS B 00",
                                           "ESC r 00"}));
  EXPECT_EQ(p.printNormal(L"x\n"), 106);
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(modeSwitch(1) + L"x\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(), ::testing::Not(::testing::Contains("US ` 01"))) << "sent once";
}

TEST_F(TwoSidedPrinting, SettingsOutsideATransactionFailThePrintButAreKept) {
  ASSERT_NO_FATAL_FAILURE(ready(L"0"));
  EXPECT_EQ(p.printNormal(twoSided({L"4;5!vHello"}) + L"x\n"), 106);
  // Mode 0 sends no two-sided commands; in mode 1 the text defined before goes with the page.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"5;1!v"}) + L"y\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(), ::testing::Contains("US k 05 [Hello]"));
}

struct FamilyCase {
  const char* name;
  std::string model;
  int address;
  std::vector<std::string> font;
};

class TwoSidedFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(TwoSidedFamilies, CommandsWithTheAttributesAndAtTheEndOfTheTransaction) {
  const FamilyCase& c = GetParam();
  Rig rig(c.model, c.address, L"1");
  ASSERT_NO_FATAL_FAILURE(rig.p.readyAndWarm(rig.entry, rig.sim));
  GoldenPrinter& p = rig.p;
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"2;2;1!v", L"4;3!vStored three", L"4;3!v", L"6;1!v",
                                    L"1;3;1!v", L"2;3;1;1;10!v", L"2;4;1;1!vBACK ONE"}) +
                          L"Receipt\n"),
            0);
  EXPECT_THAT(p.taken(), ::testing::IsEmpty()) << "the transaction collects";
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(),
              ElementsAreArray(join({
                  // The transaction: what the printer takes at once goes with the attributes.
                  c.font, {"ESC ! 00", "GS B 00", "US j 03", "US a 01", "TEXT Receipt", "LF"},
                  c.font,
                  // It printed text: the knife. Then the page: the stored text, the sides,
                  // the back message on (the front one was on already), its line.
                  {"GS V 42 00", "US k 03 [Stored three]", "US d 01", "US f 03",
                   "US e 02 10 [BACK ONE]"}})));
  // Nothing printed: no knife; nothing on the page (only the settings, due after an empty
  // transaction, go out with the page's empty request).
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.transaction(12), 0);
  std::vector<std::string> names = p.taken();
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(::testing::HasSubstr("US "))));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("GS V 42 00")));
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Families, TwoSidedFamilies,
    ::testing::Values(
        FamilyCase{"M50", "ZEB-M50", kM50Address, {"ESC ! 00", "GS B 00", "ESC r 00"}},
        FamilyCase{"D20", "ZOK-D20", kD20Address,
                   {"ESC ! 00", "GS B 00", "ESC r 00", "ESC a 00"}}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

TEST_F(TwoSidedPrinting, TheOrientationOfATransaction) {
  ASSERT_NO_FATAL_FAILURE(ready(L"2"));
  const struct {
    const char* name;
    std::vector<std::wstring> forms;
    const char* orientation;  // null: none sent
  } cases[] = {
      {"None", {}, nullptr},
      {"FrontUpsideDown", {L"1;2;1!v"}, "US c 02"},
      {"BackUpsideDown", {L"1;1;1!v"}, "US c 01"},
      {"BothUpsideDown", {L"1;2;1!v", L"1;1;1!v"}, "US c 03"},
      {"TheLatestCounts", {L"1;1;1!v", L"1;1;0!v"}, "US c 00"},
      {"FrontBackAgain", {L"1;2;1!v", L"1;2;0!v"}, "US c 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(p.transaction(11), 0);
    std::wstring data = L"x\n";
    if (!c.forms.empty()) data = twoSided(c.forms) + data;
    ASSERT_EQ(p.printNormal(data), 0);
    ASSERT_EQ(p.transaction(12), 0);
    std::vector<std::string> sent;
    for (const std::string& name : p.taken())
      if (name.rfind("US c", 0) == 0 || name == "US b") sent.push_back(name);
    // Mode 2 ends every page; the orientation goes with the page after it.
    std::vector<std::string> expected = {"US b"};
    if (c.orientation) expected.push_back(c.orientation);
    EXPECT_EQ(sent, expected);
  }
}

TEST_F(TwoSidedPrinting, MessageLinesGoByPairAndByLine) {
  ASSERT_NO_FATAL_FAILURE(ready(L"2"));
  ASSERT_EQ(p.transaction(11), 0);
  // Front line 1 and back line 2 given: pairs front and back, lines 1 and 2 are marked, so front
  // line 2 and back line 1 count as given too. Their texts are empty (never set): nothing goes
  // for them, and the printer keeps the lines it holds.
  ASSERT_EQ(p.printNormal(twoSided({L"2;4;0;1!vF1", L"2;4;1;2!vB2", L"2;3;0;1;10!v",
                                    L"2;3;1;2;1!v"}) +
                          L"x\n"),
            0);
  ASSERT_EQ(p.transaction(12), 0);
  ASSERT_NO_FATAL_FAILURE(p.settle());
  const printersim::Bytes received = printBytes(sim);
  std::vector<std::string> lines;
  for (const std::string& name : p.taken())
    if (name.rfind("US e", 0) == 0) lines.push_back(name);
  EXPECT_THAT(lines, ElementsAreArray({"US e 00 10 [F1]", "US e 03 04 [B2]"}));
  // The bytes the printer received for the transaction: the two lines, one after the other, and
  // no other 1F 65.
  const printersim::Bytes given = {0x1F, 0x65, 0x00, 0x10, 'F',  '1', 0x00,
                                   0x1F, 0x65, 0x03, 0x04, 'B', '2', 0x00};
  EXPECT_NE(std::search(received.begin(), received.end(), given.begin(), given.end()),
            received.end());
  const printersim::Bytes lineCommand = {0x1F, 0x65};
  size_t lineCommands = 0;
  for (auto at = received.begin();
       (at = std::search(at, received.end(), lineCommand.begin(), lineCommand.end())) !=
       received.end();
       ++at)
    ++lineCommands;
  EXPECT_EQ(lineCommands, 2u);

  // A text given in an earlier transaction stays the line's text (padded with zeros, which end
  // it): back line 2, marked again by the back pair's and line 2's marks, goes with it.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"2;4;1;1!vB1", L"2;4;0;2!vF2", L"2;3;1;2;4!v"}) + L"x\n"),
            0);
  ASSERT_EQ(p.transaction(12), 0);
  lines.clear();
  for (const std::string& name : p.taken())
    if (name.rfind("US e", 0) == 0) lines.push_back(name);
  EXPECT_THAT(lines, ElementsAreArray({"US e 03 08 [B2]"}));
  // The marks end with the transaction: the next one sends no lines.
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"2;3;0;1;10!v"}) + L"x\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(), ::testing::Not(::testing::Contains(::testing::HasSubstr("US e"))));
}

TEST_F(TwoSidedPrinting, BackImagesOfThePrintData) {
  ASSERT_NO_FATAL_FAILURE(ready(L"2"));
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file(L"back.bin"), std::string("\x1F\x6C*BK", 5));
  const std::wstring path = dir.file(L"back.bin");
  ASSERT_EQ(p.transaction(11), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"3;0!v" + path}) + L"x\n"), 0);
  ASSERT_EQ(p.printNormal(twoSided({L"3;0!v"}) + L"y\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  std::vector<std::string> names = p.taken();
  // The file as it is, then the print command of its number (2A); without a file, US h US h.
  const std::vector<std::string> file = {"UNKNOWN 1F 6C", "TEXT *BK", "US h", "US g 2A",
                                         "GS ^ 01 00 00", "US h"};
  EXPECT_NE(std::search(names.begin(), names.end(), file.begin(), file.end()), names.end());
  const std::vector<std::string> none = {"US h", "US h", "TEXT y"};
  EXPECT_NE(std::search(names.begin(), names.end(), none.begin(), none.end()), names.end());
  EXPECT_EQ(p.object->storedImageNumber(0), 0x2A);

  // A file that cannot be read fails the print; the next print goes on.
  ASSERT_EQ(p.transaction(11), 0);
  EXPECT_EQ(p.printNormal(twoSided({L"3;0!v" + dir.file(L"missing.bin")}) + L"x\n"), 106);
  EXPECT_EQ(p.printNormal(L"z\n"), 0);
  ASSERT_EQ(p.transaction(12), 0);
  EXPECT_THAT(p.taken(), ::testing::Contains("TEXT z"));
}

}  // namespace
