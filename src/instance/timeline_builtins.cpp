/*
 * Bridges script calls to the timeline table. The functions that edit or measure a timeline turn
 * their first argument into a table index, then fetch the timeline with TimeLine_Data, which gives
 * null for an empty slot, so each tests for null before touching a moment. Numeric answers are
 * stored as reals, while a newly added timeline comes back as a typed reference.
 */
#include "instance/timeline_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/timelines.h"
#include "vm/method_values.h"

namespace {

void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// A timeline argument: a timeline reference or a number, within the table.
int32_t Timeline(RValue* args, int index) {
    return ZZGetRef(args, index, REFID_TIMELINE, TimeLine_Number(), static_cast<void* const*>(nullptr), false, false);
}

// The index of a timeline reference or number without any error; -1 for other kinds.
int32_t QuietTimeline(const RValue& v, RValue* args, int index) {
    switch (KindOf(v)) {
        // The kind of reference matters: one that refers to another resource type gives -1, even
        // when its index would fit the timeline table.
        case VALUE_REF: return RefTypeOf(v.v64) == REFID_TIMELINE ? RefIndexOf(v.v64) : -1;
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return ZZGetInt32(args, index);
        default: return -1;
    }
}

}  // namespace

void F_TimelineExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // With no argument the index is -1, which no slot has, so the answer is 0.
    const int32_t index = argc >= 1 ? QuietTimeline(args[0], args, 0) : -1;
    SetReal(result, TimeLine_Exists(index) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = ZZGetRefIndex(a.get(), 0, REFID_TIMELINE, false);
    ZZCreateString(&result, TimeLine_Name(index));
}

void F_TimelineAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.v64 = MakeRef(REFID_TIMELINE, TimeLine_Add());
    result.flags = 0;
    result.kind = VALUE_REF;
}

void F_TimelineDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = Timeline(a.get(), 0);
    // A deleted timeline leaves its slot in the table, so an index below TimeLine_Number can still
    // have nothing behind it.
    if (!TimeLine_Exists(index)) {
        SetReal(result, 0.0);
        ZZError("Trying to delete non-existing timeline.");
        return;
    }
    TimeLine_Delete(index);
    SetReal(result, 1.0);
}

void F_TimelineMomentClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t index = Timeline(a.get(), 0);
    const int32_t time = ZZGetInt32(a.get(), 1);
    if (CTimeLine* t = TimeLine_Data(index)) t->DeleteMoment(time);
}

void F_TimelineClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    if (CTimeLine* t = TimeLine_Data(Timeline(a.get(), 0))) t->Clear();
}

void F_TimelineMomentAddScript(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const int32_t index = Timeline(a.get(), 0);
    const int32_t time = ZZGetInt32(a.get(), 1);
    const RValue& scriptArg = a.get()[2];
    // A method value arrives as an object and has its script index taken out; other kinds are read
    // as a plain number.
    const int32_t script = KindOf(scriptArg) == VALUE_OBJECT ? MethodGetIndex(&scriptArg) : ZZGetInt32(a.get(), 2);
    CTimeLine* t = TimeLine_Data(index);
    if (t == nullptr) return;
    // AddMomentScript does nothing for a time that exists and MakeMomentScript nothing for one
    // that doesn't, so the lookup picks the one that takes effect.
    if (t->Find(time) == -1)
        t->AddMomentScript(time, script);
    else
        t->MakeMomentScript(time, script);
}

void F_TimelineSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const CTimeLine* t = TimeLine_Data(Timeline(a.get(), 0));
    SetReal(result, t != nullptr ? t->GetCount() : -1);
}

void F_TimelineMaxMoment(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const CTimeLine* t = TimeLine_Data(Timeline(a.get(), 0));
    // An empty timeline asks for step -1, which GetStep answers with 0; only an empty slot gives
    // -1.
    SetReal(result, t != nullptr ? t->GetStep(t->GetCount() - 1) : -1);
}
