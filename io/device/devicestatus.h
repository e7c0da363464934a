// DeviceStatus: what the shared device makes of the printer's status words.
// Every word, from a status block, a status request or a caller, becomes the
// device condition and the last status and is handed to the attached printer
// and drawer sinks: one word at a time, under the status lock, so that the
// condition, the sinks and the last status follow the words in one order and
// each change of condition is reported once, from the condition it really
// left.
//
// Words come on the port reader's message thread (status blocks; no device
// lock held, and any initialisation a sink asks for there is handed on) and
// on whichever thread asks the printer for its status (the poller, the
// initialisation worker, the application's and the output thread), which
// holds the device lock already. So the status lock comes after the device
// lock, and its holder never waits for the device lock or for input. The
// lock is recursive: a sink's call may ask the printer for its status again
// on the same thread (an initialisation on the poller). The service objects
// attach and detach under it too: a detach waits for a call in progress, and
// no sink is called once detached.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "devicesinks.h"
#include "mrefptr.h"
#include "mtrace.h"
#include "printerstatus.h"

class DevicePort;
class PrinterInitialiser;

class DeviceStatus {
public:
    // Where a word comes from: given as it is, decoded from a status block,
    // or the last status re-applied after a status request that was answered
    // or not.
    enum class Source { Word, Block, Answered, Unanswered };

    // port: told of every change of condition. initialiser: told when the
    // printer goes off line (it may lose its settings).
    DeviceStatus(const mutil::MRefPtr<mutil::MTrace>& trace, DevicePort& port,
                 PrinterInitialiser& initialiser);
    DeviceStatus(const DeviceStatus&) = delete;
    DeviceStatus& operator=(const DeviceStatus&) = delete;

    // The lock every status word is handled under; a service object that resets what it
    // follows of the words from the application's thread takes it too.
    std::recursive_mutex& lock() { return m_statusLock; }

    // The word taken or made under the status lock, changed in place (an
    // error sets the off-line bit); it becomes the last status whether or not
    // a sink takes it. The answer of the sink that decides, or 1. silent
    // (Unanswered only): long without an answer, the drawer bit goes too.
    // Answered after Unanswered keeps only the drawer level of the last word.
    int apply(PrinterStatus& status, Source source, bool silent = false);

    DeviceCondition condition() const { return m_condition.load(); }
    void setCondition(DeviceCondition condition);
    PrinterStatus lastStatus() const { return m_lastStatus.load(); }

    // A status request got a valid reply (or the port was opened).
    void validReplyNow() { m_lastValidReply = GetTickCount(); }
    int msSinceValidReply() const;
    bool isDrawerLevelReal() const { return !m_drawerLevelCleared.load(); }
    // True from a status request answered after silence until the printer's next status
    // block: meanwhile its state is not known (the answer keeps none of the old one), and
    // the block that follows its set-up tells it.
    bool freshBlockAwaited() const { return m_freshBlockAwaited.load(); }
    // The block did not come within the bound of a wait for it: nothing waits for it again.
    void stopAwaitingFreshBlock() { m_freshBlockAwaited = false; }
    // Whether the printer sink took the word being handed out; asked by the
    // drawer sink during its own call for that word.
    bool printerTookWord() const { return m_printerTookWord; }

    DevicePrinterSink* printer() const { return m_printer.load(); }
    void setPrinter(DevicePrinterSink* printer);
    DeviceDrawerSink* drawer() const { return m_drawer.load(); }
    void setDrawer(DeviceDrawerSink* drawer);

    // The attached printer sink, kept attached while this lives (it holds the
    // status lock): for the two-sided set-up, which only the printer knows.
    class AttachedPrinter {
    public:
        explicit AttachedPrinter(DeviceStatus& status)
            : m_hold(status.m_statusLock), m_printer(status.m_printer.load())
        {
        }
        DevicePrinterSink* get() const { return m_printer; }

    private:
        std::lock_guard<std::recursive_mutex> m_hold;
        DevicePrinterSink* const m_printer;
    };

private:
    // Takes the word's source into the status-lock state below and makes the
    // word to hand out.
    void takeSource(PrinterStatus& status, Source source, bool silent);
    void traceCondition(PrinterStatus status, PrinterStatus received, bool changed);
    int handOut(PrinterStatus& status);

    const mutil::MRefPtr<mutil::MTrace> m_trace;
    DevicePort& m_port;
    PrinterInitialiser& m_initialiser;

    std::recursive_mutex m_statusLock;
    // Written under the status lock; atomic, so that a reader needs no lock.
    std::atomic<PrinterStatus> m_lastStatus;
    std::atomic<DevicePrinterSink*> m_printer;
    std::atomic<DeviceDrawerSink*> m_drawer;
    std::atomic<DeviceCondition> m_condition;
    // True from the status request that cleared the drawer level of the last
    // status because the printer stopped answering, until a status block
    // tells the real level again.
    std::atomic<bool> m_drawerLevelCleared;
    // Set by a status request answered after silence (under the status lock), cleared by the
    // next block and by a writer that gave up waiting for it; a flag alone, which nothing
    // else has to agree with: atomic.
    std::atomic<bool> m_freshBlockAwaited;
    // The tick of the last valid reply to a status request (or of the open).
    // Written by a status request (under the device lock) and by the open of
    // the port (under the count lock); a time stamp alone, read and written
    // whole, so an atomic suffices.
    std::atomic<DWORD> m_lastValidReply;

    // The off-line bit of the last status block (eight-byte blocks carry
    // one); forgotten when the printer stops answering. Under the status lock.
    bool m_blockOffline;
    // A status request went unanswered and no word came since. Under the
    // status lock.
    bool m_unanswered;
    // The printer sink took the word being handed out. Under the status lock.
    bool m_printerTookWord;
};
