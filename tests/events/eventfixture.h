#pragma once
// A service object on the test thread (a single-threaded apartment that pumps while it waits),
// linked to the fake control object, with the event kinds the tests queue.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "fakeco.h"
#include "mevents.h"
#include "moposbase.h"
#include "msync.h"
#include "mtrace.h"
#include "opos.h"
#include "tempdir.h"

namespace eventtest {

// The test thread stays a single-threaded apartment for the whole run, so that every test's own
// apartment is a nested one and COM is not started anew for each test.
inline testsupport::ComApartment processApartment;

using testsupport::FakeCoCall;
using testsupport::FakeControlObject;

// The common part of a service object as the printer and the drawer use it, with the few knobs
// the tests need.
class TestSO : public mutil::MOposBaseSO {
 public:
  using MOposBaseSO::m_capPowerReporting;
  using MOposBaseSO::m_claimed;
  using MOposBaseSO::m_deviceEnabled;
  using MOposBaseSO::m_open;
  using MOposBaseSO::m_trace;
  using MOposBaseSO::setControlObject;

  bool canClaim() override { return claimable; }

  // What OpenService and ClaimDevice do to the event manager.
  void open() {
    m_open = 1;
    getEventManager().Start(this);
  }
  void claim() {
    m_claimed = 1;
    getEventManager().UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, false);
  }
  void close() {
    getEventManager().Stop();
    m_claimed = 0;
    m_open = 0;
  }

  bool claimable = true;
};

// A data event (no producer of them exists yet; the manager handles the type all the same).
class DataEvent : public mutil::MOposEvent {
 public:
  DataEvent(int status, std::atomic<int>* deliveredCount)
      : MOposEvent(status), deliveredCount_(deliveredCount) {}
  int eventType() const override { return TYPE_DATA; }
  void describe(std::wstring& out) const override { out = L"DataEvent"; }
  void delivered() override {
    if (deliveredCount_) ++*deliveredCount_;
    delete this;
  }

 private:
  std::atomic<int>* deliveredCount_;
};

// A status event that counts its delivered() call before deleting itself.
class CountedStatusEvent : public mutil::MOposStatusEvent {
 public:
  CountedStatusEvent(int data, std::atomic<int>* deliveredCount)
      : MOposStatusEvent(data), deliveredCount_(deliveredCount) {}
  void delivered() override {
    if (deliveredCount_) ++*deliveredCount_;
    MOposStatusEvent::delivered();
  }

 private:
  std::atomic<int>* deliveredCount_;
};

// An error event as a producer uses it: it lives with the producer, which waits until the event
// was delivered (or cleared) and then reads the ErrorResponse.
class WaitedErrorEvent : public mutil::MOposErrorEvent {
 public:
  WaitedErrorEvent(int rc, int rcExt, int locus, int response = 0)
      : MOposErrorEvent(rc, rcExt, locus, response) {}
  void delivered() override {
    ++deliveredCalls;
    done.set();
  }
  // Pumping wait, as a producer in its own apartment waits.
  bool waitDelivered(int ms) { return done.wait(ms) > 0; }

  mutil::MEvent done;
  std::atomic<int> deliveredCalls{0};
};

// The values the control object received, in order, for one member.
inline std::vector<long> firstArgs(const std::vector<FakeCoCall>& calls) {
  std::vector<long> out;
  for (const FakeCoCall& c : calls) out.push_back(c.args.empty() ? -1 : c.args[0].value);
  return out;
}

// Test thread = single-threaded apartment; the service object is opened on it.
class EventFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(apartment.result()));
    co = FakeControlObject::create();
    so = new TestSO();
    // Every line of the manager is formatted and written while the tests run.
    so->m_trace = new mutil::MTrace(traceDir.path());
    so->m_trace->setLevel(mutil::MTraceLevel::ALL);
    so->m_trace->open(L"events.log");
    so->setControlObject(co);
    ASSERT_TRUE(so->lookupCOMethods(0x1 | 0x2 | 0x4 | 0x8));
    co->clearCalls();
    so->open();
  }
  void TearDown() override {
    delete so;
    so = nullptr;
    if (co) {
      co->setOnInvoke(nullptr);
      co->Release();
    }
  }

  mutil::EventManager& events() { return so->getEventManager(); }
  void addStatus(int data) { events().AddEvent(new mutil::MOposStatusEvent(data)); }

  testsupport::ComApartment apartment;
  testsupport::TempDir traceDir;  // outlives the service object and its trace file
  FakeControlObject* co = nullptr;
  TestSO* so = nullptr;
};

// Everything written into the files of dir (the trace writer puts the date before the name).
inline std::string readAllFiles(const testsupport::TempDir& dir,
                                std::vector<std::wstring>* names = nullptr) {
  std::string all;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir.path() + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return all;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (names) names->push_back(fd.cFileName);
    all += testsupport::readFile(dir.file(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return all;
}

}  // namespace eventtest
