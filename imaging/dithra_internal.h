// Internals of Dithra shared by its two source files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace dithra {

// A zero-filled array from the C runtime's heap; empty (get() null) when it cannot be had.
// The library takes memory only this way and throws nothing: Dithra.dll carries no C++ runtime
// (see CMakeLists.txt), so loading and freeing it, once per conversion, leaves nothing behind.
template <class T>
class HeapArray {
public:
    explicit HeapArray(uint64_t count)
        : p_(count <= SIZE_MAX / sizeof(T)
                 ? static_cast<T*>(std::calloc(count ? static_cast<size_t>(count) : 1, sizeof(T)))
                 : nullptr) {}
    ~HeapArray() { std::free(p_); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;

    explicit operator bool() const { return p_ != nullptr; }
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }
    void swap(HeapArray& other) {
        T* p = p_;
        p_ = other.p_;
        other.p_ = p;
    }

private:
    T* p_;
};

// ---- Pixel arithmetic (bmp_pixels.cpp) ----

// Brightness and contrast mapping of one value 0..255; the float steps are part of the result.
int BmpAdjustValue(int value, int contrast, int brightness);

// (299 R + 587 G + 114 B) div 1000.
inline int grayValue(int red, int green, int blue) {
    return (299 * red + 587 * green + 114 * blue) / 1000;
}

// Means of byte 0, 1 and 2 (blue, green, red) over every pixel of a 24-bit block.
struct ChannelMeans {
    int blue;
    int green;
    int red;
};
ChannelMeans BmpChannelMeans(const uint8_t* pixels, int width, int height, size_t rowBytes);

extern const uint8_t M8[8][8];
void buildM16(uint8_t m16[16][16]);

// A source picture held in memory: `height` rows of `rowBytes`, in file order.
struct Picture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    size_t rowBytes = 0;
    const uint8_t* rows = nullptr;
    uint8_t paletteGray[256] = {};  // gray value of each colour entry (1, 4 and 8 bits)
};

// Fill `out` (height rows of outRowBytes, zeroed by the caller). halftoneRows answers false,
// writing nothing, when its working memory (a few rows) cannot be had.
void grayRows(const Picture& picture, int contrast, int brightness, uint8_t* out,
              size_t outRowBytes);
bool halftoneRows(const Picture& picture, int method, int contrast, int brightness,
                  int threshold, uint8_t* out, size_t outRowBytes);

// ---- BMP files (bmp_files.cpp) ----

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

enum class LayoutStatus {
    Ok,
    NotConvertible,  // not "BM", another depth, compressed, or shorter than its headers
    NegativeHeight,  // rows stored top-down: no converter takes them (the layout is worked out
                     // all the same, height the number of rows, unless that number does not fit)
    BadGeometry,     // width below 1, height 0, or pixel rows missing from the file
};

// Where a source file keeps its colour table and rows, and how big they are.
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    uint32_t compression = 0;
    uint64_t fileSize = 0;
    uint64_t paletteOffset = 0;
    uint32_t paletteEntries = 0;  // entries present in the file (at most 1 << bitsPerPixel)
    uint64_t pixelOffset = 0;
    uint64_t rowBytes = 0;        // bytes per source row, padding included
    uint64_t lastRowBytes = 0;    // bytes the last row needs without its padding
    bool topDown = false;         // rows stored from the top (the header's height is negative)

    // How many bytes of the file the rows reach.
    uint64_t neededBytes() const {
        return pixelOffset + (static_cast<uint64_t>(height) - 1) * rowBytes + lastRowBytes;
    }
};

// Reads both headers of `file` from its start and works out the layout. Headers whose own
// offsets are consistent are followed; anything else is read at the classic fixed offsets.
LayoutStatus readLayout(FILE* file, BmpLayout& layout);

// Bytes per output row and of the whole output block; false when the output cannot be held
// in memory or described by a BMP file-size field.
bool outputSize(int width, int height, int outBitsPerPixel, size_t headerBytes,
                uint64_t& rowBytes, uint64_t& imageBytes);

// The converters: each reopens the source and answers 0, -1 or -2 (BmpHalftoneProc24 answers
// 1 when it cannot reopen the source).
int BmpGrayProc1(const char* source, const char* destination, int contrast, int brightness);
int BmpGrayProc4(const char* source, const char* destination, int contrast, int brightness);
int BmpGrayProc8(const char* source, const char* destination, int contrast, int brightness);
int BmpGrayProc24(const char* source, const char* destination, int contrast, int brightness);
int BmpHalftoneProc4(const char* source, const char* destination, int contrast, int brightness,
                     int method, int threshold);
int BmpHalftoneProc8(const char* source, const char* destination, int contrast, int brightness,
                     int method, int threshold);
int BmpHalftoneProc24(const char* source, const char* destination, int contrast,
                      int brightness, int method, int threshold);

}  // namespace dithra
