// What a simulated printer received, shown to a reader: the commands, decoded and explained, and
// the paper as it would come out of the printer, as text on the paper's columns.
//
//   auto commands = printersim::tokenize(family, bytes);
//   for (const std::string& line : paperview::sideBySide(paperview::listing(commands),
//                                                        paperview::paper(commands, 42)))
//     std::puts(line.c_str());
//
// The paper is an ESC/POS printer's view of the commands: text goes into the line buffer with the
// current print mode (ESC !, ESC E, ESC -, GS !, GS B, ESC a) and is printed by LF, ESC d, ESC J
// and the cuts; a line longer than the paper wraps. It is plain text: double width shows as
// full-width characters (two columns each), underlined characters carry a combining low line,
// and every row names its styles beside the paper (bold, underline, double width, double height,
// reverse, font B). A cut is a dashed row across the paper that says which cut it was.
#pragma once

#include <string>
#include <vector>

#include "tokenizer.h"

namespace paperview {

// The printer's status traffic: status and real-time status requests and the automatic-status
// switch are not what was printed.
bool isStatusRequest(const printersim::Command& c);

// One line per command, status requests left out: its name and, where there is one, what it
// does. In a text, a run of more than three spaces shows as "{n sp}", of another character as
// "{n x c}", and a byte outside 20..7E (or '"', '\', '{') as \xNN. Lines are at most `width`
// characters (ASCII).
std::vector<std::string> listing(const std::vector<printersim::Command>& commands, size_t width = 48);

// The paper, framed, one text line (UTF-8) per printed row, with the row's styles after the
// frame.
std::vector<std::string> paper(const std::vector<printersim::Command>& commands, int columns);

// The rows of the paper only, without frame and notes (for tests): each row's characters as
// printed, a double-width character followed by a space.
struct Row {
  std::string text;               // the characters, one per column
  std::vector<std::string> styles;  // the row's styles, in a fixed order
  bool cut = false;               // a cut: text is "full cut" or "partial cut"
};
std::vector<Row> rows(const std::vector<printersim::Command>& commands, int columns);

// Two columns side by side: `left` padded to `leftWidth`, then `right`.
std::vector<std::string> sideBySide(const std::vector<std::string>& left,
                                    const std::vector<std::string>& right, size_t leftWidth = 48);

}  // namespace paperview
