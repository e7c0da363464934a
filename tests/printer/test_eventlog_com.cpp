// The event log through the real Windows function. Wine keeps no event log, but its "eventlog"
// debug channel shows each text that reached ReportEventW: this program runs with that channel
// on (WINEDEBUG=+eventlog), and eventlog-channel.sh, which runs it, reads the channel's lines.
#include <gtest/gtest.h>

#include <string>

#include "printertest.h"

using namespace printertest;

namespace {

const int kAddress = 107;

TEST(EventLog, FirstStatusOfARegisteredPrinterIsReported) {
  char debug[64] = {};
  GetEnvironmentVariableA("WINEDEBUG", debug, sizeof debug);
  ASSERT_NE(std::string(debug).find("+eventlog"), std::string::npos)
      << "runs with WINEDEBUG=+eventlog";

  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kAddress);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrEventLog");
  PrinterObject p;
  ASSERT_TRUE(p.create());
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  // Paper and cover: each written to the log before its event is queued.
  ASSERT_TRUE(p.co->waitForCalls(2, testsupport::kSOStatusUpdate, 15000));
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
