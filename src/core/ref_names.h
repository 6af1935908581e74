// Resource reference type codes and the names of value kinds.
#pragma once

#include "core/value.h"

#include <cstdint>

// Packs a typed reference into one 64-bit integer, type code in the upper half and index in the
// lower, and takes it apart again. The top byte of a code is its family, and the lower bits tell
// the types of a family apart. A new code also needs a row in the name table, or RefName reports
// it as "unknown".
enum RefType : uint32_t {
    REFID_INSTANCE = 0x4000001,
    REFID_DS_LIST = 0x2000001,
    REFID_DS_MAP = 0x2000002,
    REFID_DS_GRID = 0x2000004,
    REFID_DS_QUEUE = 0x2000008,
    REFID_DS_STACK = 0x2000010,
    REFID_DS_PRIORITY = 0x2000020,
    REFID_OBJECT = 0x1000000,
    REFID_SPRITE = 0x1000001,
    REFID_SOUND = 0x1000002,
    REFID_ROOM = 0x1000003,
    REFID_PATH = 0x1000004,
    REFID_SCRIPT = 0x1000005,
    REFID_FONT = 0x1000006,
    REFID_TIMELINE = 0x1000007,
    REFID_SHADER = 0x1000008,
    REFID_SEQUENCE = 0x1000009,
    REFID_ANIMCURVE = 0x100000A,
    REFID_PARTICLE_SYSTEM_RESOURCE = 0x100000B,
    REFID_DBGREF = 0x4000002,
    REFID_PARTICLE_SYSTEM_INSTANCE = 0x4000004,
    REFID_PARTICLE_EMITTER = 0x4000008,
    REFID_PARTICLE_TYPE = 0x4000010,
    REFID_BUFFER = 0x8000001,
    REFID_VERTEX_BUFFER = 0x8000002,
    REFID_VERTEX_FORMAT = 0x8000003,
    REFID_SURFACE = 0x8000004,
    REFID_TIME_SOURCE = 0x8000005,
    REFID_LAYER = 0x8000006,
    REFID_FLEXPANEL = 0x8000007,
    // Continues the asset numbering after 0x100000B, although it is listed behind the handle
    // types.
    REFID_TILEMAP = 0x100000C,
    REFID_TILESET = 0x100000D,
};

// Families: the top byte of a type code.
constexpr uint32_t REF_FAMILY_ASSET = 0x01000000;
constexpr uint32_t REF_FAMILY_DS = 0x02000000;
constexpr uint32_t REF_FAMILY_INSTANCE = 0x04000000;
constexpr uint32_t REF_FAMILY_HANDLE = 0x08000000;

struct RefNameEntry {
    const char* name;
    uint32_t type;
};
extern const RefNameEntry g_name2ref[32];

// The index goes through uint32_t so that a negative one does not sign-extend over the type:
// REFID_SPRITE with -1 packs to 0x01000001FFFFFFFF, and RefIndexOf gives -1 back.
inline int64_t MakeRef(uint32_t type, int32_t index) {
    return static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | static_cast<uint32_t>(index));
}
inline uint32_t RefTypeOf(int64_t ref) { return static_cast<uint32_t>(static_cast<uint64_t>(ref) >> 32); }
inline int32_t RefIndexOf(int64_t ref) { return static_cast<int32_t>(static_cast<uint32_t>(ref)); }

const char* KindName(const RValue* v);
const char* RefName(uint32_t type);
uint32_t Name2Ref(const char* name);
