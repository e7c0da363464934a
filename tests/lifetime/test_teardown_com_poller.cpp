// The teardown table through the registered server: the objects are made by ProgID from the
// registered Pravex.dll and called late bound, as the control objects make and call them. The rows
// that wait for the poller: it asks every 5 s, so each takes that long.
#include "comobjects.h"
#include "teardowntable.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.205 (the table) to 127.0.0.208.
const int kBaseAddress = 205;

}  // namespace

int baseAddress() { return kBaseAddress; }

INSTANTIATE_TEST_SUITE_P(Table, Teardown, ::testing::ValuesIn(teardownRows({Blocker::PollerWait})),
                         teardownRowName);
// The rows of the held device lock run in the other program of the registered server.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HeldLock);

}  // namespace lifetime
