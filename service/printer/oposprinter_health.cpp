// OposPrinter: CheckHealth and DirectIO.
//
// CheckHealth level 1 asks the printer whether it answers, level 2 prints the test page, level 3
// shows the health dialog (printerhealth.h), whose "&Test Print" runs level 2 on this object
// while the dialog is up. DirectIO sets the international character set for the next settings
// command (100) or sends the application's text to the printer unchanged (990).
#include "oposprinter.h"

#include "printerhealth.h"
#include "mbytebuffer.h"
#include "mdevice.h"
#include "mexception.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"
#include "printrequest.h"
#include "socommon.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

enum HealthLevel { HEALTH_INTERNAL = 1, HEALTH_EXTERNAL = 2, HEALTH_INTERACTIVE = 3 };

// DirectIO commands of this service.
const LONG kSetInternationalCharacterSet = 100;
const LONG kOutputAsIs = 990;

// checkStation: open, claimed and enabled, on the receipt station, with nothing queued.

const wchar_t ESC = 0x1B;

// One line of the test page: the label on the left, the value on the right.
std::wstring labelled(const wchar_t* label, const std::wstring& value)
{
    return std::wstring(1, ESC) + L"|lA" + label + ESC + L"|rA" + value + L"\n";
}

} // namespace

std::wstring OposPrinter::testPage() const
{
    const std::wstring rule(
        static_cast<size_t>(m_props.recLineChars > 0 ? m_props.recLineChars : 0), L'-');
    std::wstring page = L"\n" + rule + L"\n";
    page += std::wstring(1, ESC) + L"|cA" + ESC + L"|bC" + m_serviceObjectDescription + ESC +
            L"|!bC" + L"\n";
    page += labelled(L"Description:", m_deviceDescription);
    page += labelled(L"Name:", m_deviceName);
    page += labelled(L"CCO Version:", m_serviceVersion);
    page += std::wstring(1, ESC) + L"|lA" + rule + L"\n";
    page += std::wstring(1, ESC) + L"|fP";
    return page;
}

void OposPrinter::printTestPage()
{
    // The page holds its escape sequences already: only the code page applies, not the
    // application's escape character.
    MRefPtr<MByteBuffer> bytes = encodeText(testPage());
    MRefPtr<PrintRequest> request(new PrintRequest());
    parseData(0, *bytes, *request);
    // Written at once, past a transaction the application may have open, and ended with the
    // printer's answer to a status request, whatever FastSynch says: the check reports what
    // the printer did with the page.
    printOrEnqueue(PRINT_IMMEDIATE, request);
}

STDMETHODIMP OposPrinter::CheckHealth(LONG Level, LONG* pRC)
{
    return m_frame.run(L"CheckHealth", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Level %d", static_cast<int>(Level));
        MethodFrame::requirePointer(pRC);
        socommon::runHealthCheck(m_frame, *this, m_checkHealthText, scope,
                                 [&] { checkHealth(scope, Level); });
    });
}

void OposPrinter::checkHealth(const wchar_t*, LONG level)
{
    checkStation(CHECK_STATION_IDLE, RECEIPT_STATION);

    switch (level) {
    case HEALTH_INTERNAL:
        if (device()->pollStatus() != RTS_OK)
            throw new MOposException(OPOS_E_NOHARDWARE, "No status response");
        break;
    case HEALTH_EXTERNAL:
        printTestPage();
        break;
    case HEALTH_INTERACTIVE: {
        OposPrinterHealth dialog;
        const INT_PTR shown = dialog.DoModal(GetActiveWindow(), reinterpret_cast<LPARAM>(this));
        m_frame.checkpoint();
        if (shown == -1)
            throw new MOposException(OPOS_E_FAILURE, "The health dialog could not be shown");
        // The check itself went through: a test print made from the dialog reports through
        // CheckHealthText, which it has set, not through the result of this call.
        setResultCode(OPOS_SUCCESS, 0);
        break;
    }
    default:
        throw new MOposException(OPOS_E_ILLEGAL, "Level %d not supported", static_cast<int>(level));
    }
}

STDMETHODIMP OposPrinter::DirectIO(LONG Command, LONG* pData, BSTR* pString, LONG* pRC)
{
    return m_frame.run(L"DirectIO", pRC, [&](const wchar_t* scope) {
        if (!pRC) {
            m_frame.entry(scope, L"+");
            MethodFrame::requirePointer(pRC);
        }
        setResultCode(OPOS_SUCCESS);
        verifyState(mutil::VERIFY_OPEN);
        const LONG data = pData ? *pData : 0;
        const BSTR string = pString ? *pString : nullptr;
        std::wstring text;
        MRefPtr<MByteBuffer> bytes = convertText(string, text);
        if (m_trace)
            m_trace->writeBytes(scope, MTraceLevel::API, bytes,
                                bytes->dumpLength(m_trace, MTraceLevel::API, 0), nullptr,
                                L"+Command %ld, Data %ld, String %d chars", Command, data,
                                static_cast<int>(string ? SysStringLen(string) : 0));
        checkTwoSidedTransaction(m_model->twoSided);

        switch (Command) {
        case kSetInternationalCharacterSet:
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                              L"  Set international character set to %d", static_cast<int>(data));
            if (!pData) {
                mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"    Invalid value!");
                setResultCode(OPOS_E_ILLEGAL);
                break;
            }
            // Sent with the next settings command, which is built anew for it.
            m_internationalCharSet = static_cast<int>(data);
            m_settingsDirty = 1;
            break;
        case kOutputAsIs:
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"  Output data as is");
            checkStation(CHECK_STATION_IDLE, RECEIPT_STATION);
            if (MRefPtr<MOposException> error = m_output.writeAfterStateCheck(*bytes))
                throw new MOposException(error->getResultCode(), error->getResultCodeExtended(),
                                         "%s", error->getMessage().c_str());
            break;
        default:
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"  Command not supported");
            setResultCode(OPOS_E_ILLEGAL);
            break;
        }
        if (pData) *pData = data;
    });
}
