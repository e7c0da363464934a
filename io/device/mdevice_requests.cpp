// MDevice's requests to the printer: its status (whether it answers, and
// what its status blocks last said), its statistics, and the parallel port's
// own off-line state. Each runs under the device lock, on the application's
// thread, the output thread, the poller or the initialisation worker.
#include "mdevice.h"

#include "mioparallel.h"
#include "modelinfo.h"

using mutil::MLock;

namespace {

const int kStatusTries = 3;
// From a status word to the parallel port's status query.
const int kParallelQueryDelay = 100;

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

RtsResult MDevice::doRTS(bool handshake, PrinterStatus& status)
{
    const wchar_t* scope = L"MDevice.doRTS";
    m_life.touch();
    mutil::traceFine(m_trace, scope, L"+Handshake %d", handshake ? 1 : 0);
    MLock lock(m_port.lock(), -1);
    if (!lock.isLocked()) {
        // Nothing was asked, so nothing is known of the printer either.
        mutil::traceFine(m_trace, scope, L"-Failed lock.");
        return RTS_WRITE_ERROR;
    }
    // Status on a parallel port comes with every read; nothing is asked. A
    // port that closed itself after failing has a printer that is gone.
    if (m_port.isParallel()) return m_port.parallelOnline() ? RTS_OK : RTS_NO_DATA_ERROR;

    MIO* port = m_port.get();
    const MDeviceIntervals& times = intervals();
    RtsResult result = RTS_NO_DATA_ERROR;
    for (int attempt = 0; attempt < kStatusTries; ++attempt) {
        // The poller's own question waits: nothing is known, and nothing changes.
        if (m_poller.givesWay()) {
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
        // The try before went unanswered: the printer is taken not to answer it, and a late
        // reply to it answers this one, which asks the same.
        if (attempt > 0) m_port.forgetOwedReplies();
        MByteBuffer request;
        int replyLength = 1;
        m_model->buildFunctionCommand(request, FN_REAL_TIME_STATUS, 0, &replyLength);
        if (replyLength < 1) replyLength = 1;

        MByteBuffer reply;
        int got;
        if (port->getSupportFlags() & 2) {
            // One piece per reply byte, each answered before the next goes.
            int pieceLength = request.getLength() / replyLength;
            got = 0;
            for (int piece = 0; piece < replyLength; ++piece) {
                MByteBuffer part(request.getData() + piece * pieceLength, pieceLength);
                MByteBuffer one;
                int r = writeRead(handshake, part, -1, one, 1, times.statusReadTimeout);
                if (r != 1) {
                    if (r == -2 || r == -1) got = r;
                    break;
                }
                if (m_port.hasUnreadInput()) break;
                reply.append(one);
            }
            if (got == 0) got = reply.getLength();
        } else {
            got = writeRead(handshake, request, -1, reply, replyLength, times.statusReadTimeout,
                            replyLength);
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
                if (m_port.hasUnreadInput()) {
                    mutil::traceFine(m_trace, scope, L" Received excess data");
                    result = RTS_BAD_DATA_ERROR;
                } else {
                    mutil::traceFine(m_trace, scope, L" Received valid RTS data");
                    result = RTS_OK;
                    m_status.validReplyNow();
                    break;
                }
            } else {
                mutil::traceFine(m_trace, scope, L" Received invalid RTS data");
                result = RTS_BAD_DATA_ERROR;
            }
        }
        if (attempt + 1 < kStatusTries) mutil::pumpingSleep(times.statusRetryPause);
    }

    // The last status is re-applied inside the status lock: a status block
    // that arrives meanwhile is processed either before it (and re-applied)
    // or after it, never overtaken by the word it replaced.
    if (result == RTS_OK) {
        m_status.apply(status, DeviceStatus::Source::Answered);
    } else {
        // Silent through every try: what the printer may still send answers nothing asked.
        // (A question given up for a call or overtaken returned above; its reply stays owed.)
        if (result == RTS_NO_DATA_ERROR) m_port.forgetOwedReplies();
        mutil::traceFine(m_trace, scope, L" Did not receive valid RTS data - Response: %ls",
                         rtsResultName(result));
        bool silent = m_status.condition() != DeviceCondition::Offline &&
                      m_status.msSinceValidReply() > times.silenceBeforeOffline;
        if (silent) mutil::traceFine(m_trace, scope, L"*Forcing to offline: No status responses.");
        m_status.apply(status, DeviceStatus::Source::Unanswered, silent);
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
    MLock lock(m_port.lock(), -1);
    if (!lock.isLocked()) {
        mutil::traceFine(m_trace, scope, L"-Failed lock.");
        return RTS_WRITE_ERROR;
    }
    if (m_port.isParallel()) return m_port.parallelOnline() ? RTS_OK : RTS_NO_DATA_ERROR;

    RtsResult result;
    MByteBuffer request;
    int replyLength = 0;
    m_model->buildFunctionCommand(request, FN_TALLY_REQUEST, 0, &replyLength);
    if (request.isEmpty()) {
        result = RTS_WRITE_ERROR;
    } else {
        const StatusBlockAssembler::StatisticsDue due(m_input);
        MByteBuffer reply;
        int got = writeRead(true, request, -1, reply, replyLength, intervals().tallyReadTimeout,
                            replyLength);
        if (got == -2) {
            result = RTS_WRITE_ERROR;
        } else if (got == -1) {
            mutil::traceFine(m_trace, scope, L" Received no (or too little) RTS data");
            result = RTS_NO_DATA_ERROR;
            // A model or printer that does not answer it owes nothing: the next status reply is
            // not taken for its statistics.
            m_port.forgetOwedReplies();
        } else if (m_port.hasUnreadInput()) {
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
    MIOParallel* port = dynamic_cast<MIOParallel*>(m_port.get());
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
        m_init.settingsLost();
    }
    return offline;
}
