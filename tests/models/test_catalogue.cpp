// The twelve models: their values, their command families, and the registry
// that files them.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "modelinfo.h"
#include "models.h"
#include "modeltest.h"

namespace {

using namespace modeltest;

// Returns the last n bytes, or the whole vector when n is larger, so the iterator never moves
// before begin.
std::vector<unsigned char> tail(const std::vector<unsigned char>& v, size_t n)
{
    return std::vector<unsigned char>(v.end() - static_cast<long>(std::min(n, v.size())), v.end());
}

// True for T itself or any class derived from it, since it uses dynamic_cast.
template <class T>
bool isA(ModelInfo* m)
{
    return dynamic_cast<T*>(m) != nullptr;
}

// 203 / 180, written out so the exact comparison with the model's stored scale can succeed.
const double r203to180 = 1.1277777777777778;

// One model's expected values and command bytes, in the order the test checks them.
struct ModelRow {
    const wchar_t* key;
    bool (*isClass)(ModelInfo*);
    int verticalDpi, horizontalDpi;
    double scale;
    int twoColour, twoSided, usbBase, printWidth, fontA, fontB;
    const wchar_t* lineChars;
    int extra;
    // Family markers.
    const char* fontCommand;     // for a line that fits font A
    const char* resolution;      // GS P of the initialisation
    const char* statusRequest;   // FN_STATUS_REQUEST
    const char* realTimeRequest; // FN_REAL_TIME_STATUS
    int blockLength;             // FN_AUTOMATIC_STATUS
    bool tallyRequest;           // FN_TALLY_REQUEST
};

// Each family's font command extends the one before: B adds 1B 72 00, and D adds 1B 61 00 to that.
const char* const fontA_ = "1B 21 00 1D 42 00";
const char* const fontB_ = "1B 21 00 1D 42 00 1B 72 00";
const char* const fontD_ = "1B 21 00 1D 42 00 1B 72 00 1B 61 00";

// Twelve rows, one per registered model; only ZOK-D10 answers a tally request, and the two ZOK
// models expect a block length of 8 where the others expect 4.
const ModelRow modelRows[] = {
    {L"ZEB-C40", isA<Model_C40>, 180, 203, r203to180, 0, 0, 0, 512, 42, 56, L"42,56", 4, fontA_, "1D 50 CB B4", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-C41", isA<Model_C41>, 180, 203, r203to180, 0, 0, 224, 512, 42, 56, L"42,56", 4, fontA_, "1D 50 CB B4", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-C30", isA<Model_C30>, 180, 203, r203to180, 0, 0, 496, 512, 42, 56, L"42,56", 4, fontA_, "1D 50 CB B4", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M21", isA<Model_M21>, 203, 203, 1.0, 0, 0, 352, 512, 42, 56, L"42,56", 4, fontA_, "1D 50 CB CB", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M10", isA<Model_M10>, 180, 180, 1.0, 1, 0, 496, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 B4 B4", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M22", isA<Model_M22>, 203, 203, 1.0, 1, 0, 584, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 CB CB", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M23", isA<Model_M23>, 203, 203, 1.0, 1, 0, 584, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 CB CB", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M30", isA<Model_M30>, 180, 203, r203to180, 1, 0, 496, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 CB B4", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M40", isA<Model_M40>, 203, 203, 1.0, 1, 0, 600, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 CB CB", "1D 72 01", "10 04 01", 4, false},
    {L"ZEB-M50", isA<Model_M50>, 203, 203, 1.0, 1, 1, 656, 512, 42, 56, L"42,56", 6, fontB_, "1D 50 CB CB", "1D 72 01", "10 04 01", 4, false},
    {L"ZOK-D20", isA<Model_D20>, 203, 203, 1.0, 1, 1, 680, 800, 66, 88, L"66,88", 6, fontD_, "1D 50 CB 00 CB 00", "10 04 0C", "10 04 0C", 8, false},
    {L"ZOK-D10", isA<Model_D10>, 203, 203, 1.0, 1, 1, 608, 608, 50, 67, L"50,67", 6, fontD_, "1D 50 CB 00 CB 00", "10 04 0C", "10 04 0C", 8, true},
};

// Runs MatchTheCatalogue once for each row of modelRows.
class ModelValues : public ::testing::TestWithParam<ModelRow> {};

TEST_P(ModelValues, MatchTheCatalogue)
{
    const ModelRow& row = GetParam();
    ModelInfo* m = model(row.key);
    ASSERT_NE(nullptr, m);
    const std::wstring key = row.key;

    EXPECT_TRUE(row.isClass(m));
    EXPECT_EQ(key, m->modelKey);
    // The four names are built from the key, so a wrong key shows up in all of them.
    EXPECT_EQ(L"VELK " + key + L" POS Printer", m->deviceDescription);
    EXPECT_EQ(key + L" Printer", m->deviceName);
    EXPECT_EQ(L"VELK " + key + L" Cash Drawer", m->drawerDescription);
    EXPECT_EQ(key + L" Drawer", m->drawerName);

    EXPECT_EQ(row.verticalDpi, m->verticalDpi);
    EXPECT_EQ(row.horizontalDpi, m->horizontalDpi);
    // The stored constant, bit for bit.
    EXPECT_EQ(row.scale, m->scale);
    EXPECT_EQ(row.twoColour, m->capRec2Color);
    EXPECT_EQ(row.twoSided, m->twoSided);
    EXPECT_EQ(row.usbBase, m->usbDeviceIdBase);
    EXPECT_EQ(row.printWidth, m->printWidthDots);
    EXPECT_EQ(row.fontA, m->fontAColumns);
    EXPECT_EQ(row.fontB, m->fontBColumns);
    EXPECT_EQ(std::wstring(row.lineChars), m->lineCharsList);
    EXPECT_EQ(row.extra, m->extraLineSpacing);
    // Integer division: 203 dpi gives 7 twips per dot, 180 dpi gives 8.
    EXPECT_EQ(1440 / row.verticalDpi, m->twipsPerDot);

    // Starts at -1 so the check below proves buildFontCommand wrote 0 into it.
    int fontB = -1;
    EXPECT_EQ(hex(row.fontCommand), bytesOf(*m->buildFontCommand(row.fontA, fontB)));
    EXPECT_EQ(0, fontB);

    MByteBuffer init;
    EXPECT_EQ(1, m->buildFunctionCommand(init, FN_INITIALISE, 0, nullptr));
    // The initialisation ends with GS P and then GS a 15.
    std::vector<unsigned char> ending = hex(row.resolution);
    ending.push_back(0x1D);
    ending.push_back(0x61);
    ending.push_back(0x0F);
    EXPECT_EQ(ending, tail(bytesOf(init), ending.size()));

    MByteBuffer request;
    EXPECT_EQ(1, m->buildFunctionCommand(request, FN_STATUS_REQUEST, 0, nullptr));
    EXPECT_EQ(hex(row.statusRequest), bytesOf(request));

    MByteBuffer realTime;
    int replyLength = 0;
    // The last argument is an out-parameter; every model reports a one-byte reply here.
    EXPECT_EQ(1, m->buildFunctionCommand(realTime, FN_REAL_TIME_STATUS, 0, &replyLength));
    EXPECT_EQ(hex(row.realTimeRequest), bytesOf(realTime));
    EXPECT_EQ(1, replyLength);

    MByteBuffer automatic;
    int blockLength = 0;
    // Argument 1 asks for automatic status; the block length comes back through the pointer.
    EXPECT_EQ(1, m->buildFunctionCommand(automatic, FN_AUTOMATIC_STATUS, 1, &blockLength));
    EXPECT_EQ(row.blockLength, blockLength);

    MByteBuffer tally;
    int tallyLength = 0;
    // Without tally support the call returns 0 and leaves the buffer empty.
    EXPECT_EQ(row.tallyRequest ? 1 : 0, m->buildFunctionCommand(tally, FN_TALLY_REQUEST, 0, &tallyLength));
    EXPECT_EQ(row.tallyRequest, tally.hasData());
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelValues, ::testing::ValuesIn(modelRows));

// Building first makes sure the registry is filled even if this test runs alone.
TEST(Catalogue, SharedValuesAreTheSameInEveryModel)
{
    buildModelRegistry();
    ASSERT_EQ(12u, modelRegistry.size());
    for (const auto& entry : modelRegistry) {
        SCOPED_TRACE(std::string(entry.first.begin(), entry.first.end()));
        const ModelInfo* m = entry.second;
        EXPECT_EQ(1, m->capPowerReporting);
        EXPECT_EQ(L"VELK Printer Service", m->serviceDescription);
        for (int cap : {m->capRecBold, m->capRecEmptySensor, m->capRecLeft90, m->capRecNearEndSensor,
                        m->capRecPapercut, m->capRecRight90, m->capRecRotate180, m->capRecUnderline})
            EXPECT_EQ(1, cap);
        EXPECT_EQ(0, m->capRecItalic);
        EXPECT_EQ(0, m->capRecMarkFeed);
        EXPECT_EQ(0, m->capRecStamp);
        EXPECT_EQ(1, m->drawerCapStatus);
        EXPECT_EQ(0, m->drawerCapStatusMultiDrawerDetect);
        EXPECT_EQ(850, m->defaultCharacterSet);
        EXPECT_EQ(L"437,850,852,858,860,863,865,866,998,999,1252", m->characterSetList);
        EXPECT_EQ(L"one bitmap pixel per printer dot,two bitmap pixel per printer dot",
                  m->bitmapPrintTimesList);
        EXPECT_EQ(L"all in partial cut,cut according to UPOS Specification,all in full cut",
                  m->cutFormatList);
        EXPECT_EQ(L"false,true", m->letterQualityList);
        EXPECT_EQ(L"Code C,Code A", m->code128CodeSetList);
        EXPECT_EQ(L"0,180,R90,L90", m->barcodeRotationList);
        EXPECT_EQ(L"0,180,R90,L90", m->bitmapRotationList);
        EXPECT_EQ(116, m->sidewaysMaxChars);
        EXPECT_EQ(L"true,false", m->notEmptyList);
        EXPECT_EQ(L"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24",
                  m->rateOfTallyList);
        EXPECT_EQ(180, m->maxLineSpacing);
        EXPECT_EQ(112, m->cutterDistance);
        EXPECT_EQ(std::vector<int>({3, 24, 12, 24, 9, 17}),
                  std::vector<int>(m->fontCells, m->fontCells + 6));
        EXPECT_EQ(std::vector<int>({1, 1, 3, 3}), std::vector<int>(m->portSupport, m->portSupport + 4));
        EXPECT_EQ(1, m->storedImageSupport);
        EXPECT_EQ(HalftoneDefaults::instance(), m->halftoneDefaults);
        EXPECT_TRUE(m->statistics.empty());
        EXPECT_EQ(0, m->tallyIntervalHours);
        EXPECT_TRUE(m->talliesName.empty());

        // Only ZOK-D10 offers margin lists and widths from 80 down to 56, 25 values; every other
        // model offers 80 alone.
        if (entry.first == L"ZOK-D10") {
            EXPECT_EQ(L"7,6,5,4,3,2,1,0", m->leftMarginList);
            EXPECT_EQ(L"9,8,7,6,5,4,3,2,1,0", m->rightMarginList);
            EXPECT_EQ(L"80,79,78,77,76,75,74,73,72,71,70,69,68,67,66,65,64,63,62,61,60,59,58,57,56",
                      m->lineWidthList);
        } else {
            EXPECT_TRUE(m->leftMarginList.empty());
            EXPECT_TRUE(m->rightMarginList.empty());
            EXPECT_EQ(L"80", m->lineWidthList);
        }
    }
}

TEST(Catalogue, C40AndC41DifferOnlyInTextsAndUsbBase)
{
    ModelInfo* c40 = model(L"ZEB-C40");
    ModelInfo* c41 = model(L"ZEB-C41");
    ASSERT_TRUE(c40 && c41);
    EXPECT_EQ(0, c40->usbDeviceIdBase);
    EXPECT_EQ(224, c41->usbDeviceIdBase);
    EXPECT_EQ(c40->scale, c41->scale);
    EXPECT_EQ(c40->verticalDpi, c41->verticalDpi);
    EXPECT_EQ(c40->horizontalDpi, c41->horizontalDpi);
    EXPECT_EQ(c40->capRec2Color, c41->capRec2Color);
    // Compares the two unit tables as raw bytes over the whole array.
    EXPECT_EQ(0, std::memcmp(c40->unitTable, c41->unitTable, sizeof c40->unitTable));
    EXPECT_EQ(L"VELK ZEB-C41 POS Printer", c41->deviceDescription);
}

// The base record, as a model constructor finds it before filling its values.
class BareModel : public ModelInfo {
public:
    // Each override is a stub; the test only reads fields that the base constructor sets.
    mutil::MRefPtr<MByteBuffer> buildFontCommand(int, int&) override { return nullptr; }
    mutil::MRefPtr<MByteBuffer> buildAttributeCommand(int, int) override { return nullptr; }
    mutil::MRefPtr<MByteBuffer> buildSetupCommand(int, int, int, int, int, int, int&) override
    {
        return nullptr;
    }
    int mapCharacterSet(int c, int) override { return c; }
    int buildFunctionCommand(MByteBuffer&, int, int, void*) override { return 0; }
    int parseStatusReply(const MByteBuffer&, int&) override { return 0; }
    int parseAsb(const MByteBuffer&, int&) override { return 0; }
    int classifyAsb(const MByteBuffer&) override { return 0; }
};

// Several base defaults differ from the model values, such as barcodeRotationList "0" against
// "0,180,R90,L90" and sidewaysMaxChars 0 against 116, so the model constructors must overwrite
// them.
TEST(ModelInfoDefaults, BaseConstructorSetsEveryDefaultEvenOverDirtyMemory)
{
    // Storage full of a non-zero pattern: a field the constructor forgot
    // shows the pattern instead of its default.
    alignas(BareModel) unsigned char storage[sizeof(BareModel)];
    std::memset(storage, 0xA5, sizeof storage);
    // Placement new builds the object in the pre-filled storage instead of zeroed memory.
    BareModel* m = new (storage) BareModel();

    EXPECT_EQ(0, m->tallyIntervalHours);
    EXPECT_EQ(0, m->capPowerReporting);
    EXPECT_EQ(L"VELK Printer Service", m->serviceDescription);
    EXPECT_EQ(L"0", m->barcodeRotationList);
    EXPECT_EQ(L"0", m->bitmapRotationList);
    EXPECT_EQ(0, m->sidewaysMaxChars);
    EXPECT_EQ(850, m->defaultCharacterSet);
    EXPECT_EQ(L"80", m->lineWidthList);
    EXPECT_EQ(L"true,false", m->notEmptyList);
    EXPECT_EQ(0, m->storedImageSupport);
    EXPECT_EQ(0, m->capRec2Color);
    EXPECT_EQ(0, m->twoSided);
    EXPECT_EQ(1, m->drawerCapStatus);
    EXPECT_EQ(0, m->drawerCapStatusMultiDrawerDetect);
    EXPECT_TRUE(m->deviceName.empty());
    EXPECT_TRUE(m->modelKey.empty());
    EXPECT_TRUE(m->statistics.empty());
    EXPECT_EQ(HalftoneDefaults::instance(), m->halftoneDefaults);

    // The destructor is called by hand because placement new has no matching delete; the storage
    // is a local array.
    m->~BareModel();
}

// instance() must return the same object on each call, and the models share it.
TEST(ModelInfoDefaults, HalftoneDefaultsHoldTheSliderRangesAndMethods)
{
    HalftoneDefaults* h = HalftoneDefaults::instance();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(h, HalftoneDefaults::instance());
    EXPECT_EQ(-255, h->contrastMin);
    EXPECT_EQ(255, h->contrastMax);
    EXPECT_EQ(-255, h->brightnessMin);
    EXPECT_EQ(255, h->brightnessMax);
    EXPECT_EQ(0, h->thresholdMin);
    EXPECT_EQ(255, h->thresholdMax);
    EXPECT_EQ(L"3:Error diffuse,2:Bayer M4 Algo,1:BayerM3,0:Threshold", h->methodList);
}

// Case is ignored but nothing else is: a trailing space, an empty key or the wrong prefix all give
// nullptr.
TEST(Registry, LookupIgnoresCase)
{
    ModelInfo* m21 = model(L"ZEB-M21");
    ASSERT_NE(nullptr, m21);
    for (const wchar_t* spelling : {L"zeb-m21", L"Zeb-M21", L"zEB-m21"})
        EXPECT_EQ(m21, model(spelling));
    EXPECT_EQ(nullptr, model(L"ZEB-M99"));
    EXPECT_EQ(nullptr, model(L""));
    EXPECT_EQ(nullptr, model(L"ZEB-M21 "));
    // The kiosk models are filed only under their own prefix.
    EXPECT_EQ(nullptr, model(L"ZEB-D10"));
    EXPECT_EQ(nullptr, model(L"ZEB-D20"));
}

// A second build must keep the same twelve distinct objects, not replace or duplicate them.
TEST(Registry, SecondBuildKeepsTheFirstSet)
{
    buildModelRegistry();
    std::vector<ModelInfo*> first;
    for (const auto& entry : modelRegistry)
        first.push_back(entry.second);

    buildModelRegistry();
    std::vector<ModelInfo*> second;
    for (const auto& entry : modelRegistry)
        second.push_back(entry.second);

    EXPECT_EQ(12u, first.size());
    EXPECT_EQ(first, second);
    EXPECT_EQ(12u, std::set<ModelInfo*>(first.begin(), first.end()).size());
}

TEST(Registry, IteratesInCaseInsensitiveKeyOrder)
{
    buildModelRegistry();
    std::vector<std::wstring> keys;
    for (const auto& entry : modelRegistry) {
        EXPECT_EQ(entry.first, entry.second->modelKey);
        keys.push_back(entry.first);
    }
    const std::vector<std::wstring> expected = {
        L"ZEB-C30", L"ZEB-C40", L"ZEB-C41", L"ZEB-M10", L"ZEB-M21", L"ZEB-M22",
        L"ZEB-M23", L"ZEB-M30", L"ZEB-M40", L"ZEB-M50", L"ZOK-D10", L"ZOK-D20",
    };
    EXPECT_EQ(expected, keys);

    // The order ignores case: a lower-case letter sorts among the upper-case
    // ones, not after all of them.
    const auto less = modelRegistry.key_comp();
    EXPECT_TRUE(less(L"zeb-m50", L"ZOK-D10"));
    EXPECT_TRUE(less(L"ZEB-C30", L"zeb-c40"));
    // Neither key sorts before the other, so the two spellings are the same key, which is what
    // lets lookup ignore case.
    EXPECT_FALSE(less(L"zeb-m21", L"ZEB-M21"));
    EXPECT_FALSE(less(L"ZEB-M21", L"zeb-m21"));
}

// Local instances, so the registry's models are untouched. In these cases there are 8 dots per
// millimetre ((80 - 2 - 2) * 8 = 608), and the columns are the dots divided by 12 and by 9,
// rounded down: 608 gives 50 and 67.
TEST(PrintWidth, D10FollowsThePaperWidthAndMargins)
{
    struct Case {
        int lineWidth, left, right;
        int dots, fontA, fontB;
        const wchar_t* lineChars;
    } cases[] = {
        {80, 2, 2, 608, 50, 67, L"50,67"},
        {58, 7, 9, 336, 28, 37, L"28,37"},
        {80, 0, 0, 640, 53, 71, L"53,71"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineWidth);
        Model_D10 d10;
        // Cleared so that 364 afterwards proves setPrintWidth recomputed the value.
        d10.sidewaysMaxChars = 0;
        d10.setPrintWidth(c.lineWidth, c.left, c.right);
        EXPECT_EQ(c.dots, d10.printWidthDots);
        EXPECT_EQ(c.fontA, d10.fontAColumns);
        EXPECT_EQ(c.fontB, d10.fontBColumns);
        EXPECT_EQ(std::wstring(c.lineChars), d10.lineCharsList);
        EXPECT_EQ(364, d10.sidewaysMaxChars);
    }
}

// Mode 0 gives 910 and mode 2 gives 303; 1 and any other value, including -1, 3 and 15, give 364.
TEST(PrintWidth, SidewaysCharactersPerWidthMode)
{
    Model_D10 d10;
    d10.computeSidewaysMaxChars(0);
    EXPECT_EQ(910, d10.sidewaysMaxChars);
    d10.computeSidewaysMaxChars(2);
    EXPECT_EQ(303, d10.sidewaysMaxChars);
    d10.computeSidewaysMaxChars(1);
    EXPECT_EQ(364, d10.sidewaysMaxChars);
    for (int mode : {-1, 3, 15}) {
        d10.computeSidewaysMaxChars(mode);
        EXPECT_EQ(364, d10.sidewaysMaxChars) << mode;
    }
}

// setPrintWidth is a no-op here: dots, columns, list and sideways count all stay as constructed.
TEST(PrintWidth, OtherModelsKeepTheirWidth)
{
    Model_C40 c40;
    Model_D20 d20;
    for (ModelInfo* m : {static_cast<ModelInfo*>(&c40), static_cast<ModelInfo*>(&d20)}) {
        const int dots = m->printWidthDots, a = m->fontAColumns, b = m->fontBColumns;
        const std::wstring list = m->lineCharsList;
        const int sideways = m->sidewaysMaxChars;
        m->setPrintWidth(58, 7, 9);
        EXPECT_EQ(dots, m->printWidthDots);
        EXPECT_EQ(a, m->fontAColumns);
        EXPECT_EQ(b, m->fontBColumns);
        EXPECT_EQ(list, m->lineCharsList);
        EXPECT_EQ(sideways, m->sidewaysMaxChars);
    }
}

} // namespace
