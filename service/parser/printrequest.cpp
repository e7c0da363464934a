/*
 * Fills a request's output lists, keeping them in step: addBitmap appends one placeholder segment
 * and one bitmap together, so the nth bitmap segment stands for bitmaps[n], and clearOutput
 * empties both.
 */
#include "printrequest.h"

#include "bitmap.h"

PrintRequest::PrintRequest() : settingsPending(0), outputId(-1)
{
}

PrintRequest::~PrintRequest() = default;

void PrintRequest::clearOutput()
{
    segments.clear();
    bitmaps.clear();
}

void PrintRequest::addBitmap(const mutil::MRefPtr<Bitmap>& bitmap, int numberByte)
{
    unsigned char placeholder[7] = {0x00, 0x42, 0x4D, 0x00, 0x00, 0x00, 0x00};
    int length = 6;
    if (numberByte >= 0) {
        placeholder[4] = 0x04;
        // Read before the push_back below, so this is the new bitmap's index, e.g. 0 for the
        // first.
        placeholder[5] = static_cast<unsigned char>(bitmaps.size());
        placeholder[6] = static_cast<unsigned char>(numberByte);
        length = 7;
    }
    segments.push_back(PrintSegment::bitmapPlace(
        mutil::MRefPtr<MByteBuffer>(new MByteBuffer(placeholder, length))));
    bitmaps.push_back(bitmap);
}
