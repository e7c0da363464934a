// RotatePrint's codes and flags, and the names the model's rotation lists give the rotations.
// The printer keeps its rotation in these terms and tells it the parser in them (ParserHost),
// so they live beside the parser, which knows nothing else of the printer.
#pragma once

// RotatePrint's codes (RotateSpecial takes them too), and its flags that turn barcodes and
// bitmaps with a 90-degree rotation.
enum RotationCode {
    ROTATE_NORMAL = 1,
    ROTATE_RIGHT_90 = 0x101,
    ROTATE_LEFT_90 = 0x102,
    ROTATE_180 = 0x103,
    ROTATE_BARCODES = 0x1000,
    ROTATE_BITMAPS = 0x2000,
};

// The name of a rotation (a code without flags) as ModelInfo's barcodeRotationList and
// bitmapRotationList hold it; null for anything that is no rotation.
inline const char* rotationName(int rotation)
{
    switch (rotation) {
    case ROTATE_NORMAL: return "0";
    case ROTATE_RIGHT_90: return "R90";
    case ROTATE_LEFT_90: return "L90";
    case ROTATE_180: return "180";
    default: return nullptr;
    }
}
