// The teardown table through the registered server: the objects are made by ProgID from the
// registered Pravex.dll and called late bound, as the control objects make and call them. The rows
// that wait for the poller run in a program of their own (its poller asks every 5 s).
#include "comobjects.h"
#include "teardowntable.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.200 (the table) to 127.0.0.203.
const int kBaseAddress = 200;

}  // namespace

int baseAddress() { return kBaseAddress; }

INSTANTIATE_TEST_SUITE_P(Table, Teardown, ::testing::ValuesIn(teardownRows({Blocker::OutputWait})),
                         teardownRowName);
INSTANTIATE_TEST_SUITE_P(Table, HeldLock, ::testing::ValuesIn(holdRows()), holdRowName);

}  // namespace lifetime
