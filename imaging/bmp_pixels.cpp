// Pixel arithmetic: brightness and contrast, gray values and the four halftone methods.
//
// Every per-pixel function of a call depends on a single channel or palette index, so each one
// is tabulated once per call (256 entries) and the rows only look values up. The tables hold
// exactly what the per-pixel formula gives, so nothing in the output depends on this.
#include "dithra_internal.h"

#include <algorithm>
#include <cmath>

namespace dithra {

int BmpAdjustValue(int value, int contrast, int brightness) {
    int d;
    if (contrast < 0) {
        // The factor is kept in single precision on purpose: the results are matched to it.
        const float f = static_cast<float>(255.0 / (2 * contrast + 255));
        d = static_cast<int>(static_cast<double>(value) / f - contrast);
    } else if (value <= contrast) {
        d = 0;
    } else if (value >= 255 - contrast) {
        d = 255;
    } else {
        const float f = static_cast<float>((255 - 2 * contrast) / 255.0);
        d = static_cast<int>(static_cast<double>(value - contrast) / f);
    }
    return std::clamp(brightness + d, 0, 255);
}

ChannelMeans BmpChannelMeans(const uint8_t* pixels, int width, int height, size_t rowBytes) {
    // 64-bit sums: 17 million white pixels already overflow 32 bits.
    uint64_t sum0 = 0, sum1 = 0, sum2 = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = pixels + static_cast<size_t>(y) * rowBytes;
        uint32_t row0 = 0, row1 = 0, row2 = 0;  // a chunk of 4096 pixels cannot overflow these
        for (int x = 0; x < width; ++x) {
            row0 += p[3 * static_cast<size_t>(x)];
            row1 += p[3 * static_cast<size_t>(x) + 1];
            row2 += p[3 * static_cast<size_t>(x) + 2];
            if ((x & 4095) == 4095) {
                sum0 += row0, sum1 += row1, sum2 += row2;
                row0 = row1 = row2 = 0;
            }
        }
        sum0 += row0, sum1 += row1, sum2 += row2;
    }
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (count == 0) return {0, 0, 0};
    return {static_cast<int>(sum0 / count), static_cast<int>(sum1 / count),
            static_cast<int>(sum2 / count)};
}

const uint8_t M8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

void buildM16(uint8_t m16[16][16]) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int k;
            if (y < 8) k = x < 8 ? 0 : 3;
            else k = x < 8 ? 2 : 1;
            m16[y][x] = static_cast<uint8_t>(4 * M8[y % 8][x % 8] + k);
        }
    }
}

namespace {

// Produces the row of pixel values v(x, y) (0..255) that the gray output stores and the
// halftone methods decide on.
class ValueRows {
public:
    ValueRows(const Picture& picture, int contrast, int brightness, bool meanContrast)
        : picture_(picture) {
        if (picture.bitsPerPixel == 24) {
            int lut[3][256];
            if (meanContrast) {
                buildMeanContrast(contrast, brightness, lut);
            } else {
                for (int v = 0; v < 256; ++v) {
                    lut[0][v] = lut[1][v] = lut[2][v] = BmpAdjustValue(v, contrast, brightness);
                }
            }
            for (int v = 0; v < 256; ++v) {
                blue_[v] = 114 * lut[0][v];
                green_[v] = 587 * lut[1][v];
                red_[v] = 299 * lut[2][v];
            }
        } else {
            for (int i = 0; i < 256; ++i) {
                entry_[i] = static_cast<uint8_t>(
                    BmpAdjustValue(picture.paletteGray[i], contrast, brightness));
            }
        }
    }

    void row(int y, uint8_t* values) const {
        const uint8_t* src = picture_.rows + static_cast<size_t>(y) * picture_.rowBytes;
        const int width = picture_.width;
        switch (picture_.bitsPerPixel) {
        case 1:
            for (int x = 0; x < width; ++x) values[x] = entry_[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < width; ++x) {
                values[x] = entry_[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)];
            }
            break;
        case 8:
            for (int x = 0; x < width; ++x) values[x] = entry_[src[x]];
            break;
        default:
            for (int x = 0; x < width; ++x, src += 3) {
                values[x] = static_cast<uint8_t>(
                    static_cast<unsigned>(blue_[src[0]] + green_[src[1]] + red_[src[2]]) / 1000u);
            }
            break;
        }
    }

private:
    // The 16x16 dither of a 24-bit picture stretches each channel about its own mean instead
    // of using BmpAdjustValue.
    void buildMeanContrast(int contrast, int brightness, int lut[3][256]) const {
        const ChannelMeans means = BmpChannelMeans(picture_.rows, picture_.width,
                                                   picture_.height, picture_.rowBytes);
        const float f = contrast >= 0
                            ? static_cast<float>(1 + contrast / 10.0)
                            : static_cast<float>(1 - std::sqrt(static_cast<double>(-contrast)) / 10.0);
        const int channelMeans[3] = {means.blue, means.green, means.red};
        for (int c = 0; c < 3; ++c) {
            const float m = static_cast<float>(channelMeans[c]);
            for (int v = 0; v < 256; ++v) {
                const int stretched = static_cast<int>(
                    (static_cast<double>(v) - static_cast<double>(m)) * static_cast<double>(f) +
                    static_cast<double>(m));
                lut[c][v] = std::clamp(brightness + stretched, 0, 255);
            }
        }
    }

    const Picture& picture_;
    uint8_t entry_[256] = {};
    int blue_[256] = {};
    int green_[256] = {};
    int red_[256] = {};
};

// Sets the white bits of one output row; pixel x is bit 7 - (x mod 8) of byte x div 8.
template <class White>
void packRow(const uint8_t* values, int width, uint8_t* out, White white) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) byte = (byte << 1) | (white(x + k, values[x + k]) ? 1u : 0u);
        out[x >> 3] = static_cast<uint8_t>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x + k < width; ++k) byte = (byte << 1) | (white(x + k, values[x + k]) ? 1u : 0u);
        out[x >> 3] = static_cast<uint8_t>(byte << (8 - k));
    }
}

// Serpentine error diffusion. Odd rows run forward and even rows (row 0 too) backward; 3/8 of
// the error goes to the next pixel of the row, 3/8 below and 2/8 below the next pixel. The
// shares are truncated each by itself: (3 * err) / 8 is exactly truncate(0.375 * err).
class ErrorDiffusion {
public:
    explicit ErrorDiffusion(int width)
        : width_(width), errorIn_(static_cast<size_t>(width)), errorOut_(static_cast<size_t>(width)) {}

    bool ready() const { return errorIn_ && errorOut_; }

    void row(const uint8_t* values, int width, bool lastRow, bool forward, uint8_t* out) {
        errorIn_.swap(errorOut_);
        std::fill(errorOut_.get(), errorOut_.get() + width_, 0);
        int carry = 0;
        const int step = forward ? 1 : -1;
        int x = forward ? 0 : width - 1;
        for (int n = 0; n < width; ++n, x += step) {
            const bool hasNext = n + 1 < width;
            const int value = values[x] + errorIn_[x] + carry;
            int err;
            if (value > 128) {
                out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
                err = value - 255;
            } else {
                err = value;
            }
            const int share = (3 * err) / 8;
            if (hasNext) carry = share;
            if (!lastRow) {
                errorOut_[x] += share;
                if (hasNext) errorOut_[x + step] += err / 4;
            }
        }
    }

private:
    int width_;
    HeapArray<int> errorIn_;
    HeapArray<int> errorOut_;
};

}  // namespace

void grayRows(const Picture& picture, int contrast, int brightness, uint8_t* out,
              size_t outRowBytes) {
    const ValueRows values(picture, contrast, brightness, false);
    for (int y = 0; y < picture.height; ++y) values.row(y, out + static_cast<size_t>(y) * outRowBytes);
}

bool halftoneRows(const Picture& picture, int method, int contrast, int brightness,
                  int threshold, uint8_t* out, size_t outRowBytes) {
    const int width = picture.width;
    HeapArray<uint8_t> row(static_cast<size_t>(width));
    ErrorDiffusion diffusion(method == 3 ? width : 0);
    if (!row || !diffusion.ready()) return false;
    const bool meanContrast = method == 2 && picture.bitsPerPixel == 24;
    const ValueRows values(picture, contrast, brightness, meanContrast);
    uint8_t m16[16][16];
    if (method == 2) buildM16(m16);

    for (int y = 0; y < picture.height; ++y) {
        values.row(y, row.get());
        uint8_t* o = out + static_cast<size_t>(y) * outRowBytes;
        switch (method) {
        case 0:
            if (picture.bitsPerPixel == 4) {
                packRow(row.get(), width, o, [threshold](int, int v) { return v > threshold; });
            } else {
                packRow(row.get(), width, o, [threshold](int, int v) { return v >= threshold; });
            }
            break;
        case 1: {
            const uint8_t* m = M8[y & 7];
            packRow(row.get(), width, o, [m](int x, int v) {
                const int q = v >> 2;
                return m[x & 7] < q || q == 63;
            });
            break;
        }
        case 2: {
            const uint8_t* m = m16[y & 15];
            packRow(row.get(), width, o, [m](int x, int v) { return m[x & 15] < v || v == 255; });
            break;
        }
        default:
            diffusion.row(row.get(), width, y == picture.height - 1, (y & 1) != 0, o);
            break;
        }
    }
    return true;
}

}  // namespace dithra
