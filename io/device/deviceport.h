// DevicePort: the shared device's port, owned here and freed with the device,
// and every write and write-then-read exchange with the printer, one at a time
// under the device lock.
//
// The device lock is recursive and every wait inside it pumps, so the thread
// that holds it may come back here (a sent message, a COM call) while its
// bytes are half written: such a nested write or exchange is refused as busy
// (113) instead of putting its own bytes in between. Whoever holds the device
// lock may take the status lock and the port's own locks, never the other way
// round; the count lock and the global lock come before it.
#pragma once

#include <atomic>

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
    int writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                  int maxLen, int readTimeoutMs);
    int read(MByteBuffer& out, int maxLen, int timeoutMs) { return m_port->read(out, maxLen, timeoutMs); }

    bool clearBufferPending() const { return m_clearBufferPending.load(); }
    void setClearBufferPending(bool pending) { m_clearBufferPending = pending; }

    bool isParallel() const;
    // A parallel port that is open and on line; there no status request is
    // made, so this is what a status request answers.
    bool parallelOnline() const;

    // Closes (errors ignored) and frees the port, once no thread can reach it
    // any more: the port goes with its reader.
    void free();

private:
    class Exchange;

    ModelInfo* const m_model;
    const mutil::MRefPtr<mutil::MTrace> m_trace;
    // Set at construction; cleared by free(), which runs once no other
    // thread can reach the device.
    MIO* m_port;
    // Recursive: one exchange at a time, nested calls refused (Exchange).
    mutil::MMutex m_deviceLock;
    // A write or exchange is in progress. Under the device lock.
    bool m_exchangeInProgress;
    // Set after a print error by the service objects' threads, cleared by the
    // write that sent the clear-buffer command (under the device lock). An
    // atomic flag suffices: nothing else has to agree with it, and a write
    // that misses a fresh setting sends the command with the next one.
    std::atomic<bool> m_clearBufferPending;
};
