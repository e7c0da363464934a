// A printer switched off and on again while the registered server's printer object has it
// enabled: what it reported before it went silent is old news once it answers again. It is set
// up anew, and what it says from then on decides the cover, the paper and the power state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "printertest.h"

using namespace printertest;

namespace {

// Loopback addresses 127.0.0.108 and 127.0.0.109.
const int kM21Address = 108;
const int kD20Address = 109;

const long kCoverOpen = 11;
const long kCoverOk = 12;
const long kPaperOk = 26;
const long kCoverOpenProperty = 8003;
const long kExtendedCoverOpen = 201;

std::vector<long> statusUpdates(const PrinterObject& p) {
  std::vector<long> codes;
  for (const auto& call : p.co->callsOf(testsupport::kSOStatusUpdate))
    if (!call.args.empty()) codes.push_back(call.args[0].value);
  return codes;
}

// The StatusUpdate codes delivered after the first `skip`.
std::vector<long> updatesAfter(const PrinterObject& p, size_t skip) {
  std::vector<long> all = statusUpdates(p);
  return std::vector<long>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
}

int count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

std::string statusRequest(const printersim::Printer& printer) {
  return printer.family() == printersim::Family::D ? "DLE EOT 0C" : "DLE EOT 01";
}

class Power : public ::testing::TestWithParam<const char*> {};

TEST_P(Power, SwitchedOffWithItsCoverOpenAndOnAgainWithItClosed) {
  const std::string model = GetParam();
  const int address = model == "ZEB-M21" ? kM21Address : kD20Address;
  printersim::Printer printer(model);
  printersim::TcpServer tcp(printer, address);
  TestRegKey entry = printerEntry(model, Line::Tcp, address, L"PtrPower");
  PrinterObject p;
  ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);
  ASSERT_TRUE(waitUntil([&] { return statusUpdates(p).size() >= 3; }, 10000));
  EXPECT_THAT(statusUpdates(p), ::testing::ElementsAre(kPaperOk, kCoverOk, kPowerOnline));

  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return statusUpdates(p).size() >= 5; }, 10000));
  EXPECT_THAT(updatesAfter(p, 3), ::testing::ElementsAre(kCoverOpen, kPowerOffOffline));
  EXPECT_EQ(p.so.getNumber(kCoverOpenProperty), 1);

  // Off: one whole poll goes unanswered (its three requests reach a printer that is off). The
  // cover is closed while it is off, so no status block tells of it.
  printer.setPowered(false);
  printer.clearRecording();
  const std::string request = statusRequest(printer);
  ASSERT_TRUE(waitUntil([&] { return count(printer.commandNames(), request) >= 3; },
                        kWithinTwoPolls))
      << "the poller never asked the switched-off printer";
  printer.change([](printersim::Condition& c) { c.coverOpen = false; });
  const size_t beforeOn = statusUpdates(p).size();
  printer.clearRecording();
  printer.setPowered(true);

  // The next poll that is answered brings it back: cover closed, on line, set up once more.
  ASSERT_TRUE(waitUntil([&] { return statusUpdates(p).size() >= beforeOn + 2; }, kWithinTwoPolls))
      << "the printer never came back; updates after power-on: "
      << ::testing::PrintToString(updatesAfter(p, beforeOn));
  EXPECT_THAT(updatesAfter(p, beforeOn), ::testing::ElementsAre(kCoverOk, kPowerOnline));
  ASSERT_TRUE(printer.waitForCommand("GS a 0F", 10000)) << "no initialisation after power-on";
  EXPECT_EQ(p.so.getNumber(kCoverOpenProperty), 0);
  EXPECT_EQ(p.so.getNumber(kPowerState), kPowerOnline);

  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"back again\n"}).asLong(), 0)
      << "extended " << p.so.getNumber(kResultCodeExtended);
  EXPECT_TRUE(printer.waitForCommand("TEXT back again", 10000));
  EXPECT_EQ(count(printer.commandNames(), "GS a 0F"), 1) << "set up exactly once";
  EXPECT_THAT(updatesAfter(p, beforeOn), ::testing::ElementsAre(kCoverOk, kPowerOnline));

  // It still follows the printer: the cover opened now is reported and stops a print.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(waitUntil([&] { return statusUpdates(p).size() >= beforeOn + 4; }, 10000));
  EXPECT_THAT(updatesAfter(p, beforeOn + 2), ::testing::ElementsAre(kCoverOpen, kPowerOffOffline));
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"cover open\n"}).asLong(), 114);
  EXPECT_EQ(p.so.getNumber(kResultCodeExtended), kExtendedCoverOpen);
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, Power, ::testing::Values("ZEB-M21", "ZOK-D20"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return testName(info.param);
                         });

}  // namespace
