#include "deviceport.h"

#include "mexception.h"
#include "mioparallel.h"
#include "modelinfo.h"
#include "opos.h"

using mutil::MLock;

DevicePort::DevicePort(ModelInfo* model, MIO* port, const mutil::MRefPtr<mutil::MTrace>& trace)
    : m_model(model), m_trace(trace), m_port(port), m_exchangeInProgress(false),
      m_clearBufferPending(false)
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
    if (!m_port) return;
    // Going anyway: a port that fails to close is freed all the same.
    try {
        m_port->close();
    } catch (mutil::MException* e) {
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
    return port && port->isOpen() && port->settledOnline();
}

// Marks the write or exchange in progress while the device lock is held.
class DevicePort::Exchange {
public:
    Exchange(DevicePort& port, const wchar_t* scope) : m_port(port)
    {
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
    if (data.isEmpty()) return 0;
    int status = m_port->write(handshake, data, timeoutMs);
    mutil::traceFine(m_trace, scope, L"-status is %d", status);
    return status;
}

int DevicePort::writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs,
                          MByteBuffer& out, int maxLen, int readTimeoutMs)
{
    const wchar_t* scope = L"MDevice.writeRead";
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"*Failed lock.");
        return -2;
    }
    Exchange exchange(*this, scope);
    // What is left of earlier input must not pass for the reply.
    if (!m_port->resetInput()) return -2;
    return m_port->writeRead(handshake, data, writeTimeoutMs, out, maxLen, readTimeoutMs);
}
