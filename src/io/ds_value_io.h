// The value records of the containers' text forms: one tagged value in a
// little-endian stream, written in the newest layout and read in any of the
// four layouts that older texts use.
#pragma once

#include "core/stream.h"
#include "core/value.h"

#include <cstdint>

// How a value record is read, chosen by the container's version digit and the
// caller's legacy flag.
enum DSReadMode : int {
    DS_READ_CURRENT = 0,  // version x03
    DS_READ_LEGACY = 1,   // every record is kind, double and text
    DS_READ_FIRST = 2,    // version x01
    DS_READ_ROWS = 3,     // version x02
};

// Appends one value record.
void WriteValue(CStream* stream, const RValue* value);
// Releases value, then reads one value record in the mode. A record that claims
// more than the bytes left, or nests arrays too deep, reads as undefined and
// marks the reader failed.
void ReadValue(RValue* value, CStream* stream, int mode);

// The mode for a header (x01, x02, x03 of the container's family) and flag.
int DS_ReadModeFor(int32_t header, bool legacy);

// Bytes left to read in the stream.
inline int64_t DS_BytesLeft(const CStream* s) {
    return s->m_Size > s->m_Position ? s->m_Size - s->m_Position : 0;
}
// True when a count read from the stream can be met by the bytes left, each
// record taking at least minBytes.
inline bool DS_CountFits(const CStream* s, int64_t count, int64_t minBytes) {
    return count >= 0 && count <= DS_BytesLeft(s) / minBytes;
}
// The least bytes one value record takes in the mode.
inline int64_t DS_MinRecordBytes(int mode) { return mode == DS_READ_LEGACY ? 16 : 4; }

// Set by ReadValue when a record could not be read as stored; cleared by the caller.
extern bool g_dsReadFailed;

// Hexadecimal text of the stream's bytes (a new text the caller frees with
// DS_FreeText; "" rather than null for an empty record).
char* DS_StreamText(const CStream& stream);
void DS_FreeText(char* text);
