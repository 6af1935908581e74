// A started game with one room, a 32 x 16 sprite and a font, in which the flex
// panel built-ins are called by name; script errors come back as their message.
#pragma once

#include "runtime_fixture.h"

#include "../core/builtin_call.h"
#include "core/arguments.h"
#include "core/array.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "font_writer.h"
#include "object_writer.h"
#include "room_writer.h"
#include "sequence/flex_nodes.h"
#include "sprite_writer.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <cmath>
#include <string>
#include <vector>

// Starts a small game and calls runtime built-ins by name, handling ownership of script values for
// the test. Try does the work: it looks the routine up, calls it, turns a thrown script exception
// into text and frees the arguments; Call adds a no-error check, and Real reads a number from
// that. Results and structs go into m_held and live until TearDown, so a test neither frees them
// nor passes them on without Copy.
class FlexTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        vqgame::GameWriter w;
        vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_bar", 32, 16);
        vqgame::AddSprites(w, {s});
        vqgame::AddObjects(w, {vqgame::Named("obj_widget")});
        vqgame::AddFonts(w, {vqgame::FontNamed("fnt_main", "Face", 12)});
        // A game with code: script errors then travel as exceptions, as they do from scripts.
        w.AddScript("scr_noop", w.AddCode("vql_Script_scr_noop", "exit"));
        // Runs before StartGame, so whatever an override adds to the writer is part of the loaded
        // game.
        Prepare(w);
        vqgame::RoomSpec room;
        room.name = "rm_ui";
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    }
    void TearDown() override {
        // Freed before the base TearDown, while the runtime that made these values is still up.
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        RuntimeTest::TearDown();
    }
    // Lets a test add chunks before the game starts.
    virtual void Prepare(vqgame::GameWriter&) {}

    struct Outcome {
        RValue value;
        std::string error;
    };
    // Takes over args: each is freed after the call, also when it threw a script exception. A
    // value from m_held must go in through Copy, or it would be released here and again in
    // TearDown.
    Outcome Try(const char* name, std::vector<RValue> args = {}) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        Outcome out{};
        // Stays undefined when the routine throws, so the value can be held and freed either way.
        out.value.kind = VALUE_UNDEFINED;
        try {
            out.value = CallBuiltin(routine, args, name);
        } catch (const ZZVQLException& e) {
            out.error = e.Message();
        }
        for (RValue& a : args) FREE_RValue(&a);
        m_held.push_back(out.value);
        return out;
    }
    RValue Call(const char* name, std::vector<RValue> args = {}) {
        Outcome o = Try(name, std::move(args));
        EXPECT_EQ(o.error, "") << name;
        return o.value;
    }
    // A result of another kind gives NAN, which equals no number, so comparing it with an expected
    // value fails.
    double Real(const char* name, std::vector<RValue> args) {
        RValue v = Call(name, std::move(args));
        return KindOf(v) == VALUE_REAL || KindOf(v) == VALUE_BOOL ? v.val : NAN;
    }

    static RValue N(double v) {
        RValue r{};
        RValue_SetReal(r, v);
        return r;
    }
    static RValue S(const char* text) {
        RValue r{};
        ZZCreateString(&r, text);
        return r;
    }
    static RValue Undef() {
        RValue r{};
        r.kind = VALUE_UNDEFINED;
        return r;
    }
    static RValue Copy(const RValue& v) {
        RValue r{};
        COPY_RValue(&r, &v);
        return r;
    }
    static int32_t Id(const RValue& ref) { return RefIndexOf(ref.v64); }
    // A new empty struct (held by the test).
    RValue Struct() {
        RValue r{};
        FLEXPANEL_NewStruct(r);
        m_held.push_back(r);
        return r;
    }
    static RValue* Member(const RValue& s, const char* key) {
        return KindOf(s) == VALUE_OBJECT && s.pObj != nullptr ? s.pObj->FindValue(key) : nullptr;
    }
    // A missing or non-string member gives a marker text, so it can't be mistaken for an empty
    // string. The local copy adds no reference and is therefore not freed.
    static std::string Text(const RValue* v) {
        if (v == nullptr || KindOf(*v) != VALUE_STRING) return "<none>";
        RValue copy = *v;
        const char* t = ZZGetString(&copy, 0);
        return t != nullptr ? t : "";
    }
    static bool Has(const RValue& s, const char* key) { return Member(s, key) != nullptr; }

    std::vector<RValue> m_held;
};
