#include "poison.h"

#ifdef PRAVEX_POISON_FREED

#include <atomic>
#include <cstring>
#include <new>

namespace poison {

namespace {

std::atomic<long> g_usesAfterFree{0};

} // namespace

long usesAfterFree()
{
    return g_usesAfterFree.load();
}

void countUseAfterFree()
{
    ++g_usesAfterFree;
}

void* allocate(std::size_t size)
{
    return ::operator new(size);
}

void discard(void* memory, std::size_t size)
{
    // Never handed back, so the pattern stays for a late user to find.
    if (memory) std::memset(memory, 0xDD, size);
}

} // namespace poison

#endif
