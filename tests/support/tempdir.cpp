/*
 * Gives a test its own folder under the temp path and removes it with its contents when the
 * TempDir object goes; the file also offers whole-file read, write and existence helpers. The
 * constructor names the folder with uniqueName and throws when it cannot get the temp path or
 * create the folder. The destructor walks the folder depth first, deleting files before removing
 * each folder.
 */
#include "tempdir.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

#include "regkey.h"

namespace testsupport {

namespace {
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  // dir ends in a backslash, so dir + "*" lists its entries and dir + name is a full path.
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // The entries for the folder itself and its parent are skipped, as recursing into them would
      // never end.
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full + L"\\");
      } else {
        // Clearing the attributes first lets DeleteFileW remove read-only files.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  // Runs after the contents are gone, since RemoveDirectoryW removes only an empty folder;
  // failures anywhere in the walk are ignored.
  RemoveDirectoryW(dir.c_str());
}
}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, base);
  // A result of MAX_PATH or more means the buffer was too small and the result is the size needed.
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  path_ = std::wstring(base) + uniqueName(L"ptest") + L"\\";
  if (!CreateDirectoryW(path_.c_str(), nullptr)) throw std::runtime_error("CreateDirectoryW failed");
}

TempDir::~TempDir() { removeTree(path_); }

std::string readFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open file for reading");
  std::string data;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  CloseHandle(h);
  return data;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces any existing file, and share mode 0 keeps others from opening it during
  // the write.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open file for writing");
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  // The handle is closed before the check, so a short write does not leave it open.
  if (!ok || put != bytes.size()) throw std::runtime_error("short write");
}

bool fileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testsupport
