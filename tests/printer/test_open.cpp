// OpenService and Close of the printer service object through the registered server: every way
// an open fails (ResultCode and OpenResult), each followed by a clean open of the same object; the
// values written back into the entry; the control object's reference count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printertest.h"
#include "tempdir.h"

using namespace printertest;

namespace {

const int kAddress = 65;  // 127.0.0.65
const char* const kModel = "ZEB-M21";

// Each test starts from a created object and baseRefs, the control object's reference count before
// any open. A refused open and each close must bring the count back to it.
class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    baseRefs = p.co->refCount();
  }

  // A clean open and close of the same object, with the control object's count back after it.
  void expectCleanOpen() {
    SCOPED_TRACE("clean open");
    EXPECT_EQ(p.open(entry), 0);
    EXPECT_EQ(p.openResult(), 0);
    // State 2 after a successful open, the same value the failure loop expects after each refused
    // open.
    EXPECT_EQ(p.so.getNumber(kState), 2);
    EXPECT_EQ(p.close(), 0);
    // Close must give back every reference the open took on the control object.
    EXPECT_EQ(p.co->refCount(), baseRefs);
  }

  // Built in declaration order, so the printer exists before the server that takes it, and the
  // entry names the same model and address.
  printersim::Printer printer{kModel};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry(kModel, Line::Tcp, kAddress, L"PtrOpen");
  PrinterObject p;
  ULONG baseRefs = 0;
};

// One way to fail: what the case breaks, how the open is called, what it answers, and how the
// entry is mended for the clean open that follows.
struct Failure {
  const char* name;
  // Each case changes the entry through breakEntry and undoes it through mend. The clean open that
  // follows proves mend left a working entry.
  std::function<void(const TestRegKey&)> breakEntry;
  std::function<long(PrinterObject&, const TestRegKey&)> openWith;
  long resultCode;
  long openResult;
  std::function<void(const TestRegKey&)> mend;
};

// Defaults for cases that call OpenService the ordinary way or change nothing in the entry.
long openNormally(PrinterObject& p, const TestRegKey& entry) { return p.open(entry); }
void nothing(const TestRegKey&) {}

TEST_F(Open, EveryFailureThenACleanOpen) {
  // All argument faults give 106 and all entry faults 104. Only a missing entry and an unknown
  // model report kOpenResultConfig; the rest report kOpenResultFailed. Class names compare
  // case-sensitively. The mend for a missing Model writes it in lower case, which is accepted.
  const std::vector<Failure> failures = {
      {"null class", nothing,
       [](PrinterObject& p, const TestRegKey& e) {
         // Calls OpenService directly to pass a null class name; the next two cases pass a null
         // device name and a null control object.
         return p.so.call(L"OpenService", {testsupport::Arg::nullText(), e.name(), p.co}).asLong();
       },
       106, kOpenResultFailed, nothing},
      {"null name", nothing,
       [](PrinterObject& p, const TestRegKey&) {
         return p.so.call(L"OpenService", {L"POSPrinter", testsupport::Arg::nullText(), p.co})
             .asLong();
       },
       106, kOpenResultFailed, nothing},
      {"null control object", nothing,
       [](PrinterObject& p, const TestRegKey& e) {
         return p.so.call(L"OpenService", {L"POSPrinter", e.name(), nullptr}).asLong();
       },
       106, kOpenResultFailed, nothing},
      {"drawer class", nothing,
       [](PrinterObject& p, const TestRegKey& e) { return p.open(e.name(), L"CashDrawer"); }, 106,
       kOpenResultFailed, nothing},
      {"class in other case", nothing,
       [](PrinterObject& p, const TestRegKey& e) { return p.open(e.name(), L"posprinter"); }, 106,
       kOpenResultFailed, nothing},
      {"no such entry", nothing,
       [](PrinterObject& p, const TestRegKey& e) { return p.open(e.name() + L"_none"); }, 104,
       kOpenResultConfig, nothing},
      {"Model missing", [](const TestRegKey& e) { e.deleteValue(L"Model"); }, openNormally, 104,
       kOpenResultFailed, [](const TestRegKey& e) { e.setString(L"Model", L"zeb-m21"); }},
      {"Model unknown", [](const TestRegKey& e) { e.setString(L"Model", L"ZEB-M99"); },
       openNormally, 104, kOpenResultConfig,
       [](const TestRegKey& e) { e.setString(L"Model", L"ZEB-M21"); }},
      {"an option missing", [](const TestRegKey& e) { e.deleteValue(L"OptionRightMargin"); },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.setString(L"OptionRightMargin", L"0"); }},
      {"an option empty", [](const TestRegKey& e) { e.setString(L"OptionDefaultCharacterSet", L""); },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.setString(L"OptionDefaultCharacterSet", L"437"); }},
      {"an option of another type",
       [](const TestRegKey& e) {
         // Deleted first, then written as a DWORD, so the option exists but is not a string.
         e.deleteValue(L"OptionLineWidth");
         e.setDword(L"OptionLineWidth", 80);
       },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.setString(L"OptionLineWidth", L"80"); }},
      {"EscChar not a number", [](const TestRegKey& e) { e.setString(L"EscChar", L"zz"); },
       openNormally, 104, kOpenResultFailed, [](const TestRegKey& e) { e.deleteValue(L"EscChar"); }},
      {"AsyncBlock negative", [](const TestRegKey& e) { e.setString(L"AsyncBlock", L"-3"); },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.deleteValue(L"AsyncBlock"); }},
      {"IOType unknown", [](const TestRegKey& e) { e.setString(L"IOType", L"Serial"); },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.setString(L"IOType", L"Ethernet"); }},
      {"EthIPAddr invalid", [](const TestRegKey& e) { e.setString(L"EthIPAddr", L"127.0.0.300"); },
       openNormally, 104, kOpenResultFailed,
       [](const TestRegKey& e) { e.setString(L"EthIPAddr", L"127.0.0.65"); }},
  };

  // The cases share one entry and one object, so each mend must undo its break before the next
  // case.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.breakEntry(entry);
    EXPECT_EQ(f.openWith(p, entry), f.resultCode);
    EXPECT_EQ(p.so.resultCode(), f.resultCode);
    EXPECT_EQ(p.openResult(), f.openResult);
    EXPECT_EQ(p.so.getNumber(kState), 2) << "State stays as before any open";
    // A failed open holds nothing: not the control object, not the device name.
    EXPECT_EQ(p.co->refCount(), baseRefs);
    f.mend(entry);
    expectCleanOpen();
  }
}

TEST_F(Open, ControlObjectWithoutAnEventMember) {
  for (const wchar_t* member : {L"SOError", L"SOOutputComplete", L"SOStatusUpdate"}) {
    SCOPED_TRACE(narrow(member));
    // One event member at a time is hidden from the fake control object. Each alone fails the open
    // with kOpenResultBadInterface, and it is restored before the clean open.
    p.co->setKnown(member, false);
    EXPECT_EQ(p.open(entry), 104);
    EXPECT_EQ(p.openResult(), kOpenResultBadInterface);
    EXPECT_EQ(p.co->refCount(), baseRefs);
    p.co->setKnown(member, true);
    expectCleanOpen();
  }
  // The data and direct-I/O members and the two properties are not needed.
  for (const wchar_t* member :
       {L"SOData", L"SODirectIO", L"ControlObjectDescription", L"ControlObjectVersion"})
    p.co->setKnown(member, false);
  // Those four stay hidden for the clean open; the fixture is rebuilt for the next test.
  expectCleanOpen();
}

TEST_F(Open, DeviceNameAlreadyOpenedByAnotherObject) {
  ASSERT_EQ(p.open(entry), 0);
  PrinterObject second;
  ASSERT_TRUE(second.create());
  const ULONG secondRefs = second.co->refCount();
  // Refused with 104 and kOpenResultFailed rather than the config result; the second object's
  // count is untouched.
  EXPECT_EQ(second.open(entry), 104);
  EXPECT_EQ(second.openResult(), kOpenResultFailed);
  EXPECT_EQ(second.co->refCount(), secondRefs);
  // The first keeps its device.
  EXPECT_EQ(p.claim(), 0);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_EQ(p.close(), 0);
  // Once the first has closed, the same entry opens on the second object.
  EXPECT_EQ(second.open(entry), 0);
  EXPECT_EQ(second.close(), 0);
}

TEST_F(Open, OneEntryUnderAnotherSpellingIsNoDeviceName) {
  const std::wstring name = entry.name();
  const std::vector<std::pair<const char*, std::wstring>> spellings = {
      {"trailing backslash", name + L"\\"},
      {"leading backslash", L"\\" + name},
      {"backslash inside", L"POSPrinter\\" + name},
      {"embedded NUL and junk", name + std::wstring(1, L'\0') + L"junk"},
      {"trailing NUL", name + std::wstring(1, L'\0')},
      {"control character", name + L"\t"},
      {"empty", L""},
  };
  // Refused as a missing entry would be, whether or not the entry is open under its own name.
  for (bool firstOpen : {true, false}) {
    // The first pass holds the entry open under its own name and closes it at the end, so the
    // second pass runs with it closed.
    if (firstOpen) {
      ASSERT_EQ(p.open(entry), 0);
    }
    for (const auto& s : spellings) {
      SCOPED_TRACE(std::string(s.first) + (firstOpen ? ", entry open" : ", entry closed"));
      // A fresh object for each spelling, so one refusal cannot bear on the next.
      PrinterObject second;
      ASSERT_TRUE(second.create());
      const ULONG secondRefs = second.co->refCount();
      EXPECT_EQ(second.open(s.second), 104);
      EXPECT_EQ(second.so.resultCode(), 104);
      EXPECT_EQ(second.openResult(), kOpenResultConfig);
      EXPECT_EQ(second.co->refCount(), secondRefs);
    }
    if (firstOpen) {
      // The entry's own object keeps its device to itself.
      EXPECT_EQ(p.claim(), 0);
      EXPECT_EQ(p.enable(), 0);
      EXPECT_EQ(p.close(), 0);
    }
  }
  expectCleanOpen();
}

TEST_F(Open, OpenOnAnOpenObjectChangesNothingButOpenResult) {
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  const std::wstring deviceName = p.so.getString(kDeviceName);
  // A successful open writes Version into its entry, so this value's absence shows that this entry
  // was never opened.
  TestRegKey other = printerEntry("ZOK-D20", Line::Tcp, kAddress, L"PtrOther");
  // A second open on an open, claimed object is refused with 106, and only OpenResult changes.
  EXPECT_EQ(p.open(other), 106);
  EXPECT_EQ(p.openResult(), kOpenResultFailed);
  // Still the first device, claimed and usable.
  EXPECT_EQ(p.so.getString(kDeviceName), deviceName);
  EXPECT_EQ(p.so.getNumber(kClaimed), 1);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_EQ(p.close(), 0);
  // The other entry was never touched by the refused open.
  EXPECT_FALSE(other.hasValue(L"Version"));
}

TEST_F(Open, CloseBeforeOpenAndTwice) {
  // Close before any open and a second close are both refused with 101, and neither stops a later
  // open.
  EXPECT_EQ(p.close(), 101);
  ASSERT_EQ(p.open(entry), 0);
  EXPECT_EQ(p.close(), 0);
  EXPECT_EQ(p.close(), 101);
  expectCleanOpen();
}

TEST_F(Open, ModelTextsAfterOpen) {
  entry.setString(L"Model", L"zok-d20");  // model names ignore case
  ASSERT_EQ(p.open(entry), 0);
  // The texts follow the model in upper case, whatever case the entry used.
  EXPECT_EQ(p.so.getString(kDeviceName), L"ZOK-D20 Printer");
  EXPECT_EQ(p.so.getString(kDeviceDescription), L"VELK ZOK-D20 POS Printer");
  EXPECT_EQ(p.so.getNumber(kServiceObjectVersion), 1013001);
  EXPECT_EQ(p.so.getNumber(kCapPowerReporting), 1);
  EXPECT_EQ(p.close(), 0);
}

// ---- the trace file ---------------------------------------------------------------------------

// Files whose names hold `name` in `folder` (ending in a backslash).
std::vector<std::wstring> filesNamed(const std::wstring& folder, const std::wstring& name) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  // Wildcards on both sides of name also match names with something before it, such as a date. A
  // missing folder or no match gives an empty list.
  HANDLE h = FindFirstFileW((folder + L"*" + name + L"*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    found.push_back(folder + data.cFileName);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return found;
}

// The folder above `folder` (both ending in a backslash); the root stays itself.
std::wstring parentOf(const std::wstring& folder) {
  const size_t cut = folder.find_last_of(L'\\', folder.size() - 2);
  return cut == std::wstring::npos ? folder : folder.substr(0, cut + 1);
}

TEST_F(Open, ATraceFileNameThatLeavesTheLogFolderFallsBackToTheDefault) {
  const std::wstring logFolder = testsupport::installLocation() + L"Printerlog\\";
  const std::wstring unique = testsupport::uniqueName(L"escape");
  // Each name tries a way out of the log folder: parent steps, a subfolder with either separator,
  // a drive-relative name, a drive root, and a name starting with two dots.
  const std::vector<std::wstring> names = {
      L"..\\..\\..\\" + unique + L".log", L"..\\" + unique, L"sub\\" + unique,
      L"sub/" + unique,  L"C:" + unique,  L"C:\\" + unique,
      L".." + unique,
  };
  // Joins the text of every file whose name holds default.log, in the order the search finds them.
  auto defaultText = [&] {
    std::string text;
    for (const std::wstring& file : filesNamed(logFolder, L"default.log"))
      text += testsupport::readFile(file);
    return text;
  };
  for (const std::wstring& name : names) {
    SCOPED_TRACE(narrow(name));
    entry.setString(L"TraceFile", name);
    // The lines go to the default file, the refused name with them.
    EXPECT_TRUE(lineLands(
        [&] {
          // An ASSERT here only leaves the lambda.
          ASSERT_EQ(p.open(entry), 0);
          EXPECT_EQ(p.close(), 0);
        },
        defaultText,
        "BaseCO.ReadTraceConfig Invalid 'TraceFile' value <" + narrow(name) +
            ">; set default of default.log"));

    // Nothing by that name anywhere from the log folder up to the drive's root, nor on the
    // drive's current folder.
    for (std::wstring folder = logFolder;; folder = parentOf(folder)) {
      EXPECT_THAT(filesNamed(folder, unique), ::testing::IsEmpty()) << narrow(folder);
      if (parentOf(folder) == folder) break;
    }
    wchar_t current[MAX_PATH] = {};
    // C:. resolves to drive C's current folder, where a drive-relative name such as C:unique would
    // land.
    GetFullPathNameW(L"C:.", MAX_PATH, current, nullptr);
    EXPECT_THAT(filesNamed(std::wstring(current) + L"\\", unique), ::testing::IsEmpty());
    EXPECT_THAT(filesNamed(logFolder + L"sub\\", unique), ::testing::IsEmpty());
  }
  // Leaves the entry without a trace file name.
  entry.deleteValue(L"TraceFile");
}

// ---- write-backs ------------------------------------------------------------------------------

std::wstring serverPath() {
  wchar_t path[MAX_PATH] = {};
  // RegQueryValueW takes the size in bytes. On failure, path stays zeroed and the caller's
  // ASSERT_FALSE catches the empty result.
  LONG size = sizeof path;
  RegQueryValueW(HKEY_CLASSES_ROOT,
                 L"CLSID\\{9D4C2710-3B6E-4A91-8C2D-5E07F19A62B4}\\InprocServer32", path, &size);
  return path;
}

struct WriteBack {
  const wchar_t* name;
  const wchar_t* stored;   // nullptr: the value is missing
  const wchar_t* written;
};

TEST_F(Open, WritesBackItsValues) {
  // A missing value gets its default. FastSynch turns false into False and the other texts here
  // into True, while MarkFeed takes t as True and yes as False. EscChar is written as two
  // upper-case hex digits, with 1B and 100 replaced by 00. AsyncBlock accepts 0x hex and replaces
  // 0 with 10.
  const std::vector<WriteBack> cases = {
      {L"FastSynch", nullptr, L"True"},
      {L"FastSynch", L"yes", L"True"},
      {L"FastSynch", L"false", L"False"},
      {L"FastSynch", L"Tuesday", L"True"},
      {L"EscChar", nullptr, L"00"},
      {L"EscChar", L"7C", L"7C"},
      {L"EscChar", L"7e", L"7E"},
      {L"EscChar", L"1B", L"00"},
      {L"EscChar", L"100", L"00"},
      {L"AsyncBlock", nullptr, L"10"},
      {L"AsyncBlock", L"0x14", L"20"},
      {L"AsyncBlock", L"0", L"10"},
      {L"AsyncBlock", L"25", L"25"},
      {L"MarkFeed", nullptr, L"False"},
      {L"MarkFeed", L"t", L"True"},
      {L"MarkFeed", L"yes", L"False"},
  };
  for (const WriteBack& c : cases) {
    SCOPED_TRACE(narrow(c.name) + " " + (c.stored ? narrow(c.stored) : "(missing)"));
    if (c.stored)
      entry.setString(c.name, c.stored);
    else
      entry.deleteValue(c.name);
    ASSERT_EQ(p.open(entry), 0);
    // Read while the object is still open, right after the open wrote it back.
    EXPECT_EQ(entry.getString(c.name).second, c.written);
    EXPECT_EQ(p.close(), 0);
    // Removed after each case, so the next case starts from a missing value unless it stores one.
    entry.deleteValue(c.name);
  }

  ASSERT_EQ(p.open(entry), 0);
  const std::wstring server = serverPath();
  ASSERT_FALSE(server.empty());
  // Service holds the same path as the class's registered in-process server.
  EXPECT_EQ(entry.getString(L"Service").second, server);
  EXPECT_EQ(entry.getString(L"Description").second, L"VELK Printer Service");
  EXPECT_EQ(entry.getString(L"Version").second, L"1.13.001");
  EXPECT_EQ(p.so.getString(kServiceObjectDescription), L"VELK Printer Service");
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
