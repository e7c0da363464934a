/*
 * Splits the bytes sent to a printer into named commands. A prefix table gives each command's
 * fixed parameter count and tail kind, and measure() turns these into the header, data and total
 * lengths. Tokenizer::next consumes one command from the pending buffer. feed drains it without
 * end-of-input, so open runs and partial commands wait for more bytes, while finish drains with
 * atEnd and turns leftovers into INCOMPLETE. Both call compact afterwards to drop consumed bytes,
 * and bitImage decodes the dots of complete ESC *, GS * and GS v 0 commands from their header
 * bytes and data range.
 */
#include "tokenizer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace printersim {

namespace {

// Says how a command's length continues past its fixed parameters; measure() switches on it.
enum class Tail {
    None,
    NulTerminated,  // data up to and including a 00 byte
    GsK,            // GS k m: m 0..6 NUL-terminated data, else n and n bytes
    GsStar,         // GS * x y: x * y * 8 bytes
    EscStar,        // ESC * m nL nH: n columns of 1 or 3 bytes
    GsV0,           // GS v 0 m xL xH yL yH: x * y bytes
    GsVCut,         // GS V m [n]: n only for the feed-and-cut forms
    GsP,            // GS P: one byte per resolution, two on the D family
};

// prefix is compared for prefixLen bytes, params counts the fixed bytes after it, and name is the
// base that next() extends with hex parameters.
struct Entry {
    std::uint8_t prefix[3];
    std::uint8_t prefixLen;
    const char* name;
    std::uint8_t params;
    Tail tail;
};

constexpr std::uint8_t ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10, US = 0x1F;

// Longer prefixes first: "ESC c 3" before a bare "ESC c" would be looked for.
const Entry kCommands[] = {
    {{ESC, 'c', '0'}, 3, "ESC c 0", 1, Tail::None},
    {{ESC, 'c', '1'}, 3, "ESC c 1", 1, Tail::None},
    {{ESC, 'c', '3'}, 3, "ESC c 3", 1, Tail::None},
    {{ESC, 'c', '4'}, 3, "ESC c 4", 1, Tail::None},
    {{ESC, 'c', '5'}, 3, "ESC c 5", 1, Tail::None},
    {{GS, 'v', '0'}, 3, "GS v 0", 5, Tail::GsV0},

    {{DLE, 0x04}, 2, "DLE EOT", 1, Tail::None},
    {{DLE, 0x05}, 2, "DLE ENQ", 1, Tail::None},

    {{ESC, 0x0C}, 2, "ESC FF", 0, Tail::None},
    {{ESC, ' '}, 2, "ESC SP", 1, Tail::None},
    {{ESC, '!'}, 2, "ESC !", 1, Tail::None},
    {{ESC, '$'}, 2, "ESC $", 2, Tail::None},
    {{ESC, '%'}, 2, "ESC %", 1, Tail::None},
    {{ESC, '*'}, 2, "ESC *", 3, Tail::EscStar},
    {{ESC, '-'}, 2, "ESC -", 1, Tail::None},
    {{ESC, '2'}, 2, "ESC 2", 0, Tail::None},
    {{ESC, '3'}, 2, "ESC 3", 1, Tail::None},
    {{ESC, '='}, 2, "ESC =", 1, Tail::None},
    {{ESC, '?'}, 2, "ESC ?", 1, Tail::None},
    {{ESC, '@'}, 2, "ESC @", 0, Tail::None},
    {{ESC, 'C'}, 2, "ESC C", 1, Tail::None},
    {{ESC, 'D'}, 2, "ESC D", 0, Tail::NulTerminated},
    {{ESC, 'E'}, 2, "ESC E", 1, Tail::None},
    {{ESC, 'G'}, 2, "ESC G", 1, Tail::None},
    {{ESC, 'J'}, 2, "ESC J", 1, Tail::None},
    {{ESC, 'L'}, 2, "ESC L", 0, Tail::None},
    {{ESC, 'M'}, 2, "ESC M", 1, Tail::None},
    {{ESC, 'R'}, 2, "ESC R", 1, Tail::None},
    {{ESC, 'S'}, 2, "ESC S", 0, Tail::None},
    {{ESC, 'T'}, 2, "ESC T", 1, Tail::None},
    {{ESC, 'V'}, 2, "ESC V", 1, Tail::None},
    {{ESC, 'W'}, 2, "ESC W", 8, Tail::None},
    {{ESC, '\\'}, 2, "ESC \\", 2, Tail::None},
    {{ESC, 'a'}, 2, "ESC a", 1, Tail::None},
    {{ESC, 'd'}, 2, "ESC d", 1, Tail::None},
    {{ESC, 'e'}, 2, "ESC e", 1, Tail::None},
    {{ESC, 'i'}, 2, "ESC i", 0, Tail::None},
    {{ESC, 'm'}, 2, "ESC m", 0, Tail::None},
    {{ESC, 'p'}, 2, "ESC p", 3, Tail::None},
    {{ESC, 'r'}, 2, "ESC r", 1, Tail::None},
    {{ESC, 't'}, 2, "ESC t", 1, Tail::None},
    {{ESC, '{'}, 2, "ESC {", 1, Tail::None},

    {{GS, 0x0C}, 2, "GS FF", 0, Tail::None},
    {{GS, '!'}, 2, "GS !", 1, Tail::None},
    {{GS, '$'}, 2, "GS $", 2, Tail::None},
    {{GS, '*'}, 2, "GS *", 2, Tail::GsStar},
    {{GS, '/'}, 2, "GS /", 1, Tail::None},
    {{GS, ':'}, 2, "GS :", 0, Tail::None},
    {{GS, 'B'}, 2, "GS B", 1, Tail::None},
    {{GS, 'H'}, 2, "GS H", 1, Tail::None},
    {{GS, 'I'}, 2, "GS I", 1, Tail::None},
    {{GS, 'L'}, 2, "GS L", 2, Tail::None},
    {{GS, 'P'}, 2, "GS P", 0, Tail::GsP},
    {{GS, 'V'}, 2, "GS V", 1, Tail::GsVCut},
    {{GS, 'W'}, 2, "GS W", 2, Tail::None},
    {{GS, '\\'}, 2, "GS \\", 2, Tail::None},
    {{GS, '^'}, 2, "GS ^", 3, Tail::None},
    {{GS, 'a'}, 2, "GS a", 1, Tail::None},
    {{GS, 'b'}, 2, "GS b", 1, Tail::None},
    {{GS, 'f'}, 2, "GS f", 1, Tail::None},
    {{GS, 'h'}, 2, "GS h", 1, Tail::None},
    {{GS, 'k'}, 2, "GS k", 1, Tail::GsK},
    {{GS, 'r'}, 2, "GS r", 1, Tail::None},
    {{GS, 'w'}, 2, "GS w", 1, Tail::None},
    {{GS, 0x99}, 2, "GS 99", 6, Tail::None},  // statistics request

    {{FS, '&'}, 2, "FS &", 0, Tail::None},
    {{FS, '.'}, 2, "FS .", 0, Tail::None},
    {{FS, 'p'}, 2, "FS p", 2, Tail::None},

    // Two-sided printing.
    {{US, '`'}, 2, "US `", 1, Tail::None},
    {{US, 'a'}, 2, "US a", 1, Tail::None},
    {{US, 'b'}, 2, "US b", 0, Tail::None},
    {{US, 'c'}, 2, "US c", 1, Tail::None},
    {{US, 'd'}, 2, "US d", 1, Tail::None},
    {{US, 'e'}, 2, "US e", 2, Tail::NulTerminated},
    {{US, 'f'}, 2, "US f", 1, Tail::None},
    {{US, 'g'}, 2, "US g", 1, Tail::None},
    {{US, 'h'}, 2, "US h", 0, Tail::None},
    {{US, 'i'}, 2, "US i", 2, Tail::None},
    {{US, 'j'}, 2, "US j", 1, Tail::None},
    {{US, 'k'}, 2, "US k", 1, Tail::NulTerminated},
};

// Only these bytes start a table lookup; any other byte below 0x20 without a control name becomes
// a one-byte UNKNOWN.
bool isPrefix(std::uint8_t b) { return b == ESC || b == GS || b == FS || b == DLE || b == US; }
// 0x7F and every byte from 0x80 up count as text too, so they stay inside a text run and textName
// escapes them.
bool isText(std::uint8_t b) { return b >= 0x20; }

const char* controlName(std::uint8_t b) {
    switch (b) {
    case 0x09: return "HT";
    case 0x0A: return "LF";
    case 0x0C: return "FF";
    case 0x0D: return "CR";
    case 0x18: return "CAN";
    default: return nullptr;
    }
}

// The backslash is escaped as well, so every \x in a name stands for one byte: 'A', 0x5C, 0xE9
// gives "TEXT A\x5C\xE9".
std::string textName(const std::uint8_t* p, std::size_t n) {
    std::string s = "TEXT ";
    char buf[8];
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
            s += static_cast<char>(p[i]);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
            s += buf;
        }
    }
    return s;
}

// Sets header (end of the parameters) and total; false when more bytes are needed to know.
bool measure(const Entry& e, Family family, const std::uint8_t* p, std::size_t n,
             std::size_t& header, std::size_t& dataEnd, std::size_t& total) {
    // h is where the fixed parameters end: ESC * m nL nH gives 2 + 3 = 5.
    std::size_t h = e.prefixLen + e.params;
    auto need = [&](std::size_t k) { return n >= k; };
    // Data up to and including the first NUL after the parameters.
    auto nulTerminated = [&]() {
        for (std::size_t i = h; i < n; ++i) {
            if (p[i] == 0) {
                header = h;
                dataEnd = i;
                total = i + 1;
                return true;
            }
        }
        return false;
    };
    switch (e.tail) {
    case Tail::None:
        header = dataEnd = total = h;
        return true;
    // The extra two or four bytes are added without looking at n; next() compares total with n
    // afterwards.
    case Tail::GsP:
        header = dataEnd = total = h + (family == Family::D ? 4 : 2);
        return true;
    case Tail::GsVCut: {
        if (!need(h)) return false;
        // p[2] is the byte after GS V: GS V 41 n has total 4, GS V 00 has total 3.
        std::uint8_t m = p[2];
        bool feedForm = m == 0x41 || m == 0x42 || m == 0x61 || m == 0x62 || m == 0x67 || m == 0x68;
        header = dataEnd = total = h + (feedForm ? 1 : 0);
        return true;
    }
    case Tail::NulTerminated:
        if (!need(h)) return false;
        return nulTerminated();
    case Tail::GsK: {
        if (!need(h)) return false;
        std::uint8_t m = p[2];
        // In the long form p[3] is the data length and counts as a header byte: GS k 41 0B gives
        // header 4 and total 4 + 11 = 15.
        if (m <= 6) return nulTerminated();
        if (!need(h + 1)) return false;
        header = h + 1;
        dataEnd = total = header + p[3];
        return true;
    }
    case Tail::GsStar:
        if (!need(h)) return false;
        header = h;
        // GS * x y with x = 2, y = 3 gives 4 + 2 * 3 * 8 = 52 bytes.
        dataEnd = total = h + std::size_t(p[2]) * p[3] * 8;
        return true;
    case Tail::EscStar: {
        if (!need(h)) return false;
        // Little-endian column count; m = 32 or 33 takes three bytes a column. ESC * 21 C8 00
        // gives 200 columns * 3 = 600 data bytes and total 605.
        std::size_t columns = p[3] | (std::size_t(p[4]) << 8);
        std::size_t perColumn = (p[2] == 32 || p[2] == 33) ? 3 : 1;
        header = h;
        dataEnd = total = h + columns * perColumn;
        return true;
    }
    case Tail::GsV0: {
        if (!need(h)) return false;
        // x counts bytes per row and y counts rows. GS v 0 00 02 00 10 00 gives 2 * 16 = 32 data
        // bytes and total 40.
        std::size_t x = p[4] | (std::size_t(p[5]) << 8);
        std::size_t y = p[6] | (std::size_t(p[7]) << 8);
        header = h;
        dataEnd = total = h + x * y;
        return true;
    }
    }
    return false;
}

}  // namespace

// p and n cover the bytes not yet returned, starting at pos_.
bool Tokenizer::next(Command& out, bool atEnd) {
    const std::uint8_t* p = pending_.data() + pos_;
    const std::size_t n = pending_.size() - pos_;
    if (n == 0) return false;
    // Copies the command's bytes and advances pos_ past them, so the next call starts at the
    // following command.
    auto emit = [&](std::string name, std::size_t total, std::size_t dataBegin, std::size_t dataEnd,
                    bool complete = true) {
        out.name = std::move(name);
        out.bytes.assign(p, p + total);
        out.dataBegin = dataBegin;
        out.dataEnd = dataEnd;
        out.complete = complete;
        pos_ += total;
        return true;
    };
    // Before the end, it returns nothing and waits; at the end, it swallows every remaining byte
    // as one INCOMPLETE command.
    auto incomplete = [&]() {
        if (!atEnd) return false;
        return emit("INCOMPLETE " + hex(p, n), n, 0, 0, false);
    };

    if (p[0] == 0) {
        std::size_t k = 0;
        while (k < n && p[k] == 0) ++k;
        // A run that reaches the end of the buffer may go on in the next feed, so it is held back
        // unless atEnd.
        if (k == n && !atEnd) return false;
        return emit(k == 1 ? "NUL" : "NUL x" + std::to_string(k), k, 0, 0);
    }
    if (isText(p[0])) {
        std::size_t k = 0;
        while (k < n && isText(p[k])) ++k;
        if (k == n && !atEnd) return false;
        // The data range spans the whole run, so Command::text() returns the raw bytes.
        return emit(textName(p, k), k, 0, k);
    }
    if (const char* c = controlName(p[0])) return emit(c, 1, 0, 0);
    if (!isPrefix(p[0])) return emit("UNKNOWN " + hex(p, 1), 1, 0, 0);
    // A lone prefix byte cannot pick an entry yet.
    if (n < 2) return incomplete();

    // This is set when the bytes so far match the start of a longer prefix. For example, ESC c
    // with only two bytes matches ESC c 0 partially and, with no two-byte ESC c entry, waits. With
    // a third byte outside 0, 1, 3, 4, 5, it ends as UNKNOWN.
    bool longerPossible = false;
    for (const Entry& e : kCommands) {
        std::size_t cmp = std::min<std::size_t>(e.prefixLen, n);
        if (std::memcmp(e.prefix, p, cmp) != 0) continue;
        if (n < e.prefixLen) {
            longerPossible = true;
            continue;
        }
        std::size_t header = 0, dataEnd = 0, total = 0;
        // Either the tail is not yet measurable or the measured command runs past the buffer.
        if (!measure(e, family_, p, n, header, dataEnd, total) || n < total) return incomplete();
        std::string name = e.name;
        // Names every header byte after the prefix, including the length byte of the GS k long
        // form and the bytes added for GS P.
        for (std::size_t i = e.prefixLen; i < header; ++i) name += " " + hex(p + i, 1);
        return emit(std::move(name), total, header, dataEnd);
    }
    if (longerPossible) return incomplete();
    // With no entry matching, the prefix and the byte after it are consumed together.
    return emit("UNKNOWN " + hex(p, 2), 2, 0, 0);
}

std::vector<Command> Tokenizer::feed(const std::uint8_t* p, std::size_t n) {
    pending_.insert(pending_.end(), p, p + n);
    std::vector<Command> out;
    Command c;
    while (next(c, false)) out.push_back(std::move(c));
    // Drops the returned bytes so pending_ holds only the unfinished remainder.
    compact();
    return out;
}

// Passes atEnd, so open runs are emitted and any cut-off command becomes INCOMPLETE.
std::vector<Command> Tokenizer::finish() {
    std::vector<Command> out;
    Command c;
    while (next(c, true)) out.push_back(std::move(c));
    compact();
    return out;
}

void Tokenizer::compact() {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
}

// Feeds everything at once and then finishes, so no bytes stay pending.
std::vector<Command> tokenize(Family family, const Bytes& bytes) {
    Tokenizer t(family);
    std::vector<Command> out = t.feed(bytes);
    for (auto& c : t.finish()) out.push_back(std::move(c));
    return out;
}

void bitImageScale(int m, int& xScale, int& yScale) {
    // ASCII '0'..'3' is mapped to 0..3; other values use only their low two bits, so m = 3 or '3'
    // gives a scale of 2 by 2.
    if (m >= '0' && m <= '3') m -= '0';
    xScale = (m & 1) ? 2 : 1;
    yScale = (m & 2) ? 2 : 1;
}

bool bitImage(const Command& c, BitImage& out) {
    if (!c.complete) return false;
    // The prefix checks include the trailing space, which only a name carrying parameter bytes
    // has.
    const bool escStar = c.name.rfind("ESC * ", 0) == 0;
    const bool gsStar = c.name.rfind("GS * ", 0) == 0;
    const bool raster = c.name.rfind("GS v 0 ", 0) == 0;
    if (!escStar && !gsStar && !raster) return false;
    const std::uint8_t* p = c.bytes.data();
    const std::uint8_t* data = p + c.dataBegin;
    // Column data: `perColumn` bytes a column, top dot in bit 7 of its first byte.
    auto columns = [&](int width, int perColumn) {
        out.width = width;
        out.rows = perColumn * 8;
        // Dot (x, y) is bit 7 - y % 8 of byte x * perColumn + y / 8. With perColumn 3 and y = 10,
        // that is byte 1 with mask 0x20.
        out.dots.assign(static_cast<std::size_t>(out.width) * out.rows, 0);
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < out.rows; ++y)
                if (data[x * perColumn + y / 8] & (0x80 >> (y % 8)))
                    out.dots[static_cast<std::size_t>(y) * width + x] = 1;
    };
    // GS * keeps a scale of 1 by 1.
    out.xScale = out.yScale = 1;
    if (escStar) {
        const int m = p[2];
        const bool wide = m == 32 || m == 33;
        columns(p[3] | (p[4] << 8), wide ? 3 : 1);
        // Single density doubles every dot across; the 8-dot forms are a third of the
        // vertical resolution.
        out.xScale = (m == 0 || m == 32) ? 2 : 1;
        out.yScale = wide ? 1 : 3;
    } else if (gsStar) {
        // p[2] counts 8-dot steps across and p[3] counts bytes per column. x = 2, y = 3 gives a
        // grid 16 wide and 24 rows high.
        columns(p[2] * 8, p[3]);
    } else {
        // Each row is bytesWide bytes with its leftmost dot in bit 7, rows following one another
        // from the top.
        const int bytesWide = p[4] | (p[5] << 8);
        out.width = bytesWide * 8;
        out.rows = p[6] | (p[7] << 8);
        out.dots.assign(static_cast<std::size_t>(out.width) * out.rows, 0);
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.width; ++x)
                if (data[y * bytesWide + x / 8] & (0x80 >> (x % 8)))
                    out.dots[static_cast<std::size_t>(y) * out.width + x] = 1;
        // p[3] is the mode byte m of GS v 0 m.
        bitImageScale(p[3], out.xScale, out.yScale);
    }
    return true;
}

// Keeps only the names, for comparing command lists in tests.
std::vector<std::string> names(const std::vector<Command>& commands) {
    std::vector<std::string> out;
    out.reserve(commands.size());
    for (const auto& c : commands) out.push_back(c.name);
    return out;
}

}  // namespace printersim
