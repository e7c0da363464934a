/*
 * Turns a port's raw input into calls of the owner's inputData through two threads. PortReader
 * reads in a loop and queues each chunk with its arrival tick under the chunk lock. ReaderThread
 * swaps the queue out and hands each chunk to the owner; when the message time-out passes with a
 * message still in progress, it calls the owner with no chunk. A reset from another thread goes
 * through takeInProgressLength, which only sets flags under the progress lock. The actual clearing
 * happens in applyDiscard and callOwner on the message thread, so m_inProgress is cleared only
 * there.
 */
#include "mioreader.h"

#include <atomic>
#include <cstring>
#include <string>

#include "mexception.h"
#include "mio.h"

using mutil::MLock;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// Reader threads run one above the thread that opens the port.
const int kReaderPriority = 1;

// The number of a chunk's bytes that the trace dumps, as dumpLength answers it for the FINEST
// level with 32.
int dumpCount(const MByteBuffer& buffer, mutil::MTrace* trace)
{
    return buffer.dumpLength(trace, MTraceLevel::FINEST, 32);
}

// Called inside a catch block of a thread body: traces what ended the thread,
// so that nothing unwinds out of it unseen.
void traceThreadFailure(const MRefPtr<mutil::MTrace>& trace, const wchar_t* scope,
                        const wchar_t* text)
{
    try {
        // Rethrows the exception the caller's catch block is handling, so the handlers below can
        // sort it by type.
        throw;
    } catch (mutil::MException* e) {
        mutil::traceError(trace, MTraceLevel::SEVERE, scope, e, text);
        // Exceptions of this library are thrown as pointers (throw new), so the catcher owns the
        // object and deletes it.
        delete e;
    } catch (...) {
        // Any other exception carries no text to trace, so only the thread's own message is
        // written.
        mutil::traceFine(trace, scope, text);
    }
}

} // namespace

// m_parallel enables the status-block repeat in PortReader. The message time-out stays 100 ms
// until start asks the owner for its value.
MIOReader::MIOReader(MIO* port)
    : m_trace(port->getTrace()), m_port(port), m_parallel(port->getIOType() == L"Parallel"),
      m_arrived(0), m_handedOver(0), m_messageTimeout(100), m_publishedLength(0), m_discardRequested(false), m_callStale(false),
      m_messageThreadId(0), m_messageThread(kReaderPriority), m_portThread(kReaderPriority)
{
    // The status block starts zeroed, so a failed read before any good one queues four zero bytes
    // with bit 0 of the first byte set.
    for (unsigned char& b : m_lastStatus) b = 0;
}

MIOReader::~MIOReader() = default;

void MIOReader::start()
{
    const wchar_t* scope = L"MIOReader.start";
    const char* exceptionScope = "MIOReader.start";
    MIOCallbacks* callbacks = m_port->getCallbacks();
    // Without callbacks the time-out stays 100 ms. It is read once per start, so the owner's
    // changes show only at the next start.
    m_messageTimeout = callbacks ? callbacks->getMessageTimeout() : 100;
    mutil::traceFine(m_trace, scope, L"*Starting Reader: Message Timeout %d...", m_messageTimeout);
    {
        MLock lock(m_chunkLock, -1);
        // Chunks left from an earlier run are dropped so the new message thread never delivers
        // them. The counts m_arrived and m_handedOver are not reset and keep rising across
        // restarts.
        m_chunks.clear();
    }
    if (!m_messageThread.start(this, &MIOReader::ReaderThread, 0, true))
        throw new mutil::MCriticalException(exceptionScope, "Failed to start reader thread", 73);
    // The message thread starts first, so it is already running when the port thread queues its
    // first chunk. If the port thread fails to start, the message thread is stopped again before
    // the throw, so neither thread is left running.
    if (!m_portThread.start(this, &MIOReader::PortReader, 0, true)) {
        m_messageThread.stop(MIO::intervals().readerStopWait);
        throw new mutil::MCriticalException(exceptionScope, "Failed to start port reader thread", 73);
    }
}

bool MIOReader::stop()
{
    const wchar_t* scope = L"MIOReader.stop";
    mutil::traceFine(m_trace, scope, L"+Stopping Reader Threads...");
    m_portThread.requestStop();
    m_portThread.signal();
    MByteBuffer scratch;
    // A negative time-out makes readPort cancel a read that is still waiting. The port thread then
    // returns from its readPort and finds the stop request at the top of its loop; without this
    // call it could stay blocked in the read.
    m_port->readPort(scratch, -1);

    int wait = MIO::intervals().readerStopWait;
    bool portStopped = m_portThread.stop(wait);
    mutil::traceFine(m_trace, scope, L" Port Reader Thread Stop: %ls",
                     portStopped ? L"Success" : L"Failed");
    // The message thread stops after the port thread, so nothing more is queued behind it; chunks
    // still in the list are dropped by the next start.
    bool messageStopped = m_messageThread.stop(wait);
    mutil::traceFine(m_trace, scope, L"-Reader Thread Stop: %ls",
                     messageStopped ? L"Success" : L"Failed");
    return portStopped && messageStopped;
}

// Answers the length published after the owner's last call, not the live buffer, which belongs to
// the message thread. It marks that buffer for discard, and flags a call that is running now
// (thread id set) as stale. Example: the owner left 12 bytes, so this answers 12, and a second
// call answers 0 until the owner is called again.
int MIOReader::takeInProgressLength()
{
    m_life.touch();
    MLock lock(m_progressLock, -1);
    int length = m_publishedLength;
    m_publishedLength = 0;
    m_discardRequested = true;
    m_callStale = m_messageThreadId != 0;
    return length;
}

unsigned MIOReader::arrived()
{
    m_life.touch();
    MLock lock(m_chunkLock, -1);
    return m_arrived;
}

bool MIOReader::isStale()
{
    // Any thread but the message thread gets false, so only owner code running inside callOwner
    // can see the flag.
    if (GetCurrentThreadId() != m_messageThread.threadId()) return false;
    MLock lock(m_progressLock, -1);
    return m_callStale;
}

void MIOReader::applyDiscard()
{
    MLock lock(m_progressLock, -1);
    // Does, on the message thread that owns m_inProgress, the clear that a reset asked for; it
    // does nothing when no reset came.
    if (m_discardRequested) {
        m_inProgress.clear();
        m_discardRequested = false;
    }
}

int MIOReader::callOwner(MIOCallbacks* callbacks, MByteBuffer* chunk, int elapsed)
{
    const wchar_t* scope = L"MIOReader.ReaderThread";
    // Pending resets are applied before the call, so the owner never sees a message that a reset
    // dropped.
    applyDiscard();
    {
        MLock lock(m_progressLock, -1);
        m_callStale = false;
        // Publishing the thread id lets a reset that comes during the call mark the call stale.
        m_messageThreadId = GetCurrentThreadId();
    }
    // With no callbacks the result is 1, which keeps the message; only 2 drops it.
    int result = callbacks ? callbacks->inputData(m_port, &m_inProgress, chunk, elapsed) : 1;
    {
        MLock lock(m_progressLock, -1);
        // Once the id is back to 0, a reset that comes after this lock finds no running call and
        // only asks for a discard.
        m_messageThreadId = 0;
        m_callStale = false;
        if (m_discardRequested) {
            // A reset came while the owner worked on the message: it goes.
            m_inProgress.clear();
            m_discardRequested = false;
        }
        // Result 2 means the owner asks for the message in progress to be dropped; any other value
        // keeps it for the next call.
        if (result == 2) {
            mutil::traceFine(m_trace, scope, L" Discarded inprog message; was %d bytes",
                             m_inProgress.getLength());
            m_inProgress.clear();
        } else {
            mutil::traceFine(m_trace, scope, L" Inprog message retained; now %d bytes",
                             m_inProgress.getLength());
        }
        // Published under the lock, so takeInProgressLength reads the length as it stood right
        // after this call.
        m_publishedLength = m_inProgress.getLength();
    }
    return result;
}

unsigned MIOReader::PortReader(unsigned)
{
    const wchar_t* scope = L"MIOReader.PortReader";
    try {
        mutil::traceFine(m_trace, scope, L"*Input port reader thread starting PortReaderThread");
        while (!m_portThread.stopRequested()) {
            mutil::traceFine(m_trace, scope, L"*Beginning read...");
            MRefPtr<MByteBuffer> chunk(new MByteBuffer());
            int n = m_port->readPort(*chunk, m_messageTimeout);
            // The arrival time is stamped as soon as readPort returns, before the chunk lock is
            // waited for, so lock contention does not shift elapsed times.
            DWORD arrival = GetTickCount();
            mutil::traceFine(m_trace, scope, L"*Finishing read...%d", n);

            // For a parallel port the first four bytes are remembered as the last status block;
            // every later read overwrites them.
            if (m_parallel && n >= 1) chunk->get(0, m_lastStatus, 0, 4);

            // A return of 0 (a time-out or a cancel) queues nothing; the message thread then runs
            // on its own timer.
            if (n > 0) {
                MLock lock(m_chunkLock, -1);
                m_chunks.push_back(Chunk{chunk, arrival});
                ++m_arrived;
                // The count is raised under the lock, and the signal wakes the message thread's
                // wait.
                m_messageThread.signal();
            } else if (n == -1 && m_parallel) {
                // A failed read of a parallel port repeats the last status block,
                // flagged in bit 0 of its first byte.
                MLock lock(m_chunkLock, -1);
                // Bit 0 is set in the stored copy too, so repeats keep the flag until a good read
                // overwrites the block.
                m_lastStatus[0] |= 1;
                m_chunks.push_back(
                    Chunk{MRefPtr<MByteBuffer>(new MByteBuffer(m_lastStatus, 4)), arrival});
                ++m_arrived;
                m_messageThread.signal();
            }
        }
        mutil::traceFine(m_trace, scope, L"*Input port reader thread stopping");
    } catch (...) {
        traceThreadFailure(m_trace, scope, L"*Port reader thread failed");
    }
    return 0;
}

unsigned MIOReader::ReaderThread(unsigned)
{
    const wchar_t* scope = L"MIOReader.ReaderThread";
    try {
        mutil::traceFine(m_trace, scope, L"*Input reader thread starting.");
        MIOCallbacks* callbacks = m_port->getCallbacks();
        // The first chunk counts as coming after a long pause.
        DWORD lastInput = GetTickCount() - 0x10000000u;
        bool askedSinceInput = false;

        for (;;) {
            applyDiscard();
            bool empty = m_inProgress.isEmpty();
            mutil::traceFine(m_trace, scope, L"Wait for event to be set %d time EmptyFlag %d",
                             m_messageTimeout, empty ? 1 : 0);
            // No message in progress means waiting without a time-out until a chunk is signalled.
            int wait = -1;
            if (!empty) {
                // The time-out counts from the arrival of the last input; once the
                // owner was told about it, from then on a full period each.
                wait = m_messageTimeout;
                if (!askedSinceInput) {
                    int since = static_cast<int>(GetTickCount() - lastInput);
                    // Only what remains of the time-out is waited, plus 1 so the wait ends past
                    // it. Example: time-out 100 and last input 30 ms ago gives 71; when overdue
                    // the wait is 0.
                    wait = m_messageTimeout - since + 1;
                    if (wait < 0) wait = 0;
                }
            }
            m_messageThread.waitSignal(wait);
            if (m_messageThread.stopRequested()) break;
            // The event is reset before the queue is swapped. A chunk pushed after the swap then
            // signals again and is not missed until the next time-out.
            m_messageThread.wakeEvent().reset();

            std::list<Chunk> chunks;
            {
                MLock lock(m_chunkLock, -1);
                // The swap takes every queued chunk at once under a short lock, while the port
                // thread keeps appending to the now empty list.
                chunks.swap(m_chunks);
            }

            if (!chunks.empty()) {
                // Every chunk that came in since the last wake-up, in order, each
                // with the time that passed before it arrived.
                for (Chunk& chunk : chunks) {
                    // On a stop, the rest of the swapped chunks are dropped.
                    if (m_messageThread.stopRequested()) break;
                    // The elapsed time is measured from the previous chunk's arrival, not from
                    // now, so a slow owner does not widen the gaps it is shown.
                    int elapsed = static_cast<int>(chunk.arrival - lastInput);
                    if (elapsed < 0) elapsed = 0;
                    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, chunk.data,
                                      dumpCount(*chunk.data, m_trace),
                                      L"*Input: %d ms since last input; ", elapsed);
                    // Only a trace that writes is worth the dump.
                    std::string dump;
                    if (m_trace && m_trace->isLoggable(MTraceLevel::FINE))
                        chunk.data->hexDump(dump, 32);
                    mutil::traceFine(m_trace, scope,
                                     L"begin inputData msgInProg<> and msgNewData<%hs> elapsedTime<%d>",
                                     dump.c_str(), elapsed);
                    callOwner(callbacks, chunk.data, elapsed);
                    lastInput = chunk.arrival;
                    askedSinceInput = false;
                    // A decision waiting for this input may go on now.
                    m_port->inputHandedOver(++m_handedOver);
                }
                // Loops back so the next wait is computed from the new lastInput.
                continue;
            }

            applyDiscard();
            // The thread woke with no chunk, meaning the time-out passed. A message still in
            // progress is offered again with no chunk, and askedSinceInput makes the next wait a
            // full period.
            if (!m_inProgress.isEmpty()) {
                int elapsed = static_cast<int>(GetTickCount() - lastInput);
                mutil::traceFine(m_trace, scope, L"*No Input: %d ms since last input.", elapsed);
                callOwner(callbacks, nullptr, elapsed);
                askedSinceInput = true;
                continue;
            }
            // With nothing queued and nothing in progress, the loop goes back to waiting without a
            // time-out.
            mutil::traceFine(m_trace, scope, L" Mabbe read fail");
        }
        mutil::traceFine(m_trace, scope, L"Is Stopping");
        mutil::traceFine(m_trace, scope, L"*Input reader thread stopping.");
    } catch (...) {
        traceThreadFailure(m_trace, scope, L"*Reader thread failed");
    }
    return 0;
}
