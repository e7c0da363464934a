// MData: the data of a 90-degree rotation.
//
// During a rotation the print calls only collect their data; when the rotation ends, this parse
// turns it into lines of character cells (each with its attribute word) and barcodes, which the
// printer lays out on a page of its page mode. The escape syntax and the validation results are
// those of parseData; what a page cannot hold (cuts, feeds by units, stamps, two-sided blocks,
// sub- and superscript) is unsupported.
#include "mdata.h"

#include <algorithm>

#include "bitmap.h"
#include "mexception.h"
#include "mtrace.h"
#include "opos.h"

namespace {

const wchar_t* const SCOPE = L"MData.parseRotatedData";

const unsigned char LF = 0x0A;

const int BITMAP_NUMBERS = 20;
// ESC|#lF feeds at most this many lines on a page.
const int MOST_EMPTY_LINES = 20;
// A barcode on the page starts at the left; its position on the page aligns it.
const int ALIGN_LEFT = -1;

} // namespace

void expandCharacterWidth(RotatedLine& line, MByteBuffer& section)
{
    const int pairs = section.getLength() / 5;
    for (int k = 0; k < pairs; ++k) {
        const unsigned char character = section.get(5 * k);
        const int attributes = section.getInt(5 * k + 1);
        const int width = ((attributes >> 20) & 0xF) + 1;
        const int height = ((attributes >> 16) & 0xF) + 1;
        line.cells.push_back(RotatedCell{attributes, character});
        for (int f = 1; f < width; ++f)
            line.cells.push_back(RotatedCell{ROTATED_FILLER, 0});
        line.columns += width;
        line.width = std::max(line.width, width);
        line.height = std::max(line.height, height);
    }
    section.clear();
}

int MData::parseRotatedData(int validate, MByteBuffer& data, RotatedData& rotated)
{
    mutil::traceBytes(m_trace, mutil::MTraceLevel::API, SCOPE, &data, data.getLength(), L"+ ");
    reset();
    m_validate = validate != 0;
    m_model = &m_printer.parserModel();
    m_twoSided = nullptr;
    m_rotated = &rotated;

    rotated = RotatedData();
    rotated.fontCommand = m_printer.buildFontCommand();
    const int normal = m_printer.defaultAttributes();
    m_printer.setCurrentAttributes(normal);
    m_working = normal;
    m_width = 1;
    m_height = 1;
    m_current = LEFT;

    // Whatever a rotated parse raises, the parser is not left rotated.
    struct Leave {
        RotatedData*& rotated;
        ~Leave() { rotated = nullptr; }
    } leave{m_rotated};
    scan(data, nullptr);
    endRotatedLineIfUsed(rotated);
    mutil::traceAt(m_trace, mutil::MTraceLevel::API, SCOPE, L"-Result %d", m_result);
    return m_result;
}

void MData::endRotatedLineIfUsed(RotatedData& rotated)
{
    if (lineHasCharacters())
        buildRotatedSegment(rotated, LF);
}

int MData::onRotatedEscape(MByteBuffer& data, const Escape& e, RotatedData& rotated)
{
    if (e.bang && e.command != 'C' && m_validate)
        raise(OPOS_E_FAILURE);

    switch (e.command) {
    case 'A':
        // Only the section: a page has no attribute commands between them.
        if (e.hasNumber || e.second) {
            unsupported();
        } else if (e.first == 'l') {
            m_current = LEFT;
        } else if (e.first == 'c') {
            m_current = CENTRE;
        } else if (e.first == 'r') {
            m_current = RIGHT;
        } else {
            unsupported();
        }
        return e.next;
    case 'N':
        if (e.hasNumber || e.first) {
            unsupported();
            return e.next;
        }
        m_current = LEFT;
        m_working &= ~ATTR_NORMAL_RESET;
        m_width = 1;
        m_height = 1;
        return e.next;
    case 'B':
        onRotatedBitmap(e, rotated);
        return e.next;
    case 'C':
        onCharacterAttribute(e);
        return e.next;
    case 'F': {
        endRotatedLineIfUsed(rotated);
        if (e.first != 'l' || e.second) {
            unsupported();
            return e.next;
        }
        const int lines = std::min(e.hasNumber ? e.number : 1, MOST_EMPTY_LINES);
        for (int n = 0; n < lines; ++n)
            buildRotatedSegment(rotated, LF);
        return e.next;
    }
    case 'L':
        if (e.hasNumber || e.second || (e.first != 't' && e.first != 'b')) {
            unsupported();
            return e.next;
        }
        return onLogo(data, e);
    case 'R':
        return onRotatedBarcode(data, e, rotated);
    default:
        unsupported();
        return e.next;
    }
}

void MData::onRotatedBitmap(const Escape& e, RotatedData& rotated)
{
    endRotatedLineIfUsed(rotated);
    if (!e.hasNumber || e.number < 1 || e.number > BITMAP_NUMBERS || e.first) {
        unsupported();
        return;
    }
    mutil::MRefPtr<Bitmap> bitmap = m_printer.storedBitmap(e.number);
    if (!bitmap || m_validate)
        return;
    // Printed after the page, as a request of its own.
    mutil::MRefPtr<PrintRequest> request(new PrintRequest());
    request->addBitmap(bitmap, 0);
    rotated.bitmapRequests.push_back(request);
}

int MData::onRotatedBarcode(const MByteBuffer& data, const Escape& e, RotatedData& rotated)
{
    endRotatedLineIfUsed(rotated);
    int resume;
    if (!countedBlock(data, e, resume))
        return resume;
    const int blockEnd = e.next + e.number;
    // A barcode turns with the page when a RotatePrint of this rotation said so (PrintBarCode
    // puts its barcodes here only then), or when the page turns the way RotateSpecial turns
    // barcodes anyway.
    const int code = m_printer.rotatePrintCode();
    const bool accepted = (code & ROTATE_BARCODES) || m_printer.rotationTurnsBarcodes() ||
                          (!(code & ROTATE_BITMAPS) && code == m_printer.rotateSpecial());
    if (!accepted) {
        unsupported();
        return blockEnd;
    }
    int fields[5] = {};
    RotatedBarcode barcode;
    MByteBuffer symbol;
    if (!scanBarcodeBlock(data, e, fields, symbol)) {
        unsupported();
        return blockEnd;
    }
    int height = fields[1];
    int width = fields[2];
    if (!m_printer.buildBarcode(fields[0], height, width, ALIGN_LEFT, fields[4], symbol,
                                barcode.command)) {
        unsupported();
        return blockEnd;
    }
    barcode.linesBefore = static_cast<int>(rotated.lines.size());
    barcode.height = height;
    barcode.width = width;
    barcode.alignment = fields[3];
    barcode.textPosition = fields[4];
    rotated.widestBarcode = std::max(rotated.widestBarcode, width);
    rotated.barcodes.push_back(barcode);
    return blockEnd;
}

void MData::buildRotatedSegment(RotatedData& rotated, unsigned char)
{
    RotatedLine line;
    expandCharacterWidth(line, m_sections[LEFT]);
    if (m_sections[CENTRE].hasData()) {
        line.centreStart = static_cast<int>(line.cells.size());
        if (line.columns > 0) line.columns += 1;
        expandCharacterWidth(line, m_sections[CENTRE]);
    }
    if (m_sections[RIGHT].hasData()) {
        line.rightStart = static_cast<int>(line.cells.size());
        if (line.columns > 0) line.columns += 1;
        expandCharacterWidth(line, m_sections[RIGHT]);
    }
    rotated.longestLine = std::max(rotated.longestLine, line.columns);
    rotated.widest = std::max(rotated.widest, line.width);
    rotated.tallest = std::max(rotated.tallest, line.height);
    rotated.lines.push_back(std::move(line));
    for (int s = 0; s < 3; ++s) {
        m_sections[s].clear();
        m_sectionColumns[s] = 0;
    }
    m_lineColumns = 0;
}

void parseRotatedPrintData(ParserHost& printer, int validate, MByteBuffer& data,
                           RotatedData& rotated)
{
    MData parser(printer);
    raiseParseResult(parser.parseRotatedData(validate, data, rotated));
}
