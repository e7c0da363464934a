// PrintRequest: what one print call hands to the output code, in order: the
// command bytes and laid-out lines to write, and the bitmaps that its
// placeholder segments stand for. Held through mutil::MRefPtr by the print
// method, the output queue and the output thread; the parser fills it, the
// output code only reads the lists afterwards.
#pragma once

#include <vector>

#include "mbytebuffer.h"
#include "mexception.h"
#include "mrefptr.h"

class Bitmap;

class PrintRequest : public mutil::MClassBase {
public:
    PrintRequest();
    ~PrintRequest();
    PrintRequest(const PrintRequest&) = delete;
    PrintRequest& operator=(const PrintRequest&) = delete;

    // Empties both lists.
    void clearOutput();
    // Adds a placeholder segment and its bitmap. numberByte: what the placeholder says of a
    // bitmap called up by number (the number minus 1); -1 for the one bitmap of a print call.
    void addBitmap(const mutil::MRefPtr<Bitmap>& bitmap, int numberByte = -1);

    // Written in order. A placeholder segment (see isBitmapPlaceholder)
    // stands for the next entry of bitmaps.
    std::vector<mutil::MRefPtr<MByteBuffer>> segments;
    std::vector<mutil::MRefPtr<Bitmap>> bitmaps;
    // Goes before the first text segment and again after every bitmap; empty
    // until the output code fills it.
    mutil::MRefPtr<MByteBuffer> settingsCommand;
    // Non-zero: the settings command is written before the next text segment.
    int settingsPending;
    // -1 until the request is queued for asynchronous printing.
    int outputId;
    // What stopped the request's printing; null while nothing did.
    mutil::MRefPtr<mutil::MException> error;
};

// Placeholder segment: 00 42 4D 00 04, the bitmap's position in the request's
// bitmap list, the bitmap number minus 1. Print calls that carry one bitmap
// of their own write a shorter one (00 42 4D 00 00 00): any segment of at
// least five bytes that starts 00 42 4D 00 is a placeholder.
const int BITMAP_PLACEHOLDER_MIN = 5;
bool isBitmapPlaceholder(const MByteBuffer& segment);
