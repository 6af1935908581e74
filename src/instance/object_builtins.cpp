/*
 * Reads and changes object definitions on behalf of scripts. The getters resolve the first
 * argument to a table index, look the definition up in g_ObjectHash and write its value to result;
 * a missing definition gives -1 for a reference, 0 for a flag and "<undefined>" for a name. The
 * setters convert their arguments first and then write straight into the shared definition,
 * leaving result untouched.
 */
#include "instance/object_builtins.h"

#include "core/arguments.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/objects.h"

namespace {

void SetNumber(RValue& r, double d) { RValue_SetReal(r, d); }
// Index -1 is packed like any other, so "none" still reaches the script as a reference of the
// right type and not as a plain number.
void SetRefValue(RValue& r, uint32_t type, int32_t index) {
    r.kind = VALUE_REF;
    r.flags = 0;
    r.v64 = MakeRef(type, index);
}

// The object argument, strict: a wrong kind or an index outside the table raises
// the reference messages, and the built-in goes on with the index it has.
int32_t ObjectArg(RValue* args, int index, bool checkRange = true) {
    return ZZGetRef(args, index, REFID_OBJECT, g_ObjectNumber, static_cast<void* const*>(nullptr), !checkRange,
                    false);
}
// May return null, because ObjectArg can hand back an index that has no definition; callers test
// the pointer before using it.
CObjectVQ* ObjectOf(RValue* args, int index) { return g_ObjectHash.Find(ObjectArg(args, index)); }

void GetFlag(RValue& result, RValue* args, uint32_t flag) {
    const CObjectVQ* object = ObjectOf(args, 0);
    SetNumber(result, object != nullptr && (object->m_Flags & flag) != 0 ? 1 : 0);
}

void SetFlag(RValue* args, uint32_t flag) {
    CObjectVQ* object = ObjectOf(args, 0);
    // Converted before the null test, so the second argument is evaluated even when the object is
    // missing.
    const bool on = ZZGetBool(args, 1);
    if (object == nullptr) return;
    if (on)
        object->m_Flags |= flag;
    else
        object->m_Flags &= ~flag;
}

}  // namespace

void F_ObjectExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = ZZGetRef(args, 0, REFID_OBJECT, g_ObjectNumber, static_cast<void* const*>(nullptr), true, true);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = Object_Exists(index) ? 1.0 : 0.0;
}

void F_ObjectGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The range check is switched off here because Object_Name copes with an index that has no
    // definition.
    ZZCreateString(&result, Object_Name(ObjectArg(args, 0, false)));
}

void F_ObjectGetSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectVQ* object = ObjectOf(args, 0);
    SetRefValue(result, REFID_SPRITE, object != nullptr ? object->m_SpriteIndex : -1);
}

void F_ObjectGetSolid(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFlag(result, args, OBJECT_FLAG_SOLID);
}
void F_ObjectGetVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFlag(result, args, OBJECT_FLAG_VISIBLE);
}
void F_ObjectGetPersistent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFlag(result, args, OBJECT_FLAG_PERSISTENT);
}

void F_ObjectGetMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectVQ* object = ObjectOf(args, 0);
    SetRefValue(result, REFID_SPRITE, object != nullptr ? object->m_MaskIndex : -1);
}

void F_ObjectGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectVQ* object = ObjectOf(args, 0);
    SetRefValue(result, REFID_OBJECT, object != nullptr ? object->m_ParentIndex : -1);
}

void F_ObjectGetPhysics(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectVQ* object = ObjectOf(args, 0);
    SetNumber(result, object != nullptr && object->m_physicsObject ? 1 : 0);
}

void F_ObjectIsAncestor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The answer is preset, so a missing object or a chain that runs out needs no further write.
    SetNumber(result, 0);
    const CObjectVQ* object = ObjectOf(args, 0);
    const int32_t parent = ObjectArg(args, 1);
    // Parent links were checked for cycles at load; the bound keeps any walk finite.
    for (int32_t steps = 0; object != nullptr && steps <= g_ObjectNumber; ++steps) {
        // The test starts at the object's parent, not the object itself. With 7 under 4 and 4
        // under 2, asking whether 2 is an ancestor of 7 compares 4, then 2, and answers 1.
        if (object->m_ParentIndex == parent) {
            SetNumber(result, 1);
            return;
        }
        object = g_ObjectHash.Find(object->m_ParentIndex);
    }
}

void F_ObjectSetSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CObjectVQ* object = ObjectOf(args, 0);
    const int32_t sprite = ZZGetInt32(args, 1);
    if (object != nullptr) object->m_SpriteIndex = sprite;
}

void F_ObjectSetSolid(RValue&, CInstance*, CInstance*, int, RValue* args) { SetFlag(args, OBJECT_FLAG_SOLID); }
void F_ObjectSetVisible(RValue&, CInstance*, CInstance*, int, RValue* args) { SetFlag(args, OBJECT_FLAG_VISIBLE); }
void F_ObjectSetPersistent(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetFlag(args, OBJECT_FLAG_PERSISTENT);
}

void F_ObjectSetMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CObjectVQ* object = ObjectOf(args, 0);
    const int32_t mask = ZZGetInt32(args, 1);
    // Stored as converted; -1 is the value a fresh definition carries.
    if (object != nullptr) object->m_MaskIndex = mask;
}
