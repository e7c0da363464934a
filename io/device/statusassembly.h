// StatusBlockAssembler: sorts what the printer sends. The printer's automatic
// status blocks are assembled byte by byte and taken out of the input, each
// decoded into a status word for DeviceStatus; a statistics reply is taken
// aside whole; the rest becomes replies (one is complete after
// MDevice::MAX_INMESSAGE_TIME ms without input) that the port queues for
// the exchange that waits for them.
//
// The input comes on the port reader's message thread: one thread per open
// of the port, the next starting only after the last has ended, so the block
// in progress needs no lock. That thread must never wait for input, which
// only it delivers: onDeliveringThread() tells the code below it (an
// initialisation a sink asks for) to hand such work on.
#pragma once

#include <windows.h>

#include <atomic>

#include "mbytebuffer.h"
#include "mio.h"
#include "mrefptr.h"
#include "mtrace.h"

class DeviceStatus;
class ModelInfo;

class StatusBlockAssembler {
public:
    StatusBlockAssembler(ModelInfo* model, const mutil::MRefPtr<mutil::MTrace>& trace,
                         DeviceStatus& status);
    StatusBlockAssembler(const StatusBlockAssembler&) = delete;
    StatusBlockAssembler& operator=(const StatusBlockAssembler&) = delete;

    // Marks the calling thread as the one delivering input while it lives.
    class Delivering {
    public:
        explicit Delivering(StatusBlockAssembler& input)
            : m_thread(input.m_deliveringThread),
              m_previous(m_thread.exchange(GetCurrentThreadId()))
        {
        }
        ~Delivering() { m_thread = m_previous; }
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

    private:
        std::atomic<DWORD>& m_thread;
        const DWORD m_previous;
    };
    bool onDeliveringThread() const { return m_deliveringThread.load() == GetCurrentThreadId(); }

    // Marks a statistics request waiting for its reply while it lives.
    class StatisticsDue {
    public:
        explicit StatisticsDue(StatusBlockAssembler& input) : m_due(input.m_statisticsDue)
        {
            m_due = true;
        }
        ~StatisticsDue() { m_due = false; }
        StatisticsDue(const StatisticsDue&) = delete;
        StatisticsDue& operator=(const StatisticsDue&) = delete;

    private:
        std::atomic<bool>& m_due;
    };

    // Input that paused longer than a message may: the block in progress is
    // dropped, the reply in progress is complete. It waits for the port's
    // queue until the chunk that ended the pause is sorted (replyComplete):
    // a status block that reached the port before the reply was handed out
    // is applied before anyone reads the reply.
    void pauseEnds(MByteBuffer* inProgress, int msSinceLastInput);
    // Whether chunk is the reply to a statistics request: one that waits, a
    // model that answers it, and a chunk as large as the reply comes.
    bool isStatisticsReply(const MByteBuffer& chunk);
    // Takes status blocks out of chunk; the rest goes to inProgress. A block
    // that comes while a reply is in progress (in its closing silence) ends
    // the reply: once the block is applied, the reply goes to the port's
    // queue.
    void sort(MIO* port, const MByteBuffer& chunk, MByteBuffer* inProgress);
    // Hands the reply that a pause completed to the port's queue.
    void replyComplete(MIO* port);

private:
    bool keepsTallies();
    void sortByte(MIO* port, unsigned char byte, MByteBuffer* inProgress);

    ModelInfo* const m_model;
    const mutil::MRefPtr<mutil::MTrace> m_trace;
    DeviceStatus& m_status;

    // The status block in progress, and the reply a pause completed that
    // waits for the chunk after the pause: the delivering thread's alone.
    bool m_blockInProgress;
    // The block in progress began the chunk being sorted, after a reply's last byte.
    bool m_blockEndsReply;
    MByteBuffer m_block;
    MByteBuffer m_completeReply;
    // The thread inside the device's inputData, 0 when none; set and read
    // by different threads, one word: atomic.
    std::atomic<DWORD> m_deliveringThread;
    // Set by a statistics request (under the device lock), read here.
    std::atomic<bool> m_statisticsDue;
    // 1 when the model answers the statistics request, 0 when not, -1 not
    // asked yet. Worked out by the delivering thread; the same answer
    // whoever works it out, so an atomic suffices.
    std::atomic<int> m_keepsTallies;
};
