// The fixtures every later test stands on: they must touch the real registry and file system of
// the run's prefix and leave nothing behind.
#include <gtest/gtest.h>
#include <windows.h>

#include "leaks.h"
#include "regkey.h"
#include "tempdir.h"

using namespace testsupport;

// The seeded install location has to be an existing directory ending in a backslash; an empty
// string fails the assertion first, so back() is never called on it.
TEST(Prefix, InstallLocationIsSeededWithTrailingBackslash) {
  std::wstring dir = installLocation();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), L'\\');
  DWORD attrs = GetFileAttributesW(dir.c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The key and its child live only in the inner block; once both are destroyed, opening the saved
// path under HKEY_LOCAL_MACHINE must give ERROR_FILE_NOT_FOUND, so the removal takes the subkey
// along with it.
TEST(RegKeyFixture, DeviceEntryIsRealAndRemovedWithSubkeys) {
  std::wstring path;
  {
    TestRegKey key = TestRegKey::device(L"POSPrinter", L"fixture");
    path = key.path();
    key.setStrings({{L"Model", L"ZEB-M21"}, {L"IOType", L"Ethernet"}});
    key.setDefault(L"VELK.OPOS.Printer");
    TestRegKey child(key.path(), L"child", false);
    auto model = key.getString(L"model");  // names ignore case
    EXPECT_TRUE(model.first);
    EXPECT_EQ(model.second, L"ZEB-M21");
    EXPECT_EQ(key.getString(L"").second, L"VELK.OPOS.Printer");
    // A value that was never written answers with false in first.
    EXPECT_FALSE(key.getString(L"Missing").first);
  }
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

// Two calls with the same prefix must not give the same name.
TEST(RegKeyFixture, UniqueNamesDiffer) {
  EXPECT_NE(uniqueName(L"a"), uniqueName(L"a"));
}

TEST(TempDirFixture, FilesRoundTripAndFolderIsRemoved) {
  std::wstring dir;
  {
    TempDir tmp;
    dir = tmp.path();
    // The length 6 is given explicitly so the leading zero byte stays in the string instead of
    // ending it.
    std::string bytes("\x00\x0a\xff" "abc", 6);
    writeFile(tmp.file(L"a.bin"), bytes);
    EXPECT_EQ(readFile(tmp.file(L"a.bin")), bytes);
    // A subfolder that holds a file means the folder's removal has to recurse.
    CreateDirectoryW(tmp.file(L"sub").c_str(), nullptr);
    writeFile(tmp.file(L"sub\\b.bin"), "x");
  }
  EXPECT_FALSE(fileExists(dir));
}

// Thread body that blocks until the event passed as its argument is set, which keeps one extra
// thread alive while a snapshot is taken.
static DWORD WINAPI waitForEvent(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

TEST(ResourceSnapshot, SeesCommittedMemory) {
  // Committing 4 MiB must raise privateBytes by at least that much; once the block is released,
  // the count falls back below before + size.
  const size_t size = 4 * 1024 * 1024;
  ResourceSnapshot before = ResourceSnapshot::take();
  ASSERT_GT(before.privateBytes, 0u);
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(ResourceSnapshot::take().privateBytes, before.privateBytes + size);
  VirtualFree(block, 0, MEM_RELEASE);
  EXPECT_LT(ResourceSnapshot::take().privateBytes, before.privateBytes + size);
}

TEST(ResourceSnapshot, SeesAThreadAndAHandle) {
  ResourceSnapshot before = ResourceSnapshot::take();
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, waitForEvent, stop, 0, nullptr);
  ResourceSnapshot during = ResourceSnapshot::take();
  // The created thread adds exactly one, and freshHandle differs from before while the event and
  // thread handles are open.
  EXPECT_EQ(during.threads, before.threads + 1);
  EXPECT_NE(during.freshHandle, before.freshHandle);
  SetEvent(stop);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(stop);
  // The thread can linger after its handle is closed, so the count is polled for up to 2000 ms;
  // with both handles closed, freshHandle must match before again.
  EXPECT_EQ(waitForThreadCount(before.threads, 2000), before.threads);
  EXPECT_EQ(ResourceSnapshot::take().freshHandle, before.freshHandle);
}
