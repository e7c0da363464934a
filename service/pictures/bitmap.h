// Bitmap: one picture built for one bit-image mode of the model, held by the
// print requests that print it and by the printer's stored-bitmap slots.
//
// A picture is built once, on the thread of the call that names it
// (PrintBitmap, PrintMemoryBitmap, SetBitmap), and never changed afterwards:
// the output thread and later print calls only read it, so a request may
// print it on another thread while its slot is given a new picture.
//
// A built picture holds its dot bytes in band records, in the order of its
// mode: column bands and downloaded images column by column (each column's
// top dot in bit 7 of its first byte), raster images row by row (leftmost dot
// in bit 7). A picture stored in the printer (a name beginning "flash" or
// "nvram") holds only the printer's image number and print mode.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "mbytebuffer.h"
#include "mrefptr.h"
#include "mtrace.h"

class BitImageMode;
class DibImage;

// What a build reads of its printer, taken when the build starts.
struct BitmapLayout {
    int fontColumns;     // columns of the selected font across the paper
    int recLineChars;    // RecLineChars, centred on the paper
    int charWidthDots;   // of the selected font
    int lineWidthDots;   // the widest picture: RecLineWidth in dots
    int printWidthDots;  // the model's
    int verticalDpi;
    int horizontalDpi;
    int storedImages;    // the model prints pictures stored in it
    int upsideDown;      // RotatePrint turned the print (180 degrees; left 90)
    int sideways;        // RotatePrint 90 degrees
};

// One band of dot bytes: its number (0 for the top band), its dot rows and
// exactly the band size of dot bytes.
class BitmapBand : public mutil::MClassBase {
public:
    BitmapBand(int number, int rows, int bytes) : number(number), rows(rows), dots(bytes) {}
    const int number;
    const int rows;
    MByteBuffer dots;
};

class Bitmap : public mutil::MClassBase {
public:
    // A picture with nothing to print (no mode, no bands), for code that only
    // holds pictures.
    Bitmap() : m_id(takeId()) {}
    // A picture to be built for mode, traced into trace (the printer's).
    Bitmap(mutil::MTrace* trace, BitImageMode* mode);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // Builds the picture from the memory image when one is given, else from
    // the BMP file; width and alignment in dots (width -11: as the picture
    // is; alignment -1, -2, -3: left, centre, right of the line). True when
    // it fits the mode, false when it passes one of the mode's limits; every
    // other problem is raised.
    bool buildBitmap(const std::wstring& fileName, int width, int alignment,
                     const DibImage* image, const BitmapLayout& layout);

    // Whether a name stands for a picture stored in the printer: its first
    // five characters are "flash" or "nvram", in any case.
    static bool namesStoredPicture(const std::wstring& fileName);

    // Sets mask in first[x * step] for every black pixel x of a row of count
    // 16-bit pixels.
    static void packColumn(const unsigned char* pixels, int count, unsigned char* first,
                           unsigned char mask, int step);
    // Sets one bit per black pixel, from mask in first onwards, bit 7 first.
    static void packRow(const unsigned char* pixels, int count, unsigned char* first,
                        unsigned char mask);

    // Kept by SetBitmap (1) or built for one print call (0).
    int stored() const { return m_stored; }
    void setStored(int stored) { m_stored = stored; }
    // The printer's image number of a picture stored in it, -1 for a picture
    // built here, and the stored picture's print mode (0 to 3).
    int storedNumber() const { return m_storedNumber; }
    int storedMode() const { return m_storedMode; }
    int bitsWide() const { return m_bitsWide; }
    int bytesWide() const { return m_bytesWide; }
    int rows() const { return m_rows; }
    int bytesPerColumn() const { return m_bytesPerColumn; }
    int sizePerBand() const { return m_sizePerBand; }
    const std::vector<mutil::MRefPtr<BitmapBand>>& bands() const { return m_bands; }
    // Tells pictures apart for the printer's downloaded-image cache: every
    // picture made in this process has its own.
    int id() const { return m_id; }
    const BitImageMode* mode() const { return m_mode; }
    const std::wstring& description() const { return m_description; }

private:
    static int takeId()
    {
        static std::atomic<int> next{1};
        return next++;
    }
    bool buildStoredPicture(const std::wstring& fileName, const BitmapLayout& layout);
    bool buildDots(const DibImage& image, int width, int alignment, const BitmapLayout& layout);

    int m_stored = 0;
    int m_storedNumber = -1;
    int m_storedMode = 0;
    int m_bitsWide = 0;
    int m_bytesWide = 0;
    int m_rows = 0;
    int m_bytesPerColumn = 0;
    int m_sizePerBand = 0;
    std::vector<mutil::MRefPtr<BitmapBand>> m_bands;
    const int m_id;
    BitImageMode* m_mode = nullptr;
    std::wstring m_description;
    mutil::MRefPtr<mutil::MTrace> m_trace;
};
