// Result codes of the exports and of the converters: argument checks, header checks, files
// that cannot be opened.
#include "bmp_fixture.h"
#include "dithra_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace dtest;

namespace {

// Each test gets its own TempDir. Members initialise in declaration order, and dir comes before
// missing and out, so both paths can already be built from it. Nothing ever writes the missing
// file.
class ResultCodes : public ::testing::Test {
protected:
    TempDir dir;
    std::string missing = dir.path("missing.bmp");
    std::string out = dir.path("out.bmp");
};

TEST_F(ResultCodes, BadArgumentsAreRefusedBeforeTheSourceIsOpened) {
    // The source does not exist: a check that ran after opening would answer 3.
    struct GrayCase {
        const char* what;
        bool source, destination;
        int contrast, brightness, expected;
    };
    // Each range edge is probed from both sides. 256 and -256 are refused with 1, while 255 and
    // -255 pass the checks and reach the open of the missing source, which answers 3.
    const GrayCase grayCases[] = {
        {"null source", false, true, 0, 0, 1},   {"null destination", true, false, 0, 0, 1},
        {"contrast 256", true, true, 256, 0, 1}, {"contrast -256", true, true, -256, 0, 1},
        {"brightness 256", true, true, 0, 256, 1}, {"brightness -256", true, true, 0, -256, 1},
        {"contrast 255", true, true, 255, 0, 3},   {"contrast -255", true, true, -255, 0, 3},
        {"brightness 255", true, true, 0, 255, 3}, {"brightness -255", true, true, 0, -255, 3},
    };
    for (const GrayCase& c : grayCases) {
        // The flags choose between the real path and nullptr, so one table covers both the null
        // checks and the range checks.
        EXPECT_EQ(api().gray(c.source ? missing.c_str() : nullptr, c.contrast, c.brightness,
                             c.destination ? out.c_str() : nullptr),
                  c.expected)
            << c.what;
    }

    struct HalftoneCase {
        const char* what;
        bool source, destination;
        int method, contrast, brightness, threshold, expected;
    };
    // Methods 0 to 3 are accepted; -1 and 4 are refused. The threshold is range-checked only for
    // method 0, where 0 to 255 pass and -1 and 256 give 1. Methods 1 to 3 let 999, -1 and 256
    // through to the open. The last case shows contrast 255 and brightness -255 accepted together.
    const HalftoneCase halftoneCases[] = {
        {"null source", false, true, 1, 0, 0, 0, 1},
        {"null destination", true, false, 1, 0, 0, 0, 1},
        {"method -1", true, true, -1, 0, 0, 0, 1},
        {"method 4", true, true, 4, 0, 0, 0, 1},
        {"contrast 256", true, true, 1, 256, 0, 0, 1},
        {"contrast -256", true, true, 1, -256, 0, 0, 1},
        {"brightness 256", true, true, 1, 0, 256, 0, 1},
        {"brightness -256", true, true, 1, 0, -256, 0, 1},
        {"method 0, threshold 256", true, true, 0, 0, 0, 256, 1},
        {"method 0, threshold -1", true, true, 0, 0, 0, -1, 1},
        {"method 0, threshold 0", true, true, 0, 0, 0, 0, 3},
        {"method 0, threshold 255", true, true, 0, 0, 0, 255, 3},
        {"method 1, threshold 999", true, true, 1, 0, 0, 999, 3},
        {"method 2, threshold -1", true, true, 2, 0, 0, -1, 3},
        {"method 3, threshold 256", true, true, 3, 255, -255, 256, 3},
    };
    for (const HalftoneCase& c : halftoneCases) {
        EXPECT_EQ(api().halftone(c.source ? missing.c_str() : nullptr, c.method, c.contrast,
                                 c.brightness, c.threshold, c.destination ? out.c_str() : nullptr),
                  c.expected)
            << c.what;
    }
    // No refused or failed call may have created the destination.
    EXPECT_FALSE(fileExists(out));
}

// Writes the serialized picture into bytes and patches one little-endian 32-bit field there. The
// returned Bmp keeps the unpatched values, so callers use bytes. Offsets follow the BMP layout: 18
// is the width and 22 the height.
Bmp withField(Bmp bmp, size_t offset, uint32_t value, Bytes& bytes) {
    bytes = bmp.bytes();
    putLe32(bytes, offset, value);
    return bmp;
}

TEST_F(ResultCodes, HeadersThatNoConverterTakes) {
    // The expected codes are 2 for a file refused on its header, -1 for the top-down and INT_MIN
    // heights, and 0 where a 1-bit file is copied.
    struct Case {
        std::string what;
        Bytes file;
        int gray, halftone;
    };
    std::vector<Case> cases;
    cases.push_back({"text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 2, 2});
    cases.push_back({"empty file", Bytes{}, 2, 2});
    // These depths are all outside 1, 4, 8 and 24, and 0 is included.
    for (int bits : {16, 32, 2, 0}) {
        Bmp bmp = makeBmp(3, 2, 24);
        bmp.bitsPerPixel = bits;
        cases.push_back({std::to_string(bits) + " bits per pixel", bmp.bytes(), 2, 2});
    }
    {
        Bmp rle = makeBmp(4, 2, 8);
        // In the BMP format, compression 1 is RLE8 and 3 is bit fields. Both are expected to be
        // refused with 2.
        rle.compression = 1;
        cases.push_back({"RLE-compressed 8 bits", rle.bytes(), 2, 2});
        Bmp fields = makeBmp(4, 2, 24);
        fields.compression = 3;
        cases.push_back({"bit fields", fields.bytes(), 2, 2});
    }
    {
        Bytes b = makeBmp(2, 2, 24).bytes();
        // Only the second signature byte changes, so the type reads BA instead of BM.
        b[1] = 'A';
        cases.push_back({"type BA", b, 2, 2});
        Bytes shortHeader = makeBmp(2, 2, 24).bytes();
        // 53 bytes is one short of the 14-byte file header plus the 40-byte info header.
        shortHeader.resize(53);
        cases.push_back({"shorter than its headers", shortHeader, 2, 2});
    }
    // Width below 1 and height 0 (method 2 on a 24-bit picture would divide by zero pixels).
    for (int bits : {1, 4, 8, 24}) {
        Bytes b;
        withField(makeBmp(3, 2, bits), 18, 0, b);
        cases.push_back({"width 0, " + std::to_string(bits) + " bits", b, 2, 2});
        // 0xFFFFFFFF and 0x80000000 read as the signed widths -1 and INT_MIN.
        withField(makeBmp(3, 2, bits), 18, 0xFFFFFFFF, b);
        cases.push_back({"width -1, " + std::to_string(bits) + " bits", b, 2, 2});
        withField(makeBmp(3, 2, bits), 18, 0x80000000u, b);
        cases.push_back({"width INT_MIN, " + std::to_string(bits) + " bits", b, 2, 2});
        withField(makeBmp(3, 2, bits), 22, 0, b);
        cases.push_back({"height 0, " + std::to_string(bits) + " bits", b, 2, 2});
    }
    // Rows stored top-down: no converter takes them; a 1-bit file is still copied.
    for (int bits : {1, 4, 8, 24}) {
        Bmp bmp = makeBmp(3, -2, bits);
        // A 1-bit file is expected to come back as 0 from every halftone method, while gray
        // answers -1 as for the other depths.
        cases.push_back({"height -2, " + std::to_string(bits) + " bits", bmp.bytes(), -1,
                         bits == 1 ? 0 : -1});
    }
    {
        Bytes b;
        withField(makeBmp(3, 2, 8), 22, 0x80000000u, b);
        // INT_MIN as a height counts as top-down too and answers -1, not 2.
        cases.push_back({"height INT_MIN", b, -1, -1});
        // Width 0 with height -1 is expected to give 2, not -1, so the zero width decides before
        // the row order does.
        withField(makeBmp(0, 2, 8), 22, 0xFFFFFFFFu, b);
        cases.push_back({"width 0 and height -1", b, 2, 2});
    }

    for (const Case& c : cases) {
        // Threshold 128 is in range for method 0, so every method meets the header checks rather
        // than an argument check.
        for (int method = 0; method < 4; ++method) {
            EXPECT_EQ(convertHalftone(dir, c.file, method, 0, 0, 128).result, c.halftone)
                << c.what << ", method " << method;
        }
        const Conversion gray = convertGray(dir, c.file, 0, 0);
        EXPECT_EQ(gray.result, c.gray) << c.what;
        // A failed gray conversion must leave no output behind.
        if (gray.result != 0) {
            EXPECT_TRUE(gray.output.empty()) << c.what;
        }
    }
}

TEST_F(ResultCodes, MissingSourceAndUncreatableDestination) {
    // A missing source answers 3 from both exports.
    EXPECT_EQ(api().gray(missing.c_str(), 0, 0, out.c_str()), 3);
    EXPECT_EQ(api().halftone(missing.c_str(), 3, 0, 0, 0, out.c_str()), 3);

    const std::string source = dir.path("source.bmp");
    // The folder is never created, so opening this path for writing fails, and each depth is
    // expected to answer -1.
    const std::string nowhere = dir.path("no-such-folder/out.bmp");
    for (int bits : {1, 4, 8, 24}) {
        writeFile(source, uniformBmp(5, 3, bits, 1).bytes());
        EXPECT_EQ(api().gray(source.c_str(), 0, 0, nowhere.c_str()), -1) << bits;
        EXPECT_EQ(api().halftone(source.c_str(), 1, 0, 0, 0, nowhere.c_str()), -1) << bits;
    }
}

TEST_F(ResultCodes, ConvertersAnswerForTheirOwnDepthOnly) {
    using namespace dithra;
    const std::string s8 = dir.path("s8.bmp"), s24 = dir.path("s24.bmp"), s1 = dir.path("s1.bmp");
    writeFile(s8, uniformBmp(4, 2, 8, 9).bytes());
    writeFile(s24, uniformBmp(4, 2, 24, 9).bytes());
    writeFile(s1, uniformBmp(4, 2, 1, 1).bytes());
    const char* o = out.c_str();

    // Headers that no longer say the converter's depth (the file changed after the export
    // looked at it).
    EXPECT_EQ(BmpGrayProc8(s24.c_str(), o, 0, 0), -2);
    EXPECT_EQ(BmpGrayProc24(s8.c_str(), o, 0, 0), -2);
    EXPECT_EQ(BmpGrayProc4(s8.c_str(), o, 0, 0), -2);
    EXPECT_EQ(BmpGrayProc1(s8.c_str(), o, 0, 0), -2);
    EXPECT_EQ(BmpHalftoneProc4(s1.c_str(), o, 0, 0, 1, 0), -2);
    EXPECT_EQ(BmpHalftoneProc8(s24.c_str(), o, 0, 0, 1, 0), -2);
    EXPECT_EQ(BmpHalftoneProc24(s8.c_str(), o, 0, 0, 1, 0), -2);
    const std::string text = dir.path("text.bmp");
    // 100 bytes of text: the export answers 2 for such a file, and the converter on its own
    // answers -2.
    writeFile(text, Bytes(100, 'x'));
    EXPECT_EQ(BmpGrayProc8(text.c_str(), o, 0, 0), -2);
    // Pixel rows gone since the export's check.
    Bytes cut = uniformBmp(4, 2, 8, 9).bytes();
    // Five bytes is more than one 4-byte row of this 4-pixel, 8-bit picture, so the pixel data
    // ends short.
    cut.resize(cut.size() - 5);
    const std::string shortFile = dir.path("short.bmp");
    writeFile(shortFile, cut);
    EXPECT_EQ(BmpHalftoneProc8(shortFile.c_str(), o, 0, 0, 1, 0), -2);
    // None of the -2 answers may have created the destination.
    EXPECT_FALSE(fileExists(out));

    // A source that cannot be opened again: -1, except the 24-bit halftone converter's 1.
    const char* m = missing.c_str();
    EXPECT_EQ(BmpGrayProc1(m, o, 0, 0), -1);
    EXPECT_EQ(BmpGrayProc4(m, o, 0, 0), -1);
    EXPECT_EQ(BmpGrayProc8(m, o, 0, 0), -1);
    EXPECT_EQ(BmpGrayProc24(m, o, 0, 0), -1);
    EXPECT_EQ(BmpHalftoneProc4(m, o, 0, 0, 1, 0), -1);
    EXPECT_EQ(BmpHalftoneProc8(m, o, 0, 0, 1, 0), -1);
    EXPECT_EQ(BmpHalftoneProc24(m, o, 0, 0, 1, 0), 1);

    // This one successful call is the first that creates the destination.
    EXPECT_EQ(BmpHalftoneProc24(s24.c_str(), o, 0, 0, 1, 0), 0);
    EXPECT_TRUE(fileExists(out));
}

// What a FILE left open would hold: a descriptor natively; under Windows a handle, seen as the
// value a fresh event gets (the lowest free one).
long openHandleMark() {
#ifdef _WIN32
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const long value = static_cast<long>(reinterpret_cast<intptr_t>(probe));
    CloseHandle(probe);
    return value;
#else
    // The directory iterator's own descriptor is counted on every call, so it cancels out when two
    // marks are compared.
    long count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
#endif
}

// Three rounds repeat every path so that a file left open per call adds up. The mark taken
// afterwards must not exceed the one taken before.
TEST_F(ResultCodes, EveryResultClosesItsFiles) {
    const std::string source = dir.path("source.bmp"), nowhere = dir.path("no-such-folder/out.bmp");
    Bytes cut = uniformBmp(8, 8, 8, 9).bytes();
    // Twenty bytes short of its rows, this file is a format error that both exports answer with 2.
    cut.resize(cut.size() - 20);
    struct Case {
        const char* what;
        Bytes file;
        bool creatable;
        int gray, halftone;
    };
    const Case cases[] = {
        {"24 bits", uniformBmp(9, 3, 24, 7).bytes(), true, 0, 0},
        {"1 bit", uniformBmp(9, 3, 1, 1).bytes(), true, 0, 0},
        {"text", Bytes(80, 't'), true, 2, 2},
        {"rows missing", cut, true, 2, 2},
        {"top-down 8 bits", makeBmp(4, -2, 8).bytes(), true, -1, -1},
        {"top-down 24 bits", makeBmp(4, -2, 24).bytes(), true, -1, -1},
        {"destination cannot be created, 8 bits", uniformBmp(9, 3, 8, 7).bytes(), false, -1, -1},
        {"destination cannot be created, 1 bit", uniformBmp(9, 3, 1, 1).bytes(), false, -1, -1},
    };
    const long before = openHandleMark();
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            writeFile(source, c.file);
            // Uncreatable cases point the output into a folder that does not exist.
            const char* o = c.creatable ? out.c_str() : nowhere.c_str();
            EXPECT_EQ(api().gray(source.c_str(), 0, 0, o), c.gray) << c.what;
            for (int method = 0; method < 4; ++method) {
                EXPECT_EQ(api().halftone(source.c_str(), method, 0, 0, 128, o), c.halftone) << c.what;
            }
        }
        // The converters on their own: a depth that changed, a source gone.
        using namespace dithra;
        writeFile(source, uniformBmp(4, 2, 8, 9).bytes());
        EXPECT_EQ(BmpGrayProc24(source.c_str(), out.c_str(), 0, 0), -2);
        EXPECT_EQ(BmpHalftoneProc24(missing.c_str(), out.c_str(), 0, 0, 1, 0), 1);
    }
    EXPECT_LE(openHandleMark(), before);
    // Under Windows a file still held open normally cannot be removed, so a successful remove also
    // shows that no handle on the source survived.
    EXPECT_EQ(std::remove(source.c_str()), 0);
}

// The destination holds four bytes beforehand. Both exports refuse the truncated 24-bit source
// with 2, and those bytes must be unchanged afterwards.
TEST_F(ResultCodes, AFailedConversionLeavesAnExistingDestinationAlone) {
    const Bytes previous{'k', 'e', 'e', 'p'};
    writeFile(out, previous);
    Bytes cut = uniformBmp(8, 8, 24, 200).bytes();
    cut.resize(cut.size() - 30);
    const std::string source = dir.path("cut.bmp");
    writeFile(source, cut);
    EXPECT_EQ(api().gray(source.c_str(), 0, 0, out.c_str()), 2);
    EXPECT_EQ(api().halftone(source.c_str(), 3, 0, 0, 0, out.c_str()), 2);
    EXPECT_EQ(readFile(out), previous);
}

#ifdef _WIN32
// Names decorated for stdcall carry the argument bytes: four 4-byte arguments give @16 for gray,
// and six give @24 for halftone. Neither decorated form may be exported.
TEST(Exports, AreFoundUnderTheirPlainNamesOnly) {
    HMODULE module = LoadLibraryA("Dithra.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "BmpGrayProc"), nullptr);
    EXPECT_NE(GetProcAddress(module, "BmpHalftoneProc"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "BmpGrayProc@16"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "_BmpHalftoneProc@24"), nullptr);
    FreeLibrary(module);
}
#endif

}  // namespace
