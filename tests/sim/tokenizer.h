// Splits the bytes a printer received into commands, knowing each command's length, so that
// tests compare lists of commands instead of raw dumps.
//
// Names: the mnemonic, then each parameter byte in hexadecimal ("ESC @", "GS a 0F",
// "DLE EOT 01", "ESC c 3 0F", "GS P CB B4"). Commands followed by data name only their header
// ("GS k 41 0B", "GS v 0 00 02 00 10 00", "ESC * 21 C8 00", "US e 02 00"); the data is in
// Command::data(). Runs of printable bytes are "TEXT <the text>" (bytes outside 20..7E as \xNN),
// runs of 00 bytes "NUL" or "NUL x<count>"; single control bytes "LF", "CR", "HT", "FF", "CAN".
// A byte sequence that is no known command is "UNKNOWN <hex>" (the prefix byte and the one
// after it, or the lone control byte); a command cut off by the end of the input is
// "INCOMPLETE <hex>".
#pragma once

#include "status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace printersim {

struct Command {
    std::string name;
    Bytes bytes;            // the whole command as received
    std::size_t dataBegin = 0;  // data part of bytes (text, barcode data, image bytes)
    std::size_t dataEnd = 0;
    bool complete = true;

    Bytes data() const { return Bytes(bytes.begin() + dataBegin, bytes.begin() + dataEnd); }
    std::string text() const { return std::string(bytes.begin() + dataBegin, bytes.begin() + dataEnd); }
};

// Status requests, real-time requests and the automatic-status switch are the device's own
// traffic, sent whenever its poller runs: what is left is what the application asked for.
inline bool isStatusTraffic(const std::string& name) {
    return name.rfind("GS r ", 0) == 0 || name.rfind("DLE EOT ", 0) == 0 ||
           name.rfind("GS a ", 0) == 0;
}

// Incremental: feed() returns the commands completed by the bytes given so far; a run of text
// or NUL bytes completes only when another byte (or finish()) ends it.
class Tokenizer {
public:
    explicit Tokenizer(Family family) : family_(family) {}

    std::vector<Command> feed(const std::uint8_t* p, std::size_t n);
    std::vector<Command> feed(const Bytes& b) { return feed(b.data(), b.size()); }
    // Ends the input: emits the pending run and any cut-off command.
    std::vector<Command> finish();
    void reset() {
        pending_.clear();
        pos_ = 0;
    }

private:
    // Takes the command at pos_ into out; false when more bytes are needed to end it.
    bool next(Command& out, bool atEnd);
    void compact();

    Family family_;
    Bytes pending_;
    std::size_t pos_ = 0;  // start of the bytes not yet returned
};

std::vector<Command> tokenize(Family family, const Bytes& bytes);

// The dots a bit-image command carries, row by row from the top: one band of ESC * (8 or 24 dot
// rows), the image GS * downloads into the printer, or the raster image of GS v 0. The grid is the
// command's own; xScale and yScale say how many printer dots each of its dots covers (ESC * by its
// density, GS v 0 by its mode; GS * takes the scale of the GS / that prints it).
struct BitImage {
    int width = 0;
    int rows = 0;
    int xScale = 1;
    int yScale = 1;
    std::vector<std::uint8_t> dots;  // width * rows, 1 for black
    bool black(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x] != 0; }
};
// False when the command is none of these (or is cut off).
bool bitImage(const Command& c, BitImage& out);
// The scale of GS v 0 m and GS / m: bit 0 doubles the width, bit 1 the height (m as 0..3 or '0'..'3').
void bitImageScale(int m, int& xScale, int& yScale);
std::vector<std::string> names(const std::vector<Command>& commands);

}  // namespace printersim
