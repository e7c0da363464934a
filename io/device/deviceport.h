// DevicePort: the shared device's port, owned here and freed with the device,
// and every write and write-then-read exchange with the printer, one at a time
// under the device lock.
//
// A reply belongs to the request it answers. The printer answers its requests
// in the order it got them, so a request whose reply has not come yet stays
// owed, also when its asker stopped waiting early (a call that takes its
// output back made the poller give way, a clear or a handler cut a status
// wait short): the replies that come next answer the owed requests first,
// oldest first, each taking as many bytes as its reply has, and only then the
// request being waited for. Two replies that arrive as one message are split
// so. A wait that ran its whole time finds the printer silent and forgets
// what is owed (forgetOwedReplies): what still comes answers nothing asked, as
// before any owed request. Nothing stays owed longer than kLateReplyBound.
//
// The device lock is recursive and every wait inside it pumps, so the thread
// that holds it may come back here (a sent message, a COM call) while its
// bytes are half written: such a nested write or exchange is refused as busy
// (113) instead of putting its own bytes in between. Whoever holds the device
// lock may take the status lock and the port's own locks, never the other way
// round; the count lock and the global lock come before it.
#pragma once

#include <atomic>
#include <deque>

#include "mbytebuffer.h"
#include "mio.h"
#include "mrefptr.h"
#include "msync.h"
#include "mtrace.h"

class ModelInfo;

class DevicePort {
public:
    // Takes ownership of port.
    DevicePort(ModelInfo* model, MIO* port, const mutil::MRefPtr<mutil::MTrace>& trace);
    ~DevicePort();
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    MIO* get() const { return m_port; }
    mutil::MMutex& lock() { return m_deviceLock; }

    // 0, or -2 when the device lock or the port write failed; the result of a
    // failed clear-buffer command instead of writing the data. Raises 113 from
    // inside a write or exchange in progress on the same thread.
    int write(bool handshake, const MByteBuffer& data, int timeoutMs);
    // Drops all input received so far, writes and reads the reply: -2 write
    // (or lock) failed, -1 no reply, else the reply length. Raises 113 as
    // write does.
    // replyLength: the bytes of one reply (for maxLen -1, which takes a whole
    // message). The request stays owed until its reply comes or
    // forgetOwedReplies, also when the read here gave up.
    int writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                  int maxLen, int readTimeoutMs, int replyLength = 1);
    // The next reply: to the last exchange's request while that is still owed
    // (the replies owed before it are taken out first), else the next message.
    int read(MByteBuffer& out, int maxLen, int timeoutMs);
    // Whether input waits that no reply has taken (a message, or the rest of
    // one). Under the device lock.
    bool hasUnreadInput();
    // The printer is found silent: what it still sends answers nothing asked.
    // Under the device lock.
    void forgetOwedReplies();

    bool clearBufferPending() const { return m_clearBufferPending.load(); }
    void setClearBufferPending(bool pending) { m_clearBufferPending = pending; }

    bool isParallel() const;
    // A parallel port that is open and on line; there no status request is
    // made, so this is what a status request answers.
    bool parallelOnline() const;

    // Closes (errors ignored) and frees the port, once no thread can reach it
    // any more: the port goes with its reader.
    void free();

    // A reply later than this answers nothing any more.
    static const int kLateReplyBound = 10000;

private:
    class Exchange;
    // A request whose reply has not come: when it was written, the bytes of
    // one reply, its number.
    struct Owed {
        DWORD written;
        int length;
        unsigned id;
    };
    // Reads one message (the rest of the last one first) for the request id
    // (0: none owed), handing replies owed before it to their requests first.
    int readFor(unsigned id, MByteBuffer& out, int maxLen, int timeoutMs);
    // Takes the replies of the owed requests before id off the front of message.
    void payOwed(unsigned id, MByteBuffer& message);
    bool isOwed(unsigned id) const;

    ModelInfo* const m_model;
    const mutil::MRefPtr<mutil::MTrace> m_trace;
    // Set at construction; cleared by free(), which runs once no other
    // thread can reach the device.
    MIO* m_port;
    // Recursive: one exchange at a time, nested calls refused (Exchange).
    mutil::MMutex m_deviceLock;
    // A write or exchange is in progress. Under the device lock.
    bool m_exchangeInProgress;
    // The requests whose replies are owed, oldest first; the rest of a message
    // that one reply did not take; the last request's id. Under the device lock.
    std::deque<Owed> m_owed;
    MByteBuffer m_unread;
    unsigned m_lastRequest;
    // Set after a print error by the service objects' threads, cleared by the
    // write that sent the clear-buffer command (under the device lock). An
    // atomic flag suffices: nothing else has to agree with it, and a write
    // that misses a fresh setting sends the command with the next one.
    std::atomic<bool> m_clearBufferPending;
};
