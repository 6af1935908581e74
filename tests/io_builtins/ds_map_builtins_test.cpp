// The ds_map built-ins as scripts reach them by name: handles, entries, the walk,
// nested maps destroyed with their holder, arrays of keys and values, ds_exists.
#include "core/array.h"
#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/ds_map.h"
#include "io/io_services.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the map built-ins by calling them through the function registry, as a script would. Num
// and Str build the argument values, Call finds and runs the routine, and the tests follow entries
// and handles from one call to the next. Call returns its result unreleased, so the tests free the
// texts and arrays they receive, while TearDown frees the maps.
RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

struct Str {
    RValue v{};
    explicit Str(const char* t) { ZZCreateString(&v, t); }
    ~Str() { FREE_RValue(&v); }
};

class DsMapBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Code_Function_Find_BuiltIn("ds_map_create") < 0) InitDataStructuresFunctions();
    }
    void TearDown() override { FreeAllDataStructures(); }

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

TEST_F(DsMapBuiltinsTest, EntriesThroughTheBuiltins) {
    const RValue m = Call("ds_map_create", {});
    ASSERT_EQ(KindOf(m), VALUE_REF);
    EXPECT_EQ(RefTypeOf(m.v64), static_cast<uint32_t>(REFID_DS_MAP));
    Str a("a"), b("b"), c("c");
    EXPECT_EQ(Call("ds_map_add", {m, a.v, Num(1)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_add", {m, a.v, Num(5)}).val, 0.0);
    Call("ds_map_set", {m, b.v, Num(7)});
    // The post form returns the value it replaces, 7, and leaves 8; the pre form then returns the
    // 2 it writes.
    EXPECT_EQ(Call("ds_map_set_post", {m, b.v, Num(8)}).val, 7.0);
    EXPECT_EQ(Call("ds_map_set_pre", {m, b.v, Num(2)}).val, 2.0);
    // Replacing a missing key returns 0 but still adds the entry, which is why the size is 3
    // afterwards.
    EXPECT_EQ(Call("ds_map_replace", {m, c.v, Num(3)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_size", {m}).val, 3.0);
    EXPECT_EQ(Call("ds_map_find_value", {m, a.v}).val, 1.0);
    EXPECT_EQ(KindOf(Call("ds_map_find_value", {m, Num(99)})), VALUE_UNDEFINED);

    // Walk: b (bucket 6), c (144), a (188).
    RValue first = Call("ds_map_find_first", {m});
    EXPECT_STREQ(RValue_StringText(first), "b");
    RValue next = Call("ds_map_find_next", {m, first});
    EXPECT_STREQ(RValue_StringText(next), "c");
    // The first key is the starting point for the step to the next, so it is released only after
    // that call.
    FREE_RValue(&first);
    FREE_RValue(&next);

    RValue keys = Call("ds_map_keys_to_array", {m});
    ASSERT_EQ(KindOf(keys), VALUE_ARRAY);
    EXPECT_EQ(keys.pRefArray->m_length, 3);
    EXPECT_STREQ(RValue_StringText(keys.pRefArray->m_Array[0]), "b");
    FREE_RValue(&keys);
    // Values come in the same order as the keys, so the first one belongs to b.
    RValue values = Call("ds_map_values_to_array", {m});
    EXPECT_EQ(values.pRefArray->m_Array[0].val, 2.0);
    FREE_RValue(&values);

    Call("ds_map_delete", {m, a.v});
    EXPECT_EQ(Call("ds_map_exists", {m, a.v}).val, 0.0);
    Call("ds_map_clear", {m});
    EXPECT_EQ(Call("ds_map_empty", {m}).val, 1.0);
}

TEST_F(DsMapBuiltinsTest, NestedMapsGoWithTheirHolderAndHandlesAreReused) {
    const RValue outer = Call("ds_map_create", {});
    // An extra argument is accepted, although the name is registered with a count of 0.
    const RValue inner = Call("ds_map_create", {Num(16)});
    Str key("child");
    EXPECT_EQ(Call("ds_map_add_map", {outer, key.v, inner}).val, 1.0);
    EXPECT_EQ(Call("ds_map_is_map", {outer, key.v}).val, 1.0);
    EXPECT_EQ(Call("ds_map_find_value", {outer, key.v}).v64, inner.v64);  // markers removed
    EXPECT_EQ(Call("ds_exists", {inner, Num(1)}).val, 1.0);
    EXPECT_EQ(Call("ds_exists", {inner, Num(2)}).val, 0.0);

    Call("ds_map_destroy", {outer});
    EXPECT_EQ(Call("ds_exists", {outer, Num(1)}).val, 0.0);
    EXPECT_EQ(Call("ds_exists", {inner, Num(1)}).val, 0.0);

    const RValue again = Call("ds_map_create", {});
    // Both slots are free by now. The search takes the lower one, which was the outer map's.
    EXPECT_EQ(RefIndexOf(again.v64), RefIndexOf(outer.v64));
}

}  // namespace
