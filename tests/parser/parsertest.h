// Shared pieces of the parser tests: a printer that answers the parser from a
// real model of the registry, and the request's segments as command names
// through the simulator's tokenizer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bitmap.h"
#include "mbytebuffer.h"
#include "mdata.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "parserhost.h"
#include "printrequest.h"
#include "tokenizer.h"
#include "units.h"

namespace parsertest {

inline ModelInfo& registryModel(const std::wstring& key)
{
    buildModelRegistry();
    return *modelRegistry.at(key);
}

// The printer as the parser sees it. Line metrics, attribute words, logos,
// stored bitmaps and rotation are plain fields a test sets; font, attribute
// and function commands come from the model. The barcode builder is not part
// of the models yet: it answers "failed" unless a test says otherwise, and
// records what it was asked.
class TestPrinter : public ParserHost {
public:
    struct BarcodeCall {
        int symbology, height, width, alignment, textPosition;
        std::string data;
    };

    explicit TestPrinter(const std::wstring& key = L"ZEB-M21")
        : model(&registryModel(key)), trace(new mutil::MTrace(L""))
    {
        setLineChars(model->fontAColumns);
    }

    // RecLineChars and the font the printer selects for it.
    void setLineChars(int lineChars)
    {
        recLineCharsValue = lineChars;
        setFontColumns(lineChars > model->fontAColumns ? model->fontBColumns : model->fontAColumns);
    }

    // The font's column count alone; the default word follows the font.
    void setFontColumns(int columns)
    {
        fontColumnsValue = columns;
        int fontB = 0;
        model->buildFontCommand(columns, fontB);
        defaultWord = fontB ? ATTR_FONT_B : 0;
        currentWord = defaultWord;
    }

    ModelInfo& parserModel() override { return *model; }
    mutil::MTrace* parserTrace() override { return trace; }
    int recLineChars() override { return recLineCharsValue; }
    int fontColumns() override { return fontColumnsValue; }
    int lineSpacingDots() override { return spacing; }
    int toDots(int value, const UnitFactor* conversions) override
    {
        return convertLength(value, conversions, mapMode);
    }
    int recLinesToPaperCut() override { return linesToCut; }
    int cutFormat() override { return cutFormatValue; }
    int defaultAttributes() override { return defaultWord; }
    int currentAttributes() override { return currentWord; }
    void setCurrentAttributes(int attributes) override { currentWord = attributes; }
    mutil::MRefPtr<MByteBuffer> buildFontCommand() override
    {
        int fontB = 0;
        return model->buildFontCommand(fontColumnsValue, fontB);
    }
    mutil::MRefPtr<MByteBuffer> buildCharacterAttributeCommand() override
    {
        return model->buildAttributeCommand(currentWord, 0);
    }
    int buildBarcode(int symbology, int& height, int& width, int alignment, int textPosition,
                     const MByteBuffer& data, MByteBuffer&) override
    {
        barcodeCalls.push_back({symbology, height, width, alignment, textPosition,
                                std::string(reinterpret_cast<const char*>(data.getData()),
                                            data.getLength())});
        return barcodeResult;
    }
    std::wstring logo(Logo which) override { return which == TOP_LOGO ? topLogo : bottomLogo; }
    // One byte per character, as the printer does when no code page serves.
    mutil::MRefPtr<MByteBuffer> convertData(const std::wstring& text) override
    {
        return mutil::MRefPtr<MByteBuffer>(new MByteBuffer(text));
    }
    mutil::MRefPtr<Bitmap> storedBitmap(int number) override
    {
        auto it = bitmaps.find(number);
        return it == bitmaps.end() ? mutil::MRefPtr<Bitmap>() : it->second;
    }
    int turned() override { return turnedValue; }
    int rotatePrintCode() override { return rotateCode; }
    int rotationTurnsBarcodes() override { return turnsBarcodes; }
    int transactionOpen() override { return transaction; }
    int rotateSpecial() override { return rotateSpecialValue; }

    ModelInfo* model;
    mutil::MRefPtr<mutil::MTrace> trace;
    int recLineCharsValue = 0;
    int fontColumnsValue = 0;
    int spacing = 30;
    int mapMode = 1;
    int linesToCut = 4;
    int cutFormatValue = 2;
    int defaultWord = 0;
    int currentWord = 0;
    int barcodeResult = 0;
    std::vector<BarcodeCall> barcodeCalls;
    std::wstring topLogo;
    std::wstring bottomLogo;
    std::map<int, mutil::MRefPtr<Bitmap>> bitmaps;
    int turnedValue = 0;
    int rotateCode = 1;
    int turnsBarcodes = 0;
    int transaction = 0;
    int rotateSpecialValue = 1;
};

// ESC|<rest>
inline std::string esc(const std::string& rest)
{
    return "\x1B|" + rest;
}

inline std::wstring wide(const std::string& s)
{
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

inline MByteBuffer bufferOf(const std::string& s)
{
    return MByteBuffer(s.data(), static_cast<int>(s.size()));
}

// The tokenizer's name of a text run: n spaces, then s.
inline std::string text(int spaces, const std::string& s)
{
    return "TEXT " + std::string(spaces, ' ') + s;
}

inline std::string text(const std::string& s)
{
    return text(0, s);
}

typedef std::vector<std::vector<std::string>> Segments;

inline std::vector<std::string> describe(const PrintSegment& segment, printersim::Family family)
{
    const unsigned char* p = segment->getData();
    if (isBitmapPlaceholder(segment)) {
        std::string name = "BITMAP";
        for (int i = 5; i < segment->getLength(); ++i)
            name += " " + std::to_string(p[i]);
        return {name};
    }
    return printersim::names(
        printersim::tokenize(family, printersim::Bytes(p, p + segment->getLength())));
}

// Every segment as command names; a placeholder as "BITMAP <position> <number - 1>".
inline Segments describe(const PrintRequest& request, printersim::Family family)
{
    Segments out;
    for (const auto& segment : request.segments)
        out.push_back(describe(segment, family));
    return out;
}

inline std::string bytesOf(const MByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), b.getLength());
}

} // namespace parsertest
