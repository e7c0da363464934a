// Dithra: converts uncompressed BMP files into 8-bit gray or 1-bit halftone BMP files.
//
// Callers load Dithra.dll at run time and look the exports up by their plain names, so the
// calling convention below is part of the contract: every caller declares its function
// pointers through the types in this header.
#pragma once

#if defined(_WIN32)
#define DITHRA_CALL __stdcall
#else
#define DITHRA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of both exports. The names exported are the plain ones (see Dithra.def).
enum DithraResult {
    DITHRA_OK = 0,
    DITHRA_BAD_ARGUMENT = 1,
    DITHRA_BAD_FORMAT = 2,
    DITHRA_CANNOT_OPEN = 3,
    DITHRA_CONVERT_FAILED = -1,
    DITHRA_HEADER_CHANGED = -2
};

// Halftone methods of BmpHalftoneProc.
enum BmpHalftoneMethod {
    BMP_HALFTONE_THRESHOLD = 0,
    BMP_HALFTONE_BAYER8 = 1,
    BMP_HALFTONE_BAYER16 = 2,
    BMP_HALFTONE_ERROR_DIFFUSION = 3
};

// Writes the 8-bit gray picture of `source` to `destination`.
int DITHRA_CALL BmpGrayProc(const char* source, int contrast, int brightness,
                            const char* destination);

// Writes the 1-bit halftone picture of `source` to `destination`; a 1-bit source is copied.
// `threshold` is used by method 0 only.
int DITHRA_CALL BmpHalftoneProc(const char* source, int method, int contrast, int brightness,
                                int threshold, const char* destination);

typedef int(DITHRA_CALL* BmpGrayProcFn)(const char*, int, int, const char*);
typedef int(DITHRA_CALL* BmpHalftoneProcFn)(const char*, int, int, int, int, const char*);

#ifdef __cplusplus
}
#endif
