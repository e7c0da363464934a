// OpenService and Close of the cash drawer service object through the registered server: the
// printer entry named by "Uses" in both its forms, every way an open fails (ResultCode and
// OpenResult), each followed by a clean open of the same object, the values written back into
// the drawer entry and the drawer entry's own values winning over the printer entry's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drawertest.h"

using namespace drawertest;
using printertest::kOpenResultBadInterface;
using printertest::kOpenResultConfig;
using printertest::kOpenResultFailed;
using printertest::printerEntry;

namespace {

const int kAddress = 180;  // 127.0.0.180
const char* const kModel = "ZEB-M21";

class Open : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(d.create()) << std::hex << d.so.lastHr();
    baseRefs = d.co->refCount();
  }

  // A clean open, claim, enable and close of the same object, with the control object's count
  // back after it.
  void expectCleanOpen() {
    SCOPED_TRACE("clean open");
    EXPECT_EQ(d.open(entry), 0);
    EXPECT_EQ(d.openResult(), 0);
    EXPECT_EQ(d.so.getNumber(printertest::kState), 2);
    EXPECT_EQ(d.enable(), 0);
    EXPECT_EQ(d.close(), 0);
    EXPECT_EQ(d.co->refCount(), baseRefs);
  }

  printersim::Printer printer{kModel};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey printerKey = printerEntry(kModel, Line::Tcp, kAddress, L"CdOpenPtr");
  TestRegKey entry = drawerEntry(printerKey);
  DrawerObject d;
  ULONG baseRefs = 0;
};

TEST_F(Open, UsesNamesThePrinterEntryWithOrWithoutItsClass) {
  const std::vector<std::wstring> uses = {
      printerKey.name(),
      L"POSPrinter\\" + printerKey.name(),
      // Device names ignore case, like the registry.
      std::wstring(L"POSPrinter\\") + L"CDOPENPTR" + printerKey.name().substr(9),
  };
  for (const std::wstring& u : uses) {
    SCOPED_TRACE(narrow(u));
    entry.setString(L"Uses", u);
    ASSERT_EQ(d.open(entry), 0);
    EXPECT_EQ(d.openResult(), 0);
    EXPECT_EQ(d.so.getString(printertest::kDeviceName), L"ZEB-M21 Drawer");
    EXPECT_EQ(d.so.getString(printertest::kDeviceDescription), L"VELK ZEB-M21 Cash Drawer");
    EXPECT_EQ(d.so.getString(printertest::kServiceObjectDescription), L"VELK Printer Service");
    EXPECT_EQ(d.so.getNumber(printertest::kServiceObjectVersion), 1013001);
    EXPECT_EQ(d.so.getNumber(printertest::kCapPowerReporting), 1);
    EXPECT_EQ(d.so.getNumber(kCapStatus), 1);
    EXPECT_EQ(d.so.getNumber(kCapStatusMultiDrawerDetect), 0);
    EXPECT_EQ(d.drawerOpened(), 0);
    // The port is the printer entry's.
    printer.clearRecording();
    ASSERT_EQ(d.enable(), 0);
    EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
    EXPECT_EQ(d.close(), 0);
  }
  // The drawer entry's own model wins.
  entry.setString(L"Model", L"zeb-m30");
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.so.getString(printertest::kDeviceName), L"ZEB-M30 Drawer");
  EXPECT_EQ(d.close(), 0);
}

// One way to fail: what the case breaks, how the open is called, what it answers, and how the
// entry is mended for the clean open that follows.
struct Failure {
  const char* name;
  std::function<void(Open&)> breakEntry;
  std::function<long(DrawerObject&, const TestRegKey&)> openWith;
  long resultCode;
  long openResult;
  std::function<void(Open&)> mend;
};

long openNormally(DrawerObject& d, const TestRegKey& entry) { return d.open(entry); }
void nothing(Open&) {}

TEST_F(Open, EveryFailureThenACleanOpen) {
  auto setDrawer = [](const wchar_t* name, const wchar_t* value) {
    return [=](Open& t) { t.entry.setString(name, value); };
  };
  auto removeDrawer = [](const wchar_t* name) {
    return [=](Open& t) { t.entry.deleteValue(name); };
  };
  auto usesThePrinter = [](Open& t) { t.entry.setString(L"Uses", t.printerKey.name()); };
  const std::vector<Failure> failures = {
      {"null class", nothing,
       [](DrawerObject& d, const TestRegKey& e) {
         return d.so.call(L"OpenService", {testsupport::Arg::nullText(), e.name(), d.co}).asLong();
       },
       106, kOpenResultFailed, nothing},
      {"null name", nothing,
       [](DrawerObject& d, const TestRegKey&) {
         return d.so.call(L"OpenService", {L"CashDrawer", testsupport::Arg::nullText(), d.co})
             .asLong();
       },
       106, kOpenResultFailed, nothing},
      {"null control object", nothing,
       [](DrawerObject& d, const TestRegKey& e) {
         return d.so.call(L"OpenService", {L"CashDrawer", e.name(), nullptr}).asLong();
       },
       106, kOpenResultFailed, nothing},
      {"printer class", nothing,
       [](DrawerObject& d, const TestRegKey& e) { return d.open(e.name(), L"POSPrinter"); }, 106,
       kOpenResultFailed, nothing},
      {"class in other case", nothing,
       [](DrawerObject& d, const TestRegKey& e) { return d.open(e.name(), L"cashdrawer"); }, 106,
       kOpenResultFailed, nothing},
      {"no such entry", nothing,
       [](DrawerObject& d, const TestRegKey& e) { return d.open(e.name() + L"_none"); }, 104,
       kOpenResultConfig, nothing},
      {"Uses missing", removeDrawer(L"Uses"), openNormally, 104, kOpenResultFailed,
       usesThePrinter},
      {"Uses empty", setDrawer(L"Uses", L""), openNormally, 104, kOpenResultFailed,
       usesThePrinter},
      {"printer entry missing", setDrawer(L"Uses", L"CdNoSuchPrinter"), openNormally, 104,
       kOpenResultConfig, usesThePrinter},
      {"class prefix in other case",
       [](Open& t) { t.entry.setString(L"Uses", L"posprinter\\" + t.printerKey.name()); },
       openNormally, 104, kOpenResultConfig, usesThePrinter},
      {"Model unknown", setDrawer(L"Model", L"ZEB-M99"), openNormally, 104, kOpenResultConfig,
       removeDrawer(L"Model")},
      {"Model empty in both entries",
       [](Open& t) {
         t.entry.setString(L"Model", L"");
         t.printerKey.setString(L"Model", L"");
       },
       openNormally, 104, kOpenResultFailed,
       [](Open& t) {
         t.entry.deleteValue(L"Model");
         t.printerKey.setString(L"Model", L"ZEB-M21");
       }},
      {"IOType unknown", setDrawer(L"IOType", L"Serial"), openNormally, 104, kOpenResultFailed,
       removeDrawer(L"IOType")},
      // The settings are read once the device, the claim and the events are set up.
      {"Drawer not a number", setDrawer(L"Drawer", L"two"), openNormally, 104, kOpenResultFailed,
       removeDrawer(L"Drawer")},
      {"PulseOnTime negative", setDrawer(L"PulseOnTime", L"-5"), openNormally, 104,
       kOpenResultFailed, removeDrawer(L"PulseOnTime")},
  };

  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.breakEntry(*this);
    EXPECT_EQ(f.openWith(d, entry), f.resultCode);
    EXPECT_EQ(d.so.resultCode(), f.resultCode);
    EXPECT_EQ(d.openResult(), f.openResult);
    // A failed open holds nothing: not the control object, not the claim.
    EXPECT_EQ(d.co->refCount(), baseRefs);
    EXPECT_TRUE(printertest::claimIsFree(drawerClaimName(Line::Tcp, kAddress)));
    f.mend(*this);
    expectCleanOpen();
  }
}

TEST_F(Open, ControlObjectWithoutStatusUpdate) {
  d.co->setKnown(L"SOStatusUpdate", false);
  EXPECT_EQ(d.open(entry), 104);
  EXPECT_EQ(d.openResult(), kOpenResultBadInterface);
  EXPECT_EQ(d.co->refCount(), baseRefs);
  d.co->setKnown(L"SOStatusUpdate", true);
  expectCleanOpen();
  // The printer's other event members, the data and direct-I/O members and the two properties
  // are not needed.
  for (const wchar_t* member : {L"SOError", L"SOOutputComplete", L"SOData", L"SODirectIO",
                                L"ControlObjectDescription", L"ControlObjectVersion"})
    d.co->setKnown(member, false);
  expectCleanOpen();
}

TEST_F(Open, OpenOnAnOpenObjectChangesNothingButOpenResult) {
  ASSERT_EQ(d.open(entry), 0);
  ASSERT_EQ(d.claim(), 0);
  TestRegKey otherPrinter = printerEntry("ZOK-D20", Line::Tcp, kAddress, L"CdOtherPtr");
  TestRegKey other = drawerEntry(otherPrinter);
  EXPECT_EQ(d.open(other), 106);
  EXPECT_EQ(d.openResult(), kOpenResultFailed);
  EXPECT_EQ(d.so.getString(printertest::kDeviceName), L"ZEB-M21 Drawer");
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 1);
  EXPECT_EQ(d.enable(), 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(other.hasValue(L"Version")) << "the refused entry was never touched";
}

TEST_F(Open, OneDrawerPerPrinter) {
  ASSERT_EQ(d.open(entry), 0);
  // Another drawer entry on the same printer, in another object.
  TestRegKey second = drawerEntry(printerKey, UsesForm::WithClass, L"CdSecond");
  DrawerObject other;
  ASSERT_TRUE(other.create());
  const ULONG otherRefs = other.co->refCount();
  EXPECT_EQ(other.open(second), 104);
  EXPECT_EQ(other.openResult(), kOpenResultFailed);
  EXPECT_EQ(other.co->refCount(), otherRefs);
  // The first keeps the device.
  EXPECT_EQ(d.claim(), 0);
  EXPECT_EQ(d.enable(), 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_EQ(other.open(second), 0);
  EXPECT_EQ(other.close(), 0);
}

TEST_F(Open, OneEntryUnderAnotherSpellingIsNoDeviceName) {
  const std::wstring name = entry.name();
  const std::vector<std::pair<const char*, std::wstring>> spellings = {
      {"trailing backslash", name + L"\\"},
      {"leading backslash", L"\\" + name},
      {"embedded NUL and junk", name + std::wstring(1, L'\0') + L"junk"},
      {"control character", L"\x7f" + name},
      {"empty", L""},
  };
  for (bool firstOpen : {true, false}) {
    if (firstOpen) {
      ASSERT_EQ(d.open(entry), 0);
    }
    for (const auto& s : spellings) {
      SCOPED_TRACE(std::string(s.first) + (firstOpen ? ", entry open" : ", entry closed"));
      DrawerObject other;
      ASSERT_TRUE(other.create());
      const ULONG otherRefs = other.co->refCount();
      EXPECT_EQ(other.open(s.second), 104);
      EXPECT_EQ(other.so.resultCode(), 104);
      EXPECT_EQ(other.openResult(), kOpenResultConfig);
      EXPECT_EQ(other.co->refCount(), otherRefs);
    }
    if (firstOpen) {
      EXPECT_EQ(d.enable(), 0);
      EXPECT_EQ(d.close(), 0);
    }
  }
  expectCleanOpen();
}

TEST_F(Open, UsesNamesThePrinterEntryOnlyInItsOwnSpelling) {
  // The printer's device is found by the name in "Uses": another spelling of the same entry
  // would open a second device on the printer's port.
  const std::wstring name = printerKey.name();
  for (const std::wstring& uses : {name + L"\\", L"POSPrinter\\\\" + name, L"\x01" + name}) {
    SCOPED_TRACE(std::string(uses.begin(), uses.end()));
    entry.setString(L"Uses", uses);
    EXPECT_EQ(d.open(entry), 104);
    EXPECT_EQ(d.openResult(), kOpenResultConfig);
  }
  entry.setString(L"Uses", name);
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.close(), 0);
  expectCleanOpen();
}

TEST_F(Open, CloseBeforeOpenAndTwice) {
  EXPECT_EQ(d.close(), 101);
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_EQ(d.close(), 101);
  expectCleanOpen();
}

// ---- write-backs and the merge ------------------------------------------------------------------

struct WriteBack {
  const wchar_t* name;
  const wchar_t* stored;  // nullptr: the value is missing
  const wchar_t* written;
};

TEST_F(Open, WritesBackItsValues) {
  const std::vector<WriteBack> cases = {
      {L"Drawer", nullptr, L"1"},        {L"Drawer", L"2", L"2"},
      {L"Drawer", L"3", L"1"},           {L"Drawer", L"0x2", L"2"},
      {L"PulseOnTime", nullptr, L"200"}, {L"PulseOnTime", L"0", L"200"},
      {L"PulseOnTime", L"501", L"200"},  {L"PulseOnTime", L"1", L"1"},
      {L"PulseOnTime", L"500", L"500"},  {L"PulseOffTime", nullptr, L"200"},
      {L"PulseOffTime", L"0", L"200"},   {L"PulseOffTime", L"501", L"200"},
      {L"PulseOffTime", L"0x32", L"50"}, {L"OpenIfPinHigh", nullptr, L"False"},
      {L"OpenIfPinHigh", L"t", L"True"}, {L"OpenIfPinHigh", L"TRUE", L"True"},
      {L"OpenIfPinHigh", L"yes", L"False"}, {L"OpenIfPinHigh", L"f", L"False"},
  };
  for (const WriteBack& c : cases) {
    SCOPED_TRACE(narrow(c.name) + " " + (c.stored ? narrow(c.stored) : "(missing)"));
    if (c.stored)
      entry.setString(c.name, c.stored);
    else
      entry.deleteValue(c.name);
    ASSERT_EQ(d.open(entry), 0);
    EXPECT_EQ(entry.getString(c.name).second, c.written);
    EXPECT_EQ(d.close(), 0);
    entry.deleteValue(c.name);
  }

  ASSERT_EQ(d.open(entry), 0);
  wchar_t server[MAX_PATH] = {};
  LONG size = sizeof server;
  RegQueryValueW(HKEY_CLASSES_ROOT,
                 L"CLSID\\{9D4C2720-3B6E-4A91-8C2D-5E07F19A62B4}\\InprocServer32", server, &size);
  ASSERT_NE(server[0], 0);
  EXPECT_EQ(entry.getString(L"Service").second, server);
  EXPECT_EQ(entry.getString(L"Description").second, L"VELK Printer Service");
  EXPECT_EQ(entry.getString(L"Version").second, L"1.13.001");
  EXPECT_EQ(d.close(), 0);
  // Everything went into the drawer's entry, nothing into the printer's.
  for (const wchar_t* name : {L"Drawer", L"PulseOnTime", L"PulseOffTime", L"OpenIfPinHigh",
                              L"Service", L"Description", L"Version"})
    EXPECT_FALSE(printerKey.hasValue(name)) << narrow(name);
}

TEST_F(Open, TheDrawersOwnTraceSettingsSurviveTheMerge) {
  const std::wstring file = testsupport::uniqueName(L"cdtrace");
  const std::string line = "Configuration values: Drawer 1, PulseOnTime 200 ms, PulseOffTime 200 ms";
  printerKey.setString(L"TraceFile", file);

  // Off in the printer's entry, on in the drawer's.
  printerKey.setString(L"TraceLevel", L"2000");
  entry.setString(L"TraceLevel", L"0");
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.close(), 0);
  // The printer entry's file name, behind the drawer's "CashDraw.log".
  EXPECT_NE(traceText(L"Cashlog", L"CashDraw.log" + file).find(line), std::string::npos);

  // On in the printer's entry, off in the drawer's: the drawer traces nothing.
  const std::wstring quiet = testsupport::uniqueName(L"cdquiet");
  entry.setString(L"TraceFile", quiet);
  printerKey.setString(L"TraceLevel", L"0");
  entry.setString(L"TraceLevel", L"2000");
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_EQ(traceText(L"Cashlog", L"CashDraw.log" + quiet).find(line), std::string::npos);
}

TEST_F(Open, ATraceFileNameThatLeavesTheLogFolderFallsBackToTheDefault) {
  const std::wstring logFolder = testsupport::installLocation() + L"Cashlog\\";
  const std::wstring unique = testsupport::uniqueName(L"cdescape");
  const std::vector<std::wstring> names = {L"\\..\\..\\" + unique + L".log",
                                           L"\\" + unique, L"/" + unique, L"D:" + unique};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(narrow(name));
    printerKey.setString(L"TraceFile", name);
    // The drawer's default file has the lines, the refused name with them.
    EXPECT_TRUE(printertest::lineLands(
        [&] {
          ASSERT_EQ(d.open(entry), 0);
          EXPECT_EQ(d.close(), 0);
        },
        [] { return traceText(L"Cashlog", L"CashDraw.logdefault.log"); },
        "BaseCO.ReadTraceConfig Invalid 'TraceFile' value <" + narrow(name) +
            ">; set default of default.log"));
    // Nothing by that name from the log folder up to the drive's root.
    std::wstring folder = logFolder;
    while (true) {
      EXPECT_EQ(traceTextIn(folder, unique), "") << narrow(folder);
      const size_t cut = folder.find_last_of(L'\\', folder.size() - 2);
      if (cut == std::wstring::npos) break;
      folder = folder.substr(0, cut + 1);
    }
  }
}

}  // namespace
