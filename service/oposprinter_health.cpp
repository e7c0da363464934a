// OposPrinter: CheckHealth. Level 1 asks the printer whether it answers, level 2 prints the test
// page, level 3 shows the health dialog (healthdialogs.h), whose "&Test Print" runs level 2 on
// this object while the dialog is up.
#include "oposprinter.h"

#include "healthdialogs.h"
#include "mdevice.h"
#include "mexception.h"
#include "mtrace.h"
#include "opos.h"
#include "socommon.h"

using mutil::MOposException;
using socommon::SelfHold;

namespace {

enum HealthLevel { HEALTH_INTERNAL = 1, HEALTH_EXTERNAL = 2, HEALTH_INTERACTIVE = 3 };

} // namespace

STDMETHODIMP OposPrinter::CheckHealth(LONG Level, LONG* pRC)
{
    // The dialog pumps messages: an event handler may let the object go meanwhile.
    SelfHold<OposPrinter> hold(*this);
    return m_frame.run(L"CheckHealth", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Level %d", static_cast<int>(Level));
        MethodFrame::requirePointer(pRC);
        socommon::runHealthCheck(m_frame, *this, m_checkHealthText, scope,
                                 [&] { checkHealth(scope, Level); });
    });
}

void OposPrinter::checkHealth(const wchar_t*, LONG level)
{
    verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
    if (m_state != OPOS_S_IDLE) throw new MOposException(OPOS_E_BUSY, "Busy with async output.");

    switch (level) {
    case HEALTH_INTERNAL:
        if (m_device->pollStatus() != RTS_OK)
            throw new MOposException(OPOS_E_NOHARDWARE, "No status response");
        break;
    case HEALTH_INTERACTIVE: {
        OposPrinterHealth dialog;
        if (dialog.DoModal(GetActiveWindow(), reinterpret_cast<LPARAM>(this)) == -1)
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
