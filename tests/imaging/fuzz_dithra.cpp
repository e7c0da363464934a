// libFuzzer target: any file given to both exports, with settings drawn from its bytes.
#include "dithra.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Plain arrays: they outlive the exit handler that removes the files.
char scratchDir[] = "/tmp/dithra-fuzz-XXXXXX";
char inPath[64];
char outPath[64];

void cleanUp() {
    std::remove(inPath);
    std::remove(outPath);
    rmdir(scratchDir);
}

void makeScratch() {
    if (!mkdtemp(scratchDir)) std::abort();
    std::snprintf(inPath, sizeof inPath, "%s/in.bmp", scratchDir);
    std::snprintf(outPath, sizeof outPath, "%s/out.bmp", scratchDir);
    std::atexit(cleanUp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (makeScratch(), true);
    (void)ready;
    FILE* f = std::fopen(inPath, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    const int contrast = static_cast<int>(h % 511) - 255;
    const int brightness = static_cast<int>((h >> 9) % 511) - 255;
    const int threshold = static_cast<int>((h >> 18) % 256);

    BmpGrayProc(inPath, contrast, brightness, outPath);
    for (int method = 0; method < 4; ++method) {
        BmpHalftoneProc(inPath, method, contrast, brightness, threshold, outPath);
    }
    return 0;
}
