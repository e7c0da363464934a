// MDevice's life: the device table's entry, the references its threads hold,
// who uses the port (open on the first acquire, closed on the last
// relinquish) and dispose.
#include "mdevice.h"

#include "devicetable.h"
#include "mexception.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTrace;
using mutil::MTraceLevel;

// ---- the device table ------------------------------------------------------

void MDevice::initStatics()
{
    DeviceTable::instance();
}

mutil::MMutex* MDevice::getGlobalLock()
{
    return &DeviceTable::instance().globalLock();
}

MDevice* MDevice::createInstance(ModelInfo* model, const std::wstring& key,
                                 const mutil::MConfigMap& config, const MRefPtr<MTrace>& trace)
{
    const wchar_t* scope = L"MDevice.createInstance";
    DeviceTable& table = DeviceTable::instance();
    if (MDevice* found = table.find(key)) {
        mutil::traceFine(trace, scope, L"*Using existing device on %ls",
                         found->getPort()->getDisplayName().c_str());
        return found;
    }

    MIO* port = MIO::createIO(config, model, trace);
    mutil::traceFine(trace, scope, L"*Creating new device on %ls", port->getDisplayName().c_str());
    MDevice* device;
    try {
        device = new MDevice(model, key, port, trace);
    } catch (...) {
        delete port;
        throw;
    }
    table.enter(key, device);
    return device;
}

// ---- life ------------------------------------------------------------------

MDevice::MDevice(ModelInfo* model, const std::wstring& key, MIO* port,
                 const MRefPtr<MTrace>& trace)
    : m_model(model), m_key(key), m_trace(trace), m_useCount(0), m_pollerCount(0),
      m_closeOwed(false), m_portClosing(false), m_disposed(false), m_port(model, port, trace), m_status(trace, m_port, m_init),
      m_input(model, trace, m_status), m_init(*this, m_status, m_input, m_poller),
      m_poller(*this, m_port, m_init)
{
}

MDevice::~MDevice()
{
    // The last reference went, so no device thread runs its body any more:
    // one may still be on its way out (or be the thread freeing the device,
    // which only sets its own stop flag here). The port goes with its reader,
    // before the parts its reader calls.
    m_poller.stopAtEnd();
    m_init.worker().stopAtEnd();
    m_port.free();
}

void MDevice::dispose()
{
    const wchar_t* scope = L"MDevice.dispose";
    m_life.touch();
    // Whatever the table's reference was keeping, this call still uses.
    MRefPtr<MDevice> self(this);
    MIO* port = m_port.get();
    mutil::traceFine(m_trace, scope, L"+Disposing of device on %ls",
                     port ? port->getDisplayName().c_str() : L"");
    DeviceTable::instance().leave(m_key, this);

    {
        MLock counts(m_countLock, -1);
        m_disposed = true;
    }
    // The poller starts no worker any more as it ends.
    m_init.worker().forbid();
    if (mutil::nestedCall()) {
        // An event handler's close inside another call: the threads are asked to end now, and
        // the outermost call waits for them and closes the port on its way out. Nothing opens
        // the port again meanwhile: the device left the table.
        m_poller.stop(0);
        m_init.worker().stop(0);
        mutil::owe([self] { self->finishDispose(); });
        mutil::traceFine(m_trace, scope, L"-Detached; the port closes after the call");
        return;
    }
    finishDispose();
    mutil::traceFine(m_trace, scope, L"-Detached");
}

void MDevice::finishDispose()
{
    // A thread that outlives its wait (behind the device lock, perhaps held by
    // another thread's exchange) keeps the device until it ends; the closed
    // port fails whatever it tries next.
    m_poller.stop(intervals().pollerStopWait);
    m_init.worker().stop(intervals().pollerStopWait);
    try {
        MLock counts(m_countLock, -1);
        m_closeOwed = false;
        if (MIO* port = m_port.get()) port->close();
    } catch (mutil::MException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, L"MDevice.dispose", e, L"*Closing IO");
        delete e;
    }
}

void MDevice::threadEnded(void* device)
{
    MDevice* self = static_cast<MDevice*>(device);
    if (self->releaseRef() > 0) return;
    mutil::traceFine(self->m_trace, L"MDevice.dispose", L"-Deleting self");
    delete self;
}

// ---- who uses the port -----------------------------------------------------

bool MDevice::startPoller()
{
    return m_poller.start();
}

void MDevice::acquireDevice(bool withPoller)
{
    const wchar_t* scope = L"MDevice.acquireDevice";
    m_life.touch();
    // The counts have a lock of their own: the device lock is taken by the
    // poller and the reader threads, which an open or close may have to wait
    // for.
    MLock counts(m_countLock, -1);
    if (m_disposed) throw new MOposException(OPOS_E_CLOSED, "Device closed");
    MIO* port = m_port.get();
    bool opened = false;
    if (m_useCount == 0 && m_closeOwed) {
        // The close that a nested release owes has not come yet: the port still open serves
        // the new use, as a port opened afresh would.
        mutil::traceFine(m_trace, scope, L"*IO still open; its close is called off");
        m_closeOwed = false;
        m_init.portClosed();
        m_status.validReplyNow();
        m_init.portOpened();
    } else if (m_useCount == 0 && m_portClosing) {
        // A handler inside the port's own close: the close further up cannot be called off
        // half-way, and this call cannot wait for it. The port is busy, as it is for a write
        // further up; the next acquire, once the close is done, opens it afresh.
        mutil::traceFine(m_trace, scope, L"*IO is closing further up this call");
        throw new MOposException(OPOS_E_BUSY, "Device busy: the port is closing");
    } else if (m_useCount == 0) {
        mutil::traceFine(m_trace, scope, L"*Opening IO...");
        port->open(this);
        opened = true;
        m_status.validReplyNow();
        m_init.portOpened();
    }
    if (withPoller) {
        if (m_pollerCount == 0) {
            mutil::traceFine(m_trace, scope, L"*Starting Poller...");
            if (!startPoller()) {
                // Undo the open of this call, or the next acquire would find
                // the port open without a user and fail to open it.
                if (opened) {
                    try {
                        port->close();
                    } catch (mutil::MException* e) {
                        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e,
                                          L"*Closing IO after the poller failed");
                        delete e;
                    }
                }
                throw new mutil::MCriticalException("MDevice.acquireDevice",
                                                    "Failed to start poller thread", 73);
            }
        }
        ++m_pollerCount;
    }
    ++m_useCount;
    mutil::traceFine(m_trace, scope, L"-Count is %d; PollCount is %d", m_useCount, m_pollerCount);
}

void MDevice::relinquishDevice(bool withPoller)
{
    const wchar_t* scope = L"MDevice.relinquishDevice";
    m_life.touch();
    // What a nested call owes keeps the device.
    const MRefPtr<MDevice> self(this);
    MLock counts(m_countLock, -1);
    if (withPoller && m_pollerCount > 0) {
        if (--m_pollerCount == 0) {
            mutil::traceFine(m_trace, scope, L"*Stopping Poller...");
            // Nested in another call, the stop only asks: the outermost call waits on its way
            // out, unless the poller was started again meanwhile.
            m_poller.stop(intervals().pollerStopWait);
            if (mutil::nestedCall()) {
                const unsigned run = m_poller.runNumber();
                mutil::owe([self, run] {
                    MLock later(self->m_countLock, -1);
                    self->m_poller.stopRun(run, intervals().pollerStopWait);
                });
            }
            // Nobody has the device enabled any more: what followed a
            // re-initialisation is for an enabled printer only. Unless a
            // handler inside the stop's wait enabled it again.
            if (m_pollerCount == 0) m_init.forgetFollowUp();
        }
    }
    if (m_useCount > 0) {
        if (--m_useCount == 0) {
            if (mutil::nestedCall()) {
                // The close waits for the port's readers and the worker, which may wait for a
                // lock the call further up holds: the outermost call closes on its way out,
                // unless a new use took the port meanwhile.
                mutil::traceFine(m_trace, scope, L"*Closing IO after the call");
                m_closeOwed = true;
                m_init.worker().stop(0);
                mutil::owe([self] {
                    MLock later(self->m_countLock, -1);
                    if (self->m_closeOwed && self->m_useCount == 0) self->closePort();
                });
            } else {
                mutil::traceFine(m_trace, scope, L"*Closing IO...");
                closePort();
            }
        }
    }
    mutil::traceFine(m_trace, scope, L"-Count is %d; PollCount is %d", m_useCount, m_pollerCount);
}

void MDevice::closePort()
{
    // Owed until closed: a handler that the worker's stop dispatches may take a new use, which
    // then keeps the port open as it is.
    m_closeOwed = true;
    m_init.worker().stop(intervals().pollerStopWait);
    if (!m_closeOwed) return;
    m_closeOwed = false;
    // A poller or worker that outlived its wait (behind the device lock)
    // finds the port closed: its exchange fails, and nothing it reaches is
    // freed by the close.
    m_portClosing = true;
    try {
        m_port.get()->close();
    } catch (...) {
        m_portClosing = false;
        throw;
    }
    m_portClosing = false;
    m_init.portClosed();
}

int MDevice::getUseCount()
{
    MLock counts(m_countLock, -1);
    return m_useCount;
}

int MDevice::getPollerCount()
{
    MLock counts(m_countLock, -1);
    return m_pollerCount;
}
