// Lengths in every MapMode (dots, twips, thousandths of an inch, hundredths
// of a millimetre) to the model's dots and back, down and across the paper.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "modelinfo.h"
#include "modeltest.h"
#include "units.h"

namespace {

using namespace modeltest;

// Passed to convertLength as a plain int. AnyIntInAnyUnit shows that a value outside 1 to 4 is
// treated like DOTS.
enum MapMode { DOTS = 1, TWIPS = 2, ENGLISH = 3, METRIC = 4 };

// Chooses the units-to-dots part of the model's table for the direction, where across uses the
// horizontal resolution and down the vertical one. convertLength then scales value by it.
int toDots(const ModelInfo* m, MapMode mode, bool across, int value)
{
    return convertLength(value, m->unitPart(across ? ACROSS_UNITS_TO_DOTS : DOWN_UNITS_TO_DOTS), mode);
}

// The same with the dots-to-units part, giving the length in mode's units.
int fromDots(const ModelInfo* m, MapMode mode, bool across, int value)
{
    return convertLength(value, m->unitPart(across ? ACROSS_DOTS_TO_UNITS : DOWN_DOTS_TO_UNITS), mode);
}

// An inch written in each mode's units must give exactly the resolution in dots, and that many
// dots must give the inch back.
TEST(Units, OneInchInEveryModeIsTheResolutionInDots)
{
    buildModelRegistry();
    for (const auto& entry : modelRegistry) {
        const ModelInfo* m = entry.second;
        for (bool across : {false, true}) {
            const int dpi = across ? m->horizontalDpi : m->verticalDpi;
            const struct {
                MapMode mode;
                int inch;
            } units[] = {{DOTS, dpi}, {TWIPS, 1440}, {ENGLISH, 1000}, {METRIC, 2540}};
            for (const auto& u : units) {
                SCOPED_TRACE(testing::Message() << std::string(entry.first.begin(), entry.first.end())
                                                << " mode " << u.mode << (across ? " across" : " down"));
                EXPECT_EQ(dpi, toDots(m, u.mode, across, u.inch));
                EXPECT_EQ(u.inch, fromDots(m, u.mode, across, dpi));
            }
        }
    }
}

TEST(Units, TableHoldsTheCatalogueTriplesForEveryModel)
{
    buildModelRegistry();
    for (const auto& entry : modelRegistry) {
        const ModelInfo* m = entry.second;
        SCOPED_TRACE(narrow(entry.first));
        for (bool across : {false, true}) {
            const int r = across ? m->horizontalDpi : m->verticalDpi;
            // Each row is {mul, add, div}, and the expected numbers in this file follow (value *
            // mul + add) / div truncated toward zero, with add being half of div for rounding. The
            // first four rows are dots to units and the last four units to dots; index i within a
            // part is MapMode i + 1.
            const UnitFactor expected[8] = {
                {1, 0, 1},       {1440, r / 2, r}, {1000, r / 2, r},   {2540, r / 2, r},
                {1, 0, 1},       {r, 720, 1440},   {r, 500, 1000},     {r, 1270, 2540},
            };
            const UnitFactor* out = m->unitPart(across ? ACROSS_DOTS_TO_UNITS : DOWN_DOTS_TO_UNITS);
            const UnitFactor* back = m->unitPart(across ? ACROSS_UNITS_TO_DOTS : DOWN_UNITS_TO_DOTS);
            for (int i = 0; i < 8; ++i) {
                const UnitFactor& got = i < 4 ? out[i] : back[i - 4];
                SCOPED_TRACE(testing::Message() << (across ? "across " : "down ") << i);
                EXPECT_EQ(expected[i].mul, got.mul);
                EXPECT_EQ(expected[i].add, got.add);
                EXPECT_EQ(expected[i].div, got.div);
            }
        }
    }
}

// twipsPerDot is the twips in one vertical dot, truncated: 1440 / 180 = 8 for C40. M21 converts
// 1000 thousandths down to 203 dots, and 1440 / 203 = 7.09 gives its 7.
TEST(Units, C40DiffersDownAndAcross)
{
    // 180 dpi down the paper, 203 across.
    const ModelInfo* c40 = model(L"ZEB-C40");
    ASSERT_NE(nullptr, c40);
    EXPECT_EQ(180, toDots(c40, TWIPS, false, 1440));
    EXPECT_EQ(203, toDots(c40, TWIPS, true, 1440));
    EXPECT_EQ(1440, fromDots(c40, TWIPS, false, 180));
    EXPECT_EQ(1440, fromDots(c40, TWIPS, true, 203));
    EXPECT_EQ(8, c40->twipsPerDot);
    EXPECT_EQ(7, model(L"ZEB-M21")->twipsPerDot);
    EXPECT_EQ(8, model(L"ZEB-M10")->twipsPerDot);
}

TEST(Units, ConversionsRoundToTheNearestUnit)
{
    const ModelInfo* c40 = model(L"ZEB-C40");
    struct Case {
        bool toDotsDirection;
        MapMode mode;
        bool across;
        int value;
        int expected;
    } cases[] = {
        {false, ENGLISH, false, 1, 6},    // 5.56 thousandths per dot at 180 dpi
        {false, ENGLISH, true, 1, 5},     // 4.93 at 203 dpi
        {false, METRIC, true, 1, 13},     // 12.51 hundredths of a mm
        {false, TWIPS, true, 1, 7},       // 7.09 twips
        {true, METRIC, true, 100, 8},     // one millimetre is 7.99 dots across
        {true, METRIC, false, 100, 7},    // and 7.09 down
        {true, TWIPS, false, 100, 13},    // 12.5 dots rounds up
        {true, ENGLISH, true, 2, 0},      // 0.41 dots
        {true, ENGLISH, true, 3, 1},      // 0.61 dots
        {true, DOTS, true, 123, 123},
        {false, DOTS, false, 123, 123},
        // negative lengths truncate toward zero after adding the half
        {true, TWIPS, true, -1440, -202},
        {true, ENGLISH, false, -1000, -179},
    };
    // Traced case {true, TWIPS, false, 100, 13}: (100 * 180 + 720) / 1440 = 18720 / 1440 = 13. For
    // {true, ENGLISH, false, -1000, -179}, (-180000 + 500) / 1000 = -179.5, truncated to -179.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.across ? " across " : " down ")
                                        << c.value << (c.toDotsDirection ? " to dots" : " dots"));
        const int got = c.toDotsDirection ? toDots(c40, c.mode, c.across, c.value)
                                          : fromDots(c40, c.mode, c.across, c.value);
        EXPECT_EQ(c.expected, got);
    }
}

struct LengthCase {
    const wchar_t* model;
    int value;
    // Passed straight to unitPart, so any part can be tested against any mode.
    UnitTablePart part;
    // An int rather than MapMode, so values outside 1 to 4 can be passed.
    int mapMode;
    int result;
};

TEST(Units, AnyIntInAnyUnit)
{
    // INT_MAX * 180 is about 3.9e11, far beyond 32 bits, yet the expected 268435456 is exact, so
    // the product must not wrap. Dots to units that end outside an int stop at INT_MAX or INT_MIN:
    // 1e9 dots at 203 dpi would be about 4.9e9 thousandths.
    const LengthCase cases[] = {
        {L"ZEB-M21", 1000, DOWN_UNITS_TO_DOTS, 3, 203},    // an inch
        {L"ZEB-M21", 2540, DOWN_UNITS_TO_DOTS, 4, 203},    // 25.4 mm
        {L"ZEB-M21", 1440, DOWN_UNITS_TO_DOTS, 2, 203},    // 1440 twips
        {L"ZEB-M21", 77, DOWN_UNITS_TO_DOTS, 1, 77},
        {L"ZEB-C40", 1440, DOWN_UNITS_TO_DOTS, 2, 180},    // 180 dots down the paper
        {L"ZEB-C40", 1440, ACROSS_UNITS_TO_DOTS, 2, 203},  // 203 across
        // Truncated toward zero.
        {L"ZEB-M21", -1000, DOWN_UNITS_TO_DOTS, 3, -202},
        // Far beyond 32 bits on the way, within them at the end.
        {L"ZEB-M21", 100000000, DOWN_UNITS_TO_DOTS, 3, 20300000},
        {L"ZEB-C40", INT_MAX, DOWN_UNITS_TO_DOTS, 2, 268435456},
        {L"ZEB-M21", INT_MAX, DOWN_UNITS_TO_DOTS, 2, 302735542},
        {L"ZEB-M21", INT_MIN, DOWN_UNITS_TO_DOTS, 2, -302735541},
        {L"ZEB-M21", INT_MAX, DOWN_UNITS_TO_DOTS, 3, 435939180},
        {L"ZEB-M21", INT_MIN, DOWN_UNITS_TO_DOTS, 3, -435939180},
        {L"ZEB-M21", INT_MAX, ACROSS_UNITS_TO_DOTS, 4, 171629599},
        // Beyond them at the end: the end of the range of an int.
        {L"ZEB-M21", INT_MAX, DOWN_DOTS_TO_UNITS, 2, INT_MAX},
        {L"ZEB-M21", INT_MIN, DOWN_DOTS_TO_UNITS, 3, INT_MIN},
        {L"ZEB-M21", INT_MIN, ACROSS_DOTS_TO_UNITS, 4, INT_MIN},
        {L"ZEB-M21", 1000000000, DOWN_DOTS_TO_UNITS, 3, INT_MAX},
        // A MapMode outside 1 to 4 reads dots.
        {L"ZEB-M21", 55, DOWN_UNITS_TO_DOTS, 0, 55},
        {L"ZEB-M21", 55, ACROSS_UNITS_TO_DOTS, 9, 55},
        {L"ZEB-M21", INT_MAX, DOWN_DOTS_TO_UNITS, -1, INT_MAX},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " part " << c.part << " mode " << c.mapMode);
        const ModelInfo* m = model(c.model);
        // ASSERT ends the test if a listed model is missing, before it is dereferenced.
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.result, convertLength(c.value, m->unitPart(c.part), c.mapMode));
    }
}

} // namespace
