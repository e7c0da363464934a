// The files written: headers and palettes byte for byte, row order, padding, pixel order in
// packed rows, the gray formula per depth and the copy of 1-bit sources.
#include "bmp_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace dtest;

namespace {

class Output : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Output, GrayFileHeadersAndPaletteByteForByte) {
    const Conversion c = convertGray(dir, makeBmp(3, 2, 24).bytes(), 0, 0);
    ASSERT_EQ(c.result, 0);
    const Bytes header{
        'B', 'M', 0x3E, 0x04, 0, 0,  // file size 1086: 2 rows of 4 bytes + 1078
        0, 0, 0, 0,                  // reserved
        0x36, 0x04, 0, 0,            // rows at 1078
        40, 0, 0, 0,                 // info header size
        3, 0, 0, 0, 2, 0, 0, 0,      // width, height
        1, 0, 8, 0,                  // planes, bits per pixel
        0, 0, 0, 0,                  // compression
        8, 0, 0, 0,                  // image bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(c.output.size(), 1086u);
    EXPECT_EQ(Bytes(c.output.begin(), c.output.begin() + 54), header);
    for (int i = 0; i < 256; ++i) {
        const Bytes entry(c.output.begin() + 54 + 4 * i, c.output.begin() + 58 + 4 * i);
        ASSERT_EQ(entry, (Bytes{uint8_t(i), uint8_t(i), uint8_t(i), 0})) << "entry " << i;
    }
}

TEST_F(Output, HalftoneFileHeadersAndPaletteByteForByte) {
    const Conversion c = convertHalftone(dir, makeBmp(3, 2, 8).bytes(), 1, 0, 0, 0);
    ASSERT_EQ(c.result, 0);
    const Bytes header{
        'B', 'M', 70, 0, 0, 0,     // file size: 2 rows of 4 bytes + 62
        0, 0, 0, 0, 62, 0, 0, 0,   // reserved, rows at 62
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
        1, 0, 1, 0,                // planes, 1 bit per pixel
        0, 0, 0, 0, 8, 0, 0, 0,    // compression, image bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0,                // entry 0 black
        255, 255, 255, 0};         // entry 1 white
    ASSERT_EQ(c.output.size(), 70u);
    EXPECT_EQ(Bytes(c.output.begin(), c.output.begin() + 62), header);
}

TEST_F(Output, FileSizeFieldIsTheExactLengthForEveryWidth) {
    for (int width : {1, 3, 4, 5, 31, 32, 33, 64, 65, 100}) {
        for (int bits : {4, 8, 24}) {
            const Bytes source = uniformBmp(width, 3, bits, 0).bytes();
            const Conversion gray = convertGray(dir, source, 0, 0);
            ASSERT_EQ(gray.result, 0);
            EXPECT_EQ(le32(gray.output, 2), gray.output.size());
            EXPECT_EQ(gray.output.size(), 1078u + 3 * rowBytes(width, 8));
            EXPECT_EQ(le32(gray.output, 34), 3 * rowBytes(width, 8));
            const Conversion half = convertHalftone(dir, source, 3, 0, 0, 0);
            ASSERT_EQ(half.result, 0);
            EXPECT_EQ(le32(half.output, 2), half.output.size());
            EXPECT_EQ(half.output.size(), 62u + 3 * rowBytes(width, 1));
            EXPECT_EQ(le32(half.output, 18), static_cast<uint32_t>(width));
            EXPECT_EQ(le32(half.output, 22), 3u);
        }
    }
}

TEST_F(Output, RowsKeepFileOrderAndPaddingIsZero) {
    Bmp bmp = makeBmp(3, 2, 24);
    const uint8_t values[2][3] = {{10, 20, 30}, {40, 50, 60}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) bmp.setRgb(x, y, values[y][x], values[y][x], values[y][x]);
    bmp.fillPadding(0xAB);

    const Conversion gray = convertGray(dir, bmp.bytes(), 0, 0);
    ASSERT_EQ(gray.result, 0);
    EXPECT_EQ(Bytes(gray.output.begin() + 1078, gray.output.end()),
              (Bytes{10, 20, 30, 0, 40, 50, 60, 0}));

    const Conversion half = convertHalftone(dir, bmp.bytes(), 0, 0, 0, 35);
    ASSERT_EQ(half.result, 0);
    EXPECT_EQ(Bytes(half.output.begin() + 62, half.output.end()),
              (Bytes{0x00, 0, 0, 0, 0xE0, 0, 0, 0}));
}

TEST_F(Output, PackedPixelsAreReadHighBitsFirst) {
    // 4 bits: high nibble first; entry i of the ramp is i * 17.
    Bmp four = makeBmp(3, 2, 4);
    const unsigned idx[2][3] = {{1, 2, 3}, {15, 0, 7}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) four.setIndex(x, y, idx[y][x]);
    four.fillPadding(0xFF);
    Conversion c = convertGray(dir, four.bytes(), 0, 0);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(Bytes(c.output.begin() + 1078, c.output.end()),
              (Bytes{17, 34, 51, 0, 255, 0, 119, 0}));

    // 1 bit: bit 7 of the first byte is the first pixel, across byte boundaries.
    Bmp one = makeBmp(10, 1, 1);
    for (int x : {0, 7, 8}) one.setIndex(x, 0, 1);
    one.fillPadding(0xFF);
    c = convertGray(dir, one.bytes(), 0, 0);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(Bytes(c.output.begin() + 1078, c.output.end()),
              (Bytes{255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0}));

    // Halftone bits: pixel 32 of a 33-pixel row is bit 7 of the fifth byte.
    Bmp wide = makeBmp(33, 1, 8);
    for (int x : {0, 9, 32}) wide.setIndex(x, 0, 255);
    c = convertHalftone(dir, wide.bytes(), 0, 0, 0, 128);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(Bytes(c.output.begin() + 62, c.output.end()),
              (Bytes{0x80, 0x40, 0, 0, 0x80, 0, 0, 0}));
}

TEST_F(Output, GrayAdjustsChannelsOfTrueColourButTheGrayOfPaletteEntries) {
    // Pure red: 24-bit pixels are adjusted per channel and then weighed (255, 0, 0 -> 76);
    // palette pixels are weighed first and then adjusted (76 -> 42 at contrast 50).
    Bmp rgb = makeBmp(1, 1, 24);
    rgb.setRgb(0, 0, 255, 0, 0);
    Conversion c = convertGray(dir, rgb.bytes(), 50, 0);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(grayAt(c.output, 1, 0, 0), 76);

    for (int bits : {1, 4, 8}) {
        Bmp indexed = makeBmp(2, 1, bits);
        indexed.palette[0] = 0, indexed.palette[1] = 0, indexed.palette[2] = 255;  // red
        indexed.palette[4] = 255, indexed.palette[5] = 0, indexed.palette[6] = 0;  // blue
        indexed.setIndex(1, 0, 1);
        c = convertGray(dir, indexed.bytes(), 50, 0);
        ASSERT_EQ(c.result, 0) << bits;
        EXPECT_EQ(grayAt(c.output, 2, 0, 0), 42) << bits;
        EXPECT_EQ(grayAt(c.output, 2, 1, 0), 0) << bits;  // blue 29 is below the contrast
        c = convertGray(dir, indexed.bytes(), 0, 100);
        EXPECT_EQ(grayAt(c.output, 2, 0, 0), 176) << bits;
        EXPECT_EQ(grayAt(c.output, 2, 1, 0), 129) << bits;
    }
}

TEST_F(Output, OneBitSourcesAreCopiedForHalftoneWhateverTheArguments) {
    Bmp bmp = makeBmp(13, 5, 1);
    bmp.palette = {0, 0, 255, 0, 12, 200, 34, 0};  // red and a green: not black and white
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) bmp.setIndex(x, y, (x * y) % 3 == 0);
    bmp.fillPadding(0x5A);
    Bytes source = bmp.bytes();
    source.insert(source.end(), {'t', 'a', 'i', 'l'});  // kept too

    for (int method = 0; method < 4; ++method) {
        const Conversion c = convertHalftone(dir, source, method, -200, 77, 255);
        ASSERT_EQ(c.result, 0);
        EXPECT_EQ(c.output, source) << "method " << method;
    }
    // Gray conversion does not copy: it writes the 8-bit file.
    const Conversion gray = convertGray(dir, source, 0, 0);
    ASSERT_EQ(gray.result, 0);
    EXPECT_EQ(gray.output.size(), 1078u + 5 * 16);
    EXPECT_EQ(grayAt(gray.output, 13, 0, 0), 128);  // entry 1: gray(34, 200, 12)
    EXPECT_EQ(grayAt(gray.output, 13, 1, 1), 76);   // entry 0: red
}

TEST_F(Output, SourceMayBeItsOwnDestination) {
    const std::string path = dir.path("same.bmp");
    Bmp one = makeBmp(9, 3, 1);
    one.setIndex(4, 1, 1);
    writeFile(path, one.bytes());
    EXPECT_EQ(api().halftone(path.c_str(), 1, 0, 0, 0, path.c_str()), 0);
    EXPECT_EQ(readFile(path), one.bytes());

    writeFile(path, uniformBmp(9, 3, 24, 255).bytes());
    EXPECT_EQ(api().halftone(path.c_str(), 1, 0, 0, 0, path.c_str()), 0);
    const Bytes out = readFile(path);
    ASSERT_EQ(out.size(), 62u + 3 * 4);
    EXPECT_EQ(halftoneText(out, 9, 3), "#########\n#########\n#########\n");
}

}  // namespace
