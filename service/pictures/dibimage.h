// DibImage: one BMP picture held in memory, read from a file or from the bytes of a print call,
// checked so that the platform's stretch never reads past what was loaded.
//
// The data kept is the file after its 14-byte file header: the info header, the colour table and
// the pixels, as stored. The pixels are found from the info header (header size plus colour
// table), never from the file header's pixel offset.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class DibImage {
public:
    // Why a load failed.
    enum Error {
        ERROR_NONE = 0,
        ERROR_OPEN = 1,    // the file cannot be opened
        ERROR_SIZE = 2,    // shorter than its headers say, or a size field out of range
        ERROR_FORMAT = 3,  // no "BM", or a header that describes no picture this code draws
    };

    DibImage();
    ~DibImage();
    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    // Both forget what was held first; on failure nothing is held and error says why.
    bool loadFile(const std::wstring& path, int& error);
    // One byte per character: the low 8 bits.
    bool loadMemory(const std::wstring& text, int& error);
    void clear();

    bool isLoaded() const { return !m_data.empty(); }
    int dataSize() const { return m_dataSize; }
    int width() const { return m_width; }
    // Negative for a picture stored top row first.
    int height() const { return m_height; }
    int rowCount() const { return m_height < 0 ? -m_height : m_height; }
    int bitCount() const { return m_bitCount; }
    int colourCount() const { return m_colourCount; }
    int compression() const { return m_compression; }

    // What the platform's stretch takes: a plain 40-byte info header with the picture's colour
    // table (or colour masks), and the pixels.
    const BITMAPINFO* info() const
    {
        return reinterpret_cast<const BITMAPINFO*>(m_info.data());
    }
    const unsigned char* pixels() const { return m_pixels; }

private:
    // Room for the data after the file header; false (error 2) when there is none.
    bool allocate(int dataSize, int& error);
    // The data read: its size kept and its headers examined; false, with nothing held, when
    // they describe no picture.
    bool takeLoaded(int dataSize, int& error);
    // Checks the info header of m_data and works out the picture's fields; the error, or 0.
    int examine();

    int m_dataSize;
    std::vector<unsigned char> m_data;
    const unsigned char* m_pixels;
    int m_colourCount;
    int m_compression;
    int m_width;
    int m_height;
    int m_bitCount;
    std::vector<unsigned char> m_info;
};
