/*
 * Constructs and empties a PrintRequest, and recognises bitmap placeholder segments by their
 * four-byte mark.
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

bool isBitmapPlaceholder(const MByteBuffer& segment)
{
    static const unsigned char mark[4] = {0x00, 0x42, 0x4D, 0x00};
    // Nothing under five bytes is a placeholder, which also keeps the four reads below inside the
    // segment.
    if (segment.getLength() < BITMAP_PLACEHOLDER_MIN)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (segment.get(i) != mark[i])
            return false;
    }
    return true;
}
