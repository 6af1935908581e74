// Byte-level reading and writing of remote-debugger packets. Requests come from
// a peer and are read through a bounds-checked reader: a read past the end of
// the packet yields zero and marks the reader as short. Replies are built in a
// growable byte block and copied into the connection's reply buffer in one go.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DbgReader {
public:
    DbgReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    uint32_t U32() { return Take<uint32_t>(); }
    int32_t S32() { return Take<int32_t>(); }
    uint64_t U64() { return Take<uint64_t>(); }
    double F64() { return Take<double>(); }
    // Copies count bytes out; false (and nothing copied) when they are not there.
    bool Bytes(void* out, size_t count);
    // A view of count bytes at the position, advanced past; null when short.
    const uint8_t* View(size_t count);
    void Skip(size_t count);

    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_length - m_pos; }
    // A read ran past the end of the packet.
    bool Short() const { return m_short; }

private:
    template <typename T>
    T Take() {
        T v{};
        Bytes(&v, sizeof v);
        return v;
    }
    const uint8_t* m_data;
    size_t m_length;
    size_t m_pos = 0;
    bool m_short = false;
};

class DbgWriter {
public:
    void U8(uint8_t v) { Put(&v, 1); }
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void S32(int32_t v) { Put(&v, 4); }
    void U64(uint64_t v) { Put(&v, 8); }
    void F32(float v) { Put(&v, 4); }
    void F64(double v) { Put(&v, 8); }
    void Put(const void* bytes, size_t count);

    // Reserves a u32 to patch later and returns its position.
    size_t Placeholder() {
        const size_t at = m_bytes.size();
        U32(0);
        return at;
    }
    void Patch(size_t at, uint32_t value) { std::memcpy(m_bytes.data() + at, &value, 4); }
    size_t Size() const { return m_bytes.size(); }

    std::vector<uint8_t> m_bytes;
};

// Texts: a u32 count of the bytes that follow, terminator included, then the
// bytes and a zero byte. A missing text travels as "<null>".
void WriteString(DbgWriter& out, const char* text);
// Reads a text. The count is checked against the bytes that remain; the result
// always ends with a terminator, whatever the sender put last. False when the
// packet is short.
bool ReadString(DbgReader& in, std::string& out);

// The framing words of requests and replies.
constexpr uint32_t kDbgMagic = 0xBE11C0DEu;
constexpr uint32_t kDbgRequestHeaderWord = 44;
constexpr size_t kDbgRequestHeaderSize = 16;
