/*
 * Carries out the port's writes and write-then-read exchanges under the recursive device lock,
 * with Exchange marking one in progress so that a nested call on the same thread is refused as
 * busy. writeRead records each written request in m_owed with its reply length and id. readFor and
 * payOwed then hand incoming messages to the owed requests, oldest first, before the request being
 * waited for, and keep the leftover bytes of a message in m_unread for the next read.
 * hasUnreadInput and forgetOwedReplies inspect or drop that bookkeeping, and free closes and
 * deletes the port.
 */
#include "deviceport.h"

#include "mexception.h"
#include "mioparallel.h"
#include "modelinfo.h"
#include "opos.h"

using mutil::MLock;

DevicePort::DevicePort(ModelInfo* model, MIO* port, const mutil::MRefPtr<mutil::MTrace>& trace)
    : m_model(model), m_trace(trace), m_port(port), m_exchangeInProgress(false),
      m_lastRequest(0), m_clearBufferPending(false)
{
    // The device's threads take it, and its holder may have to stop them: it must not wait for
    // them while it holds it.
    m_deviceLock.watch();
}

DevicePort::~DevicePort()
{
    free();
}

void DevicePort::free()
{
    // A second call, such as the destructor's after an explicit free, does nothing, since m_port
    // is set to null below.
    if (!m_port) return;
    // Going anyway: a port that fails to close is freed all the same.
    try {
        m_port->close();
    } catch (mutil::MException* e) {
        // Exceptions thrown as pointers are deleted here; the catch-all swallows any other kind.
        delete e;
    } catch (...) {
    }
    delete m_port;
    m_port = nullptr;
}

bool DevicePort::isParallel() const
{
    return m_port->getIOType() == L"Parallel";
}

bool DevicePort::parallelOnline() const
{
    MIOParallel* port = dynamic_cast<MIOParallel*>(m_port);
    // The cast gives null for a port that is not an MIOParallel, which then counts as not on line.
    return port && port->isOpen() && port->settledOnline();
}

// Marks the write or exchange in progress while the device lock is held.
class DevicePort::Exchange {
public:
    Exchange(DevicePort& port, const wchar_t* scope) : m_port(port)
    {
        // This throws before the flag is set, so a refused Exchange runs no destructor and the
        // outer call's flag stays true.
        if (port.m_exchangeInProgress) {
            mutil::traceFine(port.m_trace, scope,
                             L"*Busy: called again during a write in progress");
            throw new mutil::MOposException(OPOS_E_BUSY, "Device busy: a write is in progress");
        }
        port.m_exchangeInProgress = true;
    }
    ~Exchange() { m_port.m_exchangeInProgress = false; }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    DevicePort& m_port;
};

int DevicePort::write(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MDevice.write";
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"-status is %d", -2);
        return -2;
    }
    Exchange exchange(*this, scope);
    // On a parallel port a pending clear-buffer command is not sent, and the flag stays set.
    if (!isParallel() && m_clearBufferPending) {
        mutil::traceFine(m_trace, scope, L"Get clear buffer command and try to send");
        MByteBuffer clear;
        m_model->buildFunctionCommand(clear, FN_CLEAR_BUFFER, 0, nullptr);
        int result = m_port->write(false, clear, timeoutMs);
        mutil::traceFine(m_trace, scope, L"Write clear buffer command result %d", result);
        // The flag stays for the next write; the lock goes with this scope.
        if (result != 0) return result;
        m_clearBufferPending = false;
    }
    // A write of no data still sends a pending clear-buffer command first, then returns 0.
    if (data.isEmpty()) return 0;
    int status = m_port->write(handshake, data, timeoutMs);
    mutil::traceFine(m_trace, scope, L"-status is %d", status);
    return status;
}

int DevicePort::writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs,
                          MByteBuffer& out, int maxLen, int readTimeoutMs, int replyLength)
{
    const wchar_t* scope = L"MDevice.writeRead";
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"*Failed lock.");
        return -2;
    }
    Exchange exchange(*this, scope);
    const DWORD now = GetTickCount();
    // The unsigned tick subtraction survives the wrap of GetTickCount. A request written at 1000
    // and checked at 12000 is 11000 ms old, past the 10000 bound, and is dropped.
    while (!m_owed.empty() && static_cast<int>(now - m_owed.front().written) > kLateReplyBound) {
        mutil::traceFine(m_trace, scope, L"*A reply owed for %d ms is taken as lost",
                         static_cast<int>(now - m_owed.front().written));
        m_owed.pop_front();
    }
    if (m_owed.empty()) {
        // What is left of earlier input must not pass for the reply.
        m_unread.clear();
        if (!m_port->resetInput()) return -2;
    } else {
        // A message complete before this request answers at most the requests still owed;
        // what they leave answers nothing. A message in progress may be their reply: it stays.
        for (;;) {
            MByteBuffer message;
            if (m_unread.hasData()) {
                message.append(m_unread);
                m_unread.clear();
            } else if (m_port->read(message, -1, 0) < 0) {
                break;
            }
            payOwed(0, message);
            if (message.hasData())
                mutil::traceFine(m_trace, scope, L"*Dropped %d bytes that answer nothing asked",
                                 message.getLength());
        }
    }

    int result = m_port->write(handshake, data, writeTimeoutMs);
    if (result != 0) return result;
    // Zero is skipped on wrap, because id 0 stands for no owed request in readFor and payOwed.
    if (++m_lastRequest == 0) ++m_lastRequest;
    // A replyLength that is not positive counts as one byte, so payOwed takes at least one byte
    // for this request.
    m_owed.push_back(Owed{GetTickCount(), replyLength > 0 ? replyLength : 1, m_lastRequest});
    // The reader is resumed on both the normal and the exception path.
    m_port->pauseReader(true);
    try {
        result = readFor(m_lastRequest, out, maxLen, readTimeoutMs);
    } catch (...) {
        m_port->pauseReader(false);
        throw;
    }
    m_port->pauseReader(false);
    return result;
}

int DevicePort::read(MByteBuffer& out, int maxLen, int timeoutMs)
{
    MLock lock(m_deviceLock, -1);
    // Without the lock, the port is read directly and the owed bookkeeping is bypassed.
    if (!lock.isLocked()) return m_port->read(out, maxLen, timeoutMs);
    // With id 0, which no request carries, payOwed hands out every owed reply before the message
    // is returned.
    return readFor(isOwed(m_lastRequest) ? m_lastRequest : 0, out, maxLen, timeoutMs);
}

bool DevicePort::isOwed(unsigned id) const
{
    for (const Owed& owed : m_owed)
        if (owed.id == id) return true;
    return false;
}

void DevicePort::payOwed(unsigned id, MByteBuffer& message)
{
    // Example: owed lengths 4 and 8, with id naming the second, and a 10-byte message. The first
    // request takes 4 bytes, and the loop stops at the second, leaving 6 bytes for the caller.
    while (message.hasData() && !m_owed.empty() && m_owed.front().id != id) {
        Owed& owed = m_owed.front();
        const int taken = owed.length < message.getLength() ? owed.length : message.getLength();
        mutil::traceFine(m_trace, L"MDevice.read",
                         L"*A late reply of %d bytes answers an earlier request, owed for %d ms",
                         taken, static_cast<int>(GetTickCount() - owed.written));
        // The rest is copied out before clear, since it points into message's own data.
        const MByteBuffer rest(message.getData() + taken, message.getLength() - taken);
        message.clear();
        message.append(rest);
        m_owed.pop_front();
    }
}

int DevicePort::readFor(unsigned id, MByteBuffer& out, int maxLen, int timeoutMs)
{
    mutil::MTimer timer;
    timer.start();
    out.clear();
    for (;;) {
        MByteBuffer message;
        if (m_unread.hasData()) {
            message.append(m_unread);
            m_unread.clear();
        } else {
            // A negative timeout waits without limit; otherwise each read gets only what is left
            // of the whole timeout.
            const int rest = timeoutMs < 0 ? -1 : timer.remaining(timeoutMs);
            if (m_port->read(message, -1, rest) < 0) return -1;
        }
        // The replies owed before this request come first.
        payOwed(id, message);
        // A message wholly taken by owed replies is not this request's reply, so the loop reads
        // again until the time runs out.
        if (message.isEmpty()) {
            if (timeoutMs >= 0 && timer.remaining(timeoutMs) <= 0) return -1;
            continue;
        }
        // The entry is popped only if it is still at the front; forgetOwedReplies or the
        // late-reply bound may have removed it already.
        if (id != 0 && !m_owed.empty() && m_owed.front().id == id) m_owed.pop_front();
        // Example: maxLen 5 and a 12-byte message give out 5 bytes and leave 7 in m_unread; maxLen
        // -1 takes the whole message.
        const int length =
            maxLen >= 0 && message.getLength() > maxLen ? maxLen : message.getLength();
        out.append(message, 0, length);
        // The rest stays first in line for the next read.
        if (length < message.getLength())
            m_unread.append(message, length, message.getLength() - length);
        return length;
    }
}

bool DevicePort::hasUnreadInput()
{
    MLock lock(m_deviceLock, -1);
    // When the lock cannot be taken, input is reported as waiting.
    if (!lock.isLocked()) return true;
    for (;;) {
        // Late replies to requests still owed are no excess.
        payOwed(0, m_unread);
        if (m_unread.hasData()) return true;
        // This reads only when the port reports queued input, and then with timeout 0.
        if (!m_port->hasQueuedInput() || m_port->read(m_unread, -1, 0) < 0) return false;
    }
}

void DevicePort::forgetOwedReplies()
{
    MLock lock(m_deviceLock, -1);
    if (!m_owed.empty())
        mutil::traceFine(m_trace, L"MDevice.doRTS", L"*%d owed replies forgotten",
                         static_cast<int>(m_owed.size()));
    m_owed.clear();
}
