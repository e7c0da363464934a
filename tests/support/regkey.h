#pragma once
// A device entry (or any key) of the real registry that exists for the life of one test.
#include <windows.h>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Where the OPOS control objects look for device entries.
inline const wchar_t* const kServiceOposRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS";

// A name no other test (in this or another process) uses at the same time.
std::wstring uniqueName(const std::wstring& stem);

class TestRegKey {
 public:
  // Creates HKLM\<parentPath>\<name> (the name made unique when `unique` is set) and deletes the
  // whole subtree again when the object goes.
  TestRegKey(const std::wstring& parentPath, const std::wstring& name, bool unique = true,
             HKEY root = HKEY_LOCAL_MACHINE);
  // A device entry under ServiceOPOS\<deviceClass> ("POSPrinter", "CashDrawer").
  static TestRegKey device(const std::wstring& deviceClass, const std::wstring& stem);
  TestRegKey(TestRegKey&& other) noexcept;
  TestRegKey(const TestRegKey&) = delete;
  TestRegKey& operator=(const TestRegKey&) = delete;
  ~TestRegKey();

  const std::wstring& name() const { return name_; }  // the key's own name
  const std::wstring& path() const { return path_; }  // below the root
  HKEY root() const { return root_; }

  void setString(const std::wstring& value, const std::wstring& data) const;
  void setStrings(const std::vector<std::pair<std::wstring, std::wstring>>& values) const;
  void setDword(const std::wstring& value, DWORD data) const;
  void setDefault(const std::wstring& data) const { setString(L"", data); }
  bool hasValue(const std::wstring& value) const;
  // The string value, or an empty optional-like pair (found flag, text).
  std::pair<bool, std::wstring> getString(const std::wstring& value) const;
  void deleteValue(const std::wstring& value) const;

 private:
  HKEY root_;
  std::wstring name_;
  std::wstring path_;
};

// The installation folder seeded by the test command (ends in a backslash).
std::wstring installLocation();

}  // namespace testsupport
