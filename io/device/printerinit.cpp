#include "printerinit.h"

#include "devicepoller.h"
#include "devicestatus.h"
#include "mdevice.h"
#include "mexception.h"
#include "modelinfo.h"
#include "opos.h"
#include "statusassembly.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

const int kInitStatusRounds = 3;

} // namespace

PrinterInitialiser::PrinterInitialiser(MDevice& device, DeviceStatus& status,
                                       const StatusBlockAssembler& input, DevicePoller& poller)
    : m_device(device), m_input(input), m_poller(poller), m_fullDue(false), m_plainDue(false),
      m_handedOver(-1), m_twoSided(device.getModel(), device.getKey(), device.getTrace(), status),
      m_worker(device, *this)
{
}

void PrinterInitialiser::portOpened()
{
    m_fullDue = true;
    m_plainDue = true;
    m_worker.allow();
}

void PrinterInitialiser::portClosed()
{
    m_handedOver = -1;
    forgetFollowUp();
}

void PrinterInitialiser::initialise(int which, const MByteBuffer* followUp,
                                    const wchar_t* followUpFailure)
{
    const wchar_t* scope = L"MDevice.initializePrinter";
    const mutil::MRefPtr<mutil::MTrace>& trace = m_device.getTrace();
    mutil::traceFine(trace, scope, L"+");
    if (followUp) {
        std::lock_guard<std::mutex> hold(m_followUpLock);
        m_followUp = new MByteBuffer(*followUp);
        m_followUpFailure = followUpFailure ? followUpFailure : L"";
    }
    bool needed = (which == 1 && m_fullDue) || (which == 0 && m_plainDue) || followUp;

    if (m_input.onDeliveringThread()) {
        // An exchange here would wait for input that cannot come until this
        // thread returns, and the device lock may be held by an exchange that
        // waits for this thread. Until the poller or the worker has run it,
        // the flags keep it due for any other initialisation.
        if (needed || which == 1) {
            handOn(which);
        } else {
            mutil::traceFine(trace, scope, L"-");
        }
        return;
    }

    MLock lock(m_device.getDeviceLock(), -1);
    try {
        if (!lock.isLocked()) throw new MOposException(OPOS_E_BUSY);
        needed = (which == 1 && m_fullDue) || (which == 0 && m_plainDue);
        MByteBuffer command;
        if (needed)
            m_device.getModel()->buildFunctionCommand(command, FN_INITIALISE, which,
                                                      nullptr);
        // Every enabling of a two-sided printer sends its two-sided set-up once:
        // after the initialisation, or alone when the printer needs none.
        const bool twoSidedDue = m_twoSided.appendIfDue(command);
        if (needed || command.hasData()) {
            if (m_device.write(true, command, -1) != 0)
                throw new MOposException(OPOS_E_FAILURE, "Failed I/O write.");
            if (needed) m_plainDue = false;
        }
        if (twoSidedDue) m_twoSided.markSent();
        if (which == 1) {
            confirmStatus();
            m_fullDue = false;
        }
        writeFollowUp();
    } catch (MOposException* e) {
        mutil::traceError(trace, MTraceLevel::SEVERE, scope, e, L"-");
        throw;
    }
    mutil::traceFine(trace, scope, L"-");
}

void PrinterInitialiser::initialiseStatusOnly(int which)
{
    const wchar_t* scope = L"MDevice.initializePrinter";
    const mutil::MRefPtr<mutil::MTrace>& trace = m_device.getTrace();
    mutil::traceFine(trace, scope, L"+Status only (%d)", which);
    if (m_input.onDeliveringThread()) {
        // As for the initialisation: the write waits on the device lock, which an exchange
        // waiting for this thread may hold. Only the one without confirmation comes here.
        if (m_fullDue || m_plainDue)
            handOn(kStatusOnly);
        else
            mutil::traceFine(trace, scope, L"-");
        return;
    }
    MLock lock(m_device.getDeviceLock(), -1);
    try {
        if (!lock.isLocked()) throw new MOposException(OPOS_E_BUSY);
        // The printer's settings, its buffer and what it is printing belong to the claim's
        // holder: only the automatic status is turned on, and nothing of what is due is done.
        // A printer that this device has set up since the port opened has it on already.
        if (m_fullDue || m_plainDue) {
            MByteBuffer command;
            m_device.getModel()->buildFunctionCommand(command, FN_AUTOMATIC_STATUS, 1, nullptr);
            if (m_device.write(true, command, -1) != 0)
                throw new MOposException(OPOS_E_FAILURE, "Failed I/O write.");
        }
        if (which == 1) confirmStatus();
    } catch (MOposException* e) {
        mutil::traceError(trace, MTraceLevel::SEVERE, scope, e, L"-");
        throw;
    }
    mutil::traceFine(trace, scope, L"-");
}

void PrinterInitialiser::confirmStatus()
{
    bool confirmed = false;
    for (int round = 0; round < kInitStatusRounds && !confirmed; ++round) {
        if (round > 0) mutil::pumpingSleep(MDevice::intervals().initStatusPause);
        // The enable this confirms was overtaken: it stays due for the next one.
        if (mutil::callOvertaken()) break;
        PrinterStatus status = 0;
        confirmed = m_device.doRTS(false, status) == RTS_OK;
    }
    if (!confirmed) throw new MOposException(OPOS_E_FAILURE, "Failed status get.");
}

void PrinterInitialiser::handOver(int which)
{
    // A full initialisation handed over covers one without confirmation, and either covers the
    // status set-up (both end by turning the automatic status on).
    if (which == 1) {
        m_handedOver = 1;
        return;
    }
    int current = m_handedOver.load();
    while ((current == -1 || (current == kStatusOnly && which == 0)) &&
           !m_handedOver.compare_exchange_weak(current, which)) {
    }
}

void PrinterInitialiser::handOn(int which)
{
    const wchar_t* scope = L"MDevice.initializePrinter";
    handOver(which);
    if (m_poller.wake()) {
        mutil::traceFine(m_device.getTrace(), scope, L"-Handed to the poller (%d)", which);
    } else {
        mutil::traceFine(m_device.getTrace(), scope, L"-Handed to a worker (%d)", which);
        m_worker.start();
    }
}

bool PrinterInitialiser::runHandedOver(int which)
{
    try {
        if (which == kStatusOnly)
            m_device.initializeStatus(0);
        else
            m_device.initializePrinter(which);
        return true;
    } catch (mutil::MException* e) {
        mutil::traceError(m_device.getTrace(), MTraceLevel::SEVERE, L"MDevice.initializePrinter",
                          e, L"*Initialisation failed; still due");
        delete e;
    }
    handOver(which);
    return false;
}

void PrinterInitialiser::writeFollowUp()
{
    mutil::MRefPtr<MByteBuffer> command;
    std::wstring failure;
    {
        std::lock_guard<std::mutex> hold(m_followUpLock);
        command = std::move(m_followUp);
        failure = m_followUpFailure;
    }
    if (!command) return;
    if (m_device.write(true, *command, -1) != 0 && !failure.empty())
        mutil::traceFine(m_device.getTrace(), L"MDevice.initializePrinter", L"%ls",
                         failure.c_str());
}

void PrinterInitialiser::forgetFollowUp()
{
    std::lock_guard<std::mutex> hold(m_followUpLock);
    m_followUp.release();
}
