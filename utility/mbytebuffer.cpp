/*
 * Keeps one heap array of m_capacity bytes, of which the first m_length are the content. A write
 * that goes ahead runs checkRange, then reserveFor to grow, zero-fills any gap before the index,
 * copies, and lets finishWrite settle the length under m_shrinkAllowed. Each append is a write at
 * index m_length. Reads check against m_length, never the capacity. Bad arguments end in
 * argumentError, which always throws.
 */
#include "mbytebuffer.h"

#include <climits>
#include <cstring>

#include "mexception.h"
#include "mstring.h"

namespace {

const int kArgumentCode = 66;

[[noreturn]] void argumentError(const char* scope)
{
    throw new mutil::MArgumentException(scope, nullptr, kArgumentCode);
}

// Storage is always zero-filled when allocated, so no byte inside the
// capacity is ever uninitialised, whatever later writes skip.
unsigned char* allocate(int size)
{
    // Zero or a negative size gives a null pointer, not an empty array, so m_data stays null while
    // the capacity is 0.
    return size > 0 ? new unsigned char[size]() : nullptr;
}

} // namespace

char mutil::hexDigit(int value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

// Every other constructor delegates here, so none of them copies another buffer's shrink setting.
MByteBuffer::MByteBuffer() : m_data(nullptr), m_shrinkAllowed(1), m_length(0), m_capacity(0) {}

MByteBuffer::MByteBuffer(int size) : MByteBuffer()
{
    if (size > 0) {
        m_data = allocate(size);
        m_length = m_capacity = size;
    }
}

MByteBuffer::MByteBuffer(const void* bytes, int count) : MByteBuffer()
{
    // A null source or a count below 1 leaves an empty buffer without storage instead of raising
    // an error.
    if (bytes && count > 0) {
        m_data = allocate(count);
        std::memcpy(m_data, bytes, count);
        m_length = m_capacity = count;
    }
}

// Only the other buffer's length is copied, so spare capacity is dropped and the copy's capacity
// equals its length.
MByteBuffer::MByteBuffer(const MByteBuffer& other) : MByteBuffer(other.m_data, other.m_length) {}

MByteBuffer::MByteBuffer(const std::wstring& text) : MByteBuffer()
{
    append(text);
}

MByteBuffer::~MByteBuffer()
{
    delete[] m_data;
}

void MByteBuffer::clear()
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

void MByteBuffer::setLen(int length)
{
    if (length < 0) argumentError("MByteBuffer.setLen");
    // Grows to exactly length, without reserveFor's slack; the old bytes are copied and the rest
    // of the new array is already zero.
    if (length > m_capacity) {
        unsigned char* grown = allocate(length);
        if (m_length > 0) std::memcpy(grown, m_data, m_length);
        delete[] m_data;
        m_data = grown;
        m_capacity = length;
    }
    // Raising the length within the capacity must not bring back bytes that
    // were cut off before.
    if (length > m_length) std::memset(m_data + m_length, 0, length - m_length);
    m_length = length;
}

// ---- reading ----------------------------------------------------------------

unsigned char MByteBuffer::get(int index) const
{
    if (index < 0 || index >= m_length) argumentError("MByteBuffer.get");
    return m_data[index];
}

int MByteBuffer::get(int index, char* out) const
{
    unsigned char value = get(index);
    if (!out) argumentError("MByteBuffer.get");
    *out = static_cast<char>(value);
    return 1;
}

int MByteBuffer::get(int index, void* destination, int destinationOffset, int count) const
{
    if (index < 0 || destinationOffset < 0 || count < 0) argumentError("MByteBuffer.get");
    // n goes negative when index is past the length, e.g. length 10 and index 12 give -2, so 0 is
    // returned before destination is touched.
    int n = count < m_length - index ? count : m_length - index;
    if (n < 1) return 0;
    if (!destination) argumentError("MByteBuffer.get");
    std::memcpy(static_cast<unsigned char*>(destination) + destinationOffset, m_data + index, n);
    return n;
}

wchar_t MByteBuffer::getChar(int index) const
{
    if (index < 0 || index >= m_length) argumentError("MByteBuffer.getChar");
    return static_cast<wchar_t>(m_data[index]);
}

int MByteBuffer::getInt(int index) const
{
    // All four bytes must lie inside the length: length 10 allows index 6 at most, and a buffer
    // under 4 bytes refuses every index.
    if (index < 0 || index > m_length - 4) argumentError("MByteBuffer.getInt");
    int value;
    std::memcpy(&value, m_data + index, sizeof value);
    return value;
}

int MByteBuffer::get(int index, std::wstring& out, int count) const
{
    if (index < 0 || count < 0) argumentError("MByteBuffer.get");
    int n = count < m_length - index ? count : m_length - index;
    if (n < 0) n = 0;
    out.resize(n);
    for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(m_data[index + i]);
    return n;
}

int MByteBuffer::get(int index, std::wstring& out) const
{
    if (index < 0) argumentError("MByteBuffer.get");
    return get(index, out, m_length - index > 0 ? m_length - index : 0);
}

// ---- writing ----------------------------------------------------------------

// Negative arguments and ranges whose end does not fit in an int are refused.
void MByteBuffer::checkRange(int index, int count, const char* scope) const
{
    if (index < 0 || count < 0) argumentError(scope);
    // Summed in 64 bits so index 2,000,000,000 plus count 200,000,000 is refused instead of
    // wrapping to a negative end.
    if (static_cast<long long>(index) + count > INT_MAX) argumentError(scope);
}

// Makes room for end bytes. The source of a write may lie inside this very
// buffer, so the old storage is only freed by the caller, after the copy.
void MByteBuffer::reserveFor(int end, const char* scope)
{
    if (end <= m_capacity) return;
    // Example: end 200 gives capacity 250 and end 40 gives 50, so a run of small appends does not
    // reallocate on every byte.
    long long wanted = end >= 100 ? static_cast<long long>(end) + static_cast<long long>(end) * 25 / 100
                                  : static_cast<long long>(end) + 10;
    // The slack alone can exceed INT_MAX, e.g. end 2,000,000,000 wants 2,500,000,000 and is
    // refused even though the end itself fits.
    if (wanted > INT_MAX) argumentError(scope);
    unsigned char* grown = allocate(static_cast<int>(wanted));
    if (m_length > 0) std::memcpy(grown, m_data, m_length);
    // The old array is not freed here; writeBytes and set keep its pointer and delete it
    // themselves.
    m_data = grown;
    m_capacity = static_cast<int>(wanted);
}

void MByteBuffer::finishWrite(int end)
{
    // With length 50, writing 10 bytes at 0 leaves length 10 while shrinking is allowed and 50
    // otherwise; an end past 50 always extends the length.
    if (end > m_length || (end < m_length && m_shrinkAllowed)) m_length = end;
}

// Copies count bytes (already checked) from source to index, growing first.
void MByteBuffer::writeBytes(int index, const unsigned char* source, int count)
{
    const int end = index + count;
    unsigned char* old = m_data;
    reserveFor(end, "MByteBuffer.set");
    // A write that starts beyond the length must not leave stale bytes in
    // the gap: they would be sent to the printer.
    if (index > m_length) std::memset(m_data + m_length, 0, index - m_length);
    // memmove because source may point into this buffer, even into the range being written.
    if (count > 0) std::memmove(m_data + index, source, count);
    // Freed only after the copy, as source may point into the old array.
    if (old != m_data) delete[] old;
    // Even a zero-byte write that starts past the length extends the length to index, over a
    // zero-filled gap.
    finishWrite(end);
}

void MByteBuffer::set(int index, unsigned char value, int count)
{
    checkRange(index, count, "MByteBuffer.set");
    const int end = index + count;
    unsigned char* old = m_data;
    reserveFor(end, "MByteBuffer.set");
    if (old != m_data) delete[] old;
    if (index > m_length) std::memset(m_data + m_length, 0, index - m_length);
    if (count > 0) std::memset(m_data + index, value, count);
    finishWrite(end);
}

void MByteBuffer::set(int index, unsigned char value)
{
    set(index, value, 1);
}

void MByteBuffer::set(int index, const void* source, int sourceOffset, int count)
{
    // Returns before any check, so a null source or a count below 1 passes silently even with a
    // negative index or offset.
    if (!source || count < 1) return;
    if (sourceOffset < 0) argumentError("MByteBuffer.set");
    checkRange(index, count, "MByteBuffer.set");
    writeBytes(index, static_cast<const unsigned char*>(source) + sourceOffset, count);
}

void MByteBuffer::set(const void* source, int count)
{
    set(0, source, 0, count);
}

void MByteBuffer::set(int index, const MByteBuffer& source, int sourceOffset, int count)
{
    if (sourceOffset < 0 || sourceOffset > source.m_length) argumentError("MByteBuffer.set");
    // Clamped to what the source holds after sourceOffset: length 8, offset 5 and count 10 copy 3
    // bytes.
    if (count > source.m_length - sourceOffset) count = source.m_length - sourceOffset;
    checkRange(index, count, "MByteBuffer.set");
    writeBytes(index, source.m_data ? source.m_data + sourceOffset : nullptr, count);
}

void MByteBuffer::set(const MByteBuffer& source, int count)
{
    set(0, source, 0, count);
}

// With shrinking allowed this makes the buffer equal source; otherwise a shorter source leaves
// this buffer's tail in place.
void MByteBuffer::set(const MByteBuffer& source)
{
    set(0, source, 0, source.m_length);
}

void MByteBuffer::set(unsigned char value)
{
    set(0, value, 1);
}

void MByteBuffer::set(int index, const std::wstring& text, int sourceOffset, int count)
{
    if (sourceOffset < 0) argumentError("MByteBuffer.set");
    checkRange(index, count, "MByteBuffer.set");
    const long long available = static_cast<long long>(text.size()) - sourceOffset;
    if (count > available) count = static_cast<int>(available < 0 ? 0 : available);
    // Unlike the buffer overload, nothing to copy means no change at all, not even a longer
    // length.
    if (count < 1) return;
    std::string bytes(count, '\0');
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(text[sourceOffset + i] & 0xFF);
    writeBytes(index, reinterpret_cast<const unsigned char*>(bytes.data()), count);
}

void MByteBuffer::append(const void* source, int offset, int count)
{
    set(m_length, source, offset, count);
}

void MByteBuffer::append(const MByteBuffer& source, int offset, int count)
{
    set(m_length, source, offset, count);
}

void MByteBuffer::append(const MByteBuffer& source)
{
    set(m_length, source, 0, source.m_length);
}

void MByteBuffer::append(unsigned char value)
{
    set(m_length, value, 1);
}

void MByteBuffer::append(unsigned char value, int count)
{
    set(m_length, value, count);
}

// Clamped so the cast cannot wrap; checkRange then refuses any end past INT_MAX.
void MByteBuffer::append(const std::wstring& text)
{
    set(m_length, text, 0, static_cast<int>(text.size() > INT_MAX ? INT_MAX : text.size()));
}

void MByteBuffer::appendInt(int value)
{
    set(m_length, &value, 0, static_cast<int>(sizeof value));
}

// ---- dumps ------------------------------------------------------------------

void MByteBuffer::hexDump(std::string& out, int maxBytes) const
{
    // maxBytes is clamped to 0..length: length 40 and maxBytes 32 give 32 bytes in two rows,
    // followed by "...".
    const int n = maxBytes < m_length ? (maxBytes > 0 ? maxBytes : 0) : m_length;
    out += std::to_string(m_length);
    out += " bytes";
    for (int row = 0; row < n; row += 16) {
        // Offset right-aligned in five columns, at least three digits.
        std::string offset;
        mutil::formatA(offset, "\r\n%5.3X: ", row);
        out += offset;
        const int inRow = n - row < 16 ? n - row : 16;
        for (int i = 0; i < inRow; ++i) {
            const unsigned char b = m_data[row + i];
            out += mutil::hexDigit(b >> 4);
            out += mutil::hexDigit(b);
            out += ' ';
        }
        // Short last rows are padded to align the character column only when there is more than
        // one row; a dump of 16 bytes or fewer is left unpadded.
        if (n > 16)
            for (int i = inRow; i < 16; ++i) out += "   ";
        out += " |";
        for (int i = 0; i < inRow; ++i) {
            const unsigned char b = m_data[row + i];
            out += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
        }
        out += '|';
    }
    if (n < m_length) out += "...";
}

void MByteBuffer::hexDump(std::string& out) const
{
    out.clear();
    hexDump(out, m_length);
}

std::wstring MByteBuffer::toString() const
{
    std::string dump;
    hexDump(dump, 32);
    const int length = static_cast<int>(dump.size());
    std::wstring text(length, L'\0');
    const int produced = mutil::mbToWide(0, &text[0], dump.data(), length);
    text.resize(produced > 0 ? produced : 0);
    return text;
}

void MByteBuffer::copyBytes(const void* source, int sourceOffset, void* destination,
                            int destinationOffset, int count)
{
    // A null pointer on either side makes this do nothing; offsets and count are passed on
    // unchecked.
    if (!source || !destination) return;
    mutil::copyBytes(static_cast<unsigned char*>(destination) + destinationOffset,
                     static_cast<const unsigned char*>(source) + sourceOffset, count);
}
