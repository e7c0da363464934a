// OposPrinter: the print methods of the receipt station (PrintNormal, PrintImmediate,
// PrintTwoNormal, TransactionPrint, ValidateData, CutPaper, MarkFeed), ClearOutput, and what they
// share: the conversion of the application's text into printer bytes and the station check.
//
// Every method runs in the method frame on the control object's thread; its request goes to the
// output path (oposprinter_output.cpp). Each request carries the rotation it prints in, taken as
// it is built.

#include "oposprinter.h"

#include "mdevice.h"
#include "mexception.h"
#include "model2st.h"
#include "modelinfo.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"
#include "rotateddata.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// TransactionPrint controls.
const int kTransactionBegin = 11;
const int kTransactionEnd = 12;
const unsigned char ESC = 0x1B;

// A whole print text that only switches a two-sided model's print mode (0 to 3): it may come
// outside a transaction.
bool isTwoSidedModeSwitch(const std::wstring& text)
{
    static const wchar_t prefix[] = L"\x1B|11E\x1B[2ST;5;";
    const size_t n = sizeof(prefix) / sizeof(prefix[0]) - 1;
    return text.size() == n + 3 && text.compare(0, n, prefix) == 0 && text[n] >= L'0' &&
           text[n] <= L'3' && text[n + 1] == L'!' && text[n + 2] == L'v';
}

} // namespace

// ---- shared checks and conversion --------------------------------------------------------

void OposPrinter::checkStation(int kind, int station)
{
    if (kind < CHECK_STATION) {
        verifyState(kind >= 3 ? mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED
                              : kind == 2 ? mutil::VERIFY_CLAIMED : mutil::VERIFY_OPEN);
        return;
    }
    verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
    if (station != RECEIPT_STATION) throw new MOposException(OPOS_E_ILLEGAL, "Invalid station.");
    if (kind == CHECK_STATION_SYNC_IDLE && !m_props.asyncMode) {
        if (!m_output.idle())
            throw new MOposException(OPOS_E_BUSY, "In sync mode but busy with async output.");
    } else if (kind == CHECK_STATION_IDLE) {
        if (!m_output.idle()) throw new MOposException(OPOS_E_BUSY, "Busy with async output.");
    }
}

Model2ST* OposPrinter::twoSidedPart()
{
    return dynamic_cast<Model2ST*>(m_model);
}

void OposPrinter::checkTwoSidedTransaction(int twoSided)
{
    if (!twoSided) return;
    Model2ST* part = twoSidedPart();
    if (!part) return;
    int mode;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        mode = part->mode;
    }
    if (mode >= 1 && mode <= 3 && !m_transaction.open)
        throw new MOposException(OPOS_E_ILLEGAL, "Not in Transcation");
}

MRefPtr<MByteBuffer> OposPrinter::convertData(const std::wstring& input)
{
    std::wstring text = input;
    if (m_options.escChar) {
        for (wchar_t& c : text)
            if (c == static_cast<wchar_t>(m_options.escChar)) c = ESC;
    }
    return encodeText(text);
}

MRefPtr<MByteBuffer> OposPrinter::encodeText(const std::wstring& text)
{
    const wchar_t* scope = L"Printer.convertData";
    MRefPtr<MByteBuffer> out(new MByteBuffer());
    if (text.empty()) return out;

    // The whole text, NULs included: binary data carries them.
    const int length = static_cast<int>(text.size());
    std::string bytes;
    int produced = 0;
    if (m_props.mapCharacterSet) {
        const int codePage = m_model->mapCharacterSet(m_props.characterSet, m_internationalCharSet);
        bytes.resize(4 * static_cast<size_t>(length));
        BOOL usedDefault = FALSE;
        produced = WideCharToMultiByte(codePage, WC_COMPOSITECHECK | WC_DISCARDNS, text.data(),
                                       length, &bytes[0], static_cast<int>(bytes.size()), nullptr,
                                       &usedDefault);
        if (produced <= 0)
            produced = WideCharToMultiByte(codePage, 0, text.data(), length, &bytes[0],
                                           static_cast<int>(bytes.size()), nullptr, &usedDefault);
        if (produced > 0 && usedDefault)
            mutil::traceIfAny(
                m_trace, MTraceLevel::FINE, scope,
                L"*Conversion could not represent one or more charcters in code page");
    } else {
        bytes.resize(2 * static_cast<size_t>(length));
        produced = mutil::wideToMb(CP_ACP, &bytes[0], text.data(), length);
    }

    if (produced > 0) {
        out->append(bytes.data(), 0, produced);
    } else {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                          L"*Failed conversion; using original data - GLE %d",
                          static_cast<int>(GetLastError()));
        out = new MByteBuffer(text);
    }
    return out;
}

MRefPtr<MByteBuffer> OposPrinter::convertText(BSTR data, std::wstring& text)
{
    mutil::bstrToData(data, text, m_binaryConversion);
    return convertData(text);
}

// How the methods that take print text begin: the application's text converted (once the object
// is open and has a model to convert with), the entry trace with the station, the text's length
// and the bytes it became, the result pointer, then the checks of checkStation's kind.
MRefPtr<MByteBuffer> OposPrinter::beginTextMethod(const wchar_t* scope, int kind, LONG station,
                                                  BSTR data, LONG* pRC, std::wstring& text)
{
    MRefPtr<MByteBuffer> bytes;
    if (m_open) bytes = convertText(data, text);
    if (m_trace)
        m_trace->writeBytes(scope, MTraceLevel::API, bytes,
                            bytes ? bytes->dumpLength(m_trace, MTraceLevel::API, 0) : 0, nullptr,
                            L"+Station %d, Data %d chars -> ",
                            kind == CHECK_STATION_SYNC_IDLE ? static_cast<int>(station)
                                                          : RECEIPT_STATION,
                            static_cast<int>(data ? SysStringLen(data) : 0));
    MethodFrame::requirePointer(pRC);
    setResultCode(OPOS_SUCCESS);
    checkStation(kind, station);
    return bytes;
}

// ---- the methods ----------------------------------------------------------------------------

STDMETHODIMP OposPrinter::PrintNormal(LONG Station, BSTR Data, LONG* pRC)
{
    return m_frame.run(L"PrintNormal", pRC, [&](const wchar_t* scope) {
        std::wstring text;
        MRefPtr<MByteBuffer> bytes =
            beginTextMethod(scope, CHECK_STATION_SYNC_IDLE, Station, Data, pRC, text);
        if (!isTwoSidedModeSwitch(text)) checkTwoSidedTransaction(m_model->twoSided);
        printConverted(*bytes, m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC);
    });
}

STDMETHODIMP OposPrinter::PrintImmediate(LONG Station, BSTR Data, LONG* pRC)
{
    return m_frame.run(L"PrintImmediate", pRC, [&](const wchar_t* scope) {
        std::wstring text;
        MRefPtr<MByteBuffer> bytes =
            beginTextMethod(scope, CHECK_STATION, Station, Data, pRC, text);
        if (!isTwoSidedModeSwitch(text)) checkTwoSidedTransaction(m_model->twoSided);
        // Printed at once: past an open transaction and past the output queue.
        printConverted(*bytes, PRINT_IMMEDIATE);
    });
}

void OposPrinter::printConverted(const MByteBuffer& bytes, int mode)
{
    if (m_rotation.sideways) {
        // A 90-degree rotation only collects the calls' data; each call ends in ESC|N. The
        // output thread may end the rotation meanwhile (a CLEAR answer).
        mutil::MLock held(m_heldLock, -1);
        if (m_rotation.sideways) {
            if (!m_rotation.buffer) m_rotation.buffer = new MByteBuffer();
            m_rotation.buffer->append(bytes);
            m_rotation.buffer->append(ESC);
            m_rotation.buffer->append(std::wstring(L"|N"));
            return;
        }
    }
    MByteBuffer data(bytes);
    MRefPtr<PrintRequest> request(new PrintRequest());
    request->rotation = rotationInForce();
    parseData(0, data, *request);
    printOrEnqueue(mode, request);
}

STDMETHODIMP OposPrinter::PrintTwoNormal(LONG, BSTR, BSTR, LONG* pRC)
{
    return m_frame.run(L"PrintTwoNormal", pRC, [&](const wchar_t*) {
        MethodFrame::requirePointer(pRC);
        checkStation(3, RECEIPT_STATION);
        throw new MOposException(OPOS_E_ILLEGAL);
    });
}

STDMETHODIMP OposPrinter::ValidateData(LONG Station, BSTR Data, LONG* pRC)
{
    return m_frame.run(L"ValidateData", pRC, [&](const wchar_t* scope) {
        std::wstring text;
        MRefPtr<MByteBuffer> bytes =
            beginTextMethod(scope, CHECK_STATION, Station, Data, pRC, text);
        MByteBuffer data(*bytes);
        if (m_rotation.sideways) {
            // Checked as what it is collected for: a page of the rotation.
            RotatedData scratch;
            parseRotatedData(1, data, scratch);
        } else {
            PrintRequest scratch;
            parseData(1, data, scratch);
        }
    });
}

STDMETHODIMP OposPrinter::CutPaper(LONG Percentage, LONG* pRC)
{
    return m_frame.run(L"CutPaper", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Percentage %d", static_cast<int>(Percentage));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(3, RECEIPT_STATION);
        if (!m_props.asyncMode && !m_output.idle())
            throw new MOposException(OPOS_E_BUSY, "In sync mode but busy with async output.");
        checkTwoSidedTransaction(m_model->twoSided);
        if (!m_model->capRecPapercut || Percentage < 0 || Percentage > 100)
            throw new MOposException(OPOS_E_ILLEGAL,
                                     "CutPaper not supported by printer, or invalid percentage");
        if (m_rotation.sideways)
            throw new MOposException(OPOS_E_ILLEGAL, "CutPaper illegal during rotate 90 printing.");
        // The cut of the print data (ESC|#P), so that OptionDefaultCutFormat applies.
        std::string sequence;
        mutil::formatA(sequence, "\x1B|%dP", static_cast<int>(Percentage));
        MByteBuffer data(sequence.data(), static_cast<int>(sequence.size()));
        MRefPtr<PrintRequest> request(new PrintRequest());
        request->rotation = rotationInForce();
        parseData(0, data, *request);
        printOrEnqueue(m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC, request);
    });
}

STDMETHODIMP OposPrinter::MarkFeed(LONG Type, LONG* pRC)
{
    return m_frame.run(L"MarkFeed", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Type %d", static_cast<int>(Type));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(3, RECEIPT_STATION);
        checkTwoSidedTransaction(m_model->twoSided);
        if (!m_options.markFeed || !(Type & m_model->capRecMarkFeed))
            throw new MOposException(OPOS_E_ILLEGAL, "Mark Feed type not supported by printer");
        if (m_rotation.sideways)
            throw new MOposException(OPOS_E_ILLEGAL,
                                     "Mark Feed illegal during rotate 90 printing.");
        // Outside the queue and the flow control.
        MByteBuffer command;
        int written = -1;
        if (m_model->buildMarkFeedCommand(command, static_cast<int>(Type)))
            written = device()->writeHandshake(command);
        if (written != 0) throw new MOposException(OPOS_E_FAILURE, "Mark Feed command failed");
    });
}

STDMETHODIMP OposPrinter::TransactionPrint(LONG Station, LONG Control, LONG* pRC)
{
    return m_frame.run(L"TransactionPrint", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Station %d, Control %d", static_cast<int>(Station),
                      static_cast<int>(Control));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(CHECK_STATION_SYNC_IDLE, Station);
        if (Control == kTransactionBegin)
            transactionBegin(scope);
        else if (Control == kTransactionEnd)
            transactionEnd(scope);
        else
            throw new MOposException(OPOS_E_ILLEGAL, "Bad 'Control' parameter.");
    });
}

void OposPrinter::transactionBegin(const wchar_t* scope)
{
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Beginning transaction");
    if (m_rotation.sideways || m_rotation.turned)
        throw new MOposException(OPOS_E_ILLEGAL,
                                 "Transaction start illegal during rotated printing.");
    twoSidedTransactionBegin();
    mutil::MLock held(m_heldLock, -1);
    if (m_transaction.open) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"   (Already begun...continuing)");
        return;
    }
    MRefPtr<PrintRequest> transaction(new PrintRequest());
    transaction->settingsPending = buildSettingsCommand(transaction->rotation);
    transaction->settingsCommand = m_settings.command;
    m_transaction.request = transaction;
    m_transaction.open = 1;
}

void OposPrinter::transactionEnd(const wchar_t* scope)
{
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Ending transaction");
    MRefPtr<PrintRequest> transaction;
    if (!m_transaction.open) throw new MOposException(OPOS_E_ILLEGAL, "Not in a transaction.");
    if (m_rotation.sideways || m_rotation.turned) {
        // The data collected in a rotation joins the transaction: the rotation ends and starts
        // again. A barcode the printer refused in it is only left out, as in any print data.
        // It goes on as it was, turning what it turned.
        const int code = m_rotation.code;
        const int barcodes = m_rotation.barcodes;
        const int bitmaps = m_rotation.bitmaps;
        rotatePrint(1);
        rotatePrint(code);
        m_rotation.barcodes = barcodes;
        m_rotation.bitmaps = bitmaps;
        setResultCode(OPOS_SUCCESS);
    }
    {
        mutil::MLock held(m_heldLock, -1);
        // ClearOutput may have ended it meanwhile (an Error event's CLEAR).
        if (!m_transaction.open) throw new MOposException(OPOS_E_ILLEGAL, "Not in a transaction.");
        m_transaction.open = 0;
        transaction = m_transaction.request;
        m_transaction.request = nullptr;
    }
    if (!transaction || transaction->segments.empty()) {
        // Nothing printed: the settings go out with the next request.
        m_settingsDirty = 1;
    } else if (getResultCode() == OPOS_SUCCESS) {
        printOrEnqueue(m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC, transaction);
    }
    twoSidedTransactionEnd();
}

STDMETHODIMP OposPrinter::ClearOutput(LONG* pRC)
{
    return m_frame.run(L"ClearOutput", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(1, 0);
        clearOutput(scope);
    });
}

void OposPrinter::clearOutput(const wchar_t* scope)
{
    abandonOutput(scope);
    m_output.clearPrinter(scope);
}

void OposPrinter::abandonOutput(const wchar_t* scope)
{
    {
        // All at once: the output thread clears too (a CLEAR answer), and whoever looks at the
        // state afterwards finds neither queued requests nor an open transaction or rotation.
        mutil::MLock held(m_heldLock, -1);
        m_output.abandon(scope);
        m_settingsDirty = 1;
        m_rotation.end();
        m_transaction.drop();
    }
    m_events.ClearOutputEvents();
}

void OposPrinter::resetPrintPath()
{
    m_settingsDirty = 1;
    {
        mutil::MLock held(m_heldLock, -1);
        m_transaction.drop();
        m_rotation.end();
        m_rotation.code = 1;
    }
    m_internationalCharSet = -1;
    m_output.resetWrittenCount();
    m_storedImageNumbers.reset();
    m_pictures.lastDownloaded = -1;
}
