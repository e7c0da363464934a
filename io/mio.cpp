#include "mio.h"

#include "mexception.h"
#include "mioethernet.h"
#include "mioparallel.h"
#include "mioreader.h"
#include "miors232.h"
#include "miousb.h"
#include "modelinfo.h"
#include "mstring.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTrace;
using mutil::MTraceLevel;

namespace {

MIOIntervals g_intervals;

const wchar_t* const kTypeNames[] = {L"RS232", L"Parallel", L"USB", L"Ethernet"};

int dumpCount(const MByteBuffer& buffer, MTrace* trace)
{
    return buffer.dumpLength(trace, MTraceLevel::FINEST, 32);
}

} // namespace

const MIOIntervals& MIO::intervals()
{
    return g_intervals;
}

void MIO::setIntervalsForTest(const MIOIntervals& intervals)
{
    g_intervals = intervals;
}

MIO::MIO()
    : m_supportFlags(0), m_reader(nullptr), m_callbacks(nullptr), m_open(0), m_portNumber(-1),
      m_model(nullptr), m_creatorThread(GetCurrentThreadId()), m_cancelFlag(0),
      m_readerStopping(0), m_portReads(0), m_inputHandedOver(0)
{
}

MIO::~MIO()
{
    // The concrete destructor has closed the port and stopped the reader; a
    // reader left here would still call into the concrete port, which is gone.
}

DWORD MIO::collectOverlapped(HANDLE handle, OVERLAPPED* overlapped, bool* completed)
{
    // The short waits also let the system deliver the completion to this
    // thread.
    while (!HasOverlappedIoCompleted(overlapped)) {
        if (WaitForSingleObject(overlapped->hEvent, 10) == WAIT_OBJECT_0 &&
            !HasOverlappedIoCompleted(overlapped))
            Sleep(1);
    }
    DWORD count = 0;
    *completed = GetOverlappedResult(handle, overlapped, &count, FALSE) != FALSE;
    return count;
}

void MIO::closeForDestruction() noexcept
{
    try {
        close();
        closePort();
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
}

MIO* MIO::createIO(const mutil::MConfigMap& config, ModelInfo* model,
                   const MRefPtr<MTrace>& trace)
{
    const wchar_t* scope = L"MIO.createIO";
    std::wstring ioType, ioPort;
    config.getString(ioType, L"IOType", mutil::kRequiredString);
    config.getString(ioPort, L"IOPort", L"0");
    mutil::traceFine(trace, scope, L"*Creating IO class for type <%ls>, port <%ls>",
                     ioType.c_str(), ioPort.c_str());

    int type = -1;
    for (int i = 0; i < 4; ++i) {
        if (ioType == kTypeNames[i]) {
            type = i;
            break;
        }
    }
    if (type < 0) throw new MOposException(OPOS_E_NOSERVICE, "Invalid IO class type");

    int support = model ? model->portSupport[type] : 0;
    if (support == 0) throw new MOposException(OPOS_E_NOSERVICE, "Printer doesn't support IO class type");

    MIO* io = nullptr;
    switch (type) {
    case TYPE_RS232: io = new MIORS232(); break;
    case TYPE_PARALLEL: io = new MIOParallel(); break;
    case TYPE_USB: io = new MIOUsb(); break;
    case TYPE_ETHERNET:
    default: io = new MIOEthernet(); break;
    }

    io->m_supportFlags = support;
    io->m_ioType = ioType;
    io->m_ioPort = ioPort;
    io->m_model = model;
    io->m_portNumber = -1;
    int number = -1;
    if (mutil::parseInt(ioPort, &number, mutil::PARSE_HEX_PREFIX)) io->m_portNumber = number;

    try {
        io->init(config, trace);
    } catch (...) {
        delete io;
        throw;
    }
    return io;
}

void MIO::open(MIOCallbacks* callbacks)
{
    const wchar_t* scope = L"MIO.open";
    if (m_open) throw new MOposException(OPOS_E_EXISTS, "I/O class already open");

    int result = openPort();
    if (result != OPEN_OK) {
        mutil::traceFine(m_trace, scope, L"+fail error = %d", result);
        raiseOpenFailure(result);
    }

    {
        // What came before the last close answers nothing asked from now on.
        MLock lock(m_inputLock, -1);
        m_inputQueue.clear();
        m_inputAvailable.reset();
    }
    m_open = 1;
    try {
        queryDeviceAtOpen();
        m_callbacks = callbacks;
        startIOReader();
    } catch (...) {
        // Leave nothing open behind a failed open, or the next open fails on
        // a port this object still holds.
        m_callbacks = nullptr;
        closePort();
        m_open = 0;
        throw;
    }
}

void MIO::raiseOpenFailure(int result)
{
    switch (result) {
    case OPEN_NO_PORT: throw new MOposException(OPOS_E_NOEXIST, "Invalid port");
    case OPEN_BUSY:
        throw new MOposException(OPOS_E_NOHARDWARE, "Failed open - port in use or not available?");
    case OPEN_SETUP_FAILED: throw new MOposException(OPOS_E_FAILURE, "Failed port setup");
    default: throw new MOposException(OPOS_E_FAILURE, "General port open failure");
    }
}

void MIO::queryDeviceAtOpen()
{
    // Only the statistics model builds the statistics request.
    MByteBuffer out;
    int replyLength = 0;
    if (!m_model || m_model->buildFunctionCommand(out, FN_TALLY_REQUEST, 0, &replyLength) != 1 ||
        out.isEmpty())
        return;
    m_model->initStatistics();
    writeHandshake(out, 1000);
    // Asked once: a port that cannot read directly, or a printer that does
    // not answer in time, leaves the statistics to the later requests.
    MByteBuffer reply;
    readPort2(reply, replyLength, 10000);
    m_model->createTallies(reply);
}

int MIO::write(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MIO.write";
    m_life.touch();
    if (!m_open) return -2;
    int result = writePort(handshake, data, timeoutMs) == 0 ? 0 : -2;
    m_life.touch();
    if (result == 0)
        mutil::traceFine(m_trace, scope, L"-Success (%d)", result);
    else
        mutil::traceFine(m_trace, scope, L"-Failed (%d)", result);
    return result;
}

int MIO::writeHandshake(const MByteBuffer& data, int timeoutMs)
{
    return write(true, data, timeoutMs);
}

int MIO::read(MByteBuffer& out, int maxLen, int timeoutMs)
{
    const wchar_t* scope = L"MIO.read";
    m_life.touch();
    if (!m_open) return -1;

    MRefPtr<MByteBuffer> message;
    mutil::MTimer timer;
    timer.start();
    for (;;) {
        const int rest = timeoutMs < 0 ? -1 : timer.remaining(timeoutMs);
        const bool available = m_inputAvailable.wait(rest) > 0;
        // The wait pumped: whoever owns the port must still hold it, and may have
        // closed it meanwhile.
        m_life.touch();
        if (!available || !m_open) break;
        MLock lock(m_inputLock, -1);
        if (!lock.isLocked()) {
            mutil::traceFine(m_trace, scope, L"*Failed lock.");
            break;
        }
        if (!m_inputQueue.empty()) {
            message = m_inputQueue.front();
            m_inputQueue.pop_front();
            if (maxLen >= 0 && message->getLength() > maxLen) {
                // The rest stays first in line for the next read.
                MRefPtr<MByteBuffer> remainder(
                    new MByteBuffer(message->getData() + maxLen, message->getLength() - maxLen));
                m_inputQueue.push_front(remainder);
            }
        }
        // Signalled only while a message waits, so that the next read waits for its own
        // (queueInput sets it under the same lock).
        if (m_inputQueue.empty() && m_open) m_inputAvailable.reset();
        if (message || (timeoutMs >= 0 && timer.remaining(timeoutMs) <= 0)) break;
    }
    if (!message) {
        out.clear();
        mutil::traceFine(m_trace, scope, L"-Failed: No data");
        return -1;
    }
    int length = message->getLength();
    if (maxLen >= 0 && length > maxLen) length = maxLen;
    out.clear();
    out.append(*message, 0, length);
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out, dumpCount(out, m_trace),
                      L"-Success; ");
    return out.getLength();
}

int MIO::writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                   int maxLen, int readTimeoutMs)
{
    int result = write(handshake, data, writeTimeoutMs);
    if (result != 0) return result;
    pauseReader(true);
    try {
        result = read(out, maxLen, readTimeoutMs);
    } catch (...) {
        pauseReader(false);
        throw;
    }
    pauseReader(false);
    return result;
}

int MIO::writeReadHandshake(const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                            int maxLen, int readTimeoutMs)
{
    return writeRead(true, data, writeTimeoutMs, out, maxLen, readTimeoutMs);
}

void MIO::devCondChange(DeviceCondition, DeviceCondition)
{
}

void MIO::soundBeep(int frequency, int duration)
{
    beep(frequency, duration);
}

bool MIO::beep(int frequency, int duration)
{
    return Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(duration)) != FALSE;
}

void MIO::close()
{
    m_life.touch();
    const wchar_t* scope = L"MIO.close";
    mutil::traceFine(m_trace, scope, L"+WasOpen %d", m_open.load());
    if (!m_open) return;
    {
        // Ordered with resetInput, which looks again under this lock.
        MLock lock(m_inputLock, -1);
        m_open = 0;
        // A read waiting for a reply ends now: none comes through a closed port.
        m_inputAvailable.set();
    }
    stopIOReader();
    m_callbacks = nullptr;
    mutil::traceFine(m_trace, scope, L"Stop IOReader");
    closePort();
}

bool MIO::resetInput()
{
    m_life.touch();
    const wchar_t* scope = L"MIO.resetInput";
    if (!m_open) return true;
    MLock lock(m_inputLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"*Failed lock.");
        return false;
    }
    if (!m_open) return true;
    int bytes = m_reader ? m_reader->takeInProgressLength() : 0;
    mutil::traceFine(m_trace, scope, L"*Cleared %d messages, plus %d bytes",
                     static_cast<int>(m_inputQueue.size()), bytes);
    m_inputQueue.clear();
    m_inputAvailable.reset();
    return true;
}

void MIO::queueInput(const MByteBuffer& message)
{
    m_life.touch();
    MLock lock(m_inputLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, L"MIO.queueInput", L"*Failed lock; dropped %d bytes",
                         message.getLength());
        return;
    }
    // A message the owner completed from input that came before the last
    // reset is not an answer to anything asked since.
    if (m_reader && m_reader->isStale()) {
        mutil::traceFine(m_trace, L"MIO.queueInput", L"*Dropped %d bytes received before a reset",
                         message.getLength());
        return;
    }
    m_inputQueue.push_back(MRefPtr<MByteBuffer>(new MByteBuffer(message)));
    m_inputAvailable.set();
}

bool MIO::hasQueuedInput()
{
    m_life.touch();
    MLock lock(m_inputLock, -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, L"MIO.hasQueuedInput", L"*Failed lock.");
        return true;
    }
    return !m_inputQueue.empty();
}

bool MIO::settleInput(int timeoutMs)
{
    m_life.touch();
    const wchar_t* scope = L"MIO.settleInput";
    unsigned arrived;
    {
        // The reader is used only under the input lock, which its removal takes.
        MLock lock(m_inputLock, -1);
        if (!lock.isLocked() || !m_open || !m_reader || m_reader->onMessageThread()) return true;
        arrived = m_reader->arrived();
    }
    mutil::MTimer timer;
    timer.start();
    // A status block that reached the port while the reader's thread waited for its turn has
    // reached it all the same: it is applied before the decision too.
    unsigned reads = 0;
    if (readsForInputAtPort(reads, timeoutMs) && static_cast<int>(reads - arrived) > 0) {
        mutil::traceFine(m_trace, scope, L"*%d reads of input that reached the port to come",
                         static_cast<int>(reads - arrived));
        arrived = reads;
    }
    // Compared by difference: the counts may wrap.
    auto handedOver = [&] { return static_cast<int>(m_inputHandedOver.load() - arrived) >= 0; };
    while (!handedOver()) {
        if (!m_open || m_readerStopping) return true;
        const int rest = timer.remaining(timeoutMs);
        if (rest <= 0) {
            mutil::traceFine(m_trace, scope, L"*Input read %d ms ago not yet handed over",
                             timeoutMs);
            return false;
        }
        // Set after every chunk: another waiter's reset costs a slice at most.
        m_inputHandedOverEvent.reset();
        if (handedOver()) break;
        m_inputHandedOverEvent.wait(rest < 20 ? rest : 20);
        m_life.touch();
    }
    return true;
}

void MIO::inputHandedOver(unsigned count)
{
    m_inputHandedOver = count;
    m_inputHandedOverEvent.set();
}

void MIO::startIOReader()
{
    if (m_reader) return;
    mutil::traceFine(m_trace, L"MIO.startIOReader", L"start MIOReader");
    InterlockedExchange(&m_readerStopping, 0);
    // The new reader counts its chunks from 0, and the port its reads.
    m_inputHandedOver = 0;
    m_portReads = 0;
    MIOReader* reader = new MIOReader(this);
    try {
        reader->start();
    } catch (...) {
        delete reader;
        throw;
    }
    m_reader = reader;
}

void MIO::stopIOReader()
{
    const wchar_t* scope = L"MIO.stopIOReader";
    if (!m_reader) return;
    mutil::traceFine(m_trace, scope, L"stop MIOReader");
    InterlockedExchange(&m_readerStopping, 1);
    bool stopped = m_reader->stop();
    // Taken out under the input lock, which resetInput holds while it uses the
    // reader: once out, no other thread reaches it.
    MIOReader* reader;
    {
        MLock lock(m_inputLock, -1);
        reader = m_reader;
        m_reader = nullptr;
    }
    // A reader thread that outlives its wait still uses the reader and this
    // port: the reader's destructor waits until it has ended.
    if (!stopped)
        mutil::traceFine(m_trace, scope, L"*Reader threads still running; waiting for them");
    delete reader;
}

void MIO::pauseReader(bool)
{
}

bool MIO::readsForInputAtPort(unsigned&, int)
{
    return false;
}
