// Times Dithra's gray conversion and its four halftone methods on one generated 24-bit picture
// of 4000 x 3000 pixels, against ImageMagick doing the nearest equivalent.
//
//   imaging_bench native DIR   times ours and ImageMagick (MAGICK, default /usr/bin/convert),
//                              keeps ImageMagick's times in DIR/magick-times.txt
//   imaging_bench wine DIR     (the Windows build, under Wine) times ours through Dithra.dll and
//                              compares with the times the native run kept
//
// The picture is DIR/source.bmp, generated when missing; every timing is the best of several.
#include "dithra.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The picture's size. An existing source.bmp is reused without checking it, so after changing
// these the old file must be deleted or its size will no longer match the one the report prints.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// One benchmark row. The name keys the kept ImageMagick times, so it must be unique and must hold
// no '=' or newline, because the times file uses those as separators.
struct Job {
    const char* name;
    int method;  // -1: gray
    const char* magick;  // ImageMagick options between source and destination
};

const Job kJobs[] = {
    {"gray", -1, "-grayscale Rec601Luma -type Grayscale"},
    {"threshold", 0, "-grayscale Rec601Luma -threshold 50% -type Bilevel"},
    {"bayer 8x8", 1, "-grayscale Rec601Luma -ordered-dither o8x8 -type Bilevel"},
    {"bayer 16x16", 2, "-grayscale Rec601Luma -ordered-dither h16x16o -type Bilevel"},
    {"error diffusion", 3, "-grayscale Rec601Luma -dither FloydSteinberg -monochrome"},
};

// Stores v little-endian at byte offset at, which is how BMP header fields are laid out; at + 3
// must lie inside b.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool makePicture(const std::string& path) {
    // BMP rows are padded to a multiple of 4 bytes. Here 3 * 4000 = 12000 already is one, so row
    // is 12000 and the file is 54 + 12000 * 3000 = 36,000,054 bytes.
    const uint32_t row = (3 * kWidth + 3) / 4 * 4;
    // The zero fill leaves every header field not set below, and any row padding, at zero.
    std::vector<uint8_t> file(54 + static_cast<size_t>(row) * kHeight, 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<uint32_t>(file.size()));
    // Pixels start after the 14-byte file header and the 40-byte info header. The info header
    // holds its own size (40), then width, height, one plane and 24 bits per pixel; a positive
    // height means rows are stored bottom to top.
    put32(file, 10, 54);
    put32(file, 14, 40);
    put32(file, 18, kWidth);
    put32(file, 22, kHeight);
    file[26] = 1;
    file[28] = 24;
    put32(file, 34, row * kHeight);
    // Gradients, rings and a little noise: a photograph-like spread of values.
    uint32_t rng = 12345;
    // The generator's seed is fixed, so every generated picture is identical and timings stay
    // comparable between native and Wine runs.
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = file.data() + 54 + static_cast<size_t>(y) * row;
        for (int x = 0; x < kWidth; ++x, p += 3) {
            rng = rng * 1664525u + 1013904223u;
            // The top 8 bits taken mod 17 give 0..16, shifted to -8..8.
            const int noise = static_cast<int>((rng >> 24) % 17) - 8;
            const int dx = x - kWidth / 2, dy = y - kHeight / 2;
            // The squared distance from the centre over 1024, wrapped to 0..255. At a corner, dx =
            // 2000 and dy = 1500 give 6,250,000 >> 10 = 6103, and 6103 & 255 = 215.
            const int ring = ((dx * dx + dy * dy) >> 10) & 255;
            auto clampByte = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
            // 24-bit BMP stores blue, green, red: blue carries the rings, green rises left to
            // right, and red rises from the bottom row up. The clamp keeps the noise from wrapping
            // at 0 and 255.
            p[0] = clampByte(ring + noise);
            p[1] = clampByte(x * 255 / kWidth + noise);
            p[2] = clampByte(y * 255 / kHeight - noise);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Closing is checked too, so a write that fails only when flushed still counts as failure.
    return std::fclose(f) == 0 && ok;
}

// A file that exists but cannot be opened for reading counts as missing.
bool exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

template <class F>
double bestMs(int runs, F run) {
    // The result is the fastest run. The first failing run ends the loop with -1, which callers
    // read as failure.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        // Wall-clock time, so an ImageMagick run includes starting its process and reading and
        // writing the files.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct Exports {
    BmpGrayProcFn gray = nullptr;
    BmpHalftoneProcFn halftone = nullptr;
};

// The native build calls the linked functions directly. The Windows build looks both exports up by
// name and never unloads the DLL; a missing DLL or export leaves a null pointer, which run
// rejects.
Exports exportsOf() {
#ifdef _WIN32
    HMODULE module = LoadLibraryA("Dithra.dll");
    if (!module) return {};
    using Generic = void (*)();
    return {reinterpret_cast<BmpGrayProcFn>(reinterpret_cast<Generic>(GetProcAddress(module, "BmpGrayProc"))),
            reinterpret_cast<BmpHalftoneProcFn>(
                reinterpret_cast<Generic>(GetProcAddress(module, "BmpHalftoneProc")))};
#else
    return {&BmpGrayProc, &BmpHalftoneProc};
#endif
}

double timeOurs(const Exports& dithra, const Job& job, const std::string& source,
                const std::string& out) {
    // Each of the five runs overwrites the same output file.
    return bestMs(5, [&] {
        const int r = job.method < 0
                          ? dithra.gray(source.c_str(), 0, 0, out.c_str())
                          : dithra.halftone(source.c_str(), job.method, 0, 0, 128, out.c_str());
        if (r != 0) std::fprintf(stderr, "%s: result %d\n", job.name, r);
        return r == 0;
    });
}

int run(bool native, const std::string& dir) {
    const std::string source = dir + "/source.bmp", out = dir + "/ours.bmp";
    const std::string timesFile = dir + "/magick-times.txt";
    // Generates the picture only when it is absent; the generated file then serves every later run
    // in both modes.
    if (!exists(source) && !makePicture(source)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    const Exports dithra = exportsOf();
    if (!dithra.gray || !dithra.halftone) {
        std::fprintf(stderr, "Dithra's exports are missing\n");
        return 1;
    }

    std::map<std::string, double> magick;
    if (native) {
        const char* env = std::getenv("MAGICK");
        // An empty MAGICK counts as unset.
        const std::string convert = env && *env ? env : "/usr/bin/convert";
        // Passes only if the program's version output mentions ImageMagick, so a different convert
        // fails here before any timing.
        const std::string check = convert + " -version 2>/dev/null | grep -q ImageMagick";
        if (std::system(check.c_str()) != 0) {
            std::fprintf(stderr, "%s is not ImageMagick\n", convert.c_str());
            return 1;
        }
        std::string kept;
        for (const Job& job : kJobs) {
            // The BMP3: prefix makes ImageMagick write a version 3 BMP; every run overwrites the
            // same magick.bmp.
            const std::string cmd = convert + " " + source + " " + job.magick + " BMP3:" + dir +
                                    "/magick.bmp";
            const double ms = bestMs(3, [&] { return std::system(cmd.c_str()) == 0; });
            if (ms < 0) {
                std::fprintf(stderr, "failed: %s\n", cmd.c_str());
                return 1;
            }
            magick[job.name] = ms;
            // Kept as one name=milliseconds line per job, the form the Wine branch parses.
            kept += std::string(job.name) + "=" + std::to_string(ms) + "\n";
        }
        // If the file cannot be written, the native run still reports, but a later Wine run stops
        // for lack of it.
        FILE* f = std::fopen(timesFile.c_str(), "w");
        if (f) {
            std::fputs(kept.c_str(), f);
            std::fclose(f);
        }
    } else {
        FILE* f = std::fopen(timesFile.c_str(), "r");
        if (!f) {
            std::fprintf(stderr, "no %s: run the native benchmark first\n", timesFile.c_str());
            return 1;
        }
        char line[256];
        // Lines longer than 255 characters would be split. The newline after the number does not
        // matter, since atof stops at it.
        while (std::fgets(line, sizeof line, f)) {
            if (char* eq = std::strchr(line, '=')) {
                *eq = 0;
                magick[line] = std::atof(eq + 1);
            }
        }
        std::fclose(f);
    }

    std::printf("%s build, %d x %d pixels, 24 bits (best of 5 ours, 3 ImageMagick)\n",
                native ? "native" : "Wine", kWidth, kHeight);
    std::printf("%-16s %12s %16s %8s\n", "conversion", "ours ms", "ImageMagick ms", "ratio");
    for (const Job& job : kJobs) {
        const double ours = timeOurs(dithra, job, source, out);
        if (ours < 0) return 1;
        // A job absent from the kept times shows 0 ms and a ratio of 0.
        const double theirs = magick.count(job.name) ? magick[job.name] : 0;
        // The ratio is ImageMagick's time over ours: 300 ms against 100 ms prints 3.0x, and
        // anything above 1 means ours was faster.
        std::printf("%-16s %12.1f %16.1f %7.1fx\n", job.name, ours, theirs, theirs / ours);
    }
    std::remove(out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks bad usage, keeping it apart from run's failure status of 1.
    if (argc != 3 || (std::strcmp(argv[1], "native") != 0 && std::strcmp(argv[1], "wine") != 0)) {
        std::fprintf(stderr, "usage: %s native|wine DIR\n", argv[0]);
        return 2;
    }
    return run(std::strcmp(argv[1], "native") == 0, argv[2]);
}
