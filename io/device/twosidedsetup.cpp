/*
 * Adds a two-sided model's set-up to a command and records once it went out. appendIfDue checks
 * under the model's state lock that the set-up is not yet sent, holds the attached printer through
 * an AttachedPrinter while the model loads its settings into the command, and for mode 3 also
 * appends the printer's stored back images. Callers append, write the command, then call markSent.
 */
#include "twosidedsetup.h"

#include <windows.h>

#include <mutex>

#include "devicestatus.h"
#include "mconfig.h"
#include "model2st.h"
#include "modelinfo.h"

namespace {

// Where the printer entries are; the set-up reads the device's own.
const wchar_t* const kPrinterEntryRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\";

} // namespace

TwoSidedSetup::TwoSidedSetup(ModelInfo* model, const std::wstring& key,
                             const mutil::MRefPtr<mutil::MTrace>& trace, DeviceStatus& status)
    : m_model(model), m_key(key), m_trace(trace), m_status(status)
{
}

bool TwoSidedSetup::appendIfDue(MByteBuffer& command)
{
    if (!m_model->twoSided) return false;
    Model2ST* part = dynamic_cast<Model2ST*>(m_model);
    if (!part) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        // The lock is let go before loadSettings, which takes it again to set the mode read below.
        if (part->settingsSent == 1) return false;
    }
    const DeviceStatus::AttachedPrinter printer(m_status);
    if (!printer.get()) return false;

    const wchar_t* scope = L"MDevice.initializePrinter";
    part->loadSettings(printer.get(), command, m_model->twoSided, m_key);
    int mode;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        mode = part->mode;
    }
    if (mode == 3) {
        // A static back image: the images stored in the printer go with the set-up.
        mutil::MRegKey key;
        // The entry is opened only to learn that it exists and is closed at once.
        if (!key.open(HKEY_LOCAL_MACHINE, kPrinterEntryRoot + m_key, mutil::REGKEY_READ)) {
            // The printer is initialised all the same; the set-up stays due.
            mutil::traceFine(m_trace, scope, L"*Two-sided images not sent: no device entry %ls",
                             m_key.c_str());
            return false;
        }
        key.close();
        printer.get()->appendStoredBackImages(command);
    }
    mutil::traceFine(m_trace, scope, L" Two-sided set-up, mode %d", mode);
    return true;
}

void TwoSidedSetup::markSent()
{
    Model2ST* part = dynamic_cast<Model2ST*>(m_model);
    if (!part) return;
    std::lock_guard<std::recursive_mutex> hold(part->stateLock());
    // From here appendIfDue returns false until settingsSent is changed elsewhere.
    part->settingsSent = 1;
}
