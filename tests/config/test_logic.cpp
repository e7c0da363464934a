// Tillset's rules without its windows, on the real registry under scratch roots of the test's
// own: device entries, summaries, port validation, helpers, log deletion, the event-log source
// and the About texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "commsettings.h"
#include "devicestore.h"
#include "modelinfo.h"
#include "services.h"
#include "settings.h"
#include "tillsettest.h"
#include "twosidesdlg.h"
#include "winlayer.h"

using namespace tillset;
using namespace tillsettest;

namespace {

const std::wstring kPrinters = ScratchRoots::classPath(L"POSPrinter");

// Each test gets a fresh ScratchRoots member, so registry keys and the install folder written by
// one test never reach the next. SetUp fills the model registry first, because the summaries and
// interface checks look models up in it by name.
class Logic : public ::testing::Test {
 protected:
  void SetUp() override { buildModelRegistry(); }
  ScratchRoots roots;
};

// Reads one text from a config map. The result starts empty, so a name the map lacks comes back as
// an empty string; the mode-7 save check further down relies on this.
std::wstring value(const mutil::MConfigMap& map, const wchar_t* name) {
  std::wstring text;
  map.get(name, text);
  return text;
}

// Three devices sit under the printer class. Till1 is a plain value on the class key naming Front,
// which is how an alternate name is stored. Only devices whose default value matches the store's
// prog id count as its own, and that match ignores case, as Mixed shows.
TEST_F(Logic, StoreListsDevicesAlternatesAndOwnership) {
  roots.putDevice(L"POSPrinter", L"Front", kPrinterProgId);
  roots.putDevice(L"POSPrinter", L"Other", L"Acme.Printer", {{L"Description", L"Acme receipt"}});
  roots.putDevice(L"POSPrinter", L"Mixed", L"velk.opos.PRINTER");
  setValue(roots.machine(), kPrinters, L"Till1", REG_SZ, L"Front", 12);
  DeviceStore store(kPrinterClassKey, kPrinterProgId);
  ASSERT_TRUE(store.openClassKey());
  EXPECT_EQ(0, store.readClassKey());
  // The names are looked up without regard to case: the upper-case FRONT finds the device created
  // as Front. The same holds for class values, where till1 finds Till1.
  EXPECT_EQ(3u, store.names().size());
  EXPECT_EQ(1u, store.names().count(L"FRONT"));
  EXPECT_EQ(L"Front", value(store.classValues(), L"till1"));
  EXPECT_TRUE(store.isOwnDevice(L"Front"));
  EXPECT_TRUE(store.isOwnDevice(L"Mixed"));
  EXPECT_FALSE(store.isOwnDevice(L"Other"));
  EXPECT_FALSE(store.isOwnDevice(L""));  // the class key's own default is unset
  std::wstring description;
  EXPECT_TRUE(store.readValue(L"Other", L"Description", description));
  EXPECT_EQ(L"Acme receipt", description);
}

// Counter and Blob are not strings, so the store loads them as empty texts and must not turn them
// into strings on save. OptionLeftMargin is also a DWORD, but the page gives it a text, so it is
// saved as REG_SZ.
TEST_F(Logic, SaveWritesStringsAndLeavesOtherTypesUnlessGivenAText) {
  roots.putDevice(L"POSPrinter", L"Front", kPrinterProgId, {{L"Model", L"ZEB-M21"}});
  const std::wstring path = kPrinters + L"\\Front";
  const DWORD number = 77;
  setValue(roots.machine(), path, L"Counter", REG_DWORD, &number, sizeof number);
  const BYTE blob[3] = {1, 2, 3};
  setValue(roots.machine(), path, L"Blob", REG_BINARY, blob, sizeof blob);
  setValue(roots.machine(), path, L"OptionLeftMargin", REG_DWORD, &number, sizeof number);

  DeviceStore store(kPrinterClassKey, kPrinterProgId);
  ASSERT_TRUE(store.openClassKey());
  DeviceSettings settings;
  ASSERT_TRUE(store.load(L"Front", settings));
  EXPECT_EQ(L"", value(settings.values, L"Counter"));  // other types load as empty texts
  EXPECT_EQ(L"ZEB-M21", value(settings.values, L"model"));
  // Model was loaded as ZEB-M21. Changing it checks that existing strings are overwritten, and
  // IOType checks that new names are added.
  settings.values.set(L"Model", L"ZOK-D10", true);
  settings.values.set(L"OptionLeftMargin", L"7", true);  // the page gave it a text
  settings.values.set(L"IOType", L"USB", true);
  ASSERT_TRUE(store.save(L"Front", settings));

  const RegValue counter = readValue(roots.machine(), path, L"Counter");
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), counter.type);
  EXPECT_EQ(77u, counter.number);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), readValue(roots.machine(), path, L"Blob").type);
  const RegValue margin = readValue(roots.machine(), path, L"OptionLeftMargin");
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), margin.type);
  EXPECT_EQ(L"7", margin.text);
  EXPECT_EQ(L"ZOK-D10", readValue(roots.machine(), path, L"Model").text);
  EXPECT_EQ(L"USB", readValue(roots.machine(), path, L"IOType").text);
  // The device key's default value still holds the prog id after the save, so the device stays
  // recognised as the store's own.
  EXPECT_EQ(std::wstring(kPrinterProgId), readValue(roots.machine(), path, L"").text);
}

// The whole lifecycle runs through one store: create, make an alternate, resolve it, delete the
// alternate, then delete the device.
TEST_F(Logic, CreateDeleteAndAlternates) {
  DeviceStore store(kPrinterClassKey, kPrinterProgId);
  ASSERT_TRUE(store.openClassKey());
  EXPECT_EQ(DeviceStore::Created, store.createDevice(L"NewOne"));
  EXPECT_EQ(std::wstring(kPrinterProgId), readValue(roots.machine(), kPrinters + L"\\NewOne", L"").text);
  // A subkey under NewOne makes the later deleteDevice remove a tree, not just an empty key.
  setValue(roots.machine(), kPrinters + L"\\NewOne\\Sub", L"x", REG_SZ, L"", 2);
  EXPECT_TRUE(store.setAlternate(L"Alias", L"NewOne"));
  std::wstring target;
  // The alternate is resolved by its lower-case spelling, so alternate names match without regard
  // to case.
  EXPECT_TRUE(store.alternateTarget(L"alias", target));
  EXPECT_EQ(L"NewOne", target);
  EXPECT_TRUE(store.deleteAlternate(L"Alias"));
  EXPECT_FALSE(store.alternateTarget(L"Alias", target));
  EXPECT_TRUE(store.deleteDevice(L"NewOne"));
  EXPECT_FALSE(keyExists(roots.machine(), kPrinters + L"\\NewOne"));
  // An empty name never deletes the class key itself.
  EXPECT_FALSE(store.deleteDevice(L""));
  EXPECT_TRUE(keyExists(roots.machine(), kPrinters));
  // Saving under an empty name would write into the class key itself. The test expects a refusal
  // and no Model value on the class key.
  DeviceSettings settings;
  settings.values.set(L"Model", L"ZEB-M21", true);
  EXPECT_FALSE(store.save(L"", settings));
  EXPECT_FALSE(readValue(roots.machine(), kPrinters, L"Model").exists);
}

// ZOK-D10 offers Ethernet, so IOType does not appear in errors. The port is type 4, and its
// address has 256 as the last part, which is outside 0 to 255.
TEST_F(Logic, PrinterSummaryAddsDefaultsWithHints) {
  mutil::MConfigMap map;
  map.set(L"Model", L"ZOK-D10", true);
  map.set(L"IOType", L"Ethernet", true);
  map.set(L"OptionLineWidth", L"72", true);
  std::unique_ptr<CommSettings> port(CommSettings::Create(4, nullptr));
  port->settings.set(L"EthIPAddr", L"10.0.0.256", true);
  std::wstring summary, errors;
  buildPrinterSummary(map, offeredInterfaces(modelRegistry[L"ZOK-D10"]), port.get(), false, summary,
                      errors);
  // The errors text must start with both button hints, TwoSides first and then Special, each
  // followed by the setting it wants filled.
  EXPECT_EQ(0u, errors.find(L"Please Click \"TwoSides Setting\" Button to config several settings:\r\n"
                            L"Print Mode: \"\"\r\n"
                            L"Please Click \"Special Setting\" Button to config several settings:\r\n"
                            L"Bitmap Printing in PTR_BM_ASIS: \"\"\r\n"))
      << errors;
  EXPECT_NE(std::wstring::npos, summary.find(L"Model: \"ZOK-D10\"\r\n"));
  EXPECT_NE(std::wstring::npos, summary.find(L"LineWidth: \"72\"\r\n"));
  // The summary shows the margins as they were before the defaults were added, so LeftMargin is
  // reported empty and invalid. Afterwards the map holds the defaults 7 and 9. LineWidth 72 was
  // given, so it is kept and not replaced.
  EXPECT_NE(std::wstring::npos, summary.find(L"LeftMargin: \"\" - Invalid\r\n"));
  EXPECT_NE(std::wstring::npos, errors.find(L"IP Address: \"10.0.0.256\"\r\n"));
  EXPECT_EQ(std::wstring::npos, errors.find(L"IOType"));
  EXPECT_EQ(L"7", value(map, L"OptionLeftMargin"));
  EXPECT_EQ(L"9", value(map, L"OptionRightMargin"));
  EXPECT_EQ(L"one bitmap pixel per printer dot", value(map, L"OptionDefaultBitmapPrintTimes"));
  EXPECT_EQ(L"72", value(map, L"OptionLineWidth"));

  // Quiet: only failing model and interface lines, and the port's.
  std::wstring quiet, quietErrors;
  // Parallel is not among ZOK-D10's offered interfaces. With quiet set and no port, the only line
  // left is the failing IOType line.
  map.set(L"IOType", L"Parallel", true);
  buildPrinterSummary(map, offeredInterfaces(modelRegistry[L"ZOK-D10"]), nullptr, true, quiet,
                      quietErrors);
  EXPECT_EQ(L"IOType: \"Parallel\" - Invalid\r\n", quiet);
}

// Every interface a model offers must have a nonzero entry in its portSupport table, which is
// indexed by interfaceType minus one. No model offers Parallel.
TEST_F(Logic, InterfacesOfModelsAndTypes) {
  for (const auto& entry : modelRegistry) {
    for (const std::wstring& offered : offeredInterfaces(entry.second)) {
      EXPECT_NE(L"Parallel", offered);
      EXPECT_NE(0, entry.second->portSupport[interfaceType(offered) - 1]) << entry.first;
    }
  }
  EXPECT_TRUE(offeredInterfaces(nullptr).empty());
  // interfaceType ignores case. Serial is not a known name and gives 0.
  EXPECT_EQ(1, interfaceType(L"rs232"));
  EXPECT_EQ(2, interfaceType(L"PARALLEL"));
  EXPECT_EQ(0, interfaceType(L"Serial"));
  // The two-sided check looks at the prefix and is case-sensitive: the lower-case zok-d20 fails.
  EXPECT_TRUE(startsWithTwoSidedModel(L"ZOK-D20 whatever"));
  EXPECT_FALSE(startsWithTwoSidedModel(L"zok-d20"));
  EXPECT_FALSE(startsWithTwoSidedModel(L"ZEB-M21"));
}

// Uses is checked against the offered names {"", "Front"} without regard to case, so front passes
// and Gone is reported. Drawer numbers 1 and 2 pass, while 3 and an empty number are errors. Every
// case puts a Drawer line in the summary, whether or not it is valid.
TEST_F(Logic, DrawerSummary) {
  struct Case {
    const wchar_t* uses;
    const wchar_t* drawer;
    const wchar_t* errors;
  } cases[] = {
      {L"", L"1", L""},
      {L"front", L"2", L""},
      {L"Gone", L"1", L"Uses: \"Gone\"\r\n"},
      {L"Front", L"3", L"Drawer: \"3\"\r\n"},
      {L"Front", L"", L"Drawer: \"\"\r\n"},
  };
  for (const Case& c : cases) {
    mutil::MConfigMap map;
    map.set(L"Uses", c.uses, true);
    map.set(L"Drawer", c.drawer, true);
    std::wstring summary, errors;
    buildDrawerSummary(map, {L"", L"Front"}, summary, errors);
    EXPECT_EQ(c.errors, errors) << c.uses << L"/" << c.drawer;
    EXPECT_NE(std::wstring::npos, summary.find(L"Drawer: \"" + std::wstring(c.drawer) + L"\""));
  }
}

// Each case builds a port of the given type, applies the listed texts and validates. Type 1 with
// no values shows its defaults: port 1, 9600 baud, 8 data bits, no parity and 1 stop bit. Parity
// "even" passes while port 41 and 4800 baud fail.
TEST_F(Logic, PortValidation) {
  struct Case {
    int type;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    int usbBase;
    const wchar_t* summary;
    const wchar_t* errors;
  } cases[] = {
      {1, {}, 0,
       L"Port: \"1\"\r\nBaud rate: \"9600\"\r\nData bits: \"8\"\r\nParity: \"None\"\r\nStop bits: \"1\"\r\n",
       L""},
      {1, {{L"BaudRate", L"4800"}, {L"Parity", L"even"}, {L"IOPort", L"41"}}, 0,
       L"Port: \"41\" - Invalid\r\nBaud rate: \"4800\" - Invalid\r\nData bits: \"8\"\r\nParity: "
       L"\"even\"\r\nStop bits: \"1\"\r\n",
       L"Port: \"41\"\r\nBaud rate: \"4800\"\r\n"},
      {2, {}, 0, L"Port: \"\" - Invalid\r\n", L"Port: \"\"\r\n"},
      {2, {{L"IOPort", L"4"}}, 0, L"Port: \"4\"\r\n", L""},
      {3, {{L"UsbDevID", L"360"}}, 352, L"Instance -- (Device ID: \"360\") - Invalid\r\n",
       L"Instance -- (Device ID: \"360\") - Invalid\r\n"},
      {3, {{L"UsbDevID", L"0x162"}}, 352, L"Instance 3 (Device ID: \"0x162\")\r\n", L""},
      {3, {{L"UsbDevID", L"garbage"}}, 352, L"Instance -- (Device ID: \"garbage\") - Invalid\r\n",
       L"Instance -- (Device ID: \"garbage\") - Invalid\r\n"},
      {4, {{L"EthIPAddr", L"192.168.1.254"}}, 0, L"IP Address: \"192.168.1.254\"\r\n", L""},
      {4, {{L"EthIPAddr", L"1.2.3"}}, 0, L"IP Address: \"1.2.3\" - Invalid\r\n",
       L"IP Address: \"1.2.3\"\r\n"},
      // Four numbers of 0 to 255 with dots between them, and nothing else.
      {4, {{L"EthIPAddr", L"10.0.0.255"}}, 0, L"IP Address: \"10.0.0.255\"\r\n", L""},
      {4, {{L"EthIPAddr", L"0.0.0.0"}}, 0, L"IP Address: \"0.0.0.0\"\r\n", L""},
      {4, {{L"EthIPAddr", L"1.2.3.4.5"}}, 0, L"IP Address: \"1.2.3.4.5\" - Invalid\r\n",
       L"IP Address: \"1.2.3.4.5\"\r\n"},
      {4, {{L"EthIPAddr", L"10.0.0.256"}}, 0, L"IP Address: \"10.0.0.256\" - Invalid\r\n",
       L"IP Address: \"10.0.0.256\"\r\n"},
      {4, {{L"EthIPAddr", L"1.2.3.4 "}}, 0, L"IP Address: \"1.2.3.4 \" - Invalid\r\n",
       L"IP Address: \"1.2.3.4 \"\r\n"},
      {4, {{L"EthIPAddr", L"-1.2.3.4"}}, 0, L"IP Address: \"-1.2.3.4\" - Invalid\r\n",
       L"IP Address: \"-1.2.3.4\"\r\n"},
      {4, {{L"EthIPAddr", L"1..2.3"}}, 0, L"IP Address: \"1..2.3\" - Invalid\r\n",
       L"IP Address: \"1..2.3\"\r\n"},
      {4, {{L"EthIPAddr", L"1.2.3.4x"}}, 0, L"IP Address: \"1.2.3.4x\" - Invalid\r\n",
       L"IP Address: \"1.2.3.4x\"\r\n"},
      {0, {{L"EthIPAddr", L"1.2.3"}}, 0, L"", L""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CommSettings> port(CommSettings::Create(c.type, nullptr));
    EXPECT_EQ(c.type, port->type);
    // With idBase 352, the ID 0x162, which is 354, lies two above the base and shows as Instance
    // 3. The ID 360 lies eight above the base, and like garbage it is shown as "--" and invalid.
    if (auto* usb = dynamic_cast<CommUSB*>(port.get())) usb->idBase = c.usbBase;
    for (const auto& v : c.values) port->settings.set(v.first, v.second, true);
    // Both outputs start as "old", so the expected results prove that Validate replaces its
    // outputs instead of appending to them.
    std::wstring summary = L"old", errors = L"old";
    port->Validate(summary, errors);
    EXPECT_EQ(c.summary, summary) << c.type;
    EXPECT_EQ(c.errors, errors) << c.type;
    // Edit is called only for type 0, and the test expects it to return 0 there.
    EXPECT_EQ(0, port->type == 0 ? port->Edit() : 0);
  }
}

TEST_F(Logic, ComboAndTableHelpers) {
  static const wchar_t* const table[] = {L"RS232", L"USB", L"", nullptr};
  static const wchar_t* const noEmpty[] = {L"RS232", L"USB", nullptr};
  // With both flags set, an empty key gives 999 although the table has an empty entry. With only
  // the first flag set, the same key finds slot 2. Without an empty entry and with both flags off,
  // it gives -1. Matching ignores case, so usb finds USB at 1.
  EXPECT_EQ(999, FindTableString(table, L"", true, true));
  EXPECT_EQ(2, FindTableString(table, L"", true, false));
  EXPECT_EQ(-1, FindTableString(noEmpty, L"", false, false));
  EXPECT_EQ(1, FindTableString(noEmpty, L"usb", false, false));

  // CBS_SORT makes the list box order its items, so the expected order is alphabetical whatever
  // order the table uses. The true flag adds a leading empty item.
  HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | CBS_SORT | WS_POPUP, 0, 0,
                               100, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, combo);
  static const wchar_t* const names[] = {L"USB", L"Ethernet", L"RS232", nullptr};
  FillComboFromTable(combo, names, true);
  EXPECT_EQ((std::vector<std::wstring>{L"", L"Ethernet", L"RS232", L"USB"}), items(combo));
  EXPECT_EQ(2, FindComboString(combo, L"rs232", false));
  EXPECT_EQ(3, SelectComboString(combo, L"usb", false));
  EXPECT_EQ(L"USB", comboSelectedText(combo));
  // A text that is not present returns -1 and also leaves nothing selected.
  EXPECT_EQ(-1, SelectComboString(combo, L"Parallel", true));
  EXPECT_EQ(-1, comboSelection(combo));
  // Filling again with false leaves exactly three items. The earlier four items are replaced, not
  // kept.
  FillComboFromTable(combo, names, false);
  EXPECT_EQ(3, comboCount(combo));
  DestroyWindow(combo);
}

// The expected index is one more than the slot of the highest table entry not above the level. For
// example, 950 falls to slot 2, "900 = Warning", giving 3, and 99 falls to slot 11, "0 = All",
// giving 12. Hex text is read too, and 0x3E8 gives 2. A missing, empty, non-numeric or negative
// level, or 0xFFFFFFFF, gives 0.
TEST_F(Logic, TraceLevelSelection) {
  struct Case {
    const wchar_t* level;
    int index;
  } cases[] = {{L"950", 3},  {L"2000", 1}, {L"5000", 1},         {L"100", 11},
               {L"99", 12},  {L"50", 12},  {L"0", 12},            {L"0 = All", 12},
               {nullptr, 0}, {L"", 0},     {L"900 = Warning", 3}, {L"0x3E8", 2},
               {L"Severe", 0},             {L"-5", 0},            {L"0xFFFFFFFF", 0}};
  for (const Case& c : cases) {
    mutil::MConfigMap map;
    if (c.level) map.set(L"TraceLevel", c.level, true);
    EXPECT_EQ(c.index, traceLevelIndex(map)) << (c.level ? c.level : L"(none)");
  }
  EXPECT_STREQ(L"900 = Warning", kTraceLevelTable[2]);
  EXPECT_STREQ(L"0 = All", kTraceLevelTable[11]);
  EXPECT_EQ(nullptr, kTraceLevelTable[12]);
}

// Uses names the printer when it matches the name exactly, or the name after a "POSPrinter\"
// prefix, without regard to case. Partial names, other class prefixes and a missing separator do
// not match.
TEST_F(Logic, DrawersThatUseAPrinter) {
  struct Case {
    const wchar_t* uses;
    bool names;
  } cases[] = {{L"Front", true},          {L"FRONT", true},         {L"POSPrinter\\Front", true},
               {L"posprinter\\front", true}, {L"Front2", false},   {L"POSPrinter\\", false},
               {L"", false},             {L"Other\\Front", false}, {L"POSPrinterFront", false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.names, usesNamesPrinter(c.uses, L"Front")) << c.uses;
  EXPECT_FALSE(usesNamesPrinter(L"", L""));

  // Alien has a foreign prog id and None has no Uses, so neither is listed. alpha counts as a
  // drawer of the class despite its differently cased prog id. The result is sorted without regard
  // to case, which puts alpha before Zed.
  roots.putDevice(L"CashDrawer", L"Zed", kDrawerProgId, {{L"Uses", L"front"}});
  roots.putDevice(L"CashDrawer", L"alpha", L"velk.opos.DRAWER", {{L"Uses", L"POSPrinter\\Front"}});
  roots.putDevice(L"CashDrawer", L"Mid", kDrawerProgId, {{L"Uses", L"Back"}});
  roots.putDevice(L"CashDrawer", L"Alien", L"Acme.Drawer", {{L"Uses", L"Front"}});
  roots.putDevice(L"CashDrawer", L"None", kDrawerProgId);
  EXPECT_EQ((std::vector<std::wstring>{L"alpha", L"Zed"}), drawersUsingPrinter(L"Front"));
  EXPECT_EQ((std::vector<std::wstring>{L"Mid"}), drawersUsingPrinter(L"back"));
  EXPECT_EQ(std::vector<std::wstring>{}, drawersUsingPrinter(L"Gone"));
}

TEST_F(Logic, OptionListsMethodsAndClamping) {
  // Empty fields between commas are kept, and an empty list still yields one empty item.
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"", L"b"}), splitOptionList(L"a,,b"));
  EXPECT_EQ((std::vector<std::wstring>{L""}), splitOptionList(L""));
  const std::vector<std::wstring> methods = splitOptionList(HalftoneDefaults::instance()->methodList);
  // The halftone method list has four entries, and each starts with a number before a colon.
  ASSERT_EQ(4u, methods.size());
  EXPECT_EQ(L"3:Error diffuse", methods[0]);
  EXPECT_EQ(1, methodNumber(4, 2));
  EXPECT_EQ(3, methodNumber(4, 0));
  struct Case {
    const wchar_t* text;
    int value;
  } cases[] = {{L"300", 255}, {L"-300", -255}, {L"12abc", 12}, {L"abc", 0}, {L"", 0},
               {L"+7", 7},    {L"99999999999999", 255}};
  // leadingIntClamped reads an optional sign and the leading digits, then stops at the first other
  // character. Text without digits gives 0. Results outside -255 to 255 are clamped, including a
  // number too long for an int.
  for (const Case& c : cases) EXPECT_EQ(c.value, leadingIntClamped(c.text, -255, 255)) << c.text;
  mutil::MConfigMap map;
  // The reset writes 15 option entries, and both margins are set to 2.
  resetOptionDefaults(map);
  EXPECT_EQ(15u, map.size());
  EXPECT_EQ(L"2", value(map, L"OptionLeftMargin"));
  EXPECT_EQ(L"2", value(map, L"OptionRightMargin"));
}

// Creates the file, or truncates an existing one, with a few bytes of content.
void touch(const std::wstring& path) { std::ofstream(path.c_str()) << "log"; }

TEST_F(Logic, LogDeletionTakesOnlyThatDevicesDateStampedFiles) {
  const std::wstring folder = roots.installFolder() + L"Printerlog\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  const wchar_t* files[] = {L"20240101front.log", L"20251231front.log", L"20240101other.log",
                            L"20240101VELKOposTrace.log", L"19991231front.log", L"front.log",
                            L"20240101front.log.bak"};
  auto present = [&](const wchar_t* name) {
    return GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  auto seed = [&] {
    for (const wchar_t* name : files) touch(folder + name);
  };
  seed();
  // The count of 3 covers both front files and the library's trace file. The other device's file,
  // 19991231front.log, the undated name and the .bak file all stay.
  EXPECT_EQ(3, deletePrinterLogs(roots.installFolder(), L"front"));
  EXPECT_FALSE(present(L"20240101front.log"));
  EXPECT_FALSE(present(L"20251231front.log"));
  EXPECT_FALSE(present(L"20240101VELKOposTrace.log"));
  EXPECT_TRUE(present(L"20240101other.log"));
  EXPECT_TRUE(present(L"19991231front.log"));
  EXPECT_TRUE(present(L"front.log"));
  EXPECT_TRUE(present(L"20240101front.log.bak"));

  // No trace file name, wildcards or separators: only the library's own pattern applies.
  for (const wchar_t* name : {L"", L"*", L"..\\x", L"f?ont", L"a/b"}) {
    seed();
    EXPECT_EQ(1, deletePrinterLogs(roots.installFolder(), name)) << name;
    EXPECT_TRUE(present(L"20240101other.log")) << name;
    EXPECT_TRUE(present(L"20240101front.log")) << name;
  }
  // Without an installation folder nothing is touched, wherever the current folder is.
  seed();
  // Making the log folder the current directory shows that an empty installation folder does not
  // fall back to relative paths.
  SetCurrentDirectoryW(folder.c_str());
  EXPECT_EQ(0, deletePrinterLogs(L"", L"front"));
  EXPECT_TRUE(present(L"20240101front.log"));
  // A long installation folder is no problem.
  const std::wstring deep = roots.installFolder() + std::wstring(200, L'd') + L"\\" +
                            std::wstring(200, L'e') + L"\\";
  // CreateDirectoryW makes one level at a time, so the d folder is created before the e folder
  // inside it. The full path is far longer than MAX_PATH.
  CreateDirectoryW(deep.substr(0, deep.size() - 202).c_str(), nullptr);
  CreateDirectoryW(deep.c_str(), nullptr);
  CreateDirectoryW((deep + L"Printerlog").c_str(), nullptr);
  touch(deep + L"Printerlog\\20240101front.log");
  // The folder is passed without its trailing backslash, so the function has to add the separator
  // itself.
  EXPECT_EQ(1, deletePrinterLogs(deep.substr(0, deep.size() - 1), L"front"));
  // Moving the current directory away releases the scratch folder so that it can be removed
  // afterwards.
  SetCurrentDirectoryW(L"C:\\");
}

// The trace writer names its files with the date in front of the configured name: a device's
// files are that date, exactly its name and ".log". A neighbour whose name ends in the device's
// keeps its files, and so does every name that is no date of eight digits.
TEST_F(Logic, LogDeletionLeavesTheFilesOfADeviceWhoseNameEndsInAnother) {
  const std::wstring folder = roots.installFolder() + L"Printerlog\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  const struct {
    const wchar_t* name;
    bool goes;
  } files[] = {
      {L"20261213x1.log", true},         {L"20261212X1.LOG", true},
      {L"20261213VELKOposTrace.log", true},
      {L"20261213boxx1.log", false},     {L"20261212boxx1.log", false},  // the neighbour's
      {L"202612131x1.log", false},       {L"2026121x1.log", false},      // 9 and 7 digits
      {L"2026121ax1.log", false},        {L"20261213-x1.log", false},    // no date
      {L"20261213x1x1.log", false},      {L"20261213x1.log.log", false},
      {L"20261213x1.txt", false},        {L"x1.log", false},
      {L"20261213xVELKOposTrace.log", false},
  };
  for (const auto& f : files) touch(folder + f.name);
  // The two x1 files go, one of them upper-case, together with the library's trace file, which
  // gives 3. A ninth digit, a seventh digit, a letter in the date or a dash each keeps a file. So
  // do a doubled name, a doubled extension and another extension.
  EXPECT_EQ(3, deletePrinterLogs(roots.installFolder(), L"x1"));
  for (const auto& f : files) {
    EXPECT_EQ(!f.goes, GetFileAttributesW((folder + f.name).c_str()) != INVALID_FILE_ATTRIBUTES)
        << std::string(f.name, f.name + wcslen(f.name));
  }
}

// The source gets a REG_EXPAND_SZ message file in the installation folder, and 7 as
// TypesSupported.
TEST_F(Logic, EventLogSourceRegistration) {
  ASSERT_TRUE(registerEventLogSource());
  const RegValue file = readValue(roots.machine(), kEventSourceKey, L"EventMessageFile");
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), file.type);
  EXPECT_EQ(roots.installFolder() + L"Orbany.dll", file.text);
  const RegValue types = readValue(roots.machine(), kEventSourceKey, L"TypesSupported");
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), types.type);
  EXPECT_EQ(7u, types.number);
  // Without the uninstall key nothing is registered.
  RegDeleteTreeW(roots.machine(), L"SYSTEM");
  RegDeleteTreeW(roots.machine(), L"SOFTWARE\\Microsoft");
  EXPECT_FALSE(registerEventLogSource());
  EXPECT_FALSE(keyExists(roots.machine(), kEventSourceKey));
}

std::wstring binFile(const wchar_t* name) { return programFolder() + name; }

// The results mark each stage. A missing library gives kPreviewNotRun and a missing sample picture
// gives 3. Each of the four methods gives 0 within range, and a first value of 300 gives 1.
// Success writes FACE_tempbinary.bmp next to the sample as a 1-bit bitmap.
TEST_F(Logic, PreviewLoadsTheLibraryPerConversionFromAnAnsiFolder) {
  testsupport::TempDir plain;
  EXPECT_EQ(kPreviewNotRun, runHalftonePreview(plain.path(), 1, 0, 0, 0));  // no library
  ASSERT_TRUE(CopyFileW(binFile(L"Dithra.dll").c_str(), plain.file(L"Dithra.dll").c_str(), FALSE));
  EXPECT_EQ(3, runHalftonePreview(plain.path(), 1, 0, 0, 0));  // no sample picture
  ASSERT_TRUE(CopyFileW(binFile(L"FACE.bmp").c_str(), plain.file(L"FACE.bmp").c_str(), FALSE));
  for (int method = 0; method < 4; ++method)
    EXPECT_EQ(0, runHalftonePreview(plain.path(), method, 10, -10, 128)) << method;
  EXPECT_EQ(1, runHalftonePreview(plain.path(), 1, 300, 0, 0));  // outside the library's range
  EXPECT_TRUE(testsupport::fileExists(plain.file(L"FACE_tempbinary.bmp")));
  // The library is released after every conversion.
  EXPECT_EQ(nullptr, GetModuleHandleW(plain.file(L"Dithra.dll").c_str()));
  DibFile result;
  ASSERT_TRUE(result.load(plain.file(L"FACE_tempbinary.bmp")));
  EXPECT_EQ(1, result.bitsPerPixel());

  // A folder the ANSI code page cannot name is not handed to the library at all.
  const std::wstring greek = plain.path() + L"\u03A9\u03A8\\";
  ASSERT_TRUE(CreateDirectoryW(greek.c_str(), nullptr));
  CopyFileW(plain.file(L"Dithra.dll").c_str(), (greek + L"Dithra.dll").c_str(), FALSE);
  CopyFileW(plain.file(L"FACE.bmp").c_str(), (greek + L"FACE.bmp").c_str(), FALSE);
  EXPECT_EQ(kPreviewNotRun, runHalftonePreview(greek, 1, 0, 0, 0));
  EXPECT_FALSE(testsupport::fileExists(greek + L"FACE_tempbinary.bmp"));
  DeleteFileW((greek + L"Dithra.dll").c_str());
  DeleteFileW((greek + L"FACE.bmp").c_str());
  RemoveDirectoryW(greek.c_str());
}

// Writes the default value of the class's InprocServer32 key. The byte count includes the
// terminating null.
void registerServer(const ScratchRoots& roots, const std::wstring& path) {
  setValue(roots.classes(), std::wstring(L"CLSID\\") + kPrinterClassId + L"\\InprocServer32", L"",
           REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

TEST_F(Logic, AboutTextsFromTheRegisteredLibrary) {
  AboutTexts texts;
  // With no server registered, the read fails and the server path is empty.
  EXPECT_FALSE(readAboutTexts(texts));  // nothing registered
  EXPECT_EQ(L"", GetInprocServerPath(kPrinterClassId));

  const struct {
    const wchar_t* library;
    bool found;
    const wchar_t* release;
    const wchar_t* compliance;
    const wchar_t* released;  // null: any text but the resource's
  } cases[] = {
      {L"tillset_standin_private.dll", true, L"VELK OPOS Release 3.1.0",
       L"OPOS Service Object Compliance 3.1", L"Released:  stand-in 42"},
      {L"tillset_standin_plain.dll", true, L"VELK OPOS Release 2.7.5",
       L"OPOS Service Object Compliance 2.7", L"Released:  ----"},
      // The service library itself carries its version and build line.
      {L"Pravex.dll", true, L"VELK OPOS Release 1.13.1", L"OPOS Service Object Compliance 1.13",
       nullptr},
      // A file without a version resource leaves the resource texts.
      {L"Dithra.dll", false, L"", L"", L""},
  };
  // Each pass registers another library under the same class, overwriting the path, and reads the
  // texts again. Release and compliance follow the file version: 3.1.0 gives "Release 3.1.0" and
  // "Compliance 3.1".
  for (const auto& c : cases) {
    registerServer(roots, binFile(c.library));
    AboutTexts found;
    EXPECT_EQ(c.found, readAboutTexts(found)) << c.library;
    EXPECT_EQ(c.release, found.release) << c.library;
    EXPECT_EQ(c.compliance, found.compliance) << c.library;
    if (c.released)
      EXPECT_EQ(c.released, found.released) << c.library;
    else
      EXPECT_NE(L"Released:  ----", found.released) << c.library;
  }

  unsigned long long fileVersion = 0, productVersion = 0;
  std::vector<BYTE> block;
  // The file version packs its four parts into 16-bit fields, most significant first. The product
  // version in this file differs from it, which shows the release text does not come from the
  // product version.
  ASSERT_TRUE(ReadFileVersion(binFile(L"tillset_standin_private.dll"), fileVersion, productVersion, block));
  EXPECT_EQ(0x0003000100000000ull, fileVersion);
  EXPECT_EQ(0x0009000900090009ull, productVersion);
  EXPECT_EQ(L"Released:  stand-in 42", QueryVersionString(block, L"PrivateBuild", 0x409));
  // The string is read only in the language asked for. Another language gives an empty result, and
  // so does a missing name.
  EXPECT_EQ(L"", QueryVersionString(block, L"PrivateBuild", 0x407));
  EXPECT_EQ(L"", QueryVersionString(block, L"NoSuchString", -1));
  // A failed read leaves the version block empty.
  EXPECT_FALSE(ReadFileVersion(binFile(L"no-such.dll"), fileVersion, productVersion, block));
  EXPECT_TRUE(block.empty());
}

// ---- two-sided settings ----------------------------------------------------------------------

TEST(TwoSides, AttributeCodesLoadIntoBoxesAndBack) {
  // Every code whose digits are 0, 1, 4 or 5 names its boxes exactly, from any state.
  const int digits[4] = {0, 1, 4, 5};
  // This covers all 256 codes made of the digits 0, 1, 4 and 5, each applied to all-false and to
  // all-true boxes. Each must read back as the same code.
  for (int a : digits)
    for (int b : digits)
      for (int c : digits)
        for (int d : digits) {
          const int code = a * 1000 + b * 100 + c * 10 + d;
          for (bool start : {false, true}) {
            bool boxes[8];
            std::fill(boxes, boxes + 8, start);
            applyAttributeCode(code, boxes);
            EXPECT_EQ(code, attributeCodeOf(boxes)) << code;
          }
        }
  struct Case {
    int code;
    bool start;
    bool expected[8];  // colour, 2-dot, italic, inverse, 1-dot, emphasize, wide, high
  };
  // Applying 4010 to all-true boxes leaves only colour and emphasize set. 1003 sets 2-dot and
  // high. -1 clears every box except high.
  const Case cases[] = {
      {4010, true, {true, false, false, false, false, true, false, false}},
      // A weight that goes in twice leaves that box and everything after it alone.
      {2000, true, {false, true, true, true, true, true, true, true}},
      {2000, false, {false, false, false, false, false, false, false, false}},
      {1003, true, {false, true, false, false, false, false, false, true}},
      {-1, true, {false, false, false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    bool boxes[8];
    std::fill(boxes, boxes + 8, c.start);
    applyAttributeCode(c.code, boxes);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.expected[i], boxes[i]) << c.code << " box " << i;
  }
}

TEST(TwoSides, MinimumLengthInMillimetresAndDots) {
  struct Case {
    const wchar_t* text;
    long long inches;
    const wchar_t* mm;
    const wchar_t* dots;
    bool tooLong;
  };
  // Millimetres are inches times 25.4, and dots are inches times 203. For example, 321 gives
  // 8153.4 mm and 65163 dots and is accepted, while 322 is flagged as too long. The last case
  // keeps nine nines, and 999999999 times 203 is 202999999797.
  const Case cases[] = {
      {L"321", 321, L"8153.4", L"65163", false},
      {L"322", 322, L"8178.8", L"65366", true},
      {L"", 0, L"0.0", L"0", false},
      {L"2", 2, L"50.8", L"406", false},
      // Only the first nine characters count, and their dots do not wrap round.
      {L"9999999999", 999999999, L"25399999974.6", L"202999999797", true},
  };
  for (const Case& c : cases) {
    const MinimumLength length = minimumLengthOf(c.text);
    EXPECT_EQ(c.inches, length.inches) << c.text;
    EXPECT_EQ(c.mm, length.mm) << c.text;
    EXPECT_EQ(c.dots, length.dots) << c.text;
    EXPECT_EQ(c.tooLong, length.tooLong) << c.text;
  }
}

TEST(TwoSides, ValuesLoadWithDefaultsAndSaveWhatTheModeUses) {
  // An empty map gives the defaults: mode 0, paper detect and auto knife on, orientation 0,
  // minimum length text "0", and empty image paths.
  TwoSidesValues fresh;
  fresh.load(mutil::MConfigMap());
  EXPECT_EQ(0, fresh.mode);
  EXPECT_EQ(1, fresh.paperDetect);
  EXPECT_EQ(1, fresh.autoKnife);
  EXPECT_EQ(0, fresh.orientation);
  EXPECT_EQ(L"0", fresh.minimumLengthText);
  EXPECT_EQ(L"", fresh.images[24]);

  mutil::MConfigMap entry;
  entry.set(L"TST2SideMode", L"1", true);
  entry.set(L"TSTMinRecLen", L"70000", true);  // an unsigned 16-bit number
  entry.set(L"TSTFrontLine1Attributes", L"4010", true);
  entry.set(L"TSTReprintLine2", L"Again", true);
  entry.set(L"TSTPreDefinedImage25", L"C:\\img\\25.bin", true);
  TwoSidesValues loaded;
  loaded.load(entry);
  // 70000 is read as an unsigned 16-bit number, so it wraps to 70000 minus 65536, which is 4464.
  // The text is rewritten to match.
  EXPECT_EQ(4464, loaded.minimumLength);
  EXPECT_EQ(L"4464", loaded.minimumLengthText);
  EXPECT_EQ(4010, loaded.attributes[FRONT_LINE1]);
  EXPECT_EQ(L"Again", loaded.lineTexts[REPRINT_LINE2]);
  // Image 25 lands at index 24, so the image names count from 1 and the array from 0.
  EXPECT_EQ(L"C:\\img\\25.bin", loaded.images[24]);

  const std::vector<std::wstring> common = {
      L"TSTPrintSides", L"TST2SidePaperDetect", L"TSTOrientation", L"TSTPreDefinedTextFront",
      L"TSTFrontLine1Attributes", L"TSTFrontLine1Text", L"TSTFrontLine2Attributes",
      L"TSTFrontLine2Text", L"TSTPreDefinedTextBack", L"TSTBackLine1Attributes",
      L"TSTBackLine1Text", L"TSTBackLine2Attributes", L"TSTBackLine2Text", L"TSTReprintOnError",
      L"TSTPreDefReprint", L"TSTReprintAttrib1", L"TSTReprintLine1", L"TSTReprintAttrib2",
      L"TSTReprintLine2"};
  struct Case {
    int mode;
    const wchar_t* modeText;  // null: not written
    bool knife, length, images;
  };
  // Mode 1 adds knife and length, mode 2 adds neither, and mode 3 adds knife and all 25 image
  // paths. Mode 7 does not even write TST2SideMode. The 19 common names are written in every mode.
  const Case cases[] = {{1, L"1", true, true, false},
                        {2, L"2", false, false, false},
                        {3, L"3", true, false, true},
                        {7, nullptr, false, false, false}};
  for (const Case& c : cases) {
    mutil::MConfigMap map;
    loaded.save(map, c.mode);
    for (const std::wstring& name : common) EXPECT_EQ(1u, map.count(name)) << c.mode << " " << name.c_str();
    EXPECT_EQ(c.modeText ? c.modeText : L"", value(map, L"TST2SideMode")) << c.mode;
    EXPECT_EQ(c.knife, map.count(L"TSTEndTransactionAutoKnife") == 1) << c.mode;
    EXPECT_EQ(c.length, map.count(L"TSTMinRecLen") == 1) << c.mode;
    EXPECT_EQ(c.images ? 25 : 0, static_cast<int>(std::count_if(map.begin(), map.end(), [](const auto& e) {
                return e.first.compare(0, 18, L"TSTPreDefinedImage") == 0;
              }))) << c.mode;
    // Counting every name ensures that save writes nothing beyond the names listed.
    const size_t expected = common.size() + (c.modeText ? 1 : 0) + c.knife + c.length + (c.images ? 25 : 0);
    EXPECT_EQ(expected, map.size()) << c.mode;
  }
  mutil::MConfigMap map;
  loaded.save(map, 3);
  EXPECT_EQ(L"4010", value(map, L"TSTFrontLine1Attributes"));
  EXPECT_EQ(L"Again", value(map, L"TSTReprintLine2"));
  // Image 1 is written as an empty text, not left out, when mode 3 writes the images.
  EXPECT_EQ(L"", value(map, L"TSTPreDefinedImage1"));
  EXPECT_EQ(L"C:\\img\\25.bin", value(map, L"TSTPreDefinedImage25"));
}

// With nothing changed, the merge reports false. A change only of case, in both name and text,
// counts as a change. The new text is stored under the existing spelling of the name.
TEST(TwoSides, MergeTakesChangesOfCaseToo) {
  mutil::MConfigMap result;
  result.set(L"TSTFrontLine1Text", L"Thank you", true);
  result.set(L"Model", L"ZOK-D10", true);
  mutil::MConfigMap working = result;
  EXPECT_FALSE(mergeChanged(result, working));
  working.set(L"TSTFRONTLINE1TEXT", L"THANK YOU", true);
  EXPECT_TRUE(mergeChanged(result, working));
  EXPECT_EQ(L"THANK YOU", value(result, L"TSTFrontLine1Text"));
  working.set(L"TST2SideMode", L"0", true);
  // A name missing from the result is added, which brings the map to 3 entries.
  EXPECT_TRUE(mergeChanged(result, working));
  EXPECT_EQ(3u, result.size());
}

}  // namespace
