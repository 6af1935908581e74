/*
 * Implements the script functions for dialogs, high scores, file pickers, the keyboard, the mouse
 * and the on-screen keyboard. InitInteractionFunctions registers them from one table of names,
 * handlers and argument counts. Key and button queries read the per-step arrays of the input
 * state, whereas simulated key presses go into its event queue and show up only once that queue is
 * applied. High-score calls go through g_HighScoreHooks, and the table is loaded on the first call
 * that needs it.
 */
#include "platform/interaction_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_results.h"
#include "core/console.h"
#include "core/error.h"
#include "core/game_header.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "graphics/lighting_builtins.h"
#include "platform/device.h"
#include "platform/dialog_requests.h"
#include "platform/gesture_builtins.h"
#include "platform/input.h"
#include "platform/input_state.h"
#include "platform/shell.h"
#include "room/window_views.h"
#include "sprite/text.h"
#include "vm/function_registry.h"

#include <cstdio>
#include <cstring>

// Set once the table has been loaded or cleared. Interaction_Reset drops it, which makes the next
// access load the table again.
bool g_HighScoreSystemInitialised = false;
HighScoreHooks g_HighScoreHooks;

namespace {

// Gives each handler the signature the function table expects. The two instance parameters have no
// names because no handler here uses them.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

using builtin_results::SetBoolean;
using builtin_results::SetReal;

void SetText(RValue& r, const char* text) {
    // Whatever the result held is released before the new string is written over it.
    FREE_RValue(&r);
    ZZCreateString(&r, text != nullptr ? text : "");
}
const char* Caption() {
    const char* caption = GR_Window_Get_Caption();
    return caption != nullptr ? caption : "";
}

// ---- dialogs ----

// The blocking forms are replaced by a notice that names the asynchronous one;
// the notice is queued like any other message dialog and its id dropped.
void DeprecationNotice(const char* name, const char* asyncName) {
    // snprintf cuts the text at 255 characters plus the terminator, so a longer name could only
    // shorten the notice.
    char notice[256];
    std::snprintf(notice, sizeof(notice), "'%s' has been deprecated on this platform.\nPlease use '%s' instead.", name,
                  asyncName);
    (void)InputQuery::ShowMessageASync(Caption(), notice);
    IO_Clear();
}
// These four handlers read no arguments and leave result as the caller set it; a script gets no
// answer from them.
BUILTIN(F_ShowMessage) { (void)result, (void)argc, (void)args, DeprecationNotice("show_message", "show_message_async"); }
BUILTIN(F_ShowQuestion) { (void)result, (void)argc, (void)args, DeprecationNotice("show_question", "show_question_async"); }
BUILTIN(F_GetString) { (void)result, (void)argc, (void)args, DeprecationNotice("get_string", "get_string_async"); }
BUILTIN(F_GetInteger) { (void)result, (void)argc, (void)args, DeprecationNotice("get_integer", "get_integer_async"); }

BUILTIN(F_ShowMessageAsync) {
    FixedArgs<1> a(args, argc);
    // The result is the id of the queued dialog, not the user's answer.
    SetReal(result, InputQuery::ShowMessageASync(Caption(), ZZGetString(a.get(), 0)));
    IO_Clear();
}
BUILTIN(F_ShowQuestionAsync) {
    FixedArgs<1> a(args, argc);
    SetReal(result, InputQuery::QuestionAsync(Caption(), ZZGetString(a.get(), 0)));
    IO_Clear();
}
// Also registered as get_integer_async, so the default value is read as a string there too. Unlike
// the message and question forms, this one does not clear the input.
BUILTIN(F_GetStringAsync) {
    FixedArgs<2> a(args, argc);
    const char* prompt = ZZGetString(a.get(), 0);
    const char* defaultText = ZZGetString(a.get(), 1);
    SetReal(result, InputQuery::InputAsync(Caption(), prompt, defaultText));
}
BUILTIN(F_GetLoginAsync) {
    FixedArgs<2> a(args, argc);
    const char* user = ZZGetString(a.get(), 0);
    const char* password = ZZGetString(a.get(), 1);
    SetReal(result, InputQuery::LoginASync(user, password));
}
BUILTIN(F_ShowError) {
    (void)result;
    // Only the message is used; the second argument is read and dropped.
    FixedArgs<2> a(args, argc);
    const char* message = ZZGetString(a.get(), 0);
    (void)ZZGetBool(a.get(), 1);
    // The message is text, never a format.
    ZZErrorC(message);
    // The tag is added only when g_DebugBuild is 0 and a tag function is installed.
    if (g_DebugBuild == 0 && g_pfnDebugAddTag != nullptr) g_pfnDebugAddTag(1, "Show error");
}
BUILTIN(F_ShowInfo) {
    (void)result, (void)argc, (void)args;
    dbg_csol->Output("show_info(str) not supported\n");
    IO_Clear();
}
BUILTIN(F_LoadInfo) {
    (void)argc, (void)args;
    dbg_csol->Output("load_info(str) not supported\n");
    // load_info answers 0, while show_info leaves its result untouched.
    SetReal(result, 0);
}

// ---- high scores ----

// The table comes from the runner; without it nothing can be read or kept.
bool HighScoreReady(const char* builtin) {
    // initLoad stands for the whole set of hooks: after this check the handlers call add, value
    // and name without testing them, so whoever installs the hooks must set them together.
    if (g_HighScoreHooks.initLoad == nullptr) {
        ZZError("%s needs the high-score table, which this program does not have", builtin);
        return false;
    }
    // Loads once; later calls find the flag set and go straight to the hooks.
    if (!g_HighScoreSystemInitialised) {
        g_HighScoreHooks.initLoad();
        g_HighScoreSystemInitialised = true;
    }
    return true;
}
BUILTIN(F_HighScoreClear) {
    (void)result, (void)argc, (void)args;
    if (g_HighScoreHooks.clear == nullptr) {
        ZZError("highscore_clear needs the high-score table, which this program does not have");
        return;
    }
    // Clearing counts as initialising. Without the flag, the next access would call initLoad after
    // the table had been cleared.
    g_HighScoreSystemInitialised = true;
    g_HighScoreHooks.clear();
}
BUILTIN(F_HighScoreAdd) {
    (void)result;
    FixedArgs<2> a(args, argc);
    // The check comes before any argument is read; when it fails, nothing is added.
    if (!HighScoreReady("highscore_add")) return;
    const char* name = ZZGetString(a.get(), 0);
    g_HighScoreHooks.add(name, ZZGetInt32(a.get(), 1));
}
BUILTIN(F_HighScoreValue) {
    FixedArgs<1> a(args, argc);
    // When the table is missing, the error is raised and result stays as the caller set it.
    if (!HighScoreReady("highscore_value")) return;
    SetReal(result, g_HighScoreHooks.value(ZZGetInt32(a.get(), 0)));
}
BUILTIN(F_HighScoreName) {
    FixedArgs<1> a(args, argc);
    if (!HighScoreReady("highscore_name")) return;
    SetText(result, g_HighScoreHooks.name(ZZGetInt32(a.get(), 0)));
}
BUILTIN(F_DrawHighScore) {
    (void)result;
    FixedArgs<4> a(args, argc);
    if (!HighScoreReady("draw_highscore")) return;
    const int32_t x1 = ZZGetInt32(a.get(), 0), y1 = ZZGetInt32(a.get(), 1);
    const int32_t x2 = ZZGetInt32(a.get(), 2), y2 = ZZGetInt32(a.get(), 3);
    // Integer division drops the remainder: y1 = 10 and y2 = 215 give a step of 20, so the ten
    // rows start at 10, 30 and so on to 190.
    const int32_t step = (y2 - y1) / 10;
    for (int32_t rank = 1; rank <= 10; ++rank) {
        const float y = static_cast<float>(y1 + (rank - 1) * step);
        const char* name = g_HighScoreHooks.name(rank);
        GR_Text_Draw(static_cast<float>(x1), y, name != nullptr ? name : "", -1, -1);
        // Sixteen bytes hold the longest 32-bit value, -2147483648, which takes 11 characters and
        // a terminator.
        char value[16];
        std::snprintf(value, sizeof(value), "%d", g_HighScoreHooks.value(rank));
        // Right-aligns the score by its drawn width: with x2 = 300 and a width of 45 the text
        // starts at 255.
        GR_Text_Draw(static_cast<float>(x2 - GR_Text_Width(value, -1, -1, 0.0f)), y, value, -1, -1);
    }
}

// ---- file pickers ----

void FilePicker(RValue& result, int argc, RValue* args, int count, bool save) {
    // count says how many arguments are read; with 2, the last two texts stay empty strings.
    FixedArgs<4> a(args, argc);
    const char* texts[4] = {"", "", "", ""};
    for (int i = 0; i < count; ++i) texts[i] = ZZGetString(a.get(), i);
    const char* picked = save ? ZZGetSaveFileName(texts[0], texts[1], texts[2], texts[3])
                              : ZZGetOpenFileName(texts[0], texts[1], texts[2], texts[3]);
    (void)picked;
    // The script gets an empty string whichever of the four names it called.
    SetText(result, "");
    IO_Clear();
}
BUILTIN(F_GetOpenFileName) { FilePicker(result, argc, args, 2, false); }
BUILTIN(F_GetSaveFileName) { FilePicker(result, argc, args, 2, true); }
BUILTIN(F_GetOpenFileNameExt) { FilePicker(result, argc, args, 4, false); }
BUILTIN(F_GetSaveFileNameExt) { FilePicker(result, argc, args, 4, true); }

// ---- keyboard ----

// Key 0: no key held; 1: any key; 2..255: that key; else 0.
int KeyCheck(int key, const uint8_t* flags) {
    // With only key 65 held, key 65 and key 1 answer 1, while key 0 and key 300 answer 0. The scan
    // covers all 256 flags, entries 0 and 1 included, and stops at the first one set.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < kInputKeys && !any; ++k) any = flags[k] != 0;
        return key == 0 ? !any : any;
    }
    return key >= 2 && key < kInputKeys && flags[key] != 0 ? 1 : 0;
}
int32_t KeyArg(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    return ZZGetInt32(a.get(), 0);
}
BUILTIN(F_KeyboardCheck) { SetReal(result, KeyCheck(KeyArg(args, argc), _IO_KeyDown)); }
// The rules for keys 0 and 1 apply to this array as well: keyboard_check_pressed(0) answers 1 in a
// step where no key was pressed.
BUILTIN(F_KeyboardCheckPressed) { SetReal(result, KeyCheck(KeyArg(args, argc), _IO_KeyPressed)); }
BUILTIN(F_KeyboardCheckReleased) { SetReal(result, KeyCheck(KeyArg(args, argc), _IO_KeyReleased)); }
BUILTIN(F_KeyboardClear) {
    (void)result;
    // A key outside 0..255 is ignored. Here 0 and 1 are plain array indexes and do not mean "none"
    // or "any".
    IO_Key_Clear(KeyArg(args, argc));
}
BUILTIN(F_KeyboardSetMap) {
    (void)result;
    FixedArgs<2> a(args, argc);
    // A first key outside 0..255 changes nothing.
    IO_Keymap_Set(ZZGetInt32(a.get(), 0), ZZGetInt32(a.get(), 1));
}
BUILTIN(F_KeyboardGetMap) { SetReal(result, IO_Keymap_Get(KeyArg(args, argc))); }
BUILTIN(F_KeyboardUnsetMap) { (void)result, (void)argc, (void)args, IO_Keymap_Clear(); }
BUILTIN(F_KeyboardKeyPress) {
    (void)result;
    const int32_t key = KeyArg(args, argc);
    // Queues a key-down event, with the key code doubling as its character and false marking it as
    // made by a script. The key map applies to it as to hardware keys.
    RegisteriOSKeyEvent(0, key, key, false);
}
BUILTIN(F_KeyboardKeyRelease) {
    (void)result;
    const int32_t key = KeyArg(args, argc);
    // Type 1 is the key going up; it joins the same queue, so a press followed by a release stays
    // in that order.
    RegisteriOSKeyEvent(1, key, key, false);
}

// ---- mouse ----

using ButtonFlag = bool (*)(int button, int device);
void ButtonCheck(RValue& result, int button, int device, ButtonFlag flag) {
    int answer = 0;
    // With only button 2 down, buttons 2 and -1 answer 1, while 0 and 7 answer 0. "Any" is -1
    // here, not 1 as for keys, because 1 is a real button. For a device outside 0..9 every flag
    // reads false, so button 0 answers 1.
    if (button >= 1 && button <= kInputButtons) {
        answer = flag(button, device) ? 1 : 0;
    } else if (button == 0 || button == -1) {
        bool any = false;
        for (int b = 1; b <= kInputButtons && !any; ++b) any = flag(b, device);
        answer = button == 0 ? !any : any;
    }
    SetReal(result, answer);
}
// The mouse_check functions always ask about device 0. The instance arguments can be null because
// the common functions ignore them.
BUILTIN(F_MouseCheckButton) { F_CheckMouseButton_Common(result, nullptr, nullptr, KeyArg(args, argc), 0); }
BUILTIN(F_MouseCheckButtonPressed) {
    F_CheckMouseButtonPressed_Common(result, nullptr, nullptr, KeyArg(args, argc), 0);
}
BUILTIN(F_MouseCheckButtonReleased) {
    F_CheckMouseButtonReleased_Common(result, nullptr, nullptr, KeyArg(args, argc), 0);
}
BUILTIN(F_MouseWheelUp) { (void)argc, (void)args, SetBoolean(result, IO_Wheel_Up(0)); }
BUILTIN(F_MouseWheelDown) { (void)argc, (void)args, SetBoolean(result, IO_Wheel_Down(0)); }
BUILTIN(F_MouseClear) {
    (void)result;
    const int32_t button = KeyArg(args, argc);
    // Only -1 clears all five buttons. Button 0 fails the range check in IO_Button_Clear, so it
    // clears nothing.
    if (button == -1) {
        for (int b = 1; b <= kInputButtons; ++b) IO_Button_Clear(b, 0);
    } else {
        IO_Button_Clear(button, 0);
    }
}
BUILTIN(F_IOClear) { (void)result, (void)argc, (void)args, IO_Clear(); }
BUILTIN(F_DeviceMouseDbclickEnable) {
    (void)result;
    FixedArgs<1> a(args, argc);
    // The setting lasts until it is changed again or IO_State_Reset turns it back on.
    g_fDoubleClickAsMbRight = ZZGetBool(a.get(), 0);
}

// ---- on-screen keyboard ----

BUILTIN(F_KeyboardVirtualShow) {
    (void)result;
    FixedArgs<4> a(args, argc);
    const int32_t type = ZZGetInt32(a.get(), 0), returnKey = ZZGetInt32(a.get(), 1);
    const int32_t capitalisation = ZZGetInt32(a.get(), 2);
    const bool predictive = ZZGetBool(a.get(), 3);
    KeyboardToggle(true, type, returnKey, capitalisation, predictive, _IO_InputString, g_IO_String_Curr);
}
BUILTIN(F_KeyboardVirtualHide) {
    (void)result, (void)argc, (void)args;
    KeyboardToggle(false, 0, 0, 0, false, nullptr, 0);
}
BUILTIN(F_KeyboardVirtualStatus) { (void)argc, (void)args, SetBoolean(result, KeyboardStatus()); }
BUILTIN(F_KeyboardVirtualHeight) { (void)argc, (void)args, SetReal(result, KeyboardHeight()); }
// Lets scripts call the names registered with it without any effect; result is left as the caller
// set it, also for keyboard_get_numlock.
BUILTIN(F_DoesNothing) { (void)result, (void)argc, (void)args; }

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};
// Several names may share a handler: keyboard_check_direct runs the same code as keyboard_check
// and so reads the same per-step flags. The count in each row must cover the arguments its handler
// reads.
const Row kInteractionFunctions[] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"get_string", F_GetString, 2},
    {"get_integer", F_GetInteger, 2},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_integer_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"highscore_clear", F_HighScoreClear, 0},
    {"highscore_add", F_HighScoreAdd, 2},
    {"highscore_value", F_HighScoreValue, 1},
    {"highscore_name", F_HighScoreName, 1},
    {"draw_highscore", F_DrawHighScore, 4},
    {"get_open_filename", F_GetOpenFileName, 2},
    {"get_save_filename", F_GetSaveFileName, 2},
    {"get_open_filename_ext", F_GetOpenFileNameExt, 4},
    {"get_save_filename_ext", F_GetSaveFileNameExt, 4},
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_direct", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IOClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 1},
    {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
    {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
    {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0},
    {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0},
    {"keyboard_virtual_set_position", F_DoesNothing, 2},
    {"keyboard_get_numlock", F_DoesNothing, 0},
    {"keyboard_set_numlock", F_DoesNothing, 1},
    {"browser_input_capture", F_DoesNothing, 1},
};
// Adding or removing a row stops the build until this number is changed too.
static_assert(sizeof(kInteractionFunctions) / sizeof(kInteractionFunctions[0]) == 47, "47 interaction names");

}  // namespace

// The three common checks are visible outside this unit, so callers for other devices get the same
// rules for buttons 0 and -1.
void F_CheckMouseButton_Common(RValue& result, CInstance*, CInstance*, int button, int device) {
    ButtonCheck(result, button, device, IO_Button_Down);
}
void F_CheckMouseButtonPressed_Common(RValue& result, CInstance*, CInstance*, int button, int device) {
    ButtonCheck(result, button, device, IO_Button_Pressed);
}
void F_CheckMouseButtonReleased_Common(RValue& result, CInstance*, CInstance*, int button, int device) {
    ButtonCheck(result, button, device, IO_Button_Released);
}

// The keyboard_check rules for native callers, taking and returning plain integers instead of
// script values.
int ZZVQL_keyboard_check(int key) { return KeyCheck(key, _IO_KeyDown); }

// Both pickers ignore their arguments and give null; FilePicker does not depend on what they
// return.
const char* ZZGetOpenFileName(const char*, const char*, const char*, const char*) { return nullptr; }
const char* ZZGetSaveFileName(const char*, const char*, const char*, const char*) { return nullptr; }

// Only the loaded mark is dropped; installed hooks stay in place.
void Interaction_Reset() { g_HighScoreSystemInitialised = false; }

void InitInteractionFunctions() {
    Interaction_Reset();
    // Dialogs take the window's caption: the display name as it is now.
    GR_Window_Set_Caption(g_pGameDisplayName, false);
    for (const Row& row : kInteractionFunctions) Function_Add(row.name, row.handler, row.argc, false);
    // The gesture functions are registered by their own unit and are not part of the 47 rows.
    AddGestureFunctions();
}
