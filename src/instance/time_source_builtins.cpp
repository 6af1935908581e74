/*
 * Bridges script calls to the time source module: each handler unpacks its RValue arguments, calls
 * one or two plain C++ functions on integer ids, and packs any answer back into the result. Small
 * helpers shared by the handlers do the packing and unpacking, so the handlers hold no state of
 * their own. A table pairs script names with handlers, and some rows are template instances that
 * differ only in the function they forward to. The names become known to scripts once that table
 * has been walked at start-up.
 */
#include "instance/time_source_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "instance/time_sources.h"
#include "vm/function_registry.h"

#include <vector>

namespace {

void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// The id is wrapped exactly as it comes, so the -1 of a refused creation also ends up inside a
// reference.
void SetSourceRef(RValue& result, int32_t id) {
    result.v64 = MakeRef(REFID_TIME_SOURCE, id);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// A getter's answer: undefined in place of -1.
void SetOrUndefined(RValue& result, double value) {
    if (value == -1.0) {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        return;
    }
    SetReal(result, value);
}

// Reduces a script handle to the bare index the module works with. Whether such a source exists is
// not decided here but by the module's own lookup.
int32_t Source(RValue* args, int index) { return ZZGetRefIndex(args, index, REFID_TIME_SOURCE, false); }

// The settings after the parent (create) or the source (reconfigure): period,
// units, callback, then optional arguments, repetitions and expiry type.
struct Settings {
    double period;
    int32_t units;
    const RValue* callback;
    const RValue* args;
    int64_t repetitions;
    int32_t expiryType;
};

// Index 0 belongs to the caller (parent or source), so the settings start at 1. The caller must
// have checked for at least four arguments, because 1 to 3 are read without a test. With exactly
// four, the callback gets no arguments, runs once and has expiry type 1. The two pointers refer
// into args and are good only during the call.
Settings ReadSettings(RValue* args, int argc) {
    Settings s{};
    s.period = ZZGetReal(args, 1);
    s.units = ZZGetInt32(args, 2);
    s.callback = &args[3];
    s.args = argc > 4 ? &args[4] : nullptr;
    s.repetitions = argc > 5 ? ZZGetInt64(args, 5) : 1;
    s.expiryType = argc > 6 ? ZZGetInt32(args, 6) : 1;
    return s;
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Leaving here on a bad count keeps ReadSettings from reaching past the end of args.
    if (argc < 4 || argc > 7) {
        SetReal(result, -1.0);
        ZZError("time_source_create: 4-7 arguments are required");
        return;
    }
    const int32_t parent = Source(args, 0);
    const Settings s = ReadSettings(args, argc);
    SetSourceRef(result, TimeSource_Create(parent, s.period, s.units, s.callback, s.args, s.repetitions, s.expiryType));
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        ZZError("time_source_destroy: 1-2 arguments are required");
        return;
    }
    const int32_t id = Source(args, 0);
    // Without a true second argument a source that still has children is refused by
    // TimeSource_Destroy; with it the whole branch goes.
    if (argc > 1 && ZZGetBool(args, 1))
        TimeSource_DestroyTree(id);
    else
        TimeSource_Destroy(id);
}

// The operation is a template parameter rather than an argument, so every instance has the plain
// built-in signature and can sit in the table as a handler.
template <void (*Op)(int32_t)>
void F_TimeSourceOp(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Op(Source(a.get(), 0));
}

void F_TimeSourceReconfigure(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 7) {
        ZZError("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    const int32_t id = Source(args, 0);
    const Settings s = ReadSettings(args, argc);
    TimeSource_Reconfigure(id, s.period, s.units, s.callback, s.args, s.repetitions, s.expiryType);
}

// Getters return int32_t, int64_t or double, and all are widened to double. Counts above 2^53
// would therefore lose their lowest bits. A getter's -1, its answer for an id it cannot serve,
// becomes undefined.
template <typename T, T (*Getter)(int32_t)>
void F_TimeSourceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetOrUndefined(result, static_cast<double>(Getter(Source(a.get(), 0))));
}

void F_TimeSourceGetChildren(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    std::vector<int32_t> children;
    // An unknown id leaves the result untouched, whereas a source without children gives an empty
    // array.
    if (!TimeSource_GetChildren(Source(a.get(), 0), children)) return;
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // The entries are plain real numbers, not references, in the order the source keeps its
    // children.
    for (size_t i = 0; i < children.size(); ++i) {
        RValue id{};
        id.val = children[i];
        id.kind = VALUE_REAL;
        SET_RValue_Array(&result, &id, nullptr, static_cast<int>(i));
    }
}

// Reads args directly and tests the kind first, so a value of an unexpected kind, such as a
// string, answers false. A reference must carry the time source type as well as a live index, so a
// handle of another type with the same index is not mistaken for a source.
void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    bool exists = false;
    if (argc >= 1) {
        const RValue& v = args[0];
        switch (KindOf(v)) {
            case VALUE_REF:
                exists = RefTypeOf(v.v64) == REFID_TIME_SOURCE && TimeSource_Exists(RefIndexOf(v.v64));
                break;
            case VALUE_REAL:
            case VALUE_INT32:
            case VALUE_INT64:
            case VALUE_BOOL:
                exists = TimeSource_Exists(ZZGetInt32(args, 0));
                break;
            default:
                break;
        }
    }
    result.val = exists ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void F_TimeSecondsToBPM(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetReal(result, Time_SecondsToBPM(ZZGetReal(a.get(), 0)));
}

void F_TimeBPMToSeconds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetReal(result, Time_BPMToSeconds(ZZGetReal(a.get(), 0)));
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const double period = ZZGetReal(a.get(), 0);
    const int32_t units = ZZGetInt32(a.get(), 1);
    // The loop flag lies beyond the three fixed arguments, so it is read from args itself and only
    // when argc shows it was passed.
    const bool loop = argc > 3 && ZZGetBool(args, 3);
    SetSourceRef(result, CallLater(period, units, &a.get()[2], loop));
}

void F_CallCancel(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    CallCancel(Source(a.get(), 0));
}

// One script function. An argc of -1 goes with handlers that accept a varying number of arguments
// and look at argc themselves.
struct TimeFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

const TimeFunctionRow kTimeFunctions[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_TimeSourceOp<TimeSource_Start>, 1},
    {"time_source_stop", F_TimeSourceOp<TimeSource_Stop>, 1},
    {"time_source_pause", F_TimeSourceOp<TimeSource_Pause>, 1},
    {"time_source_resume", F_TimeSourceOp<TimeSource_Resume>, 1},
    {"time_source_reset", F_TimeSourceOp<TimeSource_Reset>, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_TimeSourceGet<double, TimeSource_GetPeriod>, 1},
    {"time_source_get_reps_completed", F_TimeSourceGet<int64_t, TimeSource_GetRepsCompleted>, 1},
    {"time_source_get_reps_remaining", F_TimeSourceGet<int64_t, TimeSource_GetRepsRemaining>, 1},
    {"time_source_get_units", F_TimeSourceGet<int32_t, TimeSource_GetUnits>, 1},
    {"time_source_get_time_remaining", F_TimeSourceGet<double, TimeSource_GetTimeRemaining>, 1},
    {"time_source_get_state", F_TimeSourceGet<int32_t, TimeSource_GetState>, 1},
    {"time_source_get_parent", F_TimeSourceGet<int32_t, TimeSource_GetParent>, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TimeSecondsToBPM, 1},
    {"time_bpm_to_seconds", F_TimeBPMToSeconds, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_CallCancel, 1},
};

}  // namespace

void InitTimeFunctions() {
    for (const TimeFunctionRow& row : kTimeFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
