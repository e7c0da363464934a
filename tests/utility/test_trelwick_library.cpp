// Trelwick.dll loaded and freed again and again, as it is whenever the server that imports it
// is loaded and unloaded: a load, a log written through it and a free leave nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "leakcheck.h"
#include "tempdir.h"
#include "trelwick.h"

namespace {

// The largest growth of committed private memory that still means nothing was left behind: the
// heap may keep a few pages it once used.
const std::size_t kMemorySlack = 1024 * 1024;

std::wstring programFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

class TrelwickLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // This program imports Trelwick.dll itself: a copy under another name is loaded for real.
    ASSERT_TRUE(CopyFileW((programFolder() + L"Trelwick.dll").c_str(), copy.c_str(), FALSE));
  }
  void TearDown() override { DeleteFileW(copy.c_str()); }

  // One load: a log opened, two lines written, the log closed, the library freed.
  void useOnce() {
    HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_NE(module, nullptr);
    using Generic = void (*)();
    auto init = reinterpret_cast<int(TRELWICK_CALL*)(const LogModuleSettings*, TRELWICK_HANDLE*)>(
        reinterpret_cast<Generic>(GetProcAddress(module, "LOG_MODULE_INIT_Ex")));
    auto debug = reinterpret_cast<int(TRELWICK_CALL*)(TRELWICK_HANDLE, const char*, ...)>(
        reinterpret_cast<Generic>(GetProcAddress(module, "LOG_DEBUG")));
    auto destroy = reinterpret_cast<int(TRELWICK_CALL*)(TRELWICK_HANDLE*)>(
        reinterpret_cast<Generic>(GetProcAddress(module, "LOG_MODULE_DESTORY")));
    ASSERT_TRUE(init && debug && destroy);
    LogModuleSettings settings = {};
    const std::string path = narrowPath(logs.file(L"cycle.log"));
    std::strcpy(settings.path, path.c_str());
    settings.kind = 2;
    settings.level = 1;
    std::strcpy(settings.pattern, "%D %T %E %N %C");
    TRELWICK_HANDLE handle = nullptr;
    EXPECT_EQ(init(&settings, &handle), 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(debug(handle, "\tthread:%d %s\t", 7, "one line"), 0);
    EXPECT_EQ(debug(handle, "\tthread:%d %s\t", 7, std::string(3000, 'x').c_str()), 0);
    EXPECT_EQ(destroy(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(copy.c_str()), nullptr) << "the library stayed loaded";
  }

  static std::string narrowPath(const std::wstring& w) {
    char out[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
  }

  // The lines written into the dated files of the log.
  int linesWritten() const {
    int lines = 0;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(logs.file(L"*cycle.log.log").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
      const std::string text = testsupport::readFile(logs.file(found.cFileName));
      for (char c : text) lines += c == '\n' ? 1 : 0;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return lines;
  }

  testsupport::TempDir folder;
  testsupport::TempDir logs;
  const std::wstring copy = folder.file(L"TrelwickCopy.dll");
};

TEST_F(TrelwickLibrary, LoadingWritingAndFreeingLeavesNothingBehind) {
  const int passes = 300;
  testsupport::LeakAllowance allowance;
  allowance.memorySlack = kMemorySlack;
  testsupport::expectNothingLeftBehind(10, passes, allowance, [&](int) {
    useOnce();
    return !HasFatalFailure();
  });
  // Every line reached the file.
  EXPECT_EQ(linesWritten(), 2 * (passes + 10));
}

}  // namespace
