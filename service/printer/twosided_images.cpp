// OposPrinter: the image files of two-sided printing.
//
// A file named by "TSTPreDefinedImage1" to "TSTPreDefinedImage25" (or by the back-image form of
// the print data) holds ready printer bytes that store a picture in the printer; its third byte
// is the picture's number there. The files go to the printer as they are, at its initialisation
// in print mode 3 and with the two-sided commands of the print data, followed by the commands
// that print the stored pictures.
#include "oposprinter.h"

#include <cstdio>
#include <memory>
#include <new>

#include "mexception.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// At most this much of an image file is used.
const int kImageFileLimit = 999999;
// Position of the picture's number in an image file.
const int kImageNumberByte = 2;
const int kImageSlots = 25;

class FileCloser {
public:
    explicit FileCloser(FILE* file) : m_file(file) {}
    ~FileCloser() { std::fclose(m_file); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILE* m_file;
};

} // namespace

MRefPtr<MByteBuffer> OposPrinter::buildBinFile(const std::wstring& fileName, int& imageNumber)
{
    const wchar_t* scope = L"Printer.buildBinFile";
    MRefPtr<MByteBuffer> out(new MByteBuffer());
    if (fileName.empty()) {
        imageNumber = -1;
        return out;
    }
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+File %ls", fileName.c_str());
    FILE* file = _wfopen(fileName.c_str(), L"rb");
    if (!file) throw new MOposException(OPOS_E_ILLEGAL, "fopn fail");
    FileCloser closer(file);

    // Zero-filled: a file shorter than three bytes has the number 0.
    std::unique_ptr<unsigned char[]> area(new (std::nothrow) unsigned char[kImageFileLimit]());
    if (!area) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"Heap malloc fail");
        throw new MOposException(OPOS_E_ILLEGAL, "Heap malloc fail");
    }
    const size_t length = std::fread(area.get(), 1, kImageFileLimit, file);
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"fread length is:%d",
                      static_cast<int>(length));
    if (length > 0) out->append(area.get(), 0, static_cast<int>(length));
    imageNumber = static_cast<signed char>(area[kImageNumberByte]);
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"the first three char is %x %x %x",
                      area[0], area[1], area[2]);
    return out;
}

MRefPtr<MByteBuffer> OposPrinter::buildStoredImageCommand(int imageNumber)
{
    MRefPtr<MByteBuffer> out(new MByteBuffer());
    if (imageNumber == -1) return out;
    const unsigned char command[] = {
        0x1F, 0x68,                                   // US h
        0x1F, 0x67, static_cast<unsigned char>(imageNumber),  // US g n: stored image n
        0x1D, 0x5E, 0x01, 0x00, 0x00,                 // GS ^: print it
        0x1F, 0x68,                                   // US h
    };
    out->append(command, 0, static_cast<int>(sizeof(command)));
    return out;
}

void OposPrinter::appendStoredBackImages(MByteBuffer& out)
{
    for (int i = 1; i <= kImageSlots; ++i) {
        const std::wstring& path = m_options.predefinedImages[i - 1];
        if (path.empty()) continue;
        int number = -1;
        MRefPtr<MByteBuffer> file = buildBinFile(path, number);
        m_storedImageNumbers[i] = number;
        out.append(*file);
    }
    for (int i = 1; i <= kImageSlots; ++i)
        out.append(*buildStoredImageCommand(m_storedImageNumbers[i]));
}

int OposPrinter::storedImageNumber(int slot) const
{
    if (slot < 0 || slot > kImageSlots) return -1;
    return m_storedImageNumbers[slot].load();
}
