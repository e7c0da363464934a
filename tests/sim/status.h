// Models and status bytes of the simulated printer: what each printer family answers to a
// status request and what its automatic status block looks like for a given condition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace printersim {

using Bytes = std::vector<std::uint8_t>;

// Status behaviour families: A and B send four-byte blocks, M50 a four-byte block that also
// carries the paper-match flag, D an eight-byte block.
enum class Family { A, B, M50, D };

const char* familyName(Family f);

struct Model {
    std::string key;    // "ZEB-M21"
    Family family;
    int verticalDpi;
    int horizontalDpi;
    bool keepsTallies;  // answers the statistics request
    int usbIdBase;      // first internal device id of the model on USB (ids base to base + 7)
};

const std::vector<Model>& models();
// By key ("ZEB-M21") or by the part after the dash ("M21"); ignores case. Throws
// std::invalid_argument for an unknown model.
const Model& findModel(const std::string& key);
// The model a USB device id belongs to (the first in the table whose ids hold it, since some
// models share theirs); null for an id of no model.
const Model* findUsbModel(int deviceId);

// The conditions a test can put the printer in. Each family reports the ones its status bytes
// have room for; the others are kept but not visible on the line.
struct Condition {
    bool coverOpen = false;
    bool paperNearEnd = false;
    bool paperEmpty = false;
    bool cutterError = false;
    bool unrecoverableError = false;
    bool autoRecoverableError = false;
    bool paperJam = false;       // eight-byte block only
    bool drawerPin = false;      // drawer kick-out connector high; not in the eight-byte block
    bool offLine = false;
    bool feedButton = false;     // four-byte block only
    bool voltageError = false;   // eight-byte block only
    bool presenterJam = false;   // eight-byte block only
    bool autoPaperOn = false;    // eight-byte block only
    bool paperMatch = false;     // M50 and eight-byte block

    bool operator==(const Condition& o) const;
    bool operator!=(const Condition& o) const { return !(*this == o); }
};

// The automatic status block of the family for the condition: 4 or 8 bytes.
Bytes statusBlock(Family family, const Condition& c);

// The one-byte answer to the real-time status request DLE EOT n, or nothing when the family
// does not answer that n.
std::optional<std::uint8_t> realTimeStatus(Family family, const Condition& c, std::uint8_t n);

// The one-byte answer to GS r n, or nothing when the family does not answer it.
std::optional<std::uint8_t> transmitStatus(Family family, const Condition& c, std::uint8_t n);

// The statistics text a tally-keeping model answers with unless a test gives another.
Bytes defaultTallyReply();

// "10 04 01" style hex dump.
std::string hex(const std::uint8_t* p, std::size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

}  // namespace printersim
