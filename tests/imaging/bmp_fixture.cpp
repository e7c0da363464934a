/*
 * Builds BMP images in memory for tests, writes and reads them through a scratch folder, and runs
 * the library's two conversion exports on them. A Bmp comes from makeBmp or uniformBmp and is
 * filled through setIndex or setRgb. bytes() then serialises it, deriving the header fields from
 * its width, height, palette and pixels as they stand at that moment. convertGray and
 * convertHalftone write those bytes into a TempDir, call the export returned by api() and read the
 * output back. grayAt, whiteAt and halftoneText then pick pixels out of that output at fixed
 * offsets.
 */
#include "bmp_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dtest {

// Rounds the bit count up to whole 32-bit words; width 5 at 24 bits gives (120 + 31) / 32 = 4
// words, so 16 bytes. The 64-bit product keeps large widths from overflowing before the division.
uint32_t rowBytes(int width, int bitsPerPixel) {
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

// Writes the least significant byte first; indexing is unchecked, so the caller must have sized
// the buffer past offset + 3.
void putLe32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Assembles the value from the highest byte down, so it reads little-endian; at() throws
// std::out_of_range on a short buffer.
uint32_t le32(const Bytes& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + i);
    return v;
}

void Bmp::setIndex(int x, int y, unsigned index) {
    // y counts stored rows in the order they sit in pixels; neither x nor y is range-checked.
    uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride();
    switch (bitsPerPixel) {
    // The leftmost pixel is the high bit: x = 10 sets or clears bit 0x20 of byte 1. Any nonzero
    // index sets the bit.
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        row[x / 8] = static_cast<uint8_t>(index ? (row[x / 8] | bit) : (row[x / 8] & ~bit));
        break;
    }
    // Even x takes the high nibble and odd x the low one, keeping the other pixel that shares the
    // byte.
    case 4:
        if (x % 2 == 0) row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | (index << 4));
        else row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0xF0) | (index & 0x0F));
        break;
    // Every depth other than 1 and 4 is written as one byte per pixel.
    default:
        row[x] = static_cast<uint8_t>(index);
        break;
    }
}

void Bmp::setRgb(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
    // Three bytes per pixel, stored blue first.
    uint8_t* p = pixels.data() + static_cast<size_t>(y) * stride() + 3 * static_cast<size_t>(x);
    p[0] = blue;
    p[1] = green;
    p[2] = red;
}

void Bmp::fillPadding(uint8_t value) {
    // Counts the bytes that carry pixel bits; width 5 at 4 bits is 20 bits, so 3 bytes of a 4-byte
    // stride are used and one padding byte per row is overwritten.
    const size_t used = (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
    for (int y = 0; y < rows(); ++y) {
        for (size_t i = used; i < stride(); ++i) pixels[static_cast<size_t>(y) * stride() + i] = value;
    }
}

Bytes Bmp::bytes() const {
    // Rows begin after the 14-byte file header, the info header, the palette and the gap; the gap
    // bytes stay zero.
    const uint32_t rowsStart = 14 + headerSize + static_cast<uint32_t>(palette.size()) + gap;
    Bytes out(rowsStart, 0);
    out[0] = 'B';
    out[1] = 'M';
    // The stored file size follows the pixels actually held, so a cut-off pixel buffer shrinks it
    // too.
    putLe32(out, 2, static_cast<uint32_t>(rowsStart + pixels.size()));
    putLe32(out, 10, offsetField.value_or(rowsStart));
    // A header shorter than 4 or 40 bytes leaves those fields out. Header bytes past the written
    // fields, as in a 124-byte header, stay zero.
    if (headerSize >= 4) putLe32(out, 14, headerSize);
    if (headerSize >= 40) {
        putLe32(out, 18, static_cast<uint32_t>(width));
        putLe32(out, 22, static_cast<uint32_t>(height));
        out[26] = 1;
        out[28] = static_cast<uint8_t>(bitsPerPixel);
        out[29] = static_cast<uint8_t>(bitsPerPixel >> 8);
        putLe32(out, 30, compression);
        putLe32(out, 34, static_cast<uint32_t>(pixels.size()));
        putLe32(out, 46, coloursUsed);
    }
    // The palette always starts straight after the info header, whatever headerSize is.
    std::copy(palette.begin(), palette.end(), out.begin() + 14 + headerSize);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Bmp makeBmp(int width, int height, int bitsPerPixel) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitsPerPixel = bitsPerPixel;
    if (bitsPerPixel <= 8) {
        // Gives a full ramp from black to white: 2 entries (0, 255) at 1 bit, or 16 entries
        // stepping by 17 at 4 bits. 24-bit pictures get no palette.
        const int entries = 1 << bitsPerPixel;
        for (int i = 0; i < entries; ++i) {
            const uint8_t g = static_cast<uint8_t>(i * 255 / (entries - 1));
            bmp.palette.insert(bmp.palette.end(), {g, g, g, 0});
        }
    }
    // All rows are zeroed, padding included, at rows() times stride() bytes.
    bmp.pixels.assign(static_cast<size_t>(bmp.rows()) * bmp.stride(), 0);
    return bmp;
}

Bmp uniformBmp(int width, int height, int bitsPerPixel, uint8_t gray) {
    Bmp bmp = makeBmp(width, height, bitsPerPixel);
    for (int y = 0; y < bmp.rows(); ++y) {
        for (int x = 0; x < width; ++x) {
            // Other depths store gray as a palette index, which equals the gray level only with
            // the 8-bit ramp; at 1 bit any nonzero value sets the pixel.
            if (bitsPerPixel == 24) bmp.setRgb(x, y, gray, gray, gray);
            else bmp.setIndex(x, y, gray);
        }
    }
    return bmp;
}

namespace {
unsigned long processId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}
}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    // Together, the process id, a per-process counter and a clock stamp keep apart the folders of
    // concurrent test processes and of several TempDirs within one process.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("dithra-" + std::to_string(processId()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(stamp % 100000));
    // Throws on failure, so a constructed TempDir always has its folder.
    std::filesystem::create_directories(dir);
    dir_ = dir.string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string& name) const {
    return (std::filesystem::path(dir_) / name).string();
}

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    // Skips fwrite for empty input; the file is closed before the size check, so a short write
    // does not leave it open.
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file yields an empty buffer, the same as an empty file; callers treat empty output
    // as no file written.
    if (!f) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

const Api& api() {
#ifdef _WIN32
    // Resolved once, on the first call; a missing library or export aborts the process instead of
    // leaving a null function pointer for a later test to call.
    static const Api loaded = [] {
        // Loaded by name from the program's folder, as the service object and Tillset do.
        HMODULE module = LoadLibraryA("Dithra.dll");
        if (!module) {
            std::fprintf(stderr, "Dithra.dll cannot be loaded\n");
            std::abort();
        }
        // Through void (*)(): the generic function pointer type GCC accepts for such casts.
        using Generic = void (*)();
        Api a{reinterpret_cast<BmpGrayProcFn>(
                  reinterpret_cast<Generic>(GetProcAddress(module, "BmpGrayProc"))),
              reinterpret_cast<BmpHalftoneProcFn>(
                  reinterpret_cast<Generic>(GetProcAddress(module, "BmpHalftoneProc")))};
        if (!a.gray || !a.halftone) {
            std::fprintf(stderr, "Dithra.dll lacks an export\n");
            std::abort();
        }
        return a;
    }();
    return loaded;
#else
    // Outside Windows the exports are linked in and taken by address.
    static const Api linked{&BmpGrayProc, &BmpHalftoneProc};
    return linked;
#endif
}

Conversion convertGray(const TempDir& dir, const Bytes& source, int contrast, int brightness) {
    const std::string in = dir.path("source.bmp"), out = dir.path("gray.bmp");
    writeFile(in, source);
    // Removes the previous output so that a conversion which writes nothing reads back as empty
    // instead of returning an old file.
    std::remove(out.c_str());
    const int result = api().gray(in.c_str(), contrast, brightness, out.c_str());
    return {result, readFile(out)};
}

Conversion convertHalftone(const TempDir& dir, const Bytes& source, int method, int contrast,
                           int brightness, int threshold) {
    const std::string in = dir.path("source.bmp"), out = dir.path("halftone.bmp");
    writeFile(in, source);
    std::remove(out.c_str());
    const int result = api().halftone(in.c_str(), method, contrast, brightness, threshold, out.c_str());
    return {result, readFile(out)};
}

int grayAt(const Bytes& output, int width, int x, int y) {
    // The row offset is y times the 8-bit stride: width 5 gives a stride of 8, so pixel (2, 1) is
    // byte 1078 + 8 + 2 = 1088.
    return output.at(1078 + static_cast<size_t>(y) * rowBytes(width, 8) + x);
}

bool whiteAt(const Bytes& output, int width, int x, int y) {
    // Takes the bit for x from the high end of its byte, the same order setIndex uses for 1-bit
    // pixels.
    return (output.at(62 + static_cast<size_t>(y) * rowBytes(width, 1) + x / 8) >> (7 - x % 8)) & 1;
}

std::string halftoneText(const Bytes& output, int width, int height) {
    std::string text;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) text += whiteAt(output, width, x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

}  // namespace dtest
