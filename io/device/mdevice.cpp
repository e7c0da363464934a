// MDevice's face: what the service objects and the port reader call, handed
// to the part whose concern it is.
#include "mdevice.h"

#include "modelinfo.h"

using mutil::MLock;
using mutil::MTraceLevel;

namespace {

MDeviceIntervals g_intervals;

// How often a job that waits for the printer's first fresh status looks for it.
const int kFreshStatusLookMs = 20;

} // namespace

const MDeviceIntervals& MDevice::intervals()
{
    return g_intervals;
}

void MDevice::setIntervalsForTest(const MDeviceIntervals& intervals)
{
    g_intervals = intervals;
}

bool MDevice::isOfflineStatus(const PrinterStatus& status)
{
    return (status & STATUS_OFFLINE) != 0;
}

// ---- writes and exchanges --------------------------------------------------

int MDevice::write(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    m_life.touch();
    return m_port.write(handshake, data, timeoutMs);
}

int MDevice::writeJob(const MByteBuffer& data, int freshStatusWaitMs,
                      const std::function<bool()>& givenUp)
{
    const wchar_t* scope = L"MDevice.writeJob";
    MLock lock(m_port.lock(), -1);
    if (!lock.isLocked()) return write(true, data, -1);
    // On the delivering thread the initialisation cannot run here (it is handed on); the
    // flag is cleared only once the initialisation is written, so one taken by the poller but
    // not yet written still counts as due. Nor can that thread wait for a block it delivers.
    const bool delivering = m_input.onDeliveringThread();
    if (m_init.settingsDue() && !delivering) initializePrinter(0);
    if (data.isEmpty() || delivering || !m_status.freshBlockAwaited())
        return write(true, data, -1);

    // Back after silence, the printer may have its cover open or no paper; only its first
    // block after the set-up says so. The block comes on the reader's thread, which needs
    // no device lock.
    mutil::traceFine(m_trace, scope, L"*Waiting for the printer's first fresh status");
    mutil::MTimer timer;
    timer.start();
    while (m_status.freshBlockAwaited()) {
        if (m_disposed || (givenUp && givenUp())) return JOB_HELD;
        const int rest = timer.remaining(freshStatusWaitMs);
        if (rest <= 0) {
            mutil::traceFine(m_trace, scope, L"*No fresh status within %d ms", freshStatusWaitMs);
            m_status.stopAwaitingFreshBlock();
            return JOB_NO_FRESH_STATUS;
        }
        mutil::pumpingSleep(rest < kFreshStatusLookMs ? rest : kFreshStatusLookMs);
    }
    mutil::traceFine(m_trace, scope, L"*Fresh status 0x%X", m_status.lastStatus());
    return JOB_HELD;
}

int MDevice::writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs,
                       MByteBuffer& out, int maxLen, int readTimeoutMs, int replyLength)
{
    m_life.touch();
    return m_port.writeRead(handshake, data, writeTimeoutMs, out, maxLen, readTimeoutMs,
                            replyLength);
}

int MDevice::read(MByteBuffer& out, int maxLen, int timeoutMs)
{
    m_life.touch();
    return m_port.read(out, maxLen, timeoutMs);
}

void MDevice::settleInput()
{
    m_life.touch();
    if (m_input.onDeliveringThread()) return;
    MIO* port = m_port.get();
    if (port) port->settleInput(INPUT_SETTLE_TIME);
}

// ---- input and status ------------------------------------------------------

int MDevice::inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk,
                       int msSinceLastInput)
{
    m_life.touch();
    const StatusBlockAssembler::Delivering delivering(m_input);
    m_input.pauseEnds(inProgress, msSinceLastInput);
    if (chunk && chunk->hasData()) {
        if (m_input.isStatisticsReply(*chunk)) {
            takeTallyChunk(*chunk);
            m_input.replyComplete(port);
            // It also answers the request that waits for it.
            port->queueInput(*chunk);
            return 1;
        }
        // The blocks of the chunk that ended a pause are applied before the reply the pause
        // completed is handed out.
        m_input.sort(port, *chunk, inProgress);
    }
    m_input.replyComplete(port);
    return 1;
}

void MDevice::takeTallyChunk(const MByteBuffer& chunk)
{
    mutil::traceBytes(m_trace, MTraceLevel::FINE, L"MDevice.inputData", &chunk,
                      chunk.dumpLength(m_trace, MTraceLevel::FINEST, 32),
                      L"*Statistics reply of %d bytes ", chunk.getLength());
    m_model->updateTallies(chunk);
}

int MDevice::processPrintStatus(PrinterStatus& status)
{
    m_life.touch();
    return m_status.apply(status, DeviceStatus::Source::Word);
}

void MDevice::initializePrinter(int which, const MByteBuffer* followUp,
                                const wchar_t* followUpFailure)
{
    m_life.touch();
    m_init.initialise(which, followUp, followUpFailure);
}

void MDevice::initializeStatus(int which)
{
    m_life.touch();
    m_init.initialiseStatusOnly(which);
}
