#pragma once
// The test display runs no window manager, and Wine waits two seconds for one whenever a window it
// would manage goes away (each health dialog of the table): this program's windows are left
// unmanaged. Wine reads the setting as its display driver starts, with the program's first window
// (the test thread's apartment makes one as it starts): include this before anything that makes
// one.
#include <windows.h>

#include <cwchar>
#include <string>

namespace lifetime {

inline bool leaveWindowsUnmanaged() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const wchar_t* name = wcsrchr(path, L'\\');
  const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") +
                           (name ? name + 1 : path) + L"\\X11 Driver";
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const wchar_t no[] = L"N";
  const bool set = RegSetValueExW(h, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no),
                                  sizeof no) == ERROR_SUCCESS;
  RegCloseKey(h);
  return set;
}

inline const bool g_unmanagedWindows = leaveWindowsUnmanaged();

}  // namespace lifetime
