// Reading the rollback state back: managed instances are overwritten in place,
// destroyed or made again, and values come back with their sharing and cycles.
#include "core/array.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/random.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "instance/instance_destroy.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_runner_link.h"
#include "rollback/state_buffer.h"
#include "sequence/curve_objects.h"
#include "vm/event_state.h"
#include "vm/method_values.h"
#include "vm/struct_constructor.h"

#include <unordered_set>

namespace Rollback {

namespace {

// The smallest bytes of one value record (its kind word).
constexpr size_t kMinValueBytes = 4;
// The smallest bytes of one variable entry: an empty name and a kind word.
constexpr size_t kMinEntryBytes = 5;
// The fixed part of an instance record up to its variable count.
constexpr size_t kMinInstanceBytes = 194;
// Bits of the flag word that record where the live instance is kept (its layer,
// the collision tree, the deactivated list): they stay as they are, since a
// restored word that changed them would leave the lists and the flags disagreeing.
constexpr uint32_t kBookkeepingFlags =
    INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_IN_DEACTIVE_LIST;

// Ties one level of nesting to a scope, so that each early return out of DeserializeRValue lowers
// the counter again. Arrays and objects share the same counter, so a struct inside an array counts
// as two levels.
struct DepthGuard {
    explicit DepthGuard(int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    int32_t& m_depth;
};

// Overwrites the value without releasing what it held, so it must own nothing beforehand. A null
// object is allowed and gives an object value with a null pointer, which is how an instance
// reference that isn't resolved yet is kept.
void SetObjectValue(RValue& out, ZZObjectBase* obj) {
    out.pObj = obj;
    out.flags = 0;
    out.kind = VALUE_OBJECT;
}

// Tells the collector about a link just made from a container to its child. The parent is null for
// the outermost value in DecodeValue, and then there is no link to report.
void Barrier(ZZObjectBase* parent, ZZObjectBase* child) {
    if (parent != nullptr && child != nullptr) DeterminePotentialRoot(parent, child);
}

CInstance* FindInstance(int32_t id) { return CInstance::ms_ID2Instance.Find(id); }

// Smallest bodies, which bound the counts read before anything is made: a point
// is six floats; a channel an empty name and three counts.
constexpr size_t kPointBytes = 24;
constexpr size_t kChannelBytes = 13;

// A saved text that stood for no text at all reads back as none.
char* CopyName(const std::string& text) {
    // A lone character with code 4 is the mark for no text, so it is told apart from an empty
    // string, which still goes through Seq_CopyText.
    if (text.size() == 1 && text[0] == 4) return nullptr;
    return Seq_CopyText(text.c_str());
}

void ReadPoint(StateReader& r, CCurvePoint* p) {
    p->m_x = r.F32();
    p->m_value = r.F32();
    p->m_inX = r.F32();
    p->m_inY = r.F32();
    p->m_outX = r.F32();
    p->m_outY = r.F32();
    p->SetDirty();
}

// Refills a channel in place: the old name is freed before the new one is stored, and the old
// point list gives way to newly made points. Used both for channels nested in a curve and for a
// channel saved as a value of its own.
bool ReadChannel(StateReader& r, CAnimCurveChannel* c) {
    const std::string name = r.Str();
    Seq_FreeText(c->m_name);
    c->m_name = CopyName(name);
    c->m_type = r.S32();
    c->m_iterations = r.S32();
    const int32_t points = r.S32();
    // Dividing the bytes left avoids a multiplication that could overflow, and stops a bad count
    // before the list is sized by it. With 50 bytes left, 50 / 24 allows 2 points, so a count of 3
    // is refused.
    if (!r.ok || points < 0 || static_cast<size_t>(points) > r.Remaining() / kPointBytes) {
        r.ok = false;
        ZZError("Rollback state ends early or holds a bad curve point count.");
        return false;
    }
    // The slots start as null, so the list never shows an unset pointer while the points are being
    // made.
    c->m_points.assign(static_cast<size_t>(points), nullptr);
    c->SetDirty();
    for (auto& slot : c->m_points) {
        auto* p = new CCurvePoint();
        ReadPoint(r, p);
        slot = p;
        Barrier(c, p);
    }
    return r.ok;
}

// The body that follows a curve, channel or point before its variables; other
// objects have none.
bool ReadCurveBody(StateReader& r, ZZObjectBase* obj) {
    switch (obj->m_kind) {
        case OBJECT_KIND_SEQUENCECURVE: {
            auto* curve = static_cast<CAnimCurve*>(obj);
            const std::string name = r.Str();
            Seq_FreeText(curve->m_name);
            curve->m_name = CopyName(name);
            const int32_t channels = r.S32();
            curve->m_loaded = r.S32() != 0;
            // The check waits until the loaded flag has been read, so that the bytes left are
            // those of the channels alone. With 40 bytes left, 40 / 13 allows 3 channels.
            if (!r.ok || channels < 0 || static_cast<size_t>(channels) > r.Remaining() / kChannelBytes) {
                r.ok = false;
                ZZError("Rollback state ends early or holds a bad curve channel count.");
                return false;
            }
            curve->m_channels.assign(static_cast<size_t>(channels), nullptr);
            curve->SetDirty();
            for (auto& slot : curve->m_channels) {
                auto* c = new CAnimCurveChannel();
                // The channel goes into its slot before its body is read, so the curve already
                // holds it if that read fails.
                slot = c;
                Barrier(curve, c);
                if (!ReadChannel(r, c)) return false;
            }
            return r.ok;
        }
        case OBJECT_KIND_SEQUENCECURVECHANNEL:
            return ReadChannel(r, static_cast<CAnimCurveChannel*>(obj));
        case OBJECT_KIND_SEQUENCECURVEPOINT:
            ReadPoint(r, static_cast<CCurvePoint*>(obj));
            return r.ok;
        default:
            // Nothing is consumed for other kinds; their variable count comes next in the state.
            return true;
    }
}

}  // namespace

// Once a read fails, ok stays false and later reads fail too, so callers may read a run of fields
// and check once at the end. A failed read fills the output with zeros and doesn't move: at
// position 8 of 10, asking for 4 bytes fails because 4 > 2. Subtracting from the size, not adding
// to the position, keeps a huge n from wrapping round.
bool StateReader::Raw(void* out, size_t n) {
    if (!ok || n > m_size - m_pos) {
        ok = false;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, m_data + m_pos, n);
    m_pos += n;
    return true;
}

// Text ends at a zero byte, which is consumed but not returned: "abc" moves the position by 4. A
// failed read also returns an empty string, so only r.ok tells it from a saved empty text.
std::string StateReader::Str() {
    if (!ok) return {};
    const void* end = std::memchr(m_data + m_pos, 0, m_size - m_pos);
    if (end == nullptr) {
        ok = false;
        m_pos = m_size;
        return {};
    }
    const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(end) - (m_data + m_pos));
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), len);
    m_pos += len + 1;
    return s;
}

// Variables are decoded into a temporary before they have a cell of their own. A pending instance
// reference that recorded the temporary's address is moved to the cell here; entries that point
// elsewhere, such as at array elements, stay as they are.
void InstanceDeserializingContext::Repoint(size_t from, const RValue* temp, RValue* cell) {
    for (size_t i = from; i < m_pending.size(); ++i)
        if (m_pending[i].value == temp) m_pending[i].value = cell;
}

// Reads a count and then that many name and value pairs into object. The owner is the instance
// being restored, handed down unchanged through nested values so that a reference to the owner
// resolves at any depth; object is only the container being filled.
bool InstanceDeserializingContext::ReadEntries(StateReader& r, ZZObjectBase* owner, ZZObjectBase* object) {
    const int32_t count = r.S32();
    if (!r.ok || count < 0 || static_cast<size_t>(count) > r.Remaining() / kMinEntryBytes) {
        ZZError("Rollback state ends early or holds a bad variable count.");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = r.Str();
        // The temporary's own reference is released however the read ends.
        struct Temp {
            RValue v{};
            ~Temp() {
                const uint32_t k = v.kind & KIND_MASK;
                if (k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_OBJECT) FREE_RValue(&v);
            }
        } temp;
        temp.v.kind = VALUE_UNDEFINED;
        // Entries from this index on were added by the value about to be read. On failure they are
        // cut off, and on success only they need to be searched. With 3 entries pending, a direct
        // reference to a missing instance becomes entry 3 and is then pointed at the new cell.
        const size_t pendingBefore = m_pending.size();
        if (!DeserializeRValue(r, owner, object, temp.v) || !r.ok) {
            // Nothing may patch the temporary after it is gone.
            m_pending.resize(pendingBefore);
            if (!r.ok) ZZError("Rollback state ends early.");
            return false;
        }
        RValue* cell = object->Add(name.c_str(), temp.v, VARFLAG_DEFAULT);
        Repoint(pendingBefore, &temp.v, cell);
    }
    return true;
}

// For an instance's own variables the owner and the container are the same object.
bool InstanceDeserializingContext::DeserializeVariables(StateReader& r, ZZObjectBase* object) {
    return ReadEntries(r, object, object);
}

// Overwrites an instance from one record, whose fields must be read in exactly the saved order.
// With setObject false the saved object index is still read, to keep the reader in step, but not
// applied. The record holds no instance id, so the caller must match records to instances by their
// order.
bool InstanceDeserializingContext::DeserializeInstance(StateReader& r, CInstance* in, bool setObject) {
    // This covers only the smallest record. A path block adds thirteen four-byte fields, 52 bytes,
    // and the variables come on top, so r.ok is tested again further down.
    if (r.Remaining() < kMinInstanceBytes) {
        r.ok = false;
        ZZError("Rollback state ends early.");
        return false;
    }
    const uint32_t flags = r.U32();
    const uint32_t before = in->m_Instflags;
    // Kept from before the restore because CollisionUpdate needs the box under which the instance
    // is still filed.
    const CBBox oldBox = in->i_bbox;
    // Takes the saved bits except for the bookkeeping ones, which keep their live value: an
    // instance now in the collision tree keeps that bit even if the saved word has it clear.
    in->m_Instflags = (flags & ~kBookkeepingFlags) | (before & kBookkeepingFlags);
    if (!m_detached) {
        // The counts of marked and provisionally dead instances follow the restored word.
        auto follow = [&](uint32_t bit, int32_t& count) {
            // A count moves only when its bit really changes: set before and clear now takes one
            // off, clear before and set now adds one, and an unchanged bit does nothing.
            if ((before & bit) != 0 && (in->m_Instflags & bit) == 0) --count;
            if ((before & bit) == 0 && (in->m_Instflags & bit) != 0) ++count;
        };
        follow(INSTANCE_FLAG_MARKED, CInstance::ms_markedCount);
        follow(INSTANCE_FLAG_PROVISIONALLY_DEAD, CInstance::ms_provisionallyDeadCount);
    }
    const int32_t objectIndex = r.S32();
    if (setObject) {
        // Must come after the flag word is restored, since the second argument depends on the
        // deactivated bit; it is false for detached and for deactivated instances.
        in->SetObjectIndex(objectIndex, !m_detached && (in->m_Instflags & INSTANCE_FLAG_DEACTIVATED) == 0);
        // A detached instance never joined its object's lists and keeps no link
        // to the object: the collector may free it after the objects are gone.
        if (m_detached) {
            in->m_pObject = nullptr;
            in->m_pOldObject = nullptr;
        }
    }
    in->i_spriteindex = r.S32();
    for (float* f : {&in->i_sequencePos, &in->i_lastSequencePos, &in->i_sequenceDir, &in->i_imageindex,
                     &in->i_imagespeed, &in->i_imagescalex, &in->i_imagescaley, &in->i_imageangle, &in->i_imagealpha})
        *f = r.F32();
    in->i_imageblend = r.U32();
    in->i_maskindex = r.S32();
    for (float* f : {&in->i_depth, &in->i_x, &in->i_y, &in->i_xstart, &in->i_ystart, &in->i_xprevious,
                     &in->i_yprevious, &in->i_direction, &in->i_speed, &in->i_friction, &in->i_gravitydir,
                     &in->i_gravity, &in->i_hspeed, &in->i_vspeed, &in->i_bbox.left, &in->i_bbox.right,
                     &in->i_bbox.top, &in->i_bbox.bottom})
        *f = r.F32();
    // The collision tree's entry moves with the restored box.
    if (!m_detached && (in->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) CollisionUpdate(in, oldBox);
    // Persistence has a word of its own in the record, and it overrides the bit that came with the
    // flag word.
    if (r.S32() != 0)
        in->m_Instflags |= INSTANCE_FLAG_PERSISTENT;
    else
        in->m_Instflags &= ~INSTANCE_FLAG_PERSISTENT;
    for (int32_t& t : in->timer) t = r.S32();
    // The path fields are in the record only when this word is nonzero; otherwise the mouse field
    // follows at once. The positions go through the instance's setters, the other fields straight
    // into the record.
    if (r.S32() != 0) {
        CPathAndTimeline* p = in->PathRecord();
        p->i_pathindex = r.S32();
        in->SetPathPosition(r.F32());
        in->SetPathPositionPrevious(r.F32());
        p->i_pathspeed = r.F32();
        p->i_pathscale = r.F32();
        p->i_pathorientation = r.F32();
        p->i_pathend = r.S32();
        p->i_pathxstart = r.F32();
        p->i_pathystart = r.F32();
        p->i_timelineindex = r.S32();
        p->i_timelineprevposition = r.F32();
        p->i_timelineposition = r.F32();
        p->i_timelinespeed = r.F32();
    }
    in->m_nMouseOver = r.S16();
    in->i_lastImageNumber = r.F32();
    // One test is enough for the fields above because a failed read is remembered. By now the
    // instance has been partly overwritten, so false means the restore can't go on.
    if (!r.ok) {
        ZZError("Rollback state ends early.");
        return false;
    }
    return DeserializeVariables(r, in);
}

// Makes an empty object of the given kind, stores it in out and links it to parent. The result is
// the object that receives the variables, or null if the kind can't be made. For an array that is
// its holder, while out carries the array itself.
ZZObjectBase* InstanceDeserializingContext::CreateObjectBase(RValue& out, int32_t kind, ZZObjectBase* parent) {
    switch (kind) {
        case OBJECT_KIND_STRUCT: {
            ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            SetObjectValue(out, s);
            // The constructor works on out, so the new object has to be stored there first.
            JS_GenericObjectConstructor(out, nullptr, nullptr, 0, nullptr);
            s->m_class = "___struct___";
            Barrier(parent, s);
            return s;
        }
        case OBJECT_KIND_ARRAY: {
            RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
            out.pRefArray = arr;
            out.flags = 0;
            out.kind = VALUE_ARRAY;
            Barrier(parent, arr->m_pHolder);
            return arr->m_pHolder;
        }
        case OBJECT_KIND_SEQUENCECURVE:
        case OBJECT_KIND_SEQUENCECURVECHANNEL:
        case OBJECT_KIND_SEQUENCECURVEPOINT: {
            ZZObjectBase* made = nullptr;
            // Whole curves come from the curve manager; channels and points are created directly.
            if (kind == OBJECT_KIND_SEQUENCECURVE)
                made = g_AnimCurveManager.GetNewCurve();
            else if (kind == OBJECT_KIND_SEQUENCECURVECHANNEL)
                made = new CAnimCurveChannel();
            else
                made = new CCurvePoint();
            if (made == nullptr) {
                ZZError("No animation curve could be made for the rollback state.");
                return nullptr;
            }
            SetObjectValue(out, made);
            Barrier(parent, made);
            return made;
        }
        default:
            ZZError("No idea how to create OBJECT_KIND=%d.", kind);
            return nullptr;
    }
}

bool InstanceDeserializingContext::DeserializeRef(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent,
                                                  RValue& out, int32_t kind) {
    const uint8_t marker = r.U8();
    if (!r.ok) return true;
    switch (marker) {
        case 0: {
            const int32_t id = r.S32();
            if (kind == OBJECT_KIND_SCRIPTREF) {
                const int32_t script = r.S32();
                RValue args[2];
                // The method is made by a call of F_Method with two arguments: the object that
                // holds it, or undefined if there is none, and the script index.
                args[0] = RValue{};
                if (parent != nullptr)
                    SetObjectValue(args[0], parent);
                else
                    args[0].kind = VALUE_UNDEFINED;
                RValue_SetReal(args[1], script);
                out = RValue{};
                out.kind = VALUE_UNDEFINED;
                F_Method(out, static_cast<CInstance*>(owner), static_cast<CInstance*>(owner), 2, args);
                // The script index comes from the state, so the result is checked before it is
                // cast to a method.
                if ((out.kind & KIND_MASK) != VALUE_OBJECT || out.pObj == nullptr ||
                    out.pObj->m_kind != OBJECT_KIND_SCRIPTREF) {
                    r.ok = false;
                    ZZError("Rollback state names a method that does not exist.");
                    return true;
                }
                auto* method = static_cast<CScriptRef*>(out.pObj);
                Barrier(parent, method);
                const int32_t bound = r.S32();
                // The binding from the call above is released in both branches, then replaced by
                // the saved value or left unset.
                if (bound != 0) {
                    FREE_RValue(&method->m_boundThis);
                    if (!DeserializeRValue(r, owner, method, method->m_boundThis)) return true;
                } else {
                    FREE_RValue(&method->m_boundThis);
                    method->m_boundThis.kind = VALUE_UNSET;
                }
                m_refs[id] = method;
                return false;
            }
            ZZObjectBase* made = CreateObjectBase(out, kind, parent);
            if (made == nullptr) {
                r.ok = false;
                return true;
            }
            // Entered before the body is read, which is what makes cycles work: if object 5 has a
            // variable that refers back to 5, the lookup for marker 1 already finds it.
            m_refs[id] = made;
            return false;
        }
        case 1: {
            const int32_t id = r.S32();
            auto it = m_refs.find(id);
            if (it == m_refs.end()) {
                r.ok = false;
                ZZError("RefID %d has no object (malformed input?).", id);
                return true;
            }
            // The table holds the array's holder, but a value has to point to the array. The
            // temporary view lets RValue_CopyReference do the copy, where other objects need only
            // their pointer stored.
            if (it->second->m_kind == OBJECT_KIND_ARRAY) {
                RValue view{};
                view.pRefArray = static_cast<GCArrayThing*>(it->second)->m_pArray;
                view.kind = VALUE_ARRAY;
                RValue_CopyReference(&out, &view);
                out.flags = 0;
                out.kind = VALUE_ARRAY;
            } else {
                SetObjectValue(out, it->second);
            }
            Barrier(parent, it->second);
            return true;
        }
        case 2:
            // Marker 2 stands for the owner and carries no id. DecodeValue has no owner, so there
            // it reads as undefined.
            if (owner != nullptr)
                SetObjectValue(out, owner);
            else
                out.kind = VALUE_UNDEFINED;
            return true;
        // An object made without an id never enters the table, so no later marker can refer to it.
        case 3:
            if (CreateObjectBase(out, kind, parent) == nullptr) r.ok = false;
            return false;
        default:
            r.ok = false;
            ZZError("Invalid ReferenceKind %d (malformed input?).", marker);
            return true;
    }
}

// Reads the part after an object's kind word. Instances are saved only as an id and looked up,
// while other objects are saved with their content and rebuilt. A nonzero first word stands for a
// null object and ends the value.
bool InstanceDeserializingContext::DeserializeYYObject(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent,
                                                       RValue& out) {
    if (r.S32() != 0) {
        SetObjectValue(out, nullptr);
        return r.ok;
    }
    const int32_t kind = r.S32();
    if (!r.ok) return false;
    if (kind != OBJECT_KIND_INSTANCE) {
        if (DeserializeRef(r, owner, parent, out, kind)) return r.ok;
        if (!r.ok) return false;
        ZZObjectBase* obj = nullptr;
        if ((out.kind & KIND_MASK) == VALUE_OBJECT)
            obj = out.pObj;
        else if ((out.kind & KIND_MASK) == VALUE_ARRAY && out.pRefArray != nullptr)
            obj = out.pRefArray->m_pHolder;
        if (obj == nullptr) return false;
        // A curve, channel or point stores its own fields ahead of its variables, so this must run
        // before ReadEntries.
        if (!ReadCurveBody(r, obj)) return false;
        return ReadEntries(r, owner, obj);
    }
    const int32_t id = r.S32();
    const int32_t objectIndex = r.S32();
    // An id of -1 means the owner. The object index is read before this test because it is in the
    // record either way.
    if (id == -1) {
        SetObjectValue(out, owner);
        return r.ok;
    }
    CInstance* found = FindInstance(id);
    SetObjectValue(out, found);
    // The instance may still turn up before the load is done, so the address of the value is noted
    // and PerformPostfix looks again. That address must stay valid until then.
    if (found == nullptr) m_pending.push_back({&out, id, objectIndex});
    return r.ok;
}

// Decodes one value and calls itself for nested ones. What out held is overwritten, not released,
// so it must own nothing on entry. The parent is the container that out belongs to, needed for the
// collector; it may be null.
bool InstanceDeserializingContext::DeserializeRValue(StateReader& r, ZZObjectBase* owner, ZZObjectBase* parent,
                                                     RValue& out) {
    out.v64 = 0;
    const uint32_t kindWord = static_cast<uint32_t>(r.S32());
    if (!r.ok) return false;
    out.flags = 0;
    // The whole word is kept in the value; only the choice of branch is masked.
    out.kind = kindWord;
    switch (kindWord & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            out.val = r.F64();
            break;
        case VALUE_PTR:
        case VALUE_INT64:
            out.v64 = static_cast<int64_t>(r.U64());
            break;
        case VALUE_INT32:
            out.v32 = r.S32();
            break;
        case VALUE_STRING: {
            const std::string text = r.Str();
            // The value is undefined until ZZCreateString fills it, so it never claims to be a
            // string without having one.
            out.kind = VALUE_UNDEFINED;
            ZZCreateString(&out, text.c_str());
            break;
        }
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            break;
        case VALUE_ARRAY: {
            // The guard is raised before the test, so exactly kMaxStateDepth levels are accepted
            // and the next is refused. This bounds the recursion, whose depth is otherwise set by
            // the data.
            DepthGuard guard(m_depth);
            if (m_depth > kMaxStateDepth) {
                r.ok = false;
                ZZError("Rollback state nests values too deeply.");
                return false;
            }
            if (DeserializeRef(r, owner, parent, out, OBJECT_KIND_ARRAY)) return r.ok;
            if (!r.ok) return false;
            const int32_t length = r.S32();
            // Each element takes at least its four-byte kind word, so 10 bytes left allow at most
            // 2 elements.
            if (!r.ok || length < 0 || static_cast<size_t>(length) > r.Remaining() / kMinValueBytes) {
                r.ok = false;
                ZZError("Rollback state ends early or holds a bad array length.");
                return false;
            }
            RefDynamicArrayOfRValue* arr = out.pRefArray;
            if (length > 0) {
                // The array is grown once, up to its last index (a length of 5 grows to index 4),
                // before the elements are read. Pending references may record the addresses of
                // elements, so the storage must not move between them.
                if (!Array_GrowToIndex(arr, length - 1, false)) {
                    r.ok = false;
                    return false;
                }
                for (int32_t i = 0; i < length; ++i) {
                    if (!DeserializeRValue(r, owner, arr->m_pHolder, arr->m_Array[i])) return false;
                }
            }
            break;
        }
        case VALUE_OBJECT: {
            DepthGuard guard(m_depth);
            if (m_depth > kMaxStateDepth) {
                r.ok = false;
                ZZError("Rollback state nests values too deeply.");
                return false;
            }
            // Until the object is known the value counts as undefined, so a failure on the way
            // leaves nothing to release.
            out.kind = VALUE_UNDEFINED;
            if (!DeserializeYYObject(r, owner, parent, out)) return false;
            break;
        }
        case VALUE_REF: {
            int32_t v = r.S32();
            // With an id list, the saved number is a position in it: for the ids 100007 and
            // 100009, a saved 1 becomes 100009. Without a list the number is used as the id
            // itself.
            if (!m_ids.empty()) {
                if (v < 0 || v >= static_cast<int32_t>(m_ids.size())) {
                    r.ok = false;
                    ZZError("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not "
                            "in [0, %d].",
                            v, static_cast<int32_t>(m_ids.size()));
                    return false;
                }
                v = m_ids[static_cast<size_t>(v)];
            }
            // The reference type fills the upper 32 bits and the id the lower 32. The cast to
            // unsigned keeps a negative id from spreading its sign over the type.
            out.v64 = static_cast<int64_t>((static_cast<uint64_t>(REFID_INSTANCE) << 32) | static_cast<uint32_t>(v));
            break;
        }
        default:
            r.ok = false;
            out.kind = VALUE_UNDEFINED;
            ZZError("Invalid RValue in deserialisation.");
            return false;
    }
    return r.ok;
}

// Looks up the references that had no instance when they were read. One that is still missing
// stays a null object and is reported, but doesn't fail the load.
void InstanceDeserializingContext::PerformPostfix() {
    for (const Pending& p : m_pending) {
        CInstance* found = FindInstance(p.id);
        if (found != nullptr) {
            SetObjectValue(*p.value, found);
        } else {
            const char* name = Object_Name(p.objectIndex);
            ZZError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                    name != nullptr ? name : "<undefined>");
        }
    }
    m_pending.clear();
}

// Brings the room's managed instances in line with the state: those not in the id record are
// destroyed, those still there are overwritten in place, and missing ones are made. Records are
// matched to ids purely by order, so the ids must be in the order in which the instances were
// saved.
bool LoadManagedInstances(StateReader& r, const uint8_t* idRecord, int32_t idLength) {
    std::vector<int32_t> ids;
    if (idRecord != nullptr && idLength >= 4) {
        int32_t n = 0;
        std::memcpy(&n, idRecord, 4);
        if (n > 0) {
            // The record never names more ids than it holds.
            const int32_t held = (idLength - 4) / 4;
            // A record of 14 bytes has room for (14 - 4) / 4 = 2 ids, so a stated count of 3 is
            // cut to 2.
            if (n > held) n = held;
            ids.resize(static_cast<size_t>(n));
            std::memcpy(ids.data(), idRecord + 4, static_cast<size_t>(n) * 4);
        }
    }
    // The set is only for the membership test below; the vector keeps the order in which the
    // records are read.
    std::unordered_set<int32_t> idSet(ids.begin(), ids.end());
    std::unordered_map<int32_t, CInstance*> live;
    if (Run_Room != nullptr) {
        // Collected first and destroyed after the walk, since destroying an instance could change
        // the list being walked.
        std::vector<CInstance*> doomed;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_Instflags & INSTANCE_FLAG_MANAGED) == 0) continue;
            if (idSet.count(i->m_ID) != 0) {
                live[i->m_ID] = i;
            } else if ((i->m_Instflags & INSTANCE_FLAG_PROVISIONALLY_DEAD) == 0 ||
                       i->m_provisionalDeathFrame > multiplayerVars.currentFrame) {
                // A provisionally dead instance is kept if it died at or before the restored
                // frame. At frame 50, a death at frame 48 stays as it is, while one at 53 hasn't
                // happened yet and the instance goes.
                doomed.push_back(i);
            }
        }
        for (CInstance* i : doomed) DoDestroy(i, false, true);
    }
    // One context serves all instances, so an object shared by two of them is rebuilt once and
    // shared again.
    InstanceDeserializingContext context(ids);
    const int32_t count = r.S32();
    if (!r.ok || count < 0 || static_cast<size_t>(count) > r.Remaining() / kMinInstanceBytes) {
        ZZError("Rollback state ends early or holds a bad instance count.");
        return false;
    }
    const bool withRecord = idRecord != nullptr && idLength >= 4;
    // With an id record the loop follows the ids, not the count in the state. Without one, the
    // count decides and each instance is made new.
    if (withRecord || count == 0) {
        for (int32_t id : ids) {
            auto it = live.find(id);
            if (it != live.end()) {
                CInstance* in = it->second;
                if (!context.DeserializeInstance(r, in, false)) return false;
                // A provisionally dead instance lives again at this frame.
                if ((in->m_Instflags & INSTANCE_FLAG_PROVISIONALLY_DEAD) == 0 && in->m_provisionalDeathFrame >= 0)
                    in->m_provisionalDeathFrame = -1;
                if (in->m_nLayerID != -1 && Run_Room != nullptr) {
                    // The target layer is looked up first, because m_nLayerID is replaced by the
                    // layer where the instance is booked before it is added to the target.
                    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, in->m_nLayerID);
                    const int32_t booked = CLayerManager::GetLayerIDForInstance(Run_Room, in->m_ID);
                    if (layer != nullptr && booked != in->m_nLayerID) {
                        in->m_nLayerID = booked;
                        CLayerManager::AddInstanceToLayer(Run_Room, layer, in);
                    }
                }
            } else if (Run_Room != nullptr) {
                // Starts as the dummy object at the origin; the record then supplies the real
                // object index, position and everything else.
                CInstance* in = Run_Room->AddInstance(0, 0, g_DummyObjectIndex);
                if (in == nullptr || !context.DeserializeInstance(r, in, true)) return false;
            }
        }
    } else if (Run_Room != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            CInstance* in = Run_Room->AddInstance(0, 0, g_DummyObjectIndex);
            if (in == nullptr || !context.DeserializeInstance(r, in, true)) return false;
        }
    }
    // Must wait until the last instance has been read, since an early one may refer to one made
    // later.
    context.PerformPostfix();
    return true;
}

// Restores a whole state in its saved order: frame, room, instances, input, random generator.
// Returns 1 on success and 0 on failure. A 0 can come after instances have already been changed,
// so it doesn't mean that the game is as it was before.
int32_t LoadGameState(const uint8_t* state, int32_t length, const uint8_t* idRecord, int32_t idLength) {
    if (state == nullptr || length <= 0) return 0;
    StateReader r(state, static_cast<size_t>(length));
    // Set before the instances are loaded, because LoadManagedInstances compares death frames with
    // it.
    multiplayerVars.currentFrame = static_cast<int64_t>(r.U64());
    if (g_RollbackRunner.setCurrentRollbackFrame != nullptr)
        g_RollbackRunner.setCurrentRollbackFrame(multiplayerVars.currentFrame);
    const int32_t room = r.S32();
    if (!r.ok) return 0;
    if (idRecord == nullptr) {
        // The room index comes from outside: only a room of the game is entered.
        if (room != Current_Room && !Room_Exists(room)) {
            ZZError("Rollback state names room %d, which the game does not have.", room);
            return 0;
        }
        // The switch comes before the clearing, so that the managed instances cleared are those of
        // the room just entered. With an id record the room is neither switched nor cleared.
        if (room != Current_Room && g_RollbackRunner.switchRoom != nullptr) g_RollbackRunner.switchRoom(room);
        if (Run_Room != nullptr) Run_Room->ClearManagedInstances();
    }
    if (!LoadManagedInstances(r, idRecord, idLength)) return 0;
    InputBuffer& input = GetInputState();
    // The number of bytes comes from the live input buffer, not from the state, so the buffer must
    // have the size it had at saving or the random state is read from the wrong place.
    if (input.GetSize() > 0) r.Raw(input.GetBuffer(), static_cast<size_t>(input.GetSize()));
    // Read into a local copy and put in place only after the check, so a state that ends early
    // leaves the generator untouched.
    RndState rnd{};
    for (uint32_t& word : rnd.state) word = r.U32();
    rnd.index = r.U32();
    rnd.seed = r.U32();
    if (!r.ok) {
        ZZError("Rollback state ends early.");
        return 0;
    }
    SetRndState(rnd);
    return 1;
}

// Decodes instances without adding them to a room. PerformPostfix isn't run here, so references to
// instances that don't exist now remain null objects.
bool DeserializeInstances(StateReader& r, std::vector<CInstance*>& out) {
    const int32_t count = r.S32();
    if (!r.ok || count < 0 || static_cast<size_t>(count) > r.Remaining() / kMinInstanceBytes) return false;
    InstanceDeserializingContext context({});
    // Must be set before the first record is read: it keeps the instance counts, the object lists
    // and the collision tree out of the restore.
    context.m_detached = true;
    for (int32_t i = 0; i < count; ++i) {
        auto* in = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
        in->m_pObject = nullptr;
        // Added before it is decoded, so after a failure the list also holds the instance that was
        // being read.
        out.push_back(in);
        if (!context.DeserializeInstance(r, in, true) && !r.ok) return false;
    }
    return true;
}

// Nothing holds a detached instance once the list lets go: the collector frees it.
void DeleteDetachedInstances(std::vector<CInstance*>& instances) { instances.clear(); }

// Decodes a single value that stands alone, with no owner and no container. Bytes left over after
// the value are ignored, and on failure whatever was partly built is released.
bool DecodeValue(const uint8_t* data, size_t size, RValue& out) {
    StateReader r(data, size);
    InstanceDeserializingContext context({});
    out = RValue{};
    out.kind = VALUE_UNDEFINED;
    if (!context.DeserializeRValue(r, nullptr, nullptr, out)) {
        FREE_RValue(&out);
        return false;
    }
    return true;
}

}  // namespace Rollback
