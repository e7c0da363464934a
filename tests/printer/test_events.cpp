// Events of the printer service object reach the control object on the thread that opened the
// service. An application may close the service object, and let it go, from its event handler;
// events wait for the claim and for the control object's freezes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inprocess.h"
#include "mevents.h"

using namespace printertest;

namespace {

const int kAddress = 70;

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(cycleOnce<LocalPrinter>(entry));
    threadsBefore = testsupport::threadCount();
    locksBefore = g_pravexModule.lockCount();
    ASSERT_TRUE(p.create());
  }

  // A StatusUpdate as the status processing queues it.
  void queueStatus(int code) {
    p.object->getEventManager().AddEvent(new mutil::MOposStatusEvent(code));
  }

  size_t statusCalls() { return p.co->callsOf(testsupport::kSOStatusUpdate).size(); }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrEvents");
  LocalPrinter p;
  int threadsBefore = 0;
  LONG locksBefore = 0;
};

// What the application's handler does when the StatusUpdate arrives.
enum class Handler { Close, CloseAndRelease, Release };

class FromTheHandler : public Events, public ::testing::WithParamInterface<Handler> {};

TEST_P(FromTheHandler, NothingIsLeftAndNothingBreaks) {
  const Handler handler = GetParam();
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  // The first status word's paper and cover come first; the handler answers the event after them.
  ASSERT_TRUE(p.co->waitForCalls(2, testsupport::kSOStatusUpdate, 10000));
  p.co->clearCalls();
  const HWND window = p.object->getEventManager().getWindow();
  const DWORD testThread = GetCurrentThreadId();
  long closeResult = -1;
  DWORD handlerThread = 0;
  bool aliveInHandler = false;
  p.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate) return;
    handlerThread = GetCurrentThreadId();
    if (handler != Handler::Release) closeResult = p.so.call(L"Close").asLong();
    if (handler != Handler::Close) {
      p.so.reset();
      // The application's last reference went, but the delivery has not returned yet.
      aliveInHandler = g_pravexModule.lockCount() > locksBefore;
    }
  });

  queueStatus(2001);
  ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOStatusUpdate, 10000));
  // The delivery returns into the event manager after the handler: let it.
  testsupport::pumpFor(100);
  p.co->setOnInvoke(nullptr);

  EXPECT_EQ(handlerThread, testThread) << "raised on the thread that opened the service";
  EXPECT_EQ(p.co->callsOf(testsupport::kSOStatusUpdate)[0].args[0].value, 2001);
  if (handler != Handler::Release) {
    EXPECT_EQ(closeResult, 0);
  }
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(claimIsFree(claimName(Line::Tcp, kAddress)));
  EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 10000)) << "the port closed";
  EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore);

  if (handler == Handler::Close) {
    // Closed, not gone: it opens again and delivers again.
    EXPECT_EQ(p.co->refCount(), 1u);
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    queueStatus(2004);
    EXPECT_TRUE(p.co->waitForCalls(2, testsupport::kSOStatusUpdate, 10000));
    EXPECT_EQ(p.close(), 0);
  } else {
    // Gone once the delivery was over, not before: the control object and the module are let go.
    EXPECT_TRUE(aliveInHandler);
    EXPECT_EQ(p.co->refCount(), 1u);
    EXPECT_EQ(g_pravexModule.lockCount(), locksBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, FromTheHandler,
                         ::testing::Values(Handler::Close, Handler::CloseAndRelease,
                                           Handler::Release),
                         [](const ::testing::TestParamInfo<Handler>& info) {
                           switch (info.param) {
                             case Handler::Close: return std::string("Close");
                             case Handler::CloseAndRelease: return std::string("CloseAndRelease");
                             case Handler::Release: return std::string("Release");
                           }
                           return std::string();
                         });

TEST_F(Events, WaitForTheClaimAndForEveryFreeze) {
  ASSERT_EQ(p.open(entry), 0);
  // Queued before the claim: held until it.
  queueStatus(11);
  testsupport::pumpFor(300);
  EXPECT_EQ(statusCalls(), 0u);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_TRUE(p.co->waitForCalls(1, testsupport::kSOStatusUpdate, 10000));

  // Two freezes of the control object need two thaws.
  EXPECT_EQ(p.so.call(L"COFreezeEvents", {true}).asLong(), 0);
  EXPECT_EQ(p.so.call(L"COFreezeEvents", {true}).asLong(), 0);
  queueStatus(12);
  EXPECT_EQ(p.so.call(L"COFreezeEvents", {false}).asLong(), 0);
  testsupport::pumpFor(300);
  EXPECT_EQ(statusCalls(), 1u);
  EXPECT_EQ(p.so.getNumber(kFreezeEvents), 0) << "FreezeEvents is the application's own";

  // Released with an event queued: it waits for the next claim.
  ASSERT_EQ(p.release(), 0);
  EXPECT_EQ(p.so.call(L"COFreezeEvents", {false}).asLong(), 0);
  testsupport::pumpFor(300);
  EXPECT_EQ(statusCalls(), 1u);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_TRUE(p.co->waitForCalls(2, testsupport::kSOStatusUpdate, 10000));
  EXPECT_EQ(p.co->callsOf(testsupport::kSOStatusUpdate)[1].args[0].value, 12);

  // Close drops what is still queued; a new open starts clean.
  EXPECT_EQ(p.so.setNumber(kFreezeEvents, 1), 0);
  queueStatus(24);
  EXPECT_EQ(p.close(), 0);
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  testsupport::pumpFor(300);
  EXPECT_EQ(statusCalls(), 2u);
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
