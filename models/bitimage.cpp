// Bit-image encoders, the bit-image modes of a model and their selection, and
// the page-mode commands.
#include "bitimage.h"

#include <algorithm>
#include <initializer_list>

#include "modelinfo.h"

namespace {

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(b);
}

MByteBuffer& target(mutil::MRefPtr<MByteBuffer>& out)
{
    if (!out)
        out = new MByteBuffer();
    return *out;
}

// A parameter beyond what its bytes can carry is sent as the largest value
// they can: a wrapped value would describe some other image or position.
int clamp(int value, int high)
{
    return std::max(0, std::min(value, high));
}

void putWord(MByteBuffer& out, int value)
{
    put(out, {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)});
}

// Pictures are placed by the driver, so upside-down printing must not turn them.
void cancelUpsideDown(MByteBuffer& out)
{
    put(out, {0x1B, 0x7B, 0x00});  // ESC { 0
}

const int kColumnModeFull = 33;  // ESC * 33: 24-dot bands at full resolution

// The compared value, then {limit, mode index} pairs, ended by -1.
const int kSelectionHalf[] = {2, 1, 2, 20, 4, 20, 0, -1};
const int kSelectionFull[] = {2, 1, 3, 20, 5, 20, 1, -1};

} // namespace

int bitImageColumnHeader(mutil::MRefPtr<MByteBuffer>& out, int mode, int columns, int)
{
    MByteBuffer& b = target(out);
    const int n = clamp(columns, 0xFFFF);
    cancelUpsideDown(b);
    put(b, {0x1B, 0x2A, static_cast<unsigned char>(mode)});  // ESC * m
    putWord(b, n);
    return mode == kColumnModeFull ? n * 3 : n;
}

int bitImageColumnTrailer(mutil::MRefPtr<MByteBuffer>& out, int mode, int, int bandHeight)
{
    MByteBuffer& b = target(out);
    const int feed = mode == kColumnModeFull ? bandHeight : 3 * bandHeight;
    put(b, {0x1B, 0x4A, static_cast<unsigned char>(clamp(feed, 0xFF))});  // ESC J n
    return 0;
}

int bitImageGsStarHeader(mutil::MRefPtr<MByteBuffer>& out, int, int widthDots, int heightDots)
{
    MByteBuffer& b = target(out);
    const int x = clamp((widthDots + 7) / 8, 0xFF);
    const int y = clamp((heightDots + 7) / 8, 0xFF);
    cancelUpsideDown(b);
    put(b, {0x1D, 0x2A, static_cast<unsigned char>(x), static_cast<unsigned char>(y)});  // GS * x y
    return x * y * 8;
}

int bitImageGsSlashTrailer(mutil::MRefPtr<MByteBuffer>& out, int mode, int, int)
{
    MByteBuffer& b = target(out);
    cancelUpsideDown(b);
    put(b, {0x1D, 0x2F, static_cast<unsigned char>(mode)});  // GS / m
    return 0;
}

int bitImageRasterHeader(mutil::MRefPtr<MByteBuffer>& out, int mode, int widthDots, int heightDots)
{
    MByteBuffer& b = target(out);
    const int x = clamp((widthDots + 7) / 8, 0xFFFF);
    const int y = clamp(heightDots, 0xFFFF);
    cancelUpsideDown(b);
    put(b, {0x1D, 0x76, 0x30, static_cast<unsigned char>(mode)});  // GS v 0 m
    putWord(b, x);
    putWord(b, y);
    return x * y;
}

int bitImageRasterTrailer(mutil::MRefPtr<MByteBuffer>& out, int, int, int)
{
    target(out);
    return 0;
}

void ModelInfo::setupBitImageModes()
{
    const int full = printWidthDots;
    const int half = printWidthDots / 2;
    // Held through handles: the list keeps every mode for the model's life.
    const mutil::MRefPtr<BitImageMode> modes[] = {
        new BitImageMode(0x22, 3, 2, 2, 255, half, 2040, 12288, bitImageGsStarHeader, bitImageGsSlashTrailer),
        new BitImageMode(0x23, 0, 1, 1, 255, full, 2040, 12288, bitImageGsStarHeader, bitImageGsSlashTrailer),
        new BitImageMode(0x40, 3, 2, 2, 255, half, 65535, 8192, bitImageRasterHeader, bitImageRasterTrailer),
        new BitImageMode(0x41, 0, 1, 1, 255, full, 65535, 8192, bitImageRasterHeader, bitImageRasterTrailer),
        new BitImageMode(0x10, 0, 2, 3, 8, half, -1, -1, bitImageColumnHeader, bitImageColumnTrailer),
        new BitImageMode(0x11, kColumnModeFull, 1, 1, 24, full, -1, -1, bitImageColumnHeader, bitImageColumnTrailer),
    };
    bitImageModes.assign(std::begin(modes), std::end(modes));
    bitImageSelection[0] = kSelectionHalf;
    bitImageSelection[1] = kSelectionFull;
}

bool ModelInfo::selectBitImageModes(std::vector<BitImageMode*>& out, int, int flag)
{
    out.clear();
    const int* table = bitImageSelection[flag != 0 ? 1 : 0];
    if (!table)
        return false;
    const int value = table[0];
    for (const int* pair = table + 1; pair[0] != -1; pair += 2) {
        const int index = pair[1];
        if (value <= pair[0] && index >= 0 && index < static_cast<int>(bitImageModes.size()))
            out.push_back(bitImageModes[index].get());
    }
    return !out.empty();
}

void ModelInfo::buildPageModeCommand(MByteBuffer& out, int operation, int a, int b)
{
    switch (operation) {
    case PAGE_MODE_ENTER:
        put(out, {0x1B, 0x4C});  // ESC L: page mode
        break;
    case PAGE_MODE_PRINT:
        put(out, {0x0C});  // FF: print the page, back to standard mode
        break;
    case PAGE_MODE_AREA: {
        // ESC W: the area starts at the page's corner and spans the paper.
        const int across = clamp(static_cast<int>(printWidthDots * scale), 0xFFFF);
        put(out, {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00});
        putWord(out, across);
        putWord(out, clamp(a, 0xFFFF));
        break;
    }
    case PAGE_MODE_DIRECTION:
        // ESC T n; a direction that is no parameter byte is no direction.
        if (a >= 0 && a <= 0xFF)
            put(out, {0x1B, 0x54, static_cast<unsigned char>(a)});
        break;
    case PAGE_MODE_POSITION:
        put(out, {0x1B, 0x24});  // ESC $: across
        putWord(out, clamp(a, 0xFFFF));
        put(out, {0x1D, 0x24});  // GS $: down
        putWord(out, clamp(b, 0xFFFF));
        break;
    default:
        break;
    }
}
