/*
 * Turns script argument lists into calls on the path table and on single paths. Most functions go
 * through Query or Change: the arguments are fixed to N slots, slot 0 is resolved to a path, and a
 * small lambda converts the remaining slots and does the work. A query without a path answers a
 * fallback number, while a change without one does nothing. The functions that duplicate, assign,
 * append, delete or draw paths test for a missing path themselves and raise an error. No state is
 * kept here; it lives in the path table.
 */
#include "instance/path_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/paths.h"

namespace {

// Writes all three fields, so the answer does not depend on what the result held before.
void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// A path argument: a path reference or a number, within the table.
int32_t PathArg(RValue* args, int index) {
    // The limit is read at each call, so a path added at run time is in range at once. An index in
    // range may still name an emptied slot, so callers test for the path as well.
    return ZZGetRef(args, index, REFID_PATH, Path_Number(), static_cast<void* const*>(nullptr), false, false);
}

// The table owns the path; the pointer must not be kept across a delete or a reload.
CPath* PathOf(RValue* args, int index) { return Path_Data(PathArg(args, index)); }

// The index of a path reference or number without any error; -1 for other kinds.
int32_t QuietPath(const RValue& v, RValue* args, int index) {
    // The kind is tested first, so ZZGetInt32 is reached for numeric kinds alone. A reference to
    // another resource type gives -1 even if its index matches a path. The range is left to
    // Path_Exists.
    switch (KindOf(v)) {
        case VALUE_REF: return RefTypeOf(v.v64) == REFID_PATH ? RefIndexOf(v.v64) : -1;
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return ZZGetInt32(args, index);
        default: return -1;
    }
}

// A query of one path: its answer, or `missing` when there is no path.
template <int N, typename F>
void Query(RValue& result, int argc, RValue* args, double missing, F f) {
    // N must cover the highest slot the lambda reads: one that reads a[1] needs N = 2.
    FixedArgs<N> fixed(args, argc);
    RValue* a = fixed.get();
    const CPath* p = PathOf(a, 0);
    // The lambda runs after the path is found, so the further arguments are not converted when
    // there is none. Its float or int answer widens to double here.
    SetReal(result, p != nullptr ? f(p, a) : missing);
}

// A change of one path; nothing when there is no path.
template <int N, typename F>
void Change(int argc, RValue* args, F f) {
    FixedArgs<N> fixed(args, argc);
    RValue* a = fixed.get();
    // A missing path is passed over here without an error, and the callers leave their result
    // untouched.
    if (CPath* p = PathOf(a, 0)) f(p, a);
}

}  // namespace

void F_PathExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The count is tested before args[0] is read; a call without arguments asks for index -1 and
    // so answers 0.
    const int32_t index = argc >= 1 ? QuietPath(args[0], args, 0) : -1;
    SetReal(result, Path_Exists(index) ? 1.0 : 0.0);
}

void F_PathGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    // The index goes to Path_Name unchecked by the table size, which answers "<undefined>" for a
    // slot without a path and an empty string for a path without a name.
    ZZCreateString(&result, Path_Name(ZZGetRefIndex(fixed.get(), 0, REFID_PATH, false)));
}

void F_PathGetLength(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // -1 tells a missing path from one without points, whose rebuilt length is 0.
    Query<1>(r, argc, args, -1, [](const CPath* p, RValue*) { return p->GetPathLength(); });
}
void F_PathGetKind(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Query<1>(r, argc, args, -1, [](const CPath* p, RValue*) { return p->GetKind(); });
}
void F_PathGetClosed(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Here a missing path answers 0, the same as an open one, not -1.
    Query<1>(r, argc, args, 0, [](const CPath* p, RValue*) { return p->GetClosed() ? 1.0 : 0.0; });
}
void F_PathGetPrecision(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Query<1>(r, argc, args, -1, [](const CPath* p, RValue*) { return p->GetPrecision(); });
}
void F_PathGetNumber(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Counts the control points, not the points of the computed polyline.
    Query<1>(r, argc, args, -1, [](const CPath* p, RValue*) { return p->GetCount(); });
}
void F_PathGetPointX(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // A point index out of range answers the x of g_wayPoint, 0; -1 stands for a missing path
    // alone unless the point itself lies there.
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->GetPoint(ZZGetInt32(a, 1)).x; });
}
void F_PathGetPointY(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->GetPoint(ZZGetInt32(a, 1)).y; });
}
void F_PathGetPointSpeed(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // An index out of range gives speed 1 here, from the same fallback point.
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->GetPoint(ZZGetInt32(a, 1)).speed; });
}
void F_PathGetX(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // The position runs from 0 to 1 along the computed polyline, by distance and not by point
    // number; values outside are clamped.
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->XPosition(ZZGetFloat(a, 1)); });
}
void F_PathGetY(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->YPosition(ZZGetFloat(a, 1)); });
}
void F_PathGetSpeed(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // A path without points answers 100, the starting value in GetPosition; no path answers -1.
    Query<2>(r, argc, args, -1, [](const CPath* p, RValue* a) { return p->Speed(ZZGetFloat(a, 1)); });
}

void F_PathSetKind(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Any kind other than 1 is stored as 0.
    Change<2>(argc, args, [](CPath* p, RValue* a) { p->SetKind(ZZGetInt32(a, 1)); });
}
void F_PathSetClosed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<2>(argc, args, [](CPath* p, RValue* a) { p->SetClosed(ZZGetBool(a, 1)); });
}
void F_PathSetPrecision(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The setter clamps to 0 to 8, so 12 is stored as 8.
    Change<2>(argc, args, [](CPath* p, RValue* a) { p->SetPrecision(ZZGetInt32(a, 1)); });
}

void F_PathAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Answers a typed reference, while F_PathDuplicate answers a plain number; PathArg takes both.
    result.v64 = MakeRef(REFID_PATH, Path_Add());
    result.flags = 0;
    result.kind = VALUE_REF;
}

void F_PathDuplicate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const int32_t index = PathArg(fixed.get(), 0);
    if (!Path_Exists(index)) {
        // The result is set before the error is raised, so it is in place however ZZError leaves.
        SetReal(result, 0.0);
        ZZError("Trying to duplicate non-existing path.");
        return;
    }
    SetReal(result, Path_Duplicate(index));
}

void F_PathAssign(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    // Both arguments are taken as indices, not paths, because the target may be an emptied slot
    // that Path_Assign fills anew.
    const int32_t target = PathArg(a, 0);
    const int32_t source = PathArg(a, 1);
    const bool ok = Path_Assign(target, source);
    if (!ok) ZZError("Error assigning a path.");
}

void F_PathAppend(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    CPath* path = PathOf(a, 0);
    if (path == nullptr) {
        ZZError("Appending to non-existing path.");
        return;
    }
    // The second path is looked up once the first is known to exist, so one missing path raises
    // one error.
    const CPath* other = PathOf(a, 1);
    if (other == nullptr) {
        ZZError("Appending a non-existing path.");
        return;
    }
    path->Append(other);
}

void F_PathDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const int32_t index = PathArg(fixed.get(), 0);
    // The slot stays in the table, so other indices keep their meaning and a second delete of this
    // one fails.
    if (!Path_Delete(index)) {
        SetReal(result, 0.0);
        ZZError("Trying to delete non-existing path.");
        return;
    }
    SetReal(result, 1.0);
}

void F_PathAddPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The path takes slot 0, hence four slots for x, y and speed.
    Change<4>(argc, args,
              [](CPath* p, RValue* a) { p->AddPoint(ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3)); });
}
void F_PathInsertPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<5>(argc, args, [](CPath* p, RValue* a) {
        // An index equal to the point count appends; beyond that nothing changes.
        p->InsertPoint(ZZGetInt32(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3), ZZGetFloat(a, 4));
    });
}
void F_PathChangePoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<5>(argc, args, [](CPath* p, RValue* a) {
        // Unlike an insert, an index equal to the point count is out of range here and is ignored.
        p->ChangePoint(ZZGetInt32(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3), ZZGetFloat(a, 4));
    });
}
void F_PathDeletePoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<2>(argc, args, [](CPath* p, RValue* a) { p->DeletePoint(ZZGetInt32(a, 1)); });
}
void F_PathClearPoints(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Removes the points but keeps the path, its index and its settings.
    Change<1>(argc, args, [](CPath* p, RValue*) { p->Clear(); });
}
void F_PathReverse(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<1>(argc, args, [](CPath* p, RValue*) { p->Reverse(); });
}
void F_PathMirror(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<1>(argc, args, [](CPath* p, RValue*) { p->Mirror(); });
}
void F_PathFlip(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<1>(argc, args, [](CPath* p, RValue*) { p->Flip(); });
}
void F_PathRotate(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<2>(argc, args, [](CPath* p, RValue* a) { p->Rotate(ZZGetFloat(a, 1)); });
}
void F_PathRescale(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The factors work about the centre of the control points' box, so the path stays in place
    // while its size changes.
    Change<3>(argc, args, [](CPath* p, RValue* a) { p->Scale(ZZGetFloat(a, 1), ZZGetFloat(a, 2)); });
}
void F_PathShift(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Change<3>(argc, args, [](CPath* p, RValue* a) { p->Shift(ZZGetFloat(a, 1), ZZGetFloat(a, 2)); });
}

void Path_DrawBuiltin(int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    RValue* a = fixed.get();
    // A reference gives its index directly and other kinds are converted; Path_Data then answers
    // null for an index outside the table.
    const int32_t index = KindOf(a[0]) == VALUE_REF ? RefIndexOf(a[0].v64) : ZZGetInt32(a, 0);
    const CPath* p = Path_Data(index);
    if (p == nullptr) {
        ZZError("Trying to drawn non-existing path.");
        return;
    }
    p->Draw(ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetBool(a, 3));
}
