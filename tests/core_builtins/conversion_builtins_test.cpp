// Conversion, handle, type-query and weak-reference built-ins, called as the
// interpreter calls them.
#include "vm/error.h"
#include "core/conversion_builtins.h"

#include "core/builtin_call.h"
#include "core/gc_containers.h"
#include "core/ref_names.h"
#include "core/dbg_refs.h"
#include "graphics/graphics_services.h"
#include "io/io_handles.h"
#include "core/device_log.h"
#include "room/room_table.h"
#include "texture/surface_ids.h"
#include "core/value_fixture.h"
#include "vm/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

void DropDeviceLine(const char*) {}

class ConversionBuiltins : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
        m_saved = {g_BufferCount, g_currSurfID, g_VertexBufferCount, g_currVertexFormatID, g_capacityDbgRefs,
                   room_maxid};
    }
    void TearDown() override {
        for (RValue& v : m_values) FREE_RValue(&v);
        m_values.clear();
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        m_objects.clear();
        g_BufferCount = m_saved[0];
        g_currSurfID = m_saved[1];
        g_VertexBufferCount = m_saved[2];
        g_currVertexFormatID = m_saved[3];
        g_capacityDbgRefs = m_saved[4];
        room_maxid = m_saved[5];
        SetDeviceLogHook(m_previousHook);
        ValueTest::TearDown();
    }

    RValue Call(PFUNC_BUILTIN handler, std::vector<RValue> args) {
        m_values.push_back(CallBuiltin(handler, std::move(args)));
        return m_values.back();
    }
    RValue Text(const char* s) {
        RValue v = Undef();
        ZZCreateString(&v, s);
        m_values.push_back(v);
        return v;
    }
    ZZObjectBase* Struct(ZZObjectBase* prototype, const char* className) {
        ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        obj->m_prototype = prototype;
        obj->m_class = className;
        m_objects.push_back(obj);
        return obj;
    }
    static RValue Obj(ZZObjectBase* obj) {
        RValue v{};
        v.pObj = obj;
        v.kind = VALUE_OBJECT;
        return v;
    }

    // The reference handle_parse makes of the text, as "type index", or "undefined".
    std::string Parse(const char* text) {
        RValue r = Call(F_Handle, {Text(text)});
        if (KindOf(r) == VALUE_UNDEFINED) return "undefined";
        if (KindOf(r) != VALUE_REF) return "kind" + std::to_string(KindOf(r));
        return std::string(RefName(RefTypeOf(r.v64))) + " " + std::to_string(RefIndexOf(r.v64));
    }

    std::deque<RValue> m_values;
    std::vector<ZZObjectBase*> m_objects;
    std::vector<int32_t> m_saved;
    DeviceLogHook m_previousHook = nullptr;
};

TEST_F(ConversionBuiltins, ConvertToTheRequestedKind) {
    RValue r = Call(F_Real, {Text(" 12.5")});
    EXPECT_EQ(KindOf(r), VALUE_REAL);
    EXPECT_EQ(r.val, 12.5);
    EXPECT_EQ(Call(F_Real, {Num(-3.25)}).val, -3.25);

    RValue b = Call(F_Bool, {Num(0.7)});
    EXPECT_EQ(KindOf(b), VALUE_BOOL);
    EXPECT_EQ(b.val, 1.0);
    EXPECT_EQ(Call(F_Bool, {Num(0.2)}).val, 0.0);

    RValue i = Call(F_Int64, {Num(-3.9)});
    EXPECT_EQ(KindOf(i), VALUE_INT64);
    EXPECT_EQ(i.v64, -3);

    RValue p = Call(F_Ptr, {Text("ff")});
    EXPECT_EQ(KindOf(p), VALUE_PTR);
    EXPECT_EQ(reinterpret_cast<intptr_t>(p.ptr), 0xff);
    EXPECT_EQ(p.flags, 0u);
    EXPECT_FALSE(Display_Error_Occurred);

    Call(F_Real, {Text("abc")});
    EXPECT_TRUE(Display_Error_Occurred);
    ResetErrors();
    Call(F_Ptr, {Undef()});
    EXPECT_THAT(LastError(), HasSubstr("PTR argument is undefined"));
}

TEST_F(ConversionBuiltins, HandleParseChecksTheHandleExists) {
    g_BufferCount = 3;
    g_currSurfID = 5;
    g_VertexBufferCount = 1;
    g_currVertexFormatID = 2;
    g_capacityDbgRefs = 4;
    room_maxid = 100001;
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"ref buffer 2", "buffer 2"},
        {"ref buffer 3", "buffer -1"},
        {"ref buffer -1", "buffer -1"},  // negative indices name nothing
        {"ref surface 4", "surface 4"},
        {"ref surface 5", "surface -1"},
        {"ref vertex_buffer 0", "vertex_buffer 0"},
        {"ref vertex_format 2", "vertex_format -1"},
        {"ref dbgref 3", "dbgref 3"},
        {"ref dbgref -2", "dbgref -1"},
        {"ref instance 100001", "instance 100001"},
        {"ref instance 100002", "instance -4"},
        {"ref instance 5", "instance -4"},
        {"ref instance -4", "instance -4"},
        {"ref layer 77", "layer 77"},
        {"ref flexpanel -8", "flexpanel -8"},
        {"ref particle_emitter 5 trailing words", "particle_emitter 5"},
        {"ref layer abc", "layer 0"},        // a name counts only for asset types
        {"ref layer +12", "layer 12"},
        {"ref ds_map 0", "ds_map -1"},      // no data structure exists
        {"ref particle_type 0", "particle_type -1"},
        {"ref time_source 0", "time_source -1"},
        {"ref sprite spr_player", "sprite -1"},
        {"ref sprite 0", "sprite -1"},
        {"ref nosuchtype 1", "undefined"},
        {"ref sprite", "undefined"},
        {"reference", "undefined"},
        {"Ref buffer 1", "undefined"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
    EXPECT_FALSE(Display_Error_Occurred);

    g_BufferCount = 4;
    EXPECT_EQ(Parse("ref buffer 3"), "buffer 3");
    EXPECT_TRUE(ValidateHandle(REFID_PARTICLE_EMITTER, -100));
    EXPECT_FALSE(ValidateHandle(0x2000040, 0));
    EXPECT_TRUE(ValidateHandle(0x9000000, 1));
}

TEST_F(ConversionBuiltins, DsExistsMatchesKindAndType) {
    RValue mapRef{};
    mapRef.v64 = MakeRef(REFID_DS_MAP, 0);
    mapRef.kind = VALUE_REF;
    // The type must match the kind; and with no tables nothing is in use.
    for (double kind : {0.0, 1.0, 2.0, 7.0}) {
        RValue r = Call(F_DsExists, {mapRef, Num(kind)});
        EXPECT_EQ(KindOf(r), VALUE_BOOL);
        EXPECT_EQ(r.val, 0.0) << kind;
    }
}

TEST_F(ConversionBuiltins, TypeofNamesTheKind) {
    EXPECT_EQ(TextOf(Call(F_Typeof, {Num(1)})), "number");
    EXPECT_EQ(TextOf(Call(F_Typeof, {Text("s")})), "string");
    EXPECT_EQ(TextOf(Call(F_Typeof, {Undef()})), "undefined");
    EXPECT_EQ(TextOf(Call(F_Typeof, {Obj(Struct(nullptr, nullptr))})), "struct");
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_callCpp = F_Typeof;
    m_objects.push_back(fn);
    EXPECT_EQ(TextOf(Call(F_Typeof, {Obj(fn)})), "method");
    EXPECT_FALSE(Display_Error_Occurred);
    RValue unset{};
    unset.kind = VALUE_UNSET;
    EXPECT_EQ(KindOf(Call(F_Typeof, {unset})), VALUE_UNDEFINED);
    EXPECT_THAT(LastError(), HasSubstr("typeof : argument is unset"));
}

TEST_F(ConversionBuiltins, InstanceofNamesTheClass) {
    ZZObjectBase* fooStatics = Struct(nullptr, "vql_Script_Foo");
    ZZObjectBase* literalProto = Struct(nullptr, "___struct___");
    auto name = [&](RValue v) {
        RValue r = Call(F_Instanceof, {v});
        return KindOf(r) == VALUE_UNDEFINED ? std::string("undefined") : TextOf(r);
    };
    EXPECT_EQ(name(Obj(Struct(fooStatics, "Foo"))), "Foo");
    EXPECT_EQ(name(Obj(Struct(literalProto, nullptr))), "struct");
    EXPECT_EQ(name(Obj(Struct(nullptr, "Lone"))), "Lone");
    EXPECT_EQ(name(Obj(Struct(nullptr, nullptr))), "<unknown>");
    EXPECT_EQ(name(Num(3)), "undefined");
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    m_objects.push_back(fn);
    EXPECT_EQ(name(Obj(fn)), "function");
    auto* weak = new CWeakRef();
    m_objects.push_back(weak);
    EXPECT_EQ(name(Obj(weak)), "weakref");
    EXPECT_FALSE(Display_Error_Occurred);
    Call(F_Instanceof, {Num(1), Num(2)});
    EXPECT_THAT(LastError(), HasSubstr("too many arguments to instanceof"));
}

TEST_F(ConversionBuiltins, IsInstanceofWalksThePrototypeChain) {
    CScript foo("Foo"), bar("Bar"), baz("Baz");
    auto ctor = [&](CScript* script) {
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_callScript = script;
        m_objects.push_back(fn);
        return Obj(fn);
    };
    ZZObjectBase* barStatics = Struct(nullptr, "Bar");
    ZZObjectBase* fooStatics = Struct(barStatics, "Foo");
    RValue made = Obj(Struct(fooStatics, "Foo"));
    auto is = [&](RValue v, RValue c) { return Call(F_IsInstanceof, {v, c}).val != 0.0; };
    EXPECT_TRUE(is(made, ctor(&foo)));
    EXPECT_TRUE(is(made, ctor(&bar)));
    EXPECT_FALSE(is(made, ctor(&baz)));
    // The struct's own class is not compared, only its prototypes'.
    EXPECT_FALSE(is(Obj(fooStatics), ctor(&foo)));
    EXPECT_FALSE(is(Num(1), ctor(&foo)));
    EXPECT_FALSE(is(made, Obj(Struct(nullptr, nullptr))));  // not a callable
    EXPECT_FALSE(is(made, ctor(nullptr)));                  // no script
    auto* weak = new CWeakRef();
    m_objects.push_back(weak);
    EXPECT_FALSE(is(Obj(weak), ctor(&foo)));
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ConversionBuiltins, WeakReferencesFollowTheirTargetsLife) {
    ZZObjectBase* target = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* other = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    m_objects.push_back(other);
    RValue w1 = Call(F_WeakRefCreate, {Obj(target)});
    RValue w2 = Call(F_WeakRefCreate, {Obj(other)});
    ASSERT_EQ(KindOf(w1), VALUE_OBJECT);
    ASSERT_EQ(w1.pObj->m_kind, OBJECT_KIND_WEAKREF);
    m_objects.push_back(w1.pObj);
    m_objects.push_back(w2.pObj);
    EXPECT_EQ(target->m_numWeakRefs, 1u);

    auto alive = [&](RValue v) {
        RValue r = Call(F_WeakRefAlive, {v});
        return KindOf(r) == VALUE_UNDEFINED ? std::string("undefined") : std::string(r.val != 0.0 ? "true" : "false");
    };
    EXPECT_EQ(alive(w1), "true");
    ZZObjectBase::Free(target, false);  // as the collector frees it
    EXPECT_EQ(alive(w1), "false");
    EXPECT_EQ(alive(Num(1)), "undefined");

    // Any alive over a range of an array.
    RValue arr = Undef();
    arr.pRefArray = ARRAY_RefAlloc();
    arr.kind = VALUE_ARRAY;
    m_values.push_back(arr);
    RValue cells[] = {w1, w2, Num(5), w1};
    for (int i = 0; i < 4; ++i) SET_RValue_Array(&arr, &cells[i], nullptr, i);
    auto any = [&](std::vector<RValue> args) {
        RValue r = Call(F_WeakRefAnyAlive, std::move(args));
        return KindOf(r) == VALUE_UNDEFINED ? std::string("undefined") : std::string(r.val != 0.0 ? "true" : "false");
    };
    EXPECT_EQ(any({arr, Num(0), Num(1)}), "false");      // one dead reference
    EXPECT_EQ(any({arr, Num(0), Num(2)}), "true");
    EXPECT_EQ(any({arr, Num(1), Num(2)}), "undefined");  // a number in the range
    EXPECT_EQ(any({arr}), "undefined");
    EXPECT_EQ(any({arr, Num(3)}), "false");
    EXPECT_EQ(any({arr, Num(4)}), "undefined");          // start at the length
    EXPECT_EQ(any({arr, Num(-1), Num(2)}), "false");     // negative start shortens the range
    EXPECT_EQ(any({arr, Num(-1), Num(1)}), "undefined");
    EXPECT_FALSE(Display_Error_Occurred);

    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {F_WeakRefCreate, {}, "incorrect number of arguments to weak_ref_create"},
        {F_WeakRefCreate, {Num(123456)}, "invalid argument passed to weak_ref_create"},
        {F_WeakRefAlive, {w1, w1}, "incorrect number of arguments to weak_ref_alive"},
        {F_WeakRefAnyAlive, {}, "incorrect number of arguments to weak_ref_any_alive"},
        {F_WeakRefAnyAlive, {Num(1)}, "first argument to weak_ref_any_alive is not an array"},
    };
    for (const Case& c : cases) {
        ResetErrors();
        EXPECT_EQ(KindOf(Call(c.handler, c.args)), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr(c.message));
    }
    RValue empty = Undef();
    empty.pRefArray = ARRAY_RefAlloc();
    empty.kind = VALUE_ARRAY;
    m_values.push_back(empty);
    ResetErrors();
    Call(F_WeakRefAnyAlive, {empty});
    EXPECT_THAT(LastError(), HasSubstr("array passed to weak_ref_any_alive is invalid"));
}

}  // namespace
