// The pixel arithmetic on its own: adjustment, gray value, dither matrix, channel means and
// the output size limits.
#include "dithra_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

using namespace dithra;

namespace {

struct AdjustCase {
    int value, contrast, brightness, expected;
};

TEST(BmpAdjustValue, MapsValuesAtTheEdgesOfEveryBranch) {
    const AdjustCase cases[] = {
        // Neutral, and brightness with clamping.
        {0, 0, 0, 0}, {128, 0, 0, 128}, {255, 0, 0, 255},
        {100, 0, 30, 130}, {250, 0, 30, 255}, {10, 0, -30, 0},
        {0, 0, 255, 255}, {255, 0, -255, 0},
        // Positive contrast: stretch c..255-c over 0..255.
        {50, 50, 0, 0}, {51, 50, 0, 1}, {100, 50, 0, 82}, {200, 50, 0, 246},
        {204, 50, 0, 253}, {205, 50, 0, 255},
        {127, 127, 0, 0}, {128, 127, 0, 255}, {128, 128, 0, 0}, {129, 128, 0, 255},
        {255, 255, 0, 0}, {0, 255, 255, 255},
        {2, 1, 0, 1}, {128, 1, 0, 128}, {254, 1, 0, 255},
        // Negative contrast: compress towards the middle, inverted below -127.
        {0, -50, 0, 50}, {100, -50, 0, 110}, {255, -50, 0, 205},
        {0, -1, 0, 1}, {128, -1, 0, 127}, {255, -1, 0, 254},
        {0, -127, 0, 127}, {255, -127, 0, 128}, {0, -128, 0, 128}, {255, -128, 0, 127},
        {0, -200, 0, 200}, {200, -200, 0, 86},
        {0, -255, 0, 255}, {1, -255, 0, 254}, {255, -255, 0, 0},
        {0, -255, 10, 255}, {255, -255, -10, 0},
        // The factor is single precision: in double these give one more.
        {255, -254, 0, 0}, {85, -252, 0, 168}, {51, -250, 0, 200},
        {86, 3, 0, 84}, {54, 5, 0, 50}, {201, 5, 0, 203},
    };
    for (const AdjustCase& c : cases) {
        EXPECT_EQ(BmpAdjustValue(c.value, c.contrast, c.brightness), c.expected)
            << "value " << c.value << " contrast " << c.contrast << " brightness " << c.brightness;
    }
}

TEST(BmpAdjustValue, StaysWithinByteRangeEverywhere) {
    for (int c = -255; c <= 255; c += 3) {
        for (int b : {-255, -1, 0, 1, 255}) {
            for (int v = 0; v < 256; ++v) {
                const int r = BmpAdjustValue(v, c, b);
                ASSERT_GE(r, 0);
                ASSERT_LE(r, 255);
            }
        }
    }
    for (int v = 0; v < 256; ++v) EXPECT_EQ(BmpAdjustValue(v, 0, 0), v);
}

TEST(GrayValue, WeighsRedGreenBlue) {
    struct Case {
        int red, green, blue, expected;
    };
    const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76},  {0, 255, 0, 149},
                          {0, 0, 255, 29},      {1, 1, 1, 1},     {0, 0, 0, 0},
                          {1, 0, 0, 0},         {4, 0, 0, 1},     {254, 254, 254, 254}};
    for (const Case& c : cases) {
        EXPECT_EQ(grayValue(c.red, c.green, c.blue), c.expected)
            << c.red << "," << c.green << "," << c.blue;
    }
}

TEST(DitherMatrix, SixteenBySixteenIsAPermutationBuiltFromTheEightByEight) {
    uint8_t m16[16][16];
    buildM16(m16);
    std::set<int> seen;
    for (auto& row : m16) seen.insert(std::begin(row), std::end(row));
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 255);
    EXPECT_EQ(m16[0][0], 0);
    EXPECT_EQ(m16[0][8], 3);
    EXPECT_EQ(m16[8][0], 2);
    EXPECT_EQ(m16[8][8], 1);
    EXPECT_EQ(m16[7][8], 255);
    EXPECT_EQ(m16[15][0], 254);
    EXPECT_EQ(m16[3][12], 4 * 62 + 3);
}

TEST(BmpChannelMeans, AveragesEachByteAndSkipsRowPadding) {
    // 2 x 2 pixels, rows of 8 bytes whose padding is 0xFF.
    const uint8_t block[16] = {10, 20, 30, 11, 21, 31, 0xFF, 0xFF,
                               12, 22, 32, 13, 23, 37, 0xFF, 0xFF};
    const ChannelMeans m = BmpChannelMeans(block, 2, 2, 8);
    EXPECT_EQ(m.blue, 11);   // 46 / 4
    EXPECT_EQ(m.green, 21);  // 86 / 4
    EXPECT_EQ(m.red, 32);    // 130 / 4
}

TEST(BmpChannelMeans, SumsBeyondThirtyTwoBits) {
    // 4096 x 4200 white pixels sum to 4.39e9 per channel. A row size of 0 reads the same
    // row again and again, so the test needs a single row of memory.
    const int width = 4096, height = 4200;
    std::vector<uint8_t> row(3 * width, 255);
    row[0] = 0;  // one darker pixel per row keeps the mean just below 255
    const ChannelMeans m = BmpChannelMeans(row.data(), width, height, 0);
    EXPECT_EQ(m.blue, 254);
    EXPECT_EQ(m.green, 255);
    EXPECT_EQ(m.red, 255);
}

TEST(OutputSize, RefusesWhatAFileSizeFieldCannotHold) {
    uint64_t row = 0, image = 0;
    ASSERT_TRUE(outputSize(3, 2, 8, 1078, row, image));
    EXPECT_EQ(row, 4u);
    EXPECT_EQ(image, 8u);
    ASSERT_TRUE(outputSize(33, 5, 1, 62, row, image));
    EXPECT_EQ(row, 8u);
    EXPECT_EQ(image, 40u);

    // 4 bytes a row: 1073741554 rows plus the headers end just below 2^32.
    EXPECT_TRUE(outputSize(4, 1073741554, 8, 1078, row, image));
    EXPECT_EQ(image + 1078, 0xFFFFFFFEull);
    EXPECT_FALSE(outputSize(4, 1073741555, 8, 1078, row, image));
    // 32-bit arithmetic would wrap these to small sizes.
    EXPECT_FALSE(outputSize(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                            8, 1078, row, image));
    EXPECT_FALSE(outputSize(0x40000000, 4, 8, 1078, row, image));
    EXPECT_FALSE(outputSize(0, 1, 8, 1078, row, image));
    EXPECT_FALSE(outputSize(1, 0, 1, 62, row, image));
}

}  // namespace
