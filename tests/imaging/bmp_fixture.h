// BMP files built in code for the Dithra tests, a scratch folder, and the library's exports
// (from Dithra.dll in the Windows build, so the tests go through the real exports).
#pragma once

#include "dithra.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dtest {

using Bytes = std::vector<uint8_t>;

// Bytes per stored row, padding included.
uint32_t rowBytes(int width, int bitsPerPixel);

// A source picture and the header fields the tests vary. bytes() lays it out as
// file header, info header (headerSize bytes), palette, `gap` bytes, rows.
struct Bmp {
    int width = 1;
    int height = 1;
    int bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t coloursUsed = 0;
    Bytes palette;                      // 4 bytes per entry (blue, green, red, 0)
    uint32_t gap = 0;                   // bytes between the palette and the rows
    std::optional<uint32_t> offsetField;  // pixel-data offset stored; default: where rows start
    Bytes pixels;                       // rows as stored; absent rows/padding can be cut off

    int rows() const { return height < 0 ? -height : height; }
    uint32_t stride() const { return rowBytes(width, bitsPerPixel); }
    void setIndex(int x, int y, unsigned index);  // 1, 4 and 8 bits
    void setRgb(int x, int y, uint8_t red, uint8_t green, uint8_t blue);  // 24 bits
    void fillPadding(uint8_t value);
    Bytes bytes() const;
};

// A zeroed picture; 1-, 4- and 8-bit pictures get a full gray-ramp palette.
Bmp makeBmp(int width, int height, int bitsPerPixel);
// Every pixel of value `gray`: 24 bits (gray, gray, gray) or index `gray` of an 8-bit ramp.
Bmp uniformBmp(int width, int height, int bitsPerPixel, uint8_t gray);

void putLe32(Bytes& bytes, size_t offset, uint32_t value);
uint32_t le32(const Bytes& bytes, size_t offset);

// Scratch folder removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;

private:
    std::string dir_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

struct Api {
    BmpGrayProcFn gray;
    BmpHalftoneProcFn halftone;
};
const Api& api();

struct Conversion {
    int result;
    Bytes output;  // empty when no file was written
};

// Writes `source` into `dir`, converts it, reads the output back.
Conversion convertGray(const TempDir& dir, const Bytes& source, int contrast, int brightness);
Conversion convertHalftone(const TempDir& dir, const Bytes& source, int method, int contrast,
                           int brightness, int threshold);

// Output pixels: gray byte, or halftone bit (true = white).
int grayAt(const Bytes& output, int width, int x, int y);
bool whiteAt(const Bytes& output, int width, int x, int y);
// The halftone rows of an output as text, '#' white and '.' black, one line per row.
std::string halftoneText(const Bytes& output, int width, int height);

}  // namespace dtest
