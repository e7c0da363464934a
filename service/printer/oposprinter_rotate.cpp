// OposPrinter: RotatePrint and the page of a 90-degree rotation.
//
// A rotation of 180 degrees is the printer's own: the settings command turns everything printed
// until the rotation ends. A rotation by 90 degrees (right or left) only collects the print calls'
// data; when it ends, the data is parsed into lines and barcodes and laid out on one page of the
// printer's page mode, turned the right way, and the bitmaps of the rotation print after it.
//
// The rotation state is the COM thread's; the collected data and the rotation's bitmaps are
// changed under the lock of held-back output, since ClearOutput (also on the output thread) drops
// them. The page and the rotation's bitmaps print in the rotation, which is still in force while
// they are made.
#include "oposprinter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "mdata.h"
#include "mexception.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"
#include "rotateddata.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {


// Print directions of ESC T: the page turned left ("1") or right ("3").
const int kDirectionLeft = 49;
const int kDirectionRight = 51;

// A page segment is written in pieces of about this size.
const int kSegmentBytes = 3072;

// Barcode alignment and text positions.
const int kAlignLeft = -1;
const int kAlignCentre = -2;
const int kTextAbove = -12;
const int kTextBelow = -13;

// Font cells of the model: the small font's width and height.
const int kSmallCellWidth = 0;
const int kSmallCellHeight = 1;

const unsigned char kSpace = 0x20;

bool listed(const std::wstring& list, const char* name)
{
    return list.find(std::wstring(name, name + strlen(name))) != std::wstring::npos;
}

// Moves cells [from, from + count) to start at to (to > from), filling what they leave with
// spaces of the default word.
void moveRight(std::vector<RotatedCell>& cells, int from, int count, int to, int spaceWord)
{
    std::move_backward(cells.begin() + from, cells.begin() + from + count,
                       cells.begin() + to + count);
    std::fill(cells.begin() + from, cells.begin() + to, RotatedCell{spaceWord, kSpace});
}

// Pads a line shorter than the longest one: its right section ends where the longest line
// ends, its centre section stands in the middle where the other sections leave room.
void padLine(RotatedLine& line, int longest, int spaceWord)
{
    const int n = static_cast<int>(line.cells.size());
    if (n >= longest) return;
    line.cells.resize(longest, RotatedCell{spaceWord, kSpace});
    int rightStart = -1;
    if (line.rightStart >= 0) {
        const int length = n - line.rightStart;
        rightStart = longest - length;
        moveRight(line.cells, line.rightStart, length, rightStart, spaceWord);
    }
    if (line.centreStart >= 0) {
        const int s = line.centreStart;
        const int c = (line.rightStart >= 0 ? line.rightStart : n) - s;
        int p = (longest - c) / 2;
        if (s > 0 && p <= s)
            p = s + 1;
        else if (rightStart >= 0 && p + c >= rightStart)
            p = rightStart - c - 1;
        if (p - s > 0) moveRight(line.cells, s, c, p, spaceWord);
    }
    line.rightStart = rightStart;
}

} // namespace

STDMETHODIMP OposPrinter::RotatePrint(LONG Station, LONG Rotation, LONG* pRC)
{
    return m_frame.run(L"RotatePrint", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Station %d, Rotation 0x%X", static_cast<int>(Station),
                      static_cast<unsigned>(Rotation));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(CHECK_STATION_SYNC_IDLE, Station);
        checkTwoSidedTransaction(m_model->twoSided);
        rotatePrint(static_cast<int>(Rotation));
    });
}

void OposPrinter::rotatePrint(int rotation)
{
    const wchar_t* scope = L"Printer.RotatePrint";
    const int r = rotation & ~(ROTATE_BARCODES | ROTATE_BITMAPS);
    const char* name = rotationName(r);
    if (!name) name = "0";  // what is no rotation is refused below
    const bool barcodes = (rotation & ROTATE_BARCODES) != 0;
    const bool bitmaps = (rotation & ROTATE_BITMAPS) != 0;
    if (barcodes && !listed(m_model->barcodeRotationList, name))
        throw new MOposException(OPOS_E_ILLEGAL,
                                 "RotatePrint barcode rotation %s is not supported", name);
    if (bitmaps && !listed(m_model->bitmapRotationList, name))
        throw new MOposException(OPOS_E_ILLEGAL,
                                 "RotatePrint bitmap rotation %s is not supported", name);
    // The flags belong to the rotation: a call that continues it adds to them, one that starts
    // a rotation starts them afresh, and they end with it. A refused call changes nothing, so
    // a barcode that PrintBarCode put on the page is still wanted there when the page is laid
    // out.
    bool continuing = false;

    switch (r) {
    case ROTATE_180:
        if (m_rotation.turned && !m_rotation.sideways) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Rotate180 continuing");
            continuing = true;
            break;
        }
        if (!m_model->capRecRotate180)
            throw new MOposException(OPOS_E_ILLEGAL, "Rotate180: Not suported!");
        if (m_rotation.sideways)
            throw new MOposException(OPOS_E_ILLEGAL,
                                     "Rotate180: Cannot switch from Left90 or Right90!");
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Rotate180 is on");
        m_rotation.turned = 1;
        m_settingsDirty = 1;
        break;
    case ROTATE_LEFT_90:
    case ROTATE_RIGHT_90: {
        // Left is turned, right is not; one cannot follow the other directly.
        const bool left = r == ROTATE_LEFT_90;
        const char* name = left ? "Left90" : "Right90";
        if (m_rotation.sideways && (m_rotation.turned != 0) == left) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" %hs continuing", name);
            continuing = true;
            break;
        }
        if (!(left ? m_model->capRecLeft90 : m_model->capRecRight90))
            throw new MOposException(OPOS_E_ILLEGAL, "%s: Not suported!", name);
        if (m_rotation.sideways)
            throw new MOposException(OPOS_E_ILLEGAL, "%s: Cannot switch from %s!", name,
                                     left ? "Right90" : "Left90");
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" %hs is on", name);
        {
            // A new page, empty.
            mutil::MLock held(m_heldLock, -1);
            m_rotation.buffer = new MByteBuffer();
            m_rotation.bitmapRequests.clear();
        }
        m_rotation.turned = left ? 1 : 0;
        m_rotation.sideways = 1;
        m_settingsDirty = 1;
        break;
    }
    case ROTATE_NORMAL: {
        if (!m_rotation.sideways && !m_rotation.turned) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                              L" No rotation in progress - ignoring");
            break;
        }
        // The rotation ends whatever its printing raises.
        std::unique_ptr<mutil::MException> failure;
        if (m_rotation.sideways) {
            try {
                printRotatedData();
            } catch (mutil::MException* e) {
                failure.reset(e);
            }
        }
        {
            mutil::MLock held(m_heldLock, -1);
            m_rotation.end();
        }
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Rotated printing is off");
        m_settingsDirty = 1;
        m_rotation.code = rotation;
        if (failure) throw failure.release();
        return;
    }
    default:
        throw new MOposException(OPOS_E_ILLEGAL, "Invalid or unsupported rotation");
    }
    if (!continuing) {
        m_rotation.barcodes = 0;
        m_rotation.bitmaps = 0;
    }
    // Normal print is no rotation: nothing turns with it.
    if (barcodes && r != ROTATE_NORMAL) m_rotation.barcodes = 1;
    if (bitmaps && r != ROTATE_NORMAL) m_rotation.bitmaps = 1;
    m_rotation.code = rotation;
}

void OposPrinter::addRotatedBitmapRequest(const MRefPtr<PrintRequest>& request)
{
    mutil::MLock held(m_heldLock, -1);
    m_rotation.bitmapRequests.push_back(request);
}

void OposPrinter::parseRotatedData(int validate, MByteBuffer& data, RotatedData& rotated)
{
    parseRotatedPrintData(*this, validate, data, rotated);
}

void OposPrinter::printRotatedData()
{
    const wchar_t* scope = L"Printer.printRotatedData";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Printing data rotated 90 %ls",
                      m_rotation.turned ? L"left" : L"right");
    MRefPtr<MByteBuffer> collected;
    {
        mutil::MLock held(m_heldLock, -1);
        collected = m_rotation.buffer;
    }
    const int mode = m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC;
    if (collected && collected->hasData()) {
        MByteBuffer data(*collected);
        RotatedData rotated;
        parseRotatedData(0, data, rotated);
        for (const MRefPtr<PrintRequest>& request : rotated.bitmapRequests) {
            request->rotation = rotationInForce();
            addRotatedBitmapRequest(request);
        }
        if (!rotated.lines.empty() || !rotated.barcodes.empty()) {
            MRefPtr<PrintRequest> page(new PrintRequest());
            page->rotation = rotationInForce();
            layOutRotatedPage(rotated, *page);
            if (!page->segments.empty()) printOrEnqueue(mode, page);
        }
    }
    // The rotation's bitmaps, oldest first, each a request of its own.
    for (;;) {
        MRefPtr<PrintRequest> request;
        {
            mutil::MLock held(m_heldLock, -1);
            if (m_rotation.bitmapRequests.empty()) break;
            request = m_rotation.bitmapRequests.front();
            m_rotation.bitmapRequests.erase(m_rotation.bitmapRequests.begin());
        }
        printOrEnqueue(mode, request);
    }
}

void OposPrinter::layOutRotatedPage(RotatedData& rotated, PrintRequest& request)
{
    const wchar_t* scope = L"Printer.printRotatedData";
    const int longest = rotated.longestLine;
    const int normal = m_dots.fontFlags;
    for (auto line = rotated.lines.rbegin(); line != rotated.lines.rend(); ++line)
        padLine(*line, longest, normal);

    request.settingsCommand = rotated.fontCommand;
    MRefPtr<MByteBuffer> segment(new MByteBuffer());
    if (rotated.fontCommand) segment->append(*rotated.fontCommand);
    m_model->buildPageModeCommand(*segment, PAGE_MODE_ENTER, 0, 0);
    m_model->buildPageModeCommand(*segment, PAGE_MODE_AREA,
                                  std::max(m_dots.charWidthDots * longest, rotated.widestBarcode),
                                  0);
    m_model->buildPageModeCommand(*segment, PAGE_MODE_DIRECTION,
                                  m_rotation.turned ? kDirectionLeft : kDirectionRight, 0);
    const ModelInfo::PrintWidth width = m_model->printWidth();
    const int available = static_cast<int>(width.printWidthDots * m_model->scale);
    const int smallWidth = m_model->fontCells[kSmallCellWidth];
    const int smallHeight = m_model->fontCells[kSmallCellHeight];

    const size_t barcodes = rotated.barcodes.size();
    const size_t lines = rotated.lines.size();
    size_t b = 0;
    size_t l = 0;
    int y = 0;
    m_currentAttributes = normal;
    auto appendAttributes = [&](int word) {
        m_currentAttributes = word;
        MRefPtr<MByteBuffer> command = buildCharacterAttributeCommand();
        if (command) segment->append(*command);
    };

    while (b < barcodes || l < lines) {
        if (b < barcodes && rotated.barcodes[b].linesBefore <= static_cast<int>(l)) {
            const RotatedBarcode& barcode = rotated.barcodes[b];
            if (lines > 0 || barcodes > 1)
                y += static_cast<int>(barcode.height * m_model->scale) + smallWidth;
            else
                y = static_cast<int>((barcode.height * m_model->scale + available) * 0.5);
            if (y >= available) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                                  L"   Not enough room for barcodes %d-%d or lines %d-%d; ignoring",
                                  static_cast<int>(b), static_cast<int>(barcodes) - 1,
                                  static_cast<int>(l), static_cast<int>(lines) - 1);
                break;
            }
            int x = 0;
            if (barcode.alignment != kAlignLeft) {
                x = std::max(0, m_dots.charWidthDots * longest - barcode.width);
                if (barcode.alignment == kAlignCentre) x /= 2;
            }
            if (barcode.textPosition == kTextAbove) y += smallHeight;
            m_model->buildPageModeCommand(*segment, PAGE_MODE_POSITION, x, y);
            if (barcode.textPosition == kTextBelow) y += smallHeight;
            y += smallWidth - m_dots.lineHeightDots + m_dots.lineSpacingDots;
            segment->append(barcode.command);
            ++b;
            continue;
        }

        const RotatedLine& line = rotated.lines[l];
        y += line.height * m_dots.lineSpacingDots;
        if (y >= available) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                              L"   Not enough room for lines %d-%d or barcodes %d-%d; ignoring",
                              static_cast<int>(l), static_cast<int>(lines) - 1,
                              static_cast<int>(b), static_cast<int>(barcodes) - 1);
            break;
        }
        m_model->buildPageModeCommand(*segment, PAGE_MODE_POSITION, 0, y);
        size_t end = line.cells.size();
        while (end > 0 && line.cells[end - 1].character == kSpace &&
               line.cells[end - 1].attributes == normal)
            --end;
        for (size_t c = 0; c < end; ++c) {
            const RotatedCell& cell = line.cells[c];
            if (isFiller(cell)) continue;
            if (cell.attributes != m_currentAttributes) appendAttributes(cell.attributes);
            segment->append(cell.character);
        }
        if (m_currentAttributes != normal) appendAttributes(normal);
        if (segment->getLength() >= kSegmentBytes) {
            request.segments.push_back(segment);
            segment = new MByteBuffer();
        }
        ++l;
    }
    m_model->buildPageModeCommand(*segment, PAGE_MODE_PRINT, 0, 0);
    request.segments.push_back(segment);
}
