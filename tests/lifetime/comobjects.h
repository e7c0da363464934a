#pragma once
// The objects of a lifetime program that runs through the registered server: made by ProgID from
// the registered Pravex.dll and called late bound, as the control objects make and call them.
// Included by one file of each such program.
#include "lifetime.h"

namespace lifetime {

LateBound makePrinter() { return LateBound::create(L"VELK.OPOS.Printer"); }
LateBound makeDrawer() { return LateBound::create(L"VELK.OPOS.Drawer"); }

ProgramState programState() {
  // The registered server stays loaded once loaded, so its DllCanUnloadNow says nothing of its
  // locks: the module locks stay unseen here (the poisoned program counts them), and the threads
  // that held them are counted by every row.
  return ProgramState();
}

}  // namespace lifetime
