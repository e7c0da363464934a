// Many producers against one event manager while the opening thread pumps: every event goes
// exactly once and in each producer's order, and stopping in the middle of it neither hangs nor
// crashes nor leaves a producer waiting.
#include <memory>
#include <thread>

#include "eventfixture.h"

using namespace eventtest;
using testsupport::kSOError;
using testsupport::kSOStatusUpdate;
using testsupport::pumpFor;

namespace {

const int kSeqSpace = 100000;  // value = producer * kSeqSpace + sequence

// A status event that records its delivered() call in a per-event slot.
class SlotEvent : public mutil::MOposStatusEvent {
 public:
  SlotEvent(int value, std::atomic<int>* slot) : MOposStatusEvent(value), slot_(slot) {}
  void delivered() override {
    ++*slot_;
    MOposStatusEvent::delivered();
  }

 private:
  std::atomic<int>* slot_;
};

// Producers start together when released.
class StartLine {
 public:
  StartLine() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StartLine() { CloseHandle(event_); }
  void wait() { WaitForSingleObject(event_, INFINITE); }
  void release() { SetEvent(event_); }

 private:
  HANDLE event_;
};

using EventStress = EventFixture;

}  // namespace

TEST_F(EventStress, EveryEventFromEveryProducerArrivesOnceAndInProducerOrder) {
  const int kProducers = 5;
  const int kStatusPerProducer = 600;
  const int kErrorEvery = 150;  // producers 0 and 1 also raise output errors and wait for them
  so->claim();

  StartLine start;
  std::atomic<int> errorsReleased{0};
  std::atomic<int> errorWaitsFailed{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      testsupport::ComApartment apartment;
      start.wait();
      for (int i = 0; i < kStatusPerProducer; ++i) {
        // Even sequence numbers for status events, the odd one after it for an error.
        events().AddEvent(new mutil::MOposStatusEvent(p * kSeqSpace + 2 * i));
        if (p < 2 && i % kErrorEvery == kErrorEvery - 1) {
          WaitedErrorEvent error(OPOS_E_FAILURE, p * kSeqSpace + 2 * i + 1, OPOS_EL_OUTPUT);
          events().AddEvent(&error);
          if (error.waitDelivered(60000) && error.getErrorResponse() == OPOS_ER_RETRY)
            ++errorsReleased;
          else
            ++errorWaitsFailed;
        }
      }
    });
  }
  start.release();

  const size_t errorsExpected = 2 * (kStatusPerProducer / kErrorEvery);
  const size_t total = kProducers * kStatusPerProducer + errorsExpected;
  bool all = co->waitForCalls(total, 0, 120000);
  for (std::thread& t : producers) t.join();
  ASSERT_TRUE(all) << co->callCount() << " of " << total;
  pumpFor(100);

  std::vector<FakeCoCall> calls = co->calls();
  ASSERT_EQ(calls.size(), total);
  std::vector<int> last(kProducers, -1);
  std::vector<int> statusSeen(kProducers, 0);
  size_t errorsSeen = 0;
  for (const FakeCoCall& c : calls) {
    ASSERT_EQ(c.threadId, GetCurrentThreadId());
    long value;
    if (c.dispId == kSOStatusUpdate) {
      value = c.args[0].value;
    } else {
      ASSERT_EQ(c.dispId, kSOError);
      value = c.args[1].value;
      ++errorsSeen;
    }
    int p = static_cast<int>(value / kSeqSpace);
    int seq = static_cast<int>(value % kSeqSpace);
    ASSERT_GE(p, 0);
    ASSERT_LT(p, kProducers);
    ASSERT_GT(seq, last[p]) << "producer " << p << " out of order or twice";
    last[p] = seq;
    if (c.dispId == kSOStatusUpdate) ++statusSeen[p];
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(statusSeen[p], kStatusPerProducer) << p;
  EXPECT_EQ(errorsSeen, errorsExpected);
  EXPECT_EQ(errorsReleased, static_cast<int>(errorsExpected));
  EXPECT_EQ(errorWaitsFailed, 0);
  EXPECT_EQ(events().getQueueLength(), 0);
}

TEST_F(EventStress, StopUnderLoadReleasesEveryEventExactlyOnce) {
  const int kStatusProducers = 4;
  const int kErrorProducers = 2;
  const int kMaxPerProducer = 20000;  // producers stop by themselves at the latest here
  so->claim();

  // One slot per possible event: how often its delivered() ran.
  std::unique_ptr<std::atomic<int>[]> slots(new std::atomic<int>[kStatusProducers * kMaxPerProducer]);
  for (int i = 0; i < kStatusProducers * kMaxPerProducer; ++i) slots[i] = 0;
  std::vector<int> added(kStatusProducers, 0);
  std::atomic<bool> stopProducers{false};
  std::atomic<int> errorWaitsFailed{0};
  std::atomic<int> errorsAdded{0};

  StartLine start;
  std::vector<std::thread> producers;
  for (int p = 0; p < kStatusProducers; ++p) {
    producers.emplace_back([&, p] {
      testsupport::ComApartment apartment;
      start.wait();
      int i = 0;
      for (; i < kMaxPerProducer && !stopProducers; ++i) {
        events().AddEvent(new SlotEvent(p * kSeqSpace + i, &slots[p * kMaxPerProducer + i]));
        if (i % 64 == 63) Sleep(1);
      }
      added[p] = i;
    });
  }
  for (int p = 0; p < kErrorProducers; ++p) {
    producers.emplace_back([&] {
      testsupport::ComApartment apartment;
      start.wait();
      for (int i = 0; i < kMaxPerProducer && !stopProducers; ++i) {
        WaitedErrorEvent error(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
        events().AddEvent(&error);
        ++errorsAdded;
        if (!error.waitDelivered(60000) || error.deliveredCalls != 1) ++errorWaitsFailed;
      }
    });
  }
  start.release();

  // Stops and joins the producers on every path: a thread left joinable would abort the run.
  bool loaded = co->waitForCalls(500, 0, 60000);
  so->close();
  size_t raisedAtStop = co->callCount();
  pumpFor(200);  // producers go on queueing into a stopped manager meanwhile
  EXPECT_EQ(co->callCount(), raisedAtStop) << "nothing is raised after the stop";
  stopProducers = true;
  for (std::thread& t : producers) t.join();
  ASSERT_TRUE(loaded) << "the delivery did not get going";

  EXPECT_EQ(errorWaitsFailed, 0) << "an error producer was left waiting";
  EXPECT_GT(errorsAdded, 0);
  int releasedTwice = 0, neverReleased = 0, totalAdded = 0;
  for (int p = 0; p < kStatusProducers; ++p) {
    totalAdded += added[p];
    for (int i = 0; i < added[p]; ++i) {
      int n = slots[p * kMaxPerProducer + i];
      if (n == 0) ++neverReleased;
      if (n > 1) ++releasedTwice;
    }
  }
  EXPECT_GT(totalAdded, 500);
  EXPECT_EQ(neverReleased, 0);
  EXPECT_EQ(releasedTwice, 0);

  // What was raised was raised once, in each producer's order.
  std::vector<int> last(kStatusProducers, -1);
  for (const FakeCoCall& c : co->callsOf(kSOStatusUpdate)) {
    int p = static_cast<int>(c.args[0].value / kSeqSpace);
    int seq = static_cast<int>(c.args[0].value % kSeqSpace);
    ASSERT_GT(seq, last[p]);
    last[p] = seq;
  }
  EXPECT_EQ(events().getQueueLength(), 0);
}
