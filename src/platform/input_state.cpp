/*
 * Keeps the keyboard, mouse and wheel arrays and gives range-checked access to them. Key events
 * travel through a linked queue: RegisteriOSKeyEvent takes a record from the free list or the
 * heap, maps its key and appends it; a consumer detaches the whole queue with IO_TakeKeyQueue and
 * hands the records back through IO_RecycleKeyEvent. The keyboard string exists twice:
 * IO_String_Set writes both copies, while an on-screen keyboard change reaches only the live one.
 * Mouse positions go through the window hooks when these are installed and otherwise come back
 * unconverted.
 */
#include "platform/input_state.h"

#include "core/utf8.h"

#include <cstring>
#include <string>

uint8_t _IO_KeyDown[kInputKeys];
uint8_t _IO_KeyPressed[kInputKeys];
uint8_t _IO_KeyReleased[kInputKeys];
uint8_t _IO_AnySpecialKeysDown = 0;
uint8_t _IO_AnySpecialKeysPressed = 0;
uint8_t _IO_AnySpecialKeysReleased = 0;
int32_t _IO_LastKey = 0;
int32_t _IO_CurrentKey = 0;
uint32_t _IO_LastChar = 0;
uint32_t _IO_InputString[kInputStringMax + 1];
uint32_t l_IO_InputString[kInputStringMax + 1];
int32_t g_IO_String_Curr = 0;
int32_t _IO_KeyMap[kInputKeys];
uint8_t l_IO_KeysProcessedThisFrame[kInputKeys];
int32_t l_IO_LastUniqueKey = 0;

uint8_t _IO_ButtonDown[kInputDevices * kInputButtons];
uint8_t _IO_ButtonPressed[kInputDevices * kInputButtons];
uint8_t _IO_ButtonReleased[kInputDevices * kInputButtons];
int32_t _IO_CurrentButton[kInputDevices];
int32_t _IO_LastButton[kInputDevices];
uint8_t _IO_WheelUp[kInputDevices];
uint8_t _IO_WheelDown[kInputDevices];
float _IO_WheelX[kInputDevices];
float _IO_WheelY[kInputDevices];
int32_t g_DoMouseButton[kInputDevices];
int32_t g_DoMouseButton_Last[kInputDevices];
int32_t g_MousePosX[kInputDevices];
int32_t g_MousePosY[kInputDevices];
int32_t g_MouseX = 0;
int32_t g_MouseY = 0;
float l_IO_WheelDelta = 0.0f;
bool g_fDoubleClickAsMbRight = true;
int64_t g_doubleClickThreshold = 300000;
int32_t g_ClickOnTap = 1;

InputOverlayHooks g_InputOverlayHooks;
WindowMouseHooks g_WindowMouseHooks;

namespace {

// An identity key map from program start.
const bool kKeyMapReady = (IO_Keymap_Clear(), true);

// Head and tail are either both null or both set. The free list is a stack linked through the same
// next field, so a record can be on only one list at a time.
KeyEventRecord* s_queueHead = nullptr;
KeyEventRecord* s_queueTail = nullptr;
KeyEventRecord* s_free = nullptr;

// These two strings back the pointers that IO_String_Get and KeyboardGetUIset return, which is why
// they outlive the calls.
std::string s_stringUtf8;
std::string s_keyboardUIText;

bool ValidKey(int key) { return key >= 0 && key < kInputKeys; }
bool ValidDevice(int device) { return device >= 0 && device < kInputDevices; }
bool ValidButton(int button) { return button >= 1 && button <= kInputButtons; }
// Buttons count from 1 but the array from 0: button 2 of device 3 is at 3 * 5 + 1 = 16. Callers
// check both ranges first.
int ButtonIndex(int button, int device) { return device * kInputButtons + (button - 1); }

}  // namespace

bool IO_Key_Down(int key) { return ValidKey(key) && _IO_KeyDown[key] != 0; }
bool IO_Key_Pressed(int key) { return ValidKey(key) && _IO_KeyPressed[key] != 0; }
bool IO_Key_Released(int key) { return ValidKey(key) && _IO_KeyReleased[key] != 0; }
// Clears only the three flags. The current and last key stay, and an event for this key that is
// still queued is not removed.
void IO_Key_Clear(int key) {
    if (!ValidKey(key)) return;
    _IO_KeyDown[key] = 0;
    _IO_KeyPressed[key] = 0;
    _IO_KeyReleased[key] = 0;
}

int IO_Key_Current_Get() { return _IO_CurrentKey; }
int IO_Key_Last_Get() { return _IO_LastKey; }
void IO_Key_Current_Set(int key) {
    if (ValidKey(key)) _IO_CurrentKey = key;
}
void IO_Key_Last_Set(int key) { _IO_LastKey = key; }

uint32_t IO_Char_Last_Get() { return _IO_LastChar; }
void IO_Char_Last_Set(char c) { _IO_LastChar = static_cast<unsigned char>(c); }

const char* IO_String_Get() {
    s_stringUtf8.clear();
    char buffer[4];
    // utf8_add_char moves the cursor past the bytes it wrote, so cursor - buffer is the length of
    // this character. Four bytes are the longest sequence UTF-8 has.
    for (int i = 0; i < kInputStringMax && _IO_InputString[i] != 0; ++i) {
        char* cursor = buffer;
        utf8_add_char(&cursor, _IO_InputString[i]);
        s_stringUtf8.append(buffer, static_cast<size_t>(cursor - buffer));
    }
    return s_stringUtf8.c_str();
}

void IO_String_Set(const char* utf8) {
    int count = 0;
    if (utf8 != nullptr) {
        const char* cursor = utf8;
        while (count < kInputStringMax && *cursor != '\0') _IO_InputString[count++] = utf8_extract_char(&cursor);
    }
    // count is at most 1024 here, so the terminator fits in the array's extra element.
    _IO_InputString[count] = 0;
    g_IO_String_Curr = count;
    // Without this copy the live string would keep the old text while g_IO_String_Curr already
    // holds the length of the new one.
    std::memcpy(l_IO_InputString, _IO_InputString, sizeof(_IO_InputString));
}

// A code outside the map stands for itself, so a key such as 300 reaches the queue unchanged.
int IO_Keymap_Get(int key) { return ValidKey(key) ? _IO_KeyMap[key] : key; }
void IO_Keymap_Set(int key, int value) {
    // Only the index is checked, not the value: a mapped key may lie outside 0..255, so test it
    // before using it as an index.
    if (ValidKey(key)) _IO_KeyMap[key] = value;
}
void IO_Keymap_Clear() {
    for (int k = 0; k < kInputKeys; ++k) _IO_KeyMap[k] = k;
}

// Covers only editing and navigation keys. The result is the position in OverlayKey, not a key
// code: 37 gives LeftArrow, which is 8, and a key without a case gives 0.
int IO_KeycodeToImGuiKeycode(int key) {
    OverlayKey k = OverlayKey::None;
    switch (key) {
        case 8: k = OverlayKey::Backspace; break;
        case 13: k = OverlayKey::Enter; break;
        case 27: k = OverlayKey::Escape; break;
        case 33: k = OverlayKey::PageUp; break;
        case 34: k = OverlayKey::PageDown; break;
        case 35: k = OverlayKey::End; break;
        case 36: k = OverlayKey::Home; break;
        case 37: k = OverlayKey::LeftArrow; break;
        case 38: k = OverlayKey::UpArrow; break;
        case 39: k = OverlayKey::RightArrow; break;
        case 40: k = OverlayKey::DownArrow; break;
        case 45: k = OverlayKey::Insert; break;
        case 46: k = OverlayKey::Delete; break;
        default: break;
    }
    return static_cast<int>(k);
}

bool IO_Button_Down(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && _IO_ButtonDown[ButtonIndex(button, device)] != 0;
}
bool IO_Button_Pressed(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && _IO_ButtonPressed[ButtonIndex(button, device)] != 0;
}
bool IO_Button_Released(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && _IO_ButtonReleased[ButtonIndex(button, device)] != 0;
}
void IO_Button_Clear(int button, int device) {
    if (!ValidButton(button) || !ValidDevice(device)) return;
    const int i = ButtonIndex(button, device);
    _IO_ButtonDown[i] = 0;
    _IO_ButtonPressed[i] = 0;
    _IO_ButtonReleased[i] = 0;
}
int IO_Button_Current_Get(int device) { return ValidDevice(device) ? _IO_CurrentButton[device] : 0; }
int IO_Button_Last_Get(int device) { return ValidDevice(device) ? _IO_LastButton[device] : 0; }
void IO_Button_Current_Set(int button, int device) {
    // Button 0 fails the range test, so this setter cannot put a device back to "no button";
    // IO_State_Reset does that.
    if (ValidDevice(device) && ValidButton(button)) _IO_CurrentButton[device] = button;
}
void IO_Button_Last_Set(int button, int device) {
    if (ValidDevice(device) && ValidButton(button)) _IO_LastButton[device] = button;
}
bool IO_Wheel_Up(int device) { return ValidDevice(device) && _IO_WheelUp[device] != 0; }
bool IO_Wheel_Down(int device) { return ValidDevice(device) && _IO_WheelDown[device] != 0; }
float IO_Wheel_X(int device) { return ValidDevice(device) ? _IO_WheelX[device] : 0.0f; }
float IO_Wheel_Y(int device) { return ValidDevice(device) ? _IO_WheelY[device] : 0.0f; }

// ---- the key event queue ----

void RegisteriOSKeyEvent(int type, int key, int ch, bool fromPlatform) {
    // Recycled records are used first; the heap is asked only when the free list is empty.
    KeyEventRecord* record = s_free;
    if (record != nullptr) {
        s_free = record->next;
    } else {
        record = new KeyEventRecord;
    }
    record->type = type;
    // The map is applied when the event is queued, so changing it later does not alter waiting
    // events. With 65 mapped to 37, the record carries 37.
    record->key = IO_Keymap_Get(key);
    record->ch = static_cast<uint32_t>(ch);
    record->fromPlatform = fromPlatform;
    // Type 0 is a key going down. This event has not touched _IO_CurrentKey, so the key remembered
    // is the one that was current before it.
    if (type == 0 && l_IO_LastUniqueKey != _IO_CurrentKey) l_IO_LastUniqueKey = _IO_CurrentKey;
    IO_RequeueKeyEvent(record);
}

void registerRunnerKeyEvent(int type, int key, int ch) { RegisteriOSKeyEvent(type, key, ch, true); }

int IO_KeyQueueLength() {
    int n = 0;
    for (KeyEventRecord* r = s_queueHead; r != nullptr; r = r->next) ++n;
    return n;
}

// The caller takes over the whole chain and follows next itself. Events registered meanwhile start
// a new queue and are not seen by that walk.
KeyEventRecord* IO_TakeKeyQueue() {
    KeyEventRecord* head = s_queueHead;
    s_queueHead = nullptr;
    s_queueTail = nullptr;
    return head;
}

void IO_RequeueKeyEvent(KeyEventRecord* record) {
    // The old link is overwritten, so a caller walking a taken chain must read next before it
    // requeues a record.
    record->next = nullptr;
    if (s_queueTail != nullptr) {
        s_queueTail->next = record;
    } else {
        s_queueHead = record;
    }
    s_queueTail = record;
}

// The record must already be off the queue, since its next field now links the free list.
void IO_RecycleKeyEvent(KeyEventRecord* record) {
    record->next = s_free;
    s_free = record;
}

void registerRunnerKeyboardStringChange(const uint32_t* chars, int count) {
    if (chars == nullptr || count < 1) {
        count = 0;
    } else if (count > kInputStringMax) {
        // The string holds at most 1024 characters: the first ones are kept.
        count = kInputStringMax;
    }
    // Only the live copy changes here; _IO_InputString keeps its text.
    for (int i = 0; i < count; ++i) l_IO_InputString[i] = chars[i];
    l_IO_InputString[count] = 0;
    if (count >= 1) {
        // count is already clipped: of 1500 characters 1024 are kept, and the last one is
        // chars[1023]. Its code point also becomes the current key, without the 0..255 limit of
        // IO_Key_Current_Set. Empty input leaves all three values alone.
        const uint32_t last = chars[count - 1];
        _IO_LastChar = last;
        _IO_LastKey = static_cast<int32_t>(last);
        _IO_CurrentKey = static_cast<int32_t>(last);
    }
    g_IO_String_Curr = count;
}

void KeyboardSetUIset(const char* text) { s_keyboardUIText = text != nullptr ? text : ""; }
const char* KeyboardGetUIset() { return s_keyboardUIText.c_str(); }

float mouse_x_to_gui(float x, float y) {
    // The hook takes the whole point and returns one coordinate, chosen by the last argument; that
    // is why both x and y are passed.
    return g_WindowMouseHooks.guiMouse != nullptr ? g_WindowMouseHooks.guiMouse(x, y, false) : x;
}
float mouse_y_to_gui(float x, float y) {
    return g_WindowMouseHooks.guiMouse != nullptr ? g_WindowMouseHooks.guiMouse(x, y, true) : y;
}

float GR_Window_Views_Mouse_Get_X(int device) {
    // An installed hook receives the device number as it came; the range check covers only the
    // fallback.
    if (g_WindowMouseHooks.viewsMouse != nullptr) return g_WindowMouseHooks.viewsMouse(device, false);
    return ValidDevice(device) ? static_cast<float>(g_MousePosX[device]) : 0.0f;
}
float GR_Window_Views_Mouse_Get_Y(int device) {
    if (g_WindowMouseHooks.viewsMouse != nullptr) return g_WindowMouseHooks.viewsMouse(device, true);
    return ValidDevice(device) ? static_cast<float>(g_MousePosY[device]) : 0.0f;
}

// Installed hooks and g_ClickOnTap keep their values.
void IO_State_Reset() {
    std::memset(_IO_KeyDown, 0, sizeof(_IO_KeyDown));
    std::memset(_IO_KeyPressed, 0, sizeof(_IO_KeyPressed));
    std::memset(_IO_KeyReleased, 0, sizeof(_IO_KeyReleased));
    _IO_AnySpecialKeysDown = _IO_AnySpecialKeysPressed = _IO_AnySpecialKeysReleased = 0;
    _IO_LastKey = _IO_CurrentKey = 0;
    _IO_LastChar = 0;
    std::memset(_IO_InputString, 0, sizeof(_IO_InputString));
    std::memset(l_IO_InputString, 0, sizeof(l_IO_InputString));
    g_IO_String_Curr = 0;
    // The map needs the identity, not zeros: a zeroed map would turn each key from 0 to 255 into
    // key 0.
    IO_Keymap_Clear();
    std::memset(l_IO_KeysProcessedThisFrame, 0, sizeof(l_IO_KeysProcessedThisFrame));
    l_IO_LastUniqueKey = 0;
    std::memset(_IO_ButtonDown, 0, sizeof(_IO_ButtonDown));
    std::memset(_IO_ButtonPressed, 0, sizeof(_IO_ButtonPressed));
    std::memset(_IO_ButtonReleased, 0, sizeof(_IO_ButtonReleased));
    for (int d = 0; d < kInputDevices; ++d) {
        _IO_CurrentButton[d] = _IO_LastButton[d] = 0;
        _IO_WheelUp[d] = _IO_WheelDown[d] = 0;
        _IO_WheelX[d] = _IO_WheelY[d] = 0.0f;
        g_DoMouseButton[d] = g_DoMouseButton_Last[d] = 0;
        g_MousePosX[d] = g_MousePosY[d] = 0;
    }
    g_MouseX = g_MouseY = 0;
    l_IO_WheelDelta = 0.0f;
    g_fDoubleClickAsMbRight = true;
    g_doubleClickThreshold = 300000;
    for (KeyEventRecord* r = IO_TakeKeyQueue(); r != nullptr;) {
        // Recycling overwrites next, so it is read first. The records go to the free list for
        // later events instead of being deleted.
        KeyEventRecord* next = r->next;
        IO_RecycleKeyEvent(r);
        r = next;
    }
    s_keyboardUIText.clear();
}
