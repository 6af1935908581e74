/*
 * Turns the queued key events and the raw button sets into the held, pressed and released flags of
 * one game step. IO_Start_Step zeroes the edge flags, then takes the step either from the raw
 * playback file or from IO_Update, and finally records it if asked to. In IO_Update the double tap
 * rule rewrites the raw button sets first, IO_UpdateM settles keys, string, buttons and wheel, and
 * the input sink comes last so that it records settled state or overwrites it. Typed text is
 * edited in a live string and published by copying it once per update.
 */
#include "platform/input.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "io/ini_file.h"
#include "platform/input_recording.h"
#include "platform/input_sink.h"
#include "platform/gamepad.h"
#include "platform/input_state.h"
#include "platform/virtual_keys.h"

#include <climits>
#include <cstdint>
#include <cstring>

bool g_IO_Record = false;
bool g_IO_Playback = false;
// Freed by IO_Quit through MemoryManager, so it must have been allocated there.
char* g_pIO_RecordFileName = nullptr;

namespace {

// Per device: the raw set seen at the previous update and the time of the last
// counted touch press (double tap as right button).
int32_t s_doubleTapLastSet[kInputDevices];
// No press counted yet: the first press is never a second one, however soon
// after the clock's start it comes.
constexpr int64_t kNoPress = INT64_MIN;
// An entry left out of this list would start at 0, which is a real time and not kNoPress.
int64_t s_doubleTapLastTime[kInputDevices] = {kNoPress, kNoPress, kNoPress, kNoPress, kNoPress,
                                              kNoPress, kNoPress, kNoPress, kNoPress, kNoPress};
bool s_firstUpdate = true;

// Turns the second of two quick touch presses into a right button press. With a threshold of 500
// and presses at 1000, 1300 and 1600, the first stores 1000, the second is 300 later and is
// converted, and the third is 600 after the stored 1000, so it is a plain press again and stores
// 1600.
void ApplyDoubleTapRule() {
    if (!g_fDoubleClickAsMbRight) return;
    for (int d = 0; d < kInputDevices; ++d) {
        const int32_t set = g_DoMouseButton[d];
        const int32_t previous = s_doubleTapLastSet[d];
        // Stored before the tests below, so that a button still held at the next update is not
        // taken for a new press.
        s_doubleTapLastSet[d] = set;
        if ((set & 1) == 0 || (set & kRawTouch) == 0 || (previous & 1) != 0) continue;
        const int64_t now = Timing_Time();
        const int64_t last = s_doubleTapLastTime[d];
        // Subtracting kNoPress would overflow, so -1 stands for no earlier press; a clock that ran
        // backwards also gives a negative value and converts nothing.
        const int64_t since = last == kNoPress ? -1 : now - last;
        // The mask drops bits 0 and 1 (and the sign bit), then bit 1 is set, so SettleButtons sees
        // button 2 in place of button 1.
        if (since >= 0 && since < g_doubleClickThreshold) {
            // A converted press does not restart the timer.
            g_DoMouseButton[d] = (set & 0x7FFFFFFC) | kRawConverted | 2;
        } else {
            s_doubleTapLastTime[d] = now;
        }
    }
}

// The debug overlay sees every key event first and may keep it.
bool OverlayTakes(const KeyEventRecord& e) {
    const InputOverlayHooks& hooks = g_InputOverlayHooks;
    // A key press that carries a character is passed on as that character alone, not as a key.
    if (e.ch != 0 && e.type == 0) {
        if (hooks.addCharacter != nullptr) hooks.addCharacter(e.ch);
    } else {
        const int key = IO_KeycodeToImGuiKeycode(e.key);
        if (key != 0 && hooks.addKey != nullptr) hooks.addKey(key, e.type == 0);
    }
    return hooks.wantsKeyboard != nullptr && hooks.wantsKeyboard();
}

void EditLiveString(const KeyEventRecord& e) {
    // Tested before the event is looked at, so at 1023 characters even an event that adds no text
    // triggers the restart; a new character then lands at index 1.
    if (g_IO_String_Curr >= kInputStringMax - 1) {
        // A full string restarts as its last character alone.
        l_IO_InputString[0] = l_IO_InputString[g_IO_String_Curr - 1];
        g_IO_String_Curr = 1;
    }
    // Backspace is accepted as a character or as a key code and does nothing on an empty string;
    // other characters below 32 are ignored.
    if (e.ch == 8 || e.key == 8) {
        if (g_IO_String_Curr > 0) --g_IO_String_Curr;
    } else if (e.ch >= 32) {
        l_IO_InputString[g_IO_String_Curr++] = e.ch;
    }
    l_IO_InputString[g_IO_String_Curr] = 0;
}

// Applies at most one event per key and update. If a press and its release arrive together, the
// press is applied now and the release goes back to the queue, so the key is held for at least one
// step.
void ApplyKeyEvents() {
    KeyEventRecord* e = IO_TakeKeyQueue();
    while (e != nullptr) {
        // Read first, because recycling or requeueing gives the record away.
        KeyEventRecord* next = e->next;
        if (OverlayTakes(*e)) {
            IO_RecycleKeyEvent(e);
            e = next;
            continue;
        }
        const int key = e->key;
        if (key >= 1 && key <= 255) {
            if (l_IO_KeysProcessedThisFrame[key] != 0) {
                // A second event for the key waits for the next update.
                IO_RequeueKeyEvent(e);
                e = next;
                continue;
            }
            if (e->type == 1) {
                if (_IO_KeyDown[key] != 0) _IO_KeyReleased[key] = 1;
                _IO_KeyDown[key] = 0;
            } else if (e->type == 0) {
                // A repeated press of a held key raises no new pressed flag, but it still updates
                // the last key and the string.
                if (_IO_KeyDown[key] == 0) _IO_KeyPressed[key] = 1;
                _IO_LastKey = key;
                // The remembered key becomes current while it is still held.
                const int unique = l_IO_LastUniqueKey;
                _IO_CurrentKey = (unique != key && unique >= 0 && unique < kInputKeys && _IO_KeyDown[unique] != 0)
                                     ? unique
                                     : 0;
                _IO_KeyDown[key] = 1;
            }
            l_IO_KeysProcessedThisFrame[key] = 1;
        } else if (e->type == 0) {
            // Keys outside 1..255 have no slot in the tables and show up only in these shared
            // flags.
            _IO_AnySpecialKeysPressed = 1;
            _IO_AnySpecialKeysDown = 1;
        } else if (e->type == 1) {
            _IO_AnySpecialKeysReleased = 1;
        }
        _IO_LastChar = e->ch;
        if (e->type == 0) EditLiveString(*e);
        IO_RecycleKeyEvent(e);
        e = next;
    }
}

// Derives a modifier's common code from its left and right keys, overwriting what an event for the
// common code itself has set. Letting go of left shift while right shift is held leaves 16 down
// and not released; the release comes with the last of the two.
void CombineModifier(int combined, int left, int right) {
    _IO_KeyDown[combined] = (_IO_KeyDown[left] | _IO_KeyDown[right]) != 0;
    _IO_KeyPressed[combined] = (_IO_KeyPressed[left] | _IO_KeyPressed[right]) != 0;
    _IO_KeyReleased[combined] = (_IO_KeyReleased[left] | _IO_KeyReleased[right]) != 0 &&
                                _IO_KeyDown[left] == 0 && _IO_KeyDown[right] == 0;
}

// Finds the button edges by comparing each raw set with the one of the previous update. With 1
// before and 2 now, button 1 is released and button 2 is pressed and becomes current. If several
// buttons go down together, the highest number ends up as current.
void SettleButtons() {
    for (int d = 0; d < kInputDevices; ++d) {
        const int32_t cur = g_DoMouseButton[d];
        const int32_t last = g_DoMouseButton_Last[d];
        for (int b = 1; b <= kInputButtons; ++b) {
            const int32_t bit = 1 << (b - 1);
            const int i = d * kInputButtons + (b - 1);
            if ((cur & bit) != 0) {
                _IO_ButtonDown[i] = 1;
                if ((last & bit) == 0) {
                    _IO_ButtonPressed[i] = 1;
                    _IO_CurrentButton[d] = b;
                    _IO_LastButton[d] = b;
                }
            } else {
                _IO_ButtonDown[i] = 0;
                if ((last & bit) != 0) {
                    _IO_ButtonReleased[i] = 1;
                    if (_IO_CurrentButton[d] == b) _IO_CurrentButton[d] = 0;
                }
            }
        }
        g_DoMouseButton_Last[d] = cur;
    }
}

}  // namespace

// Key events still waiting in the queue are not dropped; they apply at the next update.
void IO_Clear() {
    std::memset(_IO_InputString, 0, sizeof(_IO_InputString));
    std::memset(l_IO_InputString, 0, sizeof(l_IO_InputString));
    g_IO_String_Curr = 0;
    _IO_LastKey = 0;
    _IO_CurrentKey = 0;
    _IO_LastChar = 0;
    _IO_AnySpecialKeysDown = _IO_AnySpecialKeysPressed = _IO_AnySpecialKeysReleased = 0;
    std::memset(_IO_KeyDown, 0, sizeof(_IO_KeyDown));
    std::memset(_IO_KeyPressed, 0, sizeof(_IO_KeyPressed));
    std::memset(_IO_KeyReleased, 0, sizeof(_IO_KeyReleased));
    // Device 0 only; a button still held on the raw set is seen held (not
    // pressed) at the next update.
    _IO_CurrentButton[0] = 0;
    _IO_LastButton[0] = 0;
    for (int b = 0; b < kInputButtons; ++b) _IO_ButtonDown[b] = _IO_ButtonPressed[b] = _IO_ButtonReleased[b] = 0;
    _IO_WheelUp[0] = _IO_WheelDown[0] = 0;
}

void IO_Init() {
    IO_Clear();
    IO_Keymap_Clear();
    std::memset(s_doubleTapLastSet, 0, sizeof(s_doubleTapLastSet));
    for (int64_t& t : s_doubleTapLastTime) t = kNoPress;
    // The record and playback flags and the file name must be set before this call.
    IO_Recording_Start();
    VirtualKeys_Init();
}

void IO_Quit() {
    GamepadQuitM();
    IO_Clear();
    IO_Recording_Stop();
    VirtualKeys_Quit();
    if (g_pIO_RecordFileName != nullptr) MemoryManager::Free(g_pIO_RecordFileName);
    g_pIO_RecordFileName = nullptr;
}

void IO_Setup(IniFile* ini) { IO_SetupM(ini); }

void IO_SetupM(IniFile* ini) { g_ClickOnTap = ini != nullptr ? ini->ReadInt("IPAD_OPTIONS", "CLICK_ON_TAP", 0) : 0; }

// The edge flags are cleared up front because the update code only ever sets the button ones. When
// a playback file has run out, nothing is read and held keys stay held.
void IO_Start_Step() {
    std::memset(_IO_KeyPressed, 0, sizeof(_IO_KeyPressed));
    std::memset(_IO_KeyReleased, 0, sizeof(_IO_KeyReleased));
    std::memset(_IO_ButtonPressed, 0, sizeof(_IO_ButtonPressed));
    std::memset(_IO_ButtonReleased, 0, sizeof(_IO_ButtonReleased));
    std::memset(_IO_WheelUp, 0, sizeof(_IO_WheelUp));
    std::memset(_IO_WheelDown, 0, sizeof(_IO_WheelDown));
    if (g_IO_Playback) {
        IO_Playback_Update();
    } else {
        IO_Update();
    }
    if (g_IO_Record) IO_Record();
}

void IO_Update() {
    // Must precede IO_UpdateM, which compares the raw sets and stores them as the previous ones.
    ApplyDoubleTapRule();
    ProcessVirtualKeys();
    IO_UpdateM();
    GamepadUpdateM();
    if (g_pInputSink->m_recording) {
        g_pInputSink->RecordFrame();
    } else if (g_pInputSink->m_playing) {
        g_pInputSink->PlaybackFrame();
    }
}

void IO_UpdateM() {
    if (s_firstUpdate) {
        std::memcpy(l_IO_InputString, _IO_InputString, sizeof(_IO_InputString));
        s_firstUpdate = false;
    }
    std::memset(l_IO_KeysProcessedThisFrame, 0, sizeof(l_IO_KeysProcessedThisFrame));
    _IO_AnySpecialKeysDown = _IO_AnySpecialKeysPressed = _IO_AnySpecialKeysReleased = 0;
    ApplyKeyEvents();
    // The pairs are the Windows virtual key codes of shift, control and alt. They are combined
    // after the events, once both sides are settled.
    CombineModifier(16, 160, 161);
    CombineModifier(17, 162, 163);
    CombineModifier(18, 164, 165);
    std::memcpy(_IO_InputString, l_IO_InputString, sizeof(_IO_InputString));
    SettleButtons();
    // The sign of the accumulated movement is all that counts, and only device 0 has a wheel here;
    // the sum is then used up.
    _IO_WheelUp[0] = l_IO_WheelDelta > 0.0f;
    _IO_WheelDown[0] = l_IO_WheelDelta < 0.0f;
    l_IO_WheelDelta = 0.0f;
}

