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
  std::string drawn;   // a row of a picture or of a barcode's bars (UTF-8), in place of cells
  int drawnWidth = 0;  // its columns
  std::vector<std::string> notes;  // what the row shows, in place of the cells' styles
};

char printable(std::uint8_t b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?'; }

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

// One text column of the paper is a character of font A: 12 dots across, 24 down. A picture shows
// as block characters, the upper and the lower half of each (12 x 12 dots) black when at least a
// third of its dots are; a barcode as one module per half column.
const int kColumnDots = 12;
const int kRowDots = 24;

// The block character of an upper and a lower half.
std::string block(bool upper, bool lower) {
  std::string s;
  if (upper && lower) appendUtf8(s, 0x2588);       // full block
  else if (upper) appendUtf8(s, 0x2580);           // upper half
  else if (lower) appendUtf8(s, 0x2584);           // lower half
  else s = " ";
  return s;
}

// The left and the right half of a column.
std::string bars(bool left, bool right) {
  std::string s;
  if (left && right) appendUtf8(s, 0x2588);
  else if (left) appendUtf8(s, 0x258C);            // left half
  else if (right) appendUtf8(s, 0x2590);           // right half
  else s = " ";
  return s;
}

// Printer dots, row by row from the top; 1 black.
struct Dots {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> rows;

  // The image's dots at (x0, y0), each as many printer dots as its scale says.
  void draw(const printersim::BitImage& image, int x0, int y0) {
    width = std::max(width, x0 + image.width * image.xScale);
    height = std::max(height, y0 + image.rows * image.yScale);
    rows.resize(static_cast<size_t>(height));
    for (auto& row : rows) row.resize(static_cast<size_t>(width), 0);
    for (int y = 0; y < image.rows * image.yScale; ++y)
      for (int x = 0; x < image.width * image.xScale; ++x)
        if (image.black(x / image.xScale, y / image.yScale))
          rows[static_cast<size_t>(y0 + y)][static_cast<size_t>(x0 + x)] = 1;
  }
  int lastBlackRow() const {
    for (int y = height - 1; y >= 0; --y)
      for (std::uint8_t d : rows[static_cast<size_t>(y)])
        if (d) return y;
    return -1;
  }
  int blackCount(int x0, int y0, int w, int h) const {
    int n = 0;
    for (int y = y0; y < std::min(y0 + h, height); ++y)
      for (int x = x0; x < std::min(x0 + w, width); ++x) n += rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    return n;
  }
};

// ---- barcodes ---------------------------------------------------------------------------------

// GS k's symbology byte: the NUL-terminated forms 0..6 and the counted forms from 65 ('A').
std::string symbologyName(int m) {
  static const char* const names[] = {"UPC-A", "UPC-E", "EAN-13", "EAN-8", "Code 39", "ITF", "Codabar",
                                      "Code 93", "Code 128", "GS1-128", "PDF417"};
  if (m >= 0 && m <= 6) return names[m];
  if (m >= 'A' && m <= 'K') return names[m - 'A'];
  char text[24];
  std::snprintf(text, sizeof text, "symbology %02X", m);
  return text;
}

// The modules of a symbol, true for a bar, and the text printed with it (HRI).
struct Symbol {
  std::vector<bool> modules;
  std::string text;
};

// Widths of bar, space, bar... appended as modules.
void appendWidths(std::vector<bool>& modules, const char* widths) {
  bool bar = true;
  for (const char* w = widths; *w; ++w, bar = !bar) modules.insert(modules.end(), static_cast<size_t>(*w - '0'), bar);
}

void appendBits(std::vector<bool>& modules, const char* bits) {
  for (const char* b = bits; *b; ++b) modules.push_back(*b == '1');
}

// Code 128: the widths of the 107 symbols (103 to 105 the starts, 106 the stop with its
// final bar).
const char* const kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// Code 128 data as the printer takes it: "{A", "{B" or "{C" first, then characters of that code
// set ("{S" shifts one character between A and B, "{1" to "{4" are the function characters,
// "{{" is '{'); in code set C each byte is a pair of digits 0..99.
bool code128(const printersim::Bytes& d, Symbol& out) {
  if (d.size() < 2 || d[0] != '{' || d[1] < 'A' || d[1] > 'C') return false;
  char set = static_cast<char>(d[1]);
  std::vector<int> values = {103 + (set - 'A')};
  auto character = [&](char inSet, std::uint8_t c) {
    if (inSet == 'C') {
      if (c > 99) return false;
      values.push_back(c);
      out.text += static_cast<char>('0' + c / 10);
      out.text += static_cast<char>('0' + c % 10);
      return true;
    }
    if (inSet == 'A' ? c > 0x5F : (c < 0x20 || c > 0x7F)) return false;
    values.push_back(c >= 0x20 ? c - 0x20 : c + 64);
    out.text += printable(c);
    return true;
  };
  for (size_t i = 2; i < d.size(); ++i) {
    if (d[i] == '{' && i + 1 < d.size() && d[i + 1] != '{') {
      const char f = static_cast<char>(d[++i]);
      if (f >= 'A' && f <= 'C' && f != set) {
        values.push_back(f == 'A' ? 101 : f == 'B' ? 100 : 99);
        set = f;
      } else if (f == 'S' && set != 'C' && i + 1 < d.size()) {
        values.push_back(98);
        if (!character(set == 'A' ? 'B' : 'A', d[++i])) return false;
      } else if (f == '1') {
        values.push_back(102);
      } else if (f == '2' || f == '3') {
        values.push_back(f == '2' ? 97 : 96);
      } else if (f == '4' && set != 'C') {
        values.push_back(set == 'A' ? 101 : 100);
      } else if (f != set) {
        return false;
      }
      continue;
    }
    if (d[i] == '{') ++i;  // "{{"
    if (!character(set, d[i])) return false;
  }
  int check = values[0];
  for (size_t i = 1; i < values.size(); ++i) check += static_cast<int>(i) * values[i];
  values.push_back(check % 103);
  values.push_back(106);
  for (int v : values) appendWidths(out.modules, kCode128[v]);
  return true;
}

// EAN-13, EAN-8 and UPC-A (an EAN-13 that starts with 0): the digits without their check digit,
// which is worked out here as the printer does.
bool ean(const printersim::Bytes& d, size_t digits, Symbol& out) {
  static const char* const left[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                     "0110001", "0101111", "0111011", "0110111", "0001011"};
  // The parity of the left half's digits (G: the mirror of the right half's code), by the first.
  static const char* const parity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                       "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
  if (d.size() < digits) return false;
  std::string s(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(digits));
  for (char c : s)
    if (c < '0' || c > '9') return false;
  int sum = 0;
  for (size_t i = 0; i < s.size(); ++i) sum += (s[s.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  s += static_cast<char>('0' + (10 - sum % 10) % 10);
  out.text = s;
  const bool eight = s.size() == 8;
  const std::string first = eight ? std::string() : s.substr(0, 1);
  const std::string body = eight ? s : s.substr(1);
  const size_t half = body.size() / 2;
  auto code = [&](size_t i, char form) {
    std::string bits = left[body[i] - '0'];
    if (form != 'L') {
      for (char& b : bits) b = b == '0' ? '1' : '0';  // the right half's code
      if (form == 'G') bits.assign(bits.rbegin(), bits.rend());
    }
    appendBits(out.modules, bits.c_str());
  };
  appendBits(out.modules, "101");
  for (size_t i = 0; i < half; ++i) code(i, eight ? 'L' : parity[first[0] - '0'][i]);
  appendBits(out.modules, "01010");
  for (size_t i = half; i < body.size(); ++i) code(i, 'R');
  appendBits(out.modules, "101");
  return true;
}

// The symbol of a GS k command; false for the symbologies not drawn here.
bool symbolOf(const Command& c, Symbol& out) {
  const int m = param(c, 2);
  const printersim::Bytes d = c.data();
  switch (m) {
    case 0: case 'A': {  // UPC-A: 11 digits and the check
      printersim::Bytes zero = d;
      zero.insert(zero.begin(), '0');
      if (!ean(zero, 12, out)) return false;
      out.text.erase(0, 1);
      return true;
    }
    case 2: case 'C': return ean(d, 12, out);
    case 3: case 'D': return ean(d, 7, out);
    case 'I': return code128(d, out);
    default: return false;
  }
}


// The printer's line buffer and print mode, fed command by command.
class Printer {
 public:
  explicit Printer(int columns) : columns_(std::max(columns, 1)) {}

  void apply(const Command& c) {
    const std::string& n = c.name;
    if (isStatusRequest(c)) return;
    // A picture of column bands goes on with its bands, their feeds and the upside-down switch
    // before each (bit images are turned by the sender); anything else ends it.
    if (!picture_.rows.empty() && !startsWith(n, "ESC * ") && !startsWith(n, "ESC J ") && !startsWith(n, "ESC { "))
      endPicture();
    printersim::BitImage image;
    if (startsWith(n, "ESC * ")) {
      if (!line_.empty()) printLine();
      if (printersim::bitImage(c, image)) picture_.draw(image, 0, pictureY_);
    } else if (startsWith(n, "ESC J ") && !picture_.rows.empty()) {
      pictureY_ += param(c, 2);
    } else if (startsWith(n, "GS v 0 ")) {
      if (!line_.empty()) printLine();
      if (printersim::bitImage(c, image)) {
        picture_.draw(image, 0, 0);
        pictureY_ = picture_.height;
        endPicture();
      }
    } else if (startsWith(n, "GS * ")) {
      hasDownloaded_ = printersim::bitImage(c, downloaded_);
    } else if (startsWith(n, "GS / ")) {
      if (!line_.empty()) printLine();
      if (hasDownloaded_) {
        image = downloaded_;
        printersim::bitImageScale(param(c, 2), image.xScale, image.yScale);
        picture_.draw(image, 0, 0);
        pictureY_ = picture_.height;
        endPicture();
      }
    } else if (startsWith(n, "GS h ")) {
      barHeight_ = param(c, 2);
    } else if (startsWith(n, "GS w ")) {
      barModule_ = param(c, 2);
    } else if (startsWith(n, "GS H ")) {
      hri_ = digitOrValue(param(c, 2)) & 3;
    } else if (startsWith(n, "GS k ")) {
      if (!line_.empty()) printLine();
      barcode(c);
    } else if (startsWith(n, "TEXT ")) {
      for (std::uint8_t b : c.data()) put(b);
    } else if (n == "LF" || n == "CR") {
      printLine();
    } else if (n == "HT") {
      const int next = (used_ / 8 + 1) * 8;
      while (used_ < next && used_ < columns_) put(' ');
    } else if (n == "ESC @") {
      style_ = Style();
      barHeight_ = kDefaultBarHeight;
      barModule_ = kDefaultBarModule;
      hri_ = 0;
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
  // Ends what is still being drawn at the end of the data.
  void finish() {
    if (!picture_.rows.empty()) endPicture();
  }
  const std::vector<PaperRow>& printed() const { return rows_; }
  const std::vector<Cell>& pending() const { return line_; }
  int pendingOffset() const { return offset(); }

 private:
  static const int kDefaultSpacing = 30;
  static const int kDefaultBarHeight = 162;
  static const int kDefaultBarModule = 3;

  int alignedOffset(int width) const {
    if (align_ == 1) return std::max((columns_ - width) / 2, 0);
    if (align_ == 2) return std::max(columns_ - width, 0);
    return 0;
  }

  // The picture's own size. One the service centred on the paper comes with white columns in
  // front of it, as many as the paper leaves beside it: its band reaches (paper + width) / 2.
  std::string pictureNote(int height) const {
    const int paper = columns_ * kColumnDots;
    int blank = 0;
    while (blank < picture_.width && picture_.blackCount(blank, 0, 1, picture_.height) == 0) ++blank;
    const int own = 2 * picture_.width - paper;
    const bool centred = picture_.width < paper && own > 0 && blank >= paper - picture_.width;
    return "picture " + std::to_string(centred ? own : picture_.width) + " x " + std::to_string(height) +
           " dots" + (centred ? ", centred" : "");
  }

  // The picture drawn so far as rows of block characters, placed by the alignment: as high as it
  // was fed or, when its last band reaches further, to its last black dot.
  void endPicture() {
    const int height = std::max(std::min(pictureY_, picture_.height), picture_.lastBlackRow() + 1);
    const int width = std::min((picture_.width + kColumnDots - 1) / kColumnDots, columns_);
    const int offset = alignedOffset(width);
    const int half = kRowDots / 2;
    const int area = kColumnDots * half;
    for (int top = 0; top < height; top += kRowDots) {
      PaperRow row;
      row.offset = offset;
      row.drawnWidth = width;
      for (int x = 0; x < width * kColumnDots; x += kColumnDots)
        row.drawn += block(3 * picture_.blackCount(x, top, kColumnDots, half) >= area,
                           3 * picture_.blackCount(x, top + half, kColumnDots, half) >= area);
      if (top == 0) row.notes.push_back(pictureNote(height));
      rows_.push_back(row);
    }
    picture_ = Dots();
    pictureY_ = 0;
  }

  // The bars, a row for every 24 dots of their height, with their text above or below them.
  void barcode(const Command& c) {
    Symbol symbol;
    PaperRow bar;
    const std::string name = symbologyName(param(c, 2));
    if (symbolOf(c, symbol)) {
      const int modules = static_cast<int>(symbol.modules.size());
      // Modules per half column: one, unless the bars would be wider than the paper.
      const int step = std::max((modules + 2 * columns_ - 1) / (2 * columns_), 1);
      const int halves = (modules + step - 1) / step;
      auto dark = [&](int h) {
        int n = 0;
        for (int m = h * step; m < std::min((h + 1) * step, modules); ++m) n += symbol.modules[static_cast<size_t>(m)];
        return 2 * n >= step;
      };
      for (int h = 0; h < halves; h += 2) bar.drawn += bars(dark(h), h + 1 < halves && dark(h + 1));
      bar.drawnWidth = (halves + 1) / 2;
    } else {
      for (std::uint8_t b : c.data()) symbol.text += printable(b);
      bar.drawn = ("(" + name + " bars not drawn)").substr(0, static_cast<size_t>(columns_));
      bar.drawnWidth = static_cast<int>(bar.drawn.size());
    }
    bar.offset = alignedOffset(bar.drawnWidth);
    PaperRow text;
    const int length = std::min(static_cast<int>(symbol.text.size()), columns_);
    text.offset = std::max(std::min(bar.offset + (bar.drawnWidth - length) / 2, columns_ - length), 0);
    for (int i = 0; i < length; ++i)
      text.cells.push_back(Cell{static_cast<std::uint8_t>(symbol.text[static_cast<size_t>(i)]), Style()});
    if (hri_ & 1) rows_.push_back(text);
    for (int i = 0; i < std::max((barHeight_ + kRowDots - 1) / kRowDots, 1); ++i) {
      PaperRow row = bar;
      if (i == 0)
        row.notes.push_back("barcode " + name + ", " + std::to_string(barHeight_) + " dots high, module " +
                            std::to_string(barModule_));
      rows_.push_back(row);
    }
    if (hri_ & 2) rows_.push_back(text);
  }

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
  Dots picture_;      // the picture of column bands being printed
  int pictureY_ = 0;  // the dots fed since its first band
  printersim::BitImage downloaded_;
  bool hasDownloaded_ = false;
  int barHeight_ = kDefaultBarHeight;
  int barModule_ = kDefaultBarModule;
  int hri_ = 0;       // the barcode's text: bit 0 above the bars, bit 1 below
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

// What a row says beside the paper: its notes, else its characters' styles.
std::vector<std::string> notesOf(const PaperRow& row) {
  return row.notes.empty() ? styleNames(row.cells) : row.notes;
}

std::string frameRow(const PaperRow& row, int columns) {
  std::string s = "|" + std::string(static_cast<size_t>(row.offset), ' ');
  for (const Cell& c : row.cells) s += glyph(c);
  s += row.drawn;
  const int used = row.drawnWidth ? row.drawnWidth : widthOf(row.cells);
  s += std::string(static_cast<size_t>(std::max(columns - row.offset - used, 0)), ' ');
  s += "|";
  const std::vector<std::string> styles = notesOf(row);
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

// Bytes in quotes as the listing shows them: with `runs`, as a text does, a run of more than
// three spaces as "{n sp}" and of another character as "{n x c}" (and '{' itself escaped).
std::string quoted(const printersim::Bytes& data, bool runs = true) {
  std::string s = "\"";
  for (size_t i = 0; i < data.size();) {
    const std::uint8_t b = data[i];
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == b) ++run;
    if (runs && run > 3 && b >= 0x20 && b < 0x7F) {
      s += b == ' ' ? "{" + std::to_string(run) + " sp}"
                    : "{" + std::to_string(run) + " x " + static_cast<char>(b) + "}";
      i += run;
      continue;
    }
    ++i;
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && (b != '{' || !runs)) {
      s += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s + "\"";
}

std::string textShown(const Command& c) { return "TEXT " + quoted(c.data()); }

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
  if (startsWith(n, "GS h ")) return "barcode height " + std::to_string(p) + " dots";
  if (startsWith(n, "GS w ")) return "barcode module " + std::to_string(p) + " dots";
  if (startsWith(n, "GS H ")) {
    static const char* const where[] = {"none", "above", "below", "above and below"};
    return std::string("barcode text ") + where[digitOrValue(p) & 3];
  }
  if (startsWith(n, "GS f ")) return std::string("barcode text font ") + ((digitOrValue(p) & 1) ? "B" : "A");
  if (startsWith(n, "GS k ")) return "barcode " + symbologyName(p) + " " + quoted(c.data(), false);
  printersim::BitImage image;
  if (printersim::bitImage(c, image)) {
    const std::string size = std::to_string(image.width * image.xScale) + "x" + std::to_string(image.rows * image.yScale);
    int black = 0;
    for (std::uint8_t d : image.dots) black += d;
    const std::string share =
        std::to_string(image.dots.empty() ? 0 : (100 * black + static_cast<int>(image.dots.size()) / 2) /
                                                    static_cast<int>(image.dots.size())) + "% black";
    if (startsWith(n, "ESC * ")) return "image band " + size + ", " + share;
    if (startsWith(n, "GS * ")) return "image stored " + size + ", " + share;
    return "raster image " + size + ", " + share;
  }
  if (startsWith(n, "GS / ")) {
    int xs = 1, ys = 1;
    printersim::bitImageScale(p, xs, ys);
    return "print the stored image x" + std::to_string(xs) + " x" + std::to_string(ys);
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
  printer.finish();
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
      row.text += r.drawn;
      row.styles = notesOf(r);
    }
    out.push_back(row);
  }
  return out;
}

std::vector<std::string> paper(const std::vector<Command>& commands, int columns) {
  Printer printer(columns);
  for (const Command& c : commands) printer.apply(c);
  printer.finish();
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
