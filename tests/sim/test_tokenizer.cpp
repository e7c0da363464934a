// The tokenizer that turns what the simulated printer received into commands.
#include "tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace printersim;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    // Appends the parts in the order given.
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The initialisation with reset as a family A/B printer receives it (180 x 203 dpi).
Bytes initialisationAB() {
    // The same bytes initialisation(model, true) produces for a four-byte family, with one byte
    // per resolution in GS P.
    return cat({Bytes(250, 0x00), {0x1B, 0x4A, 0x00}, {0x1B, 0x40}, {0x10, 0x05, 0x02},
                {0x1B, 0x3D, 0x01}, {0x1B, 0x63, 0x33, 0x0F}, {0x1B, 0x63, 0x34, 0x00},
                {0x1D, 0x50, 0xCB, 0xB4}, {0x1D, 0x61, 0x0F}});
}

TEST(Tokenizer, InitialisationOfFamilyAB) {
    // The 250 NUL bytes come back as one command named with their count.
    EXPECT_THAT(names(tokenize(Family::A, initialisationAB())),
                ElementsAre("NUL x250", "ESC J 00", "ESC @", "DLE ENQ 02", "ESC = 01", "ESC c 3 0F",
                            "ESC c 4 00", "GS P CB B4", "GS a 0F"));
}

TEST(Tokenizer, GsPTakesTwoBytesPerResolutionOnTheDFamily) {
    Bytes init = cat({{0x1B, 0x40}, {0x1D, 0x50, 0xCB, 0x00, 0xCB, 0x00}, {0x1D, 0x61, 0x0F}});
    EXPECT_THAT(names(tokenize(Family::D, init)), ElementsAre("ESC @", "GS P CB 00 CB 00", "GS a 0F"));
    // The same bytes read by a four-byte-family printer leave two bytes over as text.
    EXPECT_THAT(names(tokenize(Family::B, init)),
                ElementsAre("ESC @", "GS P CB 00", "TEXT \\xCB", "NUL", "GS a 0F"));
}

TEST(Tokenizer, MixedReceiptSplitsIntoCommandsWithTheirData) {
    Bytes upc = text("01234567890");
    Bytes stream = cat({{0x1B, 0x21, 0x00}, {0x1D, 0x42, 0x00}, text("Total  12.50"), {0x0A},
                        {0x1B, 0x61, 0x01}, {0x1D, 0x48, 0x02}, {0x1D, 0x66, 0x01},
                        {0x1D, 0x68, 0xC8}, {0x1D, 0x77, 0x03}, {0x1D, 0x6B, 0x41, 0x0B}, upc,
                        {0x1B, 0x61, 0x00}, {0x10, 0x04, 0x01}, {0x1D, 0x72, 0x01},
                        {0x1B, 0x64, 0x05}, {0x1D, 0x56, 0x01}, {0x1D, 0x56, 0x42, 0x00},
                        {0x1B, 0x70, 0x00, 0x32, 0x32}, {0x1C, 0x70, 0x01, 0x00}});
    auto cmds = tokenize(Family::A, stream);
    EXPECT_THAT(names(cmds),
                ElementsAre("ESC ! 00", "GS B 00", "TEXT Total  12.50", "LF", "ESC a 01", "GS H 02",
                            "GS f 01", "GS h C8", "GS w 03", "GS k 41 0B", "ESC a 00",
                            "DLE EOT 01", "GS r 01", "ESC d 05", "GS V 01", "GS V 42 00",
                            "ESC p 00 32 32", "FS p 01 00"));
    EXPECT_EQ(cmds[2].text(), "Total  12.50");
    // GS k 41 0B announces 0x0B = 11 data bytes, which is the length of "01234567890". The command
    // therefore holds 4 header bytes plus 11, 15 in all.
    EXPECT_EQ(cmds[9].data(), upc);
    EXPECT_EQ(cmds[9].bytes.size(), 4u + upc.size());
    Bytes joined;
    for (const auto& c : cmds) joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
    // Concatenating every command's bytes gives back the input, so no byte is dropped or
    // duplicated between commands.
    EXPECT_EQ(joined, stream);
}

struct ImageCase {
    const char* what;
    Bytes header;
    std::size_t dataLength;
    const char* name;
};

// Image data may hold any byte, command bytes included: the header's size must be honoured.
TEST(Tokenizer, ImageCommandsCarryTheAnnouncedNumberOfBytes) {
    // Lengths follow from the headers. ESC * mode 0x21 takes 3 bytes per column times 0xC8 = 200
    // columns, giving 600, and mode 00 takes 1 byte times 16. GS * 0D 04 gives 13 * 4 * 8 = 416.
    // GS v 0 with 03 00 bytes across and 02 01 = 258 rows gives 3 * 258.
    const ImageCase cases[] = {
        {"ESC * 24-dot", {0x1B, 0x2A, 0x21, 0xC8, 0x00}, 600, "ESC * 21 C8 00"},
        {"ESC * 8-dot", {0x1B, 0x2A, 0x00, 0x10, 0x00}, 16, "ESC * 00 10 00"},
        {"GS *", {0x1D, 0x2A, 0x0D, 0x04}, 416, "GS * 0D 04"},
        {"GS v 0", {0x1D, 0x76, 0x30, 0x00, 0x03, 0x00, 0x02, 0x01}, 3 * 258, "GS v 0 00 03 00 02 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(c.dataLength);
        // Bytes 0x10 to 0x1F include DLE, ESC and GS, so a tokenizer that scanned the data for
        // commands would split inside it.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i % 0x10);
        Bytes stream = cat({c.header, data, {0x1D, 0x2F, 0x00}});
        auto cmds = tokenize(Family::B, stream);
        ASSERT_THAT(names(cmds), ElementsAre(c.name, "GS / 00"));
        EXPECT_EQ(cmds[0].data(), data);
    }
}

TEST(Tokenizer, TwoSidedCommandsEndAtTheirZeroByte) {
    Bytes stream = cat({{0x1F, 0x60, 0x01}, {0x1F, 0x65, 0x02, 0x08}, text("Back line"), {0x00},
                        {0x1F, 0x65, 0x03, 0x00, 0x00}, {0x1F, 0x69, 0x96, 0x01},
                        {0x1F, 0x6B, 0x05}, text("Stored"), {0x00}, {0x1F, 0x62}});
    // The terminating 0x00 belongs to US e and US k. "US e 03 00" is followed at once by its
    // terminator, so its text is empty.
    auto cmds = tokenize(Family::D, stream);
    EXPECT_THAT(names(cmds), ElementsAre("US ` 01", "US e 02 08", "US e 03 00", "US i 96 01",
                                         "US k 05", "US b"));
    EXPECT_EQ(cmds[1].text(), "Back line");
    EXPECT_EQ(cmds[2].text(), "");
    EXPECT_EQ(cmds[4].text(), "Stored");
}

TEST(Tokenizer, APageOfPageModeAndTheStoredImages) {
    // A page turned right: page mode, its area, the direction, positioned text, the print.
    Bytes page = cat({{0x1B, 0x4C}, {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3C, 0x00},
                      {0x1B, 0x54, 0x33}, {0x1B, 0x24, 0x00, 0x00}, {0x1D, 0x24, 0x1C, 0x00},
                      text("one"), {0x0C}});
    EXPECT_THAT(names(tokenize(Family::A, page)),
                ElementsAre("ESC L", "ESC W 00 00 00 00 00 02 3C 00", "ESC T 33", "ESC $ 00 00",
                            "GS $ 1C 00", "TEXT one", "FF"));
    // The print command of a stored back image and the two-sided commands of the print data.
    Bytes twoSided = cat({{0x1F, 0x68}, {0x1F, 0x67, 0x05}, {0x1D, 0x5E, 0x01, 0x00, 0x00},
                          {0x1F, 0x68}, {0x1F, 0x6A, 0x03}, {0x1F, 0x61, 0x01},
                          {0x1F, 0x63, 0x02}, {0x1F, 0x64, 0x01}, {0x1F, 0x66, 0x03}});
    EXPECT_THAT(names(tokenize(Family::M50, twoSided)),
                ElementsAre("US h", "US g 05", "GS ^ 01 00 00", "US h", "US j 03", "US a 01",
                            "US c 02", "US d 01", "US f 03"));
}

TEST(Tokenizer, UnknownAndCutOffSequencesAreNamedAsSuch) {
    // An unknown ESC pair is named with both bytes. The 0x41 after it is plain text "A", and a
    // lone trailing GS is INCOMPLETE.
    EXPECT_THAT(names(tokenize(Family::A, {0x1B, 0x01, 0x41, 0x02, 0x1D})),
                ElementsAre("UNKNOWN 1B 01", "TEXT A", "UNKNOWN 02", "INCOMPLETE 1D"));
    // GS k 41 05 announces five data bytes but only two arrive, so the command stays incomplete
    // and its name lists all the bytes it took.
    auto cut = tokenize(Family::A, {0x1D, 0x6B, 0x41, 0x05, 0x31, 0x32});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_FALSE(cut[0].complete);
    EXPECT_EQ(cut[0].name, "INCOMPLETE 1D 6B 41 05 31 32");
}

TEST(Tokenizer, TextEscapesNonAsciiAndBackslash) {
    // The backslash itself is written \x5C, so an escape in a TEXT name cannot be confused with a
    // literal backslash. 0x7F and above are escaped as well.
    EXPECT_THAT(names(tokenize(Family::A, {'a', '\\', 0xE9, 0x7F, 0x0D, 0x0A})),
                ElementsAre("TEXT a\\x5C\\xE9\\x7F", "CR", "LF"));
}

// The printer feeds the tokenizer whatever each read brings; the split must not depend on it.
TEST(Tokenizer, FeedingInPiecesGivesTheSameCommands) {
    Bytes stream = cat({initialisationAB(), text("Hello"), {0x0A}, {0x1D, 0x6B, 0x04},
                        text("*AB*"), {0x00}, {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00},
                        {0x1D, 0x56, 0x00}, {0x1B, 0x40}, text("tail")});
    const auto whole = tokenize(Family::A, stream);
    // A piece size of 1 cuts every command and text run, while 64 cuts across several of them at
    // once.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        SCOPED_TRACE(piece);
        Tokenizer t(Family::A);
        std::vector<Command> got;
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            std::size_t n = std::min(piece, stream.size() - i);
            for (auto& c : t.feed(stream.data() + i, n)) got.push_back(c);
        }
        // finish() delivers the trailing "tail", because no later byte ends that text run.
        for (auto& c : t.finish()) got.push_back(c);
        EXPECT_THAT(names(got), ElementsAreArray(names(whole)));
    }
    EXPECT_EQ(whole.back().name, "TEXT tail");
}

TEST(Tokenizer, ARunOfTextIsReturnedOnlyWhenItEnds) {
    Tokenizer t(Family::A);
    // A text run stays pending until a non-text byte arrives, and DLE EOT stays pending until its
    // parameter byte arrives.
    EXPECT_TRUE(t.feed(text("abc")).empty());
    EXPECT_THAT(names(t.feed({0x0A})), ElementsAre("TEXT abc", "LF"));
    EXPECT_TRUE(t.feed({0x10, 0x04}).empty());
    EXPECT_THAT(names(t.feed({0x01})), ElementsAre("DLE EOT 01"));
}

}  // namespace
