/*
 * Implements the bounds-checked packet reader and the text format. Once a read fails the reader
 * stays short, so callers can read several fields and check once.
 */
#include "debug/dbg_wire.h"

bool DbgReader::Bytes(void* out, size_t count) {
    // Comparing with the remainder avoids the overflow that m_pos + count could hit; m_pos never
    // passes m_length.
    if (m_short || count > m_length - m_pos) {
        m_short = true;
        m_pos = m_length;
        return false;
    }
    if (count > 0) std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
    return true;
}

const uint8_t* DbgReader::View(size_t count) {
    if (m_short || count > m_length - m_pos) {
        m_short = true;
        m_pos = m_length;
        return nullptr;
    }
    const uint8_t* at = m_data + m_pos;
    m_pos += count;
    return at;
}

void DbgReader::Skip(size_t count) { (void)View(count); }

void DbgWriter::Put(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_bytes.insert(m_bytes.end(), p, p + count);
}

void WriteString(DbgWriter& out, const char* text) {
    if (text == nullptr) text = "<null>";
    // "abc" is sent as count 4 and four bytes.
    const size_t length = std::strlen(text) + 1;
    out.U32(static_cast<uint32_t>(length));
    out.Put(text, length);
}

bool ReadString(DbgReader& in, std::string& out) {
    out.clear();
    const uint32_t count = in.U32();
    // If the count itself was missing, View(0) still returns null because the reader is short.
    const uint8_t* bytes = in.View(count);
    if (bytes == nullptr) return false;
    // The sender's count includes its terminator; stop at the first zero byte.
    size_t n = 0;
    while (n < count && bytes[n] != 0) ++n;
    out.assign(reinterpret_cast<const char*>(bytes), n);
    return true;
}
