// Paths loaded from the game data's path chunk, looked up as assets, and used
// through the path built-ins of the resource family; the motion names of the
// game family.
#include "runtime_fixture.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/paths.h"
#include "path_writer.h"
#include "runner/resources.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <string>
#include <vector>

namespace {

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}
// The built-ins take a path either as a plain number or as a typed reference like this one; the
// tests use both.
RValue PathRef(int index) {
    RValue v{};
    v.v64 = MakeRef(REFID_PATH, index);
    v.kind = VALUE_REF;
    return v;
}

// Calls the path built-ins by their registered names, with no instance as self or other. Results
// are kept until TearDown, so text taken from one stays readable for the rest of the test.
class PathGameTest : public RuntimeTest {
protected:
    // pth_a (0): closed straight triangle; slot 1 empty; pth_b (2): open smooth.
    void StartPathGame() {
        vqgame::GameWriter w;
        vqgame::AddPaths(w, {vqgame::PathSpec{"pth_a", 0, true, 4, {{0, 0, 100}, {30, 0, 50}, {30, 40, 100}}},
                             std::nullopt,
                             vqgame::PathSpec{"pth_b", 1, false, 2, {{0, 0, 100}, {20, 20, 100}, {40, 0, 100}}}});
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    }
    // The result starts as undefined and is noted in m_held, which owns it from then on; callers
    // must not free what they get back.
    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        m_held.push_back(result);
        return result;
    }
    // Reads the value as a double without looking at its kind, so it suits numbers and bools. A
    // reference, such as path_add returns, has to be fetched with Call.
    double Number(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    // An error can surface as a thrown exception or as a shown report, and both are turned into
    // text here. The earlier report and the flag are cleared first so that an old error is not
    // taken for a new one. An empty string means that the call raised none.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Call(name, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }
    void TearDown() override {
        // The values are released while the runtime is still up, before the base class takes it
        // down.
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        RuntimeTest::TearDown();
    }
    std::vector<RValue> m_held;
};

}  // namespace

TEST_F(PathGameTest, PathChunkLoadsItsPathsAsAssets) {
    StartPathGame();
    // The count is of slots, so the empty slot 1 is included.
    EXPECT_EQ(Path_Number(), 3);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_Name(2), "pth_b");
    EXPECT_EQ(Path_Find("pth_b"), 2);
    const CPath* a = Path_Data(0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->GetClosed());
    // The sides are 30, 40 and, because the path is closed, 50 back to the start: 120 in all.
    EXPECT_FLOAT_EQ(a->GetPathLength(), 120.0f);
    // 0.125 of 120 is 15, halfway along the first side, where the speed has gone from 100 halfway
    // to 50.
    EXPECT_FLOAT_EQ(a->Speed(0.125f), 75.0f);
    const CPath* b = Path_Data(2);
    EXPECT_EQ(b->GetKind(), 1);
    // The smooth path's three points are expanded into five computed ones at precision 2.
    EXPECT_EQ(b->GetComputedCount(), 5);
    // Asset lookups see them.
    int type = -1;
    EXPECT_EQ(ResourceGetTypeIndex("pth_b", &type), 2);
    EXPECT_EQ(type, static_cast<int>(ASSET_PATH));
    EXPECT_STREQ(ResourceGetName(0, ASSET_PATH), "pth_a");
}

TEST_F(PathGameTest, PathChunkThatRunsPastTheDataFailsTheLoad) {
    vqgame::GameWriter w;
    vqgame::AddPaths(w, {vqgame::PathSpec{"pth_a", 0, true, 4, {{0, 0, 100}}}});
    vqgame::Image image = w.Build();
    // The one record claims a million points.
    const size_t record = image.At("path:0");
    // The point count lies 16 bytes into the record. It is patched after the build, so the rest of
    // the file stays well formed and the load can only stumble over this number.
    image.PutU32(record + 16, 1000000);
    EXPECT_FALSE(Start(WriteGame(image)));
    EXPECT_NE(ConsoleCapture::All().find("PATH: the points of path 0 lie outside the game data"), std::string::npos)
        << ConsoleCapture::All();
}

TEST_F(PathGameTest, QueriesAndTheirAnswersForMissingPaths) {
    StartPathGame();
    EXPECT_EQ(Number("path_exists", {Real(0)}), 1.0);
    EXPECT_EQ(Number("path_exists", {Real(1)}), 0.0);
    EXPECT_EQ(Number("path_exists", {Real(99)}), 0.0);
    // An undefined argument is answered with false and is no error.
    EXPECT_EQ(Number("path_exists", {Undefined()}), 0.0);
    EXPECT_STREQ(RValue_StringText(Call("path_get_name", {Real(2)})), "pth_b");
    EXPECT_STREQ(RValue_StringText(Call("path_get_name", {Real(99)})), "<undefined>");
    EXPECT_EQ(Number("path_get_length", {Real(0)}), 120.0);
    // Slot 1 is inside the table but empty and gives -1; index 99 is outside the table and raises
    // the error checked next.
    EXPECT_EQ(Number("path_get_length", {Real(1)}), -1.0);  // deleted slot
    EXPECT_NE(ErrorOf("path_get_length", {Real(99)}).find("invalid reference to (path) - requested 99 max is 3"),
              std::string::npos)
        << ErrorOf("path_get_length", {Real(99)});
    EXPECT_EQ(Number("path_get_kind", {PathRef(2)}), 1.0);
    EXPECT_EQ(Number("path_get_closed", {Real(0)}), 1.0);
    EXPECT_EQ(Number("path_get_precision", {Real(2)}), 2.0);
    EXPECT_EQ(Number("path_get_number", {Real(0)}), 3.0);
    EXPECT_EQ(Number("path_get_point_x", {Real(0), Real(1)}), 30.0);
    // A point index past the end is no error either: the coordinate reads as 0 and the speed,
    // below, as 1.
    EXPECT_EQ(Number("path_get_point_x", {Real(0), Real(5)}), 0.0);
    EXPECT_EQ(Number("path_get_point_speed", {Real(0), Real(5)}), 1.0);
    EXPECT_EQ(Number("path_get_x", {Real(0), Real(0.125)}), 15.0);
    // Half of 120 is 60: the first side uses up 30, which leaves 30 along the second side, from
    // (30, 0) towards (30, 40).
    EXPECT_EQ(Number("path_get_y", {Real(0), Real(0.5)}), 30.0);
    EXPECT_EQ(Number("path_get_speed", {Real(0), Real(0.125)}), 75.0);
}

TEST_F(PathGameTest, MakingEditingAndDeletingPaths) {
    StartPathGame();
    const RValue added = Call("path_add", {});
    ASSERT_EQ(KindOf(added), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RefTypeOf(added.v64), static_cast<uint32_t>(REFID_PATH));
    // The new path goes to the end of the table; the empty slot 1 is not reused.
    EXPECT_EQ(RefIndexOf(added.v64), 3);
    // The new path has no points: position (0, 0) and speed 100.
    EXPECT_EQ(Number("path_get_x", {added, Real(0.5)}), 0.0);
    EXPECT_EQ(Number("path_get_speed", {added, Real(0.5)}), 100.0);
    // The points go (0,0) (10,0), then (0,0) (5,5) (10,0) after the insert, (0,0) (5,5) (20,0)
    // after the change, and (5,5) (20,0) once the first is deleted.
    Call("path_add_point", {added, Real(0), Real(0), Real(100)});
    Call("path_add_point", {added, Real(10), Real(0), Real(100)});
    Call("path_insert_point", {added, Real(1), Real(5), Real(5), Real(100)});
    Call("path_change_point", {added, Real(2), Real(20), Real(0), Real(100)});
    Call("path_delete_point", {added, Real(0)});
    Call("path_set_closed", {added, Real(0)});
    EXPECT_EQ(Number("path_get_number", {added}), 2.0);
    EXPECT_EQ(Number("path_get_point_x", {added, Real(1)}), 20.0);
    // The shift gives (6,7) (21,2), and the rescale about x 13.5 gives (-1.5,7) (28.5,2).
    // Mirroring gives (28.5,7) (-1.5,2), flipping about y 4.5 gives (28.5,2) (-1.5,7), and the
    // reversal puts (-1.5,7) first. A rotation by 0 changes nothing.
    Call("path_shift", {added, Real(1), Real(2)});
    Call("path_rescale", {added, Real(2), Real(1)});
    Call("path_mirror", {added});
    Call("path_flip", {added});
    Call("path_reverse", {added});
    Call("path_rotate", {added, Real(0)});
    // (5,5) (20,0) shifted, doubled in width about x 13.5, mirrored, flipped and reversed.
    EXPECT_EQ(Number("path_get_point_x", {added, Real(0)}), -1.5);
    EXPECT_EQ(Number("path_get_point_y", {added, Real(0)}), 7.0);
    Call("path_set_kind", {added, Real(1)});
    Call("path_set_precision", {added, Real(12)});
    // The precision is capped at 8.
    EXPECT_EQ(Number("path_get_precision", {added}), 8.0);
    // Appending a path to itself doubles it from 2 points to 4, so the copying must stop at the
    // count the path had at the start.
    Call("path_append", {added, added});
    EXPECT_EQ(Number("path_get_number", {added}), 4.0);
    Call("path_clear_points", {added});
    EXPECT_EQ(Number("path_get_number", {added}), 0.0);

    // Path 3 was made above, so the copy lands in slot 4. Deleting it leaves the slot behind,
    // which is why the query after that gives -1 and not an out-of-range error.
    const double copy = Number("path_duplicate", {Real(0)});
    EXPECT_EQ(copy, 4.0);
    EXPECT_EQ(Number("path_get_length", {Real(copy)}), 120.0);
    EXPECT_EQ(Number("path_delete", {Real(copy)}), 1.0);
    EXPECT_EQ(Number("path_get_number", {Real(copy)}), -1.0);
    EXPECT_NE(ErrorOf("path_delete", {Real(copy)}).find("Trying to delete non-existing path."), std::string::npos);
    // Has to come before the assignment below, which fills slot 1.
    EXPECT_NE(ErrorOf("path_duplicate", {Real(1)}).find("Trying to duplicate non-existing path."), std::string::npos);
    // Assigning into a deleted slot makes the path there.
    Call("path_assign", {Real(1), Real(0)});
    EXPECT_EQ(Number("path_get_length", {Real(1)}), 120.0);
    EXPECT_NE(ErrorOf("path_assign", {Real(0), Real(0)}).find("Can not assign a path to itself!"), std::string::npos);
    EXPECT_NE(ErrorOf("path_assign", {Real(0), Real(copy)}).find("Error assigning a path."), std::string::npos);
    // The two messages tell which side is missing, the target here and the source in the next
    // check.
    EXPECT_NE(ErrorOf("path_append", {Real(copy), Real(0)}).find("Appending to non-existing path."),
              std::string::npos);
    EXPECT_NE(ErrorOf("path_append", {Real(0), Real(copy)}).find("Appending a non-existing path."),
              std::string::npos);
}

TEST_F(PathGameTest, MotionNamesJoinTheGameFamily) {
    StartPathGame();
    // Only the registration of these names is checked; none of them is called in the loop.
    const char* const names[] = {"move_random", "move_snap", "move_and_collide", "motion_add", "distance_to_object",
                                 "path_start", "path_end", "mp_linear_step", "mp_potential_path_object",
                                 "mp_grid_create", "mp_grid_path", "mp_grid_to_ds_grid"};
    for (const char* name : names) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    }
    // Called without an instance, path_start says so.
    EXPECT_NE(ErrorOf("path_start", {Real(0), Real(1), Real(0), Real(0)})
                  .find("path_start :: function cannot be called from outside the scope of an instance"),
              std::string::npos);
    // No grid has been made in this test, yet the complaint expected is the one about path 7.
    EXPECT_NE(ErrorOf("mp_grid_path", {Real(0), Real(7), Real(0), Real(0), Real(0), Real(0), Real(0)})
                  .find("Trying to assign to a non-existing path."),
              std::string::npos);
}
