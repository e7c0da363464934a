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

// One segment of a request: bytes written as they are, or the place where the request's next
// bitmap prints. Which of the two it is travels beside the bytes, never in them: print data may
// hold any bytes at all, those of a bitmap's place included.
class PrintSegment {
public:
    // Bytes to write.
    PrintSegment(const mutil::MRefPtr<MByteBuffer>& bytes) : m_bytes(bytes), m_bitmap(false) {}
    // The place of the next bitmap; the bytes only describe it (for the trace).
    static PrintSegment bitmapPlace(const mutil::MRefPtr<MByteBuffer>& description)
    {
        PrintSegment segment(description);
        segment.m_bitmap = true;
        return segment;
    }

    bool isBitmap() const { return m_bitmap; }
    const mutil::MRefPtr<MByteBuffer>& bytes() const { return m_bytes; }
    MByteBuffer& operator*() const { return *m_bytes; }
    MByteBuffer* operator->() const { return m_bytes.get(); }

private:
    mutil::MRefPtr<MByteBuffer> m_bytes;
    bool m_bitmap;
};

// The rotation a request prints in, taken when it is built: the settings command that goes with
// it is built for this rotation, whatever the printer's rotation is by the time it is written.
struct PrintRotation {
    int turned = 0;    // upside down: a rotation of 180 degrees or left by 90
    int sideways = 0;  // a rotation by 90 degrees, left or right

    bool operator==(const PrintRotation& other) const
    {
        return turned == other.turned && sideways == other.sideways;
    }
    bool operator!=(const PrintRotation& other) const { return !(*this == other); }
};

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

    // Written in order. A bitmap's place stands for the next entry of
    // bitmaps.
    std::vector<PrintSegment> segments;
    std::vector<mutil::MRefPtr<Bitmap>> bitmaps;
    // Goes before the first text segment and again after every bitmap; empty
    // until the output code fills it.
    mutil::MRefPtr<MByteBuffer> settingsCommand;
    // Non-zero: the settings command is written before the next text segment.
    int settingsPending;
    // What the settings command is built for; unturned unless the request's maker says
    // otherwise.
    PrintRotation rotation;
    // -1 until the request is queued for asynchronous printing.
    int outputId;
    // What stopped the request's printing; null while nothing did.
    mutil::MRefPtr<mutil::MException> error;
};

// A bitmap's place describes itself as 00 42 4D 00 04, the bitmap's position
// in the request's bitmap list, the bitmap number minus 1; print calls that
// carry one bitmap of their own as 00 42 4D 00 00 00. Only the segment's
// mark makes it a bitmap's place.
inline bool isBitmapPlaceholder(const PrintSegment& segment) { return segment.isBitmap(); }
