// The ds built-ins as scripts reach them by name: the registration table,
// handles of every kind, the stack, queue, priority, list and grid built-ins,
// the map's text and secure forms.
#include "../io/ds_test_values.h"
#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_map_builtins.h"
#include "io/io_services.h"
#include "io/load_save.h"
#include "io/json_builtins.h"
#include "io/value_compare.h"
#include "vm/function_registry.h"

#include "io/buffer_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// Runs the data structure built-ins the way a script does: a name is looked up in the function
// registry, its routine fetched and plain values handed over. Call does this for the tests, which
// then judge the returned value, the message held by ErrorCatcher, or the state seen through
// another built-in. Registrations outlive a test but structures do not: TearDown frees them, so a
// test can count on handles that start at slot 0.
class DsBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration happens once per process; a name that is already found means an earlier
        // test did it.
        if (Code_Function_Find_BuiltIn("ds_stack_create") < 0) InitDataStructuresFunctions();
        if (Code_Function_Find_BuiltIn("json_encode") < 0) InitJsonFunctions();
    }
    void TearDown() override { FreeAllDataStructures(); }

    // The name gives an id, the id gives the routine, and CallBuiltin runs it. The registered
    // count lands in argc but is not compared with the arguments passed. The result is returned as
    // it is, so a caller that gets text has to release it.
    static RValue Call(const char* name, std::vector<RValue> args) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        return CallBuiltin(routine, std::move(args), name);
    }
};

// The registration order and counts, as scripts and the compiler know them.
const char* const kRegistered =
    "ds_set_precision 1,ds_exists 2,"
    "ds_stack_create 0,ds_stack_destroy 1,ds_stack_clear 1,ds_stack_copy 2,ds_stack_size 1,ds_stack_empty 1,"
    "ds_stack_push -1,ds_stack_pop 1,ds_stack_top 1,ds_stack_write 1,ds_stack_read 2,"
    "ds_queue_create 0,ds_queue_destroy 1,ds_queue_clear 1,ds_queue_copy 2,ds_queue_size 1,ds_queue_empty 1,"
    "ds_queue_enqueue -1,ds_queue_dequeue 1,ds_queue_head 1,ds_queue_tail 1,ds_queue_write 1,ds_queue_read 2,"
    "ds_list_create 0,ds_list_destroy 1,ds_list_clear 1,ds_list_copy 2,ds_list_size 1,ds_list_empty 1,"
    "ds_list_add -1,ds_list_insert 3,ds_list_replace 3,ds_list_delete 2,ds_list_find_index 2,"
    "ds_list_find_value 2,ds_list_is_map 2,ds_list_is_list 2,ds_list_mark_as_list 2,ds_list_mark_as_map 2,"
    "ds_list_sort 2,ds_list_shuffle 1,ds_list_write 1,ds_list_read 2,ds_list_set 3,ds_list_set_post 3,"
    "ds_list_set_pre 3,"
    "ds_map_create 0,ds_map_destroy 1,ds_map_clear 1,ds_map_copy 2,ds_map_size 1,ds_map_empty 1,ds_map_add 3,"
    "ds_map_set 3,ds_map_set_pre 3,ds_map_set_post 3,ds_map_add_list 3,ds_map_add_map 3,ds_map_replace 3,"
    "ds_map_replace_list 3,ds_map_replace_map 3,ds_map_delete 2,ds_map_exists 2,ds_map_keys_to_array -1,"
    "ds_map_values_to_array -1,ds_map_find_value 2,ds_map_is_map 2,ds_map_is_list 2,ds_map_find_previous 2,"
    "ds_map_find_next 2,ds_map_find_first 1,ds_map_find_last 1,ds_map_write 1,ds_map_read 2,"
    "ds_map_secure_save 2,ds_map_secure_load 1,ds_map_secure_load_buffer 1,ds_map_secure_save_buffer 2,"
    "ds_priority_create 0,ds_priority_destroy 1,ds_priority_clear 1,ds_priority_copy 2,ds_priority_size 1,"
    "ds_priority_empty 1,ds_priority_add 3,ds_priority_change_priority 3,ds_priority_find_priority 2,"
    "ds_priority_delete_value 2,ds_priority_delete_min 1,ds_priority_find_min 1,ds_priority_delete_max 1,"
    "ds_priority_find_max 1,ds_priority_write 1,ds_priority_read 2,"
    "ds_grid_create 2,ds_grid_destroy 1,ds_grid_copy 2,ds_grid_resize 3,ds_grid_width 1,ds_grid_height 1,"
    "ds_grid_clear 2,ds_grid_set 4,ds_grid_set_pre 4,ds_grid_set_post 4,ds_grid_add 4,ds_grid_multiply 4,"
    "ds_grid_set_region 6,ds_grid_add_region 6,ds_grid_multiply_region 6,ds_grid_set_disk 5,ds_grid_add_disk 5,"
    "ds_grid_multiply_disk 5,ds_grid_set_grid_region 8,ds_grid_add_grid_region 8,ds_grid_multiply_grid_region 8,"
    "ds_grid_get 3,ds_grid_get_sum 5,ds_grid_get_max 5,ds_grid_get_min 5,ds_grid_get_mean 5,"
    "ds_grid_get_disk_sum 4,ds_grid_get_disk_max 4,ds_grid_get_disk_min 4,ds_grid_get_disk_mean 4,"
    "ds_grid_value_exists 6,ds_grid_value_x 6,ds_grid_value_y 6,ds_grid_value_disk_exists 5,"
    "ds_grid_value_disk_x 5,ds_grid_value_disk_y 5,ds_grid_shuffle 1,ds_grid_write 1,ds_grid_read 2,"
    "ds_grid_sort 3,ds_grid_to_mp_grid -1";

// Splits the table above into names and counts, then checks that the ids rise in that order. A
// count of -1 stands for a varying number of arguments, as with ds_stack_push.
TEST_F(DsBuiltinsTest, AllDsBuiltinsAreRegisteredInOrderWithTheirCounts) {
    std::vector<std::pair<std::string, int>> expected;
    std::string table = kRegistered;
    for (size_t start = 0; start < table.size();) {
        size_t end = table.find(',', start);
        if (end == std::string::npos) end = table.size();
        const std::string row = table.substr(start, end - start);
        const size_t space = row.find(' ');
        expected.emplace_back(row.substr(0, space), std::atoi(row.c_str() + space + 1));
        start = end + 1;
    }
    // Guards the table itself. A comma lost between two literals would give a row such as
    // "ds_exists 2ds_stack_create 0", which atoi still reads as 2, so one built-in would go
    // unchecked; the total reveals it.
    ASSERT_EQ(expected.size(), 137u);
    int previous = -1;
    for (const auto& [name, count] : expected) {
        const int id = Code_Function_Find_BuiltIn(name.c_str());
        ASSERT_GE(id, 0) << name;
        EXPECT_GT(id, previous) << name << " out of order";
        previous = id;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        EXPECT_EQ(argc, count) << name;
    }
}

TEST_F(DsBuiltinsTest, HandlesAreIssuedReusedAndChecked) {
    RValue s0 = Call("ds_stack_create", {}), s1 = Call("ds_stack_create", {}), s2 = Call("ds_stack_create", {});
    Call("ds_stack_destroy", {s1});
    RValue again = Call("ds_stack_create", {});
    EXPECT_EQ(RefIndexOf(again.v64), 1);
    EXPECT_EQ(RefTypeOf(again.v64), static_cast<uint32_t>(REFID_DS_STACK));
    // Slots 0 to 2 are taken, so these fourteen get 3 to 16 and the next one is 17.
    for (int i = 0; i < 14; ++i) Call("ds_stack_create", {});
    EXPECT_EQ(RefIndexOf(Call("ds_stack_create", {}).v64), 17);  // the table grew past 16

    EXPECT_EQ(Call("ds_stack_size", {Num(0)}).val, 0.0);  // a plain number names slot 0
    // The second argument is the kind asked for: 3 matches a stack, while other tests use 2 for a
    // list and 1 for a map. A live stack asked for under another kind gives 0, and so does an
    // undefined handle.
    EXPECT_EQ(Call("ds_exists", {s2, Num(3)}).val, 1.0);
    EXPECT_EQ(Call("ds_exists", {s2, Num(1)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {s2, Num(7)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {Undef(), Num(3)}).val, 0.0);
    Call("ds_stack_destroy", {s2});
    EXPECT_EQ(Call("ds_exists", {s2, Num(3)}).val, 0.0);

    RValue list = Call("ds_list_create", {});
    ErrorCatcher errors;
    Call("ds_stack_push", {list, Num(1)});
    EXPECT_EQ(ErrorCatcher::First(), "ds_stack_push argument 1 incorrect type (ds_list) expecting a ds_stack");
    // Destroying a stack twice is an error. The message names the slot asked for, 2, and the
    // number of slots issued so far, 18 for slots 0 to 17.
    Call("ds_stack_destroy", {s2});
    EXPECT_EQ(ErrorCatcher::Last(), "ds_stack_destroy argument 1 invalid reference to (ds_stack) - requested 2 max is 18");
    // Last gives access to the stored message, so clearing it lets the empty check below prove
    // that a second list destroy reports nothing, unlike the stack above.
    ErrorCatcher::Last().clear();
    Call("ds_list_destroy", {list});
    Call("ds_list_destroy", {list});  // already destroyed: silent
    EXPECT_EQ(ErrorCatcher::Last(), "");
    (void)s0;
}

TEST_F(DsBuiltinsTest, StackQueueAndPriority) {
    RValue s = Call("ds_stack_create", {});
    Call("ds_stack_push", {s});
    EXPECT_EQ(Call("ds_stack_size", {s}).val, 0.0);
    // Values go on from left to right, so 3 ends up on top. After the pop 1 and 2 remain, which is
    // the size of 2 expected when the written text is read back.
    Call("ds_stack_push", {s, Num(1), Num(2), Num(3)});
    EXPECT_EQ(Call("ds_stack_pop", {s}).val, 3.0);
    EXPECT_EQ(Call("ds_stack_top", {s}).val, 2.0);

    RValue q = Call("ds_queue_create", {});
    Str a("first"), b("second");
    Call("ds_queue_enqueue", {q, a.v, b.v});
    Owned head, tail, out;
    head.v = Call("ds_queue_head", {q});
    tail.v = Call("ds_queue_tail", {q});
    out.v = Call("ds_queue_dequeue", {q});
    EXPECT_EQ(TextOf(head.v), "first");
    EXPECT_EQ(TextOf(tail.v), "second");
    EXPECT_EQ(TextOf(out.v), "first");

    RValue p = Call("ds_priority_create", {});
    // On an empty priority queue the two calls differ: delete_min gives a real, find_min gives
    // undefined.
    EXPECT_EQ(KindOf(Call("ds_priority_delete_min", {p})), VALUE_REAL);
    EXPECT_EQ(KindOf(Call("ds_priority_find_min", {p})), VALUE_UNDEFINED);
    Call("ds_priority_add", {p, Num(10), Num(2)});
    Call("ds_priority_add", {p, Num(20), Num(1)});
    // Until here 20 is the minimum, with priority 1 against 2. Giving 10 the priority 0 turns the
    // order round, so delete_min returns 10 and 20 is left as the maximum.
    Call("ds_priority_change_priority", {p, Num(10), Num(0)});
    EXPECT_EQ(Call("ds_priority_find_priority", {p, Num(10)}).val, 0.0);
    EXPECT_EQ(Call("ds_priority_delete_min", {p}).val, 10.0);
    EXPECT_EQ(Call("ds_priority_find_max", {p}).val, 20.0);

    // Legacy flags: integer above 0 for stacks, a Boolean for priorities.
    Owned text;
    text.v = Call("ds_stack_write", {s});
    RValue s2 = Call("ds_stack_create", {});
    // The flag 0.6 is below 1 and does not select the legacy form, so the text just written reads
    // back whole.
    Call("ds_stack_read", {s2, text.v, Num(0.6)});
    EXPECT_EQ(Call("ds_stack_size", {s2}).val, 2.0);
    Call("ds_set_precision", {Num(-0.5)});
    EXPECT_EQ(theprec, 0.5);
}

TEST_F(DsBuiltinsTest, ListBuiltins) {
    RValue l = Call("ds_list_create", {});
    // Setting past the end grows the list: index 5 gives a size of 6, and the gap below it reads
    // as 0.
    Call("ds_list_set", {l, Num(5), Num(7)});
    EXPECT_EQ(Call("ds_list_size", {l}).val, 6.0);
    EXPECT_EQ(Call("ds_list_find_value", {l, Num(4)}).val, 0.0);
    // The post form returns the value that was there, 7; the pre form returns the value just
    // written. Index 6 equals the size, so the second call also grows the list to 7.
    EXPECT_EQ(Call("ds_list_set_post", {l, Num(5), Num(8)}).val, 7.0);
    EXPECT_EQ(Call("ds_list_set_pre", {l, Num(6), Num(9)}).val, 9.0);
    ErrorCatcher errors;
    Call("ds_list_set_pre", {l, Num(-1), Num(1)});
    EXPECT_EQ(ErrorCatcher::Last(), "DS_LIST index is negative (-1)\n");
    Call("ds_list_insert", {l, Num(8), Num(1)});  // size + 1: nothing
    EXPECT_EQ(Call("ds_list_size", {l}).val, 7.0);

    RValue inner = Call("ds_list_create", {});
    // The reference lands at index 7. Marking it as a list ties inner to l, so that destroying l
    // destroys inner too.
    Call("ds_list_add", {l, inner});
    EXPECT_EQ(Call("ds_list_mark_as_list", {l, Num(7)}).v64, inner.v64);
    EXPECT_EQ(Call("ds_list_is_list", {l, Num(7)}).val, 1.0);
    EXPECT_EQ(KindOf(Call("ds_list_is_list", {l, Num(70)})), VALUE_UNDEFINED);
    EXPECT_EQ(Call("ds_list_mark_as_map", {l, Num(70)}).val, -1.0);
    Call("ds_list_destroy", {l});
    EXPECT_EQ(Call("ds_exists", {inner, Num(2)}).val, 0.0);  // went with its holder

    // Maps hold lists too.
    RValue m = Call("ds_map_create", {});
    RValue held = Call("ds_list_create", {});
    Str key("k");
    EXPECT_EQ(Call("ds_map_add_list", {m, key.v, held}).val, 1.0);
    EXPECT_EQ(Call("ds_map_is_list", {m, key.v}).val, 1.0);
    // No list has the number 99, so the call is refused. The list held before must still go when
    // the map is destroyed.
    Call("ds_map_replace_list", {m, key.v, Num(99)});
    EXPECT_EQ(ErrorCatcher::Last(), "Invalid list index for value");
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Call("ds_exists", {held, Num(2)}).val, 0.0);
}

TEST_F(DsBuiltinsTest, GridBuiltins) {
    ErrorCatcher errors;
    // A refused size still gives a reference, but with index -1, so a caller has to look at the
    // index to see the failure.
    RValue bad = Call("ds_grid_create", {Num(-1), Num(2)});
    EXPECT_EQ(RefIndexOf(bad.v64), -1);
    EXPECT_EQ(ErrorCatcher::Last(), "ds_grid_create :: invalid ds_grid size (-1, 2)");
    RValue g = Call("ds_grid_create", {Num(2), Num(2)});
    // A new cell holds 0, which the post form returns while it writes 5. The grid is two wide, so
    // x = 2 is outside and gives undefined.
    EXPECT_EQ(Call("ds_grid_set_post", {g, Num(0), Num(0), Num(5)}).val, 0.0);
    EXPECT_EQ(KindOf(Call("ds_grid_set_post", {g, Num(2), Num(0), Num(5)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("ds_grid_get", {g, Num(2), Num(0)})), VALUE_UNDEFINED);
    Str a("a"), b("b");
    Call("ds_grid_set", {g, Num(1), Num(1), a.v});
    // Adding text to text joins them. As the next steps show, multiplying a text cell leaves it
    // unchanged, and adding a number replaces the text.
    Call("ds_grid_add", {g, Num(1), Num(1), b.v});
    Owned cell;
    cell.v = Call("ds_grid_get", {g, Num(1), Num(1)});
    EXPECT_EQ(TextOf(cell.v), "ab");
    Call("ds_grid_multiply", {g, Num(1), Num(1), Num(2)});
    FREE_RValue(&cell.v);
    cell.v = Call("ds_grid_get", {g, Num(1), Num(1)});
    EXPECT_EQ(TextOf(cell.v), "ab");
    Call("ds_grid_add", {g, Num(1), Num(1), Num(1)});
    EXPECT_EQ(Call("ds_grid_get", {g, Num(1), Num(1)}).val, 1.0);
    // The region includes both corners and so covers the whole grid: 5 + 0 + 0 + 1 = 6.
    EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(1), Num(1)}).val, 6.0);
    // Without the bounds test a cell outside is passed over quietly.
    Setup_SetupDataStructureFunctions(false);
    ErrorCatcher::Last().clear();
    Call("ds_grid_set", {g, Num(9), Num(9), Num(1)});
    EXPECT_EQ(KindOf(Call("ds_grid_get", {g, Num(9), Num(9)})), VALUE_UNDEFINED);
    // The setting is not tied to this grid or test, so it is switched back on for what follows.
    Setup_SetupDataStructureFunctions(true);
    Owned text;
    text.v = Call("ds_grid_write", {g});
    // A size of 0 by 0 is accepted, unlike a negative one, and reading the text gives the grid the
    // size and cells that were written.
    RValue g2 = Call("ds_grid_create", {Num(0), Num(0)});
    Call("ds_grid_read", {g2, text.v});
    EXPECT_EQ(Call("ds_grid_width", {g2}).val, 2.0);
    EXPECT_EQ(Call("ds_grid_get", {g2, Num(0), Num(0)}).val, 5.0);
}

TEST_F(DsBuiltinsTest, PlainEntryPointsForNativeCode) {
    const int m = dsMapCreate();
    ASSERT_GE(m, 0);
    dsMapAddInt(m, "n", 3);
    dsMapAddString(m, "s", "text");
    dsMapAddInt(m, "n", 4);  // an existing key is left as it was
    Str v("value");
    dsMapAddRValue(m, "r", &v.v);
    EXPECT_TRUE(F_DsMapAdd_Internal(m, "d", 1.5));
    EXPECT_FALSE(F_DsMapAdd_Internal(m, "d", "other"));
    CDS_Map* map = GetDsMap(m);
    ASSERT_NE(map, nullptr);
    // Six adds, two of them on a key already present, leave four entries: n, s, r and d.
    EXPECT_EQ(map->Size(), 4);
    Str n("n"), r("r");
    EXPECT_EQ(map->Find(&n.v)->m_value.val, 3.0);
    EXPECT_EQ(TextOf(map->Find(&r.v)->m_value), "value");
}

TEST_F(DsBuiltinsTest, SecureMapThroughABuffer) {
    RValue m = Call("ds_map_create", {});
    Str key("lives");
    Call("ds_map_add", {m, key.v, Num(3)});
    const int handle = CreateBuffer(64, eBuffer_Format_Grow, 1);
    ASSERT_NE(GetIBuffer(handle), nullptr);
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {m, Num(handle)}).val, 0.0);
    // Loading starts from the buffer's position, so it is set back to the start of what was just
    // saved.
    GetIBuffer(handle)->m_Position = 0;
    RValue loaded = Call("ds_map_secure_load_buffer", {Num(handle)});
    ASSERT_GE(RefIndexOf(loaded.v64), 0);
    EXPECT_EQ(Call("ds_map_find_value", {loaded, key.v}).val, 3.0);
    // A handle without a buffer loads nothing.
    EXPECT_EQ(RefIndexOf(Call("ds_map_secure_load_buffer", {Num(handle + 1)}).v64), -1);
    // TearDown frees the data structures and not the buffers, so this one is freed by hand.
    FreeIBuffer(handle);
}

TEST_F(DsBuiltinsTest, MapTextAndSecureFiles) {
    namespace fs = std::filesystem;
    const fs::path area = fs::temp_directory_path() / ("vq_ds_secure_" + std::to_string(::getpid()));
    fs::create_directories(area);
    // The save path is derived from this variable, so it has to be set before the first secure
    // save.
    setenv("XDG_DATA_HOME", area.c_str(), 1);

    RValue m = Call("ds_map_create", {});
    Str key("score"), name("name"), who("ann");
    Call("ds_map_add", {m, key.v, Num(12)});
    Call("ds_map_add", {m, name.v, who.v});
    Owned text;
    text.v = Call("ds_map_write", {m});
    RValue copy = Call("ds_map_create", {});
    Call("ds_map_read", {copy, text.v});
    EXPECT_EQ(Call("ds_map_find_value", {copy, key.v}).val, 12.0);

    Str file("save.dat");
    EXPECT_EQ(Call("ds_map_secure_save", {m, file.v}).val, 0.0);
    RValue loaded = Call("ds_map_secure_load", {file.v});
    ASSERT_GE(RefIndexOf(loaded.v64), 0);
    EXPECT_EQ(Call("ds_map_find_value", {loaded, key.v}).val, 12.0);
    Owned got;
    got.v = Call("ds_map_find_value", {loaded, name.v});
    EXPECT_EQ(TextOf(got.v), "ann");

    // The file is the header then base64 text; an altered header loads nothing.
    char path[4096];
    ASSERT_EQ(LoadSave::_GetSaveFileName(path, sizeof path, "save.dat"), 0);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A saved map needs more than the 80 header digits. The check also keeps the substring and
    // index below in range.
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(bytes.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Picks a digit that differs from the one there, so the header really changes while still
    // consisting of hex digits.
    bytes[3] = bytes[3] == 'a' ? 'b' : 'a';
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // before the next load.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(RefIndexOf(Call("ds_map_secure_load", {file.v}).v64), -1);
    Str missing("missing.dat");
    EXPECT_EQ(RefIndexOf(Call("ds_map_secure_load", {missing.v}).v64), -1);

    RValue empty = Call("ds_map_create", {});
    Call("ds_map_secure_save", {empty, file.v});
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(bytes.substr(80), "eyB9AA==");  // "{ }" and its zero byte
    FreeAllDataStructures();
    fs::remove_all(area);
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
