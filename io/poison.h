// Freed-object detection for test builds of the port and device layer.
//
// Built with PRAVEX_POISON_FREED (the mio_poison library), the objects that
// threads and nested calls share (devices, ports, port readers) never hand
// their memory back: it is filled with a poison pattern instead, so that a
// late user reads garbage that crashes at once rather than memory that was
// reused, and every entry into such an object checks its life word, counting
// each use of an object that was freed (poison::usesAfterFree). In the
// product both are empty and cost nothing.
#pragma once

#include <cstddef>

namespace poison {

#ifdef PRAVEX_POISON_FREED
// Uses of freed devices, ports and readers since the process started.
long usesAfterFree();
void countUseAfterFree();
void* allocate(std::size_t size);
void discard(void* memory, std::size_t size);
const unsigned kLive = 0x4C495645;

// A member whose word says whether its object still lives.
class Life {
public:
    Life() : m_word(kLive) {}
    ~Life() { m_word = 0; }
    Life(const Life&) = delete;
    Life& operator=(const Life&) = delete;
    void touch() const
    {
        if (m_word != kLive) countUseAfterFree();
    }

private:
    volatile unsigned m_word;
};

// Inside a class: its objects are allocated and "freed" through the above.
#define PRAVEX_POISONED_ALLOCATION                                                     \
    static void* operator new(std::size_t size) { return ::poison::allocate(size); }   \
    static void operator delete(void* memory, std::size_t size)                         \
    {                                                                                   \
        ::poison::discard(memory, size);                                                \
    }
#else
class Life {
public:
    void touch() const {}
};
#define PRAVEX_POISONED_ALLOCATION
#endif

} // namespace poison
