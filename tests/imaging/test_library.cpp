// Dithra.dll as its callers use it: loaded by name, one conversion, freed again, for every
// picture. A load and a free must leave nothing behind, or a logo printed on every receipt
// wears the process down.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "bmp_fixture.h"
#include "leakcheck.h"

using namespace dtest;

namespace {

// The largest growth of private memory that still counts as nothing left behind over the
// passes below: the heap may keep a few pages it once used.
const std::size_t kMemorySlack = 1024 * 1024;

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(source, uniformBmp(40, 24, 24, 90).bytes());
        // Nothing else in this program holds the library: every load below is a real one.
        ASSERT_EQ(GetModuleHandleA("Dithra.dll"), nullptr);
    }

    // One conversion as the printer service object makes it.
    void convertOnce()
    {
        HMODULE module = LoadLibraryA("Dithra.dll");
        ASSERT_NE(module, nullptr);
        using Generic = void (*)();
        auto halftone = reinterpret_cast<BmpHalftoneProcFn>(
            reinterpret_cast<Generic>(GetProcAddress(module, "BmpHalftoneProc")));
        auto gray = reinterpret_cast<BmpGrayProcFn>(
            reinterpret_cast<Generic>(GetProcAddress(module, "BmpGrayProc")));
        ASSERT_NE(halftone, nullptr);
        ASSERT_NE(gray, nullptr);
        EXPECT_EQ(halftone(source.c_str(), 3, 10, -10, 128, output.c_str()), 0);
        EXPECT_EQ(gray(source.c_str(), 0, 0, output.c_str()), 0);
        EXPECT_EQ(halftone(missing.c_str(), 1, 0, 0, 0, output.c_str()), 3);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleA("Dithra.dll"), nullptr) << "the library stayed loaded";
    }

    TempDir dir;
    const std::string source = dir.path("logo.bmp");
    const std::string output = dir.path("tempbinary.bmp");
    const std::string missing = dir.path("missing.bmp");
};

TEST_F(Library, LoadingConvertingAndFreeingLeavesNothingBehind)
{
    // What the process makes once for good (Wine's own loader state) is there after the first.
    testsupport::LeakAllowance allowance;
    allowance.memorySlack = kMemorySlack;
    testsupport::expectNothingLeftBehind(10, 400, allowance, [&](int) {
        convertOnce();
        return !HasFatalFailure();
    });
}

}  // namespace
