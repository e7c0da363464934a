/*
 * Generates a fixed list of BMP sources and a list of conversion cases over them, both from a
 * deterministic generator so every build sees identical bytes. goldenSources builds the sources
 * once and keeps them, so the source index stored in each case stays valid. goldenCases pairs
 * every source with every gray setting and with every halftone method and setting.
 */
#include "golden_cases.h"

#include <cstdint>

namespace dtest {
namespace {

// A small fixed generator: the same numbers on every platform.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of this generator repeat over short periods, so only the top 24 bits are
        // returned.
        return state >> 8;
    }
};

Bmp randomBmp(int width, int height, int bits, uint32_t seed) {
    Lcg rng{seed};
    Bmp bmp = makeBmp(width, height, bits);
    for (auto& b : bmp.palette) b = static_cast<uint8_t>(rng.next());
    // Every palette byte is random except the fourth of each entry, which is reset to zero; pixel
    // bytes are random too, padding included.
    for (size_t i = 3; i < bmp.palette.size(); i += 4) bmp.palette[i] = 0;
    for (auto& b : bmp.pixels) b = static_cast<uint8_t>(rng.next());
    return bmp;
}

// Smooth ramps with a little noise: what dithering is for.
Bmp gradientBmp(int width, int height, uint32_t seed) {
    Lcg rng{seed};
    Bmp bmp = makeBmp(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Noise lies in [-4, 4]; at x = 80 of 160, red is 127 plus the noise, clamped to
            // 0..255, and green takes the opposite noise.
            const int noise = static_cast<int>(rng.next() % 9) - 4;
            auto clampByte = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            bmp.setRgb(x, y, clampByte(x * 255 / width + noise), clampByte(y * 255 / height - noise),
                       clampByte((x + y) * 255 / (width + height)));
        }
    return bmp;
}

}  // namespace

const std::vector<GoldenSource>& goldenSources() {
    static const std::vector<GoldenSource> sources = [] {
        std::vector<GoldenSource> s;
        const int sizes[][2] = {{1, 1}, {3, 2}, {37, 23}, {64, 9}, {2050, 3}};
        uint32_t seed = 1;
        // Seeds 1 to 20 go to the 4 depths times 5 sizes, so each random source gets its own data.
        for (int bits : {1, 4, 8, 24}) {
            for (auto& size : sizes) {
                s.push_back({"r" + std::to_string(bits) + "_" + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]),
                             randomBmp(size[0], size[1], bits, seed++).bytes()});
            }
        }
        s.push_back({"gradient", gradientBmp(160, 48, 99).bytes()});
        Bmp v5 = randomBmp(21, 17, 8, 7);
        // Only the stored header size grows; the extra header bytes are zero, and the palette and
        // rows move back by 84 bytes.
        v5.headerSize = 124;
        s.push_back({"v5_8", v5.bytes()});
        Bmp shortTable = randomBmp(19, 6, 8, 8);
        // Keeps 16 palette entries, while the random 8-bit pixels can index up to 255.
        shortTable.palette.resize(4 * 16);
        shortTable.coloursUsed = 16;
        s.push_back({"short_table_8", shortTable.bytes()});
        return s;
    }();
    return sources;
}

std::vector<GoldenCase> goldenCases() {
    const int graySettings[][2] = {{0, 0},    {50, 30},   {-50, -20}, {127, 0},  {-128, 10},
                                   {-255, 255}, {255, -255}, {-250, 3},  {5, 0},   {-7, -1}};
    const int halftoneSettings[][3] = {{0, 0, 128},  {40, -10, 100}, {-90, 25, 60},
                                       {-255, 0, 0}, {200, 0, 255},  {-3, 7, 77},
                                       {-100, 0, 1}, {255, 12, 200}};
    std::vector<GoldenCase> cases;
    const auto& sources = goldenSources();
    // Each source gets 10 gray cases and 4 times 8 halftone cases, 42 in all, so 23 sources give
    // 966 cases.
    for (size_t i = 0; i < sources.size(); ++i) {
        int n = 0;
        for (auto& g : graySettings) {
            // Gray cases carry method 0 and threshold 0 in fields they do not use.
            cases.push_back({sources[i].name + "_gray" + std::to_string(n++), i, false, 0, g[0], g[1], 0});
        }
        for (int method = 0; method < 4; ++method) {
            n = 0;
            for (auto& h : halftoneSettings) {
                cases.push_back({sources[i].name + "_m" + std::to_string(method) + "_" + std::to_string(n++),
                                 i, true, method, h[0], h[1], h[2]});
            }
        }
    }
    return cases;
}

}  // namespace dtest
