// Reference type names both ways, and the names of value kinds.
#include "core/object.h"
#include "core/ref_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One expected pairing of a name and its type code. The order of the rows in kRows matters too,
// because the test compares them with g_name2ref index by index.
struct RefRow {
    const char* name;
    uint32_t type;
};

// The type table as it must stand, row by row.
const RefRow kRows[32] = {
    {"instance", 0x4000001},
    {"ds_list", 0x2000001},
    {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008},
    {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020},
    {"object", 0x1000000},
    {"sprite", 0x1000001},
    {"sound", 0x1000002},
    {"room", 0x1000003},
    {"path", 0x1000004},
    {"script", 0x1000005},
    {"font", 0x1000006},
    {"timeline", 0x1000007},
    {"shader", 0x1000008},
    {"sequence", 0x1000009},
    {"animcurve", 0x100000A},
    {"particle_system_resource", 0x100000B},
    {"dbgref", 0x4000002},
    {"particle_system_instance", 0x4000004},
    {"particle_emitter", 0x4000008},
    {"particle_type", 0x4000010},
    {"buffer", 0x8000001},
    {"vertex_buffer", 0x8000002},
    {"vertex_format", 0x8000003},
    {"surface", 0x8000004},
    {"time_source", 0x8000005},
    {"layer", 0x8000006},
    {"flexpanel", 0x8000007},
    {"tilemap", 0x100000C},
    {"tileset", 0x100000D},
};

// The first two checks compare positions, so a row moved inside g_name2ref fails even if both
// lookups would still find it. The bound 32 is written out here and in kRows, so a new row needs
// both changed.
TEST(RefNames, EveryRowBothWaysAndInTableOrder) {
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_STREQ(g_name2ref[i].name, kRows[i].name);
        EXPECT_EQ(g_name2ref[i].type, kRows[i].type);
        EXPECT_STREQ(RefName(kRows[i].type), kRows[i].name);
        EXPECT_EQ(Name2Ref(kRows[i].name), kRows[i].type);
    }
}

// 0xFFFFFFFF is what Name2Ref gives for a miss, and RefName turns that code into "unknown", so a
// failed lookup can be passed on to RefName. The way back is closed: "unknown" is not a name that
// resolves.
TEST(RefNames, UnknownCodesAndNames) {
    EXPECT_STREQ(RefName(0), "unknown");
    EXPECT_STREQ(RefName(0x1000010), "unknown");
    EXPECT_STREQ(RefName(0xFFFFFFFF), "unknown");
    // Matching is exact: case, a trailing space and a bare prefix such as "ds" each make a miss.
    for (const char* name : {"Sprite", "", "ds_map ", "ds", "unknown", "ref"})
        EXPECT_EQ(Name2Ref(name), 0xFFFFFFFFu) << '"' << name << '"';
    EXPECT_EQ(Name2Ref(nullptr), 0xFFFFFFFFu);
}

TEST(RefNames, RefPayloadPacksTypeAboveIndex) {
    int64_t ref = MakeRef(REFID_DS_MAP, -3);
    // The type 0x02000002 fills the upper 32 bits and -3, as 0xFFFFFFFD, the lower. If the index
    // were sign-extended into the upper half, its one bits would overwrite the type.
    EXPECT_EQ(static_cast<uint64_t>(ref), 0x02000002FFFFFFFDull);
    EXPECT_EQ(RefTypeOf(ref), REFID_DS_MAP);
    EXPECT_EQ(RefIndexOf(ref), -3);
}

TEST(KindNames, EveryKind) {
    const char* expected[] = {"number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32",
                              "vec4",   "vec44",  "int64", "accessor", "null", "bool", "iterator", "ref"};
    for (uint32_t kind = 0; kind < 16; ++kind) {
        RValue v{};
        v.kind = kind;
        EXPECT_STREQ(KindName(&v), expected[kind]) << kind;
        // The upper byte of the kind word is not part of the kind.
        v.kind = kind | 0xA5000000u;
        EXPECT_STREQ(KindName(&v), expected[kind]) << kind;
    }
    // 16 is the first kind past the named ones. The other two values fit in the low 24 bits, so
    // masking off the upper byte leaves them as they are and they must miss by themselves.
    for (uint32_t kind : {16u, 0x00FFFFFFu, 0x00FFFFFEu}) {
        RValue v{};
        v.kind = kind;
        EXPECT_STREQ(KindName(&v), "unknown") << kind;
    }
}

TEST(KindNames, CallableObjectIsAMethod) {
    ZZObjectBase callable(0, VALUE_UNSET);
    callable.m_kind = OBJECT_KIND_SCRIPTREF;
    ZZObjectBase plain(0, VALUE_UNSET);
    ZZObjectBase instanceLike(0, VALUE_UNSET);
    instanceLike.m_kind = OBJECT_KIND_INSTANCE;

    RValue v{};
    v.kind = VALUE_OBJECT;
    v.pObj = &callable;
    EXPECT_STREQ(KindName(&v), "method");
    v.pObj = &plain;
    EXPECT_STREQ(KindName(&v), "struct");
    v.pObj = &instanceLike;
    EXPECT_STREQ(KindName(&v), "struct");
    // A null object must be caught before its m_kind is read, and it counts as a plain struct.
    v.pObj = nullptr;
    EXPECT_STREQ(KindName(&v), "struct");
}

}  // namespace
