/*
 * Keeps event handlers in one owning store, fills them from the game image, runs them, and turns
 * event numbers into message text. An event starts empty from Event_New, gets something to run
 * through LoadFromChunk or the two setters, and stays valid until Event_FreeAll empties the store.
 * The setters report their change through Events_TablesChanged, so what dispatch has noted stays
 * in step. On the text side, Get_Event_Name picks the phrase by type and passes the subtype to the
 * key, mouse, async or other-event lookup. Its address goes into g_EventStateNames.eventName
 * during static initialisation.
 */
#include "instance/events.h"

#include "instance/event_execute.h"
#include "instance/objects.h"
#include "core/game_data.h"
#include "vm/code.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<std::unique_ptr<CEvent>>& EventStore() {
    // Built on the first call, so the store is ready whatever the initialisation order of other
    // globals.
    static std::vector<std::unique_ptr<CEvent>> store;
    return store;
}

// Copies the bytes because an offset into the image need not be aligned for a 32-bit read; the
// value is taken in the machine's own byte order.
uint32_t ReadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const char* const kUnknown = "<unknown>";

// Null means the key has no fixed text, which tells KeyToStr to go on to its number ranges.
const char* NamedKey(int key) {
    switch (key) {
        case 0: return "<no key>";
        case 1: return "<any key>";
        case 8: return "<Backspace>";
        case 9: return "<Tab>";
        case 13: return "<Enter>";
        case 16: return "<Shift>";
        case 17: return "<Ctrl>";
        case 18: return "<Alt>";
        case 27: return "<Escape>";
        case 32: return "<Space>";
        case 33: return "<Page Up>";
        case 34: return "<Page Down>";
        case 35: return "<End>";
        case 36: return "<Home>";
        case 37: return "<Left>";
        case 38: return "<Up>";
        case 39: return "<Right>";
        case 40: return "<Down>";
        case 45: return "<Insert>";
        case 46: return "<Delete>";
        case 106: return "Keypad *";
        case 107: return "Keypad +";
        case 109: return "Keypad -";
        case 110: return "Keypad .";
        case 111: return "Keypad /";
        default: return nullptr;
    }
}

// Get_Event_Name comes here for "other" subtypes above 59; gaps such as 64 to 66 give the unknown
// text.
const char* AsyncToStr(int number) {
    switch (number) {
        case 60: return "Image Loaded";
        case 61: return "Sound Loaded";
        case 62: return "HTTP";
        case 63: return "Dialog";
        case 67: return "Cloud";
        case 68: return "Networking";
        case 69: return "Steam";
        case 70: return "Social";
        case 71: return "Push";
        case 72: return "Save-Load";
        case 73: return "Audio Recording";
        case 74: return "Audio Playback";
        case 75: return "System Event";
        case 80: return "Audio Playback Ended";
        default: return kUnknown;
    }
}

}  // namespace

// ---- events ----

CEvent* Event_New() {
    // The vector may move its unique_ptrs as it grows, but the events themselves stay put, so the
    // returned pointer holds until Event_FreeAll.
    EventStore().push_back(std::make_unique<CEvent>());
    return EventStore().back().get();
}

void Event_FreeAll() {
    // The code entries were made for the events alone, so they go with them.
    for (auto& event : EventStore()) delete event->m_pCode;
    // Must follow the loop: the CEvent destructor leaves m_pCode alone, so the entries can only be
    // reached while the events still exist. Pointers from Event_New are dead after this.
    EventStore().clear();
}

// Follows the record to its first action and takes the code index from there. The offsets are
// checked before the bytes behind them are read, and on failure the event keeps the code it had.
bool CEvent::LoadFromChunk(uint32_t recordOffset, uint8_t* base) {
    // Record: u32 action count (not read), u32 offset of the first action; the
    // action's i32 at byte 32 is its code index (-1 none).
    if (!WadRangeValid(recordOffset, 8)) return false;
    const uint32_t action = ReadWord(base + recordOffset + 4);
    // An action offset of zero means there is nothing to run, which counts as a successful load
    // and leaves the event unchanged.
    if (action == 0) return true;
    // 36 bytes reach just past the code index: 32 bytes before it and 4 for the index.
    if (!WadRangeValid(action, 36)) return false;
    int32_t codeIndex;
    std::memcpy(&codeIndex, base + action + 32, 4);
    if (codeIndex != -1 && g_fCompiledToVM) {
        // SetCode only overwrites the pointer, so an entry from an earlier load has to be freed
        // here first.
        delete m_pCode;
        SetCode(new CCode(codeIndex, false));
    }
    // Also reached when the index is -1 or the game is not bytecode; the load succeeds without
    // making an entry.
    return true;
}

// Does not free the entry it replaces: a caller that swaps code must delete the old one, as
// LoadFromChunk does. The entry set last is deleted by Event_FreeAll, so it must come from new and
// belong to one event only.
void CEvent::SetCode(CCode* code) {
    m_pCode = code;
    Events_TablesChanged();
}

// Leaves m_pCode in place. While a handler is set it takes precedence in EventRun; setting null
// lets the code entry run again.
void CEvent::SetNative(EventHandler handler) {
    m_pNative = handler;
    Events_TablesChanged();
}

// With neither a handler nor a code entry, the run just clears the relative flag and puts it back.
void CEvent::Execute(CInstance* self, CInstance* other) { EventRun(this, self, other); }

// ---- names ----

const char* KeyToStr(int key) {
    static char s_buffer[64];
    // The fixed names come first; the ranges below cover keys whose text can be worked out from
    // the number.
    if (const char* named = NamedKey(key)) {
        snprintf(s_buffer, sizeof s_buffer, "%s", named);
    } else if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        // Digits and capital letters have key numbers equal to their character codes, so 65 gives
        // "A-key" and 48 gives "0-key".
        snprintf(s_buffer, sizeof s_buffer, "%c-key", static_cast<char>(key));
    } else if (key >= 96 && key <= 105) {
        // 96 gives "Keypad-0" and 105 gives "Keypad-9".
        snprintf(s_buffer, sizeof s_buffer, "Keypad-%d", key - 96);
    } else if (key >= 112 && key <= 123) {
        // 112 gives "F1" and 123 gives "F12".
        snprintf(s_buffer, sizeof s_buffer, "F%d", key - 111);
    } else {
        snprintf(s_buffer, sizeof s_buffer, "%s", kUnknown);
    }
    return s_buffer;
}

const char* MouseToStr(int number) {
    // Indexed directly by the event number, so the unknown entries hold the gaps open; removing
    // one would shift the names after it. For example, 50 is "Glob Left Button" and 60 is "Mouse
    // Wheel Up".
    static const char* const kNames[62] = {
        "Left Button", "Right Button", "Middle Button", "No Button",
        "Left Pressed", "Right Pressed", "Middle Pressed",
        "Left Released", "Right Released", "Middle Released",
        "Mouse Enter", "Mouse Leave",
        kUnknown, kUnknown, kUnknown, kUnknown,
        "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up", "Joystick 1 Down",
        kUnknown,
        "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
        "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8",
        kUnknown, kUnknown,
        "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up", "Joystick 2 Down",
        kUnknown,
        "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
        "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8",
        kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
        "Glob Left Button", "Glob Right Button", "Glob Middle Button",
        "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
        "Glob Left Released", "Glob Right Released", "Glob Middle Released",
        kUnknown,
        "Mouse Wheel Up", "Mouse Wheel Down",
    };
    if (number < 0 || number > 61) return kUnknown;
    return kNames[number];
}

// The numbers fall into separate blocks, each with its own table and base: 12 is "User Defined 2"
// and 43 is "Outside View 3".
const char* OtherToStr(int number) {
    static const char* const kNames[10] = {
        "Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start",
        "Room End", "No More Lives", "Animation End", "End Of Path", "No More Health",
    };
    static const char* const kUser[16] = {
        "User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
        "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
        "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
        "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15",
    };
    static const char* const kOutsideView[8] = {
        "Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3",
        "Outside View 4", "Outside View 5", "Outside View 6", "Outside View 7",
    };
    static const char* const kBoundaryView[8] = {
        "Boundary View 0", "Boundary View 1", "Boundary View 2", "Boundary View 3",
        "Boundary View 4", "Boundary View 5", "Boundary View 6", "Boundary View 7",
    };
    if (number >= 0 && number <= 9) return kNames[number];
    if (number >= 10 && number <= 25) return kUser[number - 10];
    if (number == 30) return "Close Button";
    if (number >= 40 && number <= 47) return kOutsideView[number - 40];
    if (number >= 50 && number <= 57) return kBoundaryView[number - 50];
    if (number == 58) return "Animation Update";
    return kUnknown;
}

const char* Get_Event_Name(int type, int subtype) {
    // Separate from KeyToStr's buffer, so the key text can be formatted into it directly. Longer
    // text is cut to 511 characters.
    static char s_buffer[512];
    switch (type) {
        case EVENT_CREATE: snprintf(s_buffer, sizeof s_buffer, "Create Event"); break;
        case EVENT_DESTROY: snprintf(s_buffer, sizeof s_buffer, "Destroy Event"); break;
        case EVENT_DRAW: snprintf(s_buffer, sizeof s_buffer, "Draw Event"); break;
        case EVENT_PRE_CREATE: snprintf(s_buffer, sizeof s_buffer, "PreCreate Event"); break;
        case EVENT_ALARM: snprintf(s_buffer, sizeof s_buffer, "Alarm Event for alarm %d", subtype); break;
        case EVENT_STEP: snprintf(s_buffer, sizeof s_buffer, " Step Event%d", subtype); break;
        case EVENT_COLLISION: snprintf(s_buffer, sizeof s_buffer, " Step Event%s", Object_Name(subtype)); break;
        case EVENT_KEYBOARD:
            snprintf(s_buffer, sizeof s_buffer, "%s%s%s", "Keyboard Event for ", KeyToStr(subtype), " Key");
            break;
        case EVENT_KEYPRESS:
            snprintf(s_buffer, sizeof s_buffer, "%s%s%s", "Key Press Event for ", KeyToStr(subtype), " Key");
            break;
        case EVENT_KEYRELEASE:
            snprintf(s_buffer, sizeof s_buffer, "%s%s%s", "Key Release Event for ", KeyToStr(subtype), " Key");
            break;
        case EVENT_MOUSE: snprintf(s_buffer, sizeof s_buffer, "%s%s", "Mouse Event for ", MouseToStr(subtype)); break;
        case EVENT_OTHER:
            // The split follows the numbering: OtherToStr knows nothing above 58, and AsyncToStr
            // starts at 60.
            if (subtype > 59)
                snprintf(s_buffer, sizeof s_buffer, "Async Event: %s", AsyncToStr(subtype));
            else
                snprintf(s_buffer, sizeof s_buffer, "%s%s", "Other Event: ", OtherToStr(subtype));
            break;
        default: snprintf(s_buffer, sizeof s_buffer, "<Unknown Event>"); break;
    }
    return s_buffer;
}

namespace {
// The error report names what runs through this.
const bool kGetEventNameInstalled = (g_EventStateNames.eventName = &Get_Event_Name, true);
}  // namespace
