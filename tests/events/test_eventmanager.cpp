// The event manager with a real delivery thread, a real message-only window on the test thread and
// the fake control object: when events may go, in which order, on which thread, and what happens
// to events that never go.
#include <functional>
#include <thread>

#include "eventfixture.h"
#include "leaks.h"

using namespace eventtest;
using mutil::EventManager;
using mutil::MOposEvent;
using testsupport::kSOData;
using testsupport::kSOError;
using testsupport::kSOOutputComplete;
using testsupport::kSOStatusUpdate;
using testsupport::pumpFor;

namespace {

const DWORD kWait = 5000;   // upper bound for something that must happen
const DWORD kSettle = 200;  // long enough for something that must not happen to show

// Runs fn on a thread of its own (with its own apartment, as producers have) while this thread
// pumps; answers whether it ended within ms.
bool runOnOtherThread(std::function<void()> fn, DWORD ms) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    testsupport::ComApartment apartment;
    fn();
    SetEvent(done);
  });
  DWORD index = 0;
  HRESULT hr = CoWaitForMultipleHandles(0, ms, 1, &done, &index);
  t.join();
  CloseHandle(done);
  return hr == S_OK;
}

using EventManagerTest = EventFixture;

// A producer on a thread of its own (with its own apartment) that queues an output error and waits
// for the application's answer, as the printer's output thread does. The constructor returns once
// the event is queued.
class WaitingProducer {
 public:
  explicit WaitingProducer(EventManager& events)
      : queued_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, &events] {
          testsupport::ComApartment apartment;
          WaitedErrorEvent error(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
          events.AddEvent(&error);
          SetEvent(queued_);
          released_ = error.waitDelivered(30000);
        }) {
    queuedInTime_ = WaitForSingleObject(queued_, kWait) == WAIT_OBJECT_0;
  }
  ~WaitingProducer() {
    if (thread_.joinable()) thread_.join();
    CloseHandle(queued_);
  }
  bool queuedInTime() const { return queuedInTime_; }
  // Whether delivered() let the producer go before it gave up waiting.
  bool join() {
    thread_.join();
    return released_;
  }

 private:
  HANDLE queued_;
  std::atomic<bool> released_{false};
  bool queuedInTime_ = false;
  std::thread thread_;
};

}  // namespace

TEST_F(EventManagerTest, NothingBeforeTheClaimThenAllInOrderOnTheOpeningThread) {
  for (int i = 1; i <= 5; ++i) addStatus(i);
  events().AddEvent(new mutil::MOposOutputCompleteEvent(6));
  addStatus(7);
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 0u);
  EXPECT_EQ(events().getQueueLength(), 7);

  so->claim();
  ASSERT_TRUE(co->waitForCalls(7, 0, kWait));
  std::vector<FakeCoCall> calls = co->calls();
  ASSERT_EQ(calls.size(), 7u);
  const DISPID expectedIds[] = {kSOStatusUpdate, kSOStatusUpdate, kSOStatusUpdate, kSOStatusUpdate,
                                kSOStatusUpdate, kSOOutputComplete, kSOStatusUpdate};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].dispId, expectedIds[i]);
    ASSERT_EQ(calls[i].args.size(), 1u);
    EXPECT_EQ(calls[i].args[0].vt, VT_I4);
    EXPECT_EQ(calls[i].args[0].value, static_cast<long>(i + 1));
    EXPECT_EQ(calls[i].threadId, GetCurrentThreadId());
    EXPECT_EQ(calls[i].flags, DISPATCH_METHOD);
    EXPECT_EQ(calls[i].lcid, 0x400u);
  }
  EXPECT_EQ(events().getQueueLength(), 0);
}

TEST_F(EventManagerTest, FreezesHoldEventsAndReleaseThemInOrder) {
  struct Case {
    const char* name;
    int freezes;  // how many freezes are taken (and must be given back)
    std::function<void(TestSO&)> freeze;
    std::function<void(TestSO&)> thaw;
  };
  const Case cases[] = {
      {"FreezeEvents", 1,
       [](TestSO& s) { s.baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 1); },
       [](TestSO& s) { s.baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 0); }},
      {"COFreezeEvents once", 1,
       [](TestSO& s) { s.getEventManager().UpdateEventState(EventManager::STATE_CO_FROZEN, true); },
       [](TestSO& s) { s.getEventManager().UpdateEventState(EventManager::STATE_CO_FROZEN, false); }},
      {"COFreezeEvents twice", 2,
       [](TestSO& s) { s.getEventManager().UpdateEventState(EventManager::STATE_CO_FROZEN, true); },
       [](TestSO& s) { s.getEventManager().UpdateEventState(EventManager::STATE_CO_FROZEN, false); }},
  };
  so->claim();
  int base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    co->clearCalls();
    for (int i = 0; i < c.freezes; ++i) c.freeze(*so);
    long frozen = -1;
    so->baseGetPropertyNumber(mutil::PIDX_FreezeEvents, &frozen);
    for (int i = 1; i <= 3; ++i) addStatus(base + i);
    pumpFor(kSettle);
    EXPECT_EQ(co->callCount(), 0u);
    for (int i = 1; i < c.freezes; ++i) {
      c.thaw(*so);
      pumpFor(kSettle);
      EXPECT_EQ(co->callCount(), 0u) << "released after " << i << " of " << c.freezes << " thaws";
    }
    c.thaw(*so);
    ASSERT_TRUE(co->waitForCalls(3, kSOStatusUpdate, kWait));
    EXPECT_EQ(firstArgs(co->calls()), (std::vector<long>{base + 1, base + 2, base + 3}));
    base += 10;
  }
}

TEST_F(EventManagerTest, UnbalancedControlObjectThawDoesNotSwallowLaterFreezes) {
  so->claim();
  events().UpdateEventState(EventManager::STATE_CO_FROZEN, false);
  events().UpdateEventState(EventManager::STATE_CO_FROZEN, false);
  EXPECT_EQ(events().getState(), 0x2);  // data events disabled, nothing else
  EXPECT_FALSE(events().isStateSet(EventManager::STATE_CO_FROZEN));

  events().UpdateEventState(EventManager::STATE_CO_FROZEN, true);
  EXPECT_TRUE(events().isStateSet(EventManager::STATE_CO_FROZEN));
  addStatus(1);
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 0u) << "one freeze after two stray thaws must still hold";

  events().UpdateEventState(EventManager::STATE_CO_FROZEN, false);
  EXPECT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
}

TEST_F(EventManagerTest, WithDataEventsDisabledAnOutputErrorGoesAndAnInputErrorWaits) {
  so->claim();
  long enabled = -1;
  ASSERT_TRUE(so->baseGetPropertyNumber(mutil::PIDX_DataEventEnabled, &enabled));
  ASSERT_EQ(enabled, 0);  // data events start disabled

  WaitedErrorEvent output(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
  WaitedErrorEvent input(OPOS_E_FAILURE, 0, OPOS_EL_INPUT);
  events().AddEvent(&output);
  events().AddEvent(&input);
  addStatus(9);  // behind the input error, so it waits too

  ASSERT_TRUE(co->waitForCalls(1, kSOError, kWait));
  EXPECT_TRUE(output.waitDelivered(kWait));
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 1u);
  EXPECT_EQ(input.deliveredCalls, 0);
  EXPECT_EQ(events().getQueueLength(), 2);

  so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
  std::vector<FakeCoCall> errors = co->callsOf(kSOError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].args[2].value, OPOS_EL_OUTPUT);
  EXPECT_EQ(errors[1].args[2].value, OPOS_EL_INPUT);
  EXPECT_EQ(input.deliveredCalls, 1);
}

TEST_F(EventManagerTest, DataEventsWaitForDataEventEnabledAndEachDisablesItAgain) {
  std::atomic<int> delivered{0};
  so->claim();
  events().AddEvent(new DataEvent(41, &delivered));
  events().AddEvent(new DataEvent(42, &delivered));
  long count = -1;
  so->baseGetPropertyNumber(mutil::PIDX_DataCount, &count);
  EXPECT_EQ(count, 2);
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 0u);

  so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(co->waitForCalls(1, kSOData, kWait));
  pumpFor(kSettle);
  EXPECT_EQ(co->callsOf(kSOData).size(), 1u) << "a data event disables data events again";
  long enabled = -1;
  so->baseGetPropertyNumber(mutil::PIDX_DataEventEnabled, &enabled);
  EXPECT_EQ(enabled, 0);
  so->baseGetPropertyNumber(mutil::PIDX_DataCount, &count);
  EXPECT_EQ(count, 1);

  so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(co->waitForCalls(2, kSOData, kWait));
  EXPECT_EQ(firstArgs(co->callsOf(kSOData)), (std::vector<long>{41, 42}));
  EXPECT_EQ(delivered, 2);
}

TEST_F(EventManagerTest, InputDataErrorGoesBeforeTheFirstDataEventOrIsDiscarded) {
  std::atomic<int> delivered{0};
  WaitedErrorEvent lonely(OPOS_E_FAILURE, 0, OPOS_EL_INPUT_DATA);
  events().AddEvent(&lonely);
  EXPECT_EQ(lonely.deliveredCalls, 1) << "discarded at once: no data event is queued";
  EXPECT_EQ(events().getQueueLength(), 0);

  addStatus(1);
  events().AddEvent(new DataEvent(2, &delivered));
  events().AddEvent(new DataEvent(3, &delivered));
  WaitedErrorEvent placed(OPOS_E_FAILURE, 0, OPOS_EL_INPUT_DATA);
  events().AddEvent(&placed);
  EXPECT_EQ(placed.getErrorResponse(), OPOS_ER_CONTINUEINPUT);
  EXPECT_EQ(events().getQueueLength(), 4);

  so->claim();
  so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(co->waitForCalls(3, 0, kWait));
  std::vector<FakeCoCall> calls = co->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].dispId, kSOStatusUpdate);
  EXPECT_EQ(calls[1].dispId, kSOError);
  EXPECT_EQ(calls[1].args[3].value, OPOS_ER_CONTINUEINPUT);
  EXPECT_EQ(calls[2].dispId, kSOData);
  EXPECT_EQ(calls[2].args[0].value, 2);

  // The second data event is still queued; its counter lives in this body, so release it here.
  so->close();
  EXPECT_EQ(delivered, 2);
}

// A status event whose ints behind the status sit where an error event keeps ResultCodeExtended,
// ErrorLocus and ErrorResponse, the locus reading as output: a clear that took every event for an error event
// would remove it.
class LocusLookalikeStatusEvent : public mutil::MOposStatusEvent {
 public:
  explicit LocusLookalikeStatusEvent(int data) : MOposStatusEvent(data) {}
  int extendedLookalike = 0;
  int locusLookalike = OPOS_EL_OUTPUT;
  int responseLookalike = OPOS_ER_RETRY;
};

TEST_F(EventManagerTest, ClearOperationsRemoveTheirKindAndReleaseIt) {
  static_assert(sizeof(LocusLookalikeStatusEvent) == sizeof(mutil::MOposErrorEvent),
                "the lookalike covers the error event's fields");
  std::atomic<int> dataDelivered{0};
  WaitedErrorEvent output(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
  WaitedErrorEvent input(OPOS_E_FAILURE, 0, OPOS_EL_INPUT);
  events().AddEvent(new mutil::MOposOutputCompleteEvent(1));
  events().AddEvent(&output);
  events().AddEvent(new DataEvent(2, &dataDelivered));
  events().AddEvent(&input);
  addStatus(3);
  events().AddEvent(new LocusLookalikeStatusEvent(4));
  ASSERT_EQ(events().getQueueLength(), 6);

  events().ClearOutputEvents();
  EXPECT_EQ(output.deliveredCalls, 1);
  EXPECT_EQ(input.deliveredCalls, 0);
  EXPECT_EQ(events().getQueueLength(), 5)
      << "OutputComplete, data, input error and both status events stay";

  events().ClearInputEvents();
  EXPECT_EQ(input.deliveredCalls, 1);
  EXPECT_EQ(dataDelivered, 1);
  EXPECT_EQ(events().getDataCount(), 0);
  EXPECT_EQ(events().getQueueLength(), 3);

  so->claim();
  ASSERT_TRUE(co->waitForCalls(3, 0, kWait));
  pumpFor(kSettle);
  std::vector<FakeCoCall> calls = co->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].dispId, kSOOutputComplete);
  EXPECT_EQ(calls[1].dispId, kSOStatusUpdate);
  EXPECT_EQ(calls[2].dispId, kSOStatusUpdate);
  EXPECT_EQ(firstArgs(co->callsOf(kSOStatusUpdate)), (std::vector<long>{3, 4}));
  EXPECT_EQ(output.deliveredCalls, 1) << "a cleared event is released once, never raised";
}

TEST_F(EventManagerTest, StopRaisesNothingQueuedAndReleasesEveryProducer) {
  std::atomic<int> statusDelivered{0};
  for (int i = 0; i < 3; ++i) events().AddEvent(new CountedStatusEvent(i, &statusDelivered));
  WaitedErrorEvent onStack(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
  events().AddEvent(&onStack);

  WaitingProducer producer(events());
  ASSERT_TRUE(producer.queuedInTime());

  so->close();
  EXPECT_TRUE(producer.join());
  EXPECT_EQ(statusDelivered, 3);
  EXPECT_EQ(onStack.deliveredCalls, 1);
  EXPECT_EQ(events().getQueueLength(), 0);

  // Nothing queued after the stop waits for a delivery that cannot come.
  WaitedErrorEvent late(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
  events().AddEvent(&late);
  EXPECT_EQ(late.deliveredCalls, 1);
  so->claim();
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 0u);
}

TEST_F(EventManagerTest, StartAfterStopDeliversAgainWithAFreshState) {
  so->claim();
  addStatus(1);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));

  // Leave every condition set that a new open must not inherit.
  so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  so->baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 1);
  events().UpdateEventState(EventManager::STATE_CO_FROZEN, true);
  events().UpdateEventState(EventManager::STATE_CO_FROZEN, true);
  so->close();
  EXPECT_TRUE(events().isStateSet(EventManager::STATE_STOPPING));

  so->open();
  EXPECT_EQ(events().getState(), 3);
  EXPECT_FALSE(events().isStateSet(EventManager::STATE_CO_FROZEN));
  so->claim();
  addStatus(2);
  ASSERT_TRUE(co->waitForCalls(2, kSOStatusUpdate, kWait));
  EXPECT_EQ(firstArgs(co->calls()), (std::vector<long>{1, 2}));
}

TEST_F(EventManagerTest, StartingAgainEndsTheOldThreadAndWindow) {
  HWND first = events().getWindow();
  ASSERT_NE(first, nullptr);
  int threads = testsupport::threadCount();

  so->open();  // without Stop in between
  HWND second = events().getWindow();
  EXPECT_NE(second, nullptr);
  pumpFor(50);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(testsupport::waitForThreadCount(threads, 2000), threads);

  so->claim();
  addStatus(5);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 1u) << "exactly one delivery thread";
}

TEST_F(EventManagerTest, TheWindowActsOnItsOwnMessageOnly) {
  std::atomic<int> delivered{0};
  so->claim();
  // With data events disabled the delivery thread never asks for this one; only a message to the
  // window could make it go.
  events().AddEvent(new DataEvent(7, &delivered));
  pumpFor(kSettle);
  ASSERT_EQ(co->callCount(), 0u);

  HWND window = events().getWindow();
  for (UINT msg : {UINT(WM_USER), UINT(WM_USER + 1), UINT(WM_USER + 999), UINT(WM_USER + 1001),
                   UINT(0x7FFF)}) {
    SendMessageW(window, msg, 0, 0);
  }
  EXPECT_EQ(co->callCount(), 0u);
  EXPECT_EQ(events().getDataCount(), 1);

  // The control: the delivery message itself does raise the head.
  SendMessageW(window, EventManager::WM_DELIVER_EVENT, 0, 0);
  EXPECT_EQ(co->callsOf(kSOData).size(), 1u);
  EXPECT_EQ(delivered, 1);
}

TEST_F(EventManagerTest, ControlObjectMayCallBackIntoTheServiceObjectDuringDelivery) {
  so->claim();
  bool otherThreadEnded = false;
  bool reentered = false;
  co->setOnInvoke([&](const FakeCoCall& call) {
    if (call.dispId != kSOStatusUpdate || call.args[0].value != 1) return;
    // Another thread queues and changes state while this delivery runs: it would block for
    // good if the queue lock were held around the control object.
    otherThreadEnded = runOnOtherThread(
        [&] {
          events().AddEvent(new mutil::MOposStatusEvent(100));
          events().UpdateEventState(EventManager::STATE_CO_FROZEN, true);
          events().UpdateEventState(EventManager::STATE_CO_FROZEN, false);
        },
        kWait);
    // The application's handler on this thread: sets a property that holds the rest.
    so->baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 1);
    long frozen = 0;
    reentered = so->baseGetPropertyNumber(mutil::PIDX_FreezeEvents, &frozen) && frozen == 1;
  });
  addStatus(1);
  addStatus(2);
  addStatus(3);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
  EXPECT_TRUE(otherThreadEnded);
  EXPECT_TRUE(reentered);
  pumpFor(kSettle);
  EXPECT_EQ(co->callCount(), 1u) << "FreezeEvents set in the handler holds the rest";

  so->baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 0);
  ASSERT_TRUE(co->waitForCalls(4, kSOStatusUpdate, kWait));
  EXPECT_EQ(firstArgs(co->calls()), (std::vector<long>{1, 2, 3, 100}));
}

TEST_F(EventManagerTest, ErrorResponseDecidesWhatHappensNext) {
  struct Case {
    const char* name;
    int locus;
    bool answers;   // whether the application changes the response
    long answer;
    long expectedResponse;
    bool dataCleared;
  };
  const Case cases[] = {
      {"output, left as preset", OPOS_EL_OUTPUT, false, 0, OPOS_ER_RETRY, false},
      {"output, answered clear", OPOS_EL_OUTPUT, true, OPOS_ER_CLEAR, OPOS_ER_CLEAR, false},
      {"input, left as preset", OPOS_EL_INPUT, false, 0, OPOS_ER_CLEAR, true},
      {"input, answered retry", OPOS_EL_INPUT, true, OPOS_ER_RETRY, OPOS_ER_RETRY, false},
      {"input data, left as preset", OPOS_EL_INPUT_DATA, false, 0, OPOS_ER_CONTINUEINPUT, false},
      {"input data, answered clear", OPOS_EL_INPUT_DATA, true, OPOS_ER_CLEAR, OPOS_ER_CLEAR, true},
  };
  so->claim();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    co->clearCalls();
    if (c.answers)
      co->setErrorResponse(c.answer);
    else
      co->clearErrorResponse();
    std::atomic<int> dataDelivered{0};
    WaitedErrorEvent error(OPOS_E_EXTENDED, 203, c.locus);

    // Queue while frozen so that the data event is behind the error when delivery starts (an
    // input-data error places itself before the first data event).
    so->baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 1);
    so->baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
    if (c.locus == OPOS_EL_INPUT_DATA) {
      events().AddEvent(new DataEvent(77, &dataDelivered));
      events().AddEvent(&error);
    } else {
      events().AddEvent(&error);
      events().AddEvent(new DataEvent(77, &dataDelivered));
    }
    so->baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 0);

    ASSERT_TRUE(error.waitDelivered(kWait));
    EXPECT_EQ(error.getErrorResponse(), c.expectedResponse);
    std::vector<FakeCoCall> errors = co->callsOf(kSOError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorResponseOut, c.expectedResponse);
    if (c.dataCleared) {
      pumpFor(kSettle);
      EXPECT_EQ(co->callsOf(kSOData).size(), 0u);
      EXPECT_EQ(events().getDataCount(), 0);
    } else {
      EXPECT_TRUE(co->waitForCalls(1, kSOData, kWait));
    }
    EXPECT_EQ(dataDelivered, 1);
    EXPECT_EQ(events().getQueueLength(), 0);
  }
}

TEST_F(EventManagerTest, ProducerRetriesUntilTheApplicationAnswersClear) {
  so->claim();
  int answers = 0;
  co->setOnInvoke([&](const FakeCoCall& call) {
    if (call.dispId != kSOError) return;
    // Retry twice, then give up.
    co->setErrorResponse(++answers < 3 ? OPOS_ER_RETRY : OPOS_ER_CLEAR);
  });

  int attempts = 0;
  long last = 0;
  bool ended = runOnOtherThread(
      [&] {
        for (;;) {
          ++attempts;
          WaitedErrorEvent error(OPOS_E_EXTENDED, 203, OPOS_EL_OUTPUT);
          events().AddEvent(&error);
          if (!error.waitDelivered(kWait)) return;
          last = error.getErrorResponse();
          if (last != OPOS_ER_RETRY) return;
        }
      },
      3 * kWait);
  EXPECT_TRUE(ended);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(last, OPOS_ER_CLEAR);
  EXPECT_EQ(co->callsOf(kSOError).size(), 3u);
}

// A service object of its own (not the fixture's), open on this thread with the printer's methods
// looked up; null when the lookup failed.
static TestSO* openedServiceObject(FakeControlObject* co) {
  TestSO* so = new TestSO();
  so->setControlObject(co);
  if (!so->lookupCOMethods(0xE)) {
    delete so;
    return nullptr;
  }
  co->clearCalls();
  so->open();
  return so;
}

TEST(EventManagerLifetime, DestroyingAnOpenServiceObjectReleasesQueuedEventsAndItsThread) {
  testsupport::ComApartment apartment;
  int threadsBefore = testsupport::threadCount();
  FakeControlObject* co = FakeControlObject::create();
  std::atomic<int> statusDelivered{0};
  bool producerReleased = false;
  {
    TestSO* so = openedServiceObject(co);
    ASSERT_NE(so, nullptr);
    for (int i = 0; i < 4; ++i)
      so->getEventManager().AddEvent(new CountedStatusEvent(i, &statusDelivered));
    WaitingProducer producer(so->getEventManager());
    ASSERT_TRUE(producer.queuedInTime());
    delete so;
    producerReleased = producer.join();
  }
  EXPECT_TRUE(producerReleased);
  EXPECT_EQ(statusDelivered, 4);
  EXPECT_EQ(co->callCount(), 0u);
  EXPECT_EQ(co->refCount(), 1u) << "the service object let go of the control object";
  co->Release();
  EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore, 2000), threadsBefore);
}

TEST_F(EventManagerTest, LostWindowMakesFailedAttemptsAndStopStillReleasesEverything) {
  std::atomic<int> statusDelivered{0};
  // The window goes behind the manager's back: every send of the delivery thread now fails.
  ASSERT_TRUE(DestroyWindow(events().getWindow()));
  so->claim();
  for (int i = 0; i < 3; ++i) events().AddEvent(new CountedStatusEvent(i, &statusDelivered));
  pumpFor(300);
  EXPECT_EQ(co->callCount(), 0u);
  EXPECT_EQ(statusDelivered, 0);

  WaitingProducer producer(events());
  ASSERT_TRUE(producer.queuedInTime());

  so->close();
  EXPECT_TRUE(producer.join());
  EXPECT_EQ(statusDelivered, 3);

  so->open();
  so->claim();
  addStatus(8);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
}

TEST(EventManagerLifetime, ServiceObjectDestroyedOnAnotherThreadLeavesNoLiveWindowBehind) {
  testsupport::ComApartment apartment;
  FakeControlObject* co = FakeControlObject::create();
  TestSO* so = openedServiceObject(co);
  ASSERT_NE(so, nullptr);
  so->claim();
  HWND window = so->getEventManager().getWindow();
  ASSERT_TRUE(IsWindow(window));

  std::thread other([&] {
    testsupport::ComApartment otherApartment;
    delete so;
  });
  other.join();
  // A message that was still on its way reaches nobody.
  SendMessageW(window, EventManager::WM_DELIVER_EVENT, 0, 0);
  EXPECT_EQ(co->callCount(), 0u);

  // Only the creating thread may destroy the window: it closes once this thread reads its queue.
  MSG msg;
  for (int i = 0; i < 100 && IsWindow(window); ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(co->refCount(), 1u);
  co->Release();
}

TEST(EventManagerLifetime, DestroyedOnAnotherThreadDuringADeliveryWaitsForItToEnd) {
  testsupport::ComApartment apartment;
  FakeControlObject* co = FakeControlObject::create();
  TestSO* so = openedServiceObject(co);
  ASSERT_NE(so, nullptr);
  so->claim();

  // The application's handler is still running when another thread lets go of the service object:
  // the object must outlive the delivery, which touches it again once the handler returns.
  std::atomic<bool> deleted{false};
  bool deletedWhileHandlerRan = true;
  std::thread other;
  co->setOnInvoke([&](const FakeCoCall&) {
    other = std::thread([&] {
      testsupport::ComApartment otherApartment;
      delete so;
      deleted = true;
    });
    pumpFor(600);
    deletedWhileHandlerRan = deleted;
  });
  so->getEventManager().AddEvent(new mutil::MOposStatusEvent(1));
  bool raised = co->waitForCalls(1, kSOStatusUpdate, kWait);
  for (int i = 0; i < 100 && !deleted; ++i) pumpFor(50);
  if (other.joinable()) other.join();

  EXPECT_TRUE(raised);
  EXPECT_FALSE(deletedWhileHandlerRan);
  EXPECT_TRUE(deleted);
  co->setOnInvoke(nullptr);
  EXPECT_EQ(co->refCount(), 1u);
  co->Release();
}

TEST_F(EventManagerTest, DeliveryIsTraced) {
  so->claim();
  addStatus(3);
  ASSERT_TRUE(co->waitForCalls(1, kSOStatusUpdate, kWait));
  delete so;  // closes the trace file
  so = nullptr;
  std::string text = readAllFiles(traceDir);
  for (const char* line :
       {"EventManager.Start*Start: SO=", "EventManager.EventThread*Started",
        "EventManager.UpdateEventState*Condition 01 - Reset; EventState 02, Previous 03.",
        "EventManager.AddEvent*Type 8", "EventManager.CheckEventState*Thread enabled.",
        "EventManager.EventThread*Start delivery attempt", "EventManager.deliverEvent*Begin type 8",
        "BaseCO.deliverEvent*StatusUpdateEvent - Data 3", "EventManager.deliverEvent*End",
        "EventManager.EventThread*End delivery attempt - Success", "EventManager.Stop+",
        "EventManager.Stop-", "EventManager.EventThread*Exiting"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}
