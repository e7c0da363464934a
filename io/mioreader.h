// MIOReader: the two threads that turn a port's raw input into calls of the
// owner's MIOCallbacks::inputData.
//
// The port thread reads without pause and only appends what it got, stamped
// with its arrival time, to the chunk list; the message thread hands every
// queued chunk to the owner and tells the owner when the message time-out
// passed without input. So a slow owner never holds up the port.
//
// The message in progress belongs to the message thread. A reset from another
// thread (MIO::resetInput) never touches it: it asks the message thread to
// drop it, which happens before the next call of the owner; a message the
// owner completes inside a call that began before the reset is stale and is
// not queued (see isStale).
#pragma once

#include <windows.h>

#include <cstddef>
#include <list>

#include "mbytebuffer.h"
#include "mrefptr.h"
#include "msync.h"
#include "mthread.h"
#include "mtrace.h"
#include "poison.h"

class MIO;
class MIOCallbacks;

class MIOReader {
public:
    explicit MIOReader(MIO* port);
    // The threads must have ended (stop answered true) before the reader goes.
    ~MIOReader();
    MIOReader(const MIOReader&) = delete;
    MIOReader& operator=(const MIOReader&) = delete;

    // Raises MCriticalException 73 when a thread cannot start.
    void start();
    // Stops both threads, each within the reader-stop wait. False when either
    // still runs: then nothing of the reader may be freed yet; call again.
    bool stop();

    // The length of the message in progress, which is dropped before the
    // owner sees more input. Called under the port's input lock.
    int takeInProgressLength();
    // True on the message thread while the owner's current call began before
    // the last reset: what it completes is stale.
    bool isStale();
    // How many chunks the port thread has read so far; the message thread
    // reports through MIO::inputHandedOver how many it has handed to the
    // owner. Called under the port's input lock.
    unsigned arrived();
    bool onMessageThread() const { return GetCurrentThreadId() == m_messageThread.threadId(); }

    unsigned PortReader(unsigned argument);
    unsigned ReaderThread(unsigned argument);

    // Test builds only: freed readers stay poisoned (poison.h).
    PRAVEX_POISONED_ALLOCATION

private:
    struct Chunk {
        mutil::MRefPtr<MByteBuffer> data;
        DWORD arrival;
    };

    void applyDiscard();
    int callOwner(MIOCallbacks* callbacks, MByteBuffer* chunk, int elapsed);

    mutil::MRefPtr<mutil::MTrace> m_trace;
    MIO* m_port;
    bool m_parallel;

    // Everything the threads use is declared before them, so the threads are
    // destroyed (and waited for) first.
    MByteBuffer m_inProgress;
    std::list<Chunk> m_chunks;
    mutil::MMutex m_chunkLock;
    // Chunks read so far (under the chunk lock) and handed to the owner so
    // far (the message thread's alone).
    unsigned m_arrived;
    unsigned m_handedOver;
    int m_messageTimeout;
    unsigned char m_lastStatus[4];

    // Guards the reset hand-over below (never held while the owner runs).
    mutil::MMutex m_progressLock;
    int m_publishedLength;     // length of the message in progress after the last call
    bool m_discardRequested;   // a reset asked for the message in progress to go
    bool m_callStale;          // a reset came while the owner's call runs
    volatile DWORD m_messageThreadId;

    mutil::MThread<MIOReader> m_messageThread;
    mutil::MThread<MIOReader> m_portThread;
    // Declared last, so it dies first: a use while the threads are being
    // stopped counts as one after the free.
    poison::Life m_life;
};
