// The table at every wait through the registered server: the objects are made by ProgID from the
// registered Pravex.dll and called late bound, and the waits counted are those of Pravex.dll.
#include "comobjects.h"
#include "waitnparts.h"

namespace lifetime {

// Loopback addresses 127.0.0.171, .173, .175, .177: one per part.
int baseAddress() { return 171 + 2 * currentPart(); }

HMODULE serviceModule() { return GetModuleHandleW(L"Pravex.dll"); }

}  // namespace lifetime
