// The overlay's script side in a started game: debug references, views,
// sections and controls through their built-ins, the overlay switches, the
// debug events and the log window's command line.
#include "runtime_fixture.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "debug/overlay_builtins.h"
#include "debug/overlay_frame.h"
#include "debug/overlay_refs.h"
#include "debug/overlay_views.h"
#include "debug/overlay_windows.h"
#include "platform/device_services.h"
#include "platform/platform_variables.h"
#include "vm/exception.h"
#include "vm/function_registry.h"
#include "vm/variable_access.h"
#include "vm/vm_flags.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Plain numbers, bools and undefined own no storage, so tests pass these results inline and never
// free them. Strings, arrays and structs do need FREE_RValue, or a place in m_held.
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
RValue Bool(bool b) {
    RValue v{};
    v.val = b ? 1.0 : 0.0;
    v.kind = VALUE_BOOL;
    return v;
}

// Runs each test in a freshly started game with the overlay flags at zero. Tests work through
// Call, which goes by a built-in's registered name as a script would, and then look at the
// overlay's own globals and control lists.
class Overlay : public RuntimeTest {
protected:
    // The flags are saved after the game has started and then zeroed, so a test can compare whole
    // flag words. If StartGame fails, the assert leaves early and TearDown still runs, which is
    // why the saved fields have zero initialisers.
    void SetUp() override {
        RuntimeTest::SetUp();
        vqgame::GameWriter w;
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        m_display = GraphicsPerf::ms_DisplayFlags;
        m_minimised = GraphicsPerf::ms_MinimisedFlags;
        GraphicsPerf::ms_DisplayFlags = 0;
        GraphicsPerf::ms_MinimisedFlags = 0;
    }
    // Held values are released before the base class tears down. The two flag words go back to
    // what SetUp saved, while scale, alpha and the gamepad settings get fixed values, because
    // SetUp does not save them.
    void TearDown() override {
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        GraphicsPerf::ms_DisplayFlags = m_display;
        GraphicsPerf::ms_MinimisedFlags = m_minimised;
        GraphicsPerf::ms_frameScale = 1.0f;
        GraphicsPerf::ms_debugAlpha = 0.8f;
        GraphicsPerf::ms_debugGamepadEnable = false;
        GraphicsPerf::ms_debugGamepadIndex = -1;
        RuntimeTest::TearDown();
    }
    // Finds the built-in by name and runs its routine with no self or other instance. The result
    // goes into m_held and is freed in TearDown, so callers must not free what they get back. The
    // arguments remain the caller's: strings made for a call are freed by the test afterwards.
    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        // EXPECT_TRUE does not stop the function, so an unknown name gets this far with id still
        // -1. The check keeps that from indexing the table, and the caller receives undefined.
        if (id >= 0) the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        m_held.push_back(result);
        return result;
    }
    // A built-in can report an error by throwing or by setting Display_Error_Occurred and
    // returning, and both end up here as text. Both records are cleared first so that an earlier
    // error is not taken for this one. An empty string means no error was raised.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Call(name, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorMessage() : std::string();
    }
    // A new struct with the number members given.
    RValue Struct(std::vector<std::pair<const char*, double>> members) {
        RValue s{};
        ZZSetInstance(&s);
        for (auto& [n, d] : members) Set(s.pObj, n, Real(d));
        // The returned copy shares this object, so tests use s.pObj freely until TearDown and do
        // not free it.
        m_held.push_back(s);
        return s;
    }
    // Takes over v: the local hold is released once the member has been stored, so a caller can
    // pass a fresh array or struct inline and must not free it again.
    static void Set(ZZObjectBase* o, const char* name, RValue v) {
        Variable_SetValue_Direct(o, Code_Variable_FindAlloc_Slot_From_Name(o, name), ARRAY_INDEX_NO_INDEX, &v);
        FREE_RValue(&v);
    }
    // Converts to a number, so it suits number members. The string case in the drop-down test
    // reads through the reference instead.
    static double Get(ZZObjectBase* o, const char* name) {
        OverlayValue v;
        Variable_GetValue_Direct(o, Code_Variable_FindAlloc_Slot_From_Name(o, name), ARRAY_INDEX_NO_INDEX, &v.value, false, false);
        return REAL_RValue_Ex(&v.value);
    }
    // Items are copied in as they are, with no extra hold taken, so the array becomes the owner of
    // strings put into it and freeing the array is enough. The grow call takes the last index, not
    // a count: three items grow it to index 2.
    static RValue Array(std::vector<RValue> items) {
        RValue a{};
        a.pRefArray = ARRAY_RefAlloc();
        a.kind = VALUE_ARRAY;
        Array_GrowToIndex(a.pRefArray, static_cast<int>(items.size()) - 1, false);
        for (size_t i = 0; i < items.size(); ++i) a.pRefArray->m_Array[i] = items[i];
        return a;
    }
    // Unpacks the index from the handle, finds the debug reference and reads its present value. A
    // reference that cannot be read gives -999, a number no test here stores.
    static double Read(const RValue& ref) {
        OverlayValue v;
        if (!Debug_GetRefValue(Debug_GetRef(RefIndexOf(ref.v64)), &v.value)) return -999;
        return REAL_RValue_Ex(&v.value);
    }
    // Gives null as long as no view or section has been made, so a test that has not yet created a
    // control must allow for that.
    static DBGSection* Section() {
        return g_pDebugView != nullptr && g_pDebugView->currentView != nullptr ? g_pDebugView->currentView->currentSection
                                                                                : nullptr;
    }
    // Walks the next links instead of trusting a stored count. Without a section the answer is 0,
    // which lets a test take a before-count in an empty overlay.
    static int Controls() {
        if (Section() == nullptr) return 0;
        int n = 0;
        for (DBGControl* c = Section()->firstControl; c != nullptr; c = c->next) ++n;
        return n;
    }

    std::vector<RValue> m_held;
    uint32_t m_display = 0, m_minimised = 0;
};

// A count of -1 stands for a built-in without a fixed number of arguments: show_debug_overlay, for
// one, is called with one, five and six arguments in the tests below.
TEST_F(Overlay, TheBuiltInsAreRegisteredWithTheirCountsAndNoStandIn) {
    const std::pair<const char*, int> rows[] = {
        {"ref_create", -1},          {"dbg_view", -1},           {"dbg_section", -1},
        {"dbg_slider", -1},          {"dbg_slider_int", -1},     {"dbg_drop_down", -1},
        {"dbg_watch", -1},           {"dbg_same_line", 0},       {"dbg_button", -1},
        {"dbg_text_input", -1},      {"dbg_checkbox", -1},       {"dbg_colour", -1},
        {"dbg_color", -1},           {"dbg_text", 1},            {"dbg_text_separator", -1},
        {"dbg_sprite", -1},          {"dbg_sprite_button", -1},  {"dbg_view_delete", 1},
        {"dbg_view_exists", 1},      {"dbg_set_view", 1},        {"dbg_section_delete", 1},
        {"dbg_section_exists", 1},   {"dbg_set_section", 1},     {"dbg_control_delete", 1},
        {"dbg_control_exists", 1},   {"dbg_add_font_glyphs", -1}, {"dbg_get_gamepad_input", 0},
        {"is_mouse_over_debug_overlay", -1}, {"is_keyboard_used_debug_overlay", -1},
        {"show_debug_message", -1},  {"show_debug_message_ext", 2}, {"show_debug_overlay", -1},
        {"is_debug_overlay_open", 0}, {"show_debug_log", 1},     {"debug_event", -1},
    };
    for (const auto& [name, count] : rows) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        EXPECT_EQ(the_functions[id].argCount, count) << name;
    }
    // Calls without arguments must be accepted, even with no view or control made yet.
    EXPECT_EQ(ErrorOf("is_keyboard_used_debug_overlay", {}), "");
    EXPECT_EQ(ErrorOf("dbg_same_line", {}), "");
}

// Covers what a reference can point at: a struct member, an array element by fixed number, an
// element chosen by another reference, and a member of a struct that is itself reached through a
// reference.
TEST_F(Overlay, ReferencesReadAndWriteStructMembersArrayElementsAndFollowIndexRefs) {
    RValue s = Struct({{"hp", 7}});
    // ref_create (struct, "hp")
    RValue key{};
    ZZCreateString(&key, "hp");
    const RValue r = Call("ref_create", {s, key});
    FREE_RValue(&key);
    ASSERT_EQ(KindOf(r), VALUE_REF);
    EXPECT_EQ(RefTypeOf(r.v64), REFID_DBGREF);
    EXPECT_EQ(Read(r), 7);
    // The reference records where hp lives, not its value, so this outside write shows up as 9
    // without a new ref_create. The write through the reference below travels the other way and
    // changes the struct.
    Set(s.pObj, "hp", Real(9));
    EXPECT_EQ(Read(r), 9);
    RValue v = Real(3);
    EXPECT_TRUE(Debug_SetRefValue(Debug_GetRef(RefIndexOf(r.v64)), &v));
    EXPECT_EQ(Get(s.pObj, "hp"), 3);

    // An array member: element 2 through a child reference, and through an index reference.
    Set(s.pObj, "list", Array({Real(10), Real(20), Real(30)}));
    Set(s.pObj, "which", Real(0));
    RValue listKey{}, whichKey{};
    ZZCreateString(&listKey, "list");
    ZZCreateString(&whichKey, "which");
    const RValue list = Call("ref_create", {s, listKey});
    const RValue which = Call("ref_create", {s, whichKey});
    FREE_RValue(&listKey);
    FREE_RValue(&whichKey);
    // Element numbers count from 0, so 2 picks the third item, 30. The reference's name joins the
    // parent's name and the index with an at sign.
    const RValue second = Call("ref_create", {list, Real(2)});
    EXPECT_EQ(Read(second), 30);
    EXPECT_STREQ(Debug_GetRef(RefIndexOf(second.v64))->name, "list@2");
    // The index is itself a reference and is looked up at read time: with which at 0 the value is
    // 10, and once which becomes 1 the same reference gives 20.
    const RValue chosen = Call("ref_create", {list, which});
    EXPECT_STREQ(Debug_GetRef(RefIndexOf(chosen.v64))->name, "list@which");
    EXPECT_EQ(Read(chosen), 10);
    Set(s.pObj, "which", Real(1));
    EXPECT_EQ(Read(chosen), 20);
    // Writing the element reaches the struct's own array.
    RValue w = Real(99);
    EXPECT_TRUE(Debug_SetRefValue(Debug_GetRef(RefIndexOf(second.v64)), &w));
    OverlayValue arr;
    Variable_GetValue_Direct(s.pObj, Code_Variable_Find_Slot_From_Name(nullptr, "list"), ARRAY_INDEX_NO_INDEX, &arr.value, false, false);
    EXPECT_EQ(arr.value.pRefArray->m_Array[2].val, 99);
    // The member a parent struct reference holds.
    RValue inner{};
    ZZSetInstance(&inner);
    Set(inner.pObj, "x", Real(4));
    // Set has released the local hold, so inner must not be freed after this line.
    Set(s.pObj, "inner", inner);  // the struct now holds it
    RValue innerKey{}, xKey{};
    ZZCreateString(&innerKey, "inner");
    ZZCreateString(&xKey, "x");
    const RValue innerRef = Call("ref_create", {s, innerKey});
    // The parent here is a reference, not a struct, so reading x first resolves inner through s
    // and then takes the member from what it finds.
    const RValue x = Call("ref_create", {innerRef, xKey});
    FREE_RValue(&innerKey);
    FREE_RValue(&xKey);
    EXPECT_EQ(Read(x), 4);
}

// Each case spoils one argument: a number that names no instance, a sprite handle as the parent,
// and a sprite handle as the index under a valid parent. The last needs a good first argument so
// that the complaint is about argument 1.
TEST_F(Overlay, ReferenceErrors) {
    RValue key{};
    ZZCreateString(&key, "x");
    EXPECT_NE(ErrorOf("ref_create", {Real(-4), key}).find("Unable to create a ref"), std::string::npos);
    RValue sprite{};
    sprite.v64 = MakeRef(REFID_SPRITE, 0);
    sprite.kind = VALUE_REF;
    EXPECT_NE(ErrorOf("ref_create", {sprite, key}).find("argument 0 invalid handle, expecting dbgref got"), std::string::npos);
    RValue s = Struct({{"x", 1}});
    const RValue r = Call("ref_create", {s, key});
    EXPECT_NE(ErrorOf("ref_create", {r, sprite}).find("argument 1 invalid handle, expecting dbgref got"), std::string::npos);
    FREE_RValue(&key);
}

// No view is made first, so the slider call has to create the default view and section itself.
// Passing an array of three references makes three sliders, in array order.
TEST_F(Overlay, ControlsBeforeAnyViewGoToTheDefaultViewAndSection) {
    RValue s = Struct({{"a", 1}, {"b", 2}, {"c", 3}});
    std::vector<RValue> refs;
    for (const char* n : {"a", "b", "c"}) {
        RValue key{};
        ZZCreateString(&key, n);
        refs.push_back(Call("ref_create", {s, key}));
        FREE_RValue(&key);
    }
    RValue arr = Array({refs[0], refs[1], refs[2]});
    // Undefined minimum keeps the default; the maximum is 10.
    const RValue last = Call("dbg_slider", {arr, Undefined(), Real(10)});
    FREE_RValue(&arr);
    // SetUp cleared the flags, so both of these bits were set by making the controls.
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags & 0x40000100u, 0x40000100u);
    ASSERT_NE(g_pDebugView->currentView, nullptr);
    EXPECT_STREQ(g_pDebugView->currentView->name, "Default");
    EXPECT_EQ(g_pDebugView->currentView->width, 500);
    EXPECT_EQ(g_pDebugView->currentView->height, 400);
    EXPECT_STREQ(Section()->name, "Default");
    ASSERT_EQ(Controls(), 3);
    ASSERT_EQ(KindOf(last), VALUE_PTR);
    EXPECT_EQ(last.ptr, Section()->lastControl) << "the result is the last control made";
    auto* slider = static_cast<DBGSlider*>(Section()->lastControl);
    EXPECT_EQ(slider->minimum, 2.2250738585072014e-308);
    EXPECT_EQ(slider->maximum, 10.0);
    // No step argument was passed, and -1 is how the slider records that.
    EXPECT_EQ(slider->step, -1.0);
    EXPECT_STREQ(slider->name, "c");
}

// Three views share one name, so they can be told apart by pointer alone. The section is made
// while view three is current and therefore belongs to it.
TEST_F(Overlay, ViewsAndSectionsAreManagedByPointer) {
    RValue name{};
    ZZCreateString(&name, "one");
    const RValue one = Call("dbg_view", {name, Bool(true)});
    const RValue two = Call("dbg_view", {name, Bool(true)});
    const RValue three = Call("dbg_view", {name, Bool(true)});
    const RValue section = Call("dbg_section", {name});
    FREE_RValue(&name);
    EXPECT_EQ(Call("dbg_view_exists", {two}).val, 1.0);
    EXPECT_EQ(Call("dbg_section_exists", {section}).val, 1.0);
    EXPECT_EQ(Call("dbg_section_exists", {two}).val, 0.0) << "a view is no section";
    EXPECT_EQ(Call("dbg_view_exists", {Real(1)}).val, 0.0) << "only pointer values are taken";
    // Deleting the current (last) view makes the previous one current.
    EXPECT_EQ(Call("dbg_view_delete", {three}).val, 1.0);
    EXPECT_EQ(g_pDebugView->currentView, two.ptr);
    EXPECT_EQ(Call("dbg_view_exists", {three}).val, 0.0);
    // The remaining order is one, two. With one made current and then deleted there is no earlier
    // view to fall back to, so the following one, two, takes over.
    EXPECT_EQ(Call("dbg_set_view", {one}).val, 1.0);
    EXPECT_EQ(Call("dbg_view_delete", {one}).val, 1.0);
    EXPECT_EQ(g_pDebugView->currentView, two.ptr) << "the next one after a deleted current view";
    // A control pointer that is not in the tree changes nothing.
    EXPECT_FALSE(Debug_DeleteControl(&m_held));
    EXPECT_EQ(Call("dbg_section_delete", {section}).val, 0.0) << "its view went with view three";
}

// Choices come either from a text spec, giving whole numbers, or from an array of values. Both
// write the chosen value back through the same reference.
TEST_F(Overlay, DropDownsFromSpecsAndArrays) {
    RValue s = Struct({{"level", 1}});
    RValue key{};
    ZZCreateString(&key, "level");
    const RValue ref = Call("ref_create", {s, key});
    FREE_RValue(&key);
    RValue spec{};
    // Numbering starts at 0, a colon sets a number outright, and an entry without one takes the
    // previous number plus one: easy is 0, normal is 5, hard is 6.
    ZZCreateString(&spec, "easy,normal:5,hard");
    Call("dbg_drop_down", {ref, spec});
    FREE_RValue(&spec);
    auto* d = static_cast<DBGDropDown*>(Section()->lastControl);
    ASSERT_EQ(d->count, 3);
    EXPECT_EQ(d->intValues[0], 0);
    EXPECT_EQ(d->intValues[1], 5);
    EXPECT_EQ(d->intValues[2], 6);
    EXPECT_STREQ(d->labels[1], "normal");
    RValue v = Real(6);
    EXPECT_EQ(d->CurrentIndex(&v, true), 2);
    // No entry has the value 7, so the index falls back to 0, the first entry.
    v = Real(7);
    EXPECT_EQ(d->CurrentIndex(&v, true), 0);
    // Choose takes a position, not a value: position 1 is normal, so level becomes 5.
    d->Choose(1);
    EXPECT_EQ(Get(s.pObj, "level"), 5);

    // A value array of two strings and no label array: labels are the values.
    RValue a{}, b{};
    ZZCreateString(&a, "a");
    ZZCreateString(&b, "b");
    // The array now owns both strings, so a and b are not freed separately.
    RValue values = Array({a, b});
    Call("dbg_drop_down", {ref, values});
    auto* strings = static_cast<DBGDropDown*>(Section()->lastControl);
    ASSERT_EQ(strings->count, 2);
    EXPECT_STREQ(strings->labels[1], "b");
    strings->Choose(1);
    OverlayValue now;
    // The member held a number until now and has become a string, so the check reads the raw
    // value; Get would convert it to a number.
    Debug_GetRefValue(Debug_GetRef(RefIndexOf(ref.v64)), &now.value);
    ASSERT_EQ(KindOf(now.value), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(now.value), "b");
    EXPECT_EQ(strings->CurrentIndex(&now.value, true), 1);
    FREE_RValue(&values);

    RValue spec2{};
    ZZCreateString(&spec2, "x,y");
    // A label array goes with a value array only. Next to a text spec, which already carries its
    // labels, it is refused with an error.
    RValue labels = Array({Real(1)});
    EXPECT_EQ(ErrorOf("dbg_drop_down", {ref, spec2, labels}),
              "dbg_drop_down :: when value array is not provided, label array is not supported.");
    FREE_RValue(&spec2);
    FREE_RValue(&labels);
}

// A number that is no function raises an error, while a string is passed over without error and
// without a control. An accepted callable is stored in a global that the button's reference names.
TEST_F(Overlay, ButtonsNeedCallablesAndHoldThemInHiddenGlobals) {
    RValue label{};
    ZZCreateString(&label, "go");
    EXPECT_EQ(ErrorOf("dbg_button", {label, Real(-5)}), "argument 1 needs to be function");
    RValue text{};
    ZZCreateString(&text, "not a function");
    const int before = Controls();
    EXPECT_EQ(ErrorOf("dbg_button", {label, text}), "");
    EXPECT_EQ(Controls(), before) << "a string makes nothing";
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("abs", &id));
    // Two buttons with the same label and function would clash if the hidden global were named
    // after either, so the names are compared below.
    Call("dbg_button", {label, Real(id)});
    Call("dbg_button", {label, Real(id)});
    auto* first = static_cast<DBGButton*>(Section()->lastControl->prev);
    auto* second = static_cast<DBGButton*>(Section()->lastControl);
    EXPECT_NE(std::string(first->ref->name), std::string(second->ref->name)) << "one hidden global per button";
    EXPECT_EQ(first->width, 150);
    EXPECT_EQ(first->height, 25);
    FREE_RValue(&label);
    FREE_RValue(&text);
}

// The type word selects how typed text is read back: int and d give 2, real and g give 3, and name
// gives 1.
TEST_F(Overlay, TextInputTypesAndCommit) {
    RValue s = Struct({{"n", 0}});
    RValue key{};
    ZZCreateString(&key, "n");
    const RValue ref = Call("ref_create", {s, key});
    FREE_RValue(&key);
    const std::pair<const char*, int> kinds[] = {{"int", 2}, {"real", 3}, {"name", 1}, {"d", 2}, {"g", 3}};
    for (const auto& [type, expected] : kinds) {
        RValue t{};
        ZZCreateString(&t, type);
        Call("dbg_text_input", {ref, Undefined(), t});
        FREE_RValue(&t);
        EXPECT_EQ(static_cast<DBGTextInput*>(Section()->lastControl)->valueType, expected) << type;
    }
    // Each pass of the loop appended a control on the same member, so the first one is the int
    // input. Commit turns its buffer text into the number 42 and writes it to n.
    auto* input = static_cast<DBGTextInput*>(Section()->firstControl);
    std::strcpy(input->buffer, "42");
    input->Commit();
    EXPECT_EQ(Get(s.pObj, "n"), 42);
}

TEST_F(Overlay, SectionCopyAndPasteCarryTheValuesAsJson) {
    RValue s = Struct({{"speed", 3}, {"hp", 7}});
    for (const char* n : {"speed", "hp"}) {
        RValue key{};
        ZZCreateString(&key, n);
        const RValue ref = Call("ref_create", {s, key});
        FREE_RValue(&key);
        Call("dbg_slider", {ref, Real(0), Real(100)});
    }
    // The caller owns the returned text, so it is copied into a string and then released with
    // ZZFree.
    char* text = Section()->CopyText();
    const std::string json = text;
    ZZFree(text);
    EXPECT_NE(json.find("\"speed\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"hp\""), std::string::npos) << json;
    EXPECT_NE(json.find('\n'), std::string::npos) << "pretty-printed";
    // Values are matched to controls by name. The key other belongs to no control and must not
    // keep the two known ones from being set.
    Section()->PasteText("{ \"speed\": 11, \"hp\": 12, \"other\": 1 }");
    EXPECT_EQ(Get(s.pObj, "speed"), 11);
    EXPECT_EQ(Get(s.pObj, "hp"), 12);
    // Text that does not parse leaves the members as they were, so hp is still 12.
    Section()->PasteText("not json");
    EXPECT_EQ(Get(s.pObj, "hp"), 12);
}

TEST_F(Overlay, TextControlsAndColourWrites) {
    RValue fixed{};
    ZZCreateString(&fixed, "title");
    Call("dbg_text", {fixed});
    FREE_RValue(&fixed);
    char* t = static_cast<DBGText*>(Section()->lastControl)->Text();
    EXPECT_STREQ(t, "title");
    ZZFree(t);
    const float rgb[3] = {1.0f, 0.0f, 0.5f};
    // Red sits in the lowest byte and blue in the third: 0.5 times 255 is 127.5, cut to 127. The
    // alpha byte 0x80, or 128, is taken from the second argument, since the three floats carry
    // none. The LL is needed because 128 times 16777216 is 2147483648, one more than a 32-bit int
    // can hold.
    EXPECT_EQ(DBGColour::Compose(rgb, static_cast<int32_t>(0x80000000u)), 255 + 127 * 65536 + 128LL * 16777216);
}

// The calls build on each other: flags left by one show_debug_overlay call are the starting point
// for the next, so their order matters.
TEST_F(Overlay, OverlaySwitches) {
    using namespace GraphicsPerf;
    Call("show_debug_overlay", {Bool(true)});
    EXPECT_EQ(ms_DisplayFlags, 0x40000002u);
    EXPECT_EQ(ms_MinimisedFlags, 0x40000002u);
    EXPECT_EQ(Call("is_debug_overlay_open", {}).val, 1.0);
    EXPECT_EQ(Call("dbg_get_gamepad_input", {}).val, -3.0);
    // Out-of-range settings are clamped: scale 9 becomes 4 and alpha -1 becomes 0. In the next
    // call scale 0.2 is raised to 0.5, while alpha 0.5 is within range and kept.
    Call("show_debug_overlay", {Bool(true), Bool(false), Real(9), Real(-1), Bool(true), Real(2)});
    EXPECT_EQ(ms_MinimisedFlags & 0x2u, 0u);
    EXPECT_EQ(ms_frameScale, 4.0f);
    EXPECT_EQ(ms_debugAlpha, 0.0f);
    EXPECT_EQ(Call("dbg_get_gamepad_input", {}).val, 2.0);
    Call("show_debug_overlay", {Bool(false), Undefined(), Real(0.2), Real(0.5), Bool(false)});
    // Switching off clears bit 0x40000000 alone. The 0x2 bit survives, and is_debug_overlay_open
    // still answers 0, so openness follows the high bit.
    EXPECT_EQ(ms_DisplayFlags, 0x2u);
    EXPECT_EQ(ms_frameScale, 0.5f);
    EXPECT_EQ(ms_debugAlpha, 0.5f);
    EXPECT_EQ(Call("dbg_get_gamepad_input", {}).val, -1.0);
    EXPECT_EQ(Call("is_debug_overlay_open", {}).val, 0.0);
    Call("show_debug_log", {Bool(true)});
    // Showing the log adds 0x4 and sets the high bit again, on top of the 0x2 that was left over.
    EXPECT_EQ(ms_DisplayFlags, 0x40000006u);
    Call("show_debug_log", {Bool(false)});
    EXPECT_EQ(ms_DisplayFlags, 0x2u) << "hiding the log switches the whole overlay off";
}

// The second argument silences the console text but the struct is still returned. The quiet call
// comes first, so the console can be checked for the absence of the heading before the loud call
// prints it.
TEST_F(Overlay, DebugEventsReturnStructsAndSwitchFlags) {
    RValue cmd{};
    ZZCreateString(&cmd, "ResourceCounts");
    ConsoleCapture::Clear();
    const RValue counts = Call("debug_event", {cmd, Bool(true)});
    FREE_RValue(&cmd);
    ASSERT_EQ(KindOf(counts), VALUE_OBJECT);
    EXPECT_EQ(ConsoleCapture::Count("Resource Counts"), 0) << "quiet";
    OverlayValue listCount;
    // What is checked is that the member exists; its number depends on the game and is not
    // compared.
    EXPECT_TRUE(Variable_GetValue_Direct(counts.pObj, Code_Variable_FindAlloc_Slot_From_Name(nullptr, "listCount"),
                                         ARRAY_INDEX_NO_INDEX, &listCount.value, false, false));
    OverlayValue rooms;
    EXPECT_TRUE(Variable_GetValue_Direct(counts.pObj, Code_Variable_FindAlloc_Slot_From_Name(nullptr, "roomCount"),
                                         ARRAY_INDEX_NO_INDEX, &rooms.value, false, false));
    RValue loud{};
    ZZCreateString(&loud, "ResourceCounts");
    Call("debug_event", {loud});
    FREE_RValue(&loud);
    EXPECT_TRUE(ConsoleCapture::Has("Resource Counts"));
    EXPECT_TRUE(ConsoleCapture::Has("DS Lists: "));

    RValue used{};
    ZZCreateString(&used, "GetUsedMem");
    const RValue mem = Call("debug_event", {used});
    FREE_RValue(&used);
    EXPECT_EQ(Get(mem.pObj, "usedMem"), -1);

    // The trace switch is a global that this fixture's TearDown does not restore, so the test puts
    // it back itself.
    const bool trace = g_fVMDebug;
    RValue on{};
    ZZCreateString(&on, "VMTraceOnPlease");  // recognised by its first word
    Call("debug_event", {on});
    FREE_RValue(&on);
    EXPECT_TRUE(g_fVMDebug);
    g_fVMDebug = trace;
}

TEST_F(Overlay, LogCommandLineRunsFunctionsAndReportsUnknownNames) {
    char line[] = "show_debug_message \"two words\"  3";
    char* argv[8];
    const int argc = VQLog_SplitArguments(line, argv, 8);
    // The quoted words stay together as one argument and keep their quotes, and the double space
    // before 3 yields no empty argument.
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "\"two words\"");
    EXPECT_STREQ(argv[2], "3");
    ConsoleCapture::Clear();
    // A count of 2 leaves out the trailing 3, so the function is run with the message alone.
    VQLog_RunCommand(2, argv);
    EXPECT_TRUE(ConsoleCapture::Has("two words"));
    char unknown[] = "no_such_name_here";
    char* one[] = {unknown};
    VQLog_RunCommand(1, one);
    EXPECT_TRUE(ConsoleCapture::Has("ERROR : unknown command \"no_such_name_here\""));
    char absLine[] = "abs -3";
    const int n = VQLog_SplitArguments(absLine, argv, 8);
    ConsoleCapture::Clear();
    VQLog_RunCommand(n, argv);
    EXPECT_TRUE(ConsoleCapture::Has("3")) << ConsoleCapture::All();
}

TEST_F(Overlay, LogHistoryAndCandidates) {
    // The windows have to be created first, because g_pLog is dereferenced on the next line.
    Overlay_CreateWindows();
    VQLogWindow& log = *g_pLog;
    EXPECT_EQ(log.BrowseHistory(-1), nullptr) << "Up with an empty history does nothing";
    log.Submit("   ");
    EXPECT_EQ(log.historyFirst, nullptr) << "a blank line adds no history";
    log.Submit("abs 1");
    log.Submit("abs 2");
    // Each step of -1 moves to an older entry, beginning with the newest, so the lines come back
    // in reverse order.
    EXPECT_STREQ(log.BrowseHistory(-1), "abs 2");
    EXPECT_STREQ(log.BrowseHistory(-1), "abs 1");
    log.historyPos = nullptr;
    ASSERT_TRUE(log.CollectCandidates("inst", 4));
    // The ordering loop compares neighbours and would check nothing with fewer than two
    // candidates.
    ASSERT_GT(log.candidates.Size, 1);
    // Those beginning with the word first, shorter first.
    EXPECT_EQ(std::strncmp(log.candidates[0], "inst", 4), 0);
    for (int i = 1; i < log.candidates.Size; ++i) {
        const bool a = std::strncmp(log.candidates[i - 1], "inst", 4) == 0;
        const bool b = std::strncmp(log.candidates[i], "inst", 4) == 0;
        // A candidate that merely contains the word may not come before one that starts with it.
        // Within either group, lengths may stay equal or grow but not shrink.
        EXPECT_FALSE(!a && b) << log.candidates[i];
        if (a == b) {
            EXPECT_LE(std::strlen(log.candidates[i - 1]), std::strlen(log.candidates[i]));
        }
    }
    // The log is reached through a global, and this fixture's TearDown does not reset its
    // candidate mode.
    log.candidateMode = false;
}

TEST_F(Overlay, FrameTimeSamplingSkipsFiveFramesAndRaisesTheLimitForShortFrames) {
    FPSWindow w;
    using namespace GraphicsPerf;
    g_PerfCurrentBlock = 2;
    // Total stays at 50000 for both samples, so the change in the limit comes from Update. Read as
    // microseconds, 40000 is 0.04 s, above 1/30 s, and leaves the limit at 0; 8000 is 0.008 s and
    // raises it.
    TimingData[0] = {0, 50000, 0, "Total"};
    TimingData[1] = {0, 40000, 0, "Update"};
    // The first five frames are refused, so the sixth call is the first to store a point.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(w.Sample(0.016f));
    EXPECT_TRUE(w.Sample(0.016f));
    EXPECT_EQ(w.yMaximum, 0.0) << "markers above 1/30 s leave the limit";
    TimingData[1] = {0, 8000, 0, "Update"};
    EXPECT_TRUE(w.Sample(0.016f));
    EXPECT_GE(w.yMaximum, 0.01);
    ASSERT_EQ(w.buffers.size(), 2u);
    EXPECT_EQ(w.buffers[1].points.size(), 2u);
    // A different block count starts the history again.
    g_PerfCurrentBlock = 3;
    TimingData[2] = {0, 1000, 0, "Draw"};
    EXPECT_TRUE(w.Sample(0.016f));
    EXPECT_EQ(w.buffers.size(), 3u);
    EXPECT_EQ(w.buffers[0].points.size(), 1u);
    // The block count is a global, so it is set back before the next test.
    g_PerfCurrentBlock = 0;
}

// A smoke test for drawing: it puts the control kinds into one section, opens the windows and runs
// whole frames, then checks that the frames were closed and the data is unchanged.
TEST_F(Overlay, EveryControlKindDrawsInAFrame) {
    RValue s = Struct({{"speed", 3}, {"level", 1}, {"on", 1}, {"tint", 255}, {"sprite", 0}, {"frame", 0}});
    std::vector<RValue> refs;
    for (const char* n : {"speed", "level", "on", "tint", "sprite", "frame"}) {
        RValue key{};
        ZZCreateString(&key, n);
        refs.push_back(Call("ref_create", {s, key}));
        FREE_RValue(&key);
    }
    RValue name{};
    ZZCreateString(&name, "Tuning");
    Call("dbg_view", {name, Bool(true), Real(10), Real(10)});
    Call("dbg_section", {name});
    FREE_RValue(&name);
    Call("dbg_slider", {refs[0], Real(0), Real(10)});
    // The same member gets three sliders, with no step, a step of 2 and a step of 0, so that
    // drawing is tried with each setting.
    Call("dbg_slider", {refs[0], Real(0), Real(10), Undefined(), Real(2)});
    Call("dbg_slider", {refs[0], Real(0), Real(10), Undefined(), Real(0)});
    Call("dbg_slider_int", {refs[1], Real(0), Real(10), Undefined(), Real(2)});
    RValue spec{};
    ZZCreateString(&spec, "a,b,c");
    Call("dbg_drop_down", {refs[1], spec});
    FREE_RValue(&spec);
    Call("dbg_watch", {refs[0]});
    Call("dbg_same_line", {});
    Call("dbg_checkbox", {refs[2]});
    Call("dbg_colour", {refs[3]});
    Call("dbg_text_input", {refs[0]});
    Call("dbg_text", {refs[0]});
    RValue sep{};
    ZZCreateString(&sep, "separator");
    Call("dbg_text_separator", {sep, Real(1)});
    FREE_RValue(&sep);
    Call("dbg_sprite", {refs[4], refs[5]});
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("abs", &id));
    RValue label{};
    ZZCreateString(&label, "go");
    Call("dbg_button", {label, Real(id)});
    FREE_RValue(&label);
    Call("dbg_sprite_button", {Real(id), refs[4], refs[5]});
    // Every window open, the device size known, three frames.
    const int32_t w = g_DeviceWidth, h = g_DeviceHeight;
    g_DeviceWidth = 640;
    g_DeviceHeight = 480;
    // Assigned after the controls are made, since making a control sets display bits of its own;
    // this fixes the exact set of windows for the frames below.
    GraphicsPerf::ms_DisplayFlags = 0x40000000u | 0x2u | 0x4u | 0x10u | 0x80u | 0x100u | 0x200u | 0x400u | 0x1000u;
    for (int frame = 0; frame < 3; ++frame) {
        GraphicsPerf::BeginFrame();
        GraphicsPerf::EndFrame();
    }
    g_DeviceWidth = w;
    g_DeviceHeight = h;
    // Zero after three rounds means that no BeginFrame was left without its EndFrame.
    EXPECT_EQ(g_Imgui_NewFrameCount, 0) << "the toolkit frame was rendered";
    EXPECT_TRUE(g_pDebugView->currentView->visible);
    EXPECT_EQ(Get(s.pObj, "speed"), 3) << "drawing writes nothing back";
}

// The buffer holds 2000 points. Points 2000, 2001 and 2002 overwrite slots 0, 1 and 2, so slot 0
// reads 2000 and the offset of 3 marks the oldest point left.
TEST_F(Overlay, ScrollingBufferOverwritesTheOldestOnceFull) {
    ScrollingBuffer b;
    for (int i = 0; i < 2003; ++i) b.AddPoint(static_cast<float>(i), 0);
    EXPECT_EQ(b.points.size(), 2000u);
    EXPECT_EQ(b.offset, 3);
    EXPECT_EQ(b.points[0].x, 2000.0f);
}

// One sample more than fits is taken, so the oldest has to go, and both series must stay the same
// length.
TEST_F(Overlay, MemoryWindowKeepsTheLast999Samples) {
    Overlay_CreateWindows();
    MemoryWindow w;
    for (int i = 0; i < 1000; ++i) w.Sample();
    EXPECT_EQ(w.allocated.Size, 999);
    EXPECT_EQ(w.touched.Size, 999);
}

TEST_F(Overlay, FlexPanelParsesTheDefaultDescriptionAndReportsJsonErrors) {
    FlexPanelWindow w;
    w.Parse();
    ASSERT_EQ(w.error, nullptr);
    float scale = 0;
    // With ample room the scale stays at 1; the layout is not enlarged to fill the space.
    EXPECT_EQ(w.Layout(2000, 2000, &scale), 10);
    EXPECT_EQ(scale, 1.0f);
    // Only the width is tight here: 125 over 240 gives a scale of about 0.52.
    w.Layout(125, 2000, &scale);
    // The extent is that of the nodes below the root: its child ends at 240.
    EXPECT_FLOAT_EQ(scale, 125.0f / 240.0f) << "boxes wider than the column are scaled down";
    // Blanking the last closing brace in the window's own source text leaves the JSON unfinished,
    // so the next Parse has to fail.
    char* last = std::strrchr(w.source, '}');
    *last = ' ';
    w.Parse();
    ASSERT_NE(w.error, nullptr);
    EXPECT_STRNE(w.error, "ok");
    EXPECT_EQ(w.Layout(2000, 2000, &scale), 10) << "the last good layout stays";
}

}  // namespace
