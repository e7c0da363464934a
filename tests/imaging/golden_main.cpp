// imaging_golden write DIR    converts every golden case into DIR (native build)
// imaging_golden compare DIR  converts them again and compares with DIR byte for byte
//                             (Windows build; exit code 77 when DIR was never written)
// imaging_golden seeds DIR    writes the generated sources, the fuzz target's starting corpus
#include "golden_cases.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace dtest;

namespace {

// The source is rewritten for every case and the output removed first, so a failed conversion
// leaves no file from an earlier case; returns the export's result code.
int convert(const GoldenCase& c, const TempDir& scratch, const std::string& out) {
    const std::string in = scratch.path("source.bmp");
    writeFile(in, goldenSources()[c.source].bytes);
    std::remove(out.c_str());
    return c.halftone ? api().halftone(in.c_str(), c.method, c.contrast, c.brightness, c.threshold,
                                       out.c_str())
                      : api().gray(in.c_str(), c.contrast, c.brightness, out.c_str());
}

std::string join(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

int write(const std::string& dir) {
    // Wipes the folder so that no output of a dropped case survives.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TempDir scratch;
    std::string manifest;
    for (const GoldenCase& c : goldenCases()) {
        // Stops at the first nonzero result; since cases.txt is written only at the end, an
        // aborted run leaves no manifest, and compare then reports a skip.
        if (const int r = convert(c, scratch, join(dir, c.name + ".bmp")); r != 0) {
            std::fprintf(stderr, "%s: result %d\n", c.name.c_str(), r);
            return 1;
        }
        // The manifest lists case names in generation order, which compare checks exactly.
        manifest += c.name + "\n";
    }
    writeFile(join(dir, "cases.txt"), Bytes(manifest.begin(), manifest.end()));
    std::printf("wrote %zu outputs to %s\n", goldenCases().size(), dir.c_str());
    return 0;
}

int compare(const std::string& dir) {
    const Bytes manifest = readFile(join(dir, "cases.txt"));
    // A missing or empty manifest means the native outputs were never written; 77 reports the run
    // as skipped.
    if (manifest.empty()) {
        std::printf("no native outputs in %s (run scripts/test-native first): skipped\n", dir.c_str());
        return 77;
    }
    TempDir scratch;
    std::string names;
    int mismatches = 0;
    for (const GoldenCase& c : goldenCases()) {
        // Every case reuses the same scratch output file, which convert removes before each
        // conversion.
        const std::string out = scratch.path("out.bmp");
        const int r = convert(c, scratch, out);
        const Bytes ours = readFile(out), native = readFile(join(dir, c.name + ".bmp"));
        // A nonzero result, a missing native file or any byte difference counts as a mismatch. The
        // loop carries on, so every differing case gets listed.
        if (r != 0 || native.empty() || ours != native) {
            std::printf("%s: result %d, %zu bytes here, %zu bytes native\n", c.name.c_str(), r,
                        ours.size(), native.size());
            ++mismatches;
        }
        names += c.name + "\n";
    }
    // A reordered, added or dropped case makes the name lists differ and adds one more mismatch.
    if (Bytes(names.begin(), names.end()) != manifest) {
        std::printf("the native run had another set of cases\n");
        ++mismatches;
    }
    std::printf("%zu outputs compared, %d differ\n", goldenCases().size(), mismatches);
    return mismatches == 0 ? 0 : 1;
}

int seeds(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const GoldenSource& s : goldenSources()) {
        // Only sources up to 4096 bytes become seeds; the 2050 by 3 picture at 24 bits, with
        // 6152-byte rows, is left out.
        if (s.bytes.size() <= 4096) writeFile(join(dir, s.name + ".bmp"), s.bytes);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s write|compare|seeds DIR\n", argv[0]);
        return 2;
    }
    // Exceptions from file writes or folder operations end the run with 1; usage errors and
    // unknown modes return 2.
    try {
        if (!std::strcmp(argv[1], "write")) return write(argv[2]);
        if (!std::strcmp(argv[1], "compare")) return compare(argv[2]);
        if (!std::strcmp(argv[1], "seeds")) return seeds(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
