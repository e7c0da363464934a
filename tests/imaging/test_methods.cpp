// The four halftone methods at values 0 and 255, around their thresholds, per source depth.
#include "bmp_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace dtest;

namespace {

class Methods : public ::testing::Test {
protected:
    TempDir dir;

    // One row of gray values as a source of the given depth. 8 and 24 bits take the values
    // as they are; 4 bits gets a palette holding exactly these grays.
    Bytes rowSource(const std::vector<int>& values, int bits) {
        const int width = static_cast<int>(values.size());
        Bmp bmp = makeBmp(width, 1, bits);
        for (int x = 0; x < width; ++x) {
            const uint8_t v = static_cast<uint8_t>(values[x]);
            if (bits == 24) {
                bmp.setRgb(x, 0, v, v, v);
            } else if (bits == 8) {
                bmp.setIndex(x, 0, v);
            } else {
                for (int i = 0; i < 3; ++i) bmp.palette[4 * x + i] = v;
                bmp.setIndex(x, 0, static_cast<unsigned>(x));
            }
        }
        return bmp.bytes();
    }

    std::string halftoneRow(const Bytes& source, int method, int contrast, int brightness,
                            int threshold, int width) {
        const Conversion c = convertHalftone(dir, source, method, contrast, brightness, threshold);
        EXPECT_EQ(c.result, 0);
        if (c.result != 0) return "";
        std::string text = halftoneText(c.output, width, 1);
        text.pop_back();
        return text;
    }

    // Positions of white pixels of a uniform picture.
    std::vector<std::pair<int, int>> whites(int method, int bits, int size, uint8_t gray,
                                            int contrast = 0, int brightness = 0) {
        const Conversion c =
            convertHalftone(dir, uniformBmp(size, size, bits, gray).bytes(), method, contrast,
                            brightness, 0);
        EXPECT_EQ(c.result, 0);
        std::vector<std::pair<int, int>> found;
        if (c.result != 0) return found;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (whiteAt(c.output, size, x, y)) found.emplace_back(x, y);
        return found;
    }
};

TEST_F(Methods, ThresholdIsInclusiveExceptForFourBitSources) {
    const std::vector<int> values{0, 101, 102, 103, 255};
    for (int bits : {8, 24}) {
        EXPECT_EQ(halftoneRow(rowSource(values, bits), 0, 0, 0, 102, 5), "..###") << bits;
        EXPECT_EQ(halftoneRow(rowSource(values, bits), 0, 0, 0, 0, 5), "#####") << bits;
        EXPECT_EQ(halftoneRow(rowSource(values, bits), 0, 0, 0, 255, 5), "....#") << bits;
    }
    // A 4-bit pixel equal to the threshold stays black.
    EXPECT_EQ(halftoneRow(rowSource(values, 4), 0, 0, 0, 102, 5), "...##");
    EXPECT_EQ(halftoneRow(rowSource(values, 4), 0, 0, 0, 0, 5), ".####");
    EXPECT_EQ(halftoneRow(rowSource(values, 4), 0, 0, 0, 255, 5), ".....");
}

TEST_F(Methods, ThresholdComparesTheAdjustedValue) {
    // Contrast 50 maps 100 to 82; brightness 20 then gives 102.
    for (int bits : {4, 8, 24}) {
        const Bytes source = rowSource({100}, bits);
        const int strict = bits == 4 ? 1 : 0;
        EXPECT_EQ(halftoneRow(source, 0, 50, 0, 82 - strict, 1), "#") << bits;
        EXPECT_EQ(halftoneRow(source, 0, 50, 0, 83 - strict, 1), ".") << bits;
        EXPECT_EQ(halftoneRow(source, 0, 50, 20, 102 - strict, 1), "#") << bits;
        EXPECT_EQ(halftoneRow(source, 0, 50, 20, 103 - strict, 1), ".") << bits;
    }
}

TEST_F(Methods, EightByEightDitherAroundItsLevels) {
    using P = std::vector<std::pair<int, int>>;
    for (int bits : {8, 24}) {
        EXPECT_EQ(whites(1, bits, 8, 0), P{}) << bits;
        EXPECT_EQ(whites(1, bits, 8, 3), P{}) << bits;               // level 0
        EXPECT_EQ(whites(1, bits, 8, 4), (P{{0, 0}})) << bits;        // level 1: M8 = 0 only
        EXPECT_EQ(whites(1, bits, 8, 8).size(), 2u) << bits;         // level 2
        EXPECT_EQ(whites(1, bits, 8, 128).size(), 32u) << bits;
        EXPECT_EQ(whites(1, bits, 8, 251).size(), 62u) << bits;      // level 62: not 62, 63
        EXPECT_EQ(whites(1, bits, 8, 252).size(), 64u) << bits;      // level 63: all
        EXPECT_EQ(whites(1, bits, 8, 255).size(), 64u) << bits;
    }
    // Level 62 leaves M8 = 62 (x 4, y 3) and 63 (x 0, y 7) black.
    const auto level62 = whites(1, 8, 8, 250);
    for (auto black : {std::make_pair(4, 3), std::make_pair(0, 7)}) {
        EXPECT_EQ(std::find(level62.begin(), level62.end(), black), level62.end());
    }
    // 4 bits: ramp entries 17 (level 4) and 238 (level 59).
    EXPECT_EQ(whites(1, 4, 8, 1).size(), 4u);
    EXPECT_EQ(whites(1, 4, 8, 14).size(), 59u);
    EXPECT_EQ(whites(1, 4, 8, 15).size(), 64u);
    EXPECT_EQ(whites(1, 4, 8, 0).size(), 0u);
}

TEST_F(Methods, EightByEightDitherTilesOnFileCoordinates) {
    const auto found = whites(1, 8, 16, 128);
    ASSERT_EQ(found.size(), 128u);
    for (auto [x, y] : found) {
        EXPECT_TRUE(std::find(found.begin(), found.end(), std::make_pair((x + 8) % 16, y)) !=
                    found.end());
        EXPECT_TRUE(std::find(found.begin(), found.end(), std::make_pair(x, (y + 8) % 16)) !=
                    found.end());
    }
}

TEST_F(Methods, SixteenBySixteenDitherAroundItsLevels) {
    using P = std::vector<std::pair<int, int>>;
    for (int bits : {8, 24}) {
        EXPECT_EQ(whites(2, bits, 16, 0), P{}) << bits;
        EXPECT_EQ(whites(2, bits, 16, 1), (P{{0, 0}})) << bits;
        EXPECT_EQ(whites(2, bits, 16, 2).size(), 2u) << bits;
        EXPECT_EQ(whites(2, bits, 16, 128).size(), 128u) << bits;
        const auto level254 = whites(2, bits, 16, 254);
        EXPECT_EQ(level254.size(), 254u) << bits;
        for (auto black : {std::make_pair(8, 7), std::make_pair(0, 15)}) {
            EXPECT_EQ(std::find(level254.begin(), level254.end(), black), level254.end());
        }
        EXPECT_EQ(whites(2, bits, 16, 255).size(), 256u) << bits;
    }
    EXPECT_EQ(whites(2, 4, 16, 0).size(), 0u);
    EXPECT_EQ(whites(2, 4, 16, 1).size(), 17u);  // gray 17
    EXPECT_EQ(whites(2, 4, 16, 15).size(), 256u);
    // 4 and 8 bits adjust the value: contrast -255 inverts it.
    EXPECT_EQ(whites(2, 8, 16, 255, -255).size(), 0u);
    EXPECT_EQ(whites(2, 8, 16, 0, -255).size(), 256u);
}

TEST_F(Methods, SixteenBySixteenDitherOfTrueColourStretchesAboutTheMeans) {
    // Left half 100, right half 200: the means are 150.
    Bmp halves = makeBmp(16, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = x < 8 ? 100 : 200;
            halves.setRgb(x, y, v, v, v);
        }
    // Contrast 255 (factor 26.5) drives the halves to 0 and 255. BmpAdjustValue at 255 would
    // have made everything black.
    Conversion c = convertHalftone(dir, halves.bytes(), 2, 255, 0, 0);
    ASSERT_EQ(c.result, 0);
    std::string expected;
    for (int y = 0; y < 16; ++y) expected += "........########\n";
    EXPECT_EQ(halftoneText(c.output, 16, 16), expected);

    // Contrast -100 (factor 0) turns every channel into its mean: the same dots as an even 150.
    c = convertHalftone(dir, halves.bytes(), 2, -100, 0, 0);
    ASSERT_EQ(c.result, 0);
    const Conversion even = convertHalftone(dir, uniformBmp(16, 16, 8, 150).bytes(), 2, 0, 0, 0);
    ASSERT_EQ(even.result, 0);
    EXPECT_EQ(halftoneText(c.output, 16, 16), halftoneText(even.output, 16, 16));

    // Contrast 0 leaves channels alone; brightness shifts them before the gray value.
    EXPECT_EQ(whites(2, 24, 16, 255, 0, -255).size(), 0u);
    EXPECT_EQ(whites(2, 24, 16, 0, 0, 255).size(), 256u);
    EXPECT_EQ(whites(2, 24, 16, 0, 0, 1).size(), 1u);

    // Strong negative contrast inverts each channel about its own mean: red 0 / 255 halves
    // with blue and green constant.
    Bmp red = makeBmp(16, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) red.setRgb(x, y, x < 8 ? 0 : 255, 0, 0);
    c = convertHalftone(dir, red.bytes(), 2, -255, 0, 0);
    ASSERT_EQ(c.result, 0);
    // Means: red 127, others 0. Red 0 becomes 127 + 127 * 0.597 = 202 (gray 60), red 255
    // becomes 127 - 128 * 0.597 = 50 (gray 14): the left half now has the more white dots.
    int leftWhite = 0, rightWhite = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) (x < 8 ? leftWhite : rightWhite) += whiteAt(c.output, 16, x, y);
    EXPECT_GT(leftWhite, rightWhite);
}

TEST_F(Methods, SixteenBySixteenDitherOfTrueColourValuesExactly) {
    // Two colours, A and B, each on 256 pixels laid out so that the pixels of one colour meet
    // every entry of the 16x16 matrix once (even entries in the left half of rows 0-15, odd ones
    // in the right half of rows 16-31). The number of white dots of a colour is then its value
    // v itself (256 for v = 255), and every channel mean is (A + B) div 2.
    struct Rgb {
        uint8_t red, green, blue;
    };
    struct Case {
        const char* what;
        int contrast, brightness;
        Rgb a, b;
        int valueA, valueB;
    };
    const Case cases[] = {
        {"contrast 0 keeps the channels", 0, 0, {100, 100, 100}, {200, 200, 200}, 100, 200},
        // Mean 10; the factor 1.3 in single precision is just below 1.3: 22.9999995, not 23.
        {"single-precision factor", 3, 0, {0, 0, 0}, {20, 20, 20}, 0, 22},
        // Mean 1, factor 1.5: -0.5 truncates to 0, so brightness 1 gives 1 (flooring: 0).
        {"truncation toward zero", 5, 1, {0, 0, 0}, {2, 2, 2}, 1, 3},
        // Mean of 0 and 3 is 1, not 1.5: 3 becomes (3 - 1) x 2 + 1 = 5.
        {"integer means", 10, 0, {0, 0, 0}, {3, 3, 3}, 0, 5},
        {"factor 0 at -100", -100, 0, {40, 40, 40}, {60, 60, 60}, 50, 50},
        {"inverted about the mean at -255", -255, 0, {0, 0, 0}, {254, 254, 254}, 202, 51},
        {"factor 26.5 at 255", 255, 0, {100, 100, 100}, {110, 110, 110}, 0, 237},
        {"brightness after the stretch", 10, -20, {60, 60, 60}, {100, 100, 100}, 20, 100},
        {"brightness clamps high", 0, 255, {10, 10, 10}, {20, 20, 20}, 255, 255},
        {"brightness clamps low", 0, -255, {250, 250, 250}, {255, 255, 255}, 0, 0},
        // Means red 100, green 0, blue 50: each channel about its own mean.
        {"one mean per channel", 10, 0, {200, 0, 0}, {0, 0, 100}, 76, 17},
    };
    for (const Case& c : cases) {
        Bmp bmp = makeBmp(16, 32, 24);
        auto isA = [](int x, int y) { return (x < 8) == (y < 16); };
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) {
                const Rgb& p = isA(x, y) ? c.a : c.b;
                bmp.setRgb(x, y, p.red, p.green, p.blue);
            }
        const Conversion out = convertHalftone(dir, bmp.bytes(), 2, c.contrast, c.brightness, 0);
        ASSERT_EQ(out.result, 0) << c.what;
        int whitesA = 0, whitesB = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) (isA(x, y) ? whitesA : whitesB) += whiteAt(out.output, 16, x, y);
        EXPECT_EQ(whitesA, c.valueA == 255 ? 256 : c.valueA) << c.what << ": colour A";
        EXPECT_EQ(whitesB, c.valueB == 255 ? 256 : c.valueB) << c.what << ": colour B";
    }
}

TEST_F(Methods, ErrorDiffusionOfEvenPictures) {
    for (int bits : {4, 8, 24}) {
        for (int size : {1, 7, 33}) {
            const uint8_t white = bits == 4 ? 15 : 255;
            const auto all = whites(3, bits, size, white);
            EXPECT_EQ(all.size(), static_cast<size_t>(size * size)) << bits << " " << size;
            EXPECT_TRUE(whites(3, bits, size, 0).empty()) << bits << " " << size;
        }
    }
    // Value 128 everywhere: the first pixel processed (the last of row 0) is black and passes
    // 48 along the row, 48 below and 32 below its neighbour.
    for (int bits : {8, 24}) {
        const Conversion c = convertHalftone(dir, uniformBmp(3, 2, bits, 128).bytes(), 3, 0, 0, 0);
        ASSERT_EQ(c.result, 0);
        EXPECT_EQ(halftoneText(c.output, 3, 2), ".#.\n#.#\n") << bits;
    }
}

TEST_F(Methods, ErrorDiffusionRunsEvenRowsBackwardAndOddRowsForward) {
    // Black rows pass no error on; in the last row (two pixels of 128) the pixel processed
    // first is black and the second, with 48 added, white.
    for (int height = 1; height <= 6; ++height) {
        Bmp bmp = makeBmp(2, height, 8);
        bmp.setIndex(0, height - 1, 128);
        bmp.setIndex(1, height - 1, 128);
        const Conversion c = convertHalftone(dir, bmp.bytes(), 3, 0, 0, 0);
        ASSERT_EQ(c.result, 0);
        const bool backward = (height - 1) % 2 == 0;
        std::string expected;
        for (int y = 0; y + 1 < height; ++y) expected += "..\n";
        expected += backward ? "#.\n" : ".#\n";
        EXPECT_EQ(halftoneText(c.output, 2, height), expected) << "last row " << height - 1;
    }
    // Backward rows take each pixel from its own place, nibbles included.
    for (int bits : {4, 8, 24}) {
        EXPECT_EQ(halftoneRow(rowSource({128, 0, 128}, bits), 3, 0, 0, 0, 3), "#..") << bits;
    }
}

TEST_F(Methods, ErrorDiffusionTruncatesEachShareTowardZero) {
    // 254 is white with error -1, whose shares truncate to 0 (rounding down would pass -1 and
    // turn the 129 next to it black).
    for (int bits : {4, 8, 24}) {
        EXPECT_EQ(halftoneRow(rowSource({129, 254}, bits), 3, 0, 0, 0, 2), "##") << bits;
    }
    // The same below: row 1 gets no error from the -1s of row 0, so its first pixel (129) is
    // white and passes -47 to the second, which turns black.
    Bmp bmp = makeBmp(2, 2, 8);
    for (int x = 0; x < 2; ++x) {
        bmp.setIndex(x, 0, 254);
        bmp.setIndex(x, 1, 129);
    }
    const Conversion c = convertHalftone(dir, bmp.bytes(), 3, 0, 0, 0);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(halftoneText(c.output, 2, 2), "##\n#.\n");
}

TEST_F(Methods, ErrorDiffusionOfPicturesWiderThanTwoThousandPixels) {
    const int wide = 2100, narrow = 100;
    const Conversion w = convertHalftone(dir, uniformBmp(wide, 2, 8, 128).bytes(), 3, 0, 0, 0);
    const Conversion n = convertHalftone(dir, uniformBmp(narrow, 2, 8, 128).bytes(), 3, 0, 0, 0);
    ASSERT_EQ(w.result, 0);
    ASSERT_EQ(n.result, 0);
    // Row 0 runs backward from the right end, so its last 100 pixels match the narrow row.
    for (int x = 0; x < narrow; ++x) {
        ASSERT_EQ(whiteAt(w.output, wide, wide - narrow + x, 0), whiteAt(n.output, narrow, x, 0))
            << x;
    }
    EXPECT_FALSE(whiteAt(w.output, wide, wide - 1, 0));
    EXPECT_TRUE(whiteAt(w.output, wide, wide - 2, 0));

    const Conversion white = convertHalftone(dir, uniformBmp(2500, 3, 8, 255).bytes(), 3, 0, 0, 0);
    ASSERT_EQ(white.result, 0);
    const std::string whiteRow = std::string(2500, '#') + "\n";
    EXPECT_EQ(halftoneText(white.output, 2500, 3), whiteRow + whiteRow + whiteRow);
}

}  // namespace
