// OposPrinter: printing at once or through the output path, and what the output path asks of the
// printer.
//
// A print call ends in printOrEnqueue: its request joins an open transaction, is written at once
// on the calling thread (doPrintData), or goes to the output path (outputpath.h), whose thread
// writes it through writeRequest. Every write of print data passes the output path's flow
// control, on whichever thread it runs.
#include "oposprinter.h"

#include "eventlog.h"
#include "mdevice.h"
#include "mexception.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MException;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// Event-log entry of a printer that prints again after a fault.
const int kLogHealthy = 20020;

} // namespace

// ---- printing at once or queued ------------------------------------------------

void OposPrinter::printOrEnqueue(int mode, const MRefPtr<PrintRequest>& request)
{
    const wchar_t* scope = L"Printer.printOrEnqueue";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Async %ls, Data Count %d",
                      mode ? L"True" : L"False", static_cast<int>(request->segments.size()));

    if (mode != PRINT_IMMEDIATE) {
        // The output thread may drop the transaction (a CLEAR answer) while this adds to it.
        mutil::MLock held(m_heldLock, -1);
        if (m_transaction.open && m_transaction.request) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Adding to transaction");
            PrintRequest& transaction = *m_transaction.request;
            if (request->settingsCommand) transaction.segments.push_back(request->settingsCommand);
            if (buildSettingsCommand(request->rotation)) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Updating settings");
                transaction.segments.push_back(m_settings.command);
            }
            transaction.segments.insert(transaction.segments.end(), request->segments.begin(),
                                        request->segments.end());
            transaction.bitmaps.insert(transaction.bitmaps.end(), request->bitmaps.begin(),
                                       request->bitmaps.end());
            return;
        }
    }

    if (!request->settingsCommand) {
        request->settingsPending = buildSettingsCommand(request->rotation);
        request->settingsCommand = m_settings.command;
    }

    if (mode != PRINT_ASYNC) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Printing synchronously");
        doPrintData(mode, *request);
        MRefPtr<MException> error = request->error;
        request->clearOutput();
        if (error) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"Here Report Exception");
            int resultCode = OPOS_E_FAILURE;
            int extended = 0;
            if (auto* opos = dynamic_cast<const MOposException*>(error.get())) {
                resultCode = opos->getResultCode();
                extended = opos->getResultCodeExtended();
            }
            throw new MOposException(resultCode, extended, "%s", error->getMessage().c_str());
        }
        return;
    }

    m_output.startThread(scope, m_options.asyncBlock);
    m_outputID = m_outputID + 1;
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                      L" Enqueuing for asynchronous printing; OutputID %d", m_outputID);
    request->outputId = m_outputID;
    m_output.enqueue(request);
}

int OposPrinter::buildSettingsCommand(const PrintRotation& rotation)
{
    // Taken before the build: a change meanwhile (the output thread clears on a CLEAR answer)
    // leaves the flag set for the next request.
    const int dirty = m_settingsDirty.exchange(0);
    if (!dirty && rotation == m_settings.rotation) return 0;
    m_settings.command = m_model->buildSetupCommand(
        m_props.characterSet, m_internationalCharSet, m_dots.fontColumns, m_dots.lineSpacingDots,
        rotation.turned, rotation.sideways, m_dots.fontFlags);
    m_settings.rotation = rotation;
    return 1;
}

PrintRotation OposPrinter::rotationInForce() const
{
    PrintRotation rotation;
    rotation.turned = m_rotation.turned;
    rotation.sideways = m_rotation.sideways;
    return rotation;
}

// ---- writing one request ---------------------------------------------------------

void OposPrinter::doPrintData(int mode, PrintRequest& request)
{
    const wchar_t* scope = L"Printer.doPrintData";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+Async %ls, Data Count %d",
                      mode == PRINT_ASYNC ? L"True" : L"False",
                      static_cast<int>(request.segments.size()));
    request.error = nullptr;
    int pending = request.settingsPending;
    size_t nextBitmap = 0;
    MRefPtr<MOposException> error;

    for (const PrintSegment& segment : request.segments) {
        if (m_output.abandoned()) {
            error = new MOposException(OPOS_E_FAILURE, 0, "%s", "Output cleared");
            break;
        }
        if (segment.isBitmap()) {
            if (nextBitmap >= request.bitmaps.size()) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                                  L" Writing bitmap - bug: None in PrintData");
                continue;
            }
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing bitmap %d",
                              segment->get(4));
            // A picture stored in the printer is printed by its number; the printer's settings
            // follow every picture again.
            const Bitmap& bitmap = *request.bitmaps[nextBitmap++];
            error = bitmap.storedNumber() >= 0 ? doPrintFlashBitmap(bitmap) : doPrintBitmap(bitmap);
            pending = 1;
            if (error) break;
            continue;
        }
        if (pending && request.settingsCommand) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing printer settings one");
            error = m_output.writeAfterStateCheck(*request.settingsCommand);
            if (error) break;
        }
        pending = 0;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing print data (%d bytes)",
                          segment->getLength());
        error = m_output.writeWithFlowControl(*segment);
        if (error) break;
    }

    // The request ended with a bitmap: the printer's settings follow it.
    if (!error && pending && request.settingsCommand) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing printer settings two");
        error = m_output.writeAfterStateCheck(*request.settingsCommand);
    }

    if (!error && mode != PRINT_ASYNC) {
        const int healthy = getHealthyPending();
        if (healthy == 1 || healthy == 3) {
            reportEventLog(kLogHealthy, L"HEALTHY", eventlog::kInformation);
            setHealthyPending(0);
        }
        if (!m_options.fastSynch || mode == PRINT_IMMEDIATE) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                              L" Getting buffered status - end of sync print");
            error = m_output.bufferedStatus(printIntervals().statusWait);
        }
    }

    request.error = error;
    m_output.traceOutcome(scope, error);
}

// ---- what the output path asks of the printer ------------------------------------------

MRefPtr<MDevice> OposPrinter::callerDevice()
{
    return device();
}

void OposPrinter::checkpoint()
{
    m_frame.checkpoint();
}

bool OposPrinter::overtaken() const
{
    return m_frame.overtaken();
}

void OposPrinter::queueEvent(mutil::MOposEvent* event)
{
    m_events.AddEvent(event);
}

void OposPrinter::clearOutputEvents()
{
    m_events.ClearOutputEvents();
}

void OposPrinter::outputState(int state)
{
    m_state = state;
}

void OposPrinter::clearAnswered(const wchar_t* scope)
{
    clearOutput(scope);
}

void OposPrinter::outputErrorCleared()
{
    // The printer's buffer was cleared as the error was seen, and the output thread writes
    // nothing until it has the answer: what is left to clear is what waits here. Done before
    // the application goes on, a job it queues next is its own, never taken by this clear.
    abandonOutput(L"BaseCO.deliverEvent");
}

void OposPrinter::writeRequest(PrintRequest& request)
{
    doPrintData(PRINT_ASYNC, request);
}
