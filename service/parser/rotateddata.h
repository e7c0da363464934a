// RotatedData: the print data of one 90-degree rotation, parsed into lines of character cells
// and barcodes (MData::parseRotatedData), before the printer lays them out on a page of its
// page mode.
#pragma once

#include <vector>

#include "mbytebuffer.h"
#include "mrefptr.h"
#include "printrequest.h"

// The attribute word of a filler cell: the second and further cells of a wide character, which
// take its place on the line but print nothing.
const int ROTATED_FILLER = 0x8000;

struct RotatedCell {
    int attributes;
    unsigned char character;
};

inline bool isFiller(const RotatedCell& cell)
{
    return cell.attributes == ROTATED_FILLER && cell.character == 0;
}

struct RotatedLine {
    int columns = 0;       // columns used, the separation columns between sections included
    int width = 1;         // largest width multiplier of the line
    int height = 1;        // largest height multiplier of the line
    int centreStart = -1;  // first cell of the centre section; -1 none
    int rightStart = -1;   // first cell of the right section; -1 none
    std::vector<RotatedCell> cells;
};

struct RotatedBarcode {
    int linesBefore = 0;   // lines of the page before it
    int height = 0;        // in dots
    int width = 0;         // in dots
    int alignment = 0;     // as the print data gave it
    int textPosition = 0;
    MByteBuffer command;   // the barcode, left aligned
};

struct RotatedData {
    mutil::MRefPtr<MByteBuffer> fontCommand;
    int longestLine = 0;
    int widest = 1;
    int tallest = 1;
    int widestBarcode = 0;
    std::vector<RotatedLine> lines;
    std::vector<RotatedBarcode> barcodes;
    // Bitmaps of the data: printed after the page, one request each.
    std::vector<mutil::MRefPtr<PrintRequest>> bitmapRequests;
};

// Moves a section's (character, attribute word) pairs, five bytes each (the character, then the
// word little-endian), into the line's cells: a character of width w takes w cells, itself and
// w - 1 fillers. The section is emptied.
void expandCharacterWidth(RotatedLine& line, MByteBuffer& section);
