// MByteBuffer: the growable byte array that carries every command, reply and
// block of print data. Reference counted (hand it between threads through a
// mutil::MRefPtr<MByteBuffer>), but without a lock of its own: one thread
// writes it at a time.
//
// Index and count arguments are signed ints. A negative one, an index past
// the allowed limit, or a range whose end does not fit in an int raises
// mutil::MArgumentException (thrown by pointer) with the operation's scope
// ("MByteBuffer.get", "MByteBuffer.set", ...) and code 66.
//
// Writing (set/append) from index for count bytes:
//  - the capacity grows to end + end/4 when end >= 100, else end + 10;
//  - bytes between the old length and index (a write that starts beyond the
//    length) are zeroed, so nothing uninitialised ever reaches a printer;
//  - the length becomes end when end is larger; when end is smaller it
//    becomes end only while shrinking is allowed (the default), otherwise the
//    write overwrites in place.
#pragma once

#include <string>

#include "mrefptr.h"

namespace mutil {
class MTrace;

// Upper-case hexadecimal digit of the low 4 bits of value.
char hexDigit(int value);
} // namespace mutil

class MByteBuffer : public mutil::MClassBase {
public:
    MByteBuffer();
    // length = capacity = size; the bytes are zeroed.
    explicit MByteBuffer(int size);
    MByteBuffer(const void* bytes, int count);
    MByteBuffer(const MByteBuffer& other);
    // One byte per character: its low 8 bits.
    explicit MByteBuffer(const std::wstring& text);
    ~MByteBuffer();

    MByteBuffer& operator=(const MByteBuffer&) = delete;

    void clear();
    bool isEmpty() const { return m_length == 0; }
    bool hasData() const { return m_length != 0; }
    int getLength() const { return m_length; }
    int getCapacity() const { return m_capacity; }
    unsigned char* getData() const { return m_data; }

    void setShrinkAllowed(bool allowed) { m_shrinkAllowed = allowed ? 1 : 0; }
    bool isShrinkAllowed() const { return m_shrinkAllowed != 0; }

    // Sets the length (also lower, whatever shrinking allows); the capacity is
    // raised to exactly length when smaller. New bytes are zeroed.
    void setLen(int length);

    // Reading: index must lie in 0..length-1 unless said otherwise.
    unsigned char get(int index) const;
    int get(int index, char* out) const;  // stores the byte, returns 1
    // Copies min(count, length - index) bytes to destination + offset and
    // returns that number (0 when below 1; index may equal or exceed length).
    int get(int index, void* destination, int destinationOffset, int count) const;
    wchar_t getChar(int index) const;  // 0..255
    int getInt(int index) const;       // 4 bytes, little-endian
    // One character per byte: min(count, length - index) of them.
    int get(int index, std::wstring& out, int count) const;
    int get(int index, std::wstring& out) const;

    // Writing (see the rules at the top).
    void set(int index, unsigned char value, int count);
    void set(int index, unsigned char value);
    // Nothing at all when source is null or count < 1.
    void set(int index, const void* source, int sourceOffset, int count);
    void set(const void* source, int count);
    // count is limited to source.getLength() - sourceOffset.
    void set(int index, const MByteBuffer& source, int sourceOffset, int count);
    void set(const MByteBuffer& source, int count);
    void set(const MByteBuffer& source);
    void set(unsigned char value);
    // One byte (low 8 bits) per character; count limited to the text.
    void set(int index, const std::wstring& text, int sourceOffset, int count);

    void append(const void* source, int offset, int count);
    void append(const MByteBuffer& source, int offset, int count);
    void append(const MByteBuffer& source);
    void append(unsigned char value);
    void append(unsigned char value, int count);
    void append(const std::wstring& text);
    void appendInt(int value);

    // "%d bytes" (whole length), then rows of 16 bytes:
    // "\r\n  000: 41 42 0A  |AB.|", "..." when cut at maxBytes.
    void hexDump(std::string& out, int maxBytes) const;  // appends
    void hexDump(std::string& out) const;                // replaces
    std::wstring toString() const;                       // dump of at most 32 bytes

    // Bytes a trace dump is to show (defined with the trace logger).
    int dumpLength(mutil::MTrace* trace, int level, int max) const;

    static void copyBytes(const void* source, int sourceOffset, void* destination,
                          int destinationOffset, int count);

private:
    void checkRange(int index, int count, const char* scope) const;
    void reserveFor(int end, const char* scope);
    void finishWrite(int end);
    void writeBytes(int index, const unsigned char* source, int count);

    unsigned char* m_data;
    int m_shrinkAllowed;
    int m_length;
    int m_capacity;
};
