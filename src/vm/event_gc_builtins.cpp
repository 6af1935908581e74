/*
 * Implements the script built-ins that run events, bind and call native library functions, and
 * steer the garbage collector. They read the script's arguments and pass the work to the event
 * dispatcher, the library layer or the collector's shared settings. External functions have an
 * order: F_ExternalDefine yields the id that F_ExternalCall needs, with -1 for failure. The
 * collector built-ins set or read globals, and F_GCGetStats gathers a snapshot of them into a new
 * struct.
 */
#include "vm/event_gc_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/gc.h"
#include "platform/native_library.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/objects.h"
#include "io/async_events.h"
#include "vm/struct_constructor.h"
#include "vm/error.h"

namespace {

// Most arguments a native library function takes, and most that may be texts.
constexpr int kMaxNativeArgs = 16;
constexpr int kMaxNativeArgsWithText = 4;

void SetNumber(RValue& result, double value) {
    // Released before the fields are overwritten, because the old value may hold a reference that
    // would otherwise be lost.
    FREE_RValue(&result);
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetBool(RValue& result, bool value) {
    FREE_RValue(&result);
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void SetInt64(RValue& result, int64_t value) {
    FREE_RValue(&result);
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

}  // namespace

// ---- events ----

void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    // Copied by value, so the type and number passed on do not depend on later changes to the
    // running record.
    const RunningEventRecord running = RunningEvent();
    // Also guards the lookup below, whose result is used without a null check.
    if (!Object_Exists(running.object)) {
        ZZError("Attempt to dispatch event on non-instance object");
        return;
    }
    const CObjectVQ* object = g_ObjectHash.Find(running.object);
    // The parent comes from the object that the running event belongs to, which need not be the
    // object of self.
    Perform_Event_Object(self, other, object->m_ParentIndex, running.type, running.number, false);
}

void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t type = ZZGetInt32(a.get(), 0);
    const int32_t number = ZZGetInt32(a.get(), 1);
    SetBool(result, Perform_Event(self, other, type, number));
}

void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t type = ZZGetInt32(a.get(), 0);
    const int32_t map = ZZGetInt32(a.get(), 1);
    // The script passes the type first and the map second; this call takes them the other way
    // round.
    CreateAsynEventWithDSMap(map, type);
}

// Argument 0 runs event number 10, and argument 5 runs number 15.
void F_EventUser(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // User events are the "other" events numbered from 10.
    Perform_Event(self, other, EVENT_OTHER, ZZGetInt32(a.get(), 0) + 10);
}

void F_EventObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const int32_t object = ZZGetInt32(a.get(), 0);
    const int32_t type = ZZGetInt32(a.get(), 1);
    const int32_t number = ZZGetInt32(a.get(), 2);
    SetBool(result, Perform_Event_Object(self, other, object, type, number, false));
}

// ---- external functions ----

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so every early return below leaves -1 as the result.
    SetNumber(result, -1.0);
    // The arguments are library, function, call type, result type and argument count, then one
    // type per argument. A function of two arguments thus needs 7. Testing argc < 5 first keeps
    // args[4] from being read when it is absent.
    if (argc < 5 || argc != 5 + ZZGetInt32(args, 4)) {
        ZZError("Wrong number of arguments to external_define()");
        return;
    }
    const int count = argc - 5;
    if (count > kMaxNativeArgs) {
        ZZError("DLL functions can have at most 16 arguments");
        return;
    }
    char argIsString[kMaxNativeArgs + 1] = {};
    for (int i = 0; i < count; ++i) {
        const int32_t type = ZZGetInt32(args, 5 + i);
        // Beyond four arguments any type other than 0 is refused, not just the text type 1.
        if (count > kMaxNativeArgsWithText && type != 0) {
            ZZError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        argIsString[i] = type == 1 ? 1 : 0;
    }
    const char* library = ZZGetString(args, 0);
    const char* function = ZZGetString(args, 1);
    const int32_t callType = ZZGetInt32(args, 2);
    const bool resultIsString = ZZGetInt32(args, 3) == 1;
    const int id = DLL_Define(library, function, callType, count, argIsString, resultIsString);
    if (id == -1) {
        ZZError("Error defining an external function.");
        return;
    }
    SetNumber(result, id);
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t id = ZZGetInt32(a.get(), 0);
    // A failed definition returned -1, so calling with that id gives -1 again without reaching the
    // library layer.
    if (id < 0) {
        SetNumber(result, -1.0);
        return;
    }
    // Skips the id and passes on the rest. The argc tests keep the count from going negative and
    // args + 1 from being formed for an empty list.
    DLL_Call(self, other, id, argc > 0 ? argc - 1 : 0, argc > 0 ? args + 1 : nullptr, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* library = ZZGetString(args, 0);
    if (library != nullptr) DLL_Free(library);
}

// ---- garbage collector ----

void F_GCCollect(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Leaves a request in the collector's globals; this function does no collecting itself.
    g_fForceSingleGC = true;
    g_GenToCollect = 3;
}

void F_GCEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    g_fDoGC = ZZGetBool(a.get(), 0);
}

// The answer is a real 1 or 0, not a value of the boolean kind.
void F_GCIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) { SetNumber(result, g_fDoGC ? 1.0 : 0.0); }

void F_GCTargetFrameTime(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    g_GC_opt_targetframeexectime = ZZGetInt64(a.get(), 0);
}

void F_GCGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetInt64(result, g_GC_opt_targetframeexectime);
}

void F_GCGetStats(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    double touched = 0.0;
    double collected = 0.0;
    double traversal = 0.0;
    // The range test also guards the array index. Until a collection has run, these three figures
    // stay 0.
    if (g_fDidGC && g_LastGenCollected >= 0 && g_LastGenCollected < GC_NUM_GENERATIONS) {
        const CGCGeneration& gen = g_GCGens[g_LastGenCollected];
        touched = gen.m_touched;
        collected = gen.m_freed;
        traversal = static_cast<double>(gen.m_executionTime);
    }

    // Live objects per generation, over the slot table's occupied entries.
    double perGeneration[GC_NUM_GENERATIONS] = {};
    // Counting occupied slots lets the scan stop early: with 3 objects in slots 0, 2 and 5, it
    // ends after slot 5 however large the table is.
    int32_t seen = 0;
    for (int32_t i = 0; i < g_slotObjects.m_capacity && seen < g_slotObjects.m_used; ++i) {
        const ZZObjectBase* obj = g_slotObjects.m_pObjects[i];
        if (obj == nullptr) continue;
        ++seen;
        // An object whose generation is out of range is left out of the tally but still counts as
        // seen.
        if (obj->m_GCgen >= 0 && obj->m_GCgen < GC_NUM_GENERATIONS) perGeneration[obj->m_GCgen] += 1.0;
    }

    FREE_RValue(&result);
    ZZObjectBase* stats = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The struct is stored in result before the constructor runs, because the constructor receives
    // it through result.
    result.pObj = stats;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(result, self, other, 0, nullptr);

    stats->Add("objects_touched", touched, VARFLAG_DEFAULT);
    stats->Add("objects_collected", collected, VARFLAG_DEFAULT);
    stats->Add("traversal_time", traversal, VARFLAG_DEFAULT);
    stats->Add("collection_time", static_cast<double>(g_GCThreadExecutionTime.load()), VARFLAG_DEFAULT);
    stats->Add("gc_frame", static_cast<double>(g_GCframe), VARFLAG_DEFAULT);
    // Reported as it stands, even when it failed the range test above and the figures are 0.
    stats->Add("generation_collected", static_cast<double>(g_LastGenCollected), VARFLAG_DEFAULT);
    stats->Add("num_generations", static_cast<double>(GC_NUM_GENERATIONS), VARFLAG_DEFAULT);

    RValue counts{};
    counts.pRefArray = ARRAY_RefAlloc();
    counts.flags = 0;
    counts.kind = VALUE_ARRAY;
    // Runs downwards, so the first store already reaches the highest index.
    for (int g = GC_NUM_GENERATIONS - 1; g >= 0; --g) {
        RValue n{};
        n.val = perGeneration[g];
        n.kind = VALUE_REAL;
        SET_RValue_Array(&counts, &n, stats, g);
    }
    stats->Add("num_objects_in_generation", counts, VARFLAG_DEFAULT);
    // Drops the local hold on the array once it has been added to the struct.
    FREE_RValue(&counts);
}
