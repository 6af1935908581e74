// Variable access through instance targets and of one object directly: which
// instances a target selects for reads and for writes, the holder names of the
// virtual machine's messages, struct prototypes and statics, and the managed
// instances of rollback.
#include "variable_fixture.h"

#include "vm/managed_objects.h"
#include "vm/variable_access.h"

namespace {

using varfix::Num;
using varfix::VariableTest;

class TargetTest : public VariableTest {
protected:
    bool Write(int target, const char* name, double d) {
        RValue v = Num(d);
        return Variable_SetValue(target, Slot(name), ARRAY_INDEX_NO_INDEX, &v);
    }
    RValue Read(int target, const char* name, bool* ok) {
        RValue v{};
        v.kind = VALUE_UNSET;
        *ok = Variable_GetValue(target, Slot(name), ARRAY_INDEX_NO_INDEX, &v, false, false);
        return v;
    }
    // The message of the error the call raised, empty when none.
    template <typename F>
    std::string ErrorOf(F call) {
        try {
            call();
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return "";
    }
};

TEST_F(TargetTest, ReadsTakeTheFirstInstanceWritesTakeEvery) {
    EXPECT_TRUE(Write(0, "y", 4));  // obj_parent: a, and b of its child
    EXPECT_EQ(GetVar(a, "y").val, 4);
    EXPECT_EQ(GetVar(b, "y").val, 4);
    EXPECT_EQ(KindOf(GetVar(c, "y")), VALUE_UNSET);  // deactivated
    bool ok = false;
    EXPECT_EQ(Read(0, "x", &ok).val, 10);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read(1, "x", &ok).val, 20);

    EXPECT_TRUE(Write(-3, "hp", 6));  // every counting instance of the room
    EXPECT_EQ(GetVar(a, "hp").val, 6);
    EXPECT_EQ(GetVar(b, "hp").val, 6);
    EXPECT_EQ(KindOf(GetVar(c, "hp")), VALUE_UNSET);
    EXPECT_FALSE(Write(-2, "hp", 1));  // other negative targets write nothing
}

TEST_F(TargetTest, AnEmptyRoomReadsNothingAndRefusesWrites) {
    CRoom empty;
    Run_Room = &empty;
    bool ok = true;
    Read(-3, "x", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(g_fInstanceNotFound);
    EXPECT_EQ(ErrorOf([&] { Write(-3, "x", 1); }), "Unable to find any instance for object index '-3'");
    Run_Room = nullptr;
    EXPECT_FALSE(Write(-3, "x", 1));  // no room: nothing, no error
    Run_Room = &m_room;
}

TEST_F(TargetTest, ADeactivatedInstanceIsReachedByIdOnlyAndAMarkedOneNotAtAll) {
    EXPECT_TRUE(Write(100003, "y", 9));
    EXPECT_EQ(GetVar(c, "y").val, 9);
    bool ok = false;
    EXPECT_EQ(Read(100003, "y", &ok).val, 9);
    b->m_Instflags |= INSTANCE_FLAG_MARKED;
    EXPECT_FALSE(Write(100002, "y", 1));  // exists but does not count: no error
    Read(100002, "x", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ErrorOf([&] { Write(100077, "y", 1); }), "Unable to find any instance for object index '100077'");
    EXPECT_EQ(ErrorOf([&] { Write(2, "y", 1); }), "Unable to find any instance for object index '2' name 'obj_empty'");
    EXPECT_EQ(ErrorOf([&] { Write(7, "y", 1); }), "Unable to find any instance for object index '7' name '(null)'");
}

TEST_F(TargetTest, InstancesWhoseObjectChangesThisStepAreFoundThroughTheirNewObject) {
    auto* d = new CInstance(100004, 2, false);  // not in obj_empty's lists yet
    SetVar(d, "x", Num(40));
    g_InstanceChangeArray.push_back(d);
    bool ok = false;
    EXPECT_EQ(Read(2, "x", &ok).val, 40);
    EXPECT_TRUE(Write(2, "y", 1));
    EXPECT_EQ(GetVar(d, "y").val, 1);
    g_InstanceChangeArray.clear();
    delete d;
}

TEST_F(TargetTest, InstancesBeingActivatedAreReadLowestIdFirstAndAllWritten) {
    auto* late = new CInstance(100005, 2, false);
    auto* early = new CInstance(100004, 2, false);
    SetVar(late, "x", Num(50));
    SetVar(early, "x", Num(40));
    g_InstanceActivateDeactive.insert(late);
    g_InstanceActivateDeactive.insert(early);
    bool ok = false;
    EXPECT_EQ(Read(2, "x", &ok).val, 40);
    EXPECT_TRUE(Write(2, "y", 3));
    EXPECT_EQ(GetVar(early, "y").val, 3);
    EXPECT_EQ(GetVar(late, "y").val, 3);
    EXPECT_EQ(ZZVQL_FindInstance(1), b);
    auto* child = new CInstance(100006, 1, false);
    g_InstanceActivateDeactive.insert(child);
    EXPECT_EQ(ZZVQL_FindInstance(1), child);  // pending activation takes precedence
    g_InstanceActivateDeactive.clear();
    delete child;
    delete early;
    delete late;
}

TEST_F(TargetTest, FindInstanceByObjectOrId) {
    EXPECT_EQ(ZZVQL_FindInstance(1), b);
    auto* d = new CInstance(100004, 1, false);
    g_InstanceChangeArray.push_back(d);
    EXPECT_EQ(ZZVQL_FindInstance(1), d);  // the changed instance takes precedence
    g_InstanceChangeArray.clear();
    delete d;
    c->m_Instflags |= INSTANCE_FLAG_MARKED;
    EXPECT_EQ(ZZVQL_FindInstance(100003), c);  // by id whatever its flags
    EXPECT_EQ(ErrorOf([] { ZZVQL_FindInstance(2); }),
              "Unable to find any instance for object index '2' name 'obj_empty'");
}

TEST_F(TargetTest, HolderNamesForMessages) {
    const int32_t y = Slot("y");
    EXPECT_STREQ(Variable_GetObjectName(a, b, -1, y), "obj_parent");
    EXPECT_STREQ(Variable_GetObjectName(a, b, -2, y), "obj_child");
    ZZObjectBase* ctor = NewStruct();
    ctor->m_class = "vql_Script_Player";
    EXPECT_STREQ(Variable_GetObjectName(ctor, b, -1, y), "Player");
    ctor->m_class = "vql_Script____struct___12";
    EXPECT_STREQ(Variable_GetObjectName(ctor, b, -1, y), "struct");
    ctor->m_class = "vql_Script";  // the prefix test reads 10 characters, the cut takes 11
    EXPECT_STREQ(Variable_GetObjectName(ctor, b, -1, y), "");
    g_pGlobal->m_class = "@@Global@@";
    // The built-in and instance-or-local codes name the global object for a
    // global built-in or a declared global, else self.
    EXPECT_STREQ(Variable_GetObjectName(a, b, -6, Slot("argument_count")), "@@Global@@");
    EXPECT_STREQ(Variable_GetObjectName(a, b, -8, y), "obj_parent");
    globdecl.m_pFlags[y - 100000] = 1;
    EXPECT_STREQ(Variable_GetObjectName(a, b, -8, y), "@@Global@@");
    g_fInstanceNotFound = false;
    EXPECT_STREQ(Variable_GetObjectName(a, b, 2, y), "<unknown_object>");
    EXPECT_TRUE(g_fInstanceNotFound);
}

// ---- direct access of one object ----

RValue& PropertyStore() {
    static RValue stored{};
    return stored;
}
RValue& PropertySetter(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    PropertyStore() = *args[0];
    return result;
}
RValue& PropertyGetter(CInstance*, CInstance*, RValue& result, int, RValue**) { return result; }

TEST_F(TargetTest, DirectAccessOfStructsAndTheirPrototypes) {
    ZZObjectBase* plain = NewStruct();
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    // An instance built-in's id on a struct is an ordinary (absent) variable.
    EXPECT_FALSE(Variable_GetValue_Direct(plain, 0, ARRAY_INDEX_NO_INDEX, &result, false, false));
    EXPECT_EQ(KindOf(result), VALUE_UNSET);

    ZZObjectBase* proto = NewStruct();
    plain->m_prototype = proto;
    SetVar(proto, "hp", Num(1));
    RValue v = Num(2);
    EXPECT_TRUE(Variable_SetValue_Direct(plain, Slot("hp"), ARRAY_INDEX_NO_INDEX, &v));
    EXPECT_EQ(GetVar(plain, "hp").val, 2);
    EXPECT_EQ(GetVar(proto, "hp").val, 1);  // the prototype keeps its value

    RValue prop{};
    prop.kind = VALUE_OBJECT;
    prop.pObj = CreateProperty(nullptr, PropertyGetter, PropertySetter);
    SetVar(proto, "score", prop);
    RValue w = Num(5);
    EXPECT_TRUE(Variable_SetValue_Direct(plain, Slot("score"), ARRAY_INDEX_NO_INDEX, &w));
    EXPECT_EQ(PropertyStore().val, 5);  // the property's setter ran
    EXPECT_EQ(plain->InternalReadZZVar(Slot("score")), nullptr);
}

TEST_F(TargetTest, ManagedInstancesRefuseWritesWhileTheGuardIsUp) {
    g_ObjectHash.Find(1)->m_Flags |= OBJECT_FLAG_MANAGED;
    b->SetObjectIndex(1, false);  // picks up the managed flag
    g_enableManagedObjects = true;
    g_nManagedObjectGuard = 1;
    RValue v = Num(3);
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue_Direct(b, Slot("y"), ARRAY_INDEX_NO_INDEX, &v); }),
              "Writing to variable 'y' in managed object 'obj_child' which is read-only. No error");
    EXPECT_EQ(KindOf(GetVar(b, "y")), VALUE_UNSET);
    g_nManagedObjectGuard = 0;
    RValue ref{};
    ref.kind = VALUE_REF;
    ref.v64 = (static_cast<int64_t>(0x4000001) << 32) | 100001;  // a, which is not managed
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue_Direct(b, Slot("y"), ARRAY_INDEX_NO_INDEX, &ref); }),
              "Writing reference to unmanaged object 'obj_parent' to variable 'y' in managed object 'obj_child'.");
    EXPECT_TRUE(Variable_SetValue_Direct(b, Slot("y"), ARRAY_INDEX_NO_INDEX, &v));
    EXPECT_EQ(GetVar(b, "y").val, 3);
    g_enableManagedObjects = false;
}

}  // namespace
