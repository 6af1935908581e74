// Conversion, handle, type-query and weak-reference built-ins.
#include "core/conversion_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/gc_containers.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/dbg_refs.h"
#include "graphics/graphics_services.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/time_source_ids.h"
#include "io/io_handles.h"
#include "room/room_table.h"
#include "sprite/sprite_services.h"
#include "texture/surface_ids.h"
#include "core/error.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Overwrites the cell without releasing what it held, unlike the setters in builtin_results, so
// use it only on a result that owns nothing.
void SetBool(RValue& r, bool b) {
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

void SetUndefined(RValue& r) {
    r.v64 = 0;
    r.flags = 0;
    r.kind = VALUE_UNDEFINED;
}

// The null test comes with the kind test because callers go on to read m_kind through pObj.
bool IsObjectValue(const RValue& v) { return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr; }

bool IsWeakRefValue(const RValue& v) { return IsObjectValue(v) && v.pObj->m_kind == OBJECT_KIND_WEAKREF; }

// Asks the script built-in itself, by building the two arguments a script call would pass: a typed
// reference and the structure kind as a real.
bool DsExists(uint32_t type, int index, int kind) {
    RValue args[2]{};
    args[0].v64 = MakeRef(type, index);
    args[0].kind = VALUE_REF;
    args[1].val = kind;
    args[1].kind = VALUE_REAL;
    RValue result{};
    // Starts as undefined so that a handler that returns without setting a result counts as "does
    // not exist".
    result.kind = VALUE_UNDEFINED;
    F_DsExists(result, nullptr, nullptr, 2, args);
    return KindOf(result) != VALUE_UNDEFINED && result.val != 0.0;
}

// The asset kind that an asset reference type names.
int AssetKindOf(uint32_t type) { return static_cast<int>(type & 0xFFFFFF); }

// The decimal value at the start of a text: leading white space, an optional
// sign, digits; 0 when there are none. Values past the 32-bit range saturate.
int32_t DecimalValue(const char* text) {
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The class name of a script, or null.
const char* ScriptName(const CScript* script) { return script != nullptr ? script->m_pName : nullptr; }

// The name that is_instanceof compares against, or null.
const char* ConstructorName(RValue* args) {
    // Reads args[1] directly, so the caller must supply two cells; F_IsInstanceof does so through
    // FixedArgs<2>.
    RValue& ctor = args[1];
    if (KindOf(ctor) == VALUE_OBJECT) {
        if (ctor.pObj == nullptr || ctor.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
        auto* ref = static_cast<CScriptRef*>(ctor.pObj);
        const CScript* script = ref->m_callScript;
        // A script reference may carry only its compiled function, in which case the script is
        // looked up from that.
        if (script == nullptr && ref->m_callCompiled != nullptr) script = Script_FindCallZZC(ref->m_callCompiled);
        return ScriptName(script);
    }
    const int32_t id = ZZGetInt32(args, 1);
    // The low 24 bits are the index and bit 0x1000000 is a flag. Indices below the_numb are tried
    // first, as built-in functions. The explicit test for -1 keeps that id from being masked to
    // 0xFFFFFF and taken as an index; it then leaves through the flag test, since all its bits are
    // set.
    const int32_t k = id & 0xFFFFFF;
    if (id != -1 && k < the_numb) return the_functions[k].name;
    if ((id & 0x1000000) != 0) return nullptr;
    // Indices under 100000 are compile indices; from there on the offset is removed, so 100005
    // reads Script_Data(5).
    return ScriptName(k < 100000 ? Script_FindCompileIndex(k) : Script_Data(k - 100000));
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

void F_Real(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    // A plain real skips the general conversion. The value is held in a local until the conversion
    // is over, and only then is the result written.
    const double d = KindOf(a[0]) == VALUE_REAL ? a[0].val : REAL_RValue_Ex(&a[0]);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// A missing argument arrives here as undefined through FixedArgs, so BOOL_RValue decides its
// outcome as for any undefined value.
void F_Bool(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    SetBool(result, BOOL_RValue(&fixed.get()[0]));
}

void F_Int64(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const int64_t v = INT64_RValue(&fixed.get()[0]);
    result.v64 = v;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void F_Ptr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const intptr_t p = PTR_RValue(&fixed.get()[0]);
    // A plain pointer: its flags never carry the element-cell stamp, so the array
    // built-ins never follow it.
    result.ptr = reinterpret_cast<void*>(p);
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

bool ValidateHandle(int type, int index) {
    // Compared as unsigned, so a negative type becomes a large number and cannot fall into the
    // asset or data structure ranges by sign. Asset references occupy 0x1000000 to 0x1FFFFFF, with
    // the asset kind in the low 24 bits; an asset index is valid when the resource name lookup
    // finds a name for it.
    const auto t = static_cast<uint32_t>(type);
    if (t >= 0x1000000 && t <= 0x1FFFFFF)
        return index >= 0 && g_pfnResourceGetName != nullptr && g_pfnResourceGetName(index, AssetKindOf(t)) != nullptr;
    switch (t) {
    // The last argument is the structure kind that DsExists passes on. It must match the reference
    // type on the same line, or the check would ask about another kind of structure.
    case REFID_DS_MAP: return DsExists(t, index, 1);
    case REFID_DS_LIST: return DsExists(t, index, 2);
    case REFID_DS_STACK: return DsExists(t, index, 3);
    case REFID_DS_QUEUE: return DsExists(t, index, 4);
    case REFID_DS_GRID: return DsExists(t, index, 5);
    case REFID_DS_PRIORITY: return DsExists(t, index, 6);
    // Accepts -4, the value F_Handle also falls back to for instances, and otherwise ids from
    // 100000 up to room_maxid. This is a range test; it does not look the instance up.
    case REFID_INSTANCE: return index == -4 || (index > 99999 && index <= room_maxid);
    case REFID_DBGREF: return index >= 0 && index < g_capacityDbgRefs;
    case REFID_PARTICLE_SYSTEM_INSTANCE: return index >= 0 && index < ParticleSystem_Number();
    case REFID_PARTICLE_TYPE: return index >= 0 && index < ParticleType_Number();
    case REFID_BUFFER: return index >= 0 && index < g_BufferCount;
    case REFID_VERTEX_BUFFER: return index >= 0 && index < g_VertexBufferCount;
    case REFID_VERTEX_FORMAT: return index >= 0 && index < g_currVertexFormatID;
    case REFID_SURFACE: return index >= 0 && index < g_currSurfID;
    case REFID_TIME_SOURCE: return TimeSource_Exists(index);
    default: break;
    }
    // Other data structure codes name no table.
    if (t >= 0x2000000 && t <= 0x2FFFFFF) return false;
    // Types that match no case above are accepted with whatever index they carry, so a new
    // reference type needs its own case to be checked.
    return true;
}

// Parses text of the form "ref <type> <index or name>" back into a reference. Text without the
// prefix, without a second space or with an unknown type name returns early and leaves the result
// as the caller set it.
void F_Handle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const char* text = ZZGetString(fixed.get(), 0);
    if (text == nullptr || std::strncmp(text, "ref ", 4) != 0) return;
    const std::string copy(text);
    const size_t typeEnd = copy.find(' ', 4);
    if (typeEnd == std::string::npos) return;
    const uint32_t type = Name2Ref(copy.substr(4, typeEnd - 4).c_str());
    if (type == 0xFFFFFFFFu) return;
    const size_t indexStart = typeEnd + 1;
    // The third word ends at the next space or at the end of the text, and what follows is
    // ignored: in "ref T 12 x" the type ends at 5, the index starts at 6 and ends at 8, giving
    // "12".
    const size_t indexEnd = copy.find(' ', indexStart);
    const std::string indexText =
        copy.substr(indexStart, indexEnd == std::string::npos ? std::string::npos : indexEnd - indexStart);

    int32_t index = DecimalValue(indexText.c_str());
    const char first = indexText.empty() ? '\0' : indexText[0];
    const bool numeric = std::isdigit(static_cast<unsigned char>(first)) != 0 || first == '+' || first == '-';
    // DecimalValue answers 0 both for "0" and for a word without digits, so the first character
    // decides which it was. Only asset types go on to the name lookup.
    if (index == 0 && !numeric && (type >> 24) == 1) {
        // An asset named in the text: only an asset of the named kind counts.
        int foundKind = -1;
        const int found = g_pfnResourceGetTypeIndex != nullptr ? g_pfnResourceGetTypeIndex(indexText.c_str(), &foundKind) : -1;
        index = (found >= 0 && foundKind == AssetKindOf(type)) ? found : -1;
    }
    const bool valid = ValidateHandle(static_cast<int>(type), index);
    // A handle that fails validation still becomes a reference of the parsed type, with -4 for
    // instances and -1 for the others, so the type survives even when the index does not.
    result.v64 = MakeRef(type, valid ? index : (type == REFID_INSTANCE ? -4 : -1));
    result.flags = 0;
    result.kind = VALUE_REF;
}

// ---------------------------------------------------------------------------
// Type and class queries
// ---------------------------------------------------------------------------

void F_Typeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    // An unset value is an error here, whereas a missing argument was padded to undefined and is
    // named like any other undefined value.
    if (KindOf(a[0]) == VALUE_UNSET) {
        ZZError("typeof : argument is unset");
        return;
    }
    ZZCreateString(&result, KindName(&a[0]));
}

void F_Instanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set before any check, so the error returns, non-object arguments and object kinds not listed
    // below all answer undefined.
    SetUndefined(result);
    if (argc != 1) {
        ZZError("too many arguments to instanceof");
        return;
    }
    if (!IsObjectValue(args[0])) return;
    ZZObjectBase* obj = args[0].pObj;
    switch (obj->m_kind) {
    case OBJECT_KIND_STRUCT: {
        // The prototype's class name is preferred; the struct's own is used only when it has no
        // prototype. With no name at all, the global object is told apart by its address.
        const char* name = obj->m_prototype != nullptr ? obj->m_prototype->m_class : obj->m_class;
        if (name == nullptr) {
            ZZCreateString(&result, obj == g_pGlobal ? "global" : "<unknown>");
            return;
        }
        static constexpr char kScriptPrefix[] = "vql_Script_";
        // The script prefix must go before the next test: "vql_Script____struct___7" first becomes
        // "___struct___7" and then plain "struct", while "vql_Script_Foo" becomes "Foo".
        if (std::strncmp(name, kScriptPrefix, sizeof(kScriptPrefix) - 1) == 0) name += sizeof(kScriptPrefix) - 1;
        if (std::strncmp(name, "___struct___", 12) == 0) name = "struct";
        ZZCreateString(&result, name);
        return;
    }
    case OBJECT_KIND_INSTANCE: ZZCreateString(&result, "instance"); return;
    case OBJECT_KIND_ACCESSOR: ZZCreateString(&result, "accessor"); return;
    case OBJECT_KIND_SCRIPTREF: ZZCreateString(&result, "function"); return;
    case OBJECT_KIND_WEAKREF: ZZCreateString(&result, "weakref"); return;
    default: return;
    }
}

void F_IsInstanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    // False is the default for every early return below, including an unresolved constructor.
    SetBool(result, false);
    const char* name = ConstructorName(a);
    if (name == nullptr || !IsObjectValue(a[0])) return;
    ZZObjectBase* obj = a[0].pObj;
    switch (obj->m_kind) {
    case OBJECT_KIND_STRUCT:
        // A prototype chain that loops back on itself ends the walk.
        for (ZZObjectBase* p = obj->m_prototype; p != nullptr && p != obj; p = p->m_prototype) {
            // Class names are compared as stored, without the prefix removal F_Instanceof does for
            // display. The walk starts at the prototype, so the struct's own m_class is not
            // considered.
            if (p->m_class != nullptr && std::strcmp(p->m_class, name) == 0) {
                SetBool(result, true);
                return;
            }
            // An object that is its own prototype is the last link; its class has already been
            // compared above.
            if (p->m_prototype == p) break;
        }
        return;
    case OBJECT_KIND_INSTANCE: {
        const CObjectVQ* object = static_cast<CInstance*>(obj)->m_pObject;
        SetBool(result, object != nullptr && object->m_pName != nullptr && std::strcmp(object->m_pName, name) == 0);
        return;
    }
    // These kinds have no class chain, so they match the same fixed words that F_Instanceof
    // reports for them.
    case OBJECT_KIND_ACCESSOR: SetBool(result, std::strcmp(name, "accessor") == 0); return;
    case OBJECT_KIND_SCRIPTREF: SetBool(result, std::strcmp(name, "function") == 0); return;
    case OBJECT_KIND_WEAKREF: SetBool(result, std::strcmp(name, "weakref") == 0); return;
    default: return;
    }
}

// ---------------------------------------------------------------------------
// Weak references
// ---------------------------------------------------------------------------

void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetUndefined(result);
    if (argc != 1) {
        ZZError("incorrect number of arguments to weak_ref_create");
        return;
    }
    ZZObjectBase* target = nullptr;
    if (IsObjectValue(args[0])) {
        target = args[0].pObj;
    } else {
        const int32_t id = ZZGetInt32(args, 0);
        // Anything but an object is read as an instance id and resolved relative to self and
        // other. Only the first object the iterator yields is referenced, even if the id matches
        // several.
        WithObjIterator it(id, reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), false);
        target = *it;
    }
    if (target == nullptr) {
        ZZError("invalid argument passed to weak_ref_create");
        return;
    }
    auto* ref = new CWeakRef();
    // The link is made on both sides: the reference stores its target, and the target is told
    // about the reference. The alive checks below depend only on m_pWeakRef being non-null.
    ref->SetReference(target);
    target->AddWeakReference(ref);
    result.pObj = ref;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Has three outcomes: true or false for a weak reference, and undefined for any other argument.
void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc != 1) {
        ZZError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (IsWeakRefValue(args[0])) SetBool(result, static_cast<CWeakRef*>(args[0].pObj)->m_pWeakRef != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 1 || argc > 3) {
        ZZError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ZZError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RefDynamicArrayOfRValue* arr = args[0].pRefArray;
    if (arr == nullptr || arr->m_Array == nullptr) {
        ZZError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // Held in 64 bits so that the sums of index and length below cannot overflow for extreme
    // 32-bit arguments.
    const int64_t n = arr->m_length;
    const int64_t index = argc >= 2 ? ZZGetInt32(args, 1) : 0;
    const int64_t length = argc >= 3 ? ZZGetInt32(args, 2) : n;
    const int64_t start = std::max<int64_t>(index, 0);
    if (start >= n) return;
    // A negative index starts at 0 and shortens the range by the part that lies before the array:
    // index -2 with length 4 covers elements 0 and 1. A range past the end is then trimmed, so
    // with n = 5, index 3 and length 10 leave count 2. An empty or negative range answers
    // undefined.
    int64_t count = length + std::min<int64_t>(index, 0);
    if (start + count > n) count = n - start;
    if (count < 1) return;
    bool allWeak = true;
    bool anyAlive = false;
    // Does not stop at the first live reference, because a later element that is not a weak
    // reference still turns the whole answer into undefined.
    for (int64_t i = start; i < start + count; ++i) {
        const RValue& e = arr->m_Array[i];
        if (!IsWeakRefValue(e))
            allWeak = false;
        else if (static_cast<CWeakRef*>(e.pObj)->m_pWeakRef != nullptr)
            anyAlive = true;
    }
    if (allWeak) SetBool(result, anyAlive);
}
