// DibImage: loading a BMP picture and checking that its headers describe what was loaded.
//
// The headers come from the application (a file it names, or the bytes of PrintMemoryBitmap), so
// every size in them is checked against the bytes actually there before anything is allocated or
// handed to the platform: a width, height or colour count that does not fit, or pixels that
// would lie past the end, make the picture a bad one rather than a read past the buffer.
#include "dibimage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace {

const int kFileHeaderBytes = 14;
const int kShortestInfoHeader = 16;
const int kInfoHeaderBytes = 40;
// From this size on, an info header holds the colour masks itself.
const int kHeaderWithMasks = 52;
const int kMaskBytes = 12;

uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

unsigned le16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

bool isBm(const unsigned char* header)
{
    return header[0] == 'B' && header[1] == 'M';
}

// The bytes after the file header that its size field announces; false when the field is below
// the header's own size or beyond what an int counts.
bool announcedDataSize(const unsigned char* header, int& dataSize)
{
    const uint32_t fileSize = le32(header + 2);
    if (fileSize < static_cast<uint32_t>(kFileHeaderBytes) ||
        fileSize - kFileHeaderBytes > static_cast<uint32_t>(INT_MAX))
        return false;
    dataSize = static_cast<int>(fileSize - kFileHeaderBytes);
    return true;
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

bool readExactly(HANDLE file, unsigned char* out, int count)
{
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(file, out, static_cast<DWORD>(count), &got, nullptr) || got == 0)
            return false;
        out += got;
        count -= static_cast<int>(got);
    }
    return true;
}

} // namespace

DibImage::DibImage()
    : m_dataSize(0), m_pixels(nullptr), m_colourCount(0), m_compression(0), m_width(0),
      m_height(0), m_bitCount(0)
{
}

DibImage::~DibImage()
{
    clear();
}

void DibImage::clear()
{
    std::vector<unsigned char>().swap(m_data);
    std::vector<unsigned char>().swap(m_info);
    m_dataSize = 0;
    m_pixels = nullptr;
    m_colourCount = 0;
    m_compression = 0;
    m_width = 0;
    m_height = 0;
    m_bitCount = 0;
}

bool DibImage::loadFile(const std::wstring& path, int& error)
{
    clear();
    error = ERROR_NONE;
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (path.empty() || file.get() == INVALID_HANDLE_VALUE) {
        error = ERROR_OPEN;
        return false;
    }
    unsigned char header[kFileHeaderBytes];
    if (!readExactly(file.get(), header, kFileHeaderBytes)) {
        error = ERROR_SIZE;
        return false;
    }
    if (!isBm(header)) {
        error = ERROR_FORMAT;
        return false;
    }
    int dataSize = 0;
    LARGE_INTEGER fileBytes;
    // The size field is the file's word: nothing is allocated for bytes the file does not have.
    if (!announcedDataSize(header, dataSize) || !GetFileSizeEx(file.get(), &fileBytes) ||
        fileBytes.QuadPart - kFileHeaderBytes < dataSize) {
        error = ERROR_SIZE;
        return false;
    }
    if (!allocate(dataSize, error)) return false;
    if (dataSize > 0 && !readExactly(file.get(), m_data.data(), dataSize)) {
        clear();
        error = ERROR_SIZE;
        return false;
    }
    return takeLoaded(dataSize, error);
}

bool DibImage::loadMemory(const std::wstring& text, int& error)
{
    clear();
    error = ERROR_NONE;
    if (text.size() < static_cast<size_t>(kFileHeaderBytes)) {
        error = ERROR_SIZE;
        return false;
    }
    unsigned char header[kFileHeaderBytes];
    for (int i = 0; i < kFileHeaderBytes; ++i)
        header[i] = static_cast<unsigned char>(text[static_cast<size_t>(i)] & 0xFF);
    if (!isBm(header)) {
        error = ERROR_FORMAT;
        return false;
    }
    int dataSize = 0;
    if (!announcedDataSize(header, dataSize) ||
        text.size() - kFileHeaderBytes < static_cast<size_t>(dataSize)) {
        error = ERROR_SIZE;
        return false;
    }
    if (!allocate(dataSize, error)) return false;
    for (int i = 0; i < dataSize; ++i)
        m_data[static_cast<size_t>(i)] =
            static_cast<unsigned char>(text[static_cast<size_t>(kFileHeaderBytes + i)] & 0xFF);
    return takeLoaded(dataSize, error);
}

bool DibImage::allocate(int dataSize, int& error)
{
    try {
        m_data.resize(static_cast<size_t>(dataSize));
    } catch (const std::bad_alloc&) {
        clear();
        error = ERROR_SIZE;
        return false;
    }
    return true;
}

bool DibImage::takeLoaded(int dataSize, int& error)
{
    m_dataSize = dataSize;
    error = examine();
    if (error != ERROR_NONE) clear();
    return error == ERROR_NONE;
}

int DibImage::examine()
{
    const uint64_t size = m_data.size();
    const unsigned char* d = m_data.data();
    const uint32_t headerSize = size >= 4 ? le32(d) : 0;
    if (headerSize < static_cast<uint32_t>(kShortestInfoHeader)) return ERROR_FORMAT;
    if (headerSize > size) return ERROR_SIZE;

    const int32_t width = static_cast<int32_t>(le32(d + 4));
    const int32_t height = static_cast<int32_t>(le32(d + 8));
    const int bitCount = static_cast<int>(le16(d + 14));
    const uint32_t compression = headerSize >= 20 ? le32(d + 16) : BI_RGB;

    // A picture has columns and rows; the platform draws these depths and forms.
    if (width <= 0 || height == 0 || height == INT_MIN) return ERROR_FORMAT;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return ERROR_FORMAT;
    const bool runLength = compression == BI_RLE8 || compression == BI_RLE4;
    if (!(compression == BI_RGB || (compression == BI_RLE8 && bitCount == 8) ||
          (compression == BI_RLE4 && bitCount == 4) ||
          (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32))))
        return ERROR_FORMAT;
    // Run-length pictures are stored bottom row first.
    if (runLength && height < 0) return ERROR_FORMAT;

    uint64_t tableBytes = 0;
    uint32_t colours = 0;
    const unsigned char* masks = nullptr;
    if (bitCount < 16) {
        const uint32_t full = 1u << bitCount;
        const uint32_t used = headerSize >= 36 ? le32(d + 32) : 0;
        // More colours than the depth can index: no table of that length belongs to the picture.
        if (used > full) return ERROR_FORMAT;
        colours = used != 0 ? used : full;
        tableBytes = 4ull * colours;
    } else if (compression == BI_BITFIELDS) {
        if (headerSize >= static_cast<uint32_t>(kHeaderWithMasks)) {
            masks = d + kInfoHeaderBytes;
        } else {
            tableBytes = kMaskBytes;
            masks = d + headerSize;
        }
    }
    const uint64_t tableEnd = headerSize + tableBytes;
    if (tableEnd > size) return ERROR_SIZE;
    const uint64_t available = size - tableEnd;

    uint32_t imageSize = 0;
    if (runLength) {
        // The platform reads as many bytes as the header announces.
        imageSize = headerSize >= 24 ? le32(d + 20) : 0;
        if (imageSize == 0) return ERROR_FORMAT;
        if (imageSize > available) return ERROR_SIZE;
    } else {
        const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
        if (stride * rows > available) return ERROR_SIZE;
    }

    // The header the platform gets: the plain form, whatever form the picture came with.
    const size_t entries = masks ? kMaskBytes : static_cast<size_t>(4 * colours);
    std::vector<unsigned char> info(sizeof(BITMAPINFOHEADER) + entries, 0);
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(bitCount);
    h->biCompression = compression;
    h->biSizeImage = imageSize;
    h->biClrUsed = colours;
    if (masks)
        std::copy(masks, masks + kMaskBytes, info.begin() + sizeof(BITMAPINFOHEADER));
    else if (colours)
        std::copy(d + headerSize, d + tableEnd, info.begin() + sizeof(BITMAPINFOHEADER));

    m_info.swap(info);
    m_pixels = d + tableEnd;
    m_colourCount = static_cast<int>(colours);
    m_compression = static_cast<int>(compression);
    m_width = width;
    m_height = height;
    m_bitCount = bitCount;
    return ERROR_NONE;
}
