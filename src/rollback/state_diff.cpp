/*
 * Prints where two saved states differ, down to single variables. Show rebuilds both blocks as
 * detached instances and pairs them by position; the helpers then follow variable maps, arrays and
 * objects on both sides in step, with a label that grows at each level, as in varMap.items[3].
 * m_visited holds the addresses of values already compared, which ends the walk through cyclic or
 * shared data. With m_showAll set, equal fields are printed as well. The rebuilt instances must
 * outlive the walk, because the helpers work on pointers into them.
 */
#include "rollback/state_diff.h"

#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "rollback/state_buffer.h"
#include "sequence/curve_objects.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Rollback {

namespace {

const char* NameOf(int32_t objectIndex) {
    const char* n = Object_Name(objectIndex);
    return n != nullptr ? n : "<undefined>";
}

// Gives text that can go to %s and strcmp, whatever the value holds. The kind is checked because
// the rollback value may be of another kind than the base value that chose the string case; it
// then reads as empty text.
const char* TextOf(const RValue* v) {
    if ((v->kind & KIND_MASK) != VALUE_STRING || v->pRefString == nullptr || v->pRefString->Get() == nullptr)
        return "";
    return v->pRefString->Get();
}

// The used slots of a map, in its own element order.
std::vector<std::pair<int32_t, RValue*>> UsedSlots(ZZObjectBase* o) {
    // Copies keys and value pointers into a vector so that two maps can be walked by one index.
    // The pointers still refer to the map's own values and hold only while the map is unchanged.
    std::vector<std::pair<int32_t, RValue*>> out;
    if (o == nullptr || o->m_yyvarsMap == nullptr) return out;
    for (auto& e : *o->m_yyvarsMap) out.emplace_back(e.m_key, e.m_value);
    return out;
}

}  // namespace

void DumpDiff::Show(const uint8_t* base, int32_t baseLength, const uint8_t* rolled, int32_t rolledLength) {
    dbg_csol->Output("============= Diff =============\n");
    // Finds the first differing byte within the common length. If one block is a prefix of the
    // other, the position is the shorter length: 100 and 120 bytes with the first 100 equal report
    // 100.
    const int32_t shorter = baseLength < rolledLength ? baseLength : rolledLength;
    int32_t at = 0;
    while (at < shorter && base[at] == rolled[at]) ++at;
    dbg_csol->Output("Diff at byte position %d\n", at);

    StateReader ra(base, baseLength > 0 ? static_cast<size_t>(baseLength) : 0);
    StateReader rb(rolled, rolledLength > 0 ? static_cast<size_t>(rolledLength) : 0);
    const uint64_t frameA = ra.U64();
    // The room is read and dropped to bring the cursor to the instance section. Rooms that differ
    // therefore show up through the byte position above and not in a line of their own.
    ra.S32();
    const uint64_t frameB = rb.U64();
    rb.S32();
    if (frameA != frameB)
        dbg_csol->Output("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(frameA),
                         static_cast<unsigned long long>(frameB));
    if (baseLength != rolledLength)
        dbg_csol->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rolledLength);

    std::vector<CInstance*> ia, ib;
    // A failed read is reported but does not end the diff: the comparison goes on with the
    // instances that ended up in the vector.
    if (!DeserializeInstances(ra, ia)) dbg_csol->Output("Couldn't deserialize orig instances\n");
    if (!DeserializeInstances(rb, ib)) dbg_csol->Output("Couldn't deserialize rollback instances\n");

    // Instances are paired by their place in the saved order, not by id, so with unequal counts
    // the pairs would be meaningless and only the counts are printed.
    if (ia.size() != ib.size()) {
        dbg_csol->Output("Diff in number of instances: %d != %d\n", static_cast<int32_t>(ia.size()),
                         static_cast<int32_t>(ib.size()));
    } else {
        for (size_t n = 0; n < ia.size(); ++n) {
            CInstance* a = ia[n];
            CInstance* b = ib[n];
            const int32_t idx = static_cast<int32_t>(n);
            const char* name = NameOf(a->i_objectindex);
            // Joins the pair format into a full line before printing: label i_x with %f %f gives a
            // line ending in "diff in i_x: 1.000000 2.000000". The types of x and y must match
            // fmt, since they are passed on as variadic arguments.
            auto line = [&](const char* label, const char* fmt, auto x, auto y, bool differ) {
                if (!differ && !m_showAll) return;
                std::string f = std::string("Instance %d (%s) diff in %s: ") + fmt + "\n";
                dbg_csol->Output(f.c_str(), idx, name, label, x, y);
            };
            auto u32 = [&](const char* label, uint32_t x, uint32_t y) { line(label, "%u %u", x, y, x != y); };
            auto s32 = [&](const char* label, int32_t x, int32_t y) { line(label, "%d %d", x, y, x != y); };
            // Compares exactly, with no tolerance, because any drift between the states matters
            // here. A NaN is unequal to itself, so NaN on both sides prints a line; 0 and -0 count
            // as equal.
            auto f32 = [&](const char* label, float x, float y) {
                line(label, "%f %f", static_cast<double>(x), static_cast<double>(y), x != y);
            };
            u32("m_Instflags", a->m_Instflags, b->m_Instflags);
            s32("i_objectindex", a->i_objectindex, b->i_objectindex);
            s32("i_spriteindex", a->i_spriteindex, b->i_spriteindex);
            f32("i_sequencePos", a->i_sequencePos, b->i_sequencePos);
            f32("i_lastSequencePos", a->i_lastSequencePos, b->i_lastSequencePos);
            f32("i_sequenceDir", a->i_sequenceDir, b->i_sequenceDir);
            f32("i_imageindex", a->i_imageindex, b->i_imageindex);
            f32("i_imagespeed", a->i_imagespeed, b->i_imagespeed);
            f32("i_imagescalex", a->i_imagescalex, b->i_imagescalex);
            f32("i_imagescaley", a->i_imagescaley, b->i_imagescaley);
            f32("i_imageangle", a->i_imageangle, b->i_imageangle);
            f32("i_imagealpha", a->i_imagealpha, b->i_imagealpha);
            u32("i_imageblend", a->i_imageblend, b->i_imageblend);
            s32("i_maskindex", a->i_maskindex, b->i_maskindex);
            f32("i_depth", a->i_depth, b->i_depth);
            f32("i_x", a->i_x, b->i_x);
            f32("i_y", a->i_y, b->i_y);
            f32("i_xstart", a->i_xstart, b->i_xstart);
            f32("i_ystart", a->i_ystart, b->i_ystart);
            f32("i_xprevious", a->i_xprevious, b->i_xprevious);
            f32("i_yprevious", a->i_yprevious, b->i_yprevious);
            f32("i_direction", a->i_direction, b->i_direction);
            f32("i_speed", a->i_speed, b->i_speed);
            f32("i_friction", a->i_friction, b->i_friction);
            f32("i_gravitydir", a->i_gravitydir, b->i_gravitydir);
            f32("i_gravity", a->i_gravity, b->i_gravity);
            f32("i_hspeed", a->i_hspeed, b->i_hspeed);
            f32("i_vspeed", a->i_vspeed, b->i_vspeed);
            f32("i_bbox.left", a->i_bbox.left, b->i_bbox.left);
            f32("i_bbox.right", a->i_bbox.right, b->i_bbox.right);
            f32("i_bbox.top", a->i_bbox.top, b->i_bbox.top);
            f32("i_bbox.bottom", a->i_bbox.bottom, b->i_bbox.bottom);
            // This bit is also part of m_Instflags above, so a change in it produces two lines.
            s32("persistent", (a->m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0,
                (b->m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
            for (int t = 0; t < CInstance::kAlarmCount; ++t) s32("timer[]", a->timer[t], b->timer[t]);
            const CPathAndTimeline* pa = a->pPath;
            const CPathAndTimeline* pb = b->pPath;
            // The path block is optional. Its fields are compared when both sides have one, a
            // single line is printed when just one side does, and two missing blocks count as
            // equal.
            if (pa != nullptr && pb != nullptr) {
                s32("pPath->i_pathindex", pa->i_pathindex, pb->i_pathindex);
                f32("pPath->i_pathposition", pa->i_pathposition, pb->i_pathposition);
                f32("pPath->i_pathpositionprevious", pa->i_pathpositionprevious, pb->i_pathpositionprevious);
                f32("pPath->i_pathspeed", pa->i_pathspeed, pb->i_pathspeed);
                f32("pPath->i_pathscale", pa->i_pathscale, pb->i_pathscale);
                f32("pPath->i_pathorientation", pa->i_pathorientation, pb->i_pathorientation);
                s32("pPath->i_pathend", pa->i_pathend, pb->i_pathend);
                f32("pPath->i_pathxstart", pa->i_pathxstart, pb->i_pathxstart);
                f32("pPath->i_pathystart", pa->i_pathystart, pb->i_pathystart);
                s32("pPath->i_timelineindex", pa->i_timelineindex, pb->i_timelineindex);
                f32("pPath->i_timelineprevposition", pa->i_timelineprevposition, pb->i_timelineprevposition);
                f32("pPath->i_timelineposition", pa->i_timelineposition, pb->i_timelineposition);
                f32("pPath->i_timelinespeed", pa->i_timelinespeed, pb->i_timelinespeed);
            } else if ((pa == nullptr) != (pb == nullptr)) {
                dbg_csol->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", idx,
                                 pa != nullptr ? 1 : 0, pb != nullptr ? 1 : 0);
            }
            s32("m_nMouseOver", a->m_nMouseOver, b->m_nMouseOver);
            f32("i_lastImageNumber", a->i_lastImageNumber, b->i_lastImageNumber);
            const bool ma = a->m_yyvarsMap != nullptr;
            const bool mb = b->m_yyvarsMap != nullptr;
            if (ma && mb)
                CheckAndPrintDiffInHashMap(idx, name, "varMap", a, b);
            else if (ma != mb)
                dbg_csol->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", idx,
                                 ma ? 1u : 0u, mb ? 1u : 0u);
        }
    }
    // Must come after the whole walk, since slots, arrays and objects reached above belong to
    // these instances. The input and random sections behind the instances are not decoded here; a
    // difference there shows only in the byte position.
    DeleteDetachedInstances(ia);
    DeleteDetachedInstances(ib);
    dbg_csol->Output("=========== End Diff ===========\n");
}

void DumpDiff::CheckAndPrintDiffInHashMap(int32_t index, const char* objectName, const char* label, ZZObjectBase* a,
                                          ZZObjectBase* b) {
    if (a == nullptr || b == nullptr || a->m_yyvarsMap == nullptr || b->m_yyvarsMap == nullptr) return;
    const auto sa = UsedSlots(a);
    const auto sb = UsedSlots(b);
    if (sa.empty()) return;
    size_t i = 0;
    // Pairs slots by position, not by key, so one extra slot shifts all that follow. With keys 5,
    // 7, 9 against 5, 9, the first pair is compared, the second prints ids 7 and 9, and the
    // unequal sizes are reported after the loop.
    for (; i < sa.size() && i < sb.size(); ++i) {
        const char* slotName = Code_Variable_Find_Name(-1, sa[i].first);
        const std::string entry = std::string(label) + "." + (slotName != nullptr ? slotName : "");
        if (sa[i].first == sb[i].first)
            CheckAndPrintDiffInRVar(index, objectName, entry.c_str(), sa[i].second, sb[i].second);
        else
            dbg_csol->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", index, objectName, entry.c_str(),
                             sa[i].first, sb[i].first);
    }
    if (sa.size() != sb.size()) {
        // Each side: 0 when its walk has ended, else a non-zero mark of its next slot.
        const uint32_t restA = i < sa.size() ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sa[i].second) | 1u) : 0u;
        // Setting the lowest bit keeps the mark non-zero after the cut to 32 bits, so 0 can mean
        // only that this side has ended.
        const uint32_t restB = i < sb.size() ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sb[i].second) | 1u) : 0u;
        dbg_csol->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", index,
                         restA, restB);
    }
}

// The kinds are compared whole, flag bits included, while the switch below uses the masked kind.
// Two values of the same basic kind can thus print a kind line and still have equal contents.
void DumpDiff::CheckAndPrintDiffInRVar(int32_t index, const char* objectName, const char* label, const RValue* a,
                                       const RValue* b) {
    if (a->kind != b->kind)
        dbg_csol->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index, objectName, label,
                         static_cast<int32_t>(a->kind), static_cast<int32_t>(b->kind));
    // The key is the address of the value cell, not its contents. If an object holds a reference
    // to itself, the walk comes back to the same cell on both sides and returns here; without this
    // the recursion would not end.
    const bool seenA = m_visited.count(a) != 0;
    const bool seenB = m_visited.count(b) != 0;
    if (seenA && seenB) return;
    // One side returns to a known value where the other reaches a new one, so data is shared
    // differently. The new cell is recorded as well, so meeting this pair again counts as seen on
    // both sides.
    if (seenA != seenB) {
        m_visited.insert(seenA ? static_cast<const void*>(b) : static_cast<const void*>(a));
        dbg_csol->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                         index, objectName, seenA ? 1u : 0u, seenB ? 1u : 0u);
        return;
    }
    // Both cells are recorded before going deeper, since a cycle can lead back here before this
    // call has finished.
    m_visited.insert(a);
    m_visited.insert(b);
    auto print = [&](const char* fmt, auto x, auto y, bool differ) {
        if (!differ && !m_showAll) return;
        std::string f = std::string("Instance %d (%s) diff in %s: ") + fmt + "\n";
        dbg_csol->Output(f.c_str(), index, objectName, label, x, y);
    };
    // The base value's kind picks the comparison. The string, array and object cases check the
    // kind of b before following its pointer, as it may differ from that of a.
    switch (a->kind & KIND_MASK) {
        case VALUE_REAL: {
            // Reals are compared after rounding to float, so differences below float precision are
            // not reported: 16777216 and 16777217 both become 16777216.
            const float x = static_cast<float>(a->val);
            const float y = static_cast<float>(b->val);
            print("%f %f", static_cast<double>(x), static_cast<double>(y), x != y);
            break;
        }
        case VALUE_STRING: {
            const char* x = TextOf(a);
            const char* y = TextOf(b);
            print("%s %s", x, y, std::strcmp(x, y) != 0);
            break;
        }
        case VALUE_ARRAY:
            CheckAndPrintDiffInArray(index, objectName, label, a, b);
            break;
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF: {
            // The three kinds are compared as raw numbers from the shared 64-bit field; a pointer
            // is not followed, so what it points to plays no part.
            const unsigned long x = static_cast<unsigned long>(a->v64);
            const unsigned long y = static_cast<unsigned long>(b->v64);
            print("%lu %lu", x, y, x != y);
            break;
        }
        case VALUE_OBJECT:
            CheckAndPrintDiffInObj(index, objectName, label, a, b);
            break;
        case VALUE_INT32:
            print("%d %d", a->v32, b->v32, a->v32 != b->v32);
            break;
        case VALUE_BOOL: {
            const int x = static_cast<int>(a->val);
            const int y = static_cast<int>(b->val);
            print("%d %d", x, y, x != y);
            break;
        }
        // These kinds carry no contents to compare; a mismatch with b was already printed by the
        // kind check.
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            break;
        default:
            ZZError("Type unknown\n");
            break;
    }
}

void DumpDiff::CheckAndPrintDiffInArray(int32_t index, const char* objectName, const char* label, const RValue* a,
                                        const RValue* b) {
    RefDynamicArrayOfRValue* x = a->pRefArray;
    // A rollback value that is not an array counts as a missing one and ends in the last branch,
    // where 0 stands for the missing side.
    RefDynamicArrayOfRValue* y = (b->kind & KIND_MASK) == VALUE_ARRAY ? b->pRefArray : nullptr;
    if (x != nullptr && y != nullptr) {
        const int32_t lx = x->m_Array != nullptr ? x->m_length : 0;
        const int32_t ly = y->m_Array != nullptr ? y->m_length : 0;
        // Unequal lengths end the comparison, so elements are compared only when each index exists
        // on both sides. An array object without storage has length 0.
        if (lx != ly) {
            dbg_csol->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", index, objectName, label, lx, ly);
            return;
        }
        for (int32_t i = 0; i < lx; ++i) {
            const std::string l = std::string(label) + "[" + std::to_string(i) + "]";
            CheckAndPrintDiffInRVar(index, objectName, l.c_str(), &x->m_Array[i], &y->m_Array[i]);
        }
    } else if ((x == nullptr) != (y == nullptr)) {
        dbg_csol->Output("Instance %d (%s) diff in %s arrays: %d %d\n", index, objectName, label,
                         static_cast<int32_t>(reinterpret_cast<uintptr_t>(x)),
                         static_cast<int32_t>(reinterpret_cast<uintptr_t>(y)));
    }
}

// Formats the pair first and prints it through %s, so a percent sign inside a curve or channel
// name is not taken as a format. The pair is cut to fit 512 bytes with its zero byte. The
// arguments must match format, as nothing checks them here.
void DumpDiff::PrintPair(int32_t index, const char* objectName, const char* label, bool differ, const char* format,
                         ...) {
    if (!differ && !m_showAll) return;
    char pair[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(pair, sizeof pair, format, args);
    va_end(args);
    dbg_csol->Output("Instance %d (%s) diff in %s: %s\n", index, objectName, label, pair);
}

// Name, channel count and load state are printed under the same label, so they are told apart by
// their order and form. A missing name is compared as empty text.
void DumpDiff::CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CAnimCurve* a,
                                 const CAnimCurve* b) {
    const char* na = a->m_name != nullptr ? a->m_name : "";
    const char* nb = b->m_name != nullptr ? b->m_name : "";
    PrintPair(index, objectName, label, std::strcmp(na, nb) != 0, "%s %s", na, nb);
    const auto ca = static_cast<int32_t>(a->m_channels.size());
    const auto cb = static_cast<int32_t>(b->m_channels.size());
    PrintPair(index, objectName, label, ca != cb, "%d %d", ca, cb);
    PrintPair(index, objectName, label, a->m_loaded != b->m_loaded, "%d %d", a->m_loaded ? 1 : 0, b->m_loaded ? 1 : 0);
    // The loop indexes both channel lists with one counter, so it may run only when the counts are
    // equal.
    if (ca != cb) return;
    for (int32_t i = 0; i < ca; ++i) {
        const CAnimCurveChannel* x = a->m_channels[static_cast<size_t>(i)];
        const CAnimCurveChannel* y = b->m_channels[static_cast<size_t>(i)];
        if (x == nullptr || y == nullptr) continue;
        const std::string l = std::string(label) + ".channels[" + std::to_string(i) + "]";
        CheckAndPrintDiff(index, objectName, l.c_str(), x, y);
    }
}

void DumpDiff::CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CAnimCurveChannel* a,
                                 const CAnimCurveChannel* b) {
    const char* na = a->m_name != nullptr ? a->m_name : "";
    const char* nb = b->m_name != nullptr ? b->m_name : "";
    PrintPair(index, objectName, label, std::strcmp(na, nb) != 0, "%s %s", na, nb);
    PrintPair(index, objectName, label, a->m_type != b->m_type, "%d %d", a->m_type, b->m_type);
    PrintPair(index, objectName, label, a->m_iterations != b->m_iterations, "%d %d", a->m_iterations,
              b->m_iterations);
    const auto pa = static_cast<int32_t>(a->m_points.size());
    const auto pb = static_cast<int32_t>(b->m_points.size());
    PrintPair(index, objectName, label, pa != pb, "%d %d", pa, pb);
    // As with channels, points are compared only for equal counts, which keeps the shared index
    // within both lists.
    if (pa != pb) return;
    for (int32_t i = 0; i < pa; ++i) {
        const CCurvePoint* x = a->m_points[static_cast<size_t>(i)];
        const CCurvePoint* y = b->m_points[static_cast<size_t>(i)];
        if (x == nullptr || y == nullptr) continue;
        const std::string l = std::string(label) + ".points[" + std::to_string(i) + "]";
        CheckAndPrintDiff(index, objectName, l.c_str(), x, y);
    }
}

void DumpDiff::CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CCurvePoint* a,
                                 const CCurvePoint* b) {
    // Both arrays must list the fields in the same order, since entry k of one is compared with
    // entry k of the other. The label is the same for all six, so this order also fixes how the
    // printed lines are read.
    const float fa[6] = {a->m_x, a->m_value, a->m_inX, a->m_inY, a->m_outX, a->m_outY};
    const float fb[6] = {b->m_x, b->m_value, b->m_inX, b->m_inY, b->m_outX, b->m_outY};
    for (int k = 0; k < 6; ++k)
        PrintPair(index, objectName, label, fa[k] != fb[k], "%f %f", static_cast<double>(fa[k]),
                  static_cast<double>(fb[k]));
}

void DumpDiff::CheckAndPrintDiffInObj(int32_t index, const char* objectName, const char* label, const RValue* a,
                                      const RValue* b) {
    ZZObjectBase* x = a->pObj;
    ZZObjectBase* y = (b->kind & KIND_MASK) == VALUE_OBJECT ? b->pObj : nullptr;
    if (x != nullptr && y != nullptr) {
        // Must come before the casts below: the kind of x alone selects the class for both sides,
        // so y has to be of the same kind.
        if (x->m_kind != y->m_kind) {
            dbg_csol->Output("Instance %d (%s) diff in %s kind: %u %u\n", index, objectName, label,
                             static_cast<uint32_t>(x->m_kind), static_cast<uint32_t>(y->m_kind));
            return;
        }
        // For a script reference the walk goes on into its bound this value under the same label.
        // m_visited ends it if that value leads back here.
        if (x->m_kind == OBJECT_KIND_SCRIPTREF) {
            const RValue& bx = static_cast<CScriptRef*>(x)->m_boundThis;
            const RValue& by = static_cast<CScriptRef*>(y)->m_boundThis;
            CheckAndPrintDiffInRVar(index, objectName, label, &bx, &by);
        } else if (x->m_kind == OBJECT_KIND_SEQUENCECURVE) {
            CheckAndPrintDiff(index, objectName, label, static_cast<CAnimCurve*>(x), static_cast<CAnimCurve*>(y));
        } else if (x->m_kind == OBJECT_KIND_SEQUENCECURVECHANNEL) {
            CheckAndPrintDiff(index, objectName, label, static_cast<CAnimCurveChannel*>(x),
                              static_cast<CAnimCurveChannel*>(y));
        } else if (x->m_kind == OBJECT_KIND_SEQUENCECURVEPOINT) {
            CheckAndPrintDiff(index, objectName, label, static_cast<CCurvePoint*>(x), static_cast<CCurvePoint*>(y));
        }
        // Runs for every object kind, after any kind-specific comparison above, because such
        // objects can carry variables too. Labels build up through nesting, for example
        // varMap.target.varMap.hp.
        const bool mx = x->m_yyvarsMap != nullptr;
        const bool my = y->m_yyvarsMap != nullptr;
        if (mx && my) {
            const std::string l = std::string(label) + ".varMap";
            CheckAndPrintDiffInHashMap(index, objectName, l.c_str(), x, y);
        } else if (mx != my) {
            dbg_csol->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", index, objectName, label,
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(x->m_yyvarsMap)),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(y->m_yyvarsMap)));
        }
    } else if ((x == nullptr) != (y == nullptr)) {
        // Reached when just one side has an object, which includes a rollback value of another
        // kind. The numbers are addresses, with 0 for the missing side.
        dbg_csol->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", index, objectName, label,
                         static_cast<int32_t>(reinterpret_cast<uintptr_t>(x)),
                         static_cast<int32_t>(reinterpret_cast<uintptr_t>(y)));
    }
}

}  // namespace Rollback
