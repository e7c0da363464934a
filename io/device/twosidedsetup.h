// TwoSidedSetup: the set-up a two-sided model is sent once per enabling of
// its printer (the print mode and, for a static image on the back, the
// images stored in the printer), added to the initialisation or sent alone
// when the printer needs none. Only the attached printer sink knows its
// images, so without one nothing is due.
//
// Runs with the device lock held, on whichever thread initialises the
// printer. It takes the status lock, which keeps the printer attached while
// the set-up is made, and the model's state lock inside it.
#pragma once

#include <string>

#include "mbytebuffer.h"
#include "mrefptr.h"
#include "mtrace.h"

class DeviceStatus;
class ModelInfo;

class TwoSidedSetup {
public:
    // key: the printer's device name, whose entry holds the stored images.
    TwoSidedSetup(ModelInfo* model, const std::wstring& key,
                  const mutil::MRefPtr<mutil::MTrace>& trace, DeviceStatus& status);
    TwoSidedSetup(const TwoSidedSetup&) = delete;
    TwoSidedSetup& operator=(const TwoSidedSetup&) = delete;

    // Appends the set-up when it is due; true when it is. It counts as sent
    // once command was written: markSent. May raise what reading an image
    // file raises.
    bool appendIfDue(MByteBuffer& command);
    void markSent();

private:
    ModelInfo* const m_model;
    const std::wstring m_key;
    const mutil::MRefPtr<mutil::MTrace> m_trace;
    DeviceStatus& m_status;
};
