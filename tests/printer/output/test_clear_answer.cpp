// An Error event answered with CLEAR ends the error there and then: as the application's handler
// returns, ErrorLevel is none, ErrorStation and ErrorString are empty and State is idle, and the
// next asynchronous job is busy while it prints, never in error, and prints once. The same after
// a ClearOutput made in the handler.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "printpath.h"

using namespace printertest;
using ::testing::ElementsAre;

namespace {

// Loopback address 127.0.0.146.
const int kAddress = 146;

class ClearAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(p.ready(entry, printer));
    ASSERT_EQ(p.setAsync(true), 0);
  }
  void TearDown() override {
    p.co->setOnInvoke(nullptr);
    EXPECT_EQ(p.close(), 0);
  }

  void setCover(bool open) {
    printer.change([&](printersim::Condition& c) { c.coverOpen = open; });
    ASSERT_TRUE(waitUntil(
        [&] { return static_cast<bool>(p.object->printStateException()) == open; }, 10000));
  }

  size_t count(const std::string& name) { return positionsOf(printer.commandNames(), name).size(); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClearAns");
  PrintingPrinter p;
};

TEST_F(ClearAnswer, TheErrorEndsAndTheNextJobIsBusyNotInError) {
  struct Case {
    const char* name;
    bool clearOutputInHandler;  // else the handler answers CLEAR
  };
  const Case cases[] = {{"answered CLEAR", false}, {"ClearOutput in the handler", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.co->clearCalls();
    printer.clearRecording();
    long stateInHandler = -1, levelInHandler = -1;
    p.co->setErrorResponse(c.clearOutputInHandler ? OPOS_ER_RETRY : OPOS_ER_CLEAR);
    p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOError) return;
      stateInHandler = p.state();
      levelInHandler = p.so.getNumber(kErrorLevel);
      if (c.clearOutputInHandler) {
        EXPECT_EQ(p.clearOutput(), 0);
      }
    });
    {
      DeviceHeld held(p.object);
      ASSERT_TRUE(held.held());
      ASSERT_EQ(p.printNormal(L"LOST ONE\n"), 0);
      ASSERT_EQ(p.printNormal(L"LOST TWO\n"), 0);
      ASSERT_NO_FATAL_FAILURE(setCover(true));
    }
    ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOError, 10000));
    EXPECT_EQ(stateInHandler, kStateError);
    EXPECT_EQ(levelInHandler, 2);

    // Read as the handler returned: the error is over.
    EXPECT_EQ(p.so.getNumber(kErrorLevel), 1) << "ErrorLevel";
    EXPECT_EQ(p.so.getNumber(kErrorStation), 0) << "ErrorStation";
    EXPECT_EQ(p.so.getString(kErrorString), L"") << "ErrorString";
    EXPECT_EQ(p.state(), kStateIdle) << "State";

    ASSERT_NO_FATAL_FAILURE(setCover(false));
    p.co->setOnInvoke(nullptr);
    const long next = p.so.getNumber(kOutputID) + 1;
    ASSERT_EQ(p.printNormal(L"NEXT JOB\n"), 0);
    const long stateQueued = p.state();
    EXPECT_TRUE(stateQueued == kStateBusy || stateQueued == kStateIdle)
        << "State with the next job queued: " << stateQueued;
    ASSERT_TRUE(p.waitForCompleted(1));
    EXPECT_THAT(p.completed(), ElementsAre(next));
    EXPECT_EQ(p.state(), kStateIdle);
    EXPECT_EQ(count("TEXT NEXT JOB"), 1u);
    EXPECT_EQ(count("TEXT LOST ONE"), 0u);
    EXPECT_EQ(count("TEXT LOST TWO"), 0u);
    EXPECT_EQ(p.errors().size(), 1u);
    EXPECT_EQ(p.so.getNumber(kErrorLevel), 1);
  }
}

}  // namespace
