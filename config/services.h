// What Tillset does outside its windows: the event-log source, the trace files of a deleted
// printer, the version texts of the installed service library and the halftone preview files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tillset {

extern const wchar_t* const kEventSourceKey;  // under the machine root

// Registers the event-log source of the printer service: "EventMessageFile" (REG_EXPAND_SZ,
// the installation folder + "Orbany.dll") and "TypesSupported" 7. Silent; false when any
// step failed.
bool registerEventLogSource();

// Deletes the date-stamped trace files of a printer entry from installFolder\Printerlog\: the
// names that are a date of eight digits (of this century, "20" first) followed by exactly
// traceFile or "VELKOposTrace", then ".log". Without an installation folder nothing is
// deleted; a trace file name that is empty or holds wildcards or path separators adds no
// pattern of its own. Returns the number of files deleted.
int deletePrinterLogs(const std::wstring& installFolder, const std::wstring& traceFile);

// ---- About ---------------------------------------------------------------------------------

extern const wchar_t* const kPrinterClassId;

// The default value of CLSID\<classId>\InprocServer32 under the classes root; empty when the
// key or the value is missing.
std::wstring GetInprocServerPath(const std::wstring& classId);
// The fixed file information's file and product versions (most significant double word high)
// and the whole version block.
bool ReadFileVersion(const std::wstring& path, unsigned long long& fileVersion,
                     unsigned long long& productVersion, std::vector<BYTE>& block);
// The first string of that name over the block's translations; with language 0 or more, the
// first of that language. Empty when none.
std::wstring QueryVersionString(const std::vector<BYTE>& block, const std::wstring& name,
                                int language);

struct AboutTexts {
    std::wstring release;     // group box 1029
    std::wstring released;    // static 1030
    std::wstring compliance;  // static 1031
};
// False when the library is not registered or has no version resource: the page keeps its
// resource texts.
bool readAboutTexts(AboutTexts& texts);

// ---- halftone preview -----------------------------------------------------------------------

// The folder of the running program, ending in a backslash; empty on failure.
std::wstring programFolder();

extern const wchar_t* const kPreviewSource;  // "FACE.bmp"
extern const wchar_t* const kPreviewResult;  // "FACE_tempbinary.bmp"

// Loads Dithra.dll from folder, converts folder\FACE.bmp into folder\FACE_tempbinary.bmp and
// releases the library. The conversion's result, or kPreviewNotRun when the library, its
// export or an ANSI form of a path is missing.
const int kPreviewNotRun = -1000;
int runHalftonePreview(const std::wstring& folder, int method, int contrast, int brightness,
                       int threshold);

// A BMP file read whole and checked the way Dithra checks its sources, ready for GDI.
class DibFile {
public:
    // False (and nothing held) when the file cannot be read or is no picture Dithra converts.
    bool load(const std::wstring& path);
    bool valid() const { return !m_info.empty(); }
    int width() const;
    int height() const;  // rows, whichever way they are stored
    int bitsPerPixel() const;
    // Rows stored from the top (a negative height): drawn, but not converted by Dithra.
    bool topDown() const { return valid() && info()->bmiHeader.biHeight < 0; }
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(m_info.data()); }
    const BYTE* bits() const { return m_bits.data(); }
    // Stretched over rect with the halftone stretch mode.
    void draw(HDC dc, const RECT& rect) const;

private:
    std::vector<BYTE> m_info;  // header and colour table
    std::vector<BYTE> m_bits;  // every row, padding included
};

} // namespace tillset
