// What the printer takes from the parser besides the rows: the exceptions of
// a parse, the barcode block handed to the builder, the bitmaps' places, and
// the fresh start of every parse.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "mdata.h"
#include "mexception.h"
#include "parsertest.h"
#include "status.h"

namespace {

using namespace parsertest;

struct RaiseCase {
    std::string data;
    int validate;
    int resultCode;  // 0: returns normally
    const char* message;
};

TEST(ParsePrintData, RaisesTheResultAsThePrintMethodsReportIt)
{
    const RaiseCase cases[] = {
        {"ab\n", 1, 0, ""},
        {esc("0uC"), 1, 106, "Illegal: Some invalid but coercible sequences"},
        {esc("iC"), 1, 111, "Failure: Some illegal sequences"},
        // 111 wins over 106, whatever the order.
        {esc("0uC") + esc("iC") + esc("5C"), 1, 111, "Failure: Some illegal sequences"},
        {esc("iC") + "a", 0, 0, ""},
    };
    for (const RaiseCase& c : cases) {
        SCOPED_TRACE(c.data);
        TestPrinter printer;
        MByteBuffer data = bufferOf(c.data);
        PrintRequest request;
        try {
            parsePrintData(printer, c.validate, data, request);
            EXPECT_EQ(0, c.resultCode);
            EXPECT_FALSE(request.segments.empty());
        } catch (mutil::MOposException* e) {
            std::unique_ptr<mutil::MOposException> owned(e);
            EXPECT_EQ(c.resultCode, e->getResultCode());
            EXPECT_EQ(0, e->getResultCodeExtended());
            EXPECT_EQ(c.message, e->getMessage());
        }
    }
}

TEST(ParsePrintData, EveryParseStartsAfreshFromTheDefaultWord)
{
    TestPrinter printer;
    PrintRequest request;

    MByteBuffer first = bufferOf(esc("bC") + esc("2C") + "a");
    parsePrintData(printer, 0, first, request);
    EXPECT_EQ(printer.defaultWord, printer.currentWord);

    MByteBuffer second = bufferOf("b");
    parsePrintData(printer, 0, second, request);
    EXPECT_EQ(Segments({{"ESC ! 00", "GS B 00", "TEXT b"}}),
              describe(request, printersim::Family::A));
}

TEST(ParsePrintData, TheRequestsListsAreEmptiedFirst)
{
    TestPrinter printer;
    printer.bitmaps[1] = new Bitmap();
    PrintRequest request;
    MByteBuffer withBitmap = bufferOf(esc("1B") + "a");
    parsePrintData(printer, 0, withBitmap, request);
    ASSERT_EQ(3u, request.segments.size());
    ASSERT_EQ(1u, request.bitmaps.size());

    MByteBuffer plain = bufferOf("a");
    parsePrintData(printer, 0, plain, request);
    EXPECT_EQ(1u, request.segments.size());
    EXPECT_TRUE(request.bitmaps.empty());
}

TEST(ParsePrintData, FontBStaysTheDefaultOfAWideLine)
{
    // A line of 56 characters selects font B: the default word carries it,
    // every return to normal print keeps it, and bold, which outlasts the
    // line, is sent again on the next one.
    TestPrinter printer;
    printer.setLineChars(56);
    PrintRequest request;
    MByteBuffer data = bufferOf(esc("bC") + "a\nb");
    parsePrintData(printer, 0, data, request);
    EXPECT_EQ(Segments({{"ESC ! 01", "GS B 00", "ESC ! 09", "GS B 00", "TEXT a", "LF",
                         "ESC ! 01", "GS B 00", "ESC ! 09", "GS B 00", "TEXT b", "ESC ! 01", "GS B 00"}}),
              describe(request, printersim::Family::A));
    EXPECT_EQ(ATTR_FONT_B, printer.currentWord);
}

template <size_t N>
std::string bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

struct BarcodeCase {
    std::string block;
    TestPrinter::BarcodeCall call;
};

TEST(BarcodeBlock, TheFieldsAndDataReachTheBuilder)
{
    const BarcodeCase cases[] = {
        {"s104h162w2a-2t-13d0123456789e", {104, 162, 2, -2, -13, "0123456789"}},
        // Numbers are read as %d reads them: blanks first, then a sign.
        {"s 7h +50w3a-1t-11de", {7, 50, 3, -1, -11, ""}},
        // The data runs to the last byte, the block's e.
        {"s1h2w3a4t5dabcdee", {1, 2, 3, 4, 5, "abcde"}},
        // A number too long for an int stops at the largest one.
        {"s99999999999h1w1a1t1dxe", {INT_MAX, 1, 1, 1, 1, "x"}},
        // The data is bytes: a zero byte among them goes along.
        {bytes("s1h2w3a4t5da\x00" "be"), {1, 2, 3, 4, 5, bytes("a\x00" "b")}},
    };
    for (const BarcodeCase& c : cases) {
        SCOPED_TRACE(c.block);
        TestPrinter printer;
        printer.barcodeResult = 1;
        MByteBuffer data =
            bufferOf(esc(std::to_string(c.block.size()) + "R") + c.block + "z");
        PrintRequest request;
        MData parser(printer);
        EXPECT_EQ(0, parser.parseData(1, data, request));
        ASSERT_EQ(1u, printer.barcodeCalls.size());
        const TestPrinter::BarcodeCall& got = printer.barcodeCalls[0];
        EXPECT_EQ(c.call.symbology, got.symbology);
        EXPECT_EQ(c.call.height, got.height);
        EXPECT_EQ(c.call.width, got.width);
        EXPECT_EQ(c.call.alignment, got.alignment);
        EXPECT_EQ(c.call.textPosition, got.textPosition);
        EXPECT_EQ(c.call.data, got.data);
        // Parsing goes on after the block.
        EXPECT_EQ(Segments({{"ESC ! 00", "GS B 00", "TEXT z"}}),
                  describe(request, printersim::Family::A));
    }
}

TEST(BarcodeBlock, BadBlocksNeverReachTheBuilder)
{
    const std::string blocks[] = {
        bytes("s104h162w2a-2t-13d0123x"),  // no e at its end
        bytes("s104h162w2a-2d0123e"),      // a field missing
        bytes("s104h162w2a-2t-13e"),       // no d
        bytes("h162s104w2a-2t-13d01e"),    // fields out of order
        bytes("s104h\x00" "162w2a-2t-13d01e"),  // a zero byte ends the fields
    };
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        TestPrinter printer;
        printer.barcodeResult = 1;
        MByteBuffer data = bufferOf(esc(std::to_string(block.size()) + "R") + block);
        PrintRequest request;
        MData parser(printer);
        EXPECT_EQ(111, parser.parseData(1, data, request));
        EXPECT_TRUE(printer.barcodeCalls.empty());
    }
}

TEST(BarcodeBlock, PrintingTurnedNeedsBarcodeRotation)
{
    const std::string block = "s104h162w2a-2t-13d0123456789e";
    struct {
        int turned;
        int rotateCode;
        size_t calls;
        int result;
    } cases[] = {
        {0, 1, 1, 0},
        {1, 0x103, 0, 111},
        {1, 0x1103, 1, 0},
        {1, 0x102, 0, 111},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.turned << " 0x" << std::hex << c.rotateCode);
        TestPrinter printer;
        printer.barcodeResult = 1;
        printer.turnedValue = c.turned;
        printer.rotateCode = c.rotateCode;
        MByteBuffer data = bufferOf(esc(std::to_string(block.size()) + "R") + block);
        PrintRequest request;
        MData parser(printer);
        EXPECT_EQ(c.result, parser.parseData(1, data, request));
        EXPECT_EQ(c.calls, printer.barcodeCalls.size());
    }
}

TEST(BitmapPlaceholder, MarkedBesideTheBytesNeverByThem)
{
    // Bytes that describe a bitmap's place are bytes to write all the same.
    const std::vector<std::vector<unsigned char>> lookalikes = {
        {0x00, 0x42, 0x4D, 0x00, 0x04, 0x00, 0x04},
        {0x00, 0x42, 0x4D, 0x00, 0x00, 0x00},
        {0x00, 0x42, 0x4D, 0x00, 'T', 'O', 'T', 'A', 'L'},
    };
    for (const auto& bytes : lookalikes) {
        PrintSegment segment(mutil::MRefPtr<MByteBuffer>(
            new MByteBuffer(bytes.data(), static_cast<int>(bytes.size()))));
        EXPECT_FALSE(isBitmapPlaceholder(segment)) << bytes.size() << " bytes";
    }
    // The places a request makes for its bitmaps, with what they say for the trace.
    PrintRequest request;
    request.addBitmap(mutil::MRefPtr<Bitmap>(new Bitmap()));
    request.addBitmap(mutil::MRefPtr<Bitmap>(new Bitmap()), 4);
    ASSERT_EQ(2u, request.segments.size());
    EXPECT_TRUE(isBitmapPlaceholder(request.segments[0]));
    EXPECT_EQ(std::string("\x00\x42\x4D\x00\x00\x00", 6), bytesOf(*request.segments[0]));
    EXPECT_TRUE(isBitmapPlaceholder(request.segments[1]));
    EXPECT_EQ(std::string("\x00\x42\x4D\x00\x04\x01\x04", 7), bytesOf(*request.segments[1]));

    // Print data after a stored bitmap that begins as the place of a bitmap stays text.
    TestPrinter printer;
    printer.bitmaps[1] = mutil::MRefPtr<Bitmap>(new Bitmap());
    const std::string text("\0BM\0TOTAL 12.50\n", 16);
    MByteBuffer data = bufferOf(esc("1B") + text);
    MData parser(printer);
    EXPECT_EQ(0, parser.parseData(0, data, request));
    ASSERT_EQ(3u, request.segments.size());
    EXPECT_FALSE(isBitmapPlaceholder(request.segments[0]));
    EXPECT_TRUE(isBitmapPlaceholder(request.segments[1]));
    EXPECT_FALSE(isBitmapPlaceholder(request.segments[2]));
    EXPECT_EQ(text, bytesOf(*request.segments[2]));
    EXPECT_EQ(1u, request.bitmaps.size());
}

TEST(PrintRequest, StartsWithoutOutputIdErrorOrSettings)
{
    PrintRequest request;
    EXPECT_EQ(-1, request.outputId);
    EXPECT_EQ(0, request.settingsPending);
    EXPECT_EQ(nullptr, request.settingsCommand.get());
    EXPECT_EQ(nullptr, request.error.get());
}

// Sets one capability of a registry model for the length of a case; every
// model of the catalogue agrees on these, so only this shows the other side.
class CapabilityOverride {
public:
    CapabilityOverride(int ModelInfo::*field, int value)
        : m_model(registryModel(L"ZEB-M21")), m_field(field), m_saved(m_model.*field)
    {
        m_model.*field = value;
    }
    ~CapabilityOverride() { m_model.*m_field = m_saved; }

private:
    ModelInfo& m_model;
    int ModelInfo::*m_field;
    int m_saved;
};

struct CapabilityCase {
    const char* name;
    int ModelInfo::*field;
    int value;
    std::string data;
    int validateResult;
    Segments printed;
};

TEST(Capabilities, SequencesFollowTheModelsCapabilities)
{
    const std::vector<std::string> font = {"ESC ! 00", "GS B 00"};
    const CapabilityCase cases[] = {
        {"no cutter: a cut does not validate", &ModelInfo::capRecPapercut, 0, esc("P"), 111,
         {{"ESC ! 00", "GS B 00", "GS V 00"}}},
        {"a stamp: ESC|sP validates", &ModelInfo::capRecStamp, 1, esc("sP"), 0,
         {{"ESC ! 00", "GS B 00", "ESC d 04", "GS V 00"}}},
        {"a stamp: ESC|sL validates", &ModelInfo::capRecStamp, 1, esc("sL"), 0, {font}},
        {"no bold: ESC|bC does not validate", &ModelInfo::capRecBold, 0, esc("bC") + "a", 111,
         {{"ESC ! 00", "GS B 00", "TEXT a"}}},
        {"no bold: ESC|!bC still validates", &ModelInfo::capRecBold, 0, esc("!bC") + "a", 0,
         {{"ESC ! 00", "GS B 00", "TEXT a"}}},
        {"no underline: ESC|uC does not validate", &ModelInfo::capRecUnderline, 0, esc("uC"),
         111, {font}},
        {"no reverse: ESC|rvC does not validate", &ModelInfo::capRecReverse, 0, esc("rvC"), 111,
         {font}},
        {"italics: ESC|iC validates", &ModelInfo::capRecItalic, 1, esc("iC") + "a", 0,
         {{"ESC ! 00", "GS B 00", "ESC ! 00", "GS B 00", "TEXT a", "ESC ! 00", "GS B 00"}}},
        {"subscript: ESC|tbC validates", &ModelInfo::capRecSubscript, 1, esc("tbC"), 0, {font}},
        {"double size only: ESC|3hC is invalid but coercible", &ModelInfo::maxWidthMultiplier, 2,
         esc("3hC") + "a", 106, {{"ESC ! 00", "GS B 00", "ESC ! 20", "GS B 00", "TEXT a",
                                  "ESC ! 00", "GS B 00"}}},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapabilityOverride capability(c.field, c.value);
        for (int validate = 0; validate < 2; ++validate) {
            TestPrinter printer;
            MByteBuffer data = bufferOf(c.data);
            PrintRequest request;
            MData parser(printer);
            EXPECT_EQ(validate ? c.validateResult : 0, parser.parseData(validate, data, request));
            if (!validate) {
                EXPECT_EQ(c.printed, describe(request, printersim::Family::A));
            }
        }
    }
}

} // namespace
