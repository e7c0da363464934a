/*
 * Holds the model table and turns a Condition into the bytes each family sends: the automatic
 * status block, the one-byte answers to DLE EOT n and GS r n, the default statistics text and a
 * hex formatter. findModel and findUsbModel both scan the one static table from models(), so its
 * order decides which model wins when lookups overlap. The byte builders depend only on the family
 * and the condition. The fixed bits they keep let a host tell a one-byte answer from the start of
 * a block.
 */
#include "status.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace printersim {

const char* familyName(Family f) {
    switch (f) {
    case Family::A: return "A";
    case Family::B: return "B";
    case Family::M50: return "M50";
    case Family::D: return "D";
    }
    // Reached only for a value outside the four enumerators, for example one made by a cast.
    return "?";
}

const std::vector<Model>& models() {
    // Built once on first use and never changed, so the references and pointers that findModel and
    // findUsbModel return stay valid for the whole run.
    static const std::vector<Model> all = {
        {"ZEB-C40", Family::A, 180, 203, false, 0},
        {"ZEB-C41", Family::A, 180, 203, false, 224},
        {"ZEB-C30", Family::A, 180, 203, false, 496},
        {"ZEB-M21", Family::A, 203, 203, false, 352},
        {"ZEB-M10", Family::B, 180, 180, false, 496},
        {"ZEB-M22", Family::B, 203, 203, false, 584},
        {"ZEB-M23", Family::B, 203, 203, false, 584},
        {"ZEB-M30", Family::B, 180, 203, false, 496},
        {"ZEB-M40", Family::B, 203, 203, false, 600},
        {"ZEB-M50", Family::M50, 203, 203, false, 656},
        {"ZOK-D20", Family::D, 203, 203, false, 680},
        {"ZOK-D10", Family::D, 203, 203, true, 608},
    };
    return all;
}

static std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

const Model& findModel(const std::string& key) {
    // Only the query is uppercased; the table keys are already uppercase, so "m21" becomes "M21"
    // and matches.
    const std::string k = upper(key);
    for (const auto& m : models()) {
        // substr(4) skips the three-letter prefix and the dash of every key in the table, so
        // "ZEB-M21" also matches "M21". Two keys with the same suffix would resolve to the first
        // in the table.
        if (m.key == k || m.key.substr(4) == k) return m;
    }
    throw std::invalid_argument("unknown printer model: " + key);
}

const Model* findUsbModel(int deviceId) {
    for (const auto& m : models()) {
        // Each model owns eight ids, base to base + 7. ZEB-M22 and ZEB-M23 share 584, so id 590
        // always returns ZEB-M22. ZEB-C30, ZEB-M10 and ZEB-M30 share 496, so those ids always
        // return ZEB-C30.
        if (deviceId >= m.usbIdBase && deviceId <= m.usbIdBase + 7) return &m;
    }
    return nullptr;
}

bool Condition::operator==(const Condition& o) const {
    // Compares all fourteen flags of Condition; a flag added to the struct must be added here too,
    // or changes to it would compare equal.
    return coverOpen == o.coverOpen && paperNearEnd == o.paperNearEnd &&
           paperEmpty == o.paperEmpty && cutterError == o.cutterError &&
           unrecoverableError == o.unrecoverableError &&
           autoRecoverableError == o.autoRecoverableError && paperJam == o.paperJam &&
           drawerPin == o.drawerPin && offLine == o.offLine && feedButton == o.feedButton &&
           voltageError == o.voltageError && presenterJam == o.presenterJam &&
           autoPaperOn == o.autoPaperOn && paperMatch == o.paperMatch;
}

// n is a bit position from 0 to 7, so the shifted value always fits in a byte.
static std::uint8_t bit(bool on, int n) { return on ? static_cast<std::uint8_t>(1u << n) : 0; }

Bytes statusBlock(Family family, const Condition& c) {
    if (family == Family::D) {
        // Fixed bits: byte 0 bit 6 clear, byte 1 bit 7 clear, byte 3 F0, byte 6 00, byte 7 F4.
        Bytes b(8, 0);
        b[0] = bit(c.paperNearEnd, 0) | bit(c.coverOpen, 1) | bit(c.paperEmpty, 2) |
               bit(c.cutterError, 4) | bit(c.paperJam, 5) | bit(c.voltageError, 7);
        b[1] = bit(c.offLine, 1) | bit(c.presenterJam, 2) | bit(c.autoPaperOn, 4);
        b[3] = 0xF0;
        b[5] = bit(c.paperMatch, 3);
        b[7] = 0xF4;
        return b;
    }
    // Four-byte block: byte 0 has bit 4 set and bits 1 and 7 clear; bytes 1 to 3 have bits 4
    // and 7 clear (on the M50 byte 2 bit 4 is the paper-match flag).
    Bytes b(4, 0);
    // Example: a family B printer with only the cover open gives 0x10 | 0x20 = 0x30, then 00 00
    // 00.
    b[0] = 0x10 | bit(c.drawerPin, 2) | bit(c.offLine, 3) | bit(c.coverOpen, 5) |
           bit(c.feedButton, 6);
    b[1] = bit(c.cutterError, 3) | bit(c.unrecoverableError, 5) | bit(c.autoRecoverableError, 6);
    // Near end sets two bits (0x03) and empty sets two more (0x0C), so both states together give
    // 0x0F.
    b[2] = (c.paperNearEnd ? 0x03 : 0) | (c.paperEmpty ? 0x0C : 0);
    if (family == Family::M50) b[2] |= bit(c.paperMatch, 4);
    b[3] = 0x00;
    return b;
}

std::optional<std::uint8_t> realTimeStatus(Family family, const Condition& c, std::uint8_t n) {
    if (family == Family::D) {
        // Bit 6 set: a clear bit 6 would read as the first byte of an eight-byte block.
        if (n == 0x0C) return std::uint8_t{0x40};
        return std::nullopt;
    }
    // Bits 1 and 4 are always set and bits 0 and 7 always clear in these answers.
    switch (n) {
    case 1:  // printer
        // With no flag set this is 0x12; with the drawer pin high it is 0x16.
        return std::uint8_t(0x12 | bit(c.drawerPin, 2) | bit(c.offLine, 3));
    case 2:  // off-line causes
        return std::uint8_t(0x12 | bit(c.coverOpen, 2) | bit(c.feedButton, 3) |
                            bit(c.paperEmpty, 5) |
                            bit(c.cutterError || c.unrecoverableError || c.autoRecoverableError, 6));
    case 3:  // errors
        return std::uint8_t(0x12 | bit(c.cutterError, 3) | bit(c.unrecoverableError, 5) |
                            bit(c.autoRecoverableError, 6));
    case 4:  // paper sensors
        return std::uint8_t(0x12 | (c.paperNearEnd ? 0x0C : 0) | (c.paperEmpty ? 0x60 : 0));
    default:
        return std::nullopt;
    }
}

std::optional<std::uint8_t> transmitStatus(Family family, const Condition& c, std::uint8_t n) {
    if (family == Family::D) return std::nullopt;
    // Neither answer can be taken for the first byte of a four-byte block (bit 4 stays clear).
    switch (n) {
    case 1:
    case '1':  // paper sensors
        // At most 0x0F, so bit 4 stays clear. A raw 1 and the ASCII digit '1' get the same answer;
        // the same holds for 2.
        return std::uint8_t((c.paperNearEnd ? 0x03 : 0) | (c.paperEmpty ? 0x0C : 0));
    case 2:
    case '2':  // drawer kick-out connector
        return std::uint8_t(bit(c.drawerPin, 0));
    default:
        return std::nullopt;
    }
}

Bytes defaultTallyReply() {
    static const char text[] =
        "Statistics\r\n"
        "Model:ZOK-D10\r\n"
        "Firmware:1.00\r\n"
        "Paper:12.5km\r\n"
        "Head:OK\r\n"
        "Cuts:3k\r\n"
        "Knife:OK\r\n"
        "Time:3h\r\n"
        "Temp:57C\r\n";
    // sizeof counts the terminating NUL, so subtracting one keeps it out of the reply.
    return Bytes(text, text + sizeof text - 1);
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    // Two hex digits plus the terminating NUL; %02X of a byte never needs more.
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        // The space goes before every byte except the first, so the dump has no trailing space.
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

}  // namespace printersim
