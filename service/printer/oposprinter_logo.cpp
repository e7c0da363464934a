// OposPrinter: SetLogo. The two logos are kept as the application's text; the print data calls
// them up with ESC|tL and ESC|bL, and the parser converts them as print text where they stand.
#include "oposprinter.h"

#include "mexception.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

STDMETHODIMP OposPrinter::SetLogo(LONG Location, BSTR Data, LONG* pRC)
{
    return m_frame.run(L"SetLogo", pRC, [&](const wchar_t* scope) {
        std::wstring text;
        mutil::bstrToData(Data, text, m_binaryConversion);
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
        // Converted here only to show what the logo will print as.
        MRefPtr<MByteBuffer> bytes = convertData(text);
        if (m_trace)
            m_trace->writeBytes(scope, MTraceLevel::API, bytes,
                                bytes ? bytes->dumpLength(m_trace, MTraceLevel::API, 0) : 0,
                                nullptr, L"+Location %d, Data %d chars -> ",
                                static_cast<int>(Location), static_cast<int>(text.size()));
        checkTwoSidedTransaction(m_model->twoSided);
        if (Location == TOP_LOGO) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Set top logo");
            m_pictures.logos[0] = text;
        } else if (Location == BOTTOM_LOGO) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Set bottom logo");
            m_pictures.logos[1] = text;
        } else {
            throw new MOposException(OPOS_E_ILLEGAL, "Invalid 'location' parameter.");
        }
    });
}
