#pragma once
// What the bitmap tests share: pictures drawn as text ('#' black, '.' white) written as BMP files
// of 1, 4, 8 or 24 bits per pixel (through the image library tests' BMP writer), files with wide
// names in a scratch folder, the printer calls of bitmaps and logos, and the pictures the
// simulated printer received, decoded back into text from its bit-image commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "printertest.h"
#include "tempdir.h"

namespace bitmaptest {

// Alignment and width arguments of PrintBitmap and PrintMemoryBitmap.
const long kLeft = -1;
const long kCentre = -2;
const long kRight = -3;
const long kAsIs = -11;

using Art = std::vector<std::string>;

// The BMP bytes of a picture drawn as text, top row first, in one of the four depths: black and
// white from the ramp palette of 1, 4 and 8 bits, or as red, green and blue.
inline dtest::Bytes bmpOf(const Art& art, int bitsPerPixel) {
  const int height = static_cast<int>(art.size());
  const int width = height ? static_cast<int>(art[0].size()) : 0;
  dtest::Bmp bmp = dtest::makeBmp(width, height, bitsPerPixel);
  const unsigned white = bitsPerPixel == 24 ? 255 : (1u << bitsPerPixel) - 1;
  for (int top = 0; top < height; ++top) {
    const int stored = height - 1 - top;  // bottom row first
    for (int x = 0; x < width; ++x) {
      const bool black = art[static_cast<size_t>(top)][static_cast<size_t>(x)] == '#';
      if (bitsPerPixel == 24) {
        const uint8_t v = black ? 0 : 255;
        bmp.setRgb(x, stored, v, v, v);
      } else {
        bmp.setIndex(x, stored, black ? 0 : white);
      }
    }
  }
  return bmp.bytes();
}

// A picture of width x height with a frame one pixel wide and a black first column inside it.
inline Art framedArt(int width, int height) {
  Art art;
  for (int y = 0; y < height; ++y) {
    std::string row(static_cast<size_t>(width), '.');
    for (int x = 0; x < width; ++x) {
      if (y == 0 || y == height - 1 || x == 0 || x == width - 1 || x == 2) row[x] = '#';
    }
    art.push_back(row);
  }
  return art;
}

// Shifted right by `offset` white dots and padded with white dots to `width`.
inline Art placed(const Art& art, int offset, int width) {
  Art out;
  for (const std::string& row : art) {
    std::string r = std::string(static_cast<size_t>(offset), '.') + row;
    r.resize(static_cast<size_t>(width), '.');
    out.push_back(r);
  }
  return out;
}

// Turned by 180 degrees.
inline Art turned(const Art& art) {
  Art out(art.rbegin(), art.rend());
  for (std::string& row : out) row.assign(row.rbegin(), row.rend());
  return out;
}

// Every pixel xs dots wide and ys dots high.
inline Art stretched(const Art& art, int xs, int ys) {
  Art out;
  for (const std::string& row : art) {
    std::string r;
    for (char c : row) r.append(static_cast<size_t>(xs), c);
    for (int i = 0; i < ys; ++i) out.push_back(r);
  }
  return out;
}

inline Art magnified(const Art& art, int n) { return stretched(art, n, n); }

// With white dots to `width` and white rows to `rows`.
inline Art padded(const Art& art, int width, int rows) {
  Art out = placed(art, 0, width);
  while (static_cast<int>(out.size()) < rows) out.push_back(std::string(static_cast<size_t>(width), '.'));
  return out;
}

// The bytes as the text of a BSTR with BinaryConversion 1 (two characters 0x30 + nibble) or 2
// (three decimal digits).
inline std::wstring nibbles(const dtest::Bytes& bytes) {
  std::wstring out;
  for (uint8_t b : bytes) {
    out += static_cast<wchar_t>(0x30 + (b >> 4));
    out += static_cast<wchar_t>(0x30 + (b & 15));
  }
  return out;
}
inline std::wstring decimals(const dtest::Bytes& bytes) {
  std::wstring out;
  for (uint8_t b : bytes) {
    wchar_t digits[4];
    swprintf(digits, 4, L"%03u", static_cast<unsigned>(b));
    out += digits;
  }
  return out;
}

// Writes the bytes as `name` into the folder; the file's full path.
inline std::wstring writeFile(const testsupport::TempDir& dir, const std::wstring& name,
                              const dtest::Bytes& bytes) {
  testsupport::writeFile(dir.file(name), std::string(bytes.begin(), bytes.end()));
  return dir.file(name);
}

// The BMP bytes as the text of a BSTR, one character per byte, as PrintMemoryBitmap takes them
// with BinaryConversion 0.
inline std::wstring memoryText(const dtest::Bytes& bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

// The bitmap and logo calls an application makes, for a printer object kind P (with its `so`).
template <class P>
class WithBitmapCalls : public P {
 public:
  long printBitmap(const std::wstring& file, long width, long alignment, long station = 2) {
    return this->so.call(L"PrintBitmap", {station, file, width, alignment}).asLong();
  }
  long printMemoryBitmap(const std::wstring& data, long type, long width, long alignment,
                         long station = 2) {
    return this->so.call(L"PrintMemoryBitmap", {station, data, type, width, alignment}).asLong();
  }
  long setBitmap(long number, const std::wstring& file, long width, long alignment,
                 long station = 2) {
    return this->so.call(L"SetBitmap", {number, station, file, width, alignment}).asLong();
  }
  long setLogo(long location, const std::wstring& data) {
    return this->so.call(L"SetLogo", {location, data}).asLong();
  }
  long extended() { return this->so.getNumber(printertest::kResultCodeExtended); }
};

// What the printer received as bit images.
struct Received {
  // The bit-image and feed commands and the stored-image prints, in order.
  std::vector<std::string> commands;
  // The pictures of ESC * column bands (each run of bands up to the next other command), of
  // GS * downloads and of GS v 0 raster images, decoded into text.
  std::vector<Art> pictures;
};

inline bool isPictureCommand(const std::string& name) {
  for (const char* p : {"ESC * ", "ESC J ", "ESC { ", "GS * ", "GS / ", "GS v 0 ", "FS p "})
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

// Each picture in the grid of its commands (printersim::bitImage). A band of ESC * holds the dot
// rows of the ESC J that follows it (a third of them for the 8-dot forms).
inline Received received(const std::vector<printersim::Command>& all) {
  Received r;
  Art columns;
  auto endColumns = [&] {
    if (!columns.empty()) r.pictures.push_back(columns);
    columns.clear();
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const printersim::Command& c = all[i];
    if (!isPictureCommand(c.name)) {
      endColumns();
      continue;
    }
    r.commands.push_back(c.name);
    // A feed that is no band's own ends the picture of column bands.
    if (c.name.rfind("ESC J ", 0) == 0 && (i == 0 || all[i - 1].name.rfind("ESC * ", 0) != 0))
      endColumns();
    printersim::BitImage image;
    if (!printersim::bitImage(c, image)) continue;
    // Rows of the command's own grid as text.
    auto rowsOf = [&](int count) {
      Art art;
      for (int y = 0; y < count; ++y) {
        std::string row(static_cast<size_t>(image.width), '.');
        for (int x = 0; x < image.width; ++x)
          if (image.black(x, y)) row[static_cast<size_t>(x)] = '#';
        art.push_back(row);
      }
      return art;
    };
    if (c.name.rfind("ESC * ", 0) == 0) {
      if (!columns.empty() && static_cast<int>(columns[0].size()) != image.width) endColumns();
      int rows = image.rows;
      // The dot rows of the band: the feed after it.
      if (i + 1 < all.size() && all[i + 1].name.rfind("ESC J ", 0) == 0)
        rows = image.rows == 24 ? all[i + 1].bytes[2] : all[i + 1].bytes[2] / 3;
      for (const std::string& row : rowsOf(std::min(rows, image.rows))) columns.push_back(row);
    } else {
      endColumns();
      r.pictures.push_back(rowsOf(image.rows));
    }
  }
  endColumns();
  return r;
}

inline Received received(const printersim::Printer& printer) {
  return received(printer.commands());
}

// Text of a picture for a failure message.
inline std::string show(const Art& art) {
  std::string s = "\n";
  for (const std::string& row : art) s += row + "\n";
  return s;
}

}  // namespace bitmaptest
