#include "paperview.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace paperview {

using printersim::Command;

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The parameter byte at `index` of the command (0 when it is not there).
int param(const Command& c, size_t index) { return index < c.bytes.size() ? c.bytes[index] : 0; }

// ESC/POS takes some switches as 0/1 or as the digits '0'/'1'.
int digitOrValue(int v) { return v >= '0' && v <= '9' ? v - '0' : v; }

struct Style {
  bool bold = false;
  int underline = 0;  // dots: 0 none, 1 thin, 2 thick
  int width = 1;
  int height = 1;
  bool reverse = false;
  bool fontB = false;
};

struct Cell {
  std::uint8_t c;
  Style style;
};

struct PaperRow {
  std::vector<Cell> cells;
  int offset = 0;      // blank columns before the first cell (alignment)
  bool cut = false;
  bool fullCut = false;
};

// The printer's line buffer and print mode, fed command by command.
class Printer {
 public:
  explicit Printer(int columns) : columns_(std::max(columns, 1)) {}

  void apply(const Command& c) {
    const std::string& n = c.name;
    if (startsWith(n, "TEXT ")) {
      for (std::uint8_t b : c.data()) put(b);
    } else if (n == "LF" || n == "CR") {
      printLine();
    } else if (n == "HT") {
      const int next = (used_ / 8 + 1) * 8;
      while (used_ < next && used_ < columns_) put(' ');
    } else if (n == "ESC @") {
      style_ = Style();
      align_ = 0;
      spacing_ = kDefaultSpacing;
      line_.clear();
      used_ = 0;
    } else if (startsWith(n, "ESC ! ")) {
      const int m = param(c, 2);
      style_.fontB = m & 0x01;
      style_.bold = m & 0x08;
      style_.height = m & 0x10 ? 2 : 1;
      style_.width = m & 0x20 ? 2 : 1;
      style_.underline = m & 0x80 ? 1 : 0;
    } else if (startsWith(n, "ESC E ") || startsWith(n, "ESC G ")) {
      style_.bold = param(c, 2) & 1;
    } else if (startsWith(n, "ESC - ")) {
      style_.underline = std::min(digitOrValue(param(c, 2)), 2);
    } else if (startsWith(n, "GS ! ")) {
      style_.width = (param(c, 2) >> 4) + 1;
      style_.height = (param(c, 2) & 0x0F) + 1;
    } else if (startsWith(n, "GS B ")) {
      style_.reverse = param(c, 2) & 1;
    } else if (startsWith(n, "ESC a ")) {
      align_ = digitOrValue(param(c, 2)) % 3;
    } else if (startsWith(n, "ESC 3 ")) {
      spacing_ = param(c, 2);
    } else if (n == "ESC 2") {
      spacing_ = kDefaultSpacing;
    } else if (startsWith(n, "ESC d ")) {
      for (int i = 0; i < param(c, 2); ++i) printLine();
    } else if (startsWith(n, "ESC J ")) {
      feedDots(param(c, 2));
    } else if (startsWith(n, "GS V ")) {
      const int m = param(c, 2);
      if (!line_.empty()) printLine();
      if (m == 0x41 || m == 0x42 || m == 0x61 || m == 0x62 || m == 0x67 || m == 0x68) feedDots(param(c, 3));
      PaperRow cut;
      cut.cut = true;
      cut.fullCut = m == 0 || m == '0' || m == 0x41 || m == 0x61 || m == 0x67;
      rows_.push_back(cut);
    }
  }

  // The rows printed, and the line still in the buffer (not printed without a line end).
  const std::vector<PaperRow>& printed() const { return rows_; }
  const std::vector<Cell>& pending() const { return line_; }
  int pendingOffset() const { return offset(); }

 private:
  static const int kDefaultSpacing = 30;

  void put(std::uint8_t b) {
    if (used_ + style_.width > columns_) printLine();
    line_.push_back(Cell{b, style_});
    used_ += style_.width;
  }

  int offset() const {
    if (align_ == 1) return (columns_ - used_) / 2;
    if (align_ == 2) return columns_ - used_;
    return 0;
  }

  // Prints the buffer and feeds one line; an empty buffer gives a blank row.
  void printLine() {
    PaperRow row;
    row.cells = line_;
    row.offset = offset();
    rows_.push_back(row);
    line_.clear();
    used_ = 0;
  }

  // Prints the buffer and feeds that many dots, counted here in whole lines of the line spacing.
  void feedDots(int dots) {
    int lines = spacing_ > 0 ? (dots + spacing_ / 2) / spacing_ : 0;
    if (!line_.empty()) {
      printLine();
      --lines;
    }
    for (int i = 0; i < lines; ++i) printLine();
  }

  int columns_;
  Style style_;
  int align_ = 0;
  int spacing_ = kDefaultSpacing;
  std::vector<Cell> line_;
  int used_ = 0;
  std::vector<PaperRow> rows_;
};

std::vector<std::string> styleNames(const std::vector<Cell>& cells) {
  bool bold = false, underline = false, reverse = false, fontB = false;
  int width = 1, height = 1;
  for (const Cell& c : cells) {
    bold |= c.style.bold;
    underline |= c.style.underline > 0;
    reverse |= c.style.reverse;
    fontB |= c.style.fontB;
    width = std::max(width, c.style.width);
    height = std::max(height, c.style.height);
  }
  std::vector<std::string> names;
  if (bold) names.push_back("bold");
  if (underline) names.push_back("underline");
  if (width == 2) names.push_back("double width");
  if (width > 2) names.push_back("width x" + std::to_string(width));
  if (height == 2) names.push_back("double height");
  if (height > 2) names.push_back("height x" + std::to_string(height));
  if (reverse) names.push_back("reverse");
  if (fontB) names.push_back("font B");
  return names;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : separator) + p;
  return s;
}

void appendUtf8(std::string& s, unsigned code) {
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char printable(std::uint8_t b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?'; }

// One cell as it shows: double width as the full-width form (two columns), wider as that and
// blanks, an underline as a combining low line.
std::string glyph(const Cell& cell) {
  std::string s;
  const char c = printable(cell.c);
  if (cell.style.width == 1) {
    s += c;
  } else {
    appendUtf8(s, c == ' ' ? 0x3000 : 0xFF01 + (c - 0x21));
  }
  if (cell.style.underline) appendUtf8(s, 0x0332);
  for (int i = 2; i < cell.style.width; ++i) s += ' ';
  return s;
}

int widthOf(const std::vector<Cell>& cells) {
  int w = 0;
  for (const Cell& c : cells) w += c.style.width;
  return w;
}

std::string frameRow(const PaperRow& row, int columns) {
  std::string s = "|" + std::string(static_cast<size_t>(row.offset), ' ');
  for (const Cell& c : row.cells) s += glyph(c);
  s += std::string(static_cast<size_t>(std::max(columns - row.offset - widthOf(row.cells), 0)), ' ');
  s += "|";
  const std::vector<std::string> styles = styleNames(row.cells);
  if (!styles.empty()) s += "  " + join(styles, ", ");
  return s;
}

std::string cutRow(bool full, int columns) {
  std::string s(static_cast<size_t>(columns), ' ');
  for (int i = 0; i < columns; i += 2) s[static_cast<size_t>(i)] = '-';
  const std::string label = full ? " full cut " : " partial cut ";
  if (static_cast<int>(label.size()) < columns)
    s.replace(static_cast<size_t>(columns - static_cast<int>(label.size())) / 2, label.size(), label);
  return "+" + s + "+";
}

// What a text shows in the listing: runs of more than three spaces as "{n sp}", of another
// character as "{n x c}".
std::string textShown(const Command& c) {
  std::string s = "TEXT \"";
  const printersim::Bytes data = c.data();
  for (size_t i = 0; i < data.size();) {
    const std::uint8_t b = data[i];
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == b) ++run;
    if (run > 3 && b >= 0x20 && b < 0x7F) {
      s += b == ' ' ? "{" + std::to_string(run) + " sp}"
                    : "{" + std::to_string(run) + " x " + static_cast<char>(b) + "}";
      i += run;
      continue;
    }
    ++i;
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '{') {
      s += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s + "\"";
}

std::string printMode(int m) {
  std::vector<std::string> parts;
  if (m & 0x01) parts.push_back("font B");
  if (m & 0x08) parts.push_back("bold");
  if ((m & 0x30) == 0x30) parts.push_back("double size");
  else if (m & 0x10) parts.push_back("double height");
  else if (m & 0x20) parts.push_back("double width");
  if (m & 0x80) parts.push_back("underline");
  return parts.empty() ? std::string("normal print") : join(parts, ", ");
}

// What the command does, for the commands a receipt is made of.
std::string meaning(const Command& c) {
  const std::string& n = c.name;
  const int p = param(c, 2);
  auto onOff = [](int v) { return (v & 1) ? std::string("on") : std::string("off"); };
  if (startsWith(n, "NUL")) return "padding";
  if (n == "ESC @") return "initialise";
  if (n == "LF") return "print the line";
  if (n == "CR") return "print the line (carriage return)";
  if (startsWith(n, "ESC J ")) return "print, feed " + std::to_string(p) + " dots";
  if (startsWith(n, "ESC d ")) return "print, feed " + std::to_string(p) + " lines";
  if (startsWith(n, "DLE ENQ ")) return "clear the receive buffer";
  if (startsWith(n, "ESC = ")) return "select the printer";
  if (startsWith(n, "ESC c 3 ")) return "paper sensors to report";
  if (startsWith(n, "ESC c 4 ")) return "paper sensors to stop";
  if (startsWith(n, "GS P ")) return "motion units";
  if (startsWith(n, "GS a ")) return std::string("automatic status ") + (p ? "on" : "off");
  if (startsWith(n, "ESC t ")) return "code table " + std::to_string(p);
  if (startsWith(n, "ESC R ")) return "international set " + std::to_string(p);
  if (startsWith(n, "ESC ! ")) return printMode(p);
  if (startsWith(n, "ESC E ")) return "bold " + onOff(p);
  if (startsWith(n, "ESC - ")) {
    const int dots = digitOrValue(p);
    return dots ? "underline " + std::to_string(dots) + " dot" + (dots > 1 ? "s" : "") : "underline off";
  }
  if (startsWith(n, "GS ! ")) return "size " + std::to_string((p >> 4) + 1) + " x " + std::to_string((p & 15) + 1);
  if (startsWith(n, "GS B ")) return "reverse " + onOff(p);
  if (startsWith(n, "ESC { ")) return "upside down " + onOff(p);
  if (startsWith(n, "ESC 3 ")) return "line spacing " + std::to_string(p) + " dots";
  if (n == "ESC 2") return "default line spacing";
  if (startsWith(n, "ESC a ")) {
    static const char* const where[] = {"left", "centre", "right"};
    return std::string("align ") + where[digitOrValue(p) % 3];
  }
  if (startsWith(n, "GS V ")) {
    const bool full = p == 0 || p == '0' || p == 0x41 || p == 0x61 || p == 0x67;
    return full ? "full cut" : "partial cut";
  }
  if (startsWith(n, "ESC p ")) {
    return "drawer pulse, pin " + std::string((p & 1) ? "5" : "2") + ", " +
           std::to_string(param(c, 3) * 2) + "/" + std::to_string(param(c, 4) * 2) + " ms";
  }
  return std::string();
}

std::string fit(std::string s, size_t width) {
  if (s.size() > width) s = s.substr(0, width > 2 ? width - 2 : 0) + "..";
  return s;
}

}  // namespace

bool isStatusRequest(const Command& c) {
  return startsWith(c.name, "GS r ") || startsWith(c.name, "DLE EOT ");
}

std::vector<std::string> listing(const std::vector<Command>& commands, size_t width) {
  std::vector<std::string> lines;
  for (const Command& c : commands) {
    if (isStatusRequest(c)) continue;
    std::string name = startsWith(c.name, "TEXT ") ? textShown(c) : c.name;
    const std::string what = meaning(c);
    if (!what.empty()) {
      if (name.size() < 15) name.resize(15, ' ');
      name += " " + what;
    }
    lines.push_back(fit(name, width));
  }
  return lines;
}

std::vector<Row> rows(const std::vector<Command>& commands, int columns) {
  Printer printer(columns);
  for (const Command& c : commands) printer.apply(c);
  std::vector<Row> out;
  for (const PaperRow& r : printer.printed()) {
    Row row;
    row.cut = r.cut;
    if (r.cut) {
      row.text = r.fullCut ? "full cut" : "partial cut";
    } else {
      row.text = std::string(static_cast<size_t>(r.offset), ' ');
      for (const Cell& c : r.cells) {
        row.text += printable(c.c);
        row.text += std::string(static_cast<size_t>(c.style.width - 1), ' ');
      }
      row.styles = styleNames(r.cells);
    }
    out.push_back(row);
  }
  return out;
}

std::vector<std::string> paper(const std::vector<Command>& commands, int columns) {
  Printer printer(columns);
  for (const Command& c : commands) printer.apply(c);
  std::vector<std::string> lines;
  lines.push_back("+" + std::string(static_cast<size_t>(columns), '-') + "+");
  bool endsCut = false;
  for (const PaperRow& r : printer.printed()) {
    lines.push_back(r.cut ? cutRow(r.fullCut, columns) : frameRow(r, columns));
    endsCut = r.cut;
  }
  if (!printer.pending().empty()) {
    PaperRow last;
    last.cells = printer.pending();
    last.offset = printer.pendingOffset();
    lines.push_back(frameRow(last, columns) + " (in the buffer, no line end yet)");
    endsCut = false;
  }
  if (!endsCut) lines.push_back(":" + std::string(static_cast<size_t>(columns), ' ') + ":  (not cut)");
  return lines;
}

std::vector<std::string> sideBySide(const std::vector<std::string>& left,
                                    const std::vector<std::string>& right, size_t leftWidth) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    std::string l = i < left.size() ? fit(left[i], leftWidth) : std::string();
    if (i < right.size()) {
      l.resize(leftWidth, ' ');
      l += "  " + right[i];
    }
    lines.push_back(l);
  }
  return lines;
}

}  // namespace paperview
