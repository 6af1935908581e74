/*
 * Implements the script functions that build and control the debug overlay, along with the
 * debug_event commands. A script first makes references to variables with F_RefCreate; the control
 * functions turn those into indices, fill in defaults for omitted arguments and hand both to the
 * Debug_Add functions. What these return goes back to the script as a pointer value, which the
 * delete, exists and set functions later take as their handle. The overlay switches write the
 * GraphicsPerf settings directly. Scripts reach the graphics family's functions through a name
 * table, whose lookup is installed as a hook during static initialisation.
 */
#include "debug/overlay_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/game_header.h"
#include "core/game_options.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "debug/debug_pending.h"
#include "debug/imgui_binding.h"
#include "debug/overlay_frame.h"
#include "debug/overlay_resources.h"
#include "debug/overlay_views.h"
#include "graphics/graphics_pending_builtins.h"
#include "instance/objects.h"
#include "io/load_save.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/method_calls.h"
#include "vm/variable_access.h"
#include "vm/vm_flags.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Set by the BreakOnError command of F_DebugEvent, which has no counterpart that clears it.
bool g_ForceBreakOnError = false;

namespace {

// Like the other setters here, it releases the old content before overwriting, so a result that
// held a string or array does not keep its reference.
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// A bool result is the real 1.0 or 0.0.
void SetBool(RValue& r, bool b) { SetReal(r, b ? 1.0 : 0.0); }

// A null pointer is a valid result: control functions return it when no reference was usable and
// nothing was made.
void SetPointer(RValue& r, const void* p) {
    FREE_RValue(&r);
    r.ptr = const_cast<void*>(p);
    r.flags = 0;
    r.kind = VALUE_PTR;
}

// Packs the reference type and the index into one 64-bit value, which F_RefCreate takes apart
// again with RefTypeOf and RefIndexOf.
void SetDbgRef(RValue& r, int32_t index) {
    FREE_RValue(&r);
    r.v64 = MakeRef(REFID_DBGREF, index);
    r.flags = 0;
    r.kind = VALUE_REF;
}

// An explicit undefined counts as omitted, so a script can skip a middle argument and still give a
// later one.
bool Given(int argc, RValue* args, int i) { return argc > i && KindOf(args[i]) != VALUE_UNDEFINED; }

// Reads one reference argument; -1 when it is not a usable reference.
int32_t ReadRef(RValue* args, int i) {
    return ZZGetRef(args, i, REFID_DBGREF, g_capacityDbgRefs, static_cast<void* const*>(nullptr), false, false);
}
// Treats the single value as an argument list of length one, so array elements and direct
// arguments go through the same check.
int32_t ReadRefValue(RValue& v) { return ReadRef(&v, 0); }

// The references of an argument that may be an array of them.
std::vector<int32_t> ReadRefs(RValue* args, int i) {
    // Unusable entries are left out, not kept as -1, so an array of three with one bad entry
    // yields two indices. A null array yields none.
    std::vector<int32_t> refs;
    if (KindOf(args[i]) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = args[i].pRefArray;
        const int32_t n = a != nullptr ? a->m_length : 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t r = ReadRefValue(a->m_Array[k]);
            if (r >= 0) refs.push_back(r);
        }
    } else {
        const int32_t r = ReadRef(args, i);
        if (r >= 0) refs.push_back(r);
    }
    return refs;
}

// Null, as opposed to an empty string, tells the Debug_Add functions that the script gave no
// label.
const char* OptionalLabel(int argc, RValue* args, int i) { return Given(argc, args, i) ? ZZGetString(args, i) : nullptr; }

// Builds the reference a callable argument stands for: accepted kinds are held
// in a new hidden global, other refs must be dbgrefs. -2 when nothing is made
// and nothing was raised; -1 after an error.
int32_t CallableRef(RValue* args, int i, int32_t* counter, const char* notFunction) {
    RValue& v = args[i];
    const uint32_t kind = KindOf(v);
    const bool scriptRef = kind == VALUE_REF && RefTypeOf(v.v64) == REFID_SCRIPT;
    // The kind is a first filter: numbers and objects may or may not be callable, and
    // RValue_IsCallable decides that next.
    const bool accepted = kind == VALUE_REAL || kind == VALUE_OBJECT || kind == VALUE_INT32 || kind == VALUE_INT64 || scriptRef;
    if (accepted) {
        if (!RValue_IsCallable(&v)) {
            ZZError("%s", notFunction);
            return -1;
        }
        char name[48];
        std::snprintf(name, sizeof name, "@@DbgRef%d@@", (*counter)++);
        // A reference names a variable, not a value, so the callable needs a variable to live in.
        // The global slot also keeps a method value reachable for the collector after the script
        // has dropped its own copy.
        const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(g_pGlobal, name);
        Variable_SetValue_Direct(g_pGlobal, slot, ARRAY_INDEX_NO_INDEX, &v);
        return Debug_CreateRef(name, g_pGlobal, slot, ARRAY_INDEX_NO_INDEX);
    }
    // A reference to an ordinary variable is used as it stands, so a button can call whatever that
    // variable refers to. Its index, or -1, comes straight from ReadRef.
    if (kind == VALUE_REF) return ReadRef(args, i);
    // Strings, undefined and other kinds end here without an error. Callers test for any negative
    // value, so this and -1 both mean that no control is made.
    return -2;
}

int32_t g_buttonCounter = 0;
int32_t g_spriteButtonCounter = 0;

// Ignoring a null object lets F_DebugEvent pass its result struct along without testing it first.
// The slot is found by name or created.
void AddMember(ZZObjectBase* object, const char* name, int64_t value) {
    if (object == nullptr) return;
    // The initialiser fills the value through its double member, so the integer has to be stored
    // afterwards.
    RValue v{0.0, 0, VALUE_INT64};
    v.v64 = value;
    Variable_SetValue_Direct(object, Code_Variable_FindAlloc_Slot_From_Name(object, name), ARRAY_INDEX_NO_INDEX, &v);
}

// The context is the struct that F_DebugEvent handed to DumpMemory, and each reported entry
// becomes one member of it.
void DumpMemoryEntry(void* context, const char* key, int64_t value) {
    AddEntryToStruct(static_cast<ZZObjectBase*>(context), key, value);
}

// Text after the word is accepted, and case matters. In an if-chain, a longer word that begins
// with a shorter one must therefore be tested before it.
bool StartsWith(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

}  // namespace

void AddEntryToStruct(ZZObjectBase* object, const char* name, int64_t value) { AddMember(object, name, value); }

// ---- references ----

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The first argument picks the route: a dbgref derives a new reference from an existing one,
    // while an object, an instance or a number names the owner of a variable.
    if (argc < 1) return;
    RValue& target = args[0];
    ZZObjectBase* object = nullptr;
    if (KindOf(target) == VALUE_REF) {
        const uint32_t type = RefTypeOf(target.v64);
        if (type == REFID_DBGREF) {
            // The second argument selects the form: none repeats the parent, a string names a
            // member with an optional element index, a dbgref combines two references, and
            // anything else is an element index.
            const int32_t g = RefIndexOf(target.v64);
            int32_t made = -1;
            if (argc == 1) {
                made = Debug_CreateRef(g, ARRAY_INDEX_NO_INDEX);
            } else if (KindOf(args[1]) == VALUE_STRING) {
                // The slot is looked up without an object, because this call knows the parent just
                // by its reference index.
                const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, ZZGetString(args, 1));
                made = Debug_CreateRef(g, slot, argc >= 3 ? ZZGetInt32(args, 2) : ARRAY_INDEX_NO_INDEX);
            } else if (KindOf(args[1]) == VALUE_REF) {
                if (RefTypeOf(args[1].v64) != REFID_DBGREF) {
                    ZZError("argument 1 invalid handle, expecting dbgref got %s", RefName(RefTypeOf(args[1].v64)));
                    return;
                }
                made = Debug_CreateRef2(g, RefIndexOf(args[1].v64));
            } else if (argc == 2) {
                made = Debug_CreateRef(g, ZZGetInt32(args, 1));
            } else {
                // With three arguments and no name or reference in second place, the third is the
                // element index and the second is ignored. A negative index means the whole
                // variable: (ref, 0, -5) passes ARRAY_INDEX_NO_INDEX.
                const int32_t index = ZZGetInt32(args, 2);
                made = Debug_CreateRef(g, index < 0 ? ARRAY_INDEX_NO_INDEX : index);
            }
            // When nothing could be made, the result keeps the value it came in with.
            if (made >= 0) SetDbgRef(result, made);
            return;
        }
        // Object and instance references continue below, where they are resolved like plain ids.
        if (type != REFID_OBJECT && type != REFID_INSTANCE) {
            ZZError("argument 0 invalid handle, expecting dbgref got %s", RefName(type));
            return;
        }
    }
    if (KindOf(target) == VALUE_OBJECT) {
        object = target.pObj;
    } else {
        // Takes the first instance the iterator yields, so an id that matches several instances
        // still gives a reference to one of them.
        WithObjIterator it(ZZGetInt32(args, 0), reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), false);
        object = *it;
    }
    if (argc < 2) {
        ZZError("Unable to create a ref");
        return;
    }
    const char* name = nullptr;
    int32_t slot = -1;
    // Owns the characters that name points to, so it has to live until the Debug_CreateRef calls
    // below have returned.
    std::string keyName;
    if (KindOf(args[1]) == VALUE_STRING) {
        keyName = ZZGetString(args, 1);
        slot = Code_Variable_FindAlloc_Slot_From_Name(object, keyName.c_str());
    } else {
        // A script may give a variable's slot in place of its name; the name is then looked up,
        // because the reference needs both.
        slot = ZZGetInt32(args, 1);
        keyName = Code_Variable_Find_Name(0, slot);
    }
    name = keyName.c_str();
    // Also catches an id that matched no instance.
    if (object == nullptr) {
        ZZError("Unable to create a ref");
        return;
    }
    int32_t made;
    if (argc >= 3) {
        // A reference as third argument hands over its own index to Debug_CreateRefDBIndex,
        // whereas a number is itself the element index.
        if (KindOf(args[2]) == VALUE_REF)
            made = Debug_CreateRefDBIndex(name, object, slot, RefIndexOf(args[2].v64));
        else
            made = Debug_CreateRef(name, object, slot, ZZGetInt32(args, 2));
    } else {
        made = Debug_CreateRef(name, object, slot, ARRAY_INDEX_NO_INDEX);
    }
    SetDbgRef(result, made);
}

// ---- views and sections ----

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZError("dbg_view needs a name and a visible flag");
        return;
    }
    // An omitted position is passed on as -1, and an omitted size becomes 500 by 400.
    const int32_t x = Given(argc, args, 2) ? ZZGetInt32(args, 2) : -1;
    const int32_t y = Given(argc, args, 3) ? ZZGetInt32(args, 3) : -1;
    const int32_t w = Given(argc, args, 4) ? ZZGetInt32(args, 4) : 500;
    const int32_t h = Given(argc, args, 5) ? ZZGetInt32(args, 5) : 400;
    SetPointer(result, Debug_AddView(ZZGetString(args, 0), ZZGetBool(args, 1), x, y, w, h));
}

// A section starts open unless the script says otherwise.
void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const bool open = Given(argc, args, 1) ? ZZGetBool(args, 1) : true;
    SetPointer(result, Debug_AddSection(ZZGetString(args, 0), open));
}

// ---- controls ----

void F_DbgSlider(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const double minimum = Given(argc, args, 1) ? ZZGetReal(args, 1) : 2.2250738585072014e-308;
    const double maximum = Given(argc, args, 2) ? ZZGetReal(args, 2) : 1.7976931348623157e308;
    const char* label = OptionalLabel(argc, args, 3);
    // An omitted step is passed on as -1.
    const double step = Given(argc, args, 4) ? ZZGetReal(args, 4) : -1.0;
    // An array of references makes one control for each usable one, all with the same label and
    // settings. The script gets the handle of the last, or null if there was none. The other
    // control functions follow the same pattern.
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddSlider(label, r, minimum, maximum, step);
    SetPointer(result, made);
}

void F_DbgSliderInt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // Omitted limits are both passed as 0, unlike in F_DbgSlider, which substitutes a wide range.
    const int32_t minimum = Given(argc, args, 1) ? ZZGetInt32(args, 1) : 0;
    const int32_t maximum = Given(argc, args, 2) ? ZZGetInt32(args, 2) : 0;
    const char* label = OptionalLabel(argc, args, 3);
    const int32_t step = Given(argc, args, 4) ? ZZGetInt32(args, 4) : -1;
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddSliderInt(label, r, minimum, maximum, step);
    SetPointer(result, made);
}

// Takes two forms: a string that describes the choices, or an array of values with an optional
// array of labels. In both forms one more argument can label the control itself.
void F_DbgDropDown(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    RefDynamicArrayOfRValue* valueArray = KindOf(args[1]) == VALUE_ARRAY ? args[1].pRefArray : nullptr;
    // Kept apart from the pointer, so an array value with a null pointer still selects the array
    // form, with a count of 0.
    const bool haveValues = KindOf(args[1]) == VALUE_ARRAY;
    std::string spec;
    if (!haveValues) spec = ZZGetString(args, 1);
    std::string label;
    bool haveLabel = false;
    if (argc >= 4 && KindOf(args[3]) != VALUE_UNDEFINED) {
        label = ZZGetString(args, 3);
        haveLabel = true;
    }
    RefDynamicArrayOfRValue* labelArray = nullptr;
    // An array here holds the choice labels. Anything else is the control's label and replaces one
    // given as the fourth argument, because this block runs second.
    if (argc >= 3 && KindOf(args[2]) != VALUE_UNDEFINED) {
        if (KindOf(args[2]) == VALUE_ARRAY) {
            if (!haveValues) {
                ZZError("dbg_drop_down :: when value array is not provided, label array is not supported.");
                return;
            }
            labelArray = args[2].pRefArray;
        } else {
            label = ZZGetString(args, 2);
            haveLabel = true;
        }
    }
    std::vector<std::string> labels;
    std::vector<const char*> labelPtrs;
    const int32_t count = valueArray != nullptr ? valueArray->m_length : 0;
    if (haveValues) {
        if (labelArray != nullptr) {
            // Surplus labels are ignored, and missing ones are filled with null below: four values
            // with two labels give two strings and two nulls.
            const int32_t n = labelArray->m_length < count ? labelArray->m_length : count;
            for (int32_t i = 0; i < n; ++i) labels.emplace_back(ZZGetString(labelArray->m_Array, i));
        } else {
            // Without a label array, each value's own text serves as its label.
            for (int32_t i = 0; i < count; ++i) labels.emplace_back(ZZGetString(valueArray->m_Array, i));
        }
        // Taken in a second pass because growing the vector moves its strings, which can
        // invalidate earlier c_str pointers. From here on labels must not change.
        for (const std::string& l : labels) labelPtrs.push_back(l.c_str());
        while (static_cast<int32_t>(labelPtrs.size()) < count) labelPtrs.push_back(nullptr);
    }
    const char* l = haveLabel ? label.c_str() : nullptr;
    const void* made = nullptr;
    // The labels and the description string are locals of this function and are released when it
    // returns, so they must stay alive throughout this loop.
    for (int32_t r : ReadRefs(args, 0)) {
        if (haveValues)
            made = Debug_AddDropDown(l, r, count, labelPtrs.data(), count > 0 ? valueArray->m_Array : nullptr);
        else
            made = Debug_AddDropDown(l, r, spec.c_str());
    }
    SetPointer(result, made);
}

void F_DbgWatch(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* label = OptionalLabel(argc, args, 1);
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddWatch(label, r);
    SetPointer(result, made);
}

void F_DbgSameLine(RValue& result, CInstance*, CInstance*, int, RValue*) { SetPointer(result, Debug_AddSameLine()); }

void F_DbgButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const std::string label = ZZGetString(args, 0);
    const int32_t ref = CallableRef(args, 1, &g_buttonCounter, "argument 1 needs to be function");
    // Covers both the reported error (-1) and the silent refusal (-2) of CallableRef.
    if (ref < 0) return;
    // The size defaults to 150 by 25, with each side filled in separately.
    const int32_t w = Given(argc, args, 2) ? ZZGetInt32(args, 2) : 150;
    const int32_t h = Given(argc, args, 3) ? ZZGetInt32(args, 3) : 25;
    SetPointer(result, Debug_AddButton(label.c_str(), ref, w, h));
}

void F_DbgTextInput(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* label = OptionalLabel(argc, args, 1);
    // An omitted type is passed on as "s".
    const std::string type = Given(argc, args, 2) ? ZZGetString(args, 2) : "s";
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddTextInput(label, r, type.c_str());
    SetPointer(result, made);
}

void F_DbgCheckBox(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* label = OptionalLabel(argc, args, 1);
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddCheckBox(label, r);
    SetPointer(result, made);
}

void F_DbgColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* label = OptionalLabel(argc, args, 1);
    const void* made = nullptr;
    for (int32_t r : ReadRefs(args, 0)) made = Debug_AddColour(label, r);
    SetPointer(result, made);
}

namespace {

// dbg_text and dbg_text_separator: a ref (or array of refs) shows its value,
// anything else is fixed text.
template <typename Add>
void TextControls(RValue& result, int argc, RValue* args, Add add) {
    // The add callback gets either a null label with a reference or a text with -1. An array is
    // read as references, so one control is made for each and its entries are not treated as fixed
    // text.
    if (argc < 1) return;
    const void* made = nullptr;
    const uint32_t kind = KindOf(args[0]);
    if (kind == VALUE_REF || kind == VALUE_ARRAY) {
        for (int32_t r : ReadRefs(args, 0)) made = add(nullptr, r);
    } else {
        made = add(ZZGetString(args, 0), -1);
    }
    SetPointer(result, made);
}

}  // namespace

void F_DbgText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TextControls(result, argc, args, [](const char* label, int32_t r) { return Debug_AddText(label, r); });
}

void F_DbgTextSeparator(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Captured by the lambda below, which leaves TextControls with the same two-argument call for
    // both functions.
    const int32_t alignment = Given(argc, args, 1) ? ZZGetInt32(args, 1) : 0;
    TextControls(result, argc, args,
                 [alignment](const char* label, int32_t r) { return Debug_AddTextSeparator(label, r, alignment); });
}

void F_DbgSprite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const char* label = OptionalLabel(argc, args, 2);
    const int32_t w = Given(argc, args, 3) ? ZZGetInt32(args, 3) : -1;
    const int32_t h = Given(argc, args, 4) ? ZZGetInt32(args, 4) : -1;
    const std::vector<int32_t> sprites = ReadRefs(args, 0);
    const std::vector<int32_t> frames = ReadRefs(args, 1);
    // Sprites and frames are paired by position, and the longer list is cut: three sprites with
    // two frames make two controls.
    const size_t n = sprites.size() < frames.size() ? sprites.size() : frames.size();
    const void* made = nullptr;
    for (size_t i = 0; i < n; ++i) made = Debug_AddSprite(label, sprites[i], frames[i], w, h);
    SetPointer(result, made);
}

void F_DbgSpriteButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const int32_t callback = CallableRef(args, 0, &g_spriteButtonCounter, "argument 0 needs to be function");
    if (callback < 0) return;
    // Sprite and frame are passed on even when they are -1; only a missing callback ends the call
    // early.
    const int32_t sprite = ReadRef(args, 1);
    const int32_t frame = ReadRef(args, 2);
    const auto intArg = [&](int i, int32_t fallback) { return Given(argc, args, i) ? ZZGetInt32(args, i) : fallback; };
    // Read as unsigned because colours with a high top byte, such as this default, do not fit a
    // signed 32-bit integer.
    const uint32_t background = Given(argc, args, 9) ? ZZGetUint32(args, 9) : 0xFF000000u;
    const uint32_t tint = Given(argc, args, 10) ? ZZGetUint32(args, 10) : 0xFFFFFFFFu;
    SetPointer(result, Debug_AddSpriteButton(nullptr, callback, sprite, frame, intArg(3, 0), intArg(4, 0), intArg(5, 0),
                                             intArg(6, 0), intArg(7, 0), intArg(8, 0), background, tint));
}

// ---- management ----

namespace {

// The operation is a template argument, so each wrapper below needs just its name. A value that is
// not a pointer answers false without an error. Here the kind alone is checked; whether the
// pointer still names an existing item is left to Op.
template <bool (*Op)(const void*)>
void PointerOp(RValue& result, int argc, RValue* args) {
    if (argc < 1 || KindOf(args[0]) != VALUE_PTR) {
        SetBool(result, false);
        return;
    }
    SetBool(result, Op(args[0].ptr));
}

}  // namespace

void F_DbgViewDelete(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_DeleteView>(r, c, a); }
void F_DbgViewExists(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_ViewExists>(r, c, a); }
void F_DbgSetView(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_SetView>(r, c, a); }
void F_DbgSectionDelete(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_DeleteSection>(r, c, a); }
void F_DbgSectionExists(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_SectionExists>(r, c, a); }
void F_DbgSetSection(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_SetSection>(r, c, a); }
void F_DbgControlDelete(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_DeleteControl>(r, c, a); }
void F_DbgControlExists(RValue& r, CInstance*, CInstance*, int c, RValue* a) { PointerOp<Debug_ControlExists>(r, c, a); }

// ---- fonts and input queries ----

void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const std::string file = ZZGetString(args, 0);
    const int32_t size = Given(argc, args, 1) ? ZZGetInt32(args, 1) : 8;
    // The -1 matches no numbered range, so GlyphRangesFor falls back to the default one.
    const int32_t ranges = Given(argc, args, 2) ? ZZGetInt32(args, 2) : -1;
    size_t length = 0;
    uint8_t* data = nullptr;
    // The save area is searched first, so a file there takes precedence over a bundled one of the
    // same name.
    if (LoadSave::SaveFileExists(file.c_str()))
        data = LoadSave::ReadSaveFile(file.c_str(), &length);
    else if (LoadSave::BundleFileExists(file.c_str()))
        data = LoadSave::ReadBundleFile(file.c_str(), &length);
    // A file that is missing or unreadable is skipped without an error.
    if (data == nullptr) return;
    // Ownership of the bytes passes to the queue, so they must not be freed here. The glyphs
    // appear after ActionFontInfo has next drained it.
    Debug_AddFont(data, static_cast<int32_t>(length), size, ranges);
}

// Answers -1 when the overlay takes no gamepad input, -3 when it accepts any pad, and otherwise
// the chosen pad's index. The separate -3 is needed because the setting itself stores "any pad" as
// -1.
void F_DbgGetGamepadInput(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (!GraphicsPerf::ms_debugGamepadEnable) {
        SetReal(result, -1);
        return;
    }
    SetReal(result, GraphicsPerf::ms_debugGamepadIndex == -1 ? -3 : GraphicsPerf::ms_debugGamepadIndex);
}

// Gives the script the same answer that the input hook in imgui_binding.cpp uses to hold the mouse
// back from the game.
void F_IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBool(result, GraphicsPerf::IsMouseOverDebugOverlay());
}

void F_IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBool(result, GraphicsPerf::IsKeyboardDebugOverlay());
}

// ---- overlay switches ----

void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    using namespace GraphicsPerf;
    if (argc < 1) return;
    // Switching on also selects the FPS window and marks it minimised. Switching off clears the
    // master bit alone, so the windows that were selected are still selected at the next
    // switch-on.
    if (ZZGetBool(args, 0)) {
        ms_DisplayFlags |= kOverlayOn | kOverlayFPS;
        ms_MinimisedFlags |= kOverlayOn | kOverlayFPS;
    } else {
        ms_DisplayFlags &= ~kOverlayOn;
    }
    // Overrides the minimised state set just above: false opens the FPS window in full, while true
    // keeps it minimised.
    if (Given(argc, args, 1)) {
        if (ZZGetBool(args, 1))
            ms_MinimisedFlags |= kOverlayOn | kOverlayFPS;
        else
            ms_MinimisedFlags &= ~kOverlayFPS;
    }
    if (Given(argc, args, 2)) {
        // Clamped to between 0.5 and 4: 0.2 becomes 0.5 and 6 becomes 4. ImGui_ImplVQ_NewFrame
        // divides by this scale, so zero must not get through.
        const double s = ZZGetReal(args, 2);
        ms_frameScale = s <= 0.5 ? 0.5f : s >= 4.0 ? 4.0f : static_cast<float>(s);
    }
    if (Given(argc, args, 3)) {
        // Clamped to between 0 and 1, so 1.5 becomes fully opaque.
        const double a = ZZGetReal(args, 3);
        ms_debugAlpha = a <= 0.0 ? 0.0f : a >= 1.0 ? 1.0f : static_cast<float>(a);
    }
    // Unlike scale and alpha, which keep their values when omitted, the two gamepad settings go
    // back to enabled and any pad on each call that leaves them out.
    ms_debugGamepadEnable = Given(argc, args, 4) ? ZZGetBool(args, 4) : true;
    ms_debugGamepadIndex = Given(argc, args, 5) ? ZZGetInt32(args, 5) : -1;
}

// The log shares the master bit, so this is also true when F_ShowDebugLog alone has opened the
// overlay.
void F_IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBool(result, (GraphicsPerf::ms_DisplayFlags & kOverlayOn) != 0);
}

void F_ShowDebugLog(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // Both bits change together: showing the log also opens the overlay, and hiding it closes the
    // overlay along with any other window. Other window bits are preserved.
    const uint32_t bits = kOverlayOn | kOverlayLog;
    GraphicsPerf::ms_DisplayFlags = (GraphicsPerf::ms_DisplayFlags & ~bits) | (ZZGetBool(args, 0) ? bits : 0u);
}

// ---- debug events ----

void F_DebugEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result struct is made before the argument check, so a call with no command or an unknown
    // one still returns what ZZSetInstance made.
    FREE_RValue(&result);
    ZZSetInstance(&result);
    ZZObjectBase* out = KindOf(result) == VALUE_OBJECT ? result.pObj : nullptr;
    if (argc < 1) return;
    const std::string command = ZZGetString(args, 0);
    const char* c = command.c_str();
    // Applies when there are exactly two arguments; with three or more the flag is ignored.
    const bool quiet = argc == 2 && KindOf(args[1]) != VALUE_UNDEFINED && ZZGetBool(args, 1);
    // The first matching prefix wins. The three graphics-library words in the next branch are
    // accepted but do nothing, and an unknown word falls through the chain without an error.
    if (StartsWith(c, "DumpMemory")) {
        MemoryManager::DumpMemory(DumpMemoryEntry, out, quiet);
    } else if (StartsWith(c, "CheckGLError") || StartsWith(c, "gg_callback") || StartsWith(c, "glDebug")) {
    } else if (StartsWith(c, "VMTraceOn")) {
        g_fVMDebug = true;
    } else if (StartsWith(c, "VMTraceOff")) {
        g_fVMDebug = false;
    } else if (StartsWith(c, "VMBadRefsIgnore")) {
        g_fJSIgnoreBadRefs = true;
    } else if (StartsWith(c, "VMBadRefsCrash")) {
        g_fJSIgnoreBadRefs = false;
    } else if (StartsWith(c, "MultithreadGCOn")) {
        g_TargetMultithreadedGC = true;
    } else if (StartsWith(c, "MultithreadGCOff")) {
        g_TargetMultithreadedGC = false;
    } else if (StartsWith(c, "OutputDebugOn")) {
        g_OutputDebugOutput = true;
    } else if (StartsWith(c, "OutputDebugOff")) {
        g_OutputDebugOutput = false;
    } else if (StartsWith(c, "BreakOnError")) {
        g_ForceBreakOnError = true;
    } else if (StartsWith(c, "ErrorOnWarning")) {
        // As with BreakOnError, no command here switches this off again.
        g_ForceErrorOnWarning = true;
    } else if (StartsWith(c, "ResourceCounts")) {
        Overlay_ResourceCounts(out, quiet);
    } else if (StartsWith(c, "DumpInstances")) {
        Overlay_DumpInstances();
    } else if (StartsWith(c, "GetUsedMem")) {
        // The member is a fixed -1, not a measurement.
        AddMember(out, "usedMem", -1);
    }
    // Runs after the chain for any command text, recognised or not, as long as g_DebugBuild is 0.
    if (g_DebugBuild == 0) Debug_AddTag(1, c);
}

// ---- registration of the graphics family's overlay rows ----

namespace {

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
};

// A function of this family is found by its exact name here, so a new handler needs a row of its
// own. The two spellings of dbg_colour share one handler. The overlay switches and F_DebugEvent
// have no row.
const Row kOverlayGraphicsRows[] = {
    {"ref_create", F_RefCreate},
    {"dbg_view", F_DbgView},
    {"dbg_section", F_DbgSection},
    {"dbg_slider", F_DbgSlider},
    {"dbg_drop_down", F_DbgDropDown},
    {"dbg_watch", F_DbgWatch},
    {"dbg_same_line", F_DbgSameLine},
    {"dbg_button", F_DbgButton},
    {"dbg_text_input", F_DbgTextInput},
    {"dbg_checkbox", F_DbgCheckBox},
    {"dbg_colour", F_DbgColour},
    {"dbg_color", F_DbgColour},
    {"dbg_text", F_DbgText},
    {"dbg_text_separator", F_DbgTextSeparator},
    {"dbg_sprite", F_DbgSprite},
    {"dbg_view_delete", F_DbgViewDelete},
    {"dbg_view_exists", F_DbgViewExists},
    {"dbg_section_delete", F_DbgSectionDelete},
    {"dbg_section_exists", F_DbgSectionExists},
    {"dbg_slider_int", F_DbgSliderInt},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs},
    {"dbg_sprite_button", F_DbgSpriteButton},
    {"dbg_set_view", F_DbgSetView},
    {"dbg_set_section", F_DbgSetSection},
    {"dbg_control_delete", F_DbgControlDelete},
    {"dbg_control_exists", F_DbgControlExists},
    {"dbg_get_gamepad_input", F_DbgGetGamepadInput},
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay},
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay},
};

// A linear, case-sensitive search that returns null for a name the table lacks, so the caller must
// test the result before calling it.
PFUNC_BUILTIN OverlayHandler(const char* name) {
    for (const Row& r : kOverlayGraphicsRows)
        if (std::strcmp(r.name, name) == 0) return r.handler;
    return nullptr;
}

// Exists for its constructor, which sets the hook before main starts; nothing in this code calls
// OverlayHandler directly.
struct Installer {
    Installer() { g_pfnDebugOverlayBuiltin = OverlayHandler; }
} s_installer;

}  // namespace
