#include "mdevice.h"

#include <string>

#include "mconfig.h"
#include "mexception.h"
#include "mioparallel.h"
#include "model2st.h"
#include "modelinfo.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTrace;
using mutil::MTraceLevel;

namespace {

MDeviceIntervals g_intervals;

// Bits that make the device ErrorOffline: cover open, paper empty, cutter,
// unrecoverable and auto-recoverable error, 0x100, feed button, 0x1000, paper
// jam, voltage, off line, station jam, presenter jam.
const PrinterStatus kErrorMask = 0x3F9E3;

const int kStatusTries = 3;
const int kInitStatusRounds = 3;
// Where the printer entries are; the two-sided set-up reads the device's own.
const wchar_t* const kPrinterEntryRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\";

// From a status word to the parallel port's status query.
const int kParallelQueryDelay = 100;

// The poller runs one above the thread that starts it.
const int kPollerPriority = 1;

// The condition a status word leads to from the current one; the first
// match wins. status already carries the off-line bit of an error.
DeviceCondition conditionFor(PrinterStatus status, DeviceCondition current)
{
    if (status & kErrorMask) return DeviceCondition::ErrorOffline;
    if (status & STATUS_NOT_READY)
        return current == DeviceCondition::Offline ? current : DeviceCondition::Busy;
    if (status & STATUS_OFFLINE) return DeviceCondition::Offline;
    return DeviceCondition::OK;
}

// The dump for a trace line; empty when the trace writes nothing.
std::string dumpOf(const mutil::MTrace* trace, const MByteBuffer& buffer)
{
    std::string dump;
    if (trace && trace->isLoggable(MTraceLevel::FINE)) buffer.hexDump(dump, 32);
    return dump;
}

} // namespace

const wchar_t* rtsResultName(RtsResult result)
{
    switch (result) {
    case RTS_OK: return L"OK";
    case RTS_WRITE_ERROR: return L"Write Error";
    case RTS_NO_DATA_ERROR: return L"No Data Error";
    case RTS_BAD_DATA_ERROR: return L"Bad Data Error";
    }
    return L"Unknown";
}

// ---- statics ---------------------------------------------------------------

struct MDevice::Statics {
    std::map<std::wstring, MRefPtr<MDevice>, mutil::MStringLess> devices{mutil::MStringLess(true)};
    mutil::MMutex devicesLock;
};

MDevice::Statics* MDevice::statics()
{
    // Made once, by whichever thread comes first; never freed, since devices
    // may still be in use while the process ends.
    static Statics* s = new Statics;
    return s;
}

void MDevice::initStatics()
{
    statics();
}

mutil::MMutex* MDevice::getGlobalLock()
{
    return &statics()->devicesLock;
}

bool MDevice::isOfflineStatus(const PrinterStatus& status)
{
    return (status & STATUS_OFFLINE) != 0;
}

const MDeviceIntervals& MDevice::intervals()
{
    return g_intervals;
}

void MDevice::setIntervalsForTest(const MDeviceIntervals& intervals)
{
    g_intervals = intervals;
}

MDevice* MDevice::createInstance(ModelInfo* model, const std::wstring& key,
                                 const mutil::MConfigMap& config, const MRefPtr<MTrace>& trace)
{
    const wchar_t* scope = L"MDevice.createInstance";
    Statics* s = statics();
    auto found = s->devices.find(key);
    if (found != s->devices.end()) {
        mutil::traceFine(trace, scope, L"*Using existing device on %ls",
                         found->second->m_port->getDisplayName().c_str());
        return found->second.get();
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
    s->devices[key] = device;
    return device;
}

// ---- life ------------------------------------------------------------------

MDevice::MDevice(ModelInfo* model, const std::wstring& key, MIO* port,
                 const MRefPtr<MTrace>& trace)
    : m_model(model), m_key(key), m_port(port), m_clearBufferPending(0),
      m_useCount(0), m_pollerCount(0), m_trace(trace), m_fullInitFlag(0), m_initFlag(0),
      m_asbInProgress(0), m_lastStatus(0), m_printer(nullptr), m_drawer(nullptr),
      m_condition(DeviceCondition::OK), m_drawerLevelCleared(0), m_deliveringThread(0),
      m_deferredInit(-1), m_tallyReplyDue(0), m_keepsTallies(-1), m_exchangeInProgress(false),
      m_workerAllowed(false), m_workerBusy(false), m_disposed(false),
      m_initWorker(kPollerPriority), m_poller(kPollerPriority)
{
    m_lastValidReply.start();
}

MDevice::~MDevice()
{
    // The last reference went, so no device thread runs its body any more:
    // one may still be on its way out (or be the thread freeing the device,
    // which only sets its own stop flag here). The port goes with its reader.
    m_poller.stop(-1);
    m_initWorker.stop(-1);
    freePort();
    m_asb.clear();
}

void MDevice::freePort()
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

void MDevice::dispose()
{
    const wchar_t* scope = L"MDevice.dispose";
    m_life.touch();
    // Whatever the table's reference was keeping, this call still uses.
    MRefPtr<MDevice> self(this);
    mutil::traceFine(m_trace, scope, L"+Disposing of device on %ls",
                     m_port ? m_port->getDisplayName().c_str() : L"");
    Statics* s = statics();
    auto found = s->devices.find(m_key);
    if (found != s->devices.end() && found->second.get() == this) s->devices.erase(found);

    {
        MLock counts(m_countLock, -1);
        m_disposed = true;
    }
    {
        // The poller starts no worker any more as it ends.
        MLock worker(m_workerLock, -1);
        m_workerAllowed = false;
    }
    // A thread that outlives its wait (behind the device lock, perhaps held by
    // an exchange further up this very thread's stack) keeps the device until
    // it ends; the closed port fails whatever it tries next.
    stopPoller(g_intervals.pollerStopWait);
    stopInitWorker(g_intervals.pollerStopWait);
    try {
        MLock counts(m_countLock, -1);
        if (m_port) m_port->close();
    } catch (mutil::MException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Closing IO");
        delete e;
    }
    mutil::traceFine(m_trace, scope, L"-Detached");
}

bool MDevice::startHolding(mutil::MThread<MDevice>& thread, mutil::MThread<MDevice>::Body body)
{
    addRef();
    if (thread.start(this, body, 0, true, &MDevice::threadEnded, this)) return true;
    // Not started: the caller's own reference still holds the device.
    releaseRef();
    return false;
}

void MDevice::threadEnded(void* device)
{
    MDevice* self = static_cast<MDevice*>(device);
    if (self->releaseRef() > 0) return;
    mutil::traceFine(self->m_trace, L"MDevice.dispose", L"-Deleting self");
    delete self;
}

bool MDevice::startPoller()
{
    return startHolding(m_poller, &MDevice::Poller);
}

void MDevice::stopPoller(int timeoutMs)
{
    if (!m_poller.stop(timeoutMs))
        mutil::traceFine(m_trace, L"MDevice.stopPoller", L"*Poller did not stop within %d ms",
                         timeoutMs);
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
    bool opened = false;
    if (m_useCount == 0) {
        mutil::traceFine(m_trace, scope, L"*Opening IO...");
        m_port->open(this);
        opened = true;
        m_fullInitFlag = 1;
        m_initFlag = 1;
        m_lastValidReply.start();
        MLock worker(m_workerLock, -1);
        m_workerAllowed = true;
    }
    if (withPoller) {
        if (m_pollerCount == 0) {
            mutil::traceFine(m_trace, scope, L"*Starting Poller...");
            if (!startPoller()) {
                // Undo the open of this call, or the next acquire would find
                // the port open without a user and fail to open it.
                if (opened) {
                    try {
                        m_port->close();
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
    MLock counts(m_countLock, -1);
    if (withPoller && m_pollerCount > 0) {
        if (--m_pollerCount == 0) {
            mutil::traceFine(m_trace, scope, L"*Stopping Poller...");
            stopPoller(g_intervals.pollerStopWait);
            // Nobody has the device enabled any more: what followed a
            // re-initialisation is for an enabled printer only.
            forgetFollowUp();
        }
    }
    if (m_useCount > 0) {
        if (--m_useCount == 0) {
            mutil::traceFine(m_trace, scope, L"*Closing IO...");
            stopInitWorker(g_intervals.pollerStopWait);
            // A poller or worker that outlived its wait (behind the device
            // lock) finds the port closed: its exchange fails, and nothing it
            // reaches is freed by the close.
            m_port->close();
            // The next open sets both initialisation flags anyway.
            m_deferredInit = -1;
            forgetFollowUp();
        }
    }
    mutil::traceFine(m_trace, scope, L"-Count is %d; PollCount is %d", m_useCount, m_pollerCount);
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

bool MDevice::isParallel() const
{
    return m_port->getIOType() == L"Parallel";
}

bool MDevice::parallelOnline() const
{
    MIOParallel* port = dynamic_cast<MIOParallel*>(m_port);
    return port && port->isOpen() && port->settledOnline();
}

bool MDevice::onDeliveringThread() const
{
    return m_deliveringThread.load() == GetCurrentThreadId();
}

// ---- writes and exchanges --------------------------------------------------

// Marks the write or exchange in progress; the device lock is held. The lock
// is recursive and every wait inside pumps, so the thread that holds it may
// come back here (a sent message, a COM call) while its bytes are half
// written: that nested call must not put its own in between.
class MDevice::ExchangeGuard {
public:
    ExchangeGuard(MDevice& device, const wchar_t* scope) : m_device(device)
    {
        if (device.m_exchangeInProgress) {
            mutil::traceFine(device.m_trace, scope,
                             L"*Busy: called again during a write in progress");
            throw new MOposException(OPOS_E_BUSY, "Device busy: a write is in progress");
        }
        device.m_exchangeInProgress = true;
    }
    ~ExchangeGuard() { m_device.m_exchangeInProgress = false; }
    ExchangeGuard(const ExchangeGuard&) = delete;
    ExchangeGuard& operator=(const ExchangeGuard&) = delete;

private:
    MDevice& m_device;
};

int MDevice::write(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MDevice.write";
    m_life.touch();
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"-status is %d", -2);
        return -2;
    }
    ExchangeGuard exchange(*this, scope);
    if (!isParallel() && m_clearBufferPending) {
        mutil::traceFine(m_trace, scope, L"Get clear buffer command and try to send");
        MByteBuffer clear;
        m_model->buildFunctionCommand(clear, FN_CLEAR_BUFFER, 0, nullptr);
        int result = m_port->write(false, clear, timeoutMs);
        mutil::traceFine(m_trace, scope, L"Write clear buffer command result %d", result);
        // The flag stays for the next write; the lock goes with this scope.
        if (result != 0) return result;
        m_clearBufferPending = 0;
    }
    if (data.isEmpty()) return 0;
    int status = m_port->write(handshake, data, timeoutMs);
    mutil::traceFine(m_trace, scope, L"-status is %d", status);
    return status;
}

int MDevice::writeJob(const MByteBuffer& data)
{
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) return write(true, data, -1);
    // On the delivering thread the initialisation cannot run here (it is handed on); the
    // flag is cleared only once the initialisation is written, so one taken by the poller but
    // not yet written still counts as due.
    if (m_initFlag && !onDeliveringThread()) initializePrinter(0);
    return write(true, data, -1);
}

int MDevice::writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs,
                       MByteBuffer& out, int maxLen, int readTimeoutMs)
{
    const wchar_t* scope = L"MDevice.writeRead";
    m_life.touch();
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"*Failed lock.");
        return -2;
    }
    ExchangeGuard exchange(*this, scope);
    // What is left of earlier input must not pass for the reply.
    if (!m_port->resetInput()) return -2;
    return m_port->writeRead(handshake, data, writeTimeoutMs, out, maxLen, readTimeoutMs);
}

int MDevice::read(MByteBuffer& out, int maxLen, int timeoutMs)
{
    m_life.touch();
    return m_port->read(out, maxLen, timeoutMs);
}

// ---- input -----------------------------------------------------------------

bool MDevice::keepsTallies()
{
    int keeps = m_keepsTallies.load();
    if (keeps < 0) {
        // Only the statistics model builds the statistics request.
        MByteBuffer request;
        int replyLength = 0;
        keeps = m_model->buildFunctionCommand(request, FN_TALLY_REQUEST, 0, &replyLength) == 1 &&
                        request.hasData()
                    ? 1
                    : 0;
        m_keepsTallies = keeps;
    }
    return keeps == 1;
}

void MDevice::takeTallyChunk(const MByteBuffer& chunk)
{
    mutil::traceBytes(m_trace, MTraceLevel::FINE, L"MDevice.inputData", &chunk,
                      chunk.dumpLength(m_trace, MTraceLevel::FINEST, 32),
                      L"*Statistics reply of %d bytes ", chunk.getLength());
    m_model->updateTallies(chunk);
}

int MDevice::inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk,
                       int msSinceLastInput)
{
    const wchar_t* scope = L"MDevice.inputData";
    m_life.touch();
    struct Delivering {
        std::atomic<DWORD>& thread;
        DWORD previous;
        explicit Delivering(std::atomic<DWORD>& t) : thread(t), previous(t.exchange(GetCurrentThreadId())) {}
        ~Delivering() { thread = previous; }
    } delivering(m_deliveringThread);

    if (msSinceLastInput > MAX_INMESSAGE_TIME) {
        mutil::traceFine(m_trace, scope, L" timeElapsed = %d > MAX_INMESSAGE_TIME = %d",
                         msSinceLastInput, MAX_INMESSAGE_TIME);
        if (m_asbInProgress) {
            mutil::traceFine(m_trace, scope, L"*Discarding partial ASB -- last data %ld ms ago. %hs",
                             static_cast<long>(msSinceLastInput), dumpOf(m_trace, m_asb).c_str());
            m_asbInProgress = 0;
            m_asb.clear();
        }
        if (inProgress && inProgress->hasData()) {
            mutil::traceFine(m_trace, scope, L"*Input message -- last data %ld ms ago. %hs",
                             static_cast<long>(msSinceLastInput), dumpOf(m_trace, *inProgress).c_str());
            port->queueInput(*inProgress);
            inProgress->clear();
        }
    }

    if (!chunk || chunk->isEmpty()) return 1;

    // Statistics come in large chunks, but so can replies and status blocks
    // on a network port: only the reply to a statistics request is taken
    // aside. It also answers the request that waits for it.
    if (chunk->getLength() >= TALLY_CHUNK_MIN && m_tallyReplyDue && keepsTallies()) {
        takeTallyChunk(*chunk);
        port->queueInput(*chunk);
        return 1;
    }

    mutil::traceFine(m_trace, scope, L" Process the data...");
    for (int i = 0; i < chunk->getLength(); ++i) processInputByte(chunk->get(i), inProgress);
    return 1;
}

void MDevice::processInputByte(unsigned char byte, MByteBuffer* inProgress)
{
    const wchar_t* scope = L"MDevice.inputData";
    if (m_asbInProgress) {
        m_asb.append(byte);
        int kind = m_model->classifyAsb(m_asb);
        if (kind == 2) {
            PrinterStatus status = -1;
            if (m_model->parseAsb(m_asb, status)) applyStatus(status, StatusSource::Block, false);
            m_asbInProgress = 0;
            m_asb.clear();
            return;
        }
        if (kind == 1) return;
        mutil::traceFine(m_trace, scope, L"*Discarding partial ASB -- bad character. %hs",
                         dumpOf(m_trace, m_asb).c_str());
        m_asbInProgress = 0;
        m_asb.clear();
    }
    mutil::traceFine(m_trace, scope, L" It is not asb = %d", m_asbInProgress);
    m_asb.clear();
    m_asb.append(byte);
    if (m_model->classifyAsb(m_asb) == 1) {
        m_asbInProgress = 1;
    } else {
        m_asb.clear();
        if (inProgress) inProgress->append(byte);
    }
}

// ---- status ----------------------------------------------------------------

int MDevice::processPrintStatus(PrinterStatus& status)
{
    return applyStatus(status, StatusSource::Word, false);
}

int MDevice::applyStatus(PrinterStatus& status, StatusSource source, bool silent)
{
    const wchar_t* scope = L"MDevice.processPrintStatus";
    m_life.touch();
    // The message thread and a status request may both be here: one word at
    // a time, so the condition, the service objects and the last status
    // follow the words in one order. The change is made in one step, so each
    // change is reported once, from the condition it really left. A service
    // object detaches under this lock, so none is called after it has gone.
    std::unique_lock<std::recursive_mutex> hold(m_statusLock);
    switch (source) {
    case StatusSource::Word:
        m_unanswered = false;
        break;
    case StatusSource::Block:
        m_blockOffline = (status & STATUS_OFFLINE) != 0;
        // The printer's own word: its drawer level is real again.
        m_drawerLevelCleared = 0;
        m_unanswered = false;
        break;
    case StatusSource::Answered:
        status = m_lastStatus.load();
        mutil::traceFine(m_trace, L"MDevice.doRTS",
                         L" if RTS return success,then set printStatus = lastASBPrintStatus = 0x%x",
                         status);
        if (m_unanswered) {
            // A printer that answers again after silence may have been switched off: it has
            // lost its settings and its automatic status, and what its last block said (an
            // open cover, no paper) may be long over. That block's conditions are forgotten;
            // the printer counts as on line, is set up again by whoever follows the status,
            // and its first fresh block tells the rest.
            mutil::traceFine(m_trace, L"MDevice.doRTS",
                             L"*Answering again after silence: last status forgotten");
            status &= STATUS_DRAWER_PIN;
            m_unanswered = false;
        }
        status &= ~STATUS_OFFLINE;
        // The eight-byte blocks carry the printer's own off-line state, and
        // any byte answers their status request: the reply only proves that
        // the printer is there, the block still tells whether it is on line.
        if (m_blockOffline) status |= STATUS_OFFLINE;
        mutil::traceFine(m_trace, L"MDevice.doRTS",
                         L" if RTS return success,then updateOffline printStatus = 0x%x", status);
        break;
    case StatusSource::Unanswered:
        status = m_lastStatus.load();
        if (silent) {
            status &= ~STATUS_DRAWER_PIN;
            m_drawerLevelCleared = 1;
        }
        status |= STATUS_OFFLINE;
        // What the last block said is old news once the printer stopped
        // answering: when it answers again, its next block tells.
        m_blockOffline = false;
        m_unanswered = true;
        break;
    }
    if (source == StatusSource::Answered || source == StatusSource::Unanswered)
        mutil::traceFine(m_trace, L"MDevice.doRTS", L"processPrintStatus printStatus = 0x%x",
                         status);

    mutil::traceFine(m_trace, scope, L"+Status 0x%X", status);
    const PrinterStatus received = status;
    if (status & kErrorMask) status |= STATUS_OFFLINE;

    DeviceCondition oldCondition = m_condition.load();
    DeviceCondition newCondition;
    do {
        newCondition = conditionFor(status, oldCondition);
    } while (!m_condition.compare_exchange_weak(oldCondition, newCondition));
    bool changed = newCondition != oldCondition;

    if (status & kErrorMask) {
        mutil::traceFine(m_trace, scope, L"begin updateOffline 0x%X", received);
        if (changed) mutil::traceFine(m_trace, scope, L"*Going to ErrorOffline");
    } else if (status & STATUS_NOT_READY) {
        mutil::traceFine(m_trace, scope, L"printStatus is busy");
        if (changed) mutil::traceFine(m_trace, scope, L"*Going to Busy");
    } else if (status & STATUS_OFFLINE) {
        mutil::traceFine(m_trace, scope, L"printStatus is Offline");
        if (changed) mutil::traceFine(m_trace, scope, L"*Going to Offline");
    } else {
        mutil::traceFine(m_trace, scope, L"printStatus is Other state");
        if (changed) mutil::traceFine(m_trace, scope, L"*Going to OK");
    }

    if (status & STATUS_OFFLINE) {
        mutil::traceFine(m_trace, scope, L"set power-up isOffline");
        m_initFlag = 1;
    }

    int result = 1;
    {
        PrinterStatus last = m_lastStatus.load();
        DevicePrinterSink* printer = m_printer.load();
        DeviceDrawerSink* drawer = m_drawer.load();
        bool printerTook = false;
        if (printer) {
            mutil::traceFine(m_trace, scope,
                             L"printer processPrintStatus printStatus = 0x%x , lastASBPrintStatus = 0x%x",
                             status, last);
            result = printer->processPrintStatus(status, last);
            printerTook = result != 0;
        }
        if (drawer) {
            // Set right before the call: the printer's call may have handed out words itself.
            m_printerTookWord = printerTook;
            mutil::traceFine(m_trace, scope,
                             L"drawer processPrintStatus printStatus = 0x%x , lastASBPrintStatus = 0x%x",
                             status, last);
            int drawerResult = drawer->processPrintStatus(status, last);
            if (!printer) result = drawerResult;
        }
        // The printer's word whoever took it: a status request re-applies it, and a printer
        // object that is not enabled (and so takes nothing) must not leave the drawer with a
        // word the printer said long ago.
        mutil::traceFine(m_trace, scope, L"update LastStatus to currentStatus");
        m_lastStatus = status;
    }
    hold.unlock();
    if (changed) {
        mutil::traceFine(m_trace, scope, L"device condition changed");
        m_port->devCondChange(oldCondition, newCondition);
    }
    mutil::traceFine(m_trace, scope, L"-");
    return result;
}

void MDevice::setPrinter(DevicePrinterSink* printer)
{
    std::lock_guard<std::recursive_mutex> hold(m_statusLock);
    m_printer = printer;
}

void MDevice::setDrawer(DeviceDrawerSink* drawer)
{
    std::lock_guard<std::recursive_mutex> hold(m_statusLock);
    m_drawer = drawer;
}

RtsResult MDevice::doRTS(bool handshake, PrinterStatus& status)
{
    const wchar_t* scope = L"MDevice.doRTS";
    m_life.touch();
    mutil::traceFine(m_trace, scope, L"+Handshake %d", handshake ? 1 : 0);
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        // Nothing was asked, so nothing is known of the printer either.
        mutil::traceFine(m_trace, scope, L"-Failed lock.");
        return RTS_WRITE_ERROR;
    }
    // Status on a parallel port comes with every read; nothing is asked. A
    // port that closed itself after failing has a printer that is gone.
    if (isParallel()) return parallelOnline() ? RTS_OK : RTS_NO_DATA_ERROR;

    RtsResult result = RTS_NO_DATA_ERROR;
    for (int attempt = 0; attempt < kStatusTries; ++attempt) {
        // The poller's own question waits: nothing is known, and nothing changes.
        if (m_takeBacks.load() > 0 && GetCurrentThreadId() == m_poller.threadId()) {
            mutil::traceFine(m_trace, scope, L"- 0x%X; not asked: a call takes its output back",
                             status);
            return RTS_NO_DATA_ERROR;
        }
        // Asked for a call that an event handler overtook during the last try's wait: nobody
        // waits for the answer any more, and a silence found for it would change nothing real.
        if (mutil::callOvertaken()) {
            mutil::traceFine(m_trace, scope, L"- 0x%X; not asked further: the call was overtaken",
                             status);
            return RTS_NO_DATA_ERROR;
        }
        MByteBuffer request;
        int replyLength = 1;
        m_model->buildFunctionCommand(request, FN_REAL_TIME_STATUS, 0, &replyLength);
        if (replyLength < 1) replyLength = 1;

        MByteBuffer reply;
        int got;
        if (m_port->getSupportFlags() & 2) {
            // One piece per reply byte, each answered before the next goes.
            int pieceLength = request.getLength() / replyLength;
            got = 0;
            for (int piece = 0; piece < replyLength; ++piece) {
                MByteBuffer part(request.getData() + piece * pieceLength, pieceLength);
                MByteBuffer one;
                int r = writeRead(handshake, part, -1, one, 1, g_intervals.statusReadTimeout);
                if (r != 1) {
                    if (r == -2 || r == -1) got = r;
                    break;
                }
                if (m_port->hasQueuedInput()) break;
                reply.append(one);
            }
            if (got == 0) got = reply.getLength();
        } else {
            got = writeRead(handshake, request, -1, reply, replyLength,
                            g_intervals.statusReadTimeout);
        }

        if (got == -2) {
            result = RTS_WRITE_ERROR;
            break;
        }
        if (got == -1) {
            mutil::traceFine(m_trace, scope, L" Received no (or too little) RTS data");
            result = RTS_NO_DATA_ERROR;
        } else {
            int replied = -1;
            if (m_model->parseStatusReply(reply, replied)) {
                if (m_port->hasQueuedInput()) {
                    mutil::traceFine(m_trace, scope, L" Received excess data");
                    result = RTS_BAD_DATA_ERROR;
                } else {
                    mutil::traceFine(m_trace, scope, L" Received valid RTS data");
                    result = RTS_OK;
                    m_lastValidReply.start();
                    break;
                }
            } else {
                mutil::traceFine(m_trace, scope, L" Received invalid RTS data");
                result = RTS_BAD_DATA_ERROR;
            }
        }
        if (attempt + 1 < kStatusTries) mutil::pumpingSleep(g_intervals.statusRetryPause);
    }

    // The last status is re-applied inside the status lock: a status block
    // that arrives meanwhile is processed either before it (and re-applied)
    // or after it, never overtaken by the word it replaced.
    if (result == RTS_OK) {
        applyStatus(status, StatusSource::Answered, false);
    } else {
        mutil::traceFine(m_trace, scope, L" Did not receive valid RTS data - Response: %ls",
                         rtsResultName(result));
        bool silent = m_condition.load() != DeviceCondition::Offline &&
                      m_lastValidReply.elapsed() > g_intervals.silenceBeforeOffline;
        if (silent) mutil::traceFine(m_trace, scope, L"*Forcing to offline: No status responses.");
        applyStatus(status, StatusSource::Unanswered, silent);
    }
    mutil::traceFine(m_trace, scope, L"- 0x%X", status);
    return result;
}

RtsResult MDevice::pollStatus()
{
    PrinterStatus scratch = 0;
    return doRTS(false, scratch);
}

void MDevice::queryStatus(PrinterStatus& status)
{
    doRTS(false, status);
}

RtsResult MDevice::doTally()
{
    const wchar_t* scope = L"MDevice.doTally";
    mutil::traceFine(m_trace, scope, L"+Handshake %d", 0);
    MLock lock(m_deviceLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"-Failed lock.");
        return RTS_WRITE_ERROR;
    }
    if (isParallel()) return parallelOnline() ? RTS_OK : RTS_NO_DATA_ERROR;

    RtsResult result;
    MByteBuffer request;
    int replyLength = 0;
    m_model->buildFunctionCommand(request, FN_TALLY_REQUEST, 0, &replyLength);
    if (request.isEmpty()) {
        result = RTS_WRITE_ERROR;
    } else {
        struct Due {
            std::atomic<int>& flag;
            explicit Due(std::atomic<int>& f) : flag(f) { flag = 1; }
            ~Due() { flag = 0; }
        } due(m_tallyReplyDue);
        MByteBuffer reply;
        int got = writeRead(true, request, -1, reply, replyLength, g_intervals.tallyReadTimeout);
        if (got == -2) {
            result = RTS_WRITE_ERROR;
        } else if (got == -1) {
            mutil::traceFine(m_trace, scope, L" Received no (or too little) RTS data");
            result = RTS_NO_DATA_ERROR;
        } else if (m_port->hasQueuedInput()) {
            mutil::traceFine(m_trace, scope, L" Received excess data");
            result = RTS_BAD_DATA_ERROR;
        } else {
            mutil::traceFine(m_trace, scope, L" Received valid RTS data");
            result = RTS_OK;
        }
    }
    if (result != RTS_OK) mutil::traceFine(m_trace, scope, L"Process Tally information Failed");
    mutil::traceFine(m_trace, scope, L"Process Tally information");
    mutil::traceFine(m_trace, scope, L"doTally finish");
    return result;
}

bool MDevice::queryParallelOffline()
{
    const wchar_t* scope = L"MDevice.queryParallelOffline";
    MIOParallel* port = dynamic_cast<MIOParallel*>(m_port);
    if (!port) return false;
    const unsigned char offlineBits = MIOParallel::kStatusOffline | MIOParallel::kStatusPowerOff;

    mutil::pumpingSleep(kParallelQueryDelay);
    mutil::traceFine(m_trace, scope, L"- DeviceIoControl begin portHandle 0x%X",
                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(port->getHandle())));
    unsigned char first = 0;
    bool ok = port->queryStatusByte(first);
    mutil::traceFiner(m_trace, scope, L"*First query %ls, status byte 0x%X",
                      ok ? L"answered" : L"failed", first);
    if (!(first & offlineBits)) return false;

    unsigned char second = 0;
    ok = port->queryStatusByte(second);
    mutil::traceFiner(m_trace, scope, L"*Second query %ls, status byte 0x%X",
                      ok ? L"answered" : L"failed", second);
    bool offline = (second & offlineBits) != 0;
    mutil::traceFiner(m_trace, scope, L"*Printer %ls", offline ? L"off line" : L"on line");
    if (offline) {
        // The status blocks of a printer that is switched off or off line show nothing wrong,
        // so the word never sets the flag; without it the printer, back on line, would not be
        // set up again and would have lost its settings.
        mutil::traceFine(m_trace, scope, L"set power-up isOffline");
        m_initFlag = 1;
    }
    return offline;
}

unsigned MDevice::Poller(unsigned)
{
    const wchar_t* scope = L"MDevice.Poller";
    try {
        mutil::traceFine(m_trace, scope, L"*Thread starting");
        int hours = m_model->tallyIntervalHours;
        bool talliesOn = hours >= 1 && hours <= 24;
        long long tallyPeriod = static_cast<long long>(hours) * g_intervals.tallyHour;
        mutil::MTimer tallyTime;
        tallyTime.start();
        mutil::MTimer pollTime;
        pollTime.start();

        m_poller.waitSignal(g_intervals.pollInterval);
        while (!m_poller.stopRequested()) {
            m_poller.wakeEvent().reset();

            int deferred = m_deferredInit.exchange(-1);
            if (deferred >= 0) runDueInitialisation(deferred);

            if (pollTime.elapsed() >= g_intervals.pollInterval) {
                mutil::traceFine(m_trace, scope, L"*Status poll...");
                if (!isParallel()) {
                    PrinterStatus scratch = 0;
                    doRTS(false, scratch);
                }
                if (talliesOn && tallyTime.elapsed() > tallyPeriod) {
                    doTally();
                    tallyTime.start();
                }
                pollTime.start();
            }
            if (m_poller.stopRequested()) break;
            m_poller.waitSignal(pollTime.remaining(g_intervals.pollInterval));
        }
        // Handed to this poller too late, or still failing: the worker takes
        // it on while the port stays open.
        if (m_deferredInit.load() >= 0) startInitWorker();
        mutil::traceFine(m_trace, scope, L"*Thread stopping");
    } catch (mutil::MException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Poller failed");
        delete e;
    } catch (...) {
        mutil::traceFine(m_trace, scope, L"*Poller failed");
    }
    return 0;
}

void MDevice::initializePrinter(int which, const MByteBuffer* followUp,
                                const wchar_t* followUpFailure)
{
    const wchar_t* scope = L"MDevice.initializePrinter";
    m_life.touch();
    mutil::traceFine(m_trace, scope, L"+");
    if (followUp) {
        std::lock_guard<std::mutex> hold(m_followUpLock);
        m_followUp = new MByteBuffer(*followUp);
        m_followUpFailure = followUpFailure ? followUpFailure : L"";
    }
    bool needed = (which == 1 && m_fullInitFlag) || (which == 0 && m_initFlag) || followUp;

    if (onDeliveringThread()) {
        // Status processing runs on the thread that delivers the printer's
        // input: an exchange here would wait for input that cannot come until
        // it returns, and the device lock may be held by an exchange that
        // waits for this thread. The poller does it instead; until then the
        // flags keep it due for any other initialisation.
        if (needed || which == 1) {
            keepInitialisationDue(which);
            if (m_poller.isRunning() && !m_poller.stopRequested()) {
                mutil::traceFine(m_trace, scope, L"-Handed to the poller (%d)", which);
                m_poller.signal();
            } else {
                mutil::traceFine(m_trace, scope, L"-Handed to a worker (%d)", which);
                startInitWorker();
            }
        } else {
            mutil::traceFine(m_trace, scope, L"-");
        }
        return;
    }

    MLock lock(m_deviceLock, -1);
    try {
        if (!lock.isLocked()) throw new MOposException(OPOS_E_BUSY);
        needed = (which == 1 && m_fullInitFlag) || (which == 0 && m_initFlag);
        MByteBuffer command;
        if (needed) m_model->buildFunctionCommand(command, FN_INITIALISE, which, nullptr);
        // Every enabling of a two-sided printer sends its two-sided set-up once:
        // after the initialisation, or alone when the printer needs none.
        const bool twoSidedDue = appendTwoSidedSetup(command);
        if (needed || command.hasData()) {
            if (write(true, command, -1) != 0)
                throw new MOposException(OPOS_E_FAILURE, "Failed I/O write.");
            if (needed) m_initFlag = 0;
        }
        if (twoSidedDue) markTwoSidedSetupSent();
        if (which == 1) {
            bool confirmed = false;
            for (int round = 0; round < kInitStatusRounds && !confirmed; ++round) {
                if (round > 0) mutil::pumpingSleep(g_intervals.initStatusPause);
                // The enable this confirms was overtaken: it stays due for the next one.
                if (mutil::callOvertaken()) break;
                PrinterStatus status = 0;
                confirmed = doRTS(false, status) == RTS_OK;
            }
            if (!confirmed) throw new MOposException(OPOS_E_FAILURE, "Failed status get.");
            m_fullInitFlag = 0;
        }
        writeFollowUp();
    } catch (MOposException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"-");
        throw;
    }
    mutil::traceFine(m_trace, scope, L"-");
}

bool MDevice::appendTwoSidedSetup(MByteBuffer& command)
{
    if (!m_model->twoSided) return false;
    Model2ST* part = dynamic_cast<Model2ST*>(m_model);
    if (!part) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        if (part->settingsSent == 1) return false;
    }
    // The printer detaches under the status lock: it stays while this runs.
    std::lock_guard<std::recursive_mutex> attached(m_statusLock);
    DevicePrinterSink* printer = m_printer.load();
    // Only the printer knows its images: its own enabling sends the set-up.
    if (!printer) return false;

    const wchar_t* scope = L"MDevice.initializePrinter";
    part->loadSettings(printer, command, m_model->twoSided, m_key);
    int mode;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        mode = part->mode;
    }
    if (mode == 3) {
        // A static back image: the images stored in the printer go with the set-up.
        mutil::MRegKey key;
        if (!key.open(HKEY_LOCAL_MACHINE, kPrinterEntryRoot + m_key, mutil::REGKEY_READ)) {
            // The printer is initialised all the same; the set-up stays due.
            mutil::traceFine(m_trace, scope, L"*Two-sided images not sent: no device entry %ls",
                             m_key.c_str());
            return false;
        }
        key.close();
        printer->appendStoredBackImages(command);
    }
    mutil::traceFine(m_trace, scope, L" Two-sided set-up, mode %d", mode);
    return true;
}

void MDevice::markTwoSidedSetupSent()
{
    Model2ST* part = dynamic_cast<Model2ST*>(m_model);
    if (!part) return;
    std::lock_guard<std::recursive_mutex> hold(part->stateLock());
    part->settingsSent = 1;
}

// ---- initialisation asked for by status processing ------------------------------

void MDevice::keepInitialisationDue(int which)
{
    // A pending full initialisation covers one without confirmation.
    if (which == 1) {
        m_deferredInit = 1;
    } else {
        int none = -1;
        m_deferredInit.compare_exchange_strong(none, 0);
    }
}

bool MDevice::runDueInitialisation(int which)
{
    try {
        initializePrinter(which);
        return true;
    } catch (mutil::MException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, L"MDevice.initializePrinter", e,
                          L"*Initialisation failed; still due");
        delete e;
    }
    keepInitialisationDue(which);
    return false;
}

void MDevice::startInitWorker()
{
    // The running worker takes every request that is due when it looks.
    if (m_workerBusy.exchange(true)) return;
    MLock lock(m_workerLock, -1);
    if (!lock.isLocked() || !m_workerAllowed) {
        m_workerBusy = false;
        return;
    }
    if (!startHolding(m_initWorker, &MDevice::InitWorker)) {
        mutil::traceFine(m_trace, L"MDevice.initializePrinter", L"*Failed to start the worker");
        m_workerBusy = false;
    }
}

void MDevice::stopInitWorker(int timeoutMs)
{
    {
        MLock lock(m_workerLock, -1);
        m_workerAllowed = false;
    }
    if (!m_initWorker.stop(timeoutMs))
        mutil::traceFine(m_trace, L"MDevice.relinquishDevice",
                         L"*Initialisation worker did not stop within %d ms", timeoutMs);
}

unsigned MDevice::InitWorker(unsigned)
{
    const wchar_t* scope = L"MDevice.InitWorker";
    try {
        bool again = true;
        while (again) {
            bool failed = false;
            while (!m_initWorker.stopRequested()) {
                int due = m_deferredInit.exchange(-1);
                if (due < 0) break;
                if (!runDueInitialisation(due)) {
                    // Due again for the next request, acquire or poll.
                    failed = true;
                    break;
                }
            }
            m_workerBusy = false;
            // A request that came after the last look found this worker busy.
            again = !failed && !m_initWorker.stopRequested() && m_deferredInit.load() >= 0 &&
                    !m_workerBusy.exchange(true);
        }
    } catch (...) {
        m_workerBusy = false;
        mutil::traceFine(m_trace, scope, L"*Worker failed");
    }
    return 0;
}

void MDevice::writeFollowUp()
{
    mutil::MRefPtr<MByteBuffer> command;
    std::wstring failure;
    {
        std::lock_guard<std::mutex> hold(m_followUpLock);
        command = std::move(m_followUp);
        failure = m_followUpFailure;
    }
    if (!command) return;
    if (write(true, *command, -1) != 0 && !failure.empty())
        mutil::traceFine(m_trace, L"MDevice.initializePrinter", L"%ls", failure.c_str());
}

void MDevice::forgetFollowUp()
{
    std::lock_guard<std::mutex> hold(m_followUpLock);
    m_followUp.release();
}
