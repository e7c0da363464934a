// The two-sided part of the three two-sided models: found by dynamic_cast,
// its set-up read from real device entries, the commands of pending changes
// and the attribute byte, byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model2st.h"
#include "models.h"
#include "modeltest.h"
#include "regkey.h"

namespace {

using namespace modeltest;
using testsupport::TestRegKey;

// Tests the two-sided part, Model2ST, that three models carry: which models cast to it, its
// starting state, its attribute-bits helper, how loadSettings reads a device entry from the
// Windows registry, and how buildCommands turns pending changes into bytes. Load scenarios are
// LoadCase rows: each writes a registry entry, gives three models a known State, loads, and
// compares the appended bytes and the State after. Build scenarios are BuildCase rows: each
// prepares a fresh model's part, calls buildCommands one or more times, and compares the bytes it
// returns with those it appends to the page buffer.
const int NONE = Model2ST::NONE;

// Copies each char of s into Bytes with no terminator; the expected lines add their own 00.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Joins parts in order into one Bytes, for building expected output from hex and text pieces.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Exactly the three models marked true must cast to Model2ST, and twoSided must be 1 for them and
// 0 for the rest.
TEST(TwoSidedPart, OnlyTheThreeTwoSidedModelsCarryIt)
{
    const std::map<std::wstring, bool> models = {
        {L"ZEB-C40", false}, {L"ZEB-C41", false}, {L"ZEB-C30", false}, {L"ZEB-M21", false},
        {L"ZEB-M10", false}, {L"ZEB-M22", false}, {L"ZEB-M23", false}, {L"ZEB-M30", false},
        {L"ZEB-M40", false}, {L"ZEB-M50", true},  {L"ZOK-D20", true},  {L"ZOK-D10", true},
    };
    for (const auto& entry : models) {
        SCOPED_TRACE(narrow(entry.first));
        ModelInfo* m = model(entry.first);
        ASSERT_NE(nullptr, m);
        Model2ST* part = dynamic_cast<Model2ST*>(m);
        EXPECT_EQ(entry.second, part != nullptr);
        EXPECT_EQ(entry.second ? 1 : 0, m->twoSided);
        if (part) {
            // One lock for the model and its part.
            EXPECT_EQ(&m->stateLock(), &part->stateLock());
            // Casting the part back to ModelInfo must give the model's own address, so both views
            // are one object.
            EXPECT_EQ(m, dynamic_cast<ModelInfo*>(part));
        }
    }
}

// A freshly built D20's part before any load or change: the int markers start at NONE, the two
// wchar_t switches at 0xFFFF, there are sixty empty stored texts, and every line text is 100 null
// characters.
TEST(TwoSidedPart, StartValues)
{
    Model_D20 d20;
    const Model2ST& p = d20;
    EXPECT_EQ(0, p.settingsSent);
    for (int v : {p.lastSentMode, p.mode, p.pageEndCommand, p.pendingReprintText,
                  p.pendingFrontText, p.pendingBackText, p.linesChanged, p.backTextOn,
                  p.frontTextOn, p.reprintTextOn, p.storedTextUsed, p.backImageIndex,
                  p.pendingGroup6, p.pendingPrintSides})
        EXPECT_EQ(NONE, v);
    EXPECT_EQ(0xFFFF, static_cast<int>(p.paperDetect));
    EXPECT_EQ(0xFFFF, static_cast<int>(p.autoKnife));
    EXPECT_TRUE(p.backImagePath.empty());
    EXPECT_EQ(std::vector<std::wstring>(60), p.storedTexts);
    // No stored text is printed before the print data asks for one.
    EXPECT_EQ(std::vector<int>(51, NONE), p.printTextRequests);
    for (const std::wstring& t : p.lineTable.lineTexts)
        EXPECT_EQ(std::wstring(100, L'\0'), t);
    for (int v : p.lineTable.textPair) EXPECT_EQ(NONE, v);
    for (int v : p.lineTable.attrPair) EXPECT_EQ(NONE, v);
    for (int v : p.lineTable.textLine) EXPECT_EQ(NONE, v);
    for (int v : p.lineTable.attrLine) EXPECT_EQ(NONE, v);
    for (int v : p.lineTable.lineAttributes) EXPECT_EQ(NONE, v);
    EXPECT_TRUE(p.orientationCodes.empty());
}

// attributeBits turns an attribute code into one byte given eight weights. Each weight alone sets
// its own bit, as the rows from 4000 down to 1 show, and 0, -1 and 5556 set none; the other rows
// pin exact bytes for codes built from several weights or from other digits.
TEST(TwoSidedPart, AttributeBits)
{
    const struct {
        int code;
        int bits;
    } cases[] = {
        {5555, 0xFE}, {1040, 0x02}, {5556, 0x00}, {-1, 0x00}, {0, 0x00},   {4000, 0x20},
        {1000, 0x02}, {400, 0x80},  {100, 0x40},  {40, 0x01}, {10, 0x10},  {4, 0x08},
        {1, 0x04},    {1041, 0x06}, {41, 0x05},   {4444, 0xA9}, {1515, 0xDE},
        // other digits walk through the weights as far as the rest reaches
        {2000, 0xDE}, {9, 0x0C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bits, Model2ST::attributeBits(c.code, 4000, 1000, 400, 100, 40, 10, 4, 1))
            << c.code;
}

// ---- loadSettings ----------------------------------------------------------------

typedef std::map<std::wstring, std::wstring> Values;

Values fullEntry(const std::wstring& mode)
{
    return {
        {L"TST2SideMode", mode},
        {L"TSTPrintSides", L"1"},
        {L"TST2SidePaperDetect", L"1"},
        {L"TSTOrientation", L"2"},
        {L"TSTPreDefinedTextFront", L"1"},
        {L"TSTFrontLine1Text", L"Front one"},
        {L"TSTFrontLine1Attributes", L"10"},
        {L"TSTFrontLine2Attributes", L"4"},
        {L"TSTFrontLine2Text", L"Front two"},
        {L"TSTPreDefinedTextBack", L"1"},
        {L"TSTBackLine1Attributes", L"1000"},
        {L"TSTBackLine1Text", L"Back one"},
        {L"TSTBackLine2Attributes", L"1"},
        {L"TSTBackLine2Text", L""},
        {L"TSTReprintOnError", L"1"},
        {L"TSTPreDefReprint", L"1"},
        {L"TSTReprintAttrib1", L"5555"},
        {L"TSTReprintLine1", L"Reprint"},
        {L"TSTReprintAttrib2", L"abc"},
        {L"TSTReprintLine2", L"Again"},
        {L"TSTPreDefinedImage1", L"C:\\images\\back.bin"},
        {L"TSTEndTransactionAutoKnife", L"1"},
        {L"TSTMinRecLen", L"2"},
    };
}

// The message lines of fullEntry: back, front, reprint.
const Bytes kBackLines = cat({hex("1F 65 02 02"), text("Back one"), hex("00 1F 65 03 04 00")});
// After 1F 65 come the line number (0 and 1 front, 2 and 3 back, 4 and 5 reprint), then
// attributeBits of the entry's code, so front code 10 gives 10 and code 4 gives 08, then the text
// and a 00.
const Bytes kFrontLines = cat({hex("1F 65 00 10"), text("Front one"), hex("00 1F 65 01 08"),
                               text("Front two"), hex("00")});
const Bytes kReprintLines = cat({hex("1F 65 04 FE"), text("Reprint"), hex("00 1F 65 05 00"),
                                 text("Again"), hex("00")});

// The fields loadSettings may change, set before each load and compared after it; paperDetect and
// autoKnife hold characters.
struct State {
    int mode, pageEndCommand, lastSentMode;
    wchar_t paperDetect, autoKnife;
    int backTextOn, frontTextOn, reprintTextOn;
};

// The part's state before each load: as a device left it.
const State kBefore = {2, 1, 2, L'x', L'y', 5, 5, 5};

// One load scenario: entry values, value names deleted after writing, expected return, bytes
// appended after the buffer's own text, and the State expected afterwards.
struct LoadCase {
    const char* name;
    Values values;
    std::vector<std::wstring> missing;  // values deleted from the entry
    int result;
    Bytes bytes;   // what is appended
    State after;
};

// v is taken by value, so the shared entry is copied, then each change replaces or adds one value.
Values with(Values v, const std::map<std::wstring, std::wstring>& changes)
{
    for (const auto& c : changes)
        v[c.first] = c.second;
    return v;
}

// Every failing row returns 0 and appends nothing. A mode other than the single digits 0 to 3, or
// a missing mode or print-sides value, leaves kBefore untouched; later failures leave the stopped
// State. Mode 1 needs the knife and length values and mode 3 the image and knife values, while
// mode 2 loads without all three; only mode 1 sends 1F 69.
std::vector<LoadCase> loadCases()
{
    // 129 wide characters is the longest text accepted, sent cut to 127 bytes; 130 fails the load.
    const std::wstring text129(129, L'y');
    const std::string narrow127(127, 'y');
    // An image path over 300 characters still loads in mode 3 and adds no bytes, the same as an
    // empty one.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'p') + L".bin";
    const Bytes lines = cat({kBackLines, kFrontLines, kReprintLines});
    // State after a load that fails once paper detect is stored: paperDetect is '1' and all else
    // is as in kBefore.
    const State stopped = {kBefore.mode, kBefore.pageEndCommand, kBefore.lastSentMode, L'1',
                           kBefore.autoKnife, 5, 5, 5};
    // The byte after 1F 66 adds front 1, back 2 and reprint 4 for each message switched on, so all
    // three give 07 and front with reprint gives 05. Reprint lines are sent only when both the
    // reprint switch and reprint on error are set. Lengths of 0 and -3 send 00 00, and 400 and
    // more send FF FF. pageEndCommand ends as 1 in modes 0 and 2 and as 0 in modes 1 and 3. Mode 0
    // sends only 1F 60 00, takes paper detect when present and keeps the rest.
    return {
        {"Mode1", fullEntry(L"1"), {}, 1,
         cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 96 01"), lines}),
         {1, 0, 1, L'1', L'1', 1, 1, 1}},
        {"Mode2", fullEntry(L"2"), {L"TSTEndTransactionAutoKnife", L"TSTMinRecLen", L"TSTPreDefinedImage1"}, 1,
         cat({hex("1F 60 02 1F 63 02 1F 64 01 1F 66 07 00 00 00 00"), lines}),
         {2, 1, 2, L'1', L'y', 1, 1, 1}},
        {"Mode3", with(fullEntry(L"3"), {{L"TSTEndTransactionAutoKnife", L"0"}}), {L"TSTMinRecLen"}, 1,
         cat({hex("1F 60 03 1F 63 02 1F 64 01 1F 66 07 00 00 00 00"), lines}),
         {3, 0, 3, L'1', L'0', 1, 1, 1}},
        {"Mode3LongImagePath", with(fullEntry(L"3"), {{L"TSTPreDefinedImage1", longPath}}), {}, 1,
         cat({hex("1F 60 03 1F 63 02 1F 64 01 1F 66 07 00 00 00 00"), lines}),
         {3, 0, 3, L'1', L'1', 1, 1, 1}},
        {"Mode3EmptyImagePath", with(fullEntry(L"3"), {{L"TSTPreDefinedImage1", L""}}), {}, 1,
         cat({hex("1F 60 03 1F 63 02 1F 64 01 1F 66 07 00 00 00 00"), lines}),
         {3, 0, 3, L'1', L'1', 1, 1, 1}},
        {"MinLengthZero", with(fullEntry(L"1"), {{L"TSTMinRecLen", L"0"}}), {}, 1,
         cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 00 00"), lines}),
         {1, 0, 1, L'1', L'1', 1, 1, 1}},
        {"MinLengthClamped", with(fullEntry(L"1"), {{L"TSTMinRecLen", L"400"}}), {}, 1,
         cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 FF FF"), lines}),
         {1, 0, 1, L'1', L'1', 1, 1, 1}},
        {"MinLengthHuge", with(fullEntry(L"1"), {{L"TSTMinRecLen", L"2147483647"}}), {}, 1,
         cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 FF FF"), lines}),
         {1, 0, 1, L'1', L'1', 1, 1, 1}},
        {"MinLengthNegative", with(fullEntry(L"1"), {{L"TSTMinRecLen", L"-3"}}), {}, 1,
         cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 00 00"), lines}),
         {1, 0, 1, L'1', L'1', 1, 1, 1}},
        {"SwitchesOff",
         with(fullEntry(L"2"), {{L"TSTPreDefinedTextFront", L"0"}, {L"TSTPreDefinedTextBack", L"0"},
                                {L"TSTPreDefReprint", L"0"}, {L"TSTOrientation", L"0"},
                                {L"TSTPrintSides", L"0"}}),
         {}, 1, hex("1F 60 02 1F 63 00 1F 64 00 1F 66 00 00 00 00 00"),
         {2, 1, 2, L'1', L'y', 0, 0, 0}},
        // the reprint message switched on, its lines only with reprint on error
        {"ReprintNotOnError", with(fullEntry(L"2"), {{L"TSTReprintOnError", L"0"}, {L"TSTPreDefinedTextBack", L"0"}}),
         {}, 1, cat({hex("1F 60 02 1F 63 02 1F 64 01 1F 66 05 00 00 00 00"), kFrontLines}),
         {2, 1, 2, L'1', L'y', 0, 1, 1}},
        {"OnErrorWithoutReprint", with(fullEntry(L"2"), {{L"TSTPreDefReprint", L"0"}}), {}, 1,
         cat({hex("1F 60 02 1F 63 02 1F 64 01 1F 66 03 00 00 00 00"), kBackLines, kFrontLines}),
         {2, 1, 2, L'1', L'y', 1, 1, 0}},
        {"Text129", with(fullEntry(L"2"), {{L"TSTBackLine2Text", text129}, {L"TSTPreDefinedTextFront", L"0"}, {L"TSTPreDefReprint", L"0"}}),
         {}, 1,
         cat({hex("1F 60 02 1F 63 02 1F 64 01 1F 66 02 00 00 00 00 1F 65 02 02"), text("Back one"),
              hex("00 1F 65 03 04"), text(narrow127), hex("00")}),
         {2, 1, 2, L'1', L'y', 1, 0, 0}},
        {"TextsNarrowedAndCutAtZero",
         with(fullEntry(L"2"), {{L"TSTBackLine1Text", std::wstring(L"A\x0142Z\0tail", 8)},
                                {L"TSTBackLine1Attributes", L"1040"},
                                {L"TSTPreDefinedTextFront", L"0"}, {L"TSTPreDefReprint", L"0"}}),
         {}, 1,
         cat({hex("1F 60 02 1F 63 02 1F 64 01 1F 66 02 00 00 00 00 1F 65 02 02 41 42 5A 00 1F 65 03 04 00")}),
         {2, 1, 2, L'1', L'y', 1, 0, 0}},
        {"Text130", with(fullEntry(L"2"), {{L"TSTFrontLine2Text", std::wstring(130, L'y')}}), {}, 0, {}, stopped},
        {"SwitchOfTwo", with(fullEntry(L"1"), {{L"TSTPreDefinedTextBack", L"2"}}), {}, 0, {}, stopped},
        {"FrontSwitchEmpty", with(fullEntry(L"1"), {{L"TSTPreDefinedTextFront", L""}}), {}, 0, {}, stopped},
        {"OrientationFour", with(fullEntry(L"1"), {{L"TSTOrientation", L"4"}}), {}, 0, {}, stopped},
        {"SidesTwo", with(fullEntry(L"1"), {{L"TSTPrintSides", L"2"}}), {}, 0, {}, stopped},
        {"ModeFour", fullEntry(L"4"), {}, 0, {}, kBefore},
        {"ModeEmpty", fullEntry(L""), {}, 0, {}, kBefore},
        {"ModeTwoDigits", fullEntry(L"01"), {}, 0, {}, kBefore},
        {"ModeMissing", fullEntry(L"1"), {L"TST2SideMode"}, 0, {}, kBefore},
        {"PrintSidesMissing", fullEntry(L"1"), {L"TSTPrintSides"}, 0, {}, kBefore},
        {"ReprintLine2Missing", fullEntry(L"1"), {L"TSTReprintLine2"}, 0, {}, stopped},
        {"ImageMissingInMode3", fullEntry(L"3"), {L"TSTPreDefinedImage1"}, 0, {}, stopped},
        {"KnifeMissingInMode1", fullEntry(L"1"), {L"TSTEndTransactionAutoKnife"}, 0, {}, stopped},
        {"KnifeMissingInMode3", fullEntry(L"3"), {L"TSTEndTransactionAutoKnife"}, 0, {}, stopped},
        {"LengthMissingInMode1", fullEntry(L"1"), {L"TSTMinRecLen"}, 0, {}, stopped},
        // single sided: the mode alone is enough, and it is sent
        {"Mode0Alone", {{L"TST2SideMode", L"0"}}, {}, 1, hex("1F 60 00"),
         {0, 1, 0, kBefore.paperDetect, kBefore.autoKnife, 5, 5, 5}},
        {"Mode0Full", with(fullEntry(L"0"), {{L"TST2SidePaperDetect", L"0"}}), {}, 1, hex("1F 60 00"),
         {0, 1, 0, L'0', kBefore.autoKnife, 5, 5, 5}},
    };
}

// Writes a State into the part's public fields directly, without any load.
void setState(Model2ST& p, const State& s)
{
    p.mode = s.mode;
    p.pageEndCommand = s.pageEndCommand;
    p.lastSentMode = s.lastSentMode;
    p.paperDetect = s.paperDetect;
    p.autoKnife = s.autoKnife;
    p.backTextOn = s.backTextOn;
    p.frontTextOn = s.frontTextOn;
    p.reprintTextOn = s.reprintTextOn;
}

void expectState(const Model2ST& p, const State& s)
{
    EXPECT_EQ(s.mode, p.mode);
    EXPECT_EQ(s.pageEndCommand, p.pageEndCommand);
    EXPECT_EQ(s.lastSentMode, p.lastSentMode);
    EXPECT_EQ(static_cast<int>(s.paperDetect), static_cast<int>(p.paperDetect));
    EXPECT_EQ(static_cast<int>(s.autoKnife), static_cast<int>(p.autoKnife));
    EXPECT_EQ(s.backTextOn, p.backTextOn);
    EXPECT_EQ(s.frontTextOn, p.frontTextOn);
    EXPECT_EQ(s.reprintTextOn, p.reprintTextOn);
}

// Each row's entry is written to a registry key created for that row, then loaded by all three
// two-sided models, each reset to kBefore, so the rows check that they read alike.
TEST(LoadSettings, EachModeFromARealDeviceEntry)
{
    for (const LoadCase& c : loadCases()) {
        TestRegKey entry = TestRegKey::device(L"POSPrinter", L"TwoSided");
        for (const auto& v : c.values)
            entry.setString(v.first, v.second);
        for (const std::wstring& name : c.missing)
            entry.deleteValue(name);
        // Every two-sided model reads alike.
        Model_M50 m50;
        Model_D20 d20;
        Model_D10 d10;
        for (Model2ST* part : {static_cast<Model2ST*>(&m50), static_cast<Model2ST*>(&d20),
                               static_cast<Model2ST*>(&d10)}) {
            SCOPED_TRACE(std::string(c.name) + " on " + narrow(dynamic_cast<ModelInfo*>(part)->modelKey));
            setState(*part, kBefore);
            // Prefilled with "init" so the expected output shows that loadSettings appends.
            MByteBuffer out(std::wstring(L"init"));
            EXPECT_EQ(c.result, part->loadSettings(nullptr, out, 1, entry.name()));
            EXPECT_EQ(cat({text("init"), c.bytes}), bytesOf(out));
            expectState(*part, c.after);
        }
    }
}

// RegSetKeyValueW with a byte count of just the characters stores no terminating null. 129 such
// characters still load, the reprint line cut to 127, while 130 make the load fail with nothing
// appended.
TEST(LoadSettings, AValueOf130CharactersWithoutTerminatorDoesNotFit)
{
    TestRegKey entry = TestRegKey::device(L"POSPrinter", L"TwoSided");
    for (const auto& v : fullEntry(L"2"))
        entry.setString(v.first, v.second);
    Model_D10 d10;
    // 129 characters stored without their terminator still fit.
    const std::wstring text129(129, L'q');
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(entry.root(), entry.path().c_str(), L"TSTReprintLine1", REG_SZ,
                                             text129.data(), 129 * sizeof(wchar_t)));
    MByteBuffer out;
    EXPECT_EQ(1, d10.loadSettings(nullptr, out, 1, entry.name()));
    const Bytes all = bytesOf(out);
    const Bytes cut = cat({hex("1F 65 04 FE"), text(std::string(127, 'q')), hex("00")});
    // The cut reprint line is searched for anywhere in the output, since other lines surround it.
    EXPECT_NE(all.end(), std::search(all.begin(), all.end(), cut.begin(), cut.end()));

    const std::wstring text130(130, L'q');
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(entry.root(), entry.path().c_str(), L"TSTReprintLine1", REG_SZ,
                                             text130.data(), 130 * sizeof(wchar_t)));
    MByteBuffer none;
    EXPECT_EQ(0, d10.loadSettings(nullptr, none, 1, entry.name()));
    EXPECT_TRUE(none.isEmpty());
}

// A name with no entry returns 0, appends nothing and leaves mode at NONE.
TEST(LoadSettings, AnEntryThatDoesNotExistLoadsNothing)
{
    Model_M50 m50;
    MByteBuffer out;
    EXPECT_EQ(0, m50.loadSettings(nullptr, out, 1, L"NoSuchTwoSidedDevice_i18"));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(NONE, m50.mode);
}

// The registry's own model objects read the entry through the part found by
// dynamic_cast, as the printer's initialisation does.
TEST(LoadSettings, ThroughTheRegistryModel)
{
    TestRegKey entry = TestRegKey::device(L"POSPrinter", L"TwoSided");
    for (const auto& v : fullEntry(L"1"))
        entry.setString(v.first, v.second);
    Model2ST* part = dynamic_cast<Model2ST*>(model(L"ZOK-D10"));
    ASSERT_NE(nullptr, part);
    MByteBuffer out;
    EXPECT_EQ(1, part->loadSettings(nullptr, out, 1, entry.name()));
    // The same output as the Mode1 row, read through the object the model registry returns.
    EXPECT_EQ(cat({hex("1F 60 01 1F 63 02 1F 64 01 1F 66 07 1F 69 96 01"), kBackLines, kFrontLines,
                   kReprintLines}),
              bytesOf(out));
}

// ---- buildCommands -------------------------------------------------------------

struct BuildCase {
    const char* name;
    // Sets pending state on a fresh model's part before the first call.
    std::function<void(Model2ST&)> prepare;
    // what each call in turn returns and puts on the page
    std::vector<std::pair<Bytes, Bytes>> calls;
    // Run after every call; null means the row checks nothing more.
    std::function<void(const Model2ST&)> check;
};

// Marks the mode as already sent and every message switch off, so nothing is pending until a row
// adds it.
void inMode(Model2ST& p, int mode)
{
    p.mode = mode;
    p.lastSentMode = mode;
    p.frontTextOn = 0;
    p.backTextOn = 0;
    p.reprintTextOn = 0;
}

// Pads to 100 characters with nulls, the shape of a fresh part's line text, so only the characters
// before the first null count as text.
std::wstring padded(const std::wstring& text)
{
    return text + std::wstring(100 - text.size(), L'\0');
}

// In each call pair, first is what buildCommands returns and second is what it appends to the page
// after "P". Mode changes, print requests and group 6 come back in the returned buffer; stored
// texts, print sides, message switches and line texts go on the page.
std::vector<BuildCase> buildCases()
{
    // A call where both buffers stay empty, showing nothing is left pending.
    const std::pair<Bytes, Bytes> nothing = {Bytes(), Bytes()};
    // Stored texts go out by index, 59 as 3B, with L"z\x0141" sent as 7A 41, and are then cleared;
    // in mode 0 nothing is sent and they stay. Print requests 1 and 50 are sent on every call
    // while index 0 never is. Mode 7 sends nothing and leaves lastSentMode at 2. Switching to mode
    // 0 sends the mode alone and leaves print sides pending. A switch still at NONE counts as off,
    // so back alone gives 02.
    return {
        {"Mode0Unchanged", [](Model2ST& p) { inMode(p, 0); p.storedTexts[1] = L"kept"; p.pendingGroup6 = 1; },
         {nothing}, [](const Model2ST& p) { EXPECT_EQ(L"kept", p.storedTexts[1]); }},
        {"ModeChangeTo1", [](Model2ST& p) { inMode(p, 0); p.mode = 1; },
         {{hex("1F 60 01"), {}}, nothing}, [](const Model2ST& p) { EXPECT_EQ(1, p.lastSentMode); }},
        {"ModeChangeTo0SendsOnlyTheMode",
         [](Model2ST& p) { inMode(p, 3); p.mode = 0; p.pendingPrintSides = 1; },
         {{hex("1F 60 00"), {}}}, [](const Model2ST& p) { EXPECT_EQ(1, p.pendingPrintSides); }},
        {"ModeOutOfRange", [](Model2ST& p) { inMode(p, 2); p.mode = 7; p.pendingGroup6 = 0; },
         {nothing}, [](const Model2ST& p) { EXPECT_EQ(2, p.lastSentMode); }},
        {"StoredTexts",
         [](Model2ST& p) { inMode(p, 1); p.storedTexts[3] = L"abc"; p.storedTexts[59] = L"z\x0141"; p.storedTexts[0] = L"zero"; },
         {{{}, cat({hex("1F 6B 00"), text("zero"), hex("00 1F 6B 03"), text("abc"), hex("00 1F 6B 3B 7A 41 00")})},
          nothing},
         [](const Model2ST& p) { EXPECT_EQ(std::vector<std::wstring>(60), p.storedTexts); }},
        {"PrintRequestsStaySet",
         [](Model2ST& p) { inMode(p, 2); p.printTextRequests[1] = 1; p.printTextRequests[50] = 1; p.printTextRequests[0] = 1; },
         {{hex("1F 6A 01 1F 6A 32"), {}}, {hex("1F 6A 01 1F 6A 32"), {}}}, nullptr},
        {"PrintSides", [](Model2ST& p) { inMode(p, 3); p.pendingPrintSides = 1; },
         {{{}, hex("1F 64 01")}, nothing}, [](const Model2ST& p) { EXPECT_EQ(NONE, p.pendingPrintSides); }},
        {"Group6", [](Model2ST& p) { inMode(p, 1); p.pendingGroup6 = 0; },
         {{hex("1F 61 00"), {}}, nothing}, [](const Model2ST& p) { EXPECT_EQ(NONE, p.pendingGroup6); }},
        {"OneMessageOnPerCall",
         [](Model2ST& p) { inMode(p, 1); p.pendingBackText = 1; p.pendingFrontText = 1; p.pendingReprintText = 1; },
         {{{}, hex("1F 66 02")}, {{}, hex("1F 66 03")}, {{}, hex("1F 66 07")}, nothing},
         [](const Model2ST& p) { EXPECT_EQ(1, p.frontTextOn); EXPECT_EQ(1, p.backTextOn); EXPECT_EQ(1, p.reprintTextOn); }},
        {"TwoOffsInARow",
         [](Model2ST& p) { inMode(p, 1); p.frontTextOn = p.backTextOn = p.reprintTextOn = 1;
                           // Each call changes one switch: offs go reprint first, then back, so 07
                           // becomes 03 then 01. In OnBeforeOff a pending on is sent before a
                           // pending off, and OneMessageOnPerCall turns on back, front, then
                           // reprint.
                           p.pendingReprintText = 0; p.pendingBackText = 0; },
         {{{}, hex("1F 66 03")}, {{}, hex("1F 66 01")}, nothing},
         [](const Model2ST& p) { EXPECT_EQ(1, p.frontTextOn); EXPECT_EQ(0, p.backTextOn); EXPECT_EQ(0, p.reprintTextOn); }},
        {"ThreeOffs",
         [](Model2ST& p) { inMode(p, 2); p.frontTextOn = p.backTextOn = p.reprintTextOn = 1;
                           // Three offs from all on: reprint, back, then front, one per call, down
                           // to 00.
                           p.pendingFrontText = 0; p.pendingBackText = 0; p.pendingReprintText = 0; },
         {{{}, hex("1F 66 03")}, {{}, hex("1F 66 01")}, {{}, hex("1F 66 00")}, nothing}, nullptr},
        {"OnBeforeOff",
         [](Model2ST& p) { inMode(p, 2); p.frontTextOn = 1; p.pendingFrontText = 0; p.pendingReprintText = 1; },
         {{{}, hex("1F 66 05")}, {{}, hex("1F 66 04")}, nothing}, nullptr},
        {"SwitchesNeverLoaded",
         [](Model2ST& p) { p.mode = 1; p.lastSentMode = 1; p.pendingBackText = 1; },
         {{{}, hex("1F 66 02")}}, nullptr},
        {"LinesMarkedPerPairAndLine",
         [](Model2ST& p) {
             inMode(p, 1);
             Model2ST::LineTable& t = p.lineTable;
             t.textPair[0] = t.textLine[0] = 1;  // front line 1
             t.lineTexts[0] = padded(L"F1");
             t.textPair[1] = t.textLine[1] = 1;  // back line 2
             t.lineTexts[3] = padded(L"B2");
             t.attrPair[0] = t.attrLine[0] = 1;
             // Code 10 is sent as attribute byte 10 and code 1 as 04, as attributeBits gives.
             t.lineAttributes[0] = 10;
             t.attrPair[1] = t.attrLine[1] = 1;
             t.lineAttributes[3] = 1;
             p.linesChanged = 1;
         },
         // Front line 2 and back line 1 are marked too, but their texts are empty: a line the
         // printer holds is not blanked.
         {{{}, cat({hex("1F 65 00 10"), text("F1"), hex("00 1F 65 03 04"), text("B2"), hex("00")})},
          nothing},
         [](const Model2ST& p) {
             // linesChanged is cleared once the lines are sent, but the pair and line marks stay
             // set.
             EXPECT_EQ(NONE, p.linesChanged);
             EXPECT_EQ(1, p.lineTable.textPair[0]);
             EXPECT_EQ(1, p.lineTable.attrLine[1]);
         }},
        {"ALineEndsAtItsFirstZero",
         [](Model2ST& p) {
             inMode(p, 2);
             Model2ST::LineTable& t = p.lineTable;
             t.textPair[0] = t.textPair[2] = t.attrPair[0] = t.attrPair[2] = 1;
             t.textLine[0] = t.textLine[1] = t.attrLine[0] = t.attrLine[1] = 1;
             t.lineTexts[0] = padded(std::wstring(L"ab\0old tail", 11));
             t.lineTexts[1] = padded(std::wstring(L"\0hidden", 7));
             t.lineTexts[4] = L"";
             t.lineTexts[5] = std::wstring(L"\0", 1);
             t.lineAttributes[0] = 4;
             p.linesChanged = 1;
         },
         {{{}, cat({hex("1F 65 00 08"), text("ab"), hex("00")})}, nothing}, nullptr},
        {"LinesWithoutAttributesOrText",
         [](Model2ST& p) {
             inMode(p, 1);
             Model2ST::LineTable& t = p.lineTable;
             t.textPair[2] = t.textLine[0] = t.textLine[1] = 1;
             t.attrPair[2] = t.attrLine[1] = 1;  // line 2 only
             t.lineTexts[5] = L"";
             t.textPair[1] = 1;  // a text but no attributes for pair 1
             p.linesChanged = 1;
         },
         {nothing}, nullptr},
        {"Everything",
         [](Model2ST& p) {
             inMode(p, 1);
             // Mode 2 after inMode 1 leaves a mode change pending alongside every other kind, so
             // this one call fixes the order within both buffers.
             p.mode = 2;
             p.storedTexts[2] = L"s";
             p.printTextRequests[7] = 1;
             p.pendingPrintSides = 0;
             p.pendingFrontText = 1;
             p.pendingGroup6 = 1;
             Model2ST::LineTable& t = p.lineTable;
             t.textPair[2] = t.attrPair[2] = t.textLine[0] = t.attrLine[0] = 1;
             t.lineTexts[4] = L"R";
             // Code 5555 is sent as FE, matching AttributeBits.
             t.lineAttributes[4] = 5555;
             p.linesChanged = 1;
         },
         {{hex("1F 60 02 1F 6A 07 1F 61 01"),
           cat({hex("1F 6B 02"), text("s"), hex("00 1F 64 00 1F 66 01 1F 65 04 FE"), text("R"), hex("00")})}},
         nullptr},
    };
}

// Each row runs on a new M50's part; every call gets a new page holding "P", so the expected page
// bytes are what that one call appended.
TEST(BuildCommands, PendingChangesBecomeCommands)
{
    for (const BuildCase& c : buildCases()) {
        SCOPED_TRACE(c.name);
        Model_M50 m50;
        Model2ST& part = m50;
        c.prepare(part);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "call " << i + 1);
            MByteBuffer page(std::wstring(L"P"));
            mutil::MRefPtr<MByteBuffer> now = part.buildCommands(1, &page);
            // The returned buffer must exist even when it holds nothing.
            ASSERT_TRUE(now);
            EXPECT_EQ(c.calls[i].first, bytesOf(now));
            EXPECT_EQ(cat({text("P"), c.calls[i].second}), bytesOf(page));
        }
        if (c.check)
            c.check(part);
    }
}

// With a null page the stored text is sent nowhere yet is still cleared, while group 6 still comes
// back in the returned buffer.
TEST(BuildCommands, WithoutAPageBufferThePageCommandsAreDropped)
{
    Model_D10 d10;
    Model2ST& part = d10;
    inMode(part, 1);
    part.storedTexts[4] = L"x";
    part.pendingGroup6 = 1;
    mutil::MRefPtr<MByteBuffer> now = part.buildCommands(1, nullptr);
    EXPECT_EQ(hex("1F 61 01"), bytesOf(now));
    EXPECT_TRUE(part.storedTexts[4].empty());
}

} // namespace
