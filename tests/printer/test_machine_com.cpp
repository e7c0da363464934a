// What changes the machine for every program: unregistering the server and the installation
// folder's key. The program runs alone (RUN_SERIAL) and puts back what it changed.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <string>

#include "printertest.h"
#include "tempdir.h"

using namespace printertest;

namespace {

const wchar_t* const kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1";
const wchar_t* const kPrinterClsidKey = L"CLSID\\{9D4C2710-3B6E-4A91-8C2D-5E07F19A62B4}";

bool classesKeyExists(const wchar_t* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(Machine, UnregisterRemovesTheServersEntriesAndRegisterPutsThemBack) {
  ServerEntryPoints server;
  ASSERT_NE(server.registerServer, nullptr);
  ASSERT_NE(server.unregisterServer, nullptr);

  const wchar_t* const removed[] = {
      L"VELK.OPOS.Printer",
      L"VELK.OPOS.Printer.1",
      kPrinterClsidKey,
      L"AppID\\{9D4C2790-3B6E-4A91-8C2D-5E07F19A62B4}",
      L"AppID\\Pravex.DLL",
      L"TypeLib\\{9D4C2700-3B6E-4A91-8C2D-5E07F19A62B4}",
  };
  for (const wchar_t* key : removed) ASSERT_TRUE(classesKeyExists(key)) << narrow(key);

  ASSERT_EQ(server.unregisterServer(), S_OK);
  for (const wchar_t* key : removed) EXPECT_FALSE(classesKeyExists(key)) << narrow(key);
  // What other servers share stays.
  EXPECT_TRUE(classesKeyExists(L"AppID"));
  EXPECT_TRUE(classesKeyExists(L"CLSID"));
  CLSID clsid;
  EXPECT_NE(CLSIDFromProgID(kProgId, &clsid), S_OK);
  EXPECT_FALSE(LateBound::create(kProgId));
  // Nothing left to remove is no failure.
  EXPECT_EQ(server.unregisterServer(), S_OK);

  ASSERT_EQ(server.registerServer(), S_OK);
  for (const wchar_t* key : removed) EXPECT_TRUE(classesKeyExists(key)) << narrow(key);
  // Registering again rewrites the class's key whole, leaving nothing of before.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT,
                            (std::wstring(kPrinterClsidKey) + L"\\Stale").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  ASSERT_EQ(server.registerServer(), S_OK);
  EXPECT_FALSE(classesKeyExists((std::wstring(kPrinterClsidKey) + L"\\Stale").c_str()));

  PrinterObject p;
  EXPECT_TRUE(p.create()) << std::hex << p.so.lastHr();
}

// The uninstall key as the installer left it, put back whatever a test did to it.
class InstallFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ,
                           nullptr, data, &bytes),
              ERROR_SUCCESS);
    original_ = data;
  }
  void TearDown() override { store(original_, true); }

  // Stores the value, with or without its terminator.
  void store(const std::wstring& folder, bool terminated) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD bytes = static_cast<DWORD>((folder.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    RegSetValueExW(key, L"InstallLocation", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(folder.c_str()), bytes);
    RegCloseKey(key);
  }

  // Opens an entry with tracing on and answers whether its trace file is in folder's
  // "Printerlog\".
  bool tracesInto(const std::wstring& folder) {
    PrinterObject p;
    if (!p.create()) return false;
    TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, 79, L"PtrFolder");
    const std::wstring file = testsupport::uniqueName(L"folder");
    entry.setString(L"TraceFile", file);
    if (p.open(entry) != 0) return false;
    p.close();
    WIN32_FIND_DATAW found;
    // The trace writer puts the date before the name.
    HANDLE h = FindFirstFileW((folder + L"\\Printerlog\\*" + file + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
  }

  std::wstring original_;
};

TEST_F(InstallFolder, WithoutTheKeyNoObjectIsMade) {
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey), ERROR_SUCCESS);
  LateBound so = LateBound::create(kProgId);
  EXPECT_FALSE(so);
  EXPECT_EQ(so.lastHr(), E_FAIL);
  store(original_, true);
  EXPECT_TRUE(LateBound::create(kProgId));
}

TEST_F(InstallFolder, StoredWithoutItsSeparatorOrItsTerminator) {
  testsupport::TempDir dir;
  std::wstring folder = dir.path().substr(0, dir.path().size() - 1);  // no closing backslash
  store(folder, true);
  EXPECT_TRUE(tracesInto(folder));
  store(folder + L"\\", false);
  EXPECT_TRUE(tracesInto(folder));
  store(folder, false);
  EXPECT_TRUE(tracesInto(folder));
}

}  // namespace
