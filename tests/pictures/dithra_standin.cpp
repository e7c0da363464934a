// A stand-in of Dithra.dll for the bitmap tests: it answers every conversion with success and
// writes nothing, so whatever a printer object then reads as the result of the conversion was not
// made by it.
#include "dithra.h"

extern "C" int DITHRA_CALL BmpGrayProc(const char*, int, int, const char*)
{
    return DITHRA_OK;
}

extern "C" int DITHRA_CALL BmpHalftoneProc(const char*, int, int, int, int, const char*)
{
    return DITHRA_OK;
}
