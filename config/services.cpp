/*
 * Keeps the program's work outside its windows. It registers the printer service's event-log
 * source in the registry and deletes a printer's dated trace files, using the system's wildcard
 * search and then an exact name check. It builds the About texts from the version resource of the
 * library registered for the printer class; ReadFileVersion fills the block that
 * QueryVersionString then searches. For the halftone preview it loads Dithra.dll by path, converts
 * kPreviewSource into kPreviewResult in the same folder, and DibFile reads such a BMP into a
 * header and pixel buffer for GDI drawing.
 */
#include "services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devicestore.h"
#include "dithra.h"
#include "dithra_internal.h"
#include "mconfig.h"
#include "mstring.h"

namespace tillset {

const wchar_t* const kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\SOOstrel.posprinter";
const wchar_t* const kPrinterClassId = L"{9D4C2710-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kPreviewSource = L"FACE.bmp";
const wchar_t* const kPreviewResult = L"FACE_tempbinary.bmp";

namespace {

// Upper bound on the pixel buffer DibFile allocates: 64 << 20 = 67,108,864 bytes.
const size_t kLargestPicture = 64u << 20;

// Whether name is one of the trace writer's files for the configured name: the date as eight
// digits, then the name itself, then ".log". Only the writer's own century is looked for, as
// the pattern below asks the system for it.
bool isDatedLogOf(const std::wstring& name, const std::wstring& traceName)
{
    const size_t kDate = 8;
    const std::wstring tail = traceName + L".log";
    // The length test runs first, so the digit loop and substr stay in range; for "x1" the tail is
    // "x1.log" (6), so only 14-character names pass, and a 16-character "boxx1" file is refused.
    if (name.size() != kDate + tail.size() || name.compare(0, 2, L"20") != 0) return false;
    for (size_t i = 0; i < kDate; ++i) {
        if (name[i] < L'0' || name[i] > L'9') return false;
    }
    return mutil::equalsNoCase(name.substr(kDate), tail);
}

// Deletes the trace writer's dated files of traceName in folder. A device whose name ends in
// this one ("boxx1" and "x1") matches the system's pattern too, and keeps its files.
int deleteMatching(const std::wstring& folder, const std::wstring& traceName)
{
    int deleted = 0;
    WIN32_FIND_DATAW found;
    // For traceName "x1" the pattern is "20*x1.log" in folder.
    HANDLE search = FindFirstFileW((folder + L"20*" + traceName + L".log").c_str(), &found);
    // A missing folder or no match both give 0.
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::wstring name = found.cFileName;
        // The system's pattern matching also looks at short names; only real matches go.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isDatedLogOf(name, traceName))
            continue;
        // Files that cannot be deleted are skipped and not counted.
        if (DeleteFileW((folder + name).c_str())) ++deleted;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return deleted;
}

// The text in the ANSI code page, when every character has a form there.
bool ansiPath(const std::wstring& wide, std::string& narrow)
{
    // Characters with no ANSI form are replaced during conversion, so the round trip back to wide
    // text differs and the path is refused.
    narrow = mutil::toAnsi(wide);
    // Each ANSI byte yields at most one wide character, so one more than the byte count is always
    // room enough.
    std::wstring back(narrow.size() + 1, L'\0');
    const int chars = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                                          &back[0], static_cast<int>(back.size()));
    back.resize(chars > 0 ? static_cast<size_t>(chars) : 0);
    return !narrow.empty() && back == wide;
}

// Deleter for unique_ptr, so every early return in DibFile::load closes the file.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

} // namespace

bool registerEventLogSource()
{
    std::wstring folder;
    // Without an installation folder nothing is created in the registry.
    if (!mutil::readInstallFolder(folder, machineRoot())) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(machineRoot(), kEventSourceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring file = folder + L"Orbany.dll";
    // The size is in bytes and includes the terminating null.
    bool ok = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(file.c_str()),
                             static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t))) ==
              ERROR_SUCCESS;
    // TypesSupported is written only when EventMessageFile was; the key is closed either way.
    if (ok) {
        // 1 | 2 | 4 = 7.
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        ok = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

int deletePrinterLogs(const std::wstring& installFolder, const std::wstring& traceFile)
{
    const std::wstring base = mutil::completeFolder(installFolder);
    // No usable folder means nothing is searched.
    if (base.empty()) return 0;
    const std::wstring folder = base + L"Printerlog\\";
    int deleted = 0;
    // A name with wildcards or separators could widen the pattern or reach another folder, so it
    // is skipped; the shared trace name is still cleaned.
    if (!traceFile.empty() && traceFile.find_first_of(L"*?\\/:<>|\"") == std::wstring::npos)
        deleted += deleteMatching(folder, traceFile);
    deleted += deleteMatching(folder, L"VELKOposTrace");
    return deleted;
}

// ---- About ---------------------------------------------------------------------------------

std::wstring GetInprocServerPath(const std::wstring& classId)
{
    mutil::MRegKey key;
    std::wstring path;
    // The empty name reads the key's default value.
    if (!key.open(classesRoot(), L"CLSID\\" + classId + L"\\InprocServer32", mutil::REGKEY_READ) ||
        !key.getString(L"", path))
        return L"";
    return path;
}

bool ReadFileVersion(const std::wstring& path, unsigned long long& fileVersion,
                     unsigned long long& productVersion, std::vector<BYTE>& block)
{
    block.clear();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    // A size of 0 means no version resource or an unreadable file.
    if (size == 0) return false;
    block.assign(size, 0);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        !fixed || length < sizeof(VS_FIXEDFILEINFO)) {
        block.clear();
        return false;
    }
    // Most significant double word high: MS 0x00010002 and LS 0x00030004 give 0x0001000200030004.
    fileVersion = (static_cast<unsigned long long>(fixed->dwFileVersionMS) << 32) |
                  fixed->dwFileVersionLS;
    productVersion = (static_cast<unsigned long long>(fixed->dwProductVersionMS) << 32) |
                     fixed->dwProductVersionLS;
    return true;
}

std::wstring QueryVersionString(const std::vector<BYTE>& block, const std::wstring& name,
                                int language)
{
    if (block.empty()) return L"";
    void* data = const_cast<BYTE*>(block.data());
    WORD* pairs = nullptr;
    UINT bytes = 0;
    // The Translation value is an array of WORD pairs (language, code page); under 4 bytes there
    // is not one whole pair.
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs),
                        &bytes) ||
        !pairs || bytes < 4)
        return L"";
    // bytes / 2 counts WORDs and the step is 2, so index + 1 stays inside: 8 bytes gives the pairs
    // at 0 and 2.
    for (UINT index = 0; index + 1 < bytes / 2; index += 2) {
        if (language >= 0 && pairs[index] != language) continue;
        std::wstring query;
        // Language and code page are printed as four hex digits each, forming the StringFileInfo
        // table name.
        mutil::formatW(query, L"\\StringFileInfo\\%04x%04x\\%ls", pairs[index], pairs[index + 1],
                       name.c_str());
        wchar_t* text = nullptr;
        UINT chars = 0;
        if (VerQueryValueW(data, query.c_str(), reinterpret_cast<void**>(&text), &chars) && text)
            return std::wstring(text, wcsnlen(text, chars));
    }
    return L"";
}

bool readAboutTexts(AboutTexts& texts)
{
    const std::wstring path = GetInprocServerPath(kPrinterClassId);
    if (path.empty()) return false;
    unsigned long long fileVersion = 0;
    unsigned long long productVersion = 0;
    std::vector<BYTE> block;
    if (!ReadFileVersion(path, fileVersion, productVersion, block)) return false;
    // Taking the value 0x0001000200030004 from above, ms = 0x00010002 and ls = 0x00030004, so
    // release reads "1.2.3" and compliance "1.2"; the low word of ls is not shown.
    const DWORD ms = static_cast<DWORD>(fileVersion >> 32);
    const DWORD ls = static_cast<DWORD>(fileVersion);
    mutil::formatW(texts.release, L"VELK OPOS Release %u.%u.%u", HIWORD(ms), LOWORD(ms),
                   HIWORD(ls));
    mutil::formatW(texts.compliance, L"OPOS Service Object Compliance %u.%u", HIWORD(ms),
                   LOWORD(ms));
    // Language -1 takes the first translation that has a PrivateBuild string.
    texts.released = QueryVersionString(block, L"PrivateBuild", -1);
    if (texts.released.empty()) texts.released = L"Released:  ----";
    return true;
}

// ---- halftone preview -----------------------------------------------------------------------

std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A full buffer means the path may be cut, so it is doubled: 260, 520, 1040 and so on,
        // giving up at 32768 characters.
        const DWORD chars = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (chars == 0) return L"";
        if (chars < path.size()) {
            path.resize(chars);
            break;
        }
        if (path.size() >= 32768) return L"";
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    // The folder keeps its trailing separator so file names can be appended directly.
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

int runHalftonePreview(const std::wstring& folder, int method, int contrast, int brightness,
                       int threshold)
{
    std::string source;
    std::string destination;
    // The converter takes narrow paths, so both must have an exact ANSI form.
    if (folder.empty() || !ansiPath(folder + kPreviewSource, source) ||
        !ansiPath(folder + kPreviewResult, destination))
        return kPreviewNotRun;
    HMODULE library = LoadLibraryW((folder + L"Dithra.dll").c_str());
    if (!library) return kPreviewNotRun;
    int result = kPreviewNotRun;
    auto convert = reinterpret_cast<BmpHalftoneProcFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "BmpHalftoneProc")));
    if (convert)
        result = convert(source.c_str(), method, contrast, brightness, threshold,
                         destination.c_str());
    // The library is released after each conversion; nothing is held between previews.
    FreeLibrary(library);
    return result;
}

bool DibFile::load(const std::wstring& path)
{
    // Cleared first, so any failed load leaves the object invalid.
    m_info.clear();
    m_bits.clear();
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
    if (!file) return false;
    dithra::BmpLayout layout;
    const dithra::LayoutStatus status = dithra::readLayout(file.get(), layout);
    // Rows stored from the top: no converter takes them, but a picture with all its rows is sound.
    const bool topDown = status == dithra::LayoutStatus::NegativeHeight && layout.topDown &&
                         layout.neededBytes() <= layout.fileSize;
    if (status != dithra::LayoutStatus::Ok && !topDown) return false;
    // Computed in 64 bits and capped before anything is allocated.
    const unsigned long long rows = layout.rowBytes * static_cast<unsigned long long>(layout.height);
    if (rows > kLargestPicture) return false;

    // Each palette entry takes 4 bytes after the header.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 4u * layout.paletteEntries, 0);
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = layout.width;
    // The negative height is restored so GDI draws rows from the top.
    header->biHeight = topDown ? -layout.height : layout.height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(layout.bitsPerPixel);
    header->biCompression = BI_RGB;
    header->biClrUsed = layout.paletteEntries;
    std::vector<BYTE> bits(static_cast<size_t>(rows), 0);
    // The last row may lack its padding in the file; the buffer holds it whole.
    const size_t present = static_cast<size_t>(
        std::min<unsigned long long>(rows, layout.fileSize - layout.pixelOffset));
    if (_fseeki64(file.get(), static_cast<__int64>(layout.paletteOffset), SEEK_SET) != 0 ||
        std::fread(info.data() + sizeof(BITMAPINFOHEADER), 1, 4u * layout.paletteEntries,
                   file.get()) != 4u * layout.paletteEntries ||
        _fseeki64(file.get(), static_cast<__int64>(layout.pixelOffset), SEEK_SET) != 0 ||
        std::fread(bits.data(), 1, present, file.get()) != present)
        return false;
    // The members are replaced only after every read succeeded.
    m_info.swap(info);
    m_bits.swap(bits);
    return true;
}

int DibFile::width() const
{
    return valid() ? info()->bmiHeader.biWidth : 0;
}

int DibFile::height() const
{
    // Rows stored from the top have a negative height in the header.
    return valid() ? std::abs(static_cast<int>(info()->bmiHeader.biHeight)) : 0;
}

int DibFile::bitsPerPixel() const
{
    return valid() ? info()->bmiHeader.biBitCount : 0;
}

void DibFile::draw(HDC dc, const RECT& rect) const
{
    if (!valid()) return;
    const int oldMode = SetStretchBltMode(dc, HALFTONE);
    // GDI expects the brush origin to be reset after switching to HALFTONE; the previous mode is
    // restored after drawing.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0,
                  width(), height(), bits(), info(), DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(dc, oldMode);
}

} // namespace tillset
