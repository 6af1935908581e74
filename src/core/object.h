// The base of every garbage-collected script object: a variable map from slot to
// value cell, a prototype link, a slot in the object slot table and the
// collector's bookkeeping.
#pragma once

#include "core/hash_map.h"
#include "core/value.h"

#include <atomic>
#include <cstdint>

class CWeakRef;
class CScript;
struct GCContext;

// Object kinds.
enum : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCEINSTANCE = 9,
    OBJECT_KIND_SEQUENCETRACK = 10,
    OBJECT_KIND_SEQUENCECURVE = 11,
    OBJECT_KIND_SEQUENCECURVECHANNEL = 12,
    OBJECT_KIND_SEQUENCECURVEPOINT = 13,
    OBJECT_KIND_SEQUENCEKEYFRAMESTORE = 14,
    OBJECT_KIND_SEQUENCEKEYFRAME = 15,
    OBJECT_KIND_SEQUENCECHANNELKEY = 16,
    OBJECT_KIND_SEQUENCEEVALNODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTERHOST = 21,
    OBJECT_KIND_EFFECTINSTANCE = 22,
    OBJECT_KIND_SKELETONSKIN = 23,
    OBJECT_KIND_AUDIOBUS = 26,
    OBJECT_KIND_AUDIOEFFECT = 27,
    OBJECT_KIND_ZIPFILE = 28,
    OBJECT_KIND_SHAREDPROTOTYPE = 29,
    OBJECT_KIND_MAX = 30,
};

// Flags word of an object.
constexpr uint32_t OBJFLAG_EXTENSIBLE = 0x01;
constexpr uint32_t OBJFLAG_DISPOSED = 0x02;
// Set on a callable whose script is declared as a constructor.
constexpr uint32_t OBJFLAG_CONSTRUCTOR = 0x04;
constexpr uint32_t OBJFLAG_QUEUED = 0x10;
constexpr uint32_t OBJFLAG_ROOT = 0x20;
constexpr uint32_t OBJFLAG_MULTIROOT = 0x40;

// Attribute bits of a variable cell's flags word.
constexpr uint32_t VARFLAG_ENUMERABLE = 0x1;
constexpr uint32_t VARFLAG_CONFIGURABLE = 0x2;
constexpr uint32_t VARFLAG_WRITABLE = 0x4;
constexpr uint32_t VARFLAG_DEFAULT = 0x7;

// The count of times a variable's cell of a live object was freed while the
// object went on (the variable removed, its cell replaced, or the whole map
// replaced): adding variables never moves a cell (a map holds its cells'
// addresses), so a cell found in any object stands while the count does. An
// object's end frees its cells without a count (nothing holds cells of an object
// that is gone), and so does the release of a finished frame's locals object.
// Main thread only, as the interpreter is.
inline constinit uint64_t g_liveCellsFreed = 0;

using GetOwnPropertyFn = void (*)(ZZObjectBase* obj, RValue* result, const char* name);
using DeletePropertyFn = void (*)(ZZObjectBase* obj, RValue* result, const char* name, bool strict);
using DefineOwnPropertyFn = int (*)(ZZObjectBase* obj, const char* name, RValue* value, bool strict);

class ZZObjectBase {
public:
    ZZObjectBase(uint32_t varCountHint = 0, uint32_t defaultKind = VALUE_UNSET);
    virtual ~ZZObjectBase();

    // The cell to read a variable from (searching prototypes) and to write it to.
    virtual RValue* InternalGetZZVarRef(int slot);
    virtual RValue* InternalGetZZVarRefL(int slot);
    virtual bool Mark4GC(uint32_t* markMap, int numSlots);
    virtual bool MarkThisOnly4GC(uint32_t* markMap, int numSlots);
    virtual bool MarkOnlyChildren4GC(uint32_t* markMap, int numSlots);
    virtual void Free(bool flag);
    virtual void ThreadFree(bool flag, GCContext* context);
    virtual void PreFree();
    virtual RValue* GetDispose();

    static ZZObjectBase* Alloc(uint32_t varCountHint, uint32_t defaultKind, int32_t objectKind, bool unused = false);
    static void Free(ZZObjectBase* obj, bool flag);
    static void ThreadFree(ZZObjectBase* obj, bool flag, GCContext* context);
    static void PreFree(ZZObjectBase* obj);
    static RValue* GetDispose(ZZObjectBase* obj);
    static void FreeVars(ZZObjectBase* obj, bool keepMap, GCContext* context);
    static void FreeAll();
    // Registers a newly made object in the slot table and the generation of new
    // objects (Alloc and the subclass constructors).
    static void RegisterNew(ZZObjectBase* obj);

    RValue* InternalGetZZVar(int slot);
    RValue* InternalReadZZVar(int slot);
    // Defined with the variable copy of the virtual machine.
    void AssignVars(ZZObjectBase* source, bool keepMap);
    bool HasValue(const char* name);
    RValue* FindValue(const char* name);
    RValue* FindOrAllocValue(const char* name);
    // Defined with the object model of the virtual machine.
    void SetProperty(const char* name, bool detached, PFUNC_VQLScript getter, PFUNC_VQLScript setter, uint32_t varFlags);
    void AddWeakReference(CWeakRef* ref);
    bool IsExtensible() const { return (m_flags & OBJFLAG_EXTENSIBLE) != 0; }

    RValue* Add(const char* name, ZZObjectBase* obj, uint32_t varFlags);
    RValue* Add(const char* name, bool value, uint32_t varFlags);
    RValue* Add(const char* name, int value, uint32_t varFlags);
    RValue* Add(const char* name, double value, uint32_t varFlags);
    RValue* Add(const char* name, long long value, uint32_t varFlags);
    RValue* Add(const char* name, const char* text, uint32_t varFlags);
    RValue* Add(const char* name, void* pointer, uint32_t varFlags);
    RValue* Add(const char* name, const RValue& value, uint32_t varFlags);
    RValue* Add(int slot, ZZObjectBase* obj, uint32_t varFlags);
    RValue* Add(int slot, bool value, uint32_t varFlags);
    RValue* Add(int slot, int value, uint32_t varFlags);
    RValue* Add(int slot, double value, uint32_t varFlags);
    RValue* Add(int slot, long long value, uint32_t varFlags);
    RValue* Add(int slot, const char* text, uint32_t varFlags);
    RValue* Add(int slot, const RValue& value, uint32_t varFlags);
    RValue* AddRef(const char* name, int64_t ref, uint32_t varFlags);
    RValue* AddRef(int slot, int64_t ref, uint32_t varFlags);

    // What marking and dispatch read of every object sits in its first 64 bytes
    // (blocks of the object sizes are aligned to their size): the variable map,
    // the prototype, the flags, the collector's counters, the slot and the kind,
    // and beside the kind the two words that event dispatch and the room's list
    // walks read of an instance (its flags and object index; other kinds leave
    // them at 0 and -1), so that a dispatch reads one line of the instance. The
    // kind and those two words end the 64 bytes, within one aligned 16 bytes, so
    // that they share a line on any block aligned to 16 bytes as well.
    // What marking does not read follows.
    CHashMap<int, RValue*>* m_yyvarsMap = nullptr;
    ZZObjectBase* m_prototype = nullptr;
    uint32_t m_flags = OBJFLAG_EXTENSIBLE;
    uint32_t m_visitedGC = 0;   // collection counter at the last marking
    int32_t m_GCgen = 0;
    int32_t m_GCcreationframe = 0;
    CWeakRef** m_pWeakRefs = nullptr;
    int32_t m_slot = -1;
    int32_t m_kind = OBJECT_KIND_STRUCT;
    uint32_t m_Instflags = 0;    // an instance's flags
    int32_t i_objectindex = -1;  // an instance's object index
    uint32_t m_numWeakRefs = 0;
    uint32_t m_nvars = 0;
    ZZObjectBase* m_pNextObject = nullptr;
    ZZObjectBase* m_pPrevObject = nullptr;
    const char* m_class = nullptr;
    GetOwnPropertyFn m_getOwnProperty = nullptr;
    DeletePropertyFn m_deleteProperty = nullptr;
    DefineOwnPropertyFn m_defineOwnProperty = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_reserved0 = 0;
    uint32_t m_rvalueInitType = VALUE_UNSET;
    uint32_t m_reserved1 = 0;

    static uint32_t ms_currentCounter;
    static ZZObjectBase* ms_pFreeList[OBJECT_KIND_MAX];
};

// A callable object: a script, a built-in or a compiled function with its bound self.
using PFUNC_BUILTIN = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A natively compiled script function: self, other, result, argument count and
// an array of pointers to the arguments.
using PFUNC_COMPILED = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
// The instance test of a function object: 0 false, 1 true, 2 the function's
// prototype member is not an object.
using PFUNC_HASINSTANCE = int (*)(ZZObjectBase* function, RValue* value);

class CScriptRef : public ZZObjectBase {
public:
    CScriptRef(uint32_t varCountHint, uint32_t defaultKind);
    ~CScriptRef() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    CScript* m_callScript = nullptr;
    PFUNC_BUILTIN m_callCpp = nullptr;
    PFUNC_COMPILED m_callCompiled = nullptr;
    RValue m_scope;
    RValue m_boundThis;
    ZZObjectBase* m_pStatic = nullptr;
    PFUNC_HASINSTANCE m_hasInstance = nullptr;
    PFUNC_BUILTIN m_construct = nullptr;  // called as a built-in by "@@new@@"
    const char* m_tag = nullptr;
    int32_t m_extensionFunctionId = -1;
};

// ---- object slot table ----
struct CObjectSlotTable {
    ZZObjectBase** m_pObjects = nullptr;
    int32_t m_capacity = 0;
    int32_t m_used = 0;
    int32_t m_searchHint = 0;
    int32_t* m_pRangeStack = nullptr;
    int32_t m_stackTop = 0;
    uint32_t* m_pUsedMask = nullptr;
    int32_t m_maskWords = 0;
};
extern CObjectSlotTable g_slotObjects;
// Slots handed out since start; the collector paces the end of a collection by it.
extern uint64_t g_slotsAllocated;

int32_t AllocSlot(ZZObjectBase* obj);
void FreeSlot(int32_t slot);

// ---- value cells ----
// Free cells, linked through their first 8 bytes (main thread only).
extern RValue* g_pRValueFreeList;
// Free cells on the main list plus cells the collector thread has freed and not
// yet handed back, counted apart: the main thread's count is written by the main
// thread alone (a plain load and store, no locked add on every cell taken or
// given back), the collector thread raises its own. load() is their sum.
struct FreeCellCount {
    std::atomic<int32_t> main{0};
    std::atomic<int32_t> collector{0};
    int32_t load() const { return main.load(std::memory_order_relaxed) + collector.load(std::memory_order_relaxed); }
    // Main thread only.
    void AddMain(int32_t n) {
        main.store(main.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
};
extern FreeCellCount numRValueFreeList;
RValue* GetRValue();
void FreeRValue(RValue* cell, GCContext* context);
int64_t GetRValueFreeSize();

// True when the object can be called as a method (asked on every call of a
// function value, so it is inline).
inline bool JS_IsCallable_Object(const ZZObjectBase* obj) { return obj != nullptr && obj->m_kind == OBJECT_KIND_SCRIPTREF; }

// The id of an instance object (kind OBJECT_KIND_INSTANCE). The instance
// subsystem installs it; no instance exists before it does.
extern int32_t (*g_pfnInstanceIdOf)(const ZZObjectBase* obj);

// The property hooks that property objects get; the object model installs its
// defaults (until then they are null).
struct PropertyObjectHooks {
    GetOwnPropertyFn getOwnProperty = nullptr;
    DeletePropertyFn deleteProperty = nullptr;
    DefineOwnPropertyFn defineOwnProperty = nullptr;
};
extern PropertyObjectHooks g_PropertyObjectHooks;
// A property object: its owner (none when detached), getter and setter.
ZZObjectBase* CreateProperty(ZZObjectBase* owner, PFUNC_VQLScript getter, PFUNC_VQLScript setter);
