/*
 * Creates registry keys that live for one test, and reads and writes their values by root and
 * path, so no key handle stays open between calls. The constructor creates the key and closes it
 * at once. Each setter and getter names the key again by root and path, and the destructor deletes
 * the whole subtree. A moved-from object has an empty path and deletes nothing. uniqueName builds
 * names from the process id, the tick count and a per-process counter.
 */
#include "regkey.h"

#include <shlwapi.h>

#include <atomic>
#include <stdexcept>

namespace testsupport {

namespace {
std::runtime_error regError(const char* what, LONG rc) {
  return std::runtime_error(std::string(what) + " failed with " + std::to_string(rc));
}
}  // namespace

std::wstring uniqueName(const std::wstring& stem) {
  // The counter keeps names apart within one process when two calls fall in the same tick; it is
  // atomic so that threads can call this together.
  static std::atomic<unsigned> counter{0};
  return stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(++counter);
}

TestRegKey::TestRegKey(const std::wstring& parentPath, const std::wstring& name, bool unique,
                       HKEY root)
    : root_(root), name_(unique ? uniqueName(name) : name), path_(parentPath + L"\\" + name_) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr);
  // A throwing constructor leaves no object, so no destructor runs for a key that could not be
  // created.
  if (rc != ERROR_SUCCESS) throw regError("RegCreateKeyExW", rc);
  RegCloseKey(key);
}

TestRegKey TestRegKey::device(const std::wstring& deviceClass, const std::wstring& stem) {
  return TestRegKey(std::wstring(kServiceOposRoot) + L"\\" + deviceClass, stem);
}

TestRegKey::TestRegKey(TestRegKey&& other) noexcept
    : root_(other.root_), name_(std::move(other.name_)), path_(std::move(other.path_)) {
  // Emptying the source's path makes its destructor skip the delete, so the key is deleted once,
  // by the new owner.
  other.path_.clear();
}

TestRegKey::~TestRegKey() {
  // SHDeleteKeyW removes subkeys and values too; its result is ignored.
  if (!path_.empty()) SHDeleteKeyW(root_, path_.c_str());
}

void TestRegKey::setString(const std::wstring& value, const std::wstring& data) const {
  // An empty value name is passed as null, which names the key's default value; setDefault relies
  // on this. The size counts the terminating null: for example, "ab" gives (2 + 1) * 2 = 6 bytes.
  LONG rc = RegSetKeyValueW(root_, path_.c_str(), value.empty() ? nullptr : value.c_str(), REG_SZ,
                            data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) throw regError("RegSetKeyValueW", rc);
}

void TestRegKey::setStrings(const std::vector<std::pair<std::wstring, std::wstring>>& values) const {
  for (const auto& v : values) setString(v.first, v.second);
}

void TestRegKey::setDword(const std::wstring& value, DWORD data) const {
  LONG rc = RegSetKeyValueW(root_, path_.c_str(), value.c_str(), REG_DWORD, &data, sizeof data);
  if (rc != ERROR_SUCCESS) throw regError("RegSetKeyValueW", rc);
}

bool TestRegKey::hasValue(const std::wstring& value) const {
  // RRF_RT_ANY with no buffer only asks whether the value exists, whatever its type.
  return RegGetValueW(root_, path_.c_str(), value.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

std::pair<bool, std::wstring> TestRegKey::getString(const std::wstring& value) const {
  DWORD bytes = 0;
  // This first call only asks for the size in bytes.
  LONG rc = RegGetValueW(root_, path_.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                         &bytes);
  if (rc != ERROR_SUCCESS) return {false, L""};
  // One character more than the reported size: for example, 6 bytes give room for 4 characters.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  rc = RegGetValueW(root_, path_.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, &text[0], &bytes);
  if (rc != ERROR_SUCCESS) return {false, L""};
  // Cuts the string at the first null, dropping the terminator and the spare character.
  text.resize(wcslen(text.c_str()));
  return {true, text};
}

void TestRegKey::deleteValue(const std::wstring& value) const {
  // The result is ignored, so deleting a missing value is no error.
  RegDeleteKeyValueW(root_, path_.c_str(), value.c_str());
}

std::wstring installLocation() {
  wchar_t buf[MAX_PATH] = {};
  DWORD bytes = sizeof buf;
  LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE,
                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1",
                         L"InstallLocation", RRF_RT_REG_SZ, nullptr, buf, &bytes);
  if (rc != ERROR_SUCCESS) throw regError("reading InstallLocation", rc);
  return buf;
}

}  // namespace testsupport
