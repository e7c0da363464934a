// The table at every wait through the service objects of this program, on the port and device
// layer that poisons freed devices, ports and readers: the waits counted are this program's own.
#include "poisonobjects.h"
#include "waitnparts.h"

namespace lifetime {

// Loopback addresses 127.0.0.31, .33, .35, .37 (and the one after each): one pair per part.
int baseAddress() { return 31 + 2 * currentPart(); }

HMODULE serviceModule() { return GetModuleHandleW(nullptr); }

}  // namespace lifetime
