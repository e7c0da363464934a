#include "mevents.h"

#include <algorithm>
#include <cstdint>

#include "moposbase.h"
#include "mstring.h"
#include "opos.h"

namespace mutil {

namespace {

bool isInputError(const MOposEvent* event)
{
    if (event->eventType() != MOposEvent::TYPE_ERROR) return false;
    const MOposErrorEvent* error = dynamic_cast<const MOposErrorEvent*>(event);
    return error && error->getErrorLocus() != OPOS_EL_OUTPUT;
}

bool isOutputError(const MOposEvent* event)
{
    if (event->eventType() != MOposEvent::TYPE_ERROR) return false;
    const MOposErrorEvent* error = dynamic_cast<const MOposErrorEvent*>(event);
    return error && error->getErrorLocus() == OPOS_EL_OUTPUT;
}

const int kInfinite = -1;
// How often a delivery thread waiting for the window's thread looks at its
// stop flag, and how long it pauses after a message that could not be sent.
const int kStopPollMs = 100;
const int kFailedSendPauseMs = 50;
// How long a stop waits for the delivery thread, and for a delivery in
// progress on the window's thread, which it looks at this often.
const int kStopTimeoutMs = 30000;
const int kBusyPollMs = 10;

} // namespace

void traceIfAny(MTrace* trace, int level, const wchar_t* scope, const wchar_t* format, ...)
{
    if (!trace) return;
    va_list args;
    va_start(args, format);
    trace->vwrite(scope, level, nullptr, 0, nullptr, false, format, args);
    va_end(args);
}

// ---- events -----------------------------------------------------------------

void MOposStatusEvent::describe(std::wstring& out) const
{
    formatW(out, L"StatusEvent - Data %d", m_value);
}

void MOposOutputCompleteEvent::describe(std::wstring& out) const
{
    formatW(out, L"OutputCompleteEvent - ID %d", m_value);
}

void MOposErrorEvent::describe(std::wstring& out) const
{
    formatW(out, L"ErrorEvent - RC %d, RCExt %d, Locus %d, Response %d", m_value,
            m_resultCodeExtended, m_errorLocus, m_errorResponse);
}

// ---- event manager ----------------------------------------------------------

EventManager::EventManager()
    : m_owner(nullptr), m_state(STATE_NOT_CLAIMED | STATE_DATA_DISABLED), m_dataCount(0),
      m_success(0), m_delivering(0), m_deliveryFinished(), m_lock(), m_thread(0), m_window()
{
}

EventManager::~EventManager()
{
    try {
        shutdown();
    } catch (MException* e) {
        delete e;
    } catch (...) {
    }
}

void EventManager::shutdown()
{
    // The thread goes before the window: it may be waiting for a delivery
    // that only the window can answer.
    const unsigned starts = m_starts;
    UpdateEventState(STATE_STOPPING, true);
    m_thread.stop(kStopTimeoutMs);
    // A handler that this wait dispatched started delivery again (its object opened anew): the
    // window, the queue and the thread are the new start's.
    if (m_starts != starts) return;

    // Stopped from another thread while the window's thread is raising an
    // event: that delivery still uses this manager (and its owner) when the
    // control object returns, so let it end first. On the window's own
    // thread the delivery is further up this very stack.
    DWORD windowThread = m_window.threadId();
    if (windowThread && windowThread != GetCurrentThreadId()) {
        MTimer timer;
        timer.start();
        while (m_delivering && timer.remaining(kStopTimeoutMs) > 0) pumpingSleep(kBusyPollMs);
        if (m_starts != starts) return;
    }

    m_window.destroy();
    ClearEvents();
}

void EventManager::Start(MOposBaseSO* serviceObject)
{
    if (m_thread.handle() || m_window.handle()) shutdown();
    ++m_starts;

    {
        MLock lock(m_lock, kInfinite);
        m_owner = serviceObject;
        m_trace = serviceObject ? serviceObject->getTrace() : nullptr;
        m_state = STATE_NOT_CLAIMED | STATE_DATA_DISABLED;
        m_success = 0;
        m_delivering = 0;
    }
    traceIfAny(m_trace, MTraceLevel::NORMAL, L"EventManager.Start", L"*Start: SO=%.8X",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(serviceObject)));

    // The window exists before the thread that sends to it.
    if (!m_window.create(this, &EventManager::deliverEvent)) {
        m_state |= STATE_STOPPING;
        throw new MCriticalException("EventManager.Start", "Failed to create the event window",
                                     73);
    }
    if (!m_thread.start(this, &EventManager::EventThread, 0, true)) {
        m_state |= STATE_STOPPING;
        m_window.destroy();
        throw new MCriticalException("EventManager.Start", "Failed to start the event thread", 73);
    }
}

void EventManager::Stop()
{
    traceIfAny(m_trace, MTraceLevel::NORMAL, L"EventManager.Stop", L"+");
    shutdown();
    traceIfAny(m_trace, MTraceLevel::NORMAL, L"EventManager.Stop", L"-");
}

bool EventManager::checkLocked()
{
    int state = m_state;
    bool enabled;
    if (state & STATE_STOPPING) {
        // One more pass lets the thread see its stop flag and end.
        m_thread.requestStop();
        enabled = true;
    } else {
        enabled = !(state & (STATE_NOT_CLAIMED | STATE_FROZEN)) && state < CO_FREEZE_UNIT &&
                  !m_queue.empty();
        if (enabled && (state & STATE_DATA_DISABLED)) {
            const MOposEvent* head = m_queue.front();
            enabled = head->eventType() != MOposEvent::TYPE_DATA && !isInputError(head);
        }
    }
    if (enabled) m_thread.signal();
    traceIfAny(m_trace, MTraceLevel::FINER, L"EventManager.CheckEventState", L"*Thread%ls enabled.",
               enabled ? L"" : L" not");
    return enabled;
}

bool EventManager::CheckEventState()
{
    MLock lock(m_lock, kInfinite);
    return checkLocked();
}

void EventManager::UpdateEventState(int bit, bool set)
{
    MLock lock(m_lock, kInfinite);
    int previous = m_state;
    int state = previous;
    if (bit == STATE_CO_FROZEN) {
        // An unbalanced thaw must not leave a debt that swallows later freezes.
        if (set)
            state += CO_FREEZE_UNIT;
        else if (state >= CO_FREEZE_UNIT)
            state -= CO_FREEZE_UNIT;
    } else if (set) {
        state |= bit;
    } else {
        state &= ~bit;
    }
    m_state = state;
    checkLocked();
    traceIfAny(m_trace, MTraceLevel::FINE, L"EventManager.UpdateEventState",
               L"*Condition %.2X - %ls; EventState %.2X, Previous %.2X.", bit,
               set ? L"Set" : L"Reset", state, previous);
}

bool EventManager::isStateSet(int bit) const
{
    int state = m_state;
    if (bit == STATE_CO_FROZEN) return state >= CO_FREEZE_UNIT;
    return (state & bit) != 0;
}

int EventManager::getQueueLength()
{
    MLock lock(m_lock, kInfinite);
    return static_cast<int>(m_queue.size());
}

void EventManager::AddEvent(MOposEvent* event)
{
    if (!event) return;
    const wchar_t* scope = L"EventManager.AddEvent";
    MLock lock(m_lock, kInfinite);
    int type = event->eventType();

    if (m_state & STATE_STOPPING) {
        // Nothing queued now could ever be raised: let its producer go.
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Type %d discarded: stopped.", type);
        event->delivered();
        return;
    }

    if (type == MOposEvent::TYPE_DATA) {
        ++m_dataCount;
        m_queue.push_back(event);
    } else if (MOposErrorEvent* error = type == MOposEvent::TYPE_ERROR
                                            ? dynamic_cast<MOposErrorEvent*>(event)
                                            : nullptr) {
        switch (error->getErrorLocus()) {
        case OPOS_EL_OUTPUT:
            error->setErrorResponse(OPOS_ER_RETRY);
            m_queue.push_back(event);
            break;
        case OPOS_EL_INPUT:
            error->setErrorResponse(OPOS_ER_CLEAR);
            m_queue.push_back(event);
            break;
        case OPOS_EL_INPUT_DATA: {
            auto firstData = std::find_if(m_queue.begin(), m_queue.end(), [](MOposEvent* e) {
                return e->eventType() == MOposEvent::TYPE_DATA;
            });
            if (firstData == m_queue.end()) {
                traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*InputData ErrorEvent discarded.");
                event->delivered();
                return;
            }
            error->setErrorResponse(OPOS_ER_CONTINUEINPUT);
            m_queue.insert(firstData, event);
            traceIfAny(m_trace, MTraceLevel::FINE, scope,
                       L"*InputData ErrorEvent inserted before DataEvent.");
            break;
        }
        default:
            m_queue.push_back(event);
            break;
        }
    } else {
        m_queue.push_back(event);
    }
    traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Type %d", type);
    checkLocked();
}

template <class Pred>
int EventManager::removeLocked(Pred matches)
{
    int removed = 0;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        MOposEvent* event = *it;
        if (matches(event)) {
            it = m_queue.erase(it);
            ++removed;
            event->delivered();
        } else {
            ++it;
        }
    }
    return removed;
}

void EventManager::ClearInputEvents()
{
    MLock lock(m_lock, kInfinite);
    int removed = removeLocked([](const MOposEvent* event) {
        return event->eventType() == MOposEvent::TYPE_DATA || isInputError(event);
    });
    if (removed)
        traceIfAny(m_trace, MTraceLevel::FINE, L"EventManager.ClearInputEvents", L"*%d events",
                   removed);
    m_dataCount = 0;
    checkLocked();
}

void EventManager::ClearOutputEvents()
{
    MLock lock(m_lock, kInfinite);
    // Only error events carry a locus: isOutputError asks for the kind first.
    int removed = removeLocked(isOutputError);
    if (removed)
        traceIfAny(m_trace, MTraceLevel::FINE, L"EventManager.ClearOutputEvents", L"*%d events",
                   removed);
    checkLocked();
}

void EventManager::ClearEvents()
{
    MLock lock(m_lock, kInfinite);
    clearLocked();
    checkLocked();
}

void EventManager::clearLocked()
{
    if (!m_queue.empty())
        traceIfAny(m_trace, MTraceLevel::FINE, L"EventManager.ClearEvents", L"*%d events",
                   static_cast<int>(m_queue.size()));
    while (!m_queue.empty()) {
        MOposEvent* event = m_queue.front();
        m_queue.pop_front();
        traceIfAny(m_trace, MTraceLevel::FINE, nullptr, L"   Cleared event type %d",
                   event->eventType());
        event->delivered();
    }
    m_dataCount = 0;
}

unsigned EventManager::EventThread(unsigned)
{
    const wchar_t* scope = L"EventManager.EventThread";
    traceIfAny(m_trace, MTraceLevel::NORMAL, scope, L"*Started");
    m_thread.waitSignal(kInfinite);

    while (!m_thread.stopRequested()) {
        bool attempt = false;
        {
            MLock lock(m_lock, kInfinite);
            if (checkLocked() && !m_thread.stopRequested()) {
                m_success = 0;
                m_deliveryFinished.reset();
                attempt = true;
            }
        }
        bool sendFailed = false;
        if (attempt) {
            traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Start delivery attempt");
            HWND window = m_window.handle();
            if (window && SendNotifyMessageW(window, WM_DELIVER_EVENT, 0, 0)) {
                // The window's thread answers every message it gets; only a
                // stop request ends the wait early (the window then refuses
                // or never sees the message).
                while (m_deliveryFinished.wait(kStopPollMs) <= 0 && !m_thread.stopRequested()) {
                }
            } else {
                sendFailed = true;
            }
            traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*End delivery attempt - %ls",
                       m_success ? L"Success" : L"Failed");
        }

        m_thread.wakeEvent().reset();
        CheckEventState();
        // After a failed send the head is still deliverable: pause rather
        // than spin on it.
        if (sendFailed) pumpingSleep(kFailedSendPauseMs);
        m_thread.waitSignal(kInfinite);
    }

    ClearEvents();
    traceIfAny(m_trace, MTraceLevel::NORMAL, scope, L"*Exiting");
    return 0;
}

LRESULT EventManager::deliverEvent(UINT msg, WPARAM, LPARAM)
{
    if (msg != WM_DELIVER_EVENT) return 0;
    const wchar_t* scope = L"EventManager.deliverEvent";

    MOposEvent* event = nullptr;
    {
        MLock lock(m_lock, kInfinite);
        int state = m_state;
        if ((state & (STATE_NOT_CLAIMED | STATE_FROZEN | STATE_STOPPING)) ||
            state >= CO_FREEZE_UNIT || m_queue.empty()) {
            traceIfAny(m_trace, MTraceLevel::FINE, scope,
                       L"*Not delivering event. State %.2X, %d events.", state,
                       static_cast<int>(m_queue.size()));
            m_deliveryFinished.set();
            return 0;
        }
        event = m_queue.front();
        m_queue.pop_front();
        if (event->eventType() == MOposEvent::TYPE_DATA) --m_dataCount;
        m_delivering = 1;
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Begin type %d", event->eventType());
    }

    // The control object is invoked without the lock: it may call back into
    // the service object (set properties, answer with ClearInput ...), and
    // even close it and let it go. The hold keeps the owner, and so this
    // manager, alive until the delivery is over.
    MOposBaseSO* owner = m_owner;
    if (owner) owner->holdForDelivery();
    try {
        if (owner) owner->baseDeliverEvent(event);
    } catch (MException* e) {
        traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*MException: %hs", e->what());
        delete e;
    } catch (std::exception& e) {
        traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Exception: %hs", e.what());
    } catch (...) {
        traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Unknown exception");
    }

    {
        MLock lock(m_lock, kInfinite);
        traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*End");
        m_delivering = 0;
        m_success = 1;
        event->delivered();
        m_deliveryFinished.set();
    }
    // May destroy the owner and this manager with it: nothing of either is
    // touched afterwards.
    if (owner) owner->releaseAfterDelivery();
    return 0;
}

} // namespace mutil
