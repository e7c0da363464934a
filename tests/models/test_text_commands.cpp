// Font, attribute and settings commands, byte for byte, and the code page of
// each character set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelinfo.h"
#include "modeltest.h"

namespace {

using namespace modeltest;

// One model of each family.
const wchar_t* const familyA = L"ZEB-C40";
const wchar_t* const familyB = L"ZEB-M22";
const wchar_t* const familyM50 = L"ZEB-M50";
const wchar_t* const familyD20 = L"ZOK-D20";
const wchar_t* const familyD10 = L"ZOK-D10";

struct FontCase {
    const wchar_t* key;
    int lineChars;
    int fontB;
    const char* bytes;
};

TEST(FontCommand, FontChoiceAndFamilyTail)
{
    const FontCase cases[] = {
        {familyA, 42, 0, "1B 21 00 1D 42 00"},
        {familyA, 43, 1, "1B 21 01 1D 42 00"},
        {familyA, 0, 0, "1B 21 00 1D 42 00"},
        {familyB, 42, 0, "1B 21 00 1D 42 00 1B 72 00"},
        {familyB, 56, 1, "1B 21 01 1D 42 00 1B 72 00"},
        {familyM50, 43, 1, "1B 21 01 1D 42 00 1B 72 00"},
        {familyD20, 66, 0, "1B 21 00 1D 42 00 1B 72 00 1B 61 00"},
        {familyD20, 67, 1, "1B 21 01 1D 42 00 1B 72 00 1B 61 00"},
        {familyD10, 50, 0, "1B 21 00 1D 42 00 1B 72 00 1B 61 00"},
        {familyD10, 51, 1, "1B 21 01 1D 42 00 1B 72 00 1B 61 00"},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.key, c.key + 7) << " " << c.lineChars);
        int fontB = -1;
        EXPECT_EQ(hex(c.bytes), bytesOf(model(c.key)->buildFontCommand(c.lineChars, fontB)));
        EXPECT_EQ(c.fontB, fontB);
    }
}

struct AttributeCase {
    int attributes;
    const char* familyABytes;  // family A
    const char* otherBytes;    // every other family
};

TEST(AttributeCommand, Bytes)
{
    const AttributeCase cases[] = {
        {0x0, "1B 21 00 1D 42 00", "1B 21 00 1D 42 00"},
        // double height: ESC ! alone
        {0x10000, "1B 21 10 1D 42 00", "1B 21 10 1D 42 00"},
        // double width
        {0x100000, "1B 21 20 1D 42 00", "1B 21 20 1D 42 00"},
        // triple height needs GS !
        {0x20000, "1B 21 10 1D 42 00 1D 21 02", "1B 21 10 1D 42 00 1D 21 02"},
        // width 8 and height 10 both stop at 6
        {0x790000, "1B 21 30 1D 42 00 1D 21 55", "1B 21 30 1D 42 00 1D 21 55"},
        {0xFF0000, "1B 21 30 1D 42 00 1D 21 55", "1B 21 30 1D 42 00 1D 21 55"},
        // triple width, single height
        {0x200000, "1B 21 20 1D 42 00 1D 21 20", "1B 21 20 1D 42 00 1D 21 20"},
        // underline, thin and thick
        {0x80, "1B 21 80 1B 2D 01 1D 42 00", "1B 21 80 1B 2D 01 1D 42 00"},
        {0x180, "1B 21 80 1B 2D 02 1D 42 00", "1B 21 80 1B 2D 02 1D 42 00"},
        // thickness without underline sends no ESC -
        {0x100, "1B 21 00 1D 42 00", "1B 21 00 1D 42 00"},
        // reverse
        {0x200, "1B 21 00 1D 42 01", "1B 21 00 1D 42 01"},
        // bold and font B pass through ESC !
        {0x09, "1B 21 09 1D 42 00", "1B 21 09 1D 42 00"},
        // second colour: family A has none
        {0x2000, "1B 21 00 1D 42 00", "1B 21 00 1D 42 00 1B 72 01 1B 43 00"},
        // everything at once
        {0x112089, "1B 21 B9 1B 2D 01 1D 42 00", "1B 21 B9 1B 2D 01 1D 42 00 1B 72 01 1B 43 00"},
        {0x2223FF, "1B 21 FF 1B 2D 02 1D 42 01 1D 21 22",
         "1B 21 FF 1B 2D 02 1D 42 01 1B 72 01 1B 43 00 1D 21 22"},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "attributes 0x" << c.attributes);
        EXPECT_EQ(hex(c.familyABytes), bytesOf(model(familyA)->buildAttributeCommand(c.attributes, 0)));
        for (const wchar_t* key : {familyB, familyM50, familyD20, familyD10})
            EXPECT_EQ(hex(c.otherBytes), bytesOf(model(key)->buildAttributeCommand(c.attributes, 0)));
    }
}

TEST(AttributeCommand, MagnificationSetsTheDoubleBitsInsteadOfAddingThem)
{
    // A word that already carries the double-height or double-width bit next
    // to the magnification: adding 0x10 or 0x20 again would turn double
    // height into double width, or double width into the next mode bit.
    struct Case {
        int attributes;
        const char* bytes;
    } cases[] = {
        {0x10010, "1B 21 10 1D 42 00"},
        {0x100020, "1B 21 20 1D 42 00"},
        {0x110030, "1B 21 30 1D 42 00"},
        {0x1100B0, "1B 21 B0 1B 2D 01 1D 42 00"},
        {0x220030, "1B 21 30 1D 42 00 1D 21 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "attributes 0x" << c.attributes);
        EXPECT_EQ(hex(c.bytes), bytesOf(model(familyA)->buildAttributeCommand(c.attributes, 0)));
    }
}

TEST(SetupCommand, CodeTableForEveryCharacterSet)
{
    struct Case {
        int characterSet;
        const char* codeTable;  // ESC t, or empty when none is sent
    } cases[] = {
        {437, "1B 74 00"}, {850, "1B 74 02"}, {852, "1B 74 12"}, {858, "1B 74 13"},
        {860, "1B 74 03"}, {863, "1B 74 04"}, {865, "1B 74 05"}, {866, "1B 74 11"},
        {998, "1B 74 13"}, {999, "1B 74 10"}, {1252, "1B 74 10"},
        {932, ""}, {0, ""}, {-1, ""}, {2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characterSet);
        int fontB = -1;
        const std::string expected = std::string("1B 3D 01 1B 4A 00 1B 61 00 ") + c.codeTable +
                                     " 1B 52 00 1B 21 00 1D 42 00 1B 7B 00 1B 33 1E";
        EXPECT_EQ(hex(expected),
                  bytesOf(model(familyA)->buildSetupCommand(c.characterSet, 0, 42, 30, 0, 0, fontB)));
    }
}

struct SetupCase {
    const wchar_t* key;
    int characterSet, internationalSet, lineChars, lineSpacing, upsideDown, ignored;
    int fontB;
    const char* bytes;
};

TEST(SetupCommand, Bytes)
{
    const SetupCase cases[] = {
        {familyA, 850, 3, 42, 30, 0, 0, 0,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 02 1B 52 03 1B 21 00 1D 42 00 1B 7B 00 1B 33 1E"},
        // font B, upside down; the sideways flag changes nothing
        {familyA, 437, 0, 56, 24, 1, 1, 1,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 00 1B 52 00 1B 21 01 1D 42 00 1B 7B 01 1B 33 18"},
        {familyA, 437, 0, 56, 24, 7, 0, 1,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 00 1B 52 00 1B 21 01 1D 42 00 1B 7B 01 1B 33 18"},
        // no character set, no international set
        {familyA, -1, -1, 42, 180, 0, 0, 0,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 21 00 1D 42 00 1B 7B 00 1B 33 B4"},
        {familyB, 1252, 15, 42, 30, 0, 0, 0,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 10 1B 52 0F 1B 21 00 1D 42 00 1B 72 00 1B 7B 00 1B 33 1E"},
        {familyD20, 866, -1, 67, 30, 0, 0, 1,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 11 1B 21 01 1D 42 00 1B 72 00 1B 61 00 1B 7B 00 1B 33 1E"},
        {familyD10, 998, 255, 50, 0, 0, 0, 0,
         "1B 3D 01 1B 4A 00 1B 61 00 1B 74 13 1B 52 FF 1B 21 00 1D 42 00 1B 72 00 1B 61 00 1B 7B 00 1B 33 00"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.key, c.key + 7) << " " << c.characterSet);
        int fontB = -1;
        EXPECT_EQ(hex(c.bytes),
                  bytesOf(model(c.key)->buildSetupCommand(c.characterSet, c.internationalSet,
                                                          c.lineChars, c.lineSpacing, c.upsideDown,
                                                          c.ignored, fontB)));
        EXPECT_EQ(c.fontB, fontB);
    }
}

TEST(SetupCommand, ValuesBeyondTheParameterByteDoNotWrap)
{
    int fontB = -1;
    // An international set of 256 would wrap to set 0: no set is selected.
    EXPECT_EQ(hex("1B 3D 01 1B 4A 00 1B 61 00 1B 74 02 1B 21 00 1D 42 00 1B 7B 00 1B 33 1E"),
              bytesOf(model(familyA)->buildSetupCommand(850, 256, 42, 30, 0, 0, fontB)));
    // A spacing of 256 dots would wrap to none: the widest one-byte spacing
    // is sent. A negative one would wrap to a wide spacing: it becomes 0.
    EXPECT_EQ(hex("1B 3D 01 1B 4A 00 1B 61 00 1B 74 02 1B 52 00 1B 21 00 1D 42 00 1B 7B 00 1B 33 FF"),
              bytesOf(model(familyA)->buildSetupCommand(850, 0, 42, 256, 0, 0, fontB)));
    EXPECT_EQ(hex("1B 3D 01 1B 4A 00 1B 61 00 1B 74 02 1B 52 00 1B 21 00 1D 42 00 1B 7B 00 1B 33 00"),
              bytesOf(model(familyA)->buildSetupCommand(850, 0, 42, -1, 0, 0, fontB)));
}

TEST(CharacterSet, CodePageOfEachSet)
{
    struct Case {
        int characterSet, codePage;
    } cases[] = {
        {998, 858}, {999, 1252}, {437, 437}, {850, 850}, {858, 858},
        {1252, 1252}, {932, 932}, {0, 0}, {-1, -1},
    };
    buildModelRegistry();
    for (const auto& entry : modelRegistry)
        for (const Case& c : cases)
            EXPECT_EQ(c.codePage, entry.second->mapCharacterSet(c.characterSet, 7)) << c.characterSet;
}

} // namespace
