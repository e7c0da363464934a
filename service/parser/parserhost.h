// ParserHost: everything the print-data parser (MData) reads from or asks of
// the printer it parses for. The printer service object implements it; the
// parser holds nothing else of the printer, so it can be driven by any host
// that answers from a real model.
#pragma once

#include <string>

#include "mbytebuffer.h"
#include "modelinfo.h"
#include "mrefptr.h"
#include "mtrace.h"
#include "rotation.h"

class Bitmap;

class ParserHost {
public:
    enum Logo { TOP_LOGO = 1, BOTTOM_LOGO = 2 };

    // The printer's model: capability fields, largest magnifications and
    // feed, the unit table and the function commands (buildFunctionCommand).
    virtual ModelInfo& parserModel() = 0;
    // The printer's trace logger; never null.
    virtual mutil::MTrace* parserTrace() = 0;

    // Line metrics: RecLineChars, the column count of the selected font and
    // the line spacing in dots.
    virtual int recLineChars() = 0;
    virtual int fontColumns() = 0;
    virtual int lineSpacingDots() = 0;
    // value in MapMode units through one part of the model's unit table
    // (unitPart(DOWN_UNITS_TO_DOTS) or unitPart(ACROSS_UNITS_TO_DOTS)).
    virtual int toDots(int value, const UnitFactor* conversions) = 0;
    // RecLinesToPaperCut.
    virtual int recLinesToPaperCut() = 0;
    // OptionDefaultCutFormat: 1 every cut partial, 3 every cut full, 2 as
    // asked.
    virtual int cutFormat() = 0;

    // Attribute words. The default word holds the font flags (0x1 font B);
    // the current word is what the printer was last told.
    virtual int defaultAttributes() = 0;
    virtual int currentAttributes() = 0;
    virtual void setCurrentAttributes(int attributes) = 0;

    // The command that returns the printer to normal print (the font
    // command for the selected font).
    virtual mutil::MRefPtr<MByteBuffer> buildFontCommand() = 0;
    // The command for the current attribute word, with whatever the printer
    // sends alongside it.
    virtual mutil::MRefPtr<MByteBuffer> buildCharacterAttributeCommand() = 0;
    // Appends the barcode's command to out. height and width come in MapMode
    // units and go back in dots. 1 when built, 0 when the printer refused it.
    virtual int buildBarcode(int symbology, int& height, int& width, int alignment,
                             int textPosition, const MByteBuffer& data, MByteBuffer& out) = 0;

    // The logo text kept by SetLogo, and print text as the printer converts it.
    virtual std::wstring logo(Logo which) = 0;
    virtual mutil::MRefPtr<MByteBuffer> convertData(const std::wstring& text) = 0;
    // The bitmap SetBitmap stored under number (1 to 20), or null.
    virtual mutil::MRefPtr<Bitmap> storedBitmap(int number) = 0;

    // RotatePrint: set while printing turned (180 degrees or left 90), and the
    // last rotation code given (RotationCode), flags included.
    virtual int turned() = 0;
    virtual int rotatePrintCode() = 0;
    // Set while the current rotation turns barcodes: a RotatePrint of it asked for that
    // (ROTATE_BARCODES).
    virtual int rotationTurnsBarcodes() = 0;
    // Non-zero while TransactionPrint has a transaction open.
    virtual int transactionOpen() = 0;
    // RotateSpecial: the rotation a barcode gets of its own (a RotationCode
    // without flags).
    virtual int rotateSpecial() = 0;

protected:
    ~ParserHost() = default;
};
