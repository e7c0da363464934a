// A USB printer through the registered COM server, as a POS application meets it: the printer
// object made by ProgID from Pravex.dll, its port loading the USB library stand-in beside the
// server, which this program loads too and so drives the very printer the port talks to. Open,
// claim and enable (the initialisation arrives), a receipt (its commands arrive), scripted status
// changes (StatusUpdate events and the properties follow), and the library let go at close.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "kestriosim.h"
#include "printertest.h"

using namespace printertest;
using kestriosim::KestrioControl;

namespace {

// Device ids of ZEB-M21 run from 352 to 359; the entry's "IOPort" text (which the USB port does
// not use) names its claim, so that no other USB entry shares it.
const int kDeviceId = 353;
const wchar_t* const kIOPort = L"usb353";

const long kCoverOpen = 8003;
const long kRecEmpty = 8014;
const long kRecNearEnd = 8021;

const long SUE_COVER_OPEN = 11;
const long SUE_COVER_OK = 12;
const long SUE_REC_EMPTY = 24;
const long SUE_REC_NEAREMPTY = 25;
const long SUE_REC_PAPEROK = 26;
const long SUE_POWER_ONLINE = 2001;
const long SUE_POWER_OFF_OFFLINE = 2004;

TestRegKey usbEntry() {
  TestRegKey entry = TestRegKey::device(L"POSPrinter", L"PtrUsb");
  entry.setDefault(kProgId);
  entry.setString(L"Model", L"ZEB-M21");
  entry.setString(L"IOType", L"USB");
  entry.setString(L"IOPort", kIOPort);
  entry.setString(L"UsbDevID", std::to_wstring(kDeviceId));
  entry.setString(L"TraceLevel", L"0");
  entry.setStrings(optionValues());
  return entry;
}

// Whether the stand-in now loaded in this process is the file beside the server.
bool libraryBesideServer(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring server = serverFile();
  std::wstring folder = server.substr(0, server.find_last_of(L'\\') + 1);
  return CompareStringOrdinal(path, -1, (folder + L"Kestrio.dll").c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

class UsbPrinter : public ::testing::Test {
 protected:
  std::vector<std::string> commandNames() {
    return printersim::names(printersim::tokenize(printersim::Family::A,
                                                  kestrio.received(kDeviceId)));
  }
  bool waitForCommand(const std::string& name, DWORD ms = 10000) {
    return waitUntil(
        [&] {
          for (const std::string& c : commandNames())
            if (c == name) return true;
          return false;
        },
        ms);
  }
  std::vector<long> statusUpdates(const PrinterObject& p) const {
    std::vector<long> codes;
    for (const auto& call : p.co->callsOf(testsupport::kSOStatusUpdate))
      codes.push_back(call.args[0].value);
    return codes;
  }
  // Waits until the status updates so far end with `tail`.
  bool waitForUpdates(const PrinterObject& p, const std::vector<long>& tail, DWORD ms = 15000) {
    return waitUntil(
        [&] {
          std::vector<long> got = statusUpdates(p);
          return got.size() >= tail.size() &&
                 std::equal(tail.begin(), tail.end(), got.end() - tail.size());
        },
        ms);
  }

  KestrioControl kestrio;
};

TEST_F(UsbPrinter, PrintsAndFollowsStatusThroughTheRegisteredServer) {
  ASSERT_TRUE(libraryBesideServer(kestrio.module()));
  TestRegKey entry = usbEntry();
  PrinterObject p;
  ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();

  ASSERT_EQ(p.open(entry), 0);
  // Opened only: the port, and with it the library's device, waits for the claim.
  EXPECT_EQ(kestrio.openHandles(), 0);
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(kestrio.openHandles(), 1);
  EXPECT_FALSE(claimIsFree(std::wstring(L"VELKPravex_PtrClaim_USB#") + kIOPort));
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);

  // The whole initialisation, then the printer's first status word: paper and cover, and the
  // printer on line.
  EXPECT_TRUE(waitForCommand("GS a 0F"));
  EXPECT_THAT(commandNames(), ::testing::IsSupersetOf({"ESC @", "ESC = 01", "ESC c 3 0F"}));
  EXPECT_TRUE(waitForUpdates(p, {SUE_REC_PAPEROK, SUE_COVER_OK, SUE_POWER_ONLINE}));
  EXPECT_EQ(p.so.getNumber(kPowerState), SUE_POWER_ONLINE);

  // A receipt in its commands.
  kestrio.clearRecording(kDeviceId);
  const std::wstring ESC = L"\x1B";
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, ESC + L"|cA" + ESC + L"|bCSHOP\n" + ESC + L"|NBread" +
                                               ESC + L"|rA1.20\n"})
                .asLong(),
            0);
  EXPECT_EQ(p.so.call(L"CutPaper", {100L}).asLong(), 0);
  ASSERT_TRUE(waitForCommand("GS V 00"));
  std::vector<std::string> printed;
  for (const std::string& c : commandNames())
    if (c.rfind("TEXT", 0) == 0 || c == "LF" || c.rfind("GS V", 0) == 0) printed.push_back(c);
  EXPECT_THAT(printed, ::testing::ElementsAre("TEXT " + std::string(19, ' '), "TEXT SHOP", "LF",
                                              "TEXT Bread" + std::string(33, ' ') + "1.20", "LF",
                                              "GS V 00"));

  // Status changes in the library's status bytes: events in order, properties after them.
  struct Change {
    const char* name;
    printersim::Condition condition;
    std::vector<long> updates;
    long coverOpen, recEmpty, recNearEnd;
  };
  printersim::Condition cover, nearEnd, empty, clear;
  cover.coverOpen = true;
  nearEnd.paperNearEnd = true;
  empty.paperEmpty = true;
  const std::vector<Change> changes = {
      {"cover open", cover, {SUE_COVER_OPEN, SUE_POWER_OFF_OFFLINE}, 1, 0, 0},
      {"cover closed, paper near its end", nearEnd, {SUE_REC_NEAREMPTY, SUE_COVER_OK, SUE_POWER_ONLINE}, 0, 0, 1},
      {"paper out", empty, {SUE_REC_EMPTY, SUE_POWER_OFF_OFFLINE}, 0, 1, 0},
      {"paper back", clear, {SUE_REC_PAPEROK, SUE_POWER_ONLINE}, 0, 0, 0},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const size_t before = statusUpdates(p).size();
    kestrio.setCondition(kDeviceId, c.condition);
    EXPECT_TRUE(waitForUpdates(p, c.updates));
    EXPECT_EQ(statusUpdates(p).size(), before + c.updates.size());
    EXPECT_EQ(p.so.getNumber(kCoverOpen), c.coverOpen);
    EXPECT_EQ(p.so.getNumber(kRecEmpty), c.recEmpty);
    EXPECT_EQ(p.so.getNumber(kRecNearEnd), c.recNearEnd);
  }
  // Back on line after a fault the printer is set up again.
  EXPECT_TRUE(waitForCommand("GS a 0F"));

  // A print after all that still arrives.
  kestrio.clearRecording(kDeviceId);
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, std::wstring(L"again\n")}).asLong(), 0);
  EXPECT_TRUE(waitForCommand("TEXT again"));

  ASSERT_EQ(p.close(), 0);
  // The port let the device go; the library's printers stay alive through this program's hold.
  EXPECT_TRUE(kestrio.waitForOpenHandles(0, 10000));
  EXPECT_TRUE(claimIsFree(std::wstring(L"VELKPravex_PtrClaim_USB#") + kIOPort));
}

}  // namespace
