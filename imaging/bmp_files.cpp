// BMP files: reading the source layout, the converters and the two exports.
//
// Source files come from users and applications, so every size taken from a header is
// computed in 64 bits and checked against the file's real length before anything is
// allocated or read: no input can make the library read past its buffers or allocate more
// than the file itself describes.
#include "dithra.h"
#include "dithra_internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace dithra {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool seekTo(FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool fileLength(FILE* file, uint64_t& length) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
#endif
    if (end < 0) return false;
    length = static_cast<uint64_t>(end);
    return true;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Zero-filled buffer, empty when the size cannot be allocated.
using Buffer = HeapArray<uint8_t>;

// Creates the destination and writes it whole. Every write and the close are checked, so a
// full disk fails the conversion instead of leaving a short file behind a success.
bool writeFile(const char* destination, const uint8_t* head, size_t headBytes,
               const uint8_t* body, size_t bodyBytes) {
    FILE* out = std::fopen(destination, "wb");
    if (!out) return false;
    bool ok = std::fwrite(head, 1, headBytes, out) == headBytes;
    if (ok && bodyBytes > 0) ok = std::fwrite(body, 1, bodyBytes, out) == bodyBytes;
    // Flushed explicitly: not every C runtime reports a failed flush from fclose.
    if (ok && std::fflush(out) != 0) ok = false;
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

constexpr size_t kGrayHeadBytes = kHeaderBytes + 256 * 4;
constexpr size_t kHalftoneHeadBytes = kHeaderBytes + 2 * 4;

void putHeaders(uint8_t* head, uint32_t headBytes, int width, int height, int bitsPerPixel,
                uint32_t imageBytes) {
    std::memset(head, 0, kHeaderBytes);
    head[0] = 'B';
    head[1] = 'M';
    put32(head + 2, imageBytes + headBytes);
    put32(head + 10, headBytes);
    put32(head + 14, static_cast<uint32_t>(kInfoHeaderBytes));
    put32(head + 18, static_cast<uint32_t>(width));
    put32(head + 22, static_cast<uint32_t>(height));
    put16(head + 26, 1);
    put16(head + 28, static_cast<uint32_t>(bitsPerPixel));
    put32(head + 34, imageBytes);
}

struct Job {
    int bitsPerPixel;
    bool halftone;
    int contrast;
    int brightness;
    int method;
    int threshold;
    int reopenFailure;
};

int convert(const char* source, const char* destination, const Job& job) {
    FilePtr in(std::fopen(source, "rb"));
    if (!in) return job.reopenFailure;

    BmpLayout layout;
    const LayoutStatus status = readLayout(in.get(), layout);
    if (status == LayoutStatus::NotConvertible || layout.bitsPerPixel != job.bitsPerPixel) {
        return DITHRA_HEADER_CHANGED;
    }
    if (status == LayoutStatus::NegativeHeight) return DITHRA_CONVERT_FAILED;
    // The export saw a sound file; anything else now means it changed under us.
    if (status != LayoutStatus::Ok) return DITHRA_HEADER_CHANGED;

    const int outBits = job.halftone ? 1 : 8;
    const size_t headBytes = job.halftone ? kHalftoneHeadBytes : kGrayHeadBytes;
    uint64_t outRowBytes = 0, imageBytes = 0;
    if (!outputSize(layout.width, layout.height, outBits, headBytes, outRowBytes, imageBytes)) {
        return DITHRA_CONVERT_FAILED;
    }
    const uint64_t blockBytes = static_cast<uint64_t>(layout.height) * layout.rowBytes;
    Buffer block(blockBytes);
    Buffer image(imageBytes);
    if (!block || !image) return DITHRA_CONVERT_FAILED;

    Picture picture;
    picture.width = layout.width;
    picture.height = layout.height;
    picture.bitsPerPixel = layout.bitsPerPixel;
    picture.rowBytes = static_cast<size_t>(layout.rowBytes);
    picture.rows = block.get();

    if (layout.bitsPerPixel <= 8) {
        // Entries missing from a short colour table stay black.
        uint8_t palette[256 * 4] = {};
        const size_t paletteBytes = static_cast<size_t>(layout.paletteEntries) * 4;
        if (!seekTo(in.get(), layout.paletteOffset) ||
            std::fread(palette, 1, paletteBytes, in.get()) != paletteBytes) {
            return DITHRA_HEADER_CHANGED;
        }
        for (int i = 0; i < 256; ++i) {
            picture.paletteGray[i] = static_cast<uint8_t>(
                grayValue(palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]));
        }
    }

    // The last row may lack its padding; the buffer is zeroed, so missing padding reads as 0.
    const uint64_t needed = blockBytes - layout.rowBytes + layout.lastRowBytes;
    if (!seekTo(in.get(), layout.pixelOffset) ||
        std::fread(block.get(), 1, static_cast<size_t>(blockBytes), in.get()) < needed) {
        return DITHRA_HEADER_CHANGED;
    }
    in.reset();

    if (job.halftone) {
        if (!halftoneRows(picture, job.method, job.contrast, job.brightness, job.threshold,
                          image.get(), static_cast<size_t>(outRowBytes))) {
            return DITHRA_CONVERT_FAILED;
        }
    } else {
        grayRows(picture, job.contrast, job.brightness, image.get(),
                 static_cast<size_t>(outRowBytes));
    }

    uint8_t head[kGrayHeadBytes];
    putHeaders(head, static_cast<uint32_t>(headBytes), layout.width, layout.height, outBits,
               static_cast<uint32_t>(imageBytes));
    uint8_t* palette = head + kHeaderBytes;
    if (job.halftone) {
        std::memset(palette, 0, 8);
        palette[4] = palette[5] = palette[6] = 255;
    } else {
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
            palette[4 * i + 3] = 0;
        }
    }
    if (!writeFile(destination, head, headBytes, image.get(), static_cast<size_t>(imageBytes))) {
        return DITHRA_CONVERT_FAILED;
    }
    return DITHRA_OK;
}

// A 1-bit source is already what the printer takes: it is copied as it stands. It is read
// whole before the destination is created, so naming the source as destination loses nothing.
int copyFile(FILE* in, uint64_t length, const char* destination) {
    Buffer data(length);
    if (!data || !seekTo(in, 0) ||
        std::fread(data.get(), 1, static_cast<size_t>(length), in) != length) {
        return DITHRA_CONVERT_FAILED;
    }
    const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(length, kHeaderBytes));
    if (!writeFile(destination, data.get(), headBytes, data.get() + headBytes,
                   static_cast<size_t>(length) - headBytes)) {
        return DITHRA_CONVERT_FAILED;
    }
    return DITHRA_OK;
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

LayoutStatus readLayout(FILE* file, BmpLayout& layout) {
    layout = BmpLayout();
    uint8_t h[kHeaderBytes];
    if (!fileLength(file, layout.fileSize) || !seekTo(file, 0) ||
        std::fread(h, 1, sizeof h, file) != sizeof h) {
        return LayoutStatus::NotConvertible;
    }
    layout.bitsPerPixel = le16(h + 28);
    layout.compression = le32(h + 30);
    if (h[0] != 'B' || h[1] != 'M' || layout.compression != 0 ||
        (layout.bitsPerPixel != 1 && layout.bitsPerPixel != 4 && layout.bitsPerPixel != 8 &&
         layout.bitsPerPixel != 24)) {
        return LayoutStatus::NotConvertible;
    }
    layout.width = static_cast<int32_t>(le32(h + 18));
    layout.height = static_cast<int32_t>(le32(h + 22));
    if (layout.width < 1 || layout.height == 0) return LayoutStatus::BadGeometry;
    if (layout.height < 0) {
        if (layout.height == std::numeric_limits<int32_t>::min()) return LayoutStatus::NegativeHeight;
        layout.height = -layout.height;
        layout.topDown = true;
    }

    const int bpp = layout.bitsPerPixel;
    const uint32_t fullTable = bpp <= 8 ? (1u << bpp) : 0u;
    layout.rowBytes = (static_cast<uint64_t>(layout.width) * bpp + 31) / 32 * 4;
    layout.lastRowBytes = (static_cast<uint64_t>(layout.width) * bpp + 7) / 8;

    // Classic layout: a 40-byte info header followed by the full colour table.
    layout.paletteOffset = kHeaderBytes;
    layout.paletteEntries = fullTable;
    layout.pixelOffset = kHeaderBytes + 4ull * fullTable;

    // Larger headers (V4, V5) and short colour tables move the table and the rows. Their own
    // fields are followed only when they agree with each other and with the file.
    const uint64_t headerSize = le32(h + 14);
    const uint64_t pixelOffset = le32(h + 10);
    const uint32_t coloursUsed = le32(h + 46);
    const uint64_t entries = bpp <= 8 ? (coloursUsed == 0 ? fullTable : coloursUsed) : 0;
    if (headerSize >= kInfoHeaderBytes && entries <= fullTable &&
        kFileHeaderBytes + headerSize + 4 * entries <= pixelOffset &&
        pixelOffset <= layout.fileSize) {
        layout.paletteOffset = kFileHeaderBytes + headerSize;
        layout.paletteEntries = static_cast<uint32_t>(entries);
        layout.pixelOffset = pixelOffset;
    }

    // No converter takes rows stored from the top, whether or not they are all there.
    if (layout.topDown) return LayoutStatus::NegativeHeight;
    if (layout.neededBytes() > layout.fileSize) return LayoutStatus::BadGeometry;
    return LayoutStatus::Ok;
}

bool outputSize(int width, int height, int outBitsPerPixel, size_t headerBytes,
                uint64_t& rowBytes, uint64_t& imageBytes) {
    if (width < 1 || height < 1) return false;
    rowBytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(outBitsPerPixel) + 31) / 32 * 4;
    imageBytes = rowBytes * static_cast<uint64_t>(height);
    // The file-size field must hold the exact size: the printer service reads that many bytes.
    return imageBytes + headerBytes <= std::numeric_limits<uint32_t>::max() &&
           imageBytes <= std::numeric_limits<size_t>::max();
}

int BmpGrayProc1(const char* source, const char* destination, int contrast, int brightness) {
    return convert(source, destination, {1, false, contrast, brightness, 0, 0, DITHRA_CONVERT_FAILED});
}
int BmpGrayProc4(const char* source, const char* destination, int contrast, int brightness) {
    return convert(source, destination, {4, false, contrast, brightness, 0, 0, DITHRA_CONVERT_FAILED});
}
int BmpGrayProc8(const char* source, const char* destination, int contrast, int brightness) {
    return convert(source, destination, {8, false, contrast, brightness, 0, 0, DITHRA_CONVERT_FAILED});
}
int BmpGrayProc24(const char* source, const char* destination, int contrast, int brightness) {
    return convert(source, destination, {24, false, contrast, brightness, 0, 0, DITHRA_CONVERT_FAILED});
}
int BmpHalftoneProc4(const char* source, const char* destination, int contrast, int brightness,
                     int method, int threshold) {
    return convert(source, destination,
                   {4, true, contrast, brightness, method, threshold, DITHRA_CONVERT_FAILED});
}
int BmpHalftoneProc8(const char* source, const char* destination, int contrast, int brightness,
                     int method, int threshold) {
    return convert(source, destination,
                   {8, true, contrast, brightness, method, threshold, DITHRA_CONVERT_FAILED});
}
int BmpHalftoneProc24(const char* source, const char* destination, int contrast,
                      int brightness, int method, int threshold) {
    // This converter has always answered 1 when the source cannot be opened again; callers
    // only test for 0, and the value is kept.
    return convert(source, destination,
                   {24, true, contrast, brightness, method, threshold, DITHRA_BAD_ARGUMENT});
}

}  // namespace dithra

using namespace dithra;

namespace {

// Opens the source and checks its headers; the handle stays open while the converter runs.
int openSource(const char* source, FilePtr& in, BmpLayout& layout) {
    in.reset(std::fopen(source, "rb"));
    if (!in) return DITHRA_CANNOT_OPEN;
    const LayoutStatus status = readLayout(in.get(), layout);
    if (status == LayoutStatus::NotConvertible || status == LayoutStatus::BadGeometry) {
        return DITHRA_BAD_FORMAT;
    }
    return DITHRA_OK;
}

}  // namespace

// Nothing in the library throws: a failure is always a result code.
extern "C" int DITHRA_CALL BmpGrayProc(const char* source, int contrast, int brightness,
                                       const char* destination) {
    if (!source || !destination || !inRange(contrast, -255, 255) ||
        !inRange(brightness, -255, 255)) {
        return DITHRA_BAD_ARGUMENT;
    }
    FilePtr in;
    BmpLayout layout;
    if (const int result = openSource(source, in, layout)) return result;
    switch (layout.bitsPerPixel) {
    case 1: return BmpGrayProc1(source, destination, contrast, brightness);
    case 4: return BmpGrayProc4(source, destination, contrast, brightness);
    case 8: return BmpGrayProc8(source, destination, contrast, brightness);
    default: return BmpGrayProc24(source, destination, contrast, brightness);
    }
}

extern "C" int DITHRA_CALL BmpHalftoneProc(const char* source, int method, int contrast,
                                           int brightness, int threshold,
                                           const char* destination) {
    if (!source || !destination || !inRange(method, 0, 3) || !inRange(contrast, -255, 255) ||
        !inRange(brightness, -255, 255) || (method == 0 && !inRange(threshold, 0, 255))) {
        return DITHRA_BAD_ARGUMENT;
    }
    FilePtr in;
    BmpLayout layout;
    if (const int result = openSource(source, in, layout)) return result;
    switch (layout.bitsPerPixel) {
    case 1: return copyFile(in.get(), layout.fileSize, destination);
    case 4: return BmpHalftoneProc4(source, destination, contrast, brightness, method, threshold);
    case 8: return BmpHalftoneProc8(source, destination, contrast, brightness, method, threshold);
    default:
        return BmpHalftoneProc24(source, destination, contrast, brightness, method, threshold);
    }
}
