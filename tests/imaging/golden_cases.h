// A fixed set of generated sources and settings whose outputs the Windows build must write
// byte for byte as the native build does.
#pragma once

#include "bmp_fixture.h"

#include <string>
#include <vector>

namespace dtest {

struct GoldenSource {
    std::string name;
    Bytes bytes;
};

struct GoldenCase {
    std::string name;    // output file name, unique
    size_t source;       // index into goldenSources()
    bool halftone;
    int method, contrast, brightness, threshold;
};

const std::vector<GoldenSource>& goldenSources();
std::vector<GoldenCase> goldenCases();

}  // namespace dtest
