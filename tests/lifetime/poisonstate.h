#pragma once
// What a lifetime program on the port layer that poisons freed devices can count of its own
// service objects: the module's locks, the uses of freed devices, ports and readers, and waits
// for a thread's end under the device lock. Included by one file of each such program.
#include "lifetime.h"

#include "module.h"
#include "msync.h"
#include "poison.h"

namespace lifetime {

ProgramState programState() {
  ProgramState state;
  state.moduleLocks = g_pravexModule.lockCount();
  state.freedUses = poison::usesAfterFree();
  state.waitsUnderDeviceLock = mutil::threadWaitsUnderWatchedLock();
  return state;
}

}  // namespace lifetime
