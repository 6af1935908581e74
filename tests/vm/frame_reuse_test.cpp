// Calls and returns reuse the locals objects of finished frames, and method calls
// keep the slot of "length" they looked up: what one call leaves must never show
// in the next, and what the collector sees must stay as with fresh objects.
#include "calls_fixture.h"
#include "core/array.h"
#include "core/builtin_variables.h"

#include "core/frame_loop_state.h"
#include "core/gc.h"
#include "debug/debug_server.h"
#include "debug/debugger.h"
#include "core/gc_fixture.h"
#include "core/memory_manager.h"
#include "core/method_builtins.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "vm/locals_pool.h"
#include "vm/reflection_builtins.h"
#include "vm/struct_prototypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace callfix;

// What "peeklocals" saw of the running frame's locals object.
struct Peek {
    ZZObjectBase* locals;
    int32_t slot;
    bool inSlotTable;
    const ZZObjectBase* scope;  // the object's link to an outer scope
    // The object's creation frame, and the collector's count of collections then.
    int32_t creation;
    uint32_t collections;
};
std::vector<Peek> g_peeks;

void F_PeekLocals(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ZZObjectBase* locals = g_pCurrentExec != nullptr ? g_pCurrentExec->pLocals : nullptr;
    const int32_t slot = locals != nullptr ? locals->m_slot : -1;
    const bool inTable = slot >= 0 && slot < g_slotObjects.m_capacity && g_slotObjects.m_pObjects[slot] == locals;
    g_peeks.push_back({locals, slot, inTable, locals != nullptr ? locals->m_pPrevObject : nullptr,
                       locals != nullptr ? locals->m_GCcreationframe : -1, ZZObjectBase::ms_currentCounter});
    result = Num(0);
}

// Whether no variable of the object holds a value (a parked object keeps the
// variables of its last frame, each unset).
bool NoValueSet(const ZZObjectBase* obj) {
    if (obj->m_yyvarsMap == nullptr) return true;
    for (const auto& e : *obj->m_yyvarsMap)
        if (e.m_value != nullptr && KindOf(*e.m_value) != VALUE_UNSET) return false;
    return true;
}

// A (stand-in) debugger connection: with it, code runs in the checked loop.
alignas(DbgServer) unsigned char g_checkedLoopServer[sizeof(DbgServer)] = {};

class FrameReuse : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        g_peeks.clear();
        Function_Add("peeklocals", F_PeekLocals, -1, true);
        for (int i = 0; i < the_numb; ++i)
            if (std::string(the_functions[i].name) == "peeklocals") m_symbols["peeklocals"] = i;
    }
    void TearDown() override {
        g_peeks.clear();
        CallTest::TearDown();
    }
    // The push of a function's first argument, and a jump to `label` when it is k.
    static std::string FirstArg() { return "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n"; }
    static std::string WhenFirstIs(int k, const char* label) {
        return FirstArg() + "push.d " + std::to_string(k) + "\ncmp.d.v eq\nbt " + label + "\n";
    }
    // Adds thrower(), which throws while "setthrow(1)" holds, and taker(): x = 1,
    // thrower(), peeks; answers x.
    void AddThrowingTaker();
    // Runs `body` in the release loop and in the checked loop, each from a drained
    // pool: both give the same result (a real) or error, which contains `outcome`.
    void ExpectBothLoops(const std::string& body, const char* outcome) {
        std::string outcomes[2];
        for (const bool release : {true, false}) {
            VMLocalsPoolDrain();
            g_pServer = release ? nullptr : reinterpret_cast<DbgServer*>(&g_checkedLoopServer);
            RValue result = Undef();
            try {
                result = Run(body);
                outcomes[release] = KindOf(result) == VALUE_REAL ? std::to_string(result.val)
                                                                 : "kind " + std::to_string(KindOf(result));
            } catch (const ZZVQLException& e) {
                outcomes[release] = e.Message();
            }
            g_pServer = nullptr;
            FREE_RValue(&result);
        }
        SCOPED_TRACE(body);
        EXPECT_EQ(outcomes[1], outcomes[0]);
        EXPECT_NE(outcomes[1].find(outcome), std::string::npos) << outcomes[1];
    }
};

TEST_F(FrameReuse, ALocalOfOneCallIsNotSetInTheNext) {
    // "setter" leaves a string in local 100001; "reader" reads it before setting
    // it, in a locals object that the setter's frame has given back.
    AddScript("setter", "call.i str #0\npop.v.v local.100001\nexit.i", 0, 1);
    AddScript("reader", "pushloc.v local.100001\nret.v", 0, 1);
    for (const char* body : {"call.i setter #0\npopz.v\ncall.i reader #0\nret.v",
                             "call.i setter #0\npopz.v\ncall.i setter #0\npopz.v\ncall.i reader #0\nret.v"}) {
        const std::string error = ErrorOf(body);
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << body << "\n" << error;
    }
}

// The next frame of the same code gets back the object its last frame gave
// back, with that frame's variables still there but unset: a local read before
// its write is reported unset as in a fresh object, a write lands in the kept
// variable, and the value the last frame held is released. Another code taking
// the object finds none of them.
TEST_F(FrameReuse, TheSameCodesNextFrameFindsItsLocalsUnset) {
    // again(w): w ? (local = held string, local = 1 again for a second variable) : read local
    AddScript("again",
              "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf read\n"
              "call.i held #0\npop.v.v local.100030\ncall.i held #0\npop.v.v local.100031\n"
              "call.i peeklocals #0\npopz.v\npushloc.v local.100031\nret.v\n"
              "read:\ncall.i peeklocals #0\npopz.v\npushloc.v local.100030\nret.v",
              1, 2);
    AddScript("other", "call.i peeklocals #0\npopz.v\npush.d 2\nconv.d.v\npop.v.v local.100032\n"
                       "call.i peeklocals #0\npopz.v\npushloc.v local.100032\nret.v",
              0, 1);
    ZZCreateString(&g_held, "held by a kept local");
    const int32_t before = g_held.pRefString->m_refCount;
    VMLocalsPoolDrain();
    RValue r = Run("push.d 1\nconv.d.v\ncall.i again #1\nret.v");
    EXPECT_EQ(KindOf(r), VALUE_STRING);
    FREE_RValue(&r);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
    ASSERT_EQ(g_peeks.size(), 1u);
    ZZObjectBase* const object = g_peeks[0].locals;
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(NoValueSet(object));
    EXPECT_EQ(object->m_yyvarsMap->Count(), 2);

    // Read before any write in the next frame: unset, as in a fresh object.
    const std::string error = ErrorOf("push.d 0\nconv.d.v\ncall.i again #1\nret.v");
    EXPECT_NE(error.find("local variable"), std::string::npos) << error;
    EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;

    // Written again in it: the same object, the same two variables.
    r = Run("push.d 1\nconv.d.v\ncall.i again #1\nret.v");
    FREE_RValue(&r);
    EXPECT_EQ(g_peeks.back().locals, object);
    EXPECT_EQ(object->m_yyvarsMap->Count(), 2);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);

    // Another code takes it without them.
    g_peeks.clear();
    r = Run("call.i other #0\nret.v");
    EXPECT_EQ(r.val, 2.0);
    ASSERT_EQ(g_peeks.size(), 2u);
    EXPECT_EQ(g_peeks[0].locals, nullptr);
    EXPECT_EQ(g_peeks[1].locals, object);
    // Parked again, it keeps that code's one variable alone.
    EXPECT_EQ(object->m_yyvarsMap->Count(), 1);
    EXPECT_NE(object->InternalReadZZVar(100032), nullptr);
    EXPECT_EQ(object->InternalReadZZVar(100030), nullptr);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
}

// The release loop hands the cells it found over with the object, and the next
// frame of the same code starts with them: a write lands in its own variable, a
// local it has not written yet still reads unset, and a value held in one is
// released when the frame ends.
TEST_F(FrameReuse, TheNextFrameOfTheSameCodeStartsWithTheCellsTheLastOneFound) {
    // pairsum(w): x = held string or 5; w ? (y = 2, then x's kind test + y) : y
    AddScript("pairsum",
              "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf partial\n"
              "call.i held #0\npop.v.v local.100040\npush.d 2\nconv.d.v\npop.v.v local.100041\n"
              "pushloc.v local.100041\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n"
              "partial:\npush.d 5\nconv.d.v\npop.v.v local.100040\npushloc.v local.100041\nret.v",
              1, 2);
    ZZCreateString(&g_held, "held through a handed-over cell");
    const int32_t before = g_held.pRefString->m_refCount;
    VMLocalsPoolDrain();
    for (int round = 0; round < 3; ++round) {
        RValue r = Run("push.d 1\nconv.d.v\ncall.i pairsum #1\nret.v");
        EXPECT_EQ(r.val, 3.0) << round;
        EXPECT_EQ(g_held.pRefString->m_refCount, before) << round;
        const std::string error = ErrorOf("push.d 0\nconv.d.v\ncall.i pairsum #1\nret.v");
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << round << "\n" << error;
    }
    // Twice in one run, a frame reading what the last one left: still unset.
    const std::string error =
        ErrorOf("push.d 1\nconv.d.v\ncall.i pairsum #1\npopz.v\npush.d 0\nconv.d.v\ncall.i pairsum #1\nret.v");
    EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
}

// Code whose first instruction writes a local takes the object its last frame
// gave back as its frame enters: a local of that frame still reads unset in the
// next one, and the value it held is released, whichever frame comes first.
TEST_F(FrameReuse, CodeWritingALocalFirstFindsTheLastFramesOtherLocalsUnset) {
    ZZCreateString(&g_held, "held by a local of the last frame");
    const int32_t before = g_held.pRefString->m_refCount;
    VMLocalsPoolDrain();
    // firstwrite(w): x = 1; w ? (y = held string, x) : y
    const std::string setX = "push.d 1\nconv.d.v\npop.v.v local.100050\n";
    const std::string testW = "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf read\n";
    const std::string setY = "call.i held #0\npop.v.v local.100051\npushloc.v local.100050\nret.v\n";
    AddScript("firstwrite", setX + testW + setY + "read:\npushloc.v local.100051\nret.v", 1, 2);
    for (const char* body :
         {"push.d 0\nconv.d.v\ncall.i firstwrite #1\nret.v",
          "push.d 1\nconv.d.v\ncall.i firstwrite #1\npopz.v\npush.d 0\nconv.d.v\ncall.i firstwrite #1\nret.v",
          "push.d 1\nconv.d.v\ncall.i firstwrite #1\npopz.v\npush.d 1\nconv.d.v\ncall.i firstwrite #1\npopz.v\n"
          "push.d 0\nconv.d.v\ncall.i firstwrite #1\nret.v"}) {
        const std::string error = ErrorOf(body);
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << body << "\n" << error;
        EXPECT_EQ(g_held.pRefString->m_refCount, before) << body;
    }
    RValue r = Run("push.d 1\nconv.d.v\ncall.i firstwrite #1\npopz.v\npush.d 1\nconv.d.v\ncall.i firstwrite #1\nret.v");
    EXPECT_EQ(r.val, 1.0);
    FREE_RValue(&r);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
}

// Code that may return before it writes a local takes the last frame's object
// at its first write: every other local that frame set, the first cells and
// those after them alike, reads unset after that write, and their values are
// released.
TEST_F(FrameReuse, CodeTakingTheLastFramesObjectAtItsFirstWriteFindsEveryOtherLocalUnset) {
    ZZCreateString(&g_held, "held by the locals of the last frame");
    const int32_t before = g_held.pRefString->m_refCount;
    // fill(w): w ? (a = b = c = held string, 1) : (a = 2, then the case's local read)
    const std::string testW = "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf later\n";
    const std::string setAll = "call.i held #0\npop.v.v local.100060\ncall.i held #0\npop.v.v local.100061\n"
                               "call.i held #0\npop.v.v local.100062\npush.d 1\nconv.d.v\nret.v\n";
    const std::string setA = "later:\npush.d 2\nconv.d.v\npop.v.v local.100060\n";
    struct Case {
        const char* name;
        const char* read;
    };
    for (const Case c : {Case{"fillb", "local.100061"}, Case{"fillc", "local.100062"}}) {
        VMLocalsPoolDrain();
        AddScript(c.name, testW + setAll + setA + "pushloc.v " + c.read + "\nret.v", 1, 3);
        const std::string call = std::string("conv.d.v\ncall.i ") + c.name + " #1\n";
        const std::string fill = "push.d 1\n" + call + "popz.v\n";
        const std::string later = "push.d 0\n" + call + "ret.v";
        for (const std::string& body : {fill + later, fill + fill + later}) {
            const std::string error = ErrorOf(body);
            EXPECT_NE(error.find("not set before reading it"), std::string::npos) << body << "\n" << error;
            EXPECT_EQ(g_held.pRefString->m_refCount, before) << body;
        }
    }
}

TEST_F(FrameReuse, ValuesInLocalsAreReleasedWhenTheFrameEnds) {
    // "keep" stores a counted copy of the held string in a local and returns:
    // afterwards the string is shared by no one but its holder again.
    AddScript("keep", "call.i held #0\npop.v.v local.100002\nexit.i", 0, 1);
    ZZCreateString(&g_held, "kept in a local");
    const int32_t before = g_held.pRefString->m_refCount;
    for (int i = 0; i < 3; ++i) {
        RValue r = Run("call.i keep #0\npopz.v\ncall.i keep #0\npopz.v\nexit.i");
        FREE_RValue(&r);
        EXPECT_EQ(g_held.pRefString->m_refCount, before) << "run " << i;
    }
}

TEST_F(FrameReuse, EveryLocalOfAFrameWithSeveralIsReleasedAndNoneShowsInTheNext) {
    // "many" sets six locals, numbers and counted strings mixed, in an order
    // unlike their places in the variable map; each must be released when the
    // frame ends, and a frame on the same object must find none of them set.
    std::string body;
    for (int i = 0; i < 6; ++i) {
        const std::string local = "local." + std::to_string(100020 + (i * 7) % 6);
        body += i % 2 == 0 ? "call.i held #0\npop.v.v " + local + "\n" : "push.d 1\nconv.d.v\npop.v.v " + local + "\n";
    }
    AddScript("many", body + "exit.i", 0, 6);
    ZZCreateString(&g_held, "held by several locals");
    const int32_t before = g_held.pRefString->m_refCount;
    for (int i = 0; i < 3; ++i) {
        RValue r = Run("call.i many #0\npopz.v\ncall.i many #0\npopz.v\nexit.i");
        FREE_RValue(&r);
        EXPECT_EQ(g_held.pRefString->m_refCount, before) << "run " << i;
    }
    for (int i = 0; i < 6; ++i) {
        AddScript("readone", "pushloc.v local." + std::to_string(100020 + i) + "\nret.v", 0, 6);
        const std::string error = ErrorOf("call.i many #0\npopz.v\ncall.i readone #0\nret.v");
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << "local " << i << "\n" << error;
    }
}

TEST_F(FrameReuse, RecursiveFramesEachHaveTheirOwnLocals) {
    // sum(n): local = n; local + (n > 0 ? sum(n - 1) : 0), 300 deep: more frames
    // than the pool parks, each reading its own local after the inner call.
    AddScript("sum",
              "push.d 0\nconv.d.v\ncall.i arg #1\npop.v.v local.100003\n"
              "pushloc.v local.100003\npush.d 0\nconv.d.v\ncmp.v.v le\nbf more\n"
              "pushloc.v local.100003\nret.v\n"
              "more:\npushloc.v local.100003\npush.d 1\nconv.d.v\nsub.v.v\ncall.i sum #1\n"
              "pushloc.v local.100003\nadd.v.v\nret.v",
              1, 1);
    for (int round = 0; round < 2; ++round) {
        RValue r = Run("push.d 300\nconv.d.v\ncall.i sum #1\nret.v");
        EXPECT_EQ(r.val, 300.0 * 301.0 / 2.0) << "round " << round;
    }
    EXPECT_GT(VMLocalsPoolParked(), 0);
    EXPECT_LE(VMLocalsPoolParked(), 256);
}

// A frame makes its locals object at its first write to a local; a write after
// calls (whose own frames make theirs) lands in the frame's own object.
TEST_F(FrameReuse, AFrameMakesItsLocalsObjectAtItsFirstWrite) {
    AddScript("lazy",
              "call.i peeklocals #0\npopz.v\npush.d 1\nconv.d.v\npop.v.v local.100006\n"
              "call.i peeklocals #0\npopz.v\npushloc.v local.100006\nret.v",
              0, 1);
    RValue r = Run("call.i lazy #0\nret.v");
    EXPECT_EQ(r.val, 1.0);
    ASSERT_EQ(g_peeks.size(), 2u);
    EXPECT_EQ(g_peeks[0].locals, nullptr);
    ASSERT_NE(g_peeks[1].locals, nullptr);
    EXPECT_TRUE(g_peeks[1].inSlotTable);

    // pair(n) = n < 2 ? n : (a = pair(n - 1), b = pair(n - 2), a + b)
    AddScript("pair",
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 2\nconv.d.v\ncmp.v.v lt\nbf more\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\nret.v\n"
              "more:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nsub.v.v\ncall.i pair #1\n"
              "pop.v.v local.100007\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 2\nconv.d.v\nsub.v.v\ncall.i pair #1\n"
              "pop.v.v local.100008\npushloc.v local.100007\npushloc.v local.100008\nadd.v.v\nret.v",
              1, 2);
    r = Run("push.d 15\nconv.d.v\ncall.i pair #1\nret.v");
    EXPECT_EQ(r.val, 610.0);
    EXPECT_LE(VMLocalsPoolParked(), 256);
}

TEST_F(FrameReuse, ParkedLocalsStayRegisteredUpToALimit) {
    VMLocalsPoolDrain();  // what earlier frames parked
    // The peek comes after the frame's first write, which makes its object.
    AddScript("peek", "push.d 1\nconv.d.v\npop.v.v local.100005\ncall.i peeklocals #0\npop.v.v local.100004\nexit.i",
              0, 2);
    for (int i = 0; i < 2; ++i) {
        RValue r = Run("call.i peek #0\npopz.v\nexit.i");
        FREE_RValue(&r);
    }
    ASSERT_EQ(g_peeks.size(), 2u);
    for (const Peek& p : g_peeks) {
        ASSERT_NE(p.locals, nullptr);
        EXPECT_TRUE(p.inSlotTable) << "an object in use is one the collector knows";
    }
    // The object of the last call is parked now: still in the slot table, with
    // no value left in it.
    ZZObjectBase* parked = g_peeks.back().locals;
    auto registered = [&] {
        const int32_t slot = parked->m_slot;
        return slot >= 0 && slot < g_slotObjects.m_capacity && g_slotObjects.m_pObjects[slot] == parked;
    };
    EXPECT_TRUE(registered());
    EXPECT_TRUE(NoValueSet(parked));
    // The next frame gets it back, as a fresh object of class "Locals".
    RValue r = Run("call.i peek #0\npopz.v\nexit.i");
    FREE_RValue(&r);
    ASSERT_EQ(g_peeks.size(), 3u);
    EXPECT_EQ(g_peeks.back().locals, parked);
    EXPECT_TRUE(g_peeks.back().inSlotTable);
    EXPECT_STREQ(parked->m_class, nullptr);

    // A recursion deeper than the registered ones parks the rest out of the
    // table; draining the pool takes every parked one out of it.
    const int32_t usedBefore = g_slotObjects.m_used;
    AddScript("deep",
              "push.d 1\nconv.d.v\npop.v.v local.100006\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncmp.v.v le\nbf more\n"
              "push.d 0\nconv.d.v\nret.v\n"
              "more:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nsub.v.v\ncall.i deep #1\nret.v",
              1, 1);
    r = Run("push.d 200\nconv.d.v\ncall.i deep #1\nret.v");
    FREE_RValue(&r);
    EXPECT_GE(VMLocalsPoolParked(), 200);
    EXPECT_LE(g_slotObjects.m_used - usedBefore, 32);
    VMLocalsPoolDrain();
    EXPECT_EQ(VMLocalsPoolParked(), 0);
    EXPECT_LT(g_slotObjects.m_used, usedBefore);
}

// A frame whose first instructions write a local takes the object that the last
// frame of its code left as it starts: a local that this frame has not written
// still reads unset, whatever the last one held there.
TEST_F(FrameReuse, AFrameSureToWriteALocalStartsWithTheLastOnesObjectAndNoneOfItsValues) {
    // acc(w): x = 3; w ? (y = held string, x) : y, read before any write here
    AddScript("acc",
              "push.d 3\nconv.d.v\npop.v.v local.100060\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf read\n"
              "call.i held #0\npop.v.v local.100061\npushloc.v local.100060\nret.v\n"
              "read:\npushloc.v local.100061\nret.v",
              1, 2);
    ZZCreateString(&g_held, "held by the last frame");
    const int32_t before = g_held.pRefString->m_refCount;
    const std::string once = "push.d 1\nconv.d.v\ncall.i acc #1\n";
    RValue r = Run(once + "popz.v\n" + once + "popz.v\n" + once + "ret.v");
    EXPECT_EQ(r.val, 3.0);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
    const std::string error = ErrorOf(once + "popz.v\n" + once + "popz.v\npush.d 0\nconv.d.v\ncall.i acc #1\nret.v");
    EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
}

// A frame that takes back the object its window kept for its code and gives it
// a variable whose cell the loop does not keep at hand (a local numbered past
// those kept, written by its handler) returns it with more variables than it
// came with: it goes back the pool's way, that variable's value released, and
// the next frame of the code finds it unset.
TEST_F(FrameReuse, AVariableMadeOutsideTheKeptCellsIsReleasedWhenTheFrameEnds) {
    // extra(w): a = 1; b = 2; w == 1: x = held string; w == 2: x read before any
    // write; a is returned. The locals between b and x, numbered in code that
    // never runs, push x past the numbers kept at hand.
    std::string fill;
    for (int i = 0; i < 62; ++i) fill += "push.d 0\nconv.d.v\npop.v.v local." + std::to_string(100100 + i) + "\n";
    AddScript("extra",
              "push.d 1\nconv.d.v\npop.v.v local.100090\npush.d 2\nconv.d.v\npop.v.v local.100091\n"
              "b body\n" + fill +
              "body:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncmp.v.v eq\nbf maybe\n"
              "call.i held #0\npop.v.v local.100092\npushloc.v local.100090\nret.v\n"
              "maybe:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 2\nconv.d.v\ncmp.v.v eq\nbf done\n"
              "pushloc.v local.100092\nret.v\n"
              "done:\npushloc.v local.100090\nret.v",
              1, 65);
    ZZCreateString(&g_held, "held by a variable made outside the kept cells");
    const int32_t before = g_held.pRefString->m_refCount;
    auto call = [](int w) { return "push.d " + std::to_string(w) + "\nconv.d.v\ncall.i extra #1\n"; };
    // Twice with a and b alone, so that the third frame takes the object its
    // window kept, then once with x made.
    RValue r = Run(call(0) + "popz.v\n" + call(0) + "popz.v\n" + call(1) + "ret.v");
    EXPECT_EQ(r.val, 1.0);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
    // The same, then x read in the next frame of the same code.
    const std::string error = ErrorOf(call(0) + "popz.v\n" + call(0) + "popz.v\n" + call(1) + "popz.v\n" + call(2) +
                                      "ret.v");
    EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
}

// Switches the collector on (earlier tests may leave it off, headless or
// threaded) with steps of a small budget, and back as it was.
struct CollectorOn {
    bool collecting = g_fGarbageCollection, allowed = g_fDoGC, headless = g_fHeadless;
    bool threaded = g_UseMultithreadedGC, targetThreaded = g_TargetMultithreadedGC;
    int64_t budget = g_GC_opt_targetframeexectime;
    CollectorOn() {
        g_fGarbageCollection = g_fDoGC = true;
        g_fHeadless = g_UseMultithreadedGC = g_TargetMultithreadedGC = false;
        g_GC_opt_targetframeexectime = 100;  // microseconds a step
    }
    ~CollectorOn() {
        g_fGarbageCollection = collecting;
        g_fDoGC = allowed;
        g_fHeadless = headless;
        g_UseMultithreadedGC = threaded;
        g_TargetMultithreadedGC = targetThreaded;
        g_GC_opt_targetframeexectime = budget;
    }
    CollectorOn(const CollectorOn&) = delete;
    CollectorOn& operator=(const CollectorOn&) = delete;
};

void F_CollectNow(RValue& result, CInstance*, CInstance*, int, RValue*) {
    DoFullGC();
    result = Num(0);
}

void F_DrainPool(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VMLocalsPoolDrain();
    result = Num(0);
}

// Between two frames of the same code at one depth of a run, the last frame's
// locals object waits for the next one outside the pool: a collection must not
// free it, a drain of the pool frees it with the rest, an error that leaves the
// run gives it back, and whatever happens in between the next frame finds its
// locals unset and what the last one held released.
TEST_F(FrameReuse, TheLastFramesLocalsWaitingForTheNextOneSurviveCollectionsDrainsAndErrors) {
    // The collections here free only what this test makes (its locals objects
    // among them).
    CollectorOn on;
    VMLocalsPoolDrain();
    KeeperObject* const keeper = new KeeperObject();
    Function_Add("collectnow", F_CollectNow, 0, true);
    Function_Add("drainpool", F_DrainPool, 0, true);
    for (int i = 0; i < the_numb; ++i) {
        const std::string name = the_functions[i].name;
        if (name == "collectnow" || name == "drainpool") m_symbols[name] = i;
    }
    // keeper(w): w ? (x = held string, y = 2, y) : x, read before any write
    AddScript("keeper",
              "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf read\n"
              "call.i held #0\npop.v.v local.100050\npush.d 2\nconv.d.v\npop.v.v local.100051\n"
              "pushloc.v local.100051\nret.v\n"
              "read:\npushloc.v local.100050\nret.v",
              1, 2);
    ZZCreateString(&g_held, "held by a frame that has ended");
    const int32_t before = g_held.pRefString->m_refCount;
    const std::string keep = "push.d 1\nconv.d.v\ncall.i keeper #1\npopz.v\n";
    for (const char* between : {"call.i collectnow #0\npopz.v\n", "call.i drainpool #0\npopz.v\n",
                                "call.i drainpool #0\npopz.v\ncall.i collectnow #0\npopz.v\n"}) {
        const uint32_t collections = ZZObjectBase::ms_currentCounter;
        RValue r = Run(keep + between + keep + between + "push.d 1\nconv.d.v\ncall.i keeper #1\nret.v");
        EXPECT_EQ(r.val, 2.0) << between;
        EXPECT_EQ(ZZObjectBase::ms_currentCounter != collections,
                  std::string(between).find("collectnow") != std::string::npos)
            << between;
        EXPECT_EQ(g_held.pRefString->m_refCount, before) << between;
        const std::string error = ErrorOf(keep + between + "push.d 0\nconv.d.v\ncall.i keeper #1\nret.v");
        EXPECT_NE(error.find("not set before reading it"), std::string::npos) << between << "\n" << error;
        EXPECT_EQ(VMLocalsKeeper::Top(), nullptr) << between;
    }
    // An error with an object waiting: it is parked, and the next run reuses it.
    VMLocalsPoolDrain();
    EXPECT_NE(ErrorOf(keep + "pushloc.v local.100052\nret.v"), "");
    EXPECT_EQ(VMLocalsKeeper::Top(), nullptr);
    EXPECT_EQ(VMLocalsPoolParked(), 1);
    DoFullGC();
    g_peeks.clear();
    AddScript("peeker", "push.d 1\nconv.d.v\npop.v.v local.100050\ncall.i peeklocals #0\npopz.v\nexit.i", 0, 2);
    RValue r = Run(keep + "call.i peeker #0\npopz.v\ncall.i peeker #0\nret.v");
    FREE_RValue(&r);
    ASSERT_EQ(g_peeks.size(), 2u);
    EXPECT_TRUE(g_peeks[0].inSlotTable);
    EXPECT_EQ(g_peeks[1].locals, g_peeks[0].locals);
    EXPECT_EQ(g_held.pRefString->m_refCount, before);
    keeper->Keep(g_pGCObjectContainer);
    keeper->Retire();
}

// A frame that takes the object the last frame of its code left waiting in its
// window, after collections made while it waited (or none), gets it as one made
// in the last of them, as an object taken from the pool is: a collection still
// under way must see it as born in it, whatever the collection has marked.
TEST_F(FrameReuse, AnObjectWaitingThroughACollectionIsHandedOverAsMadeInIt) {
    // The collections here run whatever earlier tests left switched.
    const bool collecting = g_fGarbageCollection, allowed = g_fDoGC, headless = g_fHeadless;
    g_fGarbageCollection = true;
    g_fDoGC = true;
    g_fHeadless = false;
    VMLocalsPoolDrain();  // before the keeper takes every object there is
    KeeperObject* const keeper = new KeeperObject();
    Function_Add("collectnow", F_CollectNow, 0, true);
    for (int i = 0; i < the_numb; ++i)
        if (std::string(the_functions[i].name) == "collectnow") m_symbols["collectnow"] = i;
    // stamped(): x = 1 (its first instruction writes a local), peeks, answers x
    AddScript("stamped",
              "push.d 1\nconv.d.v\npop.v.v local.100060\ncall.i peeklocals #0\npopz.v\n"
              "pushloc.v local.100060\nret.v",
              0, 1);
    const std::string call = "call.i stamped #0\npopz.v\n";
    for (const char* between : {"", "call.i collectnow #0\npopz.v\n",
                                "call.i collectnow #0\npopz.v\ncall.i collectnow #0\npopz.v\n"}) {
        g_peeks.clear();
        RValue r = Run(call + between + "call.i stamped #0\nret.v");
        EXPECT_EQ(r.val, 1.0) << between;
        ASSERT_EQ(g_peeks.size(), 2u) << between;
        EXPECT_EQ(g_peeks[1].locals, g_peeks[0].locals) << between;
        EXPECT_EQ(g_peeks[1].collections != g_peeks[0].collections, *between != '\0') << between;
        EXPECT_EQ(g_peeks[1].creation, static_cast<int32_t>(g_peeks[1].collections)) << between;
    }
    keeper->Keep(g_pGCObjectContainer);
    keeper->Retire();
    g_fGarbageCollection = collecting;
    g_fDoGC = allowed;
    g_fHeadless = headless;
}

// The collector while frames with locals run: whatever a running frame's locals
// hold (a struct and an array made before the collection, each holding a
// counted object) must outlive every collection that a built-in makes, in the
// frame that made the collection and in every frame below it.
DeathLog g_heldDeaths;
// Probes that found a frame's values intact, and those that did not.
int g_probesIntact = 0;
int g_probesBroken = 0;

// "freshstruct": {a: 7, b: a counted object}; "freshdata": [8, a counted object].
void F_FreshStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ZZObjectBase* s = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    *s->InternalGetZZVar(kSlotA) = Num(7);
    Link(s, kSlotB, new TrackedObject(&g_heldDeaths));
    result = Obj(s);
}
void F_FreshData(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.pRefArray = ARRAY_RefAlloc();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    RValue first = Num(8);
    RValue second = Obj(new TrackedObject(&g_heldDeaths));
    SET_RValue_Array(&result, &second, nullptr, 1);
    SET_RValue_Array(&result, &first, nullptr, 0);
}
// "probe(s, d)", in either order: whether they are still what the two above made,
// with the counted objects of the frames that have ended (two each, one probe
// each) gone.
void F_Probe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* s = nullptr;
    const RValue* d = nullptr;
    for (int i = 0; i < argc; ++i) (KindOf(args[i]) == VALUE_ARRAY ? d : s) = &args[i];
    bool intact = s != nullptr && d != nullptr && KindOf(*s) == VALUE_OBJECT &&
                  g_heldDeaths.count.load() == 2 * (g_probesIntact + g_probesBroken);
    if (intact) {
        ZZObjectBase* obj = s->pObj;
        const RValue* a = obj->InternalReadZZVar(kSlotA);
        const RValue* b = obj->InternalReadZZVar(kSlotB);
        intact = a != nullptr && KindOf(*a) == VALUE_REAL && a->val == 7 && b != nullptr &&
                 dynamic_cast<TrackedObject*>(b->pObj) != nullptr && Array_GetLength(d->pRefArray) == 2 &&
                 Array_GetEntry(d->pRefArray, 0)->val == 8 &&
                 dynamic_cast<TrackedObject*>(Array_GetEntry(d->pRefArray, 1)->pObj) != nullptr;
    }
    ++(intact ? g_probesIntact : g_probesBroken);
    result = Num(0);
}

// "collect": full collections, or one incremental collection run to its end a
// step at a time; counted, with the steps the incremental ones took.
bool g_collectStepped = false;
int g_collections = 0;
int g_longestSteps = 0;
void F_Collect(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (!g_collectStepped) {
        DoFullGC();
        DoFullGC();
        g_collections += 2;
    } else {
        g_GenToCollect = GC_NUM_GENERATIONS - 1;
        int steps = 0;
        do {
            DoGenerationalGC(-1);
            ++steps;
        } while (!g_fDidGC && steps < 1000000);
        g_longestSteps = std::max(g_longestSteps, steps);
        ++g_collections;
    }
    result = Num(0);
}

TEST_F(FrameReuse, WhatRunningFramesLocalsHoldSurvivesCollectionsMadeByABuiltIn) {
    CollectorOn on;
    VMLocalsPoolDrain();
    KeeperObject* const keeper = new KeeperObject();
    // The shared prototypes, wherever the collector has them.
    for (ZZObjectBase* shared : {g_pVQLPrototype, g_ZZJSStandardBuiltInObjectPrototype,
                                 JS_Standard_Builtin_Function_Prototype})
        keeper->Keep(shared);
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);  // ends any collection under way
    // A long chain of live objects, so that an incremental collection takes
    // several steps.
    TrackedObject* const chain = new TrackedObject(nullptr);
    keeper->Keep(chain);
    TrackedObject* tail = chain;
    for (int i = 0; i < 50000; ++i) {
        auto* next = new TrackedObject(nullptr);
        Link(tail, kSlotA, next);
        tail = next;
    }
    Function_Add("freshstruct", F_FreshStruct, 0, true);
    Function_Add("freshdata", F_FreshData, 0, true);
    Function_Add("probe", F_Probe, 2, true);
    Function_Add("collect", F_Collect, 0, true);
    for (int i = 0; i < the_numb; ++i)
        for (const char* name : {"freshstruct", "freshdata", "probe", "collect"})
            if (std::string(the_functions[i].name) == name) m_symbols[name] = i;
    // holder(depth): s = freshstruct(); d = freshdata(); if (depth) holder(depth - 1);
    // collect(); probe(s, d). The deepest frame collects with every other frame
    // running; each of the others collects again once its callee has returned.
    AddScript("holder",
              "call.i freshstruct #0\npop.v.v local.100070\ncall.i freshdata #0\npop.v.v local.100071\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf bottom\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nsub.d.v\ncall.i holder #1\npopz.v\n"
              "bottom:\ncall.i collect #0\npopz.v\n"
              "pushloc.v local.100071\npushloc.v local.100070\ncall.i probe #2\nret.v",
              1, 2);
    for (const bool stepped : {false, true}) {
        for (const bool release : {true, false}) {
            for (const int depth : {0, 3}) {
                SCOPED_TRACE(testing::Message() << "stepped " << stepped << " release " << release << " depth " << depth);
                g_collectStepped = stepped;
                g_probesIntact = g_probesBroken = g_collections = g_longestSteps = 0;
                const uint32_t counter = ZZObjectBase::ms_currentCounter;
                g_pServer = release ? nullptr : reinterpret_cast<DbgServer*>(&g_checkedLoopServer);
                const std::string error = ErrorOf("push.d " + std::to_string(depth) +
                                                  "\nconv.d.v\ncall.i holder #1\nret.v");
                g_pServer = nullptr;
                EXPECT_EQ(error, "");
                EXPECT_EQ(g_probesIntact, depth + 1);
                EXPECT_EQ(g_probesBroken, 0);
                // The collections really ran, and the incremental ones over steps.
                EXPECT_EQ(g_collections, (stepped ? 1 : 2) * (depth + 1));
                EXPECT_GE(ZZObjectBase::ms_currentCounter - counter, static_cast<uint32_t>(g_collections));
                if (stepped) {
                    EXPECT_GE(g_longestSteps, 2);
                }
                // Once the frames have ended, what they held goes.
                DoFullGC();
                EXPECT_EQ(g_heldDeaths.count.exchange(0), 2 * (depth + 1));
            }
        }
    }
    keeper->m_kept.erase(std::find(keeper->m_kept.begin(), keeper->m_kept.end(), chain));  // garbage from here on
    keeper->Keep(g_pGCObjectContainer);
    keeper->Retire();
}

// Whether "thrower" throws (set by "setthrow(on)").
bool g_throwNow = false;
void F_ShouldThrow(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Num(g_throwNow ? 1 : 0); }
void F_SetThrow(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    g_throwNow = argc >= 1 && argv[0].val != 0;
    result = Num(0);
}

void FrameReuse::AddThrowingTaker() {
    Function_Add("shouldthrow", F_ShouldThrow, 0, true);
    Function_Add("setthrow", F_SetThrow, 1, true);
    for (int i = 0; i < the_numb; ++i) {
        const std::string name = the_functions[i].name;
        if (name == "shouldthrow" || name == "setthrow") m_symbols[name] = i;
    }
    g_throwNow = false;
    AddScript("thrower",
              "call.i shouldthrow #0\nconv.v.b\nbf quiet\npush.d 3\nconv.d.v\ncall.i throw #1\npopz.v\n"
              "quiet:\npush.d 0\nconv.d.v\nret.v",
              0, 0);
    AddScript("taker",
              "push.d 1\nconv.d.v\npop.v.v local.100070\ncall.i thrower #0\npopz.v\n"
              "call.i peeklocals #0\npopz.v\npushloc.v local.100070\nret.v",
              0, 1);
}

// A frame that took the object its window kept, ended by an exception thrown
// deeper and caught further out: its object goes back to the pool while the
// window still names it. A frame of other code at that depth that then takes
// it from the pool, with as many cells, gives it back as its own: the next
// frame of the first code gets an object with its own variable.
TEST_F(FrameReuse, AnObjectLeftByAnExceptionAndTakenByOtherCodeIsNotKeptForTheFirst) {
    AddThrowingTaker();
    // other(): y = 2; answers y
    AddScript("other", "push.d 2\nconv.d.v\npop.v.v local.100071\npushloc.v local.100071\nret.v", 0, 1);
    const std::string throwing = "push.d 1\nconv.d.v\ncall.i setthrow #1\npopz.v\n";
    const std::string quiet = "push.d 0\nconv.d.v\ncall.i setthrow #1\npopz.v\n";
    VMLocalsPoolDrain();
    RValue r = Run("call.i taker #0\npopz.v\n" + throwing +
                   "push.i NONE\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i try_hook #2\npopz.v\n"
                   "call.i taker #0\npopz.v\nb after\n"
                   "catch:\ncall.i try_unhook #0\npopz.v\ncall.i finish_catch #0\npopz.v\npopz.v\n"
                   "after:\n" +
                   quiet + "call.i other #0\npopz.v\ncall.i taker #0\nret.v");
    g_throwNow = false;
    EXPECT_EQ(r.val, 1.0);
    ASSERT_EQ(g_peeks.size(), 2u);
    ZZObjectBase* const object = g_peeks[1].locals;
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->InternalReadZZVar(100070), nullptr);
}

// The name table changes under a cached slot: a new table (as a restart of the
// runtime makes), then "length" entered with another slot in that table. Each
// time a method call must read the declared length from the current slot.
TEST_F(FrameReuse, TheLengthSlotFollowsTheNameTable) {
    const int32_t id = AddScript("three",
                                 "push.d 2\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncall.i arg #1\n"
                                 "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i rec #3\nret.v");
    auto callWithOne = [&]() {
        ClearRecords();
        Method_ResetCache();  // a new function object each time
        RValue methodArgs[2] = {Undef(), Num(id)};
        RValue method = Undef();
        F_Method(method, nullptr, nullptr, 2, methodArgs);
        RValue length = Num(3);
        method.pObj->Add("length", length, 0u);
        RValue one = Num(5);
        RValue result = Undef();
        Call_RValue(NewObject(), &result, &method, 1, &one);
        FREE_RValue(&result);
        FREE_RValue(&method);
        return g_records.empty() ? -1 : g_records[0].frameArgCount;
    };
    EXPECT_EQ(callWithOne(), 3);  // the slot is looked up and kept
    const int32_t oldSlot = Code_Variable_Find_Slot_From_Name(nullptr, "length");
    ASSERT_GE(oldSlot, VARIABLE_SLOT_USER_BASE);

    // A fresh table of names, where "length" comes after more names than before.
    const CVariableNameList savedInstance = g_VarNamesInstance;
    CHashMap<const char*, int32_t>* const savedLookup = g_instanceVarLookup;
    g_VarNamesInstance = CVariableNameList{};
    g_VarNamesInstance.m_capacity = 8;
    g_VarNamesInstance.m_pNames = static_cast<char**>(MemoryManager::Alloc(8 * sizeof(char*), __FILE__, __LINE__, true));
    g_instanceVarLookup = nullptr;
    for (int32_t k = VARIABLE_SLOT_USER_BASE; k <= oldSlot; ++k)
        Code_Variable_FindAlloc_Slot_From_Name(nullptr, ("filler" + std::to_string(k)).c_str());
    EXPECT_EQ(callWithOne(), 3);
    const int32_t newSlot = Code_Variable_Find_Slot_From_Name(nullptr, "length");
    EXPECT_NE(newSlot, oldSlot);

    // The same table, "length" entered again with a slot of its own.
    InsertToInstanceVarLookup("length", newSlot + 50);
    EXPECT_EQ(callWithOne(), 3);

    for (int32_t i = 0; i < g_VarNamesInstance.m_count; ++i) ZZStrFree(g_VarNamesInstance.m_pNames[i]);
    MemoryManager::Free(g_VarNamesInstance.m_pNames);
    delete g_instanceVarLookup;
    g_VarNamesInstance = savedInstance;
    g_instanceVarLookup = savedLookup;

    EXPECT_EQ(callWithOne(), 3);  // and back on the first table
}


// Scripts called back from native code: an unscoped function's locals object is
// made at its first write to a local, as a frame's is; a function with an outer
// scope has one from the start, linked to that scope, and successive callbacks
// share it, kept registered between the calls. What one call leaves must never
// show in the next.
class CallbackLocals : public FrameReuse {
protected:
    // The method value of a script; with `scoped`, its outer scope is a struct.
    RValue MethodOf(int32_t id, bool scoped) {
        RValue method = Undef();
        RValue args[2] = {Undef(), Num(id)};
        F_Method(method, nullptr, nullptr, 2, args);
        if (scoped) {
            if (m_scope == nullptr) {
                RValue none = Undef();
                m_scope = JS_NewPlainStruct(&none);
            }
            RValue& scope = static_cast<CScriptRef*>(method.pObj)->m_scope;
            scope.pObj = m_scope;
            scope.flags = 0;
            scope.kind = VALUE_OBJECT;
        }
        return method;
    }
    // Calls the script as a built-in calls a callback; the error text, if any.
    std::string CallBack(int32_t id, bool scoped) { return CallBack(id, scoped, 0, nullptr); }
    std::string CallBack(int32_t id, bool scoped, double argument) {
        RValue arg = Num(argument);
        return CallBack(id, scoped, 1, &arg);
    }
    std::string CallBack(int32_t id, bool scoped, int argc, RValue* args) {
        RValue method = MethodOf(id, scoped);
        RValue result = Undef();
        std::string error;
        try {
            Call_RValue(nullptr, &result, &method, argc, args);
        } catch (const ZZVQLException& e) {
            error = e.Message();
        }
        FREE_RValue(&result);
        FREE_RValue(&method);
        return error;
    }
    static bool Registered(const ZZObjectBase* obj) {
        const int32_t slot = obj->m_slot;
        return slot >= 0 && slot < g_slotObjects.m_capacity && g_slotObjects.m_pObjects[slot] == obj;
    }
    ZZObjectBase* m_scope = nullptr;
};

TEST_F(CallbackLocals, AnUnscopedCallbackThatWritesNoLocalTakesNoObject) {
    const int32_t peek = AddScript("cbpeek", "call.i peeklocals #0\npopz.v\nexit.i", 0, 1);
    const size_t parked = static_cast<size_t>(VMLocalsPoolParked());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CallBack(peek, false), "");
    ASSERT_EQ(g_peeks.size(), 3u);
    for (const Peek& p : g_peeks) EXPECT_EQ(p.locals, nullptr);
    EXPECT_EQ(static_cast<size_t>(VMLocalsPoolParked()), parked);
}

TEST_F(CallbackLocals, SuccessiveScopedCallbacksShareOneRegisteredObject) {
    const int32_t peek = AddScript("cbpeek", "call.i peeklocals #0\npopz.v\nexit.i", 0, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CallBack(peek, true), "");
    ASSERT_EQ(g_peeks.size(), 3u);
    ASSERT_NE(g_peeks[0].locals, nullptr);
    for (const Peek& p : g_peeks) EXPECT_TRUE(p.inSlotTable);
    EXPECT_EQ(g_peeks[1].locals, g_peeks[0].locals);
    EXPECT_EQ(g_peeks[2].locals, g_peeks[0].locals);
    const ZZObjectBase* kept = VMLocalsKeptForCallback();
    ASSERT_EQ(kept, g_peeks[0].locals);
    EXPECT_TRUE(Registered(kept));
    EXPECT_EQ(kept->m_pPrevObject, nullptr);  // the scope link was the call's own

    // The next callback gets it as it is.
    EXPECT_EQ(CallBack(peek, true), "");
    EXPECT_EQ(g_peeks.back().locals, kept);

    // Draining the pool gives it back like any finished frame's object.
    VMLocalsPoolDrain();
    EXPECT_EQ(VMLocalsKeptForCallback(), nullptr);
}

TEST_F(CallbackLocals, ALocalSetInOneCallbackIsNotSetInTheNext) {
    const int32_t setter = AddScript("cbset", "call.i str #0\npop.v.v local.100001\nexit.i", 0, 1);
    const int32_t reader = AddScript("cbread", "pushloc.v local.100001\nret.v", 0, 1);
    const int32_t both =
        AddScript("cbboth", "push.d 0\nconv.d.v\ncall.i arg #1\nconv.v.b\nbf read\n"
                            "call.i str #0\npop.v.v local.100001\nexit.i\nread:\npushloc.v local.100001\nret.v",
                  1, 1);
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "scoped" : "unscoped");
        EXPECT_NE(CallBack(reader, scoped).find("not set before reading it"), std::string::npos);
        EXPECT_EQ(CallBack(setter, scoped), "");
        if (scoped) {
            // The setter's object is kept with its variable, unset.
            const ZZObjectBase* kept = VMLocalsKeptForCallback();
            ASSERT_NE(kept, nullptr);
            ASSERT_NE(kept->m_yyvarsMap, nullptr);
            EXPECT_EQ(kept->m_yyvarsMap->Count(), 1);
            EXPECT_TRUE(NoValueSet(kept));
        }
        // Another code takes the object without the variable.
        EXPECT_NE(CallBack(reader, scoped).find("not set before reading it"), std::string::npos);
        // The same code's next callback reads its own local unset too.
        EXPECT_EQ(CallBack(both, scoped, 1.0), "");
        EXPECT_NE(CallBack(both, scoped, 0.0).find("not set before reading it"), std::string::npos);
        VMLocalsPoolDrain();
    }
}

// A function value called from script code (`call.v`): a frame of an unscoped
// function whose code does not keep its locals starts without a locals object;
// one with an outer scope, or whose code keeps its locals, has its object from
// the start, linked to the scope when it has one.
TEST_F(CallbackLocals, AValueCallGivesTheFrameItsLocalsAsTheFunctionAsks) {
    const std::string text = "call.i peeklocals #0\npopz.v\npush.d 7\nconv.d.v\npop.v.v local.100001\n"
                             "pushloc.v local.100001\nret.v";
    const struct {
        const char* name;
        bool scoped, keeps, madeAtCall;
    } kCases[] = {{"plain", false, false, false}, {"scoped", true, false, true}, {"keeps", false, true, true}};
    // h.f() for the struct h and the method f given as arguments.
    auto caller = codefix::MakeCode(
        Assemble("push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncall.i arg #1\ncall.v #0\nret.v"));
    RValue none = Undef();
    RValue holder = Undef();
    holder.pObj = JS_NewPlainStruct(&none);
    holder.kind = VALUE_OBJECT;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t id = AddScript(c.name, text, 0, 1);
        if (c.keeps) Script_Main_items.back()->m_code->m_flags |= CODE_FLAG_KEEP_LOCALS;
        Method_ResetCache();
        for (int round = 0; round < 2; ++round) {
            g_peeks.clear();
            RValue method = MethodOf(id, c.scoped);
            RValue result = Undef();
            RValue args[2] = {holder, method};
            VM::Exec(caller.get(), nullptr, nullptr, &result, nullptr, 2, args, 0);
            EXPECT_EQ(KindOf(result), static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(result.val, 7);
            ASSERT_EQ(g_peeks.size(), 1u);
            EXPECT_EQ(g_peeks[0].locals != nullptr, c.madeAtCall);
            EXPECT_EQ(g_peeks[0].scope, c.scoped ? m_scope : nullptr);
            FREE_RValue(&result);
            FREE_RValue(&method);
        }
    }
    VMLocalsPoolDrain();
}

// Frames of one code called in one run as a plain function value and as one
// with an outer scope, in turns, from the same place: the plain ones take their
// object at their first write (the first local the code writes), the scoped one
// has its own from the call, linked to its scope, and the object a plain frame
// finds next is linked to none, whichever frame gave it back.
TEST_F(CallbackLocals, PlainAndScopedValueCallsOfOneCodeInTurnsKeepTheirOwnScopes) {
    const int32_t id = AddScript("turns",
                                 "push.d 7\nconv.d.v\npop.v.v local.100001\ncall.i peeklocals #0\npopz.v\n"
                                 "pushloc.v local.100001\nret.v",
                                 0, 1);
    Method_ResetCache();
    const auto call = [](int method) {
        return "push.d 0\nconv.d.v\ncall.i arg #1\npush.d " + std::to_string(method) +
               "\nconv.d.v\ncall.i arg #1\ncall.v #0\n";
    };
    // plain, scoped, plain, plain: the sum of their results.
    auto caller = codefix::MakeCode(
        Assemble(call(1) + call(2) + "add.v.v\n" + call(1) + "add.v.v\n" + call(1) + "add.v.v\nret.v"));
    RValue none = Undef();
    RValue holder = Undef();
    holder.pObj = JS_NewPlainStruct(&none);
    holder.kind = VALUE_OBJECT;
    RValue plain = MethodOf(id, false);
    Method_ResetCache();  // a function object of its own for the scoped one
    RValue scoped = MethodOf(id, true);
    ASSERT_NE(plain.pObj, scoped.pObj);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        g_peeks.clear();
        RValue result = Undef();
        RValue args[3] = {holder, plain, scoped};
        VM::Exec(caller.get(), nullptr, nullptr, &result, nullptr, 3, args, 0);
        EXPECT_EQ(KindOf(result), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 28);
        ASSERT_EQ(g_peeks.size(), 4u);
        for (size_t i = 0; i < g_peeks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NE(g_peeks[i].locals, nullptr);
            EXPECT_EQ(g_peeks[i].scope, i == 1 ? m_scope : nullptr);
        }
        EXPECT_NE(g_peeks[1].locals, g_peeks[0].locals);
        FREE_RValue(&result);
    }
    FREE_RValue(&plain);
    FREE_RValue(&scoped);
    VMLocalsPoolDrain();
}

// The same with the object taken from the pool for a function with an outer
// scope, given to its frame at the call (linked to the scope): it does not come
// back linked to that scope in the next frame of the first code.
TEST_F(CallbackLocals, AnObjectLeftByAnExceptionAndGivenToAScopedCallIsNotKeptForTheFirst) {
    AddThrowingTaker();
    const int32_t id =
        AddScript("scoped", "push.d 2\nconv.d.v\npop.v.v local.100071\npushloc.v local.100071\nret.v", 0, 1);
    Method_ResetCache();
    RValue scoped = MethodOf(id, true);
    auto caller = codefix::MakeCode(Assemble(
        "call.i taker #0\npopz.v\npush.d 1\nconv.d.v\ncall.i setthrow #1\npopz.v\n"
        "push.i NONE\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i try_hook #2\npopz.v\n"
        "call.i taker #0\npopz.v\nb after\n"
        "catch:\ncall.i try_unhook #0\npopz.v\ncall.i finish_catch #0\npopz.v\npopz.v\n"
        "after:\npush.d 0\nconv.d.v\ncall.i setthrow #1\npopz.v\n"
        "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncall.i arg #1\ncall.v #0\npopz.v\n"
        "call.i taker #0\nret.v"));
    RValue none = Undef();
    RValue holder = Undef();
    holder.pObj = JS_NewPlainStruct(&none);
    holder.kind = VALUE_OBJECT;
    VMLocalsPoolDrain();
    g_peeks.clear();
    RValue result = Undef();
    RValue args[2] = {holder, scoped};
    VM::Exec(caller.get(), nullptr, nullptr, &result, nullptr, 2, args, 0);
    g_throwNow = false;
    EXPECT_EQ(result.val, 1.0);
    ASSERT_EQ(g_peeks.size(), 2u);
    EXPECT_NE(g_peeks[1].locals, nullptr);
    EXPECT_EQ(g_peeks[1].scope, nullptr);
    FREE_RValue(&result);
    FREE_RValue(&scoped);
    VMLocalsPoolDrain();
}

// Code of which some path reads a local before it writes it (past a branch, in
// a loop's second round, in a catch block): after a frame of the same code has
// filled every local with a string, each case reads as the checked loop reads
// it, an unset local raising the same error, and the next frame finds none of
// the values the case's frame wrote, nor any the filling frame held.
TEST_F(FrameReuse, ALocalReadBeforeItsWriteOnSomePathReadsAsInTheCheckedLoop) {
    ZZCreateString(&g_held, "held by the locals of the filling frame");
    const int32_t before = g_held.pRefString->m_refCount;
    const std::string kA = "local.100070", kB = "local.100071", kC = "local.100072";
    const auto pop = [](const std::string& local) { return "pop.v.v " + local + "\n"; };
    const auto number = [](int n) { return "push.d " + std::to_string(n) + "\nconv.d.v\n"; };
    // run(mode): 1 fills every local, 2, 3 and 4 read one of them first, 0 is the case.
    std::string head;
    const std::pair<int, const char*> modes[] = {{1, "fill"}, {2, "peek_a"}, {3, "peek_b"}, {4, "peek_c"}};
    for (const auto& [mode, label] : modes)
        head += number(0) + "call.i arg #1\n" + number(mode) + "cmp.v.v eq\nbt " + label + "\n";
    const std::string tail = "fill:\ncall.i held #0\n" + pop(kA) + "call.i held #0\n" + pop(kB) + "call.i held #0\n" +
                             pop(kC) + number(1) + "ret.v\npeek_a:\npushloc.v " + kA + "\nret.v\npeek_b:\npushloc.v " +
                             kB + "\nret.v\npeek_c:\npushloc.v " + kC + "\nret.v\n";
    // A round of the loop: a = a + 1, back to `loop`; the first round writes b.
    const std::string step = "pushloc.v " + kA + "\n" + number(1) + "add.v.v\n" + pop(kA) + "b loop\n";
    const std::string loop = number(0) + pop(kA) + "loop:\npushloc.v " + kA + "\n" + number(0) +
                             "cmp.v.v gt\nbf first\npushloc.v ";
    const std::string first = "\nret.v\nfirst:\n" + number(5) + pop(kB) + step;
    const std::string tryThrow = "push.i NONE\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i try_hook #2\npopz.v\n" +
                                 number(3) + "call.i throw #1\npopz.v\n" + number(9) + "ret.v\n"
                                 "catch:\ncall.i try_unhook #0\npopz.v\ncall.i finish_catch #0\npopz.v\npopz.v\n" +
                                 number(7) + pop(kC) + "pushloc.v ";
    struct Case {
        const char* name;
        std::string body;
        double value;  // the result, or NaN for the unset-local error
    };
    const double kUnset = std::nan("");
    const Case cases[] = {
        {"branch", number(2) + pop(kB) + "pushloc.v " + kA + "\nret.v\n", kUnset},
        {"second_round", loop + kB + first, 5},
        {"second_round_unset", loop + kC + first, kUnset},
        {"catch", tryThrow + kC + "\nret.v\n", 7},
        {"catch_unset", tryThrow + kB + "\nret.v\n", kUnset},
    };
    const auto call = [&](const char* name, int mode) { return number(mode) + "call.i " + name + " #1\n"; };
    for (const Case& c : cases) {
        VMLocalsPoolDrain();
        AddScript(c.name, head + c.body + tail, 1, 3);
        // The case, after one and two filling frames; then each local read first.
        const std::string fill = call(c.name, 1) + "popz.v\n";
        std::vector<std::string> runs = {fill + call(c.name, 0) + "ret.v", fill + fill + call(c.name, 0) + "ret.v"};
        for (int peek = 2; peek <= 4; ++peek) runs.push_back(call(c.name, 0) + "popz.v\n" + call(c.name, peek) + "ret.v");
        for (size_t r = 0; r < runs.size(); ++r) {
            std::string outcome[2];
            for (const bool release : {true, false}) {
                g_pServer = release ? nullptr : reinterpret_cast<DbgServer*>(&g_checkedLoopServer);
                RValue result = Undef();
                try {
                    result = Run(runs[r]);
                } catch (const ZZVQLException& e) {
                    outcome[release] = e.Message();
                }
                g_pServer = nullptr;
                if (outcome[release].empty())
                    outcome[release] = KindOf(result) == VALUE_REAL ? std::to_string(result.val) : "kind " + std::to_string(KindOf(result));
                FREE_RValue(&result);
            }
            const bool unset = r >= 2 || std::isnan(c.value);
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(r));
            EXPECT_EQ(outcome[1], outcome[0]);
            if (unset)
                EXPECT_NE(outcome[1].find("not set before reading it"), std::string::npos) << outcome[1];
            else
                EXPECT_EQ(outcome[1], std::to_string(c.value));
            EXPECT_EQ(g_held.pRefString->m_refCount, before);
        }
    }
}

TEST_F(FrameReuse, AFirstWriteAfterABranchTakesTheKeptObjectAndLeavesTheOtherLocalUnset) {
    // late(n, peek): n < 1 ? 0 : (a = n; n == peek ? b : (b = late(n - 1, peek); a + b)). Each frame's first
    // write (a, the only local a path reaches first) comes after a branch, so it takes the object that the last
    // frame at its depth left; the frame that reads b first must find it unset in both loops.
    const std::string n = "arg." + std::to_string(g_nStartGlobalVariables + 2);
    const std::string peek = "arg." + std::to_string(g_nStartGlobalVariables + 3);
    AddScript("late",
              "push.v " + n + "\npush.d 1\ncmp.d.v lt\nbf more\npush.d 0\nconv.d.v\nret.v\n"
              "more:\npush.v " + n + "\npop.v.v local.100090\n"
              "push.v " + n + "\npush.v " + peek + "\ncmp.v.v eq\nbf calc\npushloc.v local.100091\nret.v\n"
              "calc:\npush.v " + peek + "\npush.v " + n + "\npush.d 1\nsub.d.v\ncall.i late #2\n"
              "pop.v.v local.100091\npushloc.v local.100090\npushloc.v local.100091\nadd.v.v\nret.v\n",
              2, 2);
    const auto call = [](int n, int peek) {
        return "push.d " + std::to_string(peek) + "\nconv.d.v\npush.d " + std::to_string(n) +
               "\nconv.d.v\ncall.i late #2\n";
    };
    struct Case {
        std::string body;
        const char* outcome;  // the result, or the error's words
    };
    const Case cases[] = {
        // Each run twice over, so that every depth's frame finds what the last one left.
        {call(6, -1) + "popz.v\n" + call(6, -1) + "ret.v", "21.000000"},
        {call(6, -1) + "popz.v\n" + call(6, 3) + "ret.v", "not set before reading it"},
        {call(6, 3) + "popz.v\n", "not set before reading it"},
        // Deeper than the last run went: the deeper frames find nothing kept.
        {call(4, -1) + "popz.v\n" + call(7, -1) + "popz.v\n" + call(7, -1) + "ret.v", "28.000000"},
    };
    for (const Case& c : cases) ExpectBothLoops(c.body, c.outcome);
}

// Code with one local, run with nothing but the loop's own instructions: a frame
// that may return before its write takes the last one's object at that write, a
// frame sure to write it first takes it as it enters; either way the next frame
// of the same code finds the local unset, however many frames came before, and
// reads it before a write as the checked loop does.
TEST_F(FrameReuse, AOneLocalFrameLeavesItsLocalUnsetForTheNext) {
    const std::string m = FirstArg();
    const auto is = WhenFirstIs;
    // late1(m): 0 returns at once, 2 reads x first, any other sets x = m + 1 and returns it.
    AddScript("late1",
              is(0, "none") + is(2, "peek") + m + "push.d 1\nadd.d.v\npop.v.v local.100095\n"
              "pushloc.v local.100095\nret.v\nnone:\npush.d 0\nconv.d.v\nret.v\npeek:\npushloc.v local.100095\nret.v\n",
              1, 1);
    // first1(m): x = m first, then x + 1.
    AddScript("first1", m + "pop.v.v local.100096\npushloc.v local.100096\npush.d 1\nadd.d.v\nret.v\n", 1, 1);
    const auto call = [](const char* name, int k) {
        return "push.d " + std::to_string(k) + "\nconv.d.v\ncall.i " + std::string(name) + " #1\n";
    };
    const auto calls = [&](std::initializer_list<std::pair<const char*, int>> seq) {
        std::string body;
        for (const auto& [name, k] : seq) body += (body.empty() ? "" : "popz.v\n") + call(name, k);
        return body + "ret.v";
    };
    struct Case {
        std::string body;
        const char* outcome;  // the result, or the error's words
    };
    const Case cases[] = {
        {calls({{"late1", 1}, {"late1", 2}}), "not set before reading it"},
        {calls({{"late1", 1}, {"late1", 3}, {"late1", 4}, {"late1", 2}}), "not set before reading it"},
        {calls({{"late1", 1}, {"late1", 0}, {"late1", 2}}), "not set before reading it"},
        {calls({{"late1", 1}, {"late1", 0}, {"late1", 4}}), "5.000000"},
        {calls({{"first1", 1}, {"first1", 3}, {"first1", 6}}), "7.000000"},
        {calls({{"first1", 1}, {"late1", 1}, {"first1", 1}, {"late1", 2}}), "not set before reading it"},
    };
    for (const Case& c : cases) ExpectBothLoops(c.body, c.outcome);
}
}  // namespace

namespace {

// Adds and removes a variable of g_dropFrom: a live cell freed, as any removal frees one.
ZZObjectBase* g_dropFrom = nullptr;
void F_DropCell(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    *g_dropFrom->InternalGetZZVar(100050) = Num(1);
    RValue args[2] = {Obj(g_dropFrom), Num(100050)};
    RValue none{};
    F_VariableInstanceRemoveFromHash(none, self, other, 2, args);
    result = Num(0);
}

// A callee that frees a cell makes the return forget its caller's cells. A frame
// running with the object its window kept, whose cells were forgotten so and not
// found again before it returns, must not unset them as the cells it came with:
// every frame after it, of its code or any other, finds its locals its own, a
// local never written reading as not set.
TEST_F(FrameReuse, AFrameWhoseCellsACalleeForgotKeepsNoneOfThemForTheNext) {
    Function_Add("dropcell", F_DropCell, 0, true);
    for (int i = 0; i < the_numb; ++i)
        if (std::string(the_functions[i].name) == "dropcell") m_symbols["dropcell"] = i;
    g_dropFrom = NewObject();
    g_held = Obj(g_dropFrom);  // held until the test ends
    AddScript("dropper", "call.i dropcell #0\npopz.v\nexit.i", 0, 0);
    const std::string m = FirstArg();
    // forgetful(m): x = m first; unless m is 0, dropper(); then 0, x untouched.
    AddScript("forgetful",
              m + "pop.v.v local.100097\npushloc.v local.100097\npush.d 0\ncmp.d.v eq\nbt done\n"
                  "call.i dropper #0\npopz.v\ndone:\npush.d 0\nconv.d.v\nret.v\n",
              1, 1);
    // reader(): its local read before any write; written(m): y = m, then y.
    AddScript("reader", "pushloc.v local.100098\nret.v\n", 0, 1);
    AddScript("written", m + "pop.v.v local.100099\npushloc.v local.100099\nret.v\n", 1, 1);
    const auto call = [](const char* name, int k) {
        return "push.d " + std::to_string(k) + "\nconv.d.v\ncall.i " + std::string(name) + " #1\npopz.v\n";
    };
    const std::string forgot = call("forgetful", 0) + call("forgetful", 1);
    struct Case {
        std::string body;
        const char* outcome;  // the result, or the error's words
    };
    const Case cases[] = {
        {forgot + "call.i reader #0\nret.v", "not set before reading it"},
        {forgot + call("forgetful", 0) + "call.i reader #0\nret.v", "not set before reading it"},
        {forgot + call("forgetful", 0) + "push.d 4\nconv.d.v\ncall.i written #1\nret.v", "4.000000"},
        {forgot + call("forgetful", 2) + call("forgetful", 0) + "call.i reader #0\nret.v",
         "not set before reading it"},
    };
    for (const Case& c : cases) ExpectBothLoops(c.body, c.outcome);
}

// A frame that takes the object its window kept and finds a cell beyond those it
// came with (a local the frames before it left alone) leaves that local unset
// for the next frame too, which reads it before any write as the checked loop does.
TEST_F(FrameReuse, ALocalFoundBeyondTheKeptCellsIsUnsetForTheNextFrame) {
    const std::string m = FirstArg();
    const auto is = WhenFirstIs;
    // both(m): x = m first; 5 then sets y = 7, 6 reads y; x + 1 otherwise.
    AddScript("both",
              m + "pop.v.v local.100093\n" + is(5, "set") + is(6, "peek") +
                  "pushloc.v local.100093\npush.d 1\nadd.d.v\nret.v\n"
                  "set:\npush.d 7\nconv.d.v\npop.v.v local.100094\npushloc.v local.100093\nret.v\n"
                  "peek:\npushloc.v local.100094\nret.v\n",
              1, 2);
    const auto call = [](int k) { return "push.d " + std::to_string(k) + "\nconv.d.v\ncall.i both #1\npopz.v\n"; };
    struct Case {
        std::string body;
        const char* outcome;  // the result, or the error's words
    };
    const Case cases[] = {
        {call(1) + call(1) + call(5) + "push.d 6\nconv.d.v\ncall.i both #1\nret.v", "not set before reading it"},
        {call(1) + call(5) + call(2) + "push.d 6\nconv.d.v\ncall.i both #1\nret.v", "not set before reading it"},
        {call(1) + call(5) + call(5) + "push.d 3\nconv.d.v\ncall.i both #1\nret.v", "4.000000"},
    };
    for (const Case& c : cases) ExpectBothLoops(c.body, c.outcome);
}
}  // namespace
