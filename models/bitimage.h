// Bit-image forms of the printers: the record of one form (BitImageMode) and
// the encoders that write the command before and after the image bytes.
#pragma once

#include "mbytebuffer.h"
#include "mrefptr.h"

// Appends a command to out (making the buffer when the handle is empty).
// Headers return the number of image bytes the command announces, computed
// from the parameter bytes actually sent; trailers return 0. Each encoder
// uses the arguments its command needs and ignores the others.
typedef int (*BitImageEncoder)(mutil::MRefPtr<MByteBuffer>& out, int mode, int width, int height);

// ESC { 0, ESC * m nL nH with n = width (dot columns); announces 3 bytes per
// column for the 24-dot mode 33, else one.
int bitImageColumnHeader(mutil::MRefPtr<MByteBuffer>& out, int mode, int columns, int ignored);
// ESC J n: feeds past the band just printed (height = the band's dot rows;
// the 8-dot modes print each row three dots tall).
int bitImageColumnTrailer(mutil::MRefPtr<MByteBuffer>& out, int mode, int ignored, int bandHeight);
// ESC { 0, GS * x y: a downloaded image of x * 8 by y * 8 dots.
int bitImageGsStarHeader(mutil::MRefPtr<MByteBuffer>& out, int mode, int widthDots, int heightDots);
// ESC { 0, GS / m: prints the downloaded image.
int bitImageGsSlashTrailer(mutil::MRefPtr<MByteBuffer>& out, int mode, int ignored1, int ignored2);
// ESC { 0, GS v 0 m xL xH yL yH: a raster image of x bytes by y rows.
int bitImageRasterHeader(mutil::MRefPtr<MByteBuffer>& out, int mode, int widthDots, int heightDots);
// Nothing: a raster image prints as it arrives.
int bitImageRasterTrailer(mutil::MRefPtr<MByteBuffer>& out, int ignored1, int ignored2, int ignored3);

// One bit-image form of a model. Shared by handles; never changed once made.
class BitImageMode : public mutil::MClassBase {
public:
    // The bits of commandId that say which form it is.
    enum : unsigned char { COLUMN_BANDS = 0x10, DOWNLOADED = 0x20, RASTER = 0x40 };

    BitImageMode(unsigned char commandId, unsigned char mode, unsigned char xScale,
                 unsigned char yScale, unsigned char bandHeight, int maxWidth, int maxHeight,
                 int maxSize, BitImageEncoder header, BitImageEncoder trailer)
        : commandId(commandId), mode(mode), xScale(xScale), yScale(yScale),
          bandHeight(bandHeight), maxWidth(maxWidth), maxHeight(maxHeight), maxSize(maxSize),
          header(header), trailer(trailer)
    {
    }

    const unsigned char commandId;  // 0x22, 0x23 GS *; 0x40, 0x41 GS v 0; 0x10, 0x11 ESC *
    const unsigned char mode;       // the mode byte handed to the encoders
    const unsigned char xScale;     // printer dots per picture pixel across
    const unsigned char yScale;     // and down
    const unsigned char bandHeight; // dots per band of the ESC * forms; 255 otherwise
    const int maxWidth;             // pixels
    const int maxHeight;            // -1: no limit
    const int maxSize;              // image bytes; -1: no limit
    const BitImageEncoder header;
    const BitImageEncoder trailer;
};
