// Registration of the server for the machine and for the current user alone (DllInstall): each
// writes exactly its keys, in its own place, and nothing in the other; and no drawer object
// without the installation folder's key. The program changes the machine for every program, so
// it runs alone (RUN_SERIAL), and it puts back what it changed.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawertest.h"

using namespace drawertest;
using printertest::serverFile;

namespace {

const wchar_t* const kLibId = L"{9D4C2700-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kPrinterClsid = L"{9D4C2710-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kDrawerClsid = L"{9D4C2720-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kAppId = L"{9D4C2790-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kDrawerIid = L"{9D4C2721-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kUserClasses = L"Software\\Classes";

std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// Every key below root\path and every value in them, one line each: "<key below path>|<value
// name, @ for the default>=<data>", or "<key>|" for a key without values; names upper-cased
// (the registry ignores their case), sorted. Empty when the key does not exist.
void dump(HKEY key, const std::wstring& below, std::vector<std::wstring>& lines) {
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  if (values == 0) lines.push_back(upper(below) + L"|");
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    BYTE data[2048] = {};
    DWORD dataLength = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataLength) !=
        ERROR_SUCCESS)
      break;
    std::wstring text = type == REG_SZ ? reinterpret_cast<wchar_t*>(data) : L"<not a string>";
    lines.push_back(upper(below) + L"|" + (nameLength ? upper(name) : L"@") + L"=" + text);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    dump(sub, below.empty() ? name : below + L"\\" + name, lines);
    RegCloseKey(sub);
  }
}

std::vector<std::wstring> tree(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> lines;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  dump(key, L"", lines);
  RegCloseKey(key);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> lines) {
  for (std::wstring& line : lines) {
    size_t bar = line.find(L'|');
    size_t eq = line.find(L'=', bar);
    line = upper(line.substr(0, eq == std::wstring::npos ? line.size() : eq)) +
           (eq == std::wstring::npos ? L"" : line.substr(eq));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The keys a class registers, and exactly what is in them.
struct ClassKeys {
  std::wstring path;
  std::vector<std::wstring> lines;
};

std::vector<ClassKeys> expectedKeys() {
  const std::wstring server = serverFile();
  std::vector<ClassKeys> keys = {
      {std::wstring(L"AppID\\") + kAppId, sorted({L"|@=Pravex"})},
      {L"AppID\\Pravex.DLL", sorted({std::wstring(L"|AppID=") + kAppId})},
  };
  struct Class {
    const wchar_t* progId;
    const wchar_t* description;
    const wchar_t* clsid;
  };
  for (const Class& c : {Class{L"VELK.OPOS.Printer", L"VELK OPOS Printer", kPrinterClsid},
                         Class{L"VELK.OPOS.Drawer", L"VELK OPOS Drawer", kDrawerClsid}}) {
    const std::wstring progId = c.progId;
    keys.push_back({progId + L".1", sorted({std::wstring(L"|@=") + c.description,
                                            std::wstring(L"CLSID|@=") + c.clsid})});
    keys.push_back({progId, sorted({std::wstring(L"|@=") + c.description,
                                    std::wstring(L"CLSID|@=") + c.clsid,
                                    L"CurVer|@=" + progId + L".1"})});
    keys.push_back({std::wstring(L"CLSID\\") + c.clsid,
                    sorted({std::wstring(L"|@=") + c.description,
                            L"ProgID|@=" + progId + L".1",
                            L"VersionIndependentProgID|@=" + progId,
                            L"Programmable|",
                            L"InprocServer32|@=" + server,
                            L"InprocServer32|ThreadingModel=Apartment",
                            std::wstring(L"TypeLib|@=") + kLibId})});
  }
  return keys;
}

// The type library's registration points at the server file.
bool typeLibraryIn(HKEY classes) {
  std::vector<std::wstring> lines = tree(classes, std::wstring(L"TypeLib\\") + kLibId);
  auto has = [&](const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  return has(L"1.0|@=Pravex 1.0 Type Library") && has(L"1.0\\0\\WIN32|@=" + serverFile());
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class Classes {
 public:
  explicit Classes(bool user) : key_(HKEY_CLASSES_ROOT), user_(user) {
    if (user) RegOpenKeyExW(HKEY_CURRENT_USER, kUserClasses, 0, KEY_READ, &key_);
  }
  ~Classes() {
    if (user_ && key_) RegCloseKey(key_);
  }
  Classes(const Classes&) = delete;
  Classes& operator=(const Classes&) = delete;

  // Every key of the server, exactly as expected.
  void expectRegistered() const {
    ASSERT_NE(key_, nullptr);
    for (const ClassKeys& k : expectedKeys()) {
      SCOPED_TRACE(narrow(k.path));
      EXPECT_EQ(tree(key_, k.path), k.lines);
    }
    EXPECT_TRUE(typeLibraryIn(key_));
    // The interfaces are known, so that calls can cross apartments.
    EXPECT_TRUE(keyExists(key_, std::wstring(L"Interface\\") + kDrawerIid));
  }

  // None of the server's keys (the shared parents may stay).
  void expectNone() const {
    if (!key_) return;
    for (const ClassKeys& k : expectedKeys())
      EXPECT_FALSE(keyExists(key_, k.path)) << narrow(k.path);
    EXPECT_FALSE(keyExists(key_, std::wstring(L"TypeLib\\") + kLibId));
  }

 private:
  HKEY key_;
  bool user_;
};

TEST(Registration, ForTheUserAndForTheMachineEachWriteExactlyTheirKeys) {
  printertest::ServerEntryPoints server;
  ASSERT_NE(server.install, nullptr);
  ASSERT_NE(server.unregisterServer, nullptr);
  const Classes machine(false);
  machine.expectRegistered();
  ASSERT_EQ(server.unregisterServer(), S_OK);
  machine.expectNone();

  // "user" in any case registers for the user alone.
  for (const wchar_t* line : {L"user", L"USER", L"uSeR"}) {
    SCOPED_TRACE(narrow(line));
    ASSERT_EQ(server.install(TRUE, line), S_OK);
    {
      const Classes user(true);
      user.expectRegistered();
    }
    machine.expectNone();
    ASSERT_EQ(server.install(FALSE, line), S_OK);
    const Classes user(true);
    user.expectNone();
  }

  // Anything else registers for the machine: nothing may follow "user", not even a blank.
  for (const wchar_t* line : {L"user ", L"users", L"", static_cast<const wchar_t*>(nullptr)}) {
    SCOPED_TRACE(line ? "<" + narrow(line) + ">" : "null");
    ASSERT_EQ(server.install(TRUE, line), S_OK);
    machine.expectRegistered();
    {
      const Classes user(true);
      user.expectNone();
    }
    ASSERT_EQ(server.install(FALSE, line), S_OK);
    machine.expectNone();
  }

  // The machine's registration as the run made it, and objects made from it.
  ASSERT_EQ(server.registerServer(), S_OK);
  machine.expectRegistered();
  DrawerObject d;
  EXPECT_TRUE(d.create()) << std::hex << d.so.lastHr();
}

TEST(Registration, WithoutTheInstallationFolderNoDrawerIsMade) {
  const wchar_t* const uninstall =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1";
  const std::wstring folder = testsupport::installLocation();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstall), ERROR_SUCCESS);
  LateBound so = LateBound::create(kDrawerProgId);
  EXPECT_FALSE(so);
  EXPECT_EQ(so.lastHr(), E_FAIL);
  // Put back as the installer left it.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, uninstall, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_TRUE(LateBound::create(kDrawerProgId));
}

}  // namespace
