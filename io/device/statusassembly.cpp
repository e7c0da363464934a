#include "statusassembly.h"

#include <string>

#include "devicestatus.h"
#include "mdevice.h"
#include "modelinfo.h"

using mutil::MTraceLevel;

namespace {

// The dump for a trace line; empty when the trace writes nothing.
std::string dumpOf(const mutil::MTrace* trace, const MByteBuffer& buffer)
{
    std::string dump;
    if (trace && trace->isLoggable(MTraceLevel::FINE)) buffer.hexDump(dump, 32);
    return dump;
}

} // namespace

StatusBlockAssembler::StatusBlockAssembler(ModelInfo* model,
                                           const mutil::MRefPtr<mutil::MTrace>& trace,
                                           DeviceStatus& status)
    : m_model(model), m_trace(trace), m_status(status), m_blockInProgress(false),
      m_blockEndsReply(false), m_deliveringThread(0), m_statisticsDue(false), m_keepsTallies(-1)
{
}

void StatusBlockAssembler::pauseEnds(MByteBuffer* inProgress, int msSinceLastInput)
{
    const wchar_t* scope = L"MDevice.inputData";
    if (msSinceLastInput <= MDevice::MAX_INMESSAGE_TIME) return;
    mutil::traceFine(m_trace, scope, L" timeElapsed = %d > MAX_INMESSAGE_TIME = %d",
                     msSinceLastInput, MDevice::MAX_INMESSAGE_TIME);
    if (m_blockInProgress) {
        mutil::traceFine(m_trace, scope, L"*Discarding partial ASB -- last data %ld ms ago. %hs",
                         static_cast<long>(msSinceLastInput), dumpOf(m_trace, m_block).c_str());
        m_blockInProgress = false;
        m_block.clear();
    }
    if (inProgress && inProgress->hasData()) {
        mutil::traceFine(m_trace, scope, L"*Input message -- last data %ld ms ago. %hs",
                         static_cast<long>(msSinceLastInput), dumpOf(m_trace, *inProgress).c_str());
        m_completeReply.append(*inProgress);
        inProgress->clear();
    }
}

void StatusBlockAssembler::replyComplete(MIO* port)
{
    if (m_completeReply.isEmpty()) return;
    port->queueInput(m_completeReply);
    m_completeReply.clear();
}

bool StatusBlockAssembler::isStatisticsReply(const MByteBuffer& chunk)
{
    // Statistics come in large chunks, but so can replies and status blocks
    // on a network port: only the reply to a statistics request is taken
    // aside.
    return chunk.getLength() >= MDevice::TALLY_CHUNK_MIN && m_statisticsDue && keepsTallies();
}

bool StatusBlockAssembler::keepsTallies()
{
    int keeps = m_keepsTallies.load();
    if (keeps < 0) {
        // Only the statistics model builds the statistics request.
        MByteBuffer request;
        int replyLength = 0;
        keeps = m_model->buildFunctionCommand(request, FN_TALLY_REQUEST, 0, &replyLength) ==
                            1 &&
                        request.hasData()
                    ? 1
                    : 0;
        m_keepsTallies = keeps;
    }
    return keeps == 1;
}

void StatusBlockAssembler::sort(MIO* port, const MByteBuffer& chunk, MByteBuffer* inProgress)
{
    mutil::traceFine(m_trace, L"MDevice.inputData", L" Process the data...");
    // A reply in progress whose input paused, and a chunk that begins with a block: the block
    // came in the reply's closing silence. (A block amid the bytes of one chunk sits inside the
    // reply, which goes on after it.)
    m_blockEndsReply = !m_blockInProgress && inProgress && inProgress->hasData();
    for (int i = 0; i < chunk.getLength(); ++i) {
        sortByte(port, chunk.get(i), inProgress);
        if (!m_blockInProgress) m_blockEndsReply = false;
    }
    m_blockEndsReply = false;
}

void StatusBlockAssembler::sortByte(MIO* port, unsigned char byte, MByteBuffer* inProgress)
{
    const wchar_t* scope = L"MDevice.inputData";
    if (m_blockInProgress) {
        m_block.append(byte);
        int kind = m_model->classifyAsb(m_block);
        if (kind == 2) {
            PrinterStatus status = -1;
            if (m_model->parseAsb(m_block, status))
                m_status.apply(status, DeviceStatus::Source::Block);
            m_blockInProgress = false;
            m_block.clear();
            // A reply complete before this chunk is handed out now that the state it arrived
            // with has been applied; so is one whose closing silence the block came in.
            replyComplete(port);
            if (m_blockEndsReply && inProgress && inProgress->hasData()) {
                mutil::traceFine(m_trace, scope, L"*Input message ended by a status block. %hs",
                                 dumpOf(m_trace, *inProgress).c_str());
                port->queueInput(*inProgress);
                inProgress->clear();
            }
            return;
        }
        if (kind == 1) return;
        mutil::traceFine(m_trace, scope, L"*Discarding partial ASB -- bad character. %hs",
                         dumpOf(m_trace, m_block).c_str());
        m_blockInProgress = false;
        m_block.clear();
    }
    mutil::traceFine(m_trace, scope, L" It is not asb = %d", m_blockInProgress ? 1 : 0);
    m_block.clear();
    m_block.append(byte);
    if (m_model->classifyAsb(m_block) == 1) {
        m_blockInProgress = true;
    } else {
        m_block.clear();
        if (inProgress) inProgress->append(byte);
    }
}
