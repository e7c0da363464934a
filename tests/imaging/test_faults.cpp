// Files that users hand over: larger headers and short colour tables, inconsistent fields,
// missing rows, sizes that overflow 32 bits, and destinations that cannot take the output.
#include "bmp_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace dtest;

namespace {

// Each test gets a fresh TempDir, and the helpers convert through it and compare whole outputs.
class Faults : public ::testing::Test {
protected:
    TempDir dir;

    // A picture whose pixels use every colour it has, with a palette that is not a ramp.
    static Bmp varied(int width, int height, int bits, int colours = 0) {
        Bmp bmp = makeBmp(width, height, bits);
        // The palette has colours entries when given, else 2^bits, and 24-bit pictures get none.
        // The channels wrap in uint8_t, so entry 1 is 48, 96, 253 and entry 2 is 85, 187, 50, far
        // from a ramp.
        const int entries = bits <= 8 ? (colours ? colours : 1 << bits) : 0;
        for (int i = 0; i < entries; ++i) {
            bmp.palette[4 * i] = static_cast<uint8_t>(37 * i + 11);
            bmp.palette[4 * i + 1] = static_cast<uint8_t>(91 * i + 5);
            bmp.palette[4 * i + 2] = static_cast<uint8_t>(53 * i + 200);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // n mixes x, y and x*y so that neighbouring pixels differ; for x 1, y 1 it is 21.
                // Only indexed depths take n modulo entries, so the 24-bit branch never divides by
                // the zero entry count.
                const unsigned n = static_cast<unsigned>(x * 7 + y * 13 + x * y);
                if (bits == 24) bmp.setRgb(x, y, uint8_t(n * 3), uint8_t(n * 5 + 1), uint8_t(n * 11));
                else bmp.setIndex(x, y, n % static_cast<unsigned>(entries));
            }
        return bmp;
    }

    // Every output of a source: gray at two settings and the four halftone methods.
    std::vector<Conversion> allOutputs(const Bytes& source) {
        // The order is fixed: indices 0 and 1 are gray, and 2 to 5 are halftone methods 0 to 3.
        // expectSameOutputs relies on this order.
        std::vector<Conversion> outputs;
        outputs.push_back(convertGray(dir, source, 0, 0));
        outputs.push_back(convertGray(dir, source, -60, 25));
        for (int method = 0; method < 4; ++method) {
            outputs.push_back(convertHalftone(dir, source, method, 30, -10, 120));
        }
        return outputs;
    }

    void expectSameOutputs(const Bytes& source, const Bytes& reference, const std::string& what) {
        const std::vector<Conversion> got = allOutputs(source), want = allOutputs(reference);
        for (size_t i = 0; i < got.size(); ++i) {
            // The reference itself must convert, otherwise comparing against it shows nothing.
            ASSERT_EQ(want[i].result, 0) << what << ", output " << i;
            EXPECT_EQ(got[i].result, 0) << what << ", output " << i;
            // Offset 28 is the bit-count field. Halftone of a 1-bit source returns the source
            // bytes as they are, so that output is compared with the odd file itself, not with the
            // reference, whose header differs. Gray outputs are still compared with the reference.
            if (i >= 2 && reference[28] == 1) {
                EXPECT_EQ(got[i].output, source) << what << ": 1-bit sources are copied";
            } else {
                // Comparing with == reports only the index on a mismatch instead of printing both
                // buffers.
                EXPECT_TRUE(got[i].output == want[i].output) << what << ", output " << i;
            }
        }
    }
};

TEST_F(Faults, LargerHeadersAndShortColourTablesAreFollowed) {
    for (int bits : {1, 4, 8, 24}) {
        const Bmp standard = varied(13, 5, bits);
        // 56, 108 and 124 are larger info headers, 108 and 124 being the V4 and V5 sizes. Their
        // extra fields must change no output.
        for (uint32_t headerSize : {56u, 108u, 124u}) {
            Bmp big = standard;
            big.headerSize = headerSize;
            expectSameOutputs(big.bytes(), standard.bytes(),
                              std::to_string(bits) + " bits, header " + std::to_string(headerSize));
        }
        Bmp gap = standard;
        gap.gap = 10;  // rows further on than the palette's end
        expectSameOutputs(gap.bytes(), standard.bytes(), std::to_string(bits) + " bits, gap");
    }
    // Colour tables shorter than the depth allows, pixels using only the entries present.
    for (auto [bits, colours] : {std::make_pair(8, 16), std::make_pair(8, 1), std::make_pair(4, 3),
                                 std::make_pair(1, 1)}) {
        const Bmp full = varied(11, 4, bits, colours);
        Bmp shortTable = full;
        // The table is cut to colours entries and coloursUsed says so. varied already kept every
        // index below colours, so only the table length differs from the full picture.
        shortTable.palette.resize(4 * static_cast<size_t>(colours));
        shortTable.coloursUsed = static_cast<uint32_t>(colours);
        Bmp v5 = shortTable;
        v5.headerSize = 124;
        expectSameOutputs(shortTable.bytes(), full.bytes(),
                          std::to_string(bits) + " bits, " + std::to_string(colours) + " colours");
        expectSameOutputs(v5.bytes(), full.bytes(),
                          std::to_string(bits) + " bits, V5, " + std::to_string(colours) + " colours");
    }
}

TEST_F(Faults, IndexesPastAShortColourTableAreBlack) {
    Bmp bmp = makeBmp(3, 1, 8);
    // Two white entries: index 1 lies inside the table, while 2 and 255 lie past it.
    bmp.palette = {255, 255, 255, 0, 255, 255, 255, 0};
    bmp.coloursUsed = 2;
    bmp.setIndex(0, 0, 1);
    bmp.setIndex(1, 0, 2);
    bmp.setIndex(2, 0, 255);
    const Conversion c = convertGray(dir, bmp.bytes(), 0, 0);
    ASSERT_EQ(c.result, 0);
    // 1078 is 14 + 40 + 256 x 4, where the gray output's rows start. Its one row is three pixels
    // plus one pad byte: white for index 1, black for both indexes past the table, then a zero.
    EXPECT_EQ(Bytes(c.output.begin() + 1078, c.output.end()), (Bytes{255, 0, 0, 0}));
}

TEST_F(Faults, InconsistentHeadersKeepTheClassicLayout) {
    for (int bits : {4, 8, 24}) {
        const Bmp standard = varied(9, 3, bits);
        const Bytes reference = standard.bytes();
        // rowsAt is where the pixel rows start in the reference, so rowsAt - 4 points 4 bytes
        // before them.
        const uint32_t rowsAt = static_cast<uint32_t>(reference.size() - standard.pixels.size());
        struct Case {
            const char* what;
            size_t field;
            uint32_t value;
        };
        // Offset 10 is the pixel offset, 14 the info header size and 46 colours used. Every odd
        // value here must give the same outputs as the classic 40-byte layout.
        const Case cases[] = {
            {"pixel offset 0", 10, 0},
            {"pixel offset past the end", 10, static_cast<uint32_t>(reference.size() + 1)},
            {"pixel offset 0xFFFFFFFF", 10, 0xFFFFFFFFu},
            {"pixel offset inside the colour table", 10, rowsAt - 4},
            {"header size 0", 14, 0},
            {"header size 12", 14, 12},
            {"header size 0xFFFFFFFF", 14, 0xFFFFFFFFu},
            {"colours used past the depth", 46, bits == 24 ? 0u : (1u << bits) + 1},
            {"colours used 0xFFFFFFFF", 46, 0xFFFFFFFFu},
        };
        for (const Case& c : cases) {
            Bytes odd = reference;
            putLe32(odd, c.field, c.value);
            expectSameOutputs(odd, reference, std::to_string(bits) + " bits, " + c.what);
        }
    }
}

TEST_F(Faults, MissingPaddingOfTheLastRowReadsAsZero) {
    struct Case {
        int width, bits;
        size_t missing;  // bytes of padding the file lacks
    };
    // Each missing count equals the last row's padding. Three 24-bit pixels take 9 of 12 bytes,
    // nine 1-bit pixels 2 of 4, three 4-bit pixels 2 of 4, and five 8-bit pixels 5 of 8.
    for (const Case& c : {Case{3, 24, 3}, Case{5, 24, 1}, Case{9, 1, 2}, Case{3, 4, 2}, Case{5, 8, 3}}) {
        Bmp bmp = varied(c.width, 3, c.bits);
        const Bytes reference = bmp.bytes();
        bmp.fillPadding(0);
        Bytes cut = bmp.bytes();
        cut.resize(cut.size() - c.missing);
        expectSameOutputs(cut, reference, std::to_string(c.bits) + " bits, width " +
                                              std::to_string(c.width));
    }
}

TEST_F(Faults, MissingPixelDataIsAFormatError) {
    for (int bits : {1, 4, 8, 24}) {
        const Bmp bmp = varied(9, 3, bits);
        const Bytes full = bmp.bytes();
        // These are the bytes the last row really needs. For 9 pixels that is 2 at 1 bit, 5 at 4,
        // 9 at 8 and 27 at 24, so 24 bits has stride 28 and padding 1.
        const size_t lastRowNeeds = (9 * static_cast<size_t>(bits) + 7) / 8;
        const size_t padding = bmp.stride() - lastRowNeeds;
        // The cuts run from one byte into the last row's pixels, through a whole row and all but
        // one pixel byte, to all rows and 3 bytes beyond.
        for (size_t cut : {padding + 1, size_t(bmp.stride()), bmp.pixels.size() - 1, bmp.pixels.size(),
                           bmp.pixels.size() + 3}) {
            Bytes shortFile(full.begin(), full.end() - static_cast<long>(cut));
            for (const Conversion& c : allOutputs(shortFile)) {
                EXPECT_EQ(c.result, 2) << bits << " bits, " << cut << " bytes short";
                EXPECT_TRUE(c.output.empty());
            }
        }
    }
    // A consistent header whose rows start further on than the file reaches.
    Bmp gap = varied(9, 3, 8);
    // At width 9 and 8 bits the stride is 12. Cutting the 3 padding bytes plus 1 removes the last
    // pixel byte, so the rows end one byte before they should.
    gap.gap = 40;
    Bytes cut = gap.bytes();
    cut.resize(cut.size() - 1 - (gap.stride() - 9));
    EXPECT_EQ(convertGray(dir, cut, 0, 0).result, 2);
}

TEST_F(Faults, SizesThatOverflowThirtyTwoBitsAreRefused) {
    struct Case {
        const char* what;
        int bits;
        uint32_t width, height;
    };
    // Row size times height wraps to a small number in 32 bits for each of these.
    const Case cases[] = {
        {"24 bits, 2^30 wide", 24, 0x40000000u, 4},
        {"24 bits, widest", 24, 0x7FFFFFFFu, 0x7FFFFFFFu},
        {"8 bits, 2^16 square", 8, 0x10000u, 0x10000u},
        {"1 bit, widest", 1, 0x7FFFFFFFu, 2},
        {"4 bits, tallest", 4, 8, 0x7FFFFFFFu},
        {"24 bits, 1 wide, tallest", 24, 1, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        Bytes file = makeBmp(4, 2, c.bits).bytes();
        // The file stays a real 4x2 picture plus 64 bytes of 0x77, so a size that wrapped to
        // something small could seem to fit in it.
        file.resize(file.size() + 64, 0x77);
        putLe32(file, 18, c.width);
        putLe32(file, 22, c.height);
        for (const Conversion& out : allOutputs(file)) {
            EXPECT_EQ(out.result, 2) << c.what;
            EXPECT_TRUE(out.output.empty()) << c.what;
        }
    }
}

TEST_F(Faults, AFullDiskIsAnOutputError) {
    const char* full = "/dev/full";
    FILE* probe = std::fopen(full, "wb");
    if (!probe) GTEST_SKIP() << "no /dev/full here";
    // fputc may only buffer the byte, so the flush is what shows whether writes here fail.
    const bool writesFail = std::fputc('x', probe) == EOF || std::fflush(probe) != 0;
    std::fclose(probe);
    if (!writesFail) GTEST_SKIP() << "writes to /dev/full do not fail here";

    const std::string source = dir.path("source.bmp");
    for (int bits : {1, 4, 8, 24}) {
        writeFile(source, varied(40, 30, bits).bytes());
        // Every depth and every method must report the failed write as -1.
        EXPECT_EQ(api().gray(source.c_str(), 0, 0, full), -1) << bits;
        for (int method = 0; method < 4; ++method) {
            EXPECT_EQ(api().halftone(source.c_str(), method, 0, 0, 128, full), -1) << bits;
        }
    }
}

}  // namespace
