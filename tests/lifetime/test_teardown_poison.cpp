// The teardown table through the service objects of this program, on the port and device layer
// that poisons freed devices, ports and readers: no row may use one after it went. The device's
// poller asks often here, so the rows that wait for it do not wait long.
#include "poisonobjects.h"
#include "teardowntable.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.210 (the table) to 127.0.0.213.
const int kBaseAddress = 210;

class QuickPoller : public ::testing::Environment {
 public:
  void SetUp() override {
    saved_ = MDevice::intervals();
    MDeviceIntervals quick = saved_;
    quick.pollInterval = 300;
    MDevice::setIntervalsForTest(quick);
  }
  void TearDown() override { MDevice::setIntervalsForTest(saved_); }

 private:
  MDeviceIntervals saved_;
};

::testing::Environment* const g_quickPoller = ::testing::AddGlobalTestEnvironment(new QuickPoller);

}  // namespace

int baseAddress() { return kBaseAddress; }

INSTANTIATE_TEST_SUITE_P(Table, Teardown,
                         ::testing::ValuesIn(teardownRows({Blocker::OutputWait, Blocker::PollerWait})),
                         teardownRowName);
INSTANTIATE_TEST_SUITE_P(Table, HeldLock, ::testing::ValuesIn(holdRows()), holdRowName);

}  // namespace lifetime
