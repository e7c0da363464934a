// Bit-image modes, their selection and encoders, and the page-mode commands,
// byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitimage.h"
#include "modelinfo.h"
#include "modeltest.h"

namespace {

using namespace modeltest;

// One expected mode per row, compared by index with the model's list; halfWidth means the expected
// maxWidth is half the model's print width, and -1 in maxHeight and maxSize is what the last two
// rows expect.
struct ModeRow {
    int commandId, mode, xScale, yScale, bandHeight;
    bool halfWidth;
    int maxHeight, maxSize;
    BitImageEncoder header, trailer;
};

// Six rows in list order, in three header/trailer families of two: the GS * header with the GS /
// trailer, the raster pair, and the column pair.
const ModeRow kModes[6] = {
    {0x22, 3, 2, 2, 255, true, 2040, 12288, bitImageGsStarHeader, bitImageGsSlashTrailer},
    {0x23, 0, 1, 1, 255, false, 2040, 12288, bitImageGsStarHeader, bitImageGsSlashTrailer},
    {0x40, 3, 2, 2, 255, true, 65535, 8192, bitImageRasterHeader, bitImageRasterTrailer},
    {0x41, 0, 1, 1, 255, false, 65535, 8192, bitImageRasterHeader, bitImageRasterTrailer},
    {0x10, 0, 2, 3, 8, true, -1, -1, bitImageColumnHeader, bitImageColumnTrailer},
    {0x11, 33, 1, 1, 24, false, -1, -1, bitImageColumnHeader, bitImageColumnTrailer},
};

// Each listed model must carry all six modes, with the width taken from its print width: for
// ZOK-D10 at 608 dots the half-width rows expect 304 and the others 608.
TEST(BitImageModes, SixPerModelFromItsPrintWidth)
{
    const struct {
        const wchar_t* key;
        int width;
    } models[] = {{L"ZEB-M21", 512}, {L"ZEB-C40", 512}, {L"ZEB-M50", 512},
                  {L"ZOK-D10", 608}, {L"ZOK-D20", 800}};
    for (const auto& entry : models) {
        ModelInfo* m = model(entry.key);
        ASSERT_NE(nullptr, m);
        // The count is asserted first so the index loop below never reads past the list.
        ASSERT_EQ(6u, m->bitImageModes.size()) << narrow(entry.key);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << narrow(entry.key) << " mode " << i);
            const BitImageMode* mode = m->bitImageModes[i];
            const ModeRow& r = kModes[i];
            EXPECT_EQ(r.commandId, mode->commandId);
            EXPECT_EQ(r.mode, mode->mode);
            EXPECT_EQ(r.xScale, mode->xScale);
            EXPECT_EQ(r.yScale, mode->yScale);
            EXPECT_EQ(r.bandHeight, mode->bandHeight);
            EXPECT_EQ(r.halfWidth ? entry.width / 2 : entry.width, mode->maxWidth);
            EXPECT_EQ(r.maxHeight, mode->maxHeight);
            EXPECT_EQ(r.maxSize, mode->maxSize);
            EXPECT_EQ(r.header, mode->header);
            EXPECT_EQ(r.trailer, mode->trailer);
            // Held by the model's list and nothing else.
            EXPECT_EQ(1, mode->refCount());
        }
    }
}

// Only the flag picks the pair: flag 0 gives modes 4 then 0, and any other flag (1, 7, -1) gives 5
// then 1; widths of 1000, 0 and -5 change nothing.
TEST(BitImageModes, SelectionTakesTheTableOfTheFlagWhateverTheWidth)
{
    const struct {
        int width;
        int flag;
        int first, second;
    } cases[] = {
        {1000, 0, 4, 0}, {0, 0, 4, 0}, {-5, 0, 4, 0},
        {1000, 1, 5, 1}, {0, 1, 5, 1}, {100, 7, 5, 1}, {100, -1, 5, 1},
    };
    for (const wchar_t* key : {L"ZEB-M21", L"ZOK-D10", L"ZOK-D20"}) {
        ModelInfo* m = model(key);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << narrow(key) << " width " << c.width << " flag " << c.flag);
            // Three placeholders make a selection that appended instead of replacing end with five
            // entries and fail the size check.
            std::vector<BitImageMode*> chosen = {nullptr, nullptr, nullptr};  // emptied first
            EXPECT_TRUE(m->selectBitImageModes(chosen, c.width, c.flag));
            ASSERT_EQ(2u, chosen.size());
            EXPECT_EQ(m->bitImageModes[c.first].get(), chosen[0]);
            EXPECT_EQ(m->bitImageModes[c.second].get(), chosen[1]);
        }
    }
}

// announced is the value the encoder returns, checked against the byte count it implies.
struct EncoderCase {
    const char* name;
    BitImageEncoder encoder;
    int mode, width, height;
    const char* bytes;
    int announced;
};

TEST(BitImageEncoders, GoldenBytesAndAnnouncedSizes)
{
    // Multi-byte numbers are low byte first. Raster100x30: 100 dots give 13 bytes a row (0D), 30
    // rows (1E 00), announced 13 * 30 = 390. GsStar100x30 rounds 30 rows up to 4 bands of 8: 13 *
    // 4 * 8 = 416. Too-large values stop at FF or FF FF, and a negative width becomes 0. In these
    // rows the mode-0 column feed is three times the height (8 gives 18, 5 gives 0F), and 100
    // would give 300, so it stops at FF.
    const EncoderCase cases[] = {
        {"GsStar100x30", bitImageGsStarHeader, 0, 100, 30, "1B 7B 00 1D 2A 0D 04", 416},
        {"GsStarExact", bitImageGsStarHeader, 3, 256, 2040, "1B 7B 00 1D 2A 20 FF", 32 * 255 * 8},
        {"GsStarTooWide", bitImageGsStarHeader, 0, 4000, 8, "1B 7B 00 1D 2A FF 01", 255 * 8},
        {"GsStarEmpty", bitImageGsStarHeader, 0, 0, 0, "1B 7B 00 1D 2A 00 00", 0},
        {"GsSlash", bitImageGsSlashTrailer, 3, 100, 30, "1B 7B 00 1D 2F 03", 0},
        {"Column33", bitImageColumnHeader, 33, 200, 24, "1B 7B 00 1B 2A 21 C8 00", 600},
        {"Column0", bitImageColumnHeader, 0, 300, 8, "1B 7B 00 1B 2A 00 2C 01", 300},
        {"ColumnTooMany", bitImageColumnHeader, 33, 70000, 24, "1B 7B 00 1B 2A 21 FF FF", 65535 * 3},
        {"ColumnNegative", bitImageColumnHeader, 0, -4, 8, "1B 7B 00 1B 2A 00 00 00", 0},
        {"Feed33", bitImageColumnTrailer, 33, 200, 24, "1B 4A 18", 0},
        {"Feed0", bitImageColumnTrailer, 0, 200, 8, "1B 4A 18", 0},
        {"FeedLastBand33", bitImageColumnTrailer, 33, 200, 9, "1B 4A 09", 0},
        {"FeedLastBand0", bitImageColumnTrailer, 0, 200, 5, "1B 4A 0F", 0},
        {"FeedTooFar", bitImageColumnTrailer, 0, 200, 100, "1B 4A FF", 0},
        {"Raster100x30", bitImageRasterHeader, 0, 100, 30, "1B 7B 00 1D 76 30 00 0D 00 1E 00", 390},
        {"RasterHalf", bitImageRasterHeader, 3, 256, 300, "1B 7B 00 1D 76 30 03 20 00 2C 01", 9600},
        {"RasterTooTall", bitImageRasterHeader, 0, 8, 70000, "1B 7B 00 1D 76 30 00 01 00 FF FF", 65535},
        {"RasterTrailer", bitImageRasterTrailer, 0, 100, 30, "", 0},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty handle gets a new buffer.
        mutil::MRefPtr<MByteBuffer> made;
        // The returned size is the same whether the handle is empty or not.
        EXPECT_EQ(c.announced, c.encoder(made, c.mode, c.width, c.height));
        ASSERT_TRUE(made);
        EXPECT_EQ(hex(c.bytes), bytesOf(made));
        // A buffer that is there is appended to.
        mutil::MRefPtr<MByteBuffer> given(new MByteBuffer(std::wstring(L"AB")));
        // The pointer is kept to prove the encoder appends to the given buffer instead of swapping
        // in a new one.
        MByteBuffer* before = given.get();
        EXPECT_EQ(c.announced, c.encoder(given, c.mode, c.width, c.height));
        EXPECT_EQ(before, given.get());
        // The buffer made from L"AB" holds one byte per character, 41 42, ahead of the encoded
        // bytes.
        Bytes expected = hex("41 42");
        const Bytes tail = hex(c.bytes);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(expected, bytesOf(given));
    }
}

struct PageCase {
    const wchar_t* key;
    int operation, a, b;
    const char* bytes;
};

TEST(PageMode, GoldenBytes)
{
    // Area widths: ZEB-M21 gives 00 02 (512) and ZOK-D20 20 03 (800), and the height is clamped to
    // 0..65535. A direction outside 0..255 and the unknown operations 5 and -1 write nothing. Each
    // position argument is clamped on its own.
    const PageCase cases[] = {
        {L"ZEB-M21", PAGE_MODE_ENTER, 7, 7, "1B 4C"},
        {L"ZEB-M21", PAGE_MODE_PRINT, 7, 7, "0C"},
        // 512 dots at 180 x 203 dpi: 577 across
        {L"ZEB-C40", PAGE_MODE_AREA, 300, 0, "1B 57 00 00 00 00 41 02 2C 01"},
        {L"ZEB-M30", PAGE_MODE_AREA, 1, 0, "1B 57 00 00 00 00 41 02 01 00"},
        {L"ZEB-M21", PAGE_MODE_AREA, 300, 0, "1B 57 00 00 00 00 00 02 2C 01"},
        {L"ZOK-D20", PAGE_MODE_AREA, 800, 0, "1B 57 00 00 00 00 20 03 20 03"},
        {L"ZEB-M21", PAGE_MODE_AREA, -5, 0, "1B 57 00 00 00 00 00 02 00 00"},
        {L"ZEB-M21", PAGE_MODE_AREA, 70000, 0, "1B 57 00 00 00 00 00 02 FF FF"},
        {L"ZEB-M21", PAGE_MODE_DIRECTION, 49, 0, "1B 54 31"},
        {L"ZEB-M21", PAGE_MODE_DIRECTION, 51, 0, "1B 54 33"},
        {L"ZEB-M21", PAGE_MODE_DIRECTION, 0, 0, "1B 54 00"},
        {L"ZEB-M21", PAGE_MODE_DIRECTION, 256, 0, ""},
        {L"ZEB-M21", PAGE_MODE_DIRECTION, -1, 0, ""},
        {L"ZEB-M21", PAGE_MODE_POSITION, 300, 10, "1B 24 2C 01 1D 24 0A 00"},
        {L"ZEB-M21", PAGE_MODE_POSITION, -1, 70000, "1B 24 00 00 1D 24 FF FF"},
        {L"ZEB-M21", PAGE_MODE_POSITION, 65535, 65536, "1B 24 FF FF 1D 24 FF FF"},
        {L"ZEB-M21", 5, 1, 1, ""},
        {L"ZEB-M21", -1, 1, 1, ""},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(testing::Message() << narrow(c.key) << " operation " << c.operation << " "
                                        << c.a << "," << c.b);
        // The leading x shows the command is appended and what was already there is left alone.
        MByteBuffer out(std::wstring(L"x"));
        model(c.key)->buildPageModeCommand(out, c.operation, c.a, c.b);
        Bytes expected = {'x'};
        Bytes tail = hex(c.bytes);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(expected, bytesOf(out));
    }
}

TEST(PageMode, AreaFollowsTheConfiguredPaperWidth)
{
    // The model comes from the shared registry, so its width is changed here and restored at the
    // end.
    ModelInfo* d10 = model(L"ZOK-D10");
    d10->setPrintWidth(58, 7, 9);  // 336 dots
    MByteBuffer out;
    d10->buildPageModeCommand(out, PAGE_MODE_AREA, 24, 0);
    // 58 mm less 7 and 9 mm margins gives 336 dots, 50 01 low byte first; the height 24 is 18 00.
    EXPECT_EQ(hex("1B 57 00 00 00 00 50 01 18 00"), bytesOf(out));
    // The bit-image modes keep the width they were made with; the bitmap
    // builder checks a picture against the line width first.
    EXPECT_EQ(608, d10->bitImageModes[1]->maxWidth);
    // Puts back the 80 mm, 2 and 2 mm setting under which later tests expect 608 dots from this
    // shared instance.
    d10->setPrintWidth(80, 2, 2);
}

} // namespace
