// The rollback state buffer: the byte layout of one saved game state (the
// frame, the room, the managed instances with every value reachable from their
// variables, the combined input and the random generator), the companion
// instance-id record, and the compression of a state. Two processes that hold
// the same game state write identical bytes.
//
// Saved states come back from the session and, over a network, from peers: the
// reader checks every count and size against the bytes that are there and
// bounds the nesting of values.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CInstance;
class ZZObjectBase;

namespace Rollback {

// Deepest nesting of arrays and objects a state may hold.
constexpr int32_t kMaxStateDepth = 512;
// Bytes of the random generator state at the end of a state.
constexpr int32_t kRndStateBytes = 72;

// Little-endian writes into a growing byte block.
class StateWriter {
public:
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void S16(int16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void S32(int32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void U64(uint64_t v) { Raw(&v, 8); }
    // The text and its zero byte; a missing text is written as the buffers write one.
    void Str(const char* text);
    void Raw(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    void PatchS32(size_t at, int32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }
    size_t Pos() const { return m_bytes.size(); }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Little-endian reads with bounds: a read past the end gives 0 and clears ok.
class StateReader {
public:
    StateReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t U8() { uint8_t v = 0; Raw(&v, 1); return v; }
    int16_t S16() { int16_t v = 0; Raw(&v, 2); return v; }
    uint32_t U32() { uint32_t v = 0; Raw(&v, 4); return v; }
    int32_t S32() { int32_t v = 0; Raw(&v, 4); return v; }
    float F32() { float v = 0; Raw(&v, 4); return v; }
    double F64() { double v = 0; Raw(&v, 8); return v; }
    uint64_t U64() { uint64_t v = 0; Raw(&v, 8); return v; }
    std::string Str();
    bool Raw(void* out, size_t n);
    size_t Remaining() const { return m_size - m_pos; }
    size_t Pos() const { return m_pos; }
    bool ok = true;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// ---- saving ----

class InstanceSerializingContext {
public:
    explicit InstanceSerializingContext(const std::vector<CInstance*>& instances);

    bool SerializeInstance(StateWriter& w, CInstance* instance);
    bool SerializeHashMap(StateWriter& w, ZZObjectBase* owner, ZZObjectBase* object, int32_t& count);
    bool SerializeRef(StateWriter& w, ZZObjectBase* owner, const void* object);
    bool SerializeRValue(StateWriter& w, ZZObjectBase* owner, const RValue& value);
    bool SerializeYYObject(StateWriter& w, ZZObjectBase* owner, const RValue& value);

private:
    int32_t m_nextId = 0;
    std::unordered_map<const void*, int32_t> m_seen;
    std::map<int32_t, int32_t> m_positions;
    int32_t m_depth = 0;
};

// The managed instances of the running room that a state holds (managed, not
// provisionally dead, not marked), in room order.
std::vector<CInstance*> SavedInstances();
// Appends the managed instances of the running room (the count, then the
// records) and fills the id record (N, then the ids). False when a record failed.
bool SaveManagedInstances(StateWriter& w, std::vector<int32_t>& idRecord);
// A whole state; false (nothing made) when an instance could not be written.
bool SaveGameState(std::vector<uint8_t>& state, std::vector<uint8_t>& idRecord);

// ---- loading ----

class InstanceDeserializingContext {
public:
    explicit InstanceDeserializingContext(std::vector<int32_t> ids) : m_ids(std::move(ids)) {}

    bool DeserializeInstance(StateReader& r, CInstance* instance, bool setObject);
    bool DeserializeVariables(StateReader& r, ZZObjectBase* object);
    bool DeserializeRValue(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent, RValue& out);
    bool DeserializeYYObject(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent, RValue& out);
    // True when the value is complete; false when its contents follow.
    bool DeserializeRef(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent, RValue& out, int32_t kind);
    ZZObjectBase* CreateObjectBase(RValue& out, int32_t kind, ZZObjectBase* parent);
    void PerformPostfix();

    // Instances read for a report: they join no object list.
    bool m_detached = false;

private:
    struct Pending {
        RValue* value;
        int32_t id;
        int32_t objectIndex;
    };
    // Moves pending entries that name the temporary over to the cell it was stored in.
    void Repoint(size_t from, const RValue* temp, RValue* cell);
    bool ReadEntries(StateReader& r, ZZObjectBase* owner, ZZObjectBase* object);

    std::vector<int32_t> m_ids;
    std::unordered_map<int32_t, ZZObjectBase*> m_refs;
    std::vector<Pending> m_pending;
    int32_t m_depth = 0;
};

// Restores a state; 1 on success, 0 when the instances could not be read.
int32_t LoadGameState(const uint8_t* state, int32_t length, const uint8_t* idRecord, int32_t idLength);
bool LoadManagedInstances(StateReader& r, const uint8_t* idRecord, int32_t idLength);
// Reads the instance section into detached instances (no room, no object lists);
// the caller lets them go with DeleteDetachedInstances.
bool DeserializeInstances(StateReader& r, std::vector<CInstance*>& out);
void DeleteDetachedInstances(std::vector<CInstance*>& instances);

// ---- single values (player preferences) ----
bool EncodeValue(const RValue& value, std::vector<uint8_t>& out);
bool DecodeValue(const uint8_t* data, size_t size, RValue& out);

// ---- compression ----
bool CompressState(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out);
bool DecompressState(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& out);

}  // namespace Rollback
