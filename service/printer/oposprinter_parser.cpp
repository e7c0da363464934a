// OposPrinter: what the print-data parser (MData) reads from and asks of the printer.
//
// The parser runs on the thread of the print call and reads the line metrics and the character
// attribute words from here; the commands come from the printer's model.
#include "oposprinter.h"

#include <algorithm>

#include "bitmap.h"
#include "mdata.h"
#include "mexception.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"
#include "units.h"

using mutil::MRefPtr;
using mutil::MTraceLevel;

void OposPrinter::parseData(int validate, MByteBuffer& data, PrintRequest& request)
{
    // Checking data must not send or use up what two-sided printing waits to send.
    struct Validating {
        Validating(int& flag, int validate) : m_flag(flag), m_old(flag) { m_flag = validate; }
        ~Validating() { m_flag = m_old; }
        int& m_flag;
        int m_old;
    } validating(m_validatingParse, validate ? 1 : 0);
    // A barcode the printer cannot build sets the result code, as PrintBarCode needs; within
    // print data it is dropped, or the parse's own result tells: the method's result code stays
    // as it was when the parse succeeds.
    const int resultCode = getResultCode();
    const int resultCodeExtended = getResultCodeExtended();
    parsePrintData(*this, validate, data, request);
    setResultCode(resultCode, resultCodeExtended);
}

ModelInfo& OposPrinter::parserModel()
{
    return *m_model;
}

mutil::MTrace* OposPrinter::parserTrace()
{
    return m_trace;
}

int OposPrinter::recLineChars()
{
    return m_props.recLineChars;
}

int OposPrinter::fontColumns()
{
    return m_dots.fontColumns;
}

int OposPrinter::lineSpacingDots()
{
    return m_dots.lineSpacingDots;
}

int OposPrinter::toDots(int value, const UnitFactor* conversions)
{
    return convertLength(value, conversions, m_props.mapMode);
}

int OposPrinter::recLinesToPaperCut()
{
    return m_props.recLinesToPaperCut;
}

int OposPrinter::cutFormat()
{
    return m_options.cutFormat;
}

int OposPrinter::defaultAttributes()
{
    // The font flags: bit 0 is font B.
    return m_dots.fontFlags;
}

int OposPrinter::currentAttributes()
{
    return m_currentAttributes;
}

void OposPrinter::setCurrentAttributes(int attributes)
{
    m_currentAttributes = attributes;
}

MRefPtr<MByteBuffer> OposPrinter::buildFontCommand()
{
    return m_model->buildFontCommand(m_dots.fontColumns, m_dots.fontFlags);
}

MRefPtr<MByteBuffer> OposPrinter::buildCharacterAttributeCommand()
{
    MRefPtr<MByteBuffer> command =
        m_model->buildAttributeCommand(m_currentAttributes, m_rotation.sideways);
    if ((m_currentAttributes & ATTR_TWO_SIDED) && !m_validatingParse)
        appendTwoSidedCommands(*command);
    return command;
}

int OposPrinter::buildBarcode(int symbology, int& height, int& width, int alignment,
                              int textPosition, const MByteBuffer& data, MByteBuffer& out)
{
    const wchar_t* scope = L"Printer.buildBarcode";
    try {
        // Printed sideways, the barcode's height runs across the paper.
        const UnitFactor* down = m_model->unitPart(DOWN_UNITS_TO_DOTS);
        const UnitFactor* across = m_model->unitPart(ACROSS_UNITS_TO_DOTS);
        if (m_rotation.sideways) std::swap(down, across);
        height = toDots(height, down);
        width = toDots(width, across);
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"   Barcode dots: %d high, %d wide",
                          height, width);
        // Built apart: a failing build leaves what it wrote so far (alignment, sizes) behind,
        // which would change how the following text prints.
        MByteBuffer barcode;
        m_model->buildBarcodeCommand(barcode, symbology, height, width, alignment, textPosition,
                                     width, data);
        // The next line keeps its distance from the barcode.
        if (!m_rotation.sideways)
            m_model->buildFunctionCommand(barcode, FN_FEED_DOTS,
                                          m_dots.lineSpacingDots - m_dots.lineHeightDots, nullptr);
        out.append(barcode);
        return 1;
    } catch (mutil::MException* e) {
        MRefPtr<mutil::MException> held(e);
        if (auto* opos = dynamic_cast<mutil::MOposException*>(e))
            setResultCode(opos->getResultCode(), opos->getResultCodeExtended());
        else
            setResultCode(OPOS_E_FAILURE, 0);
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" %hs", e->what());
        return 0;
    }
}

std::wstring OposPrinter::logo(Logo which)
{
    return which == TOP_LOGO ? m_pictures.logos[0] : m_pictures.logos[1];
}

MRefPtr<Bitmap> OposPrinter::storedBitmap(int number)
{
    if (number < 1 || number > 20) return MRefPtr<Bitmap>();
    return m_pictures.stored[number - 1];
}

int OposPrinter::turned()
{
    return m_rotation.turned;
}

int OposPrinter::rotatePrintCode()
{
    return m_rotation.code;
}

int OposPrinter::rotationTurnsBarcodes()
{
    return m_rotation.barcodes.load();
}

int OposPrinter::transactionOpen()
{
    return m_transaction.open.load();
}

int OposPrinter::rotateSpecial()
{
    return m_props.rotateSpecial;
}
