#include "devicestatus.h"

#include "deviceport.h"
#include "printerinit.h"

namespace {

// Bits that make the device ErrorOffline: cover open, paper empty, cutter,
// unrecoverable and auto-recoverable error, 0x100, feed button, 0x1000, paper
// jam, voltage, off line, station jam, presenter jam.
const PrinterStatus kErrorMask = 0x3F9E3;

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

} // namespace

DeviceStatus::DeviceStatus(const mutil::MRefPtr<mutil::MTrace>& trace, DevicePort& port,
                           PrinterInitialiser& initialiser)
    : m_trace(trace), m_port(port), m_initialiser(initialiser), m_lastStatus(0),
      m_printer(nullptr), m_drawer(nullptr), m_condition(DeviceCondition::OK),
      m_drawerLevelCleared(false), m_freshBlockAwaited(false), m_lastValidReply(GetTickCount()),
      m_blockOffline(false), m_unanswered(false), m_printerTookWord(false)
{
}

int DeviceStatus::msSinceValidReply() const
{
    const int passed = static_cast<int>(GetTickCount() - m_lastValidReply.load());
    return passed > 0 ? passed : 0;
}

void DeviceStatus::setCondition(DeviceCondition condition)
{
    std::lock_guard<std::recursive_mutex> hold(m_statusLock);
    m_condition = condition;
}

void DeviceStatus::setPrinter(DevicePrinterSink* printer)
{
    std::lock_guard<std::recursive_mutex> hold(m_statusLock);
    m_printer = printer;
}

void DeviceStatus::setDrawer(DeviceDrawerSink* drawer)
{
    std::lock_guard<std::recursive_mutex> hold(m_statusLock);
    m_drawer = drawer;
}

int DeviceStatus::apply(PrinterStatus& status, Source source, bool silent)
{
    const wchar_t* scope = L"MDevice.processPrintStatus";
    // The message thread and status requests may all be here at once: one word at a time.
    std::unique_lock<std::recursive_mutex> hold(m_statusLock);
    takeSource(status, source, silent);
    if (source == Source::Answered || source == Source::Unanswered)
        mutil::traceFine(m_trace, L"MDevice.doRTS", L"processPrintStatus printStatus = 0x%x",
                         status);

    mutil::traceFine(m_trace, scope, L"+Status 0x%X", status);
    const PrinterStatus received = status;
    if (status & kErrorMask) status |= STATUS_OFFLINE;
    // Every change is made here or in setCondition, under the status lock: it is reported
    // once, from the condition it really left.
    const DeviceCondition from = m_condition.load();
    const DeviceCondition to = conditionFor(status, from);
    m_condition = to;
    traceCondition(status, received, to != from);
    if (status & STATUS_OFFLINE) {
        mutil::traceFine(m_trace, scope, L"set power-up isOffline");
        m_initialiser.settingsLost();
    }
    const int result = handOut(status);
    hold.unlock();
    if (to != from) {
        mutil::traceFine(m_trace, scope, L"device condition changed");
        m_port.get()->devCondChange(from, to);
    }
    mutil::traceFine(m_trace, scope, L"-");
    return result;
}

void DeviceStatus::takeSource(PrinterStatus& status, Source source, bool silent)
{
    const wchar_t* scope = L"MDevice.doRTS";
    switch (source) {
    case Source::Word:
        m_unanswered = false;
        break;
    case Source::Block:
        m_blockOffline = (status & STATUS_OFFLINE) != 0;
        // The printer's own word: its drawer level is real again.
        m_drawerLevelCleared = false;
        m_unanswered = false;
        m_freshBlockAwaited = false;
        break;
    case Source::Answered:
        status = m_lastStatus.load();
        mutil::traceFine(m_trace, scope,
                         L" if RTS return success,then set printStatus = lastASBPrintStatus = 0x%x",
                         status);
        if (m_unanswered) {
            // A printer that answers again after silence may have been switched off: it has
            // lost its settings and its automatic status, and what its last block said (an
            // open cover, no paper) may be long over. That block's conditions are forgotten;
            // the printer counts as on line, is set up again by whoever follows the status,
            // and its first fresh block tells the rest.
            mutil::traceFine(m_trace, scope,
                             L"*Answering again after silence: last status forgotten");
            status &= STATUS_DRAWER_PIN;
            m_unanswered = false;
            m_freshBlockAwaited = true;
        }
        status &= ~STATUS_OFFLINE;
        // The eight-byte blocks carry the printer's own off-line state, and
        // any byte answers their status request: the reply only proves that
        // the printer is there, the block still tells whether it is on line.
        if (m_blockOffline) status |= STATUS_OFFLINE;
        mutil::traceFine(m_trace, scope,
                         L" if RTS return success,then updateOffline printStatus = 0x%x", status);
        break;
    case Source::Unanswered:
        status = m_lastStatus.load();
        if (silent) {
            status &= ~STATUS_DRAWER_PIN;
            m_drawerLevelCleared = true;
        }
        status |= STATUS_OFFLINE;
        // What the last block said is old news once the printer stopped
        // answering: when it answers again, its next block tells.
        m_blockOffline = false;
        m_unanswered = true;
        break;
    }
}

void DeviceStatus::traceCondition(PrinterStatus status, PrinterStatus received, bool changed)
{
    const wchar_t* scope = L"MDevice.processPrintStatus";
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
}

int DeviceStatus::handOut(PrinterStatus& status)
{
    const wchar_t* scope = L"MDevice.processPrintStatus";
    int result = 1;
    // Passed on as it is: a sink may change it in place for the next one.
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
        const int drawerResult = drawer->processPrintStatus(status, last);
        if (!printer) result = drawerResult;
    }
    // The printer's word whoever took it: a status request re-applies it, and a printer
    // object that is not enabled (and so takes nothing) must not leave the drawer with a
    // word the printer said long ago.
    mutil::traceFine(m_trace, scope, L"update LastStatus to currentStatus");
    m_lastStatus = status;
    return result;
}
