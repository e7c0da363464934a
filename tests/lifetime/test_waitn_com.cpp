// The table at every wait through the registered server: the objects are made by ProgID from the
// registered Pravex.dll and called late bound, and the waits counted are those of Pravex.dll.
#include "comobjects.h"
#include "waitnparts.h"

namespace lifetime {

// Loopback addresses 127.0.0.11, .13, .15, .17 (and the one after each): one pair per part.
int baseAddress() { return 11 + 2 * currentPart(); }

HMODULE serviceModule() { return GetModuleHandleW(L"Pravex.dll"); }

}  // namespace lifetime
