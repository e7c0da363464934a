// Bitmap: from a BMP picture to the dot bytes of one bit-image mode.
//
// The picture is scaled by the platform's GDI into a 16-bit section of the mode's size (the
// stretch copies, with the picture's own colours), then every pixel becomes a dot: black when its
// red, green and blue (five bits each) add up to 48 or less. The picture lies on the paper where
// its alignment puts it; a picture printed turned by 180 degrees is turned here, since bit images
// are exempt from the printer's upside-down mode.
#include "bitmap.h"

#include <climits>
#include <cstdint>

#include "bitimage.h"
#include "dibimage.h"
#include "mevents.h"
#include "mexception.h"
#include "mstring.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// The width that prints the picture as it is, and the three alignments of the line.
const int kAsIs = -11;
const int kAlignLeft = -1;
const int kAlignCentre = -2;
const int kAlignRight = -3;
// A dot is black when the three five-bit colours of its pixel add up to this or less (of 93).
const int kBlackSum = 48;
// The scaled section is never larger than this: a picture that would need more is one no paper
// takes, and the platform is not asked for it.
const uint64_t kLargestSection = 256u << 20;

bool isBlack(const unsigned char* pixels, int x)
{
    const unsigned v = pixels[2 * x] | (static_cast<unsigned>(pixels[2 * x + 1]) << 8);
    return static_cast<int>((v & 31) + ((v >> 5) & 31) + ((v >> 10) & 31)) <= kBlackSum;
}

[[noreturn]] void gdiFailure(DWORD error)
{
    throw new MOposException(OPOS_E_ILLEGAL, "Failure of Windows GDI API (%d)",
                             static_cast<int>(error));
}

// The picture stretched over bits x rows pixels of 16 bits (5 each of red, green and blue),
// its rows copied out bottom row first, as the section holds them.
class Scaling {
public:
    Scaling() = default;
    ~Scaling()
    {
        if (m_dc && m_previous) SelectObject(m_dc, m_previous);
        if (m_section) DeleteObject(m_section);
        if (m_dc) DeleteDC(m_dc);
    }
    Scaling(const Scaling&) = delete;
    Scaling& operator=(const Scaling&) = delete;

    void run(const DibImage& image, int bits, int rows, std::vector<unsigned char>& out,
             int& rowBytes)
    {
        const uint64_t stride = (static_cast<uint64_t>(bits) * 16 + 31) / 32 * 4;
        if (stride * static_cast<uint64_t>(rows) > kLargestSection)
            gdiFailure(ERROR_NOT_ENOUGH_MEMORY);

        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc) gdiFailure(GetLastError());
        BITMAPINFO target = {};
        target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        target.bmiHeader.biWidth = bits;
        target.bmiHeader.biHeight = rows;  // bottom row first
        target.bmiHeader.biPlanes = 1;
        target.bmiHeader.biBitCount = 16;
        target.bmiHeader.biCompression = BI_RGB;
        void* sectionBits = nullptr;
        m_section = CreateDIBSection(m_dc, &target, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
        if (!m_section || !sectionBits) gdiFailure(GetLastError());
        m_previous = SelectObject(m_dc, m_section);
        if (!m_previous || m_previous == HGDI_ERROR) {
            m_previous = nullptr;
            gdiFailure(GetLastError());
        }
        const int copied =
            StretchDIBits(m_dc, 0, 0, bits, rows, 0, 0, image.width(), image.rowCount(),
                          image.pixels(), image.info(), DIB_RGB_COLORS, SRCCOPY);
        if (copied == 0 || copied == static_cast<int>(GDI_ERROR)) gdiFailure(GetLastError());
        GdiFlush();

        DIBSECTION described = {};
        if (GetObjectW(m_section, sizeof described, &described) != sizeof described)
            gdiFailure(GetLastError());
        rowBytes = (described.dsBm.bmWidthBytes + 3) & ~3;
        if (static_cast<uint64_t>(rowBytes) < stride) gdiFailure(ERROR_INVALID_DATA);
        out.assign(static_cast<const unsigned char*>(sectionBits),
                   static_cast<const unsigned char*>(sectionBits) +
                       static_cast<size_t>(rowBytes) * rows);
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_section = nullptr;
    HGDIOBJ m_previous = nullptr;
};

} // namespace

Bitmap::Bitmap(mutil::MTrace* trace, BitImageMode* mode) : m_id(takeId()), m_mode(mode), m_trace(trace)
{
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, L"Bitmap.Constructor", L"*");
}

bool Bitmap::namesStoredPicture(const std::wstring& fileName)
{
    if (fileName.size() < 5) return false;
    const std::wstring head = fileName.substr(0, 5);
    return mutil::equalsNoCase(head, L"flash") || mutil::equalsNoCase(head, L"nvram");
}

bool Bitmap::buildBitmap(const std::wstring& fileName, int width, int alignment,
                         const DibImage* image, const BitmapLayout& layout)
{
    const wchar_t* scope = L"Bitmap.buildBitmap";
    mutil::formatW(m_description, L"File %ls, Width %d, Alignment %d", fileName.c_str(), width,
                   alignment);
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+%ls", m_description.c_str());
    if (width < 1 && width != kAsIs)
        throw new MOposException(OPOS_E_ILLEGAL, "Invalid width (negative)");
    try {
        m_storedNumber = -1;
        if (namesStoredPicture(fileName)) return buildStoredPicture(fileName, layout);

        DibImage loaded;
        if (!image) {
            int error = 0;
            if (!loaded.loadFile(fileName, error)) {
                if (error == DibImage::ERROR_FORMAT)
                    throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT,
                                             "Bad bitmap format");
                throw new MOposException(OPOS_E_NOEXIST, "Bitmap not found");
            }
            image = &loaded;
        }
        const bool fits = buildDots(*image, width, alignment, layout);
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"-");
        return fits;
    } catch (mutil::MException* e) {
        if (m_trace) m_trace->write(scope, MTraceLevel::FINE, nullptr, 0, e, L"*Failed");
        throw;
    }
}

bool Bitmap::buildStoredPicture(const std::wstring& fileName, const BitmapLayout& layout)
{
    const wchar_t* scope = L"Bitmap.buildBitmap";
    if (!layout.storedImages)
        throw new MOposException(OPOS_E_ILLEGAL, "Flash printing not supported");
    m_storedMode = 0;
    const std::wstring rest = fileName.substr(5);
    const size_t comma = rest.find(L',');
    const std::wstring numberText = rest.substr(0, comma);
    const std::wstring modeText = comma == std::wstring::npos ? L"" : rest.substr(comma + 1);

    // The printer's command carries the number in one byte: a larger one would print another
    // picture.
    int number = -1;
    if (!mutil::parseInt(numberText, &number, mutil::PARSE_HEX_PREFIX) || number < 0 ||
        number > 0xFF)
        throw new MOposException(OPOS_E_ILLEGAL, "Invalid flash number (%ls)",
                                 numberText.c_str());
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Flash bitmap %d", number);
    if (!modeText.empty()) {
        int mode = -1;
        if (!mutil::parseInt(modeText, &mode, mutil::PARSE_HEX_PREFIX) || mode < 0 || mode > 3)
            throw new MOposException(OPOS_E_ILLEGAL, "Invalid flash mode (%ls)",
                                     modeText.c_str());
        m_storedMode = mode;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Flash mode %d", mode);
    }
    m_storedNumber = number;
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"-");
    return true;
}

bool Bitmap::buildDots(const DibImage& image, int width, int alignment, const BitmapLayout& layout)
{
    const wchar_t* scope = L"Bitmap.buildBitmap";
    const int pictureWidth = image.width();
    const int pictureHeight = image.rowCount();
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Bitmap size: Width %d, Height %d",
                      pictureWidth, pictureHeight);

    // Size in dots.
    int w = width;
    int h = 0;
    if (w == kAsIs) {
        w = pictureWidth;
        h = pictureHeight;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Printing as is");
    } else {
        const double ratio = layout.horizontalDpi > 0 ? static_cast<double>(layout.verticalDpi) /
                                                            layout.horizontalDpi
                                                      : 1.0;
        const double high =
            static_cast<double>(pictureHeight) * w / pictureWidth * ratio + 0.5;
        h = high >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(high);
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                          L"  Transformed dot size: Width %d, Height %d", w, h);
    }
    if (w > layout.lineWidthDots)
        throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_TOOBIG, "Bitmap width > line width");

    // Where the picture starts on the paper: the line of RecLineChars characters lies centred on
    // it, the centre alignment centres on the whole paper. A picture may be as wide as
    // RecLineWidth, which after a claim is the whole print width, wider than the characters.
    const int fc = layout.fontColumns;
    const int rc = layout.recLineChars;
    const int cw = layout.charWidthDots;
    const int margin = ((fc - rc) / 2) * cw;
    int64_t a = alignment;
    if (alignment == kAlignLeft) {
        a = margin;
    } else if (alignment == kAlignCentre) {
        a = (static_cast<int64_t>(fc) * cw - w) / 2;
    } else if (alignment == kAlignRight) {
        a = margin + static_cast<int64_t>(rc) * cw - w;
    } else if (alignment >= 0) {
        if (static_cast<int64_t>(w) + alignment > layout.lineWidthDots)
            throw new MOposException(OPOS_E_ILLEGAL, "Alignment + bitmap > line width");
        a = alignment + static_cast<int64_t>(margin);
    } else {
        throw new MOposException(OPOS_E_ILLEGAL, "\"Alignment\" parameter is invalid");
    }
    // A picture that fits the paper stays on it: a line wider than the characters' (or than the
    // paper) would otherwise put it past the far edge, and a picture wider than the line of
    // characters, centred or right-aligned, before the near edge. Both edges are kept on the
    // upright paper, so that the turn, which mirrors the place, keeps the picture on it too.
    if (a + w > layout.printWidthDots) a = static_cast<int64_t>(layout.printWidthDots) - w;
    if (a < 0) a = 0;
    const bool turned = layout.upsideDown && !layout.sideways;
    if (turned) a = layout.printWidthDots - static_cast<int64_t>(w) - a;
    // Only a picture wider than the paper comes before its edge when turned: it starts there.
    if (a < 0) a = 0;
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Alignment requires %d dots",
                      static_cast<int>(a));

    // Bit-image units of the mode.
    const int xs = m_mode && m_mode->xScale ? m_mode->xScale : 1;
    const int ys = m_mode && m_mode->yScale ? m_mode->yScale : 1;
    const int bits = w / xs;
    const int offset = static_cast<int>(a / xs);
    const int rows = static_cast<int>((2 * static_cast<int64_t>(h) + ys) / (2 * ys));
    if (!layout.sideways)
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                          L"  Transformed bit size: Width %d, Height %d, Alignment %d", bits,
                          rows, offset);

    // The mode's form and limits, before anything is scaled.
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Generating dot image bits");
    const int bitsWide = bits + offset;
    const int bytesWide = (bitsWide + 7) / 8;
    const int commandId = m_mode ? m_mode->commandId : 0;
    enum class Form { Columns, Downloaded, Raster } form;
    int bandRows = 0;
    int bytesPerColumn = 0;
    int64_t sizePerBand = 0;
    int64_t bandCount = 0;
    if (commandId & BitImageMode::COLUMN_BANDS) {
        form = Form::Columns;
        bandRows = m_mode->bandHeight;
        bytesPerColumn = (bandRows + 7) / 8;
        sizePerBand = static_cast<int64_t>(bitsWide) * bytesPerColumn;
        bandCount = (static_cast<int64_t>(rows) + bandRows - 1) / bandRows;
    } else if (commandId & BitImageMode::DOWNLOADED) {
        form = Form::Downloaded;
        bandRows = rows;
        bytesPerColumn = static_cast<int>((static_cast<int64_t>(rows) + 7) / 8);
        sizePerBand = static_cast<int64_t>(bytesPerColumn) * bytesWide * 8;
        bandCount = 1;
    } else if (commandId & BitImageMode::RASTER) {
        form = Form::Raster;
        bandRows = rows;
        sizePerBand = static_cast<int64_t>(bytesWide) * rows;
        bandCount = 1;
    } else {
        throw new MOposException(OPOS_E_NOSERVICE, "PBIData has invalid 'type'");
    }
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                      L"  BitsWide = %d, BytesWide = %d, SizePerRow = %d, NumPrintRows = %d.",
                      bitsWide, bytesWide,
                      static_cast<int>(sizePerBand > INT_MAX ? INT_MAX : sizePerBand), bandRows);
    if (bitsWide > m_mode->maxWidth) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Invalid: Width > %d.",
                          m_mode->maxWidth);
        return false;
    }
    if (m_mode->maxHeight > 0 && bandRows > m_mode->maxHeight) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Invalid: Height > %d.",
                          m_mode->maxHeight);
        return false;
    }
    if (m_mode->maxSize > 0 && sizePerBand > m_mode->maxSize) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Invalid: Size > %d.",
                          m_mode->maxSize);
        return false;
    }
    const int64_t largest = static_cast<int64_t>(kLargestSection);
    if (sizePerBand > largest || sizePerBand * bandCount > largest)
        gdiFailure(ERROR_NOT_ENOUGH_MEMORY);

    // The picture at the mode's size, its top row first.
    std::vector<unsigned char> section;
    int rowBytes = 0;
    if (bits > 0 && rows > 0) {
        Scaling scaling;
        scaling.run(image, bits, rows, section, rowBytes);
    }
    std::vector<unsigned char> top(section.size());
    if (turned) mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Rotate 180");
    for (int y = 0; y < rows && rowBytes > 0; ++y) {
        unsigned char* to = top.data() + static_cast<size_t>(y) * rowBytes;
        if (!turned) {
            // The section holds the bottom row first.
            const unsigned char* from = section.data() + static_cast<size_t>(rows - 1 - y) * rowBytes;
            std::copy(from, from + rowBytes, to);
        } else {
            // Turned: the bottom row comes first, each row from its end.
            const unsigned char* from = section.data() + static_cast<size_t>(y) * rowBytes;
            for (int x = 0; x < bits; ++x) {
                to[2 * x] = from[2 * (bits - 1 - x)];
                to[2 * x + 1] = from[2 * (bits - 1 - x) + 1];
            }
        }
    }
    auto topRow = [&](int y) { return top.data() + static_cast<size_t>(y) * rowBytes; };

    m_bitsWide = bitsWide;
    m_bytesWide = bytesWide;
    m_rows = bandRows;
    m_bytesPerColumn = bytesPerColumn;
    m_sizePerBand = static_cast<int>(sizePerBand);
    m_bands.clear();
    for (int64_t b = 0; b < bandCount; ++b) {
        const int first = static_cast<int>(b * bandRows);
        const int count = rows - first < bandRows ? rows - first : bandRows;
        mutil::MRefPtr<BitmapBand> band(
            new BitmapBand(static_cast<int>(b), count, static_cast<int>(sizePerBand)));
        unsigned char* dots = band->dots.getData();
        for (int k = 0; k < count && bits > 0; ++k) {
            if (form == Form::Raster) {
                packRow(topRow(first + k), bits, dots + static_cast<size_t>(k) * bytesWide + offset / 8,
                        static_cast<unsigned char>(0x80 >> (offset % 8)));
            } else {
                packColumn(topRow(first + k), bits,
                           dots + static_cast<size_t>(offset) * bytesPerColumn + k / 8,
                           static_cast<unsigned char>(0x80 >> (k % 8)), bytesPerColumn);
            }
        }
        m_bands.push_back(band);
    }
    return true;
}

void Bitmap::packColumn(const unsigned char* pixels, int count, unsigned char* first,
                        unsigned char mask, int step)
{
    for (int x = 0; x < count; ++x) {
        if (isBlack(pixels, x)) first[static_cast<size_t>(x) * step] |= mask;
    }
}

void Bitmap::packRow(const unsigned char* pixels, int count, unsigned char* first,
                     unsigned char mask)
{
    for (int x = 0; x < count; ++x) {
        if (isBlack(pixels, x)) *first |= mask;
        mask = static_cast<unsigned char>(mask >> 1);
        if (!mask) {
            mask = 0x80;
            ++first;
        }
    }
}
