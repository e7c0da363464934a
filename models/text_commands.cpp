// Font, character attribute and settings commands, and the code page of a
// character set.
#include "catalogue.h"

#include <algorithm>
#include <initializer_list>

namespace {

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(b);
}

// ESC t code of a character set; -1 for a set the printers have no table for.
int codeTableOf(int characterSet)
{
    switch (characterSet) {
    case 437: return 0;
    case 850: return 2;
    case 852: return 18;
    case 858: return 19;
    case 860: return 3;
    case 863: return 4;
    case 865: return 5;
    case 866: return 17;
    case 998: return 19;  // 858 printed with table 19
    case 999: return 16;  // 1252 printed with table 16
    case 1252: return 16;
    default: return -1;
    }
}

} // namespace

mutil::MRefPtr<MByteBuffer> CatalogueModel::buildFontCommand(int lineChars, int& fontB)
{
    mutil::MRefPtr<MByteBuffer> out(new MByteBuffer());
    fontB = lineChars > printWidth().fontAColumns ? 1 : 0;
    put(*out, {0x1B, 0x21, static_cast<unsigned char>(fontB)});  // ESC ! n
    put(*out, {0x1D, 0x42, 0x00});                                // GS B 0: no reverse
    switch (family().fontTail) {
    case FontTail::None:
        break;
    case FontTail::ReverseOff:
        put(*out, {0x1B, 0x72, 0x00});  // ESC r 0: first colour
        break;
    case FontTail::ReverseOffAlignLeft:
        put(*out, {0x1B, 0x72, 0x00});  // ESC r 0
        put(*out, {0x1B, 0x61, 0x00});  // ESC a 0: left aligned
        break;
    }
    return out;
}

mutil::MRefPtr<MByteBuffer> CatalogueModel::buildAttributeCommand(int attributes, int)
{
    mutil::MRefPtr<MByteBuffer> out(new MByteBuffer());
    const int height = std::min(((attributes >> 16) & 0xF) + 1, 6);
    const int width = std::min(((attributes >> 20) & 0xF) + 1, 6);

    // Double height and width are print-mode bits of their own. The caller's
    // word may carry them already, so they are set, not added: adding would
    // carry into the neighbouring bit.
    int mode = attributes;
    if (height >= 2)
        mode |= 0x10;
    if (width >= 2)
        mode |= 0x20;
    put(*out, {0x1B, 0x21, static_cast<unsigned char>(mode & 0xFF)});  // ESC ! n

    if (mode & 0x80)
        put(*out, {0x1B, 0x2D, static_cast<unsigned char>((mode & 0x100) ? 2 : 1)});  // ESC - n
    put(*out, {0x1D, 0x42, static_cast<unsigned char>((mode & 0x200) ? 1 : 0)});      // GS B n

    if (family().secondColour && (mode & 0x2000)) {
        put(*out, {0x1B, 0x72, 0x01});  // ESC r 1: second colour
        put(*out, {0x1B, 0x43, 0x00});  // ESC C 0
    }
    // ESC ! covers magnifications up to 2; larger ones need GS !.
    if (height >= 3 || width >= 3)
        put(*out, {0x1D, 0x21, static_cast<unsigned char>(((width - 1) << 4) | (height - 1))});
    return out;
}

mutil::MRefPtr<MByteBuffer> CatalogueModel::buildSetupCommand(int characterSet,
                                                              int internationalSet, int lineChars,
                                                              int lineSpacing, int upsideDown, int,
                                                              int& fontB)
{
    mutil::MRefPtr<MByteBuffer> out(new MByteBuffer());
    put(*out, {0x1B, 0x3D, 0x01});  // ESC = 1: printer selected
    put(*out, {0x1B, 0x4A, 0x00});  // ESC J 0
    put(*out, {0x1B, 0x61, 0x00});  // ESC a 0

    const int codeTable = characterSet >= 0 ? codeTableOf(characterSet) : -1;
    if (codeTable >= 0)
        put(*out, {0x1B, 0x74, static_cast<unsigned char>(codeTable)});  // ESC t n

    // A set number that does not fit the parameter byte would select some
    // other set; such a value selects none.
    if (internationalSet >= 0 && internationalSet <= 0xFF)
        put(*out, {0x1B, 0x52, static_cast<unsigned char>(internationalSet)});  // ESC R n

    mutil::MRefPtr<MByteBuffer> font = buildFontCommand(lineChars, fontB);
    out->append(*font);

    put(*out, {0x1B, 0x7B, static_cast<unsigned char>(upsideDown != 0 ? 1 : 0)});  // ESC { n

    // One parameter byte: a spacing beyond it is sent as the widest the
    // printer can take rather than wrapped to a narrow one.
    const int spacing = std::max(0, std::min(lineSpacing, 0xFF));
    put(*out, {0x1B, 0x33, static_cast<unsigned char>(spacing)});  // ESC 3 n
    return out;
}

int CatalogueModel::mapCharacterSet(int characterSet, int)
{
    switch (characterSet) {
    case 998: return 858;
    case 999: return 1252;
    default: return characterSet;
    }
}
