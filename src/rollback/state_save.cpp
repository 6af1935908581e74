// Writing the rollback state: the managed instances of the running room and
// every value reachable from their variables.
#include "core/error.h"
#include "core/object.h"
#include "core/random.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "instance/instance.h"
#include "room/room.h"
#include "room/run_room.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/rollback_input.h"
#include "rollback/state_buffer.h"
#include "sequence/curve_objects.h"
#include "core/array.h"
#include "core/gc_containers.h"
#include "vm/event_state.h"
#include "vm/method_values.h"

#include <algorithm>
#include <utility>

namespace Rollback {

namespace {

// Turns the running room into a flat byte stream that a rollback can restore from. SaveGameState
// writes the frame, room, instances, input and random state in that order, and
// SaveManagedInstances handles the instance part through one InstanceSerializingContext. Each
// instance is written field by field, then its variables go through SerializeHashMap and
// SerializeRValue, which recurse into arrays and objects. The context carries the table of already
// written objects and the nesting depth across the whole pass. Fields have no tags, so the order
// of the writes is the format and a reader has to follow it exactly.
constexpr uint32_t kSavedMask = INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_PROVISIONALLY_DEAD | INSTANCE_FLAG_MARKED;

// Depth guard of one nested write.
struct DepthGuard {
    // Counts up here and down in the destructor, so the early returns on a failed nested write
    // also restore the depth.
    explicit DepthGuard(int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    int32_t& m_depth;
};

// Always six floats per point, the same width WriteChannel fills with zeros for a null point.
void WritePoint(StateWriter& w, const CCurvePoint* p) {
    for (float f : {p->m_x, p->m_value, p->m_inX, p->m_inY, p->m_outX, p->m_outY}) w.F32(f);
}

// A channel body: its name, curve type, iteration count and points.
// A missing channel is written as an empty one.
void WriteChannel(StateWriter& w, const CAnimCurveChannel* c) {
    if (c == nullptr) {
        w.Str(nullptr);
        // Type 0, 16 iterations and no points, in the same order as the fields of a real channel,
        // so both forms read back alike.
        for (int32_t field : {0, 16, 0}) w.S32(field);
        return;
    }
    w.Str(c->m_name);
    w.S32(c->m_type);
    w.S32(c->m_iterations);
    w.S32(static_cast<int32_t>(c->m_points.size()));
    for (const CCurvePoint* p : c->m_points) {
        if (p != nullptr) {
            WritePoint(w, p);
        } else {
            // The point count already written includes null entries, so each one still has to take
            // up six floats.
            for (int k = 0; k < 6; ++k) w.F32(0.0f);
        }
    }
}

}  // namespace

// Text is stored with its terminator and no length, so "abc" takes four bytes. Null becomes the
// two bytes 4 and 0, which keeps it apart from an empty string, stored as a single 0.
void StateWriter::Str(const char* text) {
    static const char kMissingText[2] = {4, 0};
    const char* t = text != nullptr ? text : kMissingText;
    Raw(t, std::strlen(t) + 1);
}

// Keeps the order of the room's active list. That order decides the position numbers given to
// references, so the same vector has to feed both the context and the write loop. Without a
// running room the list is empty.
std::vector<CInstance*> SavedInstances() {
    std::vector<CInstance*> out;
    if (Run_Room == nullptr) return out;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if ((i->m_Instflags & kSavedMask) == INSTANCE_FLAG_MANAGED) out.push_back(i);
    return out;
}

// Maps each instance id to its place in the saved list: ids 100005 and 100009 become 0 and 1.
// SerializeRValue uses this to write references that don't depend on the ids.
InstanceSerializingContext::InstanceSerializingContext(const std::vector<CInstance*>& instances) {
    int32_t n = 0;
    for (CInstance* i : instances) m_positions.emplace(i->m_ID, n++);
}

bool InstanceSerializingContext::SerializeInstance(StateWriter& w, CInstance* in) {
    // The box edges are written further down, so a stale box is recomputed before anything is
    // stored.
    if ((in->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) in->Compute_BoundingBox(true);
    // The two flags are dropped from the stored word only; the live instance keeps them.
    w.U32(in->m_Instflags & ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE));
    w.S32(in->i_objectindex);
    w.S32(in->i_spriteindex);
    for (float f : {in->i_sequencePos, in->i_lastSequencePos, in->i_sequenceDir, in->i_imageindex, in->i_imagespeed,
                    in->i_imagescalex, in->i_imagescaley, in->i_imageangle, in->i_imagealpha})
        w.F32(f);
    w.U32(in->i_imageblend);
    w.S32(in->i_maskindex);
    for (float f : {in->i_depth, in->i_x, in->i_y, in->i_xstart, in->i_ystart, in->i_xprevious, in->i_yprevious,
                    in->i_direction, in->i_speed, in->i_friction, in->i_gravitydir, in->i_gravity, in->i_hspeed,
                    in->i_vspeed, in->i_bbox.left, in->i_bbox.right, in->i_bbox.top, in->i_bbox.bottom})
        w.F32(f);
    w.S32((in->m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    for (int32_t t : in->timer) w.S32(t);
    const CPathAndTimeline* p = in->pPath;
    // Presence marker: the path and timeline fields follow only after a 1.
    w.S32(p != nullptr ? 1 : 0);
    if (p != nullptr) {
        w.S32(p->i_pathindex);
        for (float f : {p->i_pathposition, p->i_pathpositionprevious, p->i_pathspeed, p->i_pathscale,
                        p->i_pathorientation})
            w.F32(f);
        w.S32(p->i_pathend);
        w.F32(p->i_pathxstart);
        w.F32(p->i_pathystart);
        w.S32(p->i_timelineindex);
        w.F32(p->i_timelineprevposition);
        w.F32(p->i_timelineposition);
        w.F32(p->i_timelinespeed);
    }
    w.S16(in->m_nMouseOver);
    w.F32(in->i_lastImageNumber);
    // The number of variables is known only once unset ones are skipped, so a zero holds the place
    // and is patched afterwards. With no variable map the zero stays.
    const size_t countAt = w.Pos();
    w.S32(0);
    int32_t count = 0;
    if (in->m_yyvarsMap != nullptr && SerializeHashMap(w, in, in, count)) w.PatchS32(countAt, count);
    return true;
}

// Writes the set variables of object as name and value pairs and adds their number to count. The
// owner is the instance being saved, not necessarily the object whose map is walked, so that
// nested values can still recognise it.
bool InstanceSerializingContext::SerializeHashMap(StateWriter& w, ZZObjectBase* owner, ZZObjectBase* object,
                                                  int32_t& count) {
    if (object->m_yyvarsMap == nullptr) return true;
    std::vector<std::pair<int32_t, const RValue*>> pairs;
    for (auto& e : *object->m_yyvarsMap) {
        // Unset entries are left out here, before counting, so the count matches the pairs
        // written.
        if (e.m_value == nullptr || (e.m_value->kind & KIND_MASK) == VALUE_UNSET) continue;
        pairs.emplace_back(e.m_key, e.m_value);
        ++count;
    }
    // Sorting by slot makes the bytes independent of the map's iteration order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [slot, value] : pairs) {
        w.Str(Code_Variable_Find_Name(-1, slot));
        if (!SerializeRValue(w, owner, *value)) return false;
    }
    return true;
}

// Returns true when the short form is complete and the caller must write nothing more, false when
// the body has to follow. Tag 2 is the owner, 1 an object met before with its number, and 0 a new
// object with its fresh number.
bool InstanceSerializingContext::SerializeRef(StateWriter& w, ZZObjectBase* owner, const void* object) {
    if (object == owner) {
        w.U8(2);
        return true;
    }
    auto it = m_seen.find(object);
    if (it != m_seen.end()) {
        w.U8(1);
        w.S32(it->second);
        return true;
    }
    const int32_t id = m_nextId++;
    w.U8(0);
    w.S32(id);
    // Recorded before the caller writes the body, so a cycle leading back here finds the entry and
    // ends with tag 1 instead of recursing forever.
    m_seen.emplace(object, id);
    return false;
}

bool InstanceSerializingContext::SerializeRValue(StateWriter& w, ZZObjectBase* owner, const RValue& v) {
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == VALUE_REF) {
        const int32_t low = static_cast<int32_t>(static_cast<uint64_t>(v.v64) & 0xFFFFFFFFu);
        // With no positions, as in EncodeValue, the low half is kept unchanged.
        if (m_positions.empty()) {
            w.U32(v.kind);
            w.S32(low);
            return true;
        }
        auto it = m_positions.find(low);
        // An id outside the saved list becomes a bare undefined with no payload. A listed one is
        // written as its position, so 100009 in the example of two instances is stored as 1.
        if (it == m_positions.end()) {
            w.U32(VALUE_UNDEFINED);
            return true;
        }
        w.U32(v.kind);
        w.S32(it->second);
        return true;
    }
    w.U32(v.kind);
    switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
            w.F64(v.val);
            return true;
        case VALUE_STRING:
            w.Str(v.pRefString != nullptr ? v.pRefString->Get() : nullptr);
            return true;
        case VALUE_INT32:
            w.S32(v.v32);
            return true;
        case VALUE_PTR:
        case VALUE_INT64:
            w.U64(static_cast<uint64_t>(v.v64));
            return true;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            return true;
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* arr = v.pRefArray;
            // Tag 3 marks a null array, apart from the three tags SerializeRef writes.
            if (arr == nullptr) {
                w.U8(3);
                w.S32(0);
                return true;
            }
            // An array shared by several variables, or by several instances in one pass, is
            // written in full once and by number after that.
            if (SerializeRef(w, owner, arr->m_pHolder)) return true;
            // Taken only after SerializeRef, so repeated references cost no depth. Arrays and
            // objects share the counter, and a value at exactly kMaxStateDepth is still accepted.
            DepthGuard guard(m_depth);
            if (m_depth > kMaxStateDepth) {
                ZZError("Values nest too deeply to be kept in the rollback state.");
                return false;
            }
            // Missing storage or a negative length is written as an empty array.
            const int32_t length = arr->m_Array != nullptr ? std::max(arr->m_length, 0) : 0;
            w.S32(length);
            for (int32_t i = 0; i < length; ++i)
                if (!SerializeRValue(w, owner, arr->m_Array[i])) return false;
            return true;
        }
        case VALUE_OBJECT:
            return SerializeYYObject(w, owner, v);
        default: {
            char name[64];
            std::snprintf(name, sizeof name, "%s", KindName(&v));
            ZZError("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(v.kind), name);
            return false;
        }
    }
}

// Starts with 1 for null or 0 for an object, then the kind, a body that depends on the kind, and
// finally the object's variables.
bool InstanceSerializingContext::SerializeYYObject(StateWriter& w, ZZObjectBase* owner, const RValue& v) {
    ZZObjectBase* obj = v.pObj;
    if (obj == nullptr) {
        w.S32(1);
        return true;
    }
    w.S32(0);
    w.S32(obj->m_kind);
    // Instances are written by id and object index, never by content, so instances that point at
    // each other don't pull one another in. The owner is stored as -1. Unlike reference values,
    // this form uses the id, not the list position.
    if (obj->m_kind == OBJECT_KIND_INSTANCE) {
        auto* inst = static_cast<CInstance*>(obj);
        w.S32(obj == owner ? -1 : inst->m_ID);
        w.S32(inst->i_objectindex);
        return true;
    }
    if (SerializeRef(w, owner, obj)) return true;
    DepthGuard guard(m_depth);
    if (m_depth > kMaxStateDepth) {
        ZZError("Values nest too deeply to be kept in the rollback state.");
        return false;
    }
    switch (obj->m_kind) {
        case OBJECT_KIND_SCRIPTREF: {
            auto* method = static_cast<CScriptRef*>(obj);
            w.S32(MethodGetIndex(&v));
            const bool bound = (method->m_boundThis.kind & KIND_MASK) != VALUE_UNSET;
            w.S32(bound ? 1 : 0);
            // The bound value takes the normal route, so a method bound to the instance being
            // saved ends up as the -1 form.
            if (bound && !SerializeRValue(w, owner, method->m_boundThis)) return false;
            break;
        }
        case OBJECT_KIND_SEQUENCECURVE: {
            auto* curve = static_cast<CAnimCurve*>(obj);
            w.Str(curve->m_name);
            w.S32(static_cast<int32_t>(curve->m_channels.size()));
            w.S32(curve->m_loaded ? 1 : 0);
            for (const CAnimCurveChannel* c : curve->m_channels) WriteChannel(w, c);
            break;
        }
        case OBJECT_KIND_SEQUENCECURVECHANNEL:
            WriteChannel(w, static_cast<CAnimCurveChannel*>(obj));
            break;
        case OBJECT_KIND_SEQUENCECURVEPOINT:
            WritePoint(w, static_cast<CCurvePoint*>(obj));
            break;
        default:
            break;
    }
    const size_t countAt = w.Pos();
    w.S32(0);
    int32_t count = 0;
    if (obj->m_yyvarsMap != nullptr) {
        // Passes the outer owner on instead of obj, so values deep inside still recognise the
        // instance being saved.
        if (!SerializeHashMap(w, owner, obj, count)) return false;
        w.PatchS32(countAt, count);
    }
    return true;
}

// Besides the stream, fills idRecord with the count followed by the ids in saved order: two
// instances give 2, 100005, 100009.
bool SaveManagedInstances(StateWriter& w, std::vector<int32_t>& idRecord) {
    const std::vector<CInstance*> instances = SavedInstances();
    idRecord.clear();
    idRecord.push_back(static_cast<int32_t>(instances.size()));
    for (CInstance* i : instances) idRecord.push_back(i->m_ID);
    // One context serves all instances, which lets them share object numbers.
    InstanceSerializingContext context(instances);
    w.S32(static_cast<int32_t>(instances.size()));
    bool ok = true;
    for (CInstance* i : instances) {
        ok = context.SerializeInstance(w, i);
        if (!ok) break;
    }
    return ok;
}

// Both outputs are assigned only after the instances have been written, so a failure leaves the
// caller's previous state and id record as they were.
bool SaveGameState(std::vector<uint8_t>& state, std::vector<uint8_t>& idRecordBytes) {
    StateWriter w;
    w.Bytes().reserve(128);
    w.U64(static_cast<uint64_t>(multiplayerVars.currentFrame));
    w.S32(Current_Room);
    const size_t before = w.Pos();
    std::vector<int32_t> idRecord;
    if (!SaveManagedInstances(w, idRecord)) return false;
    if (multiplayer != nullptr) {
        // Size in bytes of the instance section, including its leading count.
        multiplayer->m_stats[0] = static_cast<int32_t>(w.Pos() - before);
        multiplayer->m_stats[1] = idRecord.empty() ? 0 : idRecord[0];
    }
    InputBuffer& input = GetInputState();
    // Copied raw with no length in front; an empty buffer adds nothing.
    if (input.GetSize() > 0) w.Raw(input.GetBuffer(), static_cast<size_t>(input.GetSize()));
    RndState rnd{};
    // The generator's words, index and seed are all stored, so random draws after a restore
    // continue from the same point.
    GetRndState(rnd);
    for (uint32_t word : rnd.state) w.U32(word);
    w.U32(rnd.index);
    w.U32(rnd.seed);
    state = std::move(w.Bytes());
    // Four bytes per entry in native byte order, so a count and two ids take 12.
    idRecordBytes.resize(idRecord.size() * 4);
    if (!idRecord.empty()) std::memcpy(idRecordBytes.data(), idRecord.data(), idRecordBytes.size());
    return true;
}

// Encodes one value outside any instance. The empty position table keeps references as they are,
// and the null owner means an instance is written with its real id. On failure out is left alone.
bool EncodeValue(const RValue& value, std::vector<uint8_t>& out) {
    StateWriter w;
    InstanceSerializingContext context({});
    if (!context.SerializeRValue(w, nullptr, value)) return false;
    out = std::move(w.Bytes());
    return true;
}

}  // namespace Rollback
