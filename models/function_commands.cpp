// Numbered printer functions: cut, feed, status requests, initialisation,
// buffer clearing, stored images, mark feed, drawer pulse, statistics.
#include "catalogue.h"

#include <algorithm>
#include <initializer_list>

namespace {

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(b);
}

unsigned char clampedByte(int value, int low, int high)
{
    return static_cast<unsigned char>(std::max(low, std::min(value, high)));
}

bool fitsByte(int value)
{
    return value >= 0 && value <= 0xFF;
}

// Stores an out-value the caller may not have asked for; 1 when stored.
int report(void* aux, int value)
{
    if (!aux)
        return 0;
    *static_cast<int*>(aux) = value;
    return 1;
}

int blockLength(BlockForm form)
{
    return form == BlockForm::EightByte ? 8 : 4;
}

} // namespace

int CatalogueModel::buildFunctionCommand(MByteBuffer& out, int function, int argument, void* aux)
{
    const ModelFamily& f = family();
    const int* pair = static_cast<const int*>(aux);

    switch (static_cast<unsigned>(function)) {
    case FN_CUT:
        // argument: percentage; below 100 the cut leaves a hinge.
        if (argument >= 1)
            put(out, {0x1D, 0x56, static_cast<unsigned char>(argument < 100 ? 0x01 : 0x00)});  // GS V m
        return 1;

    case FN_FEED_LINES:
        // A negative count would become a parameter byte near FF, a feed of
        // a whole roll: it feeds nothing.
        put(out, {0x1B, 0x64, clampedByte(argument, 0, 0xFF)});  // ESC d n
        return 1;

    case FN_FEED_DOTS:
        put(out, {0x1B, 0x4A, clampedByte(argument, 0, 0xFF)});  // ESC J n
        return 1;

    case FN_STATUS_REQUEST:
        put(out, {f.statusRequest[0], f.statusRequest[1], f.statusRequest[2]});
        return 1;

    case FN_REAL_TIME_STATUS:
        put(out, {f.realTimeRequest[0], f.realTimeRequest[1], f.realTimeRequest[2]});
        return report(aux, 1);  // the reply is one byte

    case FN_AUTOMATIC_STATUS:
        put(out, {0x1D, 0x61, static_cast<unsigned char>(argument != 0 ? 0x0F : 0x00)});  // GS a n
        return report(aux, blockLength(f.block));

    case FN_INITIALISE:
        buildInitialisation(out, argument);
        return 1;

    case FN_CLEAR_BUFFER:
        put(out, {0x10, 0x05, 0x02});  // DLE ENQ 2
        return 1;

    case FN_STORED_IMAGE:
        // {image number, mode}: a value beyond the parameter byte would print
        // a different image, so nothing is printed.
        if (!pair || !fitsByte(pair[0]) || !fitsByte(pair[1]))
            return 0;
        put(out, {0x1C, 0x70, static_cast<unsigned char>(pair[0]),
                  static_cast<unsigned char>(pair[1])});  // FS p n m
        return 1;

    case FN_MARK_FEED:
        if (argument == 0) {
            put(out, {0x1B, 0x63, 0x30, 0x99});  // ESC c 0 n
            return 1;
        }
        if (argument == 8) {
            put(out, {0x1D, 0x0C});  // GS FF
            return 1;
        }
        return 0;

    case FN_DRAWER_PULSE:
        // argument: drawer 1 or 2; {on ms, off ms} in 2 ms units. Another
        // drawer number would pulse a drawer nobody asked for.
        if (!pair || (argument != 1 && argument != 2))
            return 0;
        put(out, {0x1B, 0x3D, 0x01});  // ESC = 1
        put(out, {0x1B, 0x70, static_cast<unsigned char>(argument - 1),
                  static_cast<unsigned char>(std::max(0, std::min(pair[0], 510)) / 2),
                  static_cast<unsigned char>(std::max(0, std::min(pair[1], 510)) / 2)});  // ESC p m t1 t2
        return 1;

    case FN_TALLY_REQUEST:
        if (!f.tallyRequest)
            return 0;
        put(out, {0x1D, 0x99, 0x42, 0x45, 0x92, 0x9A, 0x3E, 0xFF});
        return report(aux, 400);  // the longest statistics reply

    default:
        return 0;
    }
}

void CatalogueModel::buildInitialisation(MByteBuffer& out, int argument)
{
    // Zeros first, written from the start of the buffer: they complete any
    // half-received command parameter the printer may still be waiting for.
    out.set(0, static_cast<unsigned char>(0), 250);
    put(out, {0x1B, 0x4A, 0x00});  // ESC J 0
    if (argument == 1)
        put(out, {0x1B, 0x40});    // ESC @: reset
    put(out, {0x10, 0x05, 0x02});  // DLE ENQ 2: clear the receive buffer
    put(out, {0x1B, 0x3D, 0x01});  // ESC = 1
    put(out, {0x1B, 0x63, 0x33, 0x0F});  // ESC c 3 n: paper sensors for paper-end signals
    put(out, {0x1B, 0x63, 0x34, 0x00});  // ESC c 4 n: no sensor stops printing

    // GS P x y: horizontal and vertical motion units from the resolutions.
    if (family().resolutionForm == ResolutionForm::OneByte) {
        put(out, {0x1D, 0x50, static_cast<unsigned char>(horizontalDpi),
                  static_cast<unsigned char>(verticalDpi)});
    } else {
        put(out, {0x1D, 0x50, static_cast<unsigned char>(horizontalDpi & 0xFF),
                  static_cast<unsigned char>((horizontalDpi >> 8) & 0xFF),
                  static_cast<unsigned char>(verticalDpi & 0xFF),
                  static_cast<unsigned char>((verticalDpi >> 8) & 0xFF)});
    }
    put(out, {0x1D, 0x61, 0x0F});  // GS a 15: automatic status on
}
