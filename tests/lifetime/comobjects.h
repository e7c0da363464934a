#pragma once
// The objects of a lifetime program that runs through the registered server: made by ProgID from
// the registered Pravex.dll and called late bound, as the control objects make and call them.
// Included by one file of each such program.
#include "lifetime.h"

namespace lifetime {

namespace {

// The server's own answer to whether it may be unloaded: the registered file, loaded once more
// (the same module COM loaded).
HRESULT canUnloadNow() {
  static HMODULE server = LoadLibraryW(printertest::serverFile().c_str());
  static auto entry = server ? reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(
                                   GetProcAddress(server, "DllCanUnloadNow")))
                             : nullptr;
  return entry ? entry() : E_FAIL;
}

}  // namespace

LateBound makePrinter() { return LateBound::create(L"VELK.OPOS.Printer"); }
LateBound makeDrawer() { return LateBound::create(L"VELK.OPOS.Drawer"); }

ProgramState programState() {
  ProgramState state;
  // Through the export only "none" (S_OK) or "some" (S_FALSE) shows.
  state.moduleLocks = canUnloadNow() == S_OK ? 0 : 1;
  return state;
}

}  // namespace lifetime
