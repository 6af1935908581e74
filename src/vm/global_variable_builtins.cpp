// The built-in variables that belong to no instance. They open with the
// arguments of the running script (argument_variables.cpp); constants, the room
// and game state, the room's views, input, captions, the clock, the running
// event and the last error follow, in the order that fixes their ids. The
// platform, rollback and live-wallpaper families register theirs last.
#include "audio/audio_bus_builtins.h"
#include "core/date_time.h"
#include "core/arguments.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/utf8.h"
#include "core/value_convert.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "io/file_dirs.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "room/room_table.h"
#include "core/game_header.h"
#include "io/load_save.h"
#include "core/timing_source.h"
#include "sprite/sprite_services.h"
#include "texture/app_surface.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/working_directory.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Bit 26 of an instance's flags: the instance lives in the second collision
// space (UI layers), where mouse positions are GUI coordinates.
constexpr uint32_t kSecondCollisionSpace = 0x4000000;

// Other events raised when lives or health run out.
constexpr int32_t OTHER_NO_MORE_LIVES = 6;
constexpr int32_t OTHER_NO_MORE_HEALTH = 9;

// ---- results ----

void SetNumber(RValue* result, double d) { RValue_SetReal(*result, d); }

// Payload and flags are cleared along with the kind, so no stale pointer stays behind. The old
// content is overwritten, not released, so a result passed in must not hold a reference that still
// needs releasing. The other setters of this group work the same way.
void SetUndefined(RValue* result) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNDEFINED;
}

// The whole 64-bit payload is zeroed before the pointer goes in: where pointers are 32 bits wide,
// the upper half would otherwise keep old bits.
void SetPointer(RValue* result, intptr_t p) {
    result->v64 = 0;
    result->ptr = reinterpret_cast<void*>(p);
    result->flags = 0;
    result->kind = VALUE_PTR;
}

// The type is packed into the payload beside the index, so room 3 and surface 3 are different
// values although both carry index 3.
void SetRef(RValue* result, uint32_t type, int32_t index) {
    result->v64 = MakeRef(type, index);
    result->flags = 0;
    result->kind = VALUE_REF;
}

// Null is accepted and reads as the empty text, which lets getters pass a pointer that may be
// unset without testing it. The cell is cleared first so that ZZCreateString starts from one
// without an old kind or pointer.
void SetString(RValue* result, const char* text) {
    SetUndefined(result);
    ZZCreateString(result, text != nullptr ? text : "");
}

// The stored string itself, with a reference added; the empty text when none.
void SetSharedString(RValue* result, RefString* stored) {
    if (stored == nullptr) {
        SetString(result, "");
        return;
    }
    // The result and the stored slot each own a reference. Without this one, releasing the result
    // would drop the reference the slot counts on.
    stored->Inc();
    result->v64 = 0;
    result->pRefString = stored;
    result->flags = 0;
    result->kind = VALUE_STRING;
}

// The text with "/" added when it ends in neither "/" nor "\". An empty text
// stays empty: with a slash it would name the file system's root.
void SetDirectory(RValue* result, const char* dir) {
    std::string text = dir != nullptr ? dir : "";
    // "/data/save" becomes "/data/save/", while a text ending in "\" is kept as it is. The empty
    // test has to come first, because back() must not be called on an empty string.
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
    SetString(result, text.c_str());
}

// ---- values written ----

double ToReal(RValue* value) {
    // A plain real is read directly; all other kinds go through the general conversion. The kind
    // is masked before the comparison, so bits outside KIND_MASK don't send a real down the slower
    // path.
    return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : REAL_RValue_Ex(value);
}

// Rounded to the nearest integer, halves to the even neighbour, cut to 32 bits.
int32_t ToInt(RValue* value) {
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
    const int64_t wide = TruncToInt64Saturated(std::nearbyint(ToReal(value)));
    // Going through uint32_t keeps just the low 32 bits, so a value outside the int32_t range
    // wraps instead of stopping at the limit: 4294967298 (2^32 + 2) comes out as 2.
    return static_cast<int32_t>(static_cast<uint32_t>(wide));
}

// The test is made after rounding, so 0.5 rounds to 0 and is false, 0.6 rounds to 1 and is true,
// and negative numbers are false.
bool ToFlag(RValue* value) { return ToInt(value) > 0; }

// The string record of a string value (reference added), else a new string of
// the value's text form.
RefString* ToSharedString(RValue* value) {
    // A string value whose record is null fails this test and takes the conversion path below, so
    // the pointer is not dereferenced.
    if ((value->kind & KIND_MASK) == VALUE_STRING && value->pRefString != nullptr) {
        value->pRefString->Inc();
        return value->pRefString;
    }
    RValue text;
    SetUndefined(&text);
    ZZCreateString(&text, ZZGetString(value, 0));
    // The new string is handed over without another Inc: in both branches the caller receives one
    // reference that it must store or drop.
    return text.pRefString;
}

// Swaps the string held in a global slot. The slot takes over the reference returned by
// ToSharedString, so no further Inc is needed here.
void ReplaceShared(RefString*& slot, RValue* value) {
    // The new reference is taken before the old one is dropped. When a variable is assigned its
    // own string, the count goes up and then down again; in the other order it could reach zero
    // and free the text still to be stored.
    RefString* next = ToSharedString(value);
    if (slot != nullptr) slot->Dec();
    slot = next;
}

// ---- arguments and constants ----

bool GV_DebugMode(CInstance*, int, RValue* result) {
    // The word starts at 1, so without a header the low bit is set and the variable reads 0. With
    // a header, a clear low bit reads as 1: a first word of 0x10 gives 1, and 0x11 gives 0.
    uint32_t word = 1;
    if (g_pZZHeader != nullptr) std::memcpy(&word, g_pZZHeader, sizeof word);
    SetNumber(result, (word & 1u) == 0 ? 1.0 : 0.0);
    return true;
}

bool GV_PointerInvalid(CInstance*, int, RValue* result) {
    // Minus one sets every bit of the pointer, which keeps this value distinct from pointer_null.
    SetPointer(result, -1);
    return true;
}

bool GV_PointerNull(CInstance*, int, RValue* result) {
    SetPointer(result, 0);
    return true;
}

bool GV_Undefined(CInstance*, int, RValue* result) {
    SetUndefined(result);
    return true;
}

bool GV_NaN(CInstance*, int, RValue* result) {
    // The bit pattern of a positive quiet NaN is spelled out, so the result has the same sign and
    // payload on every platform. memcpy moves the bits into the double without breaking the
    // aliasing rules.
    const uint64_t bits = 0x7FF8000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    SetNumber(result, d);
    return true;
}

bool GV_Infinity(CInstance*, int, RValue* result) {
    SetNumber(result, std::numeric_limits<double>::infinity());
    return true;
}

// ---- room and game state ----

bool GV_Room(CInstance*, int, RValue* result) {
    SetRef(result, REFID_ROOM, Current_Room);
    return true;
}

bool SV_Room(CInstance*, int, RValue* value) {
    // Current_Room is not assigned here: the change is requested from Command_GotoRoom together
    // with the stored transition kind. That kind is 0 after any script write to transition_kind,
    // because its setter puts it back.
    Command_GotoRoom(ZZGetInt32(value, 0), Transition_Kind);
    return true;
}

bool GV_RoomFirst(CInstance*, int, RValue* result) {
    SetRef(result, REFID_ROOM, Room_First());
    return true;
}

bool GV_RoomLast(CInstance*, int, RValue* result) {
    SetRef(result, REFID_ROOM, Room_Last());
    return true;
}

bool GV_TransitionKind(CInstance*, int, RValue* result) {
    SetNumber(result, Transition_Kind);
    return true;
}

// Room transitions are not drawn: the kind is stored, reported and put back to 0.
bool SV_TransitionKind(CInstance*, int, RValue* value) {
    Transition_Kind = ToInt(value);
    // The message is printed on every write, a write of 0 included, since the value is not tested.
    dbg_csol->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    Transition_Kind = 0;
    return true;
}

bool GV_TransitionSteps(CInstance*, int, RValue* result) {
    SetNumber(result, 0);
    return true;
}

// The write is accepted and dropped. Having a setter that returns true, rather than a null one in
// the table, keeps the variable from being registered as read-only, so scripts that assign it
// carry on.
bool SV_TransitionSteps(CInstance*, int, RValue*) { return true; }

bool GV_Score(CInstance*, int, RValue* result) {
    SetNumber(result, Score);
    return true;
}

bool SV_Score(CInstance*, int, RValue* value) {
    Score = ToInt(value);
    return true;
}

bool GV_Lives(CInstance*, int, RValue* result) {
    SetNumber(result, Lives);
    return true;
}

bool SV_Lives(CInstance*, int, RValue* value) {
    // The old count is kept because the event depends on the step from one value to the next, not
    // on the new value alone.
    const int32_t old = Lives;
    Lives = ToInt(value);
    // Raised only when the count goes from at least 1 to 0 or below: 3 to 0 raises it, 0 to -1
    // does not, and going back up to 2 arms it again. Lives is stored first, so handlers read the
    // new count and may raise it again themselves.
    if (old >= 1 && Lives <= 0) Perform_Event_All(EVENT_OTHER, OTHER_NO_MORE_LIVES);
    return true;
}

bool GV_Health(CInstance*, int, RValue* result) {
    SetNumber(result, Health);
    return true;
}

bool SV_Health(CInstance*, int, RValue* value) {
    const double old = Health;
    Health = ToReal(value);
    // The same step test as for lives, but on an unrounded real: going from 5 to 0.4 raises
    // nothing, and going on from 0.4 to 0 does. Lives would round 0.4 to 0 and raise its event at
    // once.
    if (old > 0 && Health <= 0) Perform_Event_All(EVENT_OTHER, OTHER_NO_MORE_HEALTH);
    return true;
}

bool GV_GameId(CInstance*, int, RValue* result) {
    SetNumber(result, Game_Id);
    return true;
}

bool GV_GameDisplayName(CInstance*, int, RValue* result) {
    SetString(result, g_pGameDisplayName != nullptr ? g_pGameDisplayName : kDefaultDisplayName);
    return true;
}

bool GV_GameProjectName(CInstance*, int, RValue* result) {
    SetString(result, g_pGameProjectName);
    return true;
}

bool GV_GameSaveId(CInstance*, int, RValue* result) {
    SetDirectory(result, sysGetSavePrePend());
    return true;
}

bool GV_WorkingDirectory(CInstance*, int, RValue* result) {
    SetDirectory(result, g_pWorkingDirectory);
    return true;
}

bool GV_TempDirectory(CInstance*, int, RValue* result) {
    const char* dir = File_TempDir();
    // A missing directory reads as undefined rather than as an empty text, so scripts can tell the
    // two apart. The path is passed on as File_TempDir gives it, without the closing slash that
    // SetDirectory would add.
    if (dir == nullptr) SetUndefined(result);
    else SetString(result, dir);
    return true;
}

bool GV_CacheDirectory(CInstance*, int, RValue* result) {
    const char* dir = File_CacheDir();
    if (dir == nullptr) SetUndefined(result);
    else SetString(result, dir);
    return true;
}

bool GV_ProgramDirectory(CInstance*, int, RValue* result) {
    // The path comes back in a buffer that this getter has to free. SetDirectory builds its own
    // text from it, so the release can follow straight after; a null path reads as the empty text.
    char* dir = ExtractFilePath(GetExeName(), true);
    SetDirectory(result, dir);
    if (dir != nullptr) ZZStrFree(dir);
    return true;
}

bool GV_InstanceCount(CInstance*, int, RValue* result) {
    // Minus one stands for "no room", which keeps it apart from a room with no active instances
    // (0). The room size, persistence and most view getters use the same convention.
    SetNumber(result, Run_Room != nullptr ? Run_Room->m_Active.m_Count : -1);
    return true;
}

// The (i+1)-th instance of the room's active list; noone past the count.
bool GV_InstanceId(CInstance*, int index, RValue* result) {
    int32_t id = -4;
    if (Run_Room != nullptr && index >= 0 && index < Run_Room->m_Active.m_Count) {
        CInstance* inst = Run_Room->m_Active.m_pFirst;
        // The list has no random access, so index 2 takes two steps to reach the third instance,
        // and a script loop over all n instances costs on the order of n squared steps. The null
        // test ends the walk if the list turns out shorter than its count.
        for (int i = 0; i < index && inst != nullptr; ++i) inst = inst->m_pNext;
        if (inst != nullptr) id = inst->m_ID;
    }
    SetRef(result, REFID_INSTANCE, id);
    return true;
}

bool GV_RoomWidth(CInstance*, int, RValue* result) {
    SetNumber(result, Run_Room != nullptr ? Run_Room->m_width : -1);
    return true;
}

bool SV_RoomWidth(CInstance*, int, RValue* value) {
    // With no room running the value is dropped and the write still counts as done. The height,
    // caption and persistent setters treat a missing room the same way.
    if (Run_Room != nullptr) Run_Room->m_width = ToInt(value);
    return true;
}

bool GV_RoomHeight(CInstance*, int, RValue* result) {
    SetNumber(result, Run_Room != nullptr ? Run_Room->m_height : -1);
    return true;
}

bool SV_RoomHeight(CInstance*, int, RValue* value) {
    if (Run_Room != nullptr) Run_Room->m_height = ToInt(value);
    return true;
}

bool GV_RoomCaption(CInstance*, int, RValue* result) {
    SetString(result, Run_Room != nullptr ? Run_Room->m_caption : "");
    return true;
}

bool SV_RoomCaption(CInstance*, int, RValue* value) {
    if (Run_Room == nullptr) return true;
    const char* text = RValue_StringText(*value);
    // The copy is made before the old caption is freed, in case the value's text is that same
    // memory. A value without string text leaves the caption null, which reads back as the empty
    // text.
    char* copy = text != nullptr ? ZZStrDup(text) : nullptr;
    if (Run_Room->m_caption != nullptr) ZZStrFree(Run_Room->m_caption);
    Run_Room->m_caption = copy;
    return true;
}

bool GV_RoomSpeed(CInstance*, int, RValue* result) {
    // The rate comes from the game timer and not from the room, so unlike its neighbours this
    // getter needs no running room.
    SetNumber(result, g_GameTimer.GetFPS());
    return true;
}

// The check is on the rounded value, the rate set is the value itself.
bool SV_RoomSpeed(CInstance*, int, RValue* value) {
    const double rate = ToReal(value);
    // 0.5 rounds to 0 and is refused with an error, leaving the timer as it was. 0.6 rounds to 1,
    // passes, and sets a rate of 0.6; 59.94 is likewise set without rounding.
    if (ToInt(value) < 1) {
        ZZError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    g_GameTimer.SetFrameRate(rate);
    return true;
}

bool GV_RoomPersistent(CInstance*, int, RValue* result) {
    SetNumber(result, Run_Room == nullptr ? -1 : (Run_Room->m_persistent ? 1 : 0));
    return true;
}

bool SV_RoomPersistent(CInstance*, int, RValue* value) {
    if (Run_Room != nullptr) Run_Room->m_persistent = ToFlag(value);
    return true;
}

// ---- views ----

// The view the access names: its index when 0..7, else view 0. Null with no room.
CRoomView* AccessedView(int index) {
    if (Run_Room == nullptr) return nullptr;
    // An index out of range is redirected instead of refused, so view_xview[9] and view_xview[-1]
    // both reach view 0 and the array below is not read outside its bounds.
    if (index < 0 || index >= CRoom::kViews) index = 0;
    return Run_Room->m_Views[index];
}

bool GV_ViewEnabled(CInstance*, int, RValue* result) {
    SetNumber(result, Run_Room == nullptr ? -1 : (Run_Room->m_enableViews ? 1 : 0));
    return true;
}

bool SV_ViewEnabled(CInstance*, int, RValue* value) {
    if (Run_Room != nullptr) Run_Room->m_enableViews = ToFlag(value);
    return true;
}

bool GV_ViewCurrent(CInstance*, int, RValue* result) {
    SetNumber(result, Run_Room != nullptr ? Current_View : -1);
    return true;
}

bool GV_ViewVisible(CInstance*, int index, RValue* result) {
    const CRoomView* view = AccessedView(index);
    SetNumber(result, view == nullptr ? -1 : (view->visible ? 1 : 0));
    return true;
}

bool SV_ViewVisible(CInstance*, int index, RValue* value) {
    if (CRoomView* view = AccessedView(index)) view->visible = ToFlag(value);
    return true;
}

// The field is a template argument, so each view variable gets a plain function of the getter type
// that the table can point to, with no lookup at run time. The float widens to double without
// loss.
template <float CRoomView::*Field>
bool GV_ViewFloat(CInstance*, int index, RValue* result) {
    const CRoomView* view = AccessedView(index);
    SetNumber(result, view == nullptr ? -1.0 : static_cast<double>(view->*Field));
    return true;
}

// The value is narrowed to the field's float, so a script may not read back exactly what it wrote:
// 0.1 returns as about 0.100000001.
template <float CRoomView::*Field>
bool SV_ViewFloat(CInstance*, int index, RValue* value) {
    if (CRoomView* view = AccessedView(index)) view->*Field = static_cast<float>(ToReal(value));
    return true;
}

template <int32_t CRoomView::*Field>
bool GV_ViewInt(CInstance*, int index, RValue* result) {
    const CRoomView* view = AccessedView(index);
    SetNumber(result, view == nullptr ? -1 : view->*Field);
    return true;
}

// Whole-number fields round through ToInt, so writing 2.5 stores 2 and writing 3.5 stores 4.
// view_camera uses this setter too, although it has a getter of its own.
template <int32_t CRoomView::*Field>
bool SV_ViewInt(CInstance*, int index, RValue* value) {
    if (CRoomView* view = AccessedView(index)) view->*Field = ToInt(value);
    return true;
}

// With no room there is no view: the surface reads as none (-1).
bool GV_ViewSurfaceId(CInstance*, int index, RValue* result) {
    const CRoomView* view = AccessedView(index);
    SetRef(result, REFID_SURFACE, view != nullptr ? view->surface_id : -1);
    return true;
}

bool SV_ViewSurfaceId(CInstance*, int index, RValue* value) {
    CRoomView* view = AccessedView(index);
    // Leaving here also skips the conversion below, so with no room the value is not examined at
    // all.
    if (view == nullptr) return true;
    // Any index is taken: the view then draws into whatever surface has it.
    view->surface_id = ZZGetRef(value, 0, REFID_SURFACE, [](int32_t) { return true; }, true, false);
    return true;
}

bool GV_ViewCamera(CInstance*, int index, RValue* result) {
    const CRoomView* view = AccessedView(index);
    // With no room this reads 0, not the -1 that the other view getters give, which is why the
    // table does not use GV_ViewInt for it.
    SetNumber(result, view != nullptr ? view->cameraID : 0);
    return true;
}

// ---- input ----

bool MouseInGuiSpace(CInstance* self) {
    // The kind is tested before the flags: self can be an object that is not an instance, and
    // m_Instflags is meaningful only for an instance. A null self counts as outside GUI space.
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE &&
           (self->m_Instflags & kSecondCollisionSpace) != 0;
}

bool GV_MouseX(CInstance* self, int, RValue* result) {
    // The answer depends on who asks: an instance in the second collision space gets the raw
    // position converted to GUI coordinates, while other callers get the position in the room's
    // views. Two instances can therefore read different values for the same pointer position.
    if (MouseInGuiSpace(self))
        SetNumber(result, mouse_x_to_gui(static_cast<float>(g_MousePosX[0]), static_cast<float>(g_MousePosY[0])));
    else
        SetNumber(result, GR_Window_Views_Mouse_Get_X(0));
    return true;
}

bool GV_MouseY(CInstance* self, int, RValue* result) {
    // Must use the same test as GV_MouseX, otherwise an instance would get its x and y in two
    // different coordinate systems.
    if (MouseInGuiSpace(self))
        SetNumber(result, mouse_y_to_gui(static_cast<float>(g_MousePosX[0]), static_cast<float>(g_MousePosY[0])));
    else
        SetNumber(result, GR_Window_Views_Mouse_Get_Y(0));
    return true;
}

bool GV_MouseButton(CInstance*, int, RValue* result) {
    SetNumber(result, IO_Button_Current_Get(0));
    return true;
}

bool SV_MouseButton(CInstance*, int, RValue* value) {
    IO_Button_Current_Set(ToInt(value), 0);
    return true;
}

bool GV_MouseLastButton(CInstance*, int, RValue* result) {
    SetNumber(result, IO_Button_Last_Get(0));
    return true;
}

bool SV_MouseLastButton(CInstance*, int, RValue* value) {
    IO_Button_Last_Set(ToInt(value), 0);
    return true;
}

bool GV_KeyboardKey(CInstance*, int, RValue* result) {
    SetNumber(result, IO_Key_Current_Get());
    return true;
}

bool SV_KeyboardKey(CInstance*, int, RValue* value) {
    IO_Key_Current_Set(ToInt(value));
    return true;
}

bool GV_KeyboardLastKey(CInstance*, int, RValue* result) {
    SetNumber(result, IO_Key_Last_Get());
    return true;
}

bool SV_KeyboardLastKey(CInstance*, int, RValue* value) {
    IO_Key_Last_Set(ToInt(value));
    return true;
}

bool GV_KeyboardLastChar(CInstance*, int, RValue* result) {
    // A UTF-8 character takes at most four bytes, so eight leave room for it and the terminator.
    char text[8] = {};
    char* cursor = text;
    const int code = IO_Char_Last_Get();
    // utf8_add_char moves the cursor past the bytes it writes, and the terminator then goes right
    // behind them: code 0x20AC yields three bytes and a zero. For a code of 0 or less the cursor
    // stays at the start and the result is the empty text.
    if (code > 0) utf8_add_char(&cursor, static_cast<uint32_t>(code));
    *cursor = '\0';
    SetString(result, text);
    return true;
}

bool SV_KeyboardLastChar(CInstance*, int, RValue* value) {
    const char* text = RValue_StringText(*value);
    // Null or empty text leaves the stored character unchanged, so a script cannot clear it by
    // assigning an empty string.
    if (text != nullptr && text[0] != '\0') IO_Char_Last_Set(text[0]);
    return true;
}

bool GV_KeyboardString(CInstance*, int, RValue* result) {
    SetString(result, IO_String_Get());
    return true;
}

bool SV_KeyboardString(CInstance*, int, RValue* value) {
    // The text goes to two places: the input string that GV_KeyboardString reads back, and
    // KeyboardSetUIset. A change to one call should keep the other in step.
    IO_String_Set(RValue_StringText(*value));
    KeyboardSetUIset(ZZGetString(value, 0));
    return true;
}

// ---- cursor and captions ----

bool GV_CursorSprite(CInstance*, int, RValue* result) {
    SetNumber(result, Cursor_Sprite);
    return true;
}

bool SV_CursorSprite(CInstance*, int, RValue* value) {
    Cursor_Sprite = ToInt(value);
    return true;
}

bool GV_ShowScore(CInstance*, int, RValue* result) {
    SetNumber(result, Score_ShowCaption ? 1 : 0);
    return true;
}

bool SV_ShowScore(CInstance*, int, RValue* value) {
    Score_ShowCaption = ToFlag(value);
    // Records that a script has made a choice, whatever it was: writing false sets this too. The
    // lives and health flags have no such mark, which is why show_score does not use the
    // SV_ShowFlag template.
    Score_ShowCaptionSet = true;
    return true;
}

// The flag's address is a template argument, so it has to be a variable with static storage. Each
// flag gets its own function that fits the table.
template <bool* Flag>
bool GV_ShowFlag(CInstance*, int, RValue* result) {
    SetNumber(result, *Flag ? 1 : 0);
    return true;
}

template <bool* Flag>
bool SV_ShowFlag(CInstance*, int, RValue* value) {
    *Flag = ToFlag(value);
    return true;
}

// The argument is the address of the caption pointer, not the pointer itself, because a write
// replaces the string record and later reads have to follow the slot to the new one.
template <RefString** Caption>
bool GV_Caption(CInstance*, int, RValue* result) {
    SetSharedString(result, *Caption);
    return true;
}

// A value that is not a string is stored as its text.
template <RefString** Caption>
bool SV_Caption(CInstance*, int, RValue* value) {
    ReplaceShared(*Caption, value);
    return true;
}

// ---- frame rate and clock ----

bool GV_Fps(CInstance*, int, RValue* result) {
    SetNumber(result, Fps);
    return true;
}

bool GV_FpsReal(CInstance*, int, RValue* result) {
    // The detour through float drops any digits beyond float precision, so a rate of 59.94 reads
    // as about 59.9399986.
    SetNumber(result, static_cast<double>(static_cast<float>(g_curRoomFPS)));
    return true;
}

bool GV_CurrentTime(CInstance*, int, RValue* result) {
    SetNumber(result, static_cast<double>(Timing_Time() / 1000));
    return true;
}

// The current date and time as calendar fields, in the dates' time zone mode.
std::tm CurrentCalendarTime() { return CurrentTimeToTM(); }

// Used only as a template argument of GV_Current, which gives each calendar variable a separate
// getter without storing a field number in the table.
enum class CalendarField { Year, Month, Day, Weekday, Hour, Minute, Second };

template <CalendarField F>
bool GV_Current(CInstance*, int, RValue* result) {
    // The clock is read anew for each variable, so values read one after another can straddle a
    // change: an hour read at 10:59:59 and a minute read a second later give 10 and 0.
    const std::tm t = CurrentCalendarTime();
    int v = 0;
    switch (F) {
        // tm_year counts from 1900, so 124 becomes 2024.
        case CalendarField::Year: v = t.tm_year + 1900; break;
        // tm_mon runs from 0 to 11; adding one makes January 1.
        case CalendarField::Month: v = t.tm_mon + 1; break;
        case CalendarField::Day: v = t.tm_mday; break;
        // Passed on without an offset: 0 is Sunday and 6 is Saturday.
        case CalendarField::Weekday: v = t.tm_wday; break;
        case CalendarField::Hour: v = t.tm_hour; break;
        case CalendarField::Minute: v = t.tm_min; break;
        case CalendarField::Second: v = t.tm_sec; break;
    }
    SetNumber(result, v);
    return true;
}

// ---- running event and errors ----

bool GV_EventType(CInstance*, int, RValue* result) {
    SetNumber(result, RunningEvent().type);
    return true;
}

bool GV_EventNumber(CInstance*, int, RValue* result) {
    SetNumber(result, RunningEvent().number);
    return true;
}

bool GV_EventObject(CInstance*, int, RValue* result) {
    SetRef(result, REFID_OBJECT, RunningEvent().object);
    return true;
}

bool GV_EventAction(CInstance*, int, RValue* result) {
    SetNumber(result, Current_Action_Index);
    return true;
}

bool GV_ErrorOccurred(CInstance*, int, RValue* result) {
    SetNumber(result, Display_Error_Occurred ? 1 : 0);
    return true;
}

bool SV_ErrorOccurred(CInstance*, int, RValue* value) {
    // The limit is tested on the unrounded value, so 0.5 is true here, whereas ToFlag would round
    // it to 0 and read it as false.
    Display_Error_Occurred = ToReal(value) >= 0.5;
    return true;
}

bool GV_ErrorLast(CInstance*, int, RValue* result) {
    // The result holds its own reference, so it keeps this message even after a later write puts
    // another one in the slot.
    SetSharedString(result, Display_Error_Message);
    return true;
}

// A value that is not a string is stored as its text.
bool SV_ErrorLast(CInstance*, int, RValue* value) {
    // Only the message changes; the error_occurred flag is separate and keeps its value.
    ReplaceShared(Display_Error_Message, value);
    return true;
}

bool GV_ApplicationSurface(CInstance*, int, RValue* result) {
    SetRef(result, REFID_SURFACE, g_ApplicationSurface);
    return true;
}

bool GV_FontTexturePageSize(CInstance*, int, RValue* result) {
    // The size is returned as a 64-bit integer value, unlike most numeric variables here, which go
    // through SetNumber and come out as reals.
    result->v64 = g_nFontTextureSize;
    result->flags = 0;
    result->kind = VALUE_INT64;
    return true;
}

bool SV_FontTexturePageSize(CInstance*, int, RValue* value) {
    g_nFontTextureSize = ZZGetInt32(value, 0);
    return true;
}

bool GV_AudioBusMain(CInstance*, int, RValue* result) {
    result->v64 = 0;
    // The manager's pointer goes into the result as it is; this getter neither copies the struct
    // nor adds a reference.
    result->pObj = AudioBusStructManager::GetMainBusStruct();
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    return true;
}

// ---- the registration table ----

struct GlobalVariable {
    const char* name;
    PFUNC_VARGET getter;
    PFUNC_VARSET setter;  // null: read-only
};

// Rows are registered from top to bottom, so a row inserted or moved shifts the ids of the rows
// behind it and of the families registered after the table. A variable that is both read and
// written needs its getter and setter to agree on the field, since the pairs are matched by hand
// here.
constexpr GlobalVariable kGlobalVariables[] = {
    {"debug_mode", GV_DebugMode, nullptr},
    {"pointer_invalid", GV_PointerInvalid, nullptr},
    {"pointer_null", GV_PointerNull, nullptr},
    {"undefined", GV_Undefined, nullptr},
    {"NaN", GV_NaN, nullptr},
    {"infinity", GV_Infinity, nullptr},
    {"room", GV_Room, SV_Room},
    {"room_first", GV_RoomFirst, nullptr},
    {"room_last", GV_RoomLast, nullptr},
    {"transition_kind", GV_TransitionKind, SV_TransitionKind},
    {"transition_steps", GV_TransitionSteps, SV_TransitionSteps},
    {"score", GV_Score, SV_Score},
    {"lives", GV_Lives, SV_Lives},
    {"health", GV_Health, SV_Health},
    {"game_id", GV_GameId, nullptr},
    {"game_display_name", GV_GameDisplayName, nullptr},
    {"game_project_name", GV_GameProjectName, nullptr},
    {"game_save_id", GV_GameSaveId, nullptr},
    {"working_directory", GV_WorkingDirectory, nullptr},
    {"temp_directory", GV_TempDirectory, nullptr},
    {"cache_directory", GV_CacheDirectory, nullptr},
    {"program_directory", GV_ProgramDirectory, nullptr},
    {"instance_count", GV_InstanceCount, nullptr},
    {"instance_id", GV_InstanceId, nullptr},
    {"room_width", GV_RoomWidth, SV_RoomWidth},
    {"room_height", GV_RoomHeight, SV_RoomHeight},
    {"room_caption", GV_RoomCaption, SV_RoomCaption},
    {"room_speed", GV_RoomSpeed, SV_RoomSpeed},
    {"room_persistent", GV_RoomPersistent, SV_RoomPersistent},
    {"view_enabled", GV_ViewEnabled, SV_ViewEnabled},
    {"view_current", GV_ViewCurrent, nullptr},
    {"view_visible", GV_ViewVisible, SV_ViewVisible},
    {"view_xview", GV_ViewFloat<&CRoomView::xview>, SV_ViewFloat<&CRoomView::xview>},
    {"view_yview", GV_ViewFloat<&CRoomView::yview>, SV_ViewFloat<&CRoomView::yview>},
    {"view_wview", GV_ViewFloat<&CRoomView::wview>, SV_ViewFloat<&CRoomView::wview>},
    {"view_hview", GV_ViewFloat<&CRoomView::hview>, SV_ViewFloat<&CRoomView::hview>},
    {"view_xport", GV_ViewInt<&CRoomView::xport>, SV_ViewInt<&CRoomView::xport>},
    {"view_yport", GV_ViewInt<&CRoomView::yport>, SV_ViewInt<&CRoomView::yport>},
    {"view_wport", GV_ViewInt<&CRoomView::wport>, SV_ViewInt<&CRoomView::wport>},
    {"view_hport", GV_ViewInt<&CRoomView::hport>, SV_ViewInt<&CRoomView::hport>},
    {"view_angle", GV_ViewFloat<&CRoomView::angle>, SV_ViewFloat<&CRoomView::angle>},
    {"view_hborder", GV_ViewInt<&CRoomView::hborder>, SV_ViewInt<&CRoomView::hborder>},
    {"view_vborder", GV_ViewInt<&CRoomView::vborder>, SV_ViewInt<&CRoomView::vborder>},
    {"view_hspeed", GV_ViewInt<&CRoomView::hspeed>, SV_ViewInt<&CRoomView::hspeed>},
    {"view_vspeed", GV_ViewInt<&CRoomView::vspeed>, SV_ViewInt<&CRoomView::vspeed>},
    {"view_object", GV_ViewInt<&CRoomView::object>, SV_ViewInt<&CRoomView::object>},
    {"view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
    {"view_camera", GV_ViewCamera, SV_ViewInt<&CRoomView::cameraID>},
    {"mouse_x", GV_MouseX, nullptr},
    {"mouse_y", GV_MouseY, nullptr},
    {"mouse_button", GV_MouseButton, SV_MouseButton},
    {"mouse_lastbutton", GV_MouseLastButton, SV_MouseLastButton},
    {"keyboard_key", GV_KeyboardKey, SV_KeyboardKey},
    {"keyboard_lastkey", GV_KeyboardLastKey, SV_KeyboardLastKey},
    {"keyboard_lastchar", GV_KeyboardLastChar, SV_KeyboardLastChar},
    {"keyboard_string", GV_KeyboardString, SV_KeyboardString},
    {"cursor_sprite", GV_CursorSprite, SV_CursorSprite},
    {"show_score", GV_ShowScore, SV_ShowScore},
    {"show_lives", GV_ShowFlag<&Lives_ShowCaption>, SV_ShowFlag<&Lives_ShowCaption>},
    {"show_health", GV_ShowFlag<&Health_ShowCaption>, SV_ShowFlag<&Health_ShowCaption>},
    {"caption_score", GV_Caption<&Score_Caption>, SV_Caption<&Score_Caption>},
    {"caption_lives", GV_Caption<&Lives_Caption>, SV_Caption<&Lives_Caption>},
    {"caption_health", GV_Caption<&Health_Caption>, SV_Caption<&Health_Caption>},
    {"fps", GV_Fps, nullptr},
    {"fps_real", GV_FpsReal, nullptr},
    {"current_time", GV_CurrentTime, nullptr},
    {"current_year", GV_Current<CalendarField::Year>, nullptr},
    {"current_month", GV_Current<CalendarField::Month>, nullptr},
    {"current_day", GV_Current<CalendarField::Day>, nullptr},
    {"current_weekday", GV_Current<CalendarField::Weekday>, nullptr},
    {"current_hour", GV_Current<CalendarField::Hour>, nullptr},
    {"current_minute", GV_Current<CalendarField::Minute>, nullptr},
    {"current_second", GV_Current<CalendarField::Second>, nullptr},
    {"event_type", GV_EventType, nullptr},
    {"event_number", GV_EventNumber, nullptr},
    {"event_object", GV_EventObject, nullptr},
    {"event_action", GV_EventAction, nullptr},
    {"error_occurred", GV_ErrorOccurred, SV_ErrorOccurred},
    {"error_last", GV_ErrorLast, SV_ErrorLast},
    {"application_surface", GV_ApplicationSurface, nullptr},
    {"font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize},
    {"audio_bus_main", GV_AudioBusMain, nullptr},
};

}  // namespace

// Registers the arguments, then the table, then the platform, optional multiplayer and wallpaper
// families. The calls must keep this order, because each variable's id follows from its place in
// it.
void InitGlobalVariables() {
    // Taken before anything is added, so it marks where the global built-ins begin: with 120
    // variables already registered it becomes 120. Moved further down, it would leave the argument
    // variables outside the range.
    g_nStartGlobalVariables = builtin_numb;
    InitArgumentVariables();
    for (const GlobalVariable& v : kGlobalVariables) Variable_BuiltIn_Add(v.name, v.getter, v.setter, true);
    InitKivoBuiltInVariables();
    // The hook is optional and has to be installed before this function runs to have any effect.
    // Variables it registers come before the wallpaper ones, so their ids depend on whether the
    // hook is present.
    if (g_pfnInitMultiplayerVariables != nullptr) g_pfnInitMultiplayerVariables();
    Wallpaper::InitWallpaperVariables();
}
