// The input state: the keyboard (keys 0..255 held, pressed and released this
// step, the last key and character, the keyboard string), ten mouse devices with
// buttons 1..5 and the wheel. The shell feeds raw events into it between steps
// (key events into a queue, raw button sets, positions and the wheel delta);
// once per game step the input step (IO_Start_Step, input.h) settles them into
// the per-step arrays that scripts and the event passes read.
#pragma once

#include <cstdint>

constexpr int kInputDevices = 10;
constexpr int kInputButtons = 5;
constexpr int kInputKeys = 256;
// The keyboard string holds at most this many characters.
constexpr int kInputStringMax = 1024;

// Keyboard, per step.
extern uint8_t _IO_KeyDown[kInputKeys];
extern uint8_t _IO_KeyPressed[kInputKeys];
extern uint8_t _IO_KeyReleased[kInputKeys];
// A key event with code 0 or above 255 went down (down and pressed) or up
// (released) during the current update.
extern uint8_t _IO_AnySpecialKeysDown;
extern uint8_t _IO_AnySpecialKeysPressed;
extern uint8_t _IO_AnySpecialKeysReleased;
extern int32_t _IO_LastKey;
extern int32_t _IO_CurrentKey;
extern uint32_t _IO_LastChar;
// The keyboard string scripts read, and the live copy key events edit; both
// hold at most 1024 code points and a terminating 0.
extern uint32_t _IO_InputString[kInputStringMax + 1];
extern uint32_t l_IO_InputString[kInputStringMax + 1];
extern int32_t g_IO_String_Curr;
extern int32_t _IO_KeyMap[kInputKeys];
extern uint8_t l_IO_KeysProcessedThisFrame[kInputKeys];
extern int32_t l_IO_LastUniqueKey;

// Mouse devices: index device * 5 + (button - 1).
extern uint8_t _IO_ButtonDown[kInputDevices * kInputButtons];
extern uint8_t _IO_ButtonPressed[kInputDevices * kInputButtons];
extern uint8_t _IO_ButtonReleased[kInputDevices * kInputButtons];
extern int32_t _IO_CurrentButton[kInputDevices];
extern int32_t _IO_LastButton[kInputDevices];
extern uint8_t _IO_WheelUp[kInputDevices];
extern uint8_t _IO_WheelDown[kInputDevices];
extern float _IO_WheelX[kInputDevices];
extern float _IO_WheelY[kInputDevices];

// Raw button sets written by the shell: bit (b - 1) while button b is held,
// kRawTouch when the press came from a touch, kRawConverted when the double-tap
// rule turned it into the right button.
constexpr int32_t kRawButtons = 0x1F;
constexpr int32_t kRawTouch = 0x40000000;
constexpr int32_t kRawConverted = static_cast<int32_t>(0x80000000u);
extern int32_t g_DoMouseButton[kInputDevices];
extern int32_t g_DoMouseButton_Last[kInputDevices];

// Window mouse position per device, in window pixels; device 0 also in
// g_MouseX / g_MouseY.
extern int32_t g_MousePosX[kInputDevices];
extern int32_t g_MousePosY[kInputDevices];
extern int32_t g_MouseX;
extern int32_t g_MouseY;
// Wheel movement since the last update (positive up).
extern float l_IO_WheelDelta;

// Double tap as right button.
extern bool g_fDoubleClickAsMbRight;
extern int64_t g_doubleClickThreshold;
extern int32_t g_ClickOnTap;

// ---- keyboard accessors (codes outside 0..255: false, setters ignore) ----
bool IO_Key_Down(int key);
bool IO_Key_Pressed(int key);
bool IO_Key_Released(int key);
void IO_Key_Clear(int key);
int IO_Key_Current_Get();
int IO_Key_Last_Get();
// Stores only 0..255.
void IO_Key_Current_Set(int key);
// Stores any value.
void IO_Key_Last_Set(int key);
uint32_t IO_Char_Last_Get();
// The byte is taken unsigned.
void IO_Char_Last_Set(char c);
// The keyboard string as UTF-8, valid until the next call (never null).
const char* IO_String_Get();
// Decodes at most 1024 characters into the keyboard string and the live copy;
// null empties it.
void IO_String_Set(const char* utf8);
int IO_Keymap_Get(int key);
void IO_Keymap_Set(int key, int value);
void IO_Keymap_Clear();
// The debug overlay's named key for a key code, or 0.
enum class OverlayKey : int {
    None = 0, Backspace, Enter, Escape, PageUp, PageDown, End, Home,
    LeftArrow, UpArrow, RightArrow, DownArrow, Insert, Delete
};
int IO_KeycodeToImGuiKeycode(int key);

// ---- mouse accessors (button 1..5, device 0..9; else false or 0) ----
bool IO_Button_Down(int button, int device);
bool IO_Button_Pressed(int button, int device);
bool IO_Button_Released(int button, int device);
void IO_Button_Clear(int button, int device);
int IO_Button_Current_Get(int device);
int IO_Button_Last_Get(int device);
void IO_Button_Current_Set(int button, int device);
void IO_Button_Last_Set(int button, int device);
bool IO_Wheel_Up(int device);
bool IO_Wheel_Down(int device);
float IO_Wheel_X(int device);
float IO_Wheel_Y(int device);

// ---- feeding ----
// Queues a key event (type 0 down, 1 up) from the hardware keyboard.
void registerRunnerKeyEvent(int type, int key, int ch);
// The same with the source flag given (false for events made by scripts).
void RegisteriOSKeyEvent(int type, int key, int ch, bool fromPlatform);
// Replaces the live string with the on-screen keyboard's whole text.
void registerRunnerKeyboardStringChange(const uint32_t* chars, int count);
// Key events queued and not yet applied.
int IO_KeyQueueLength();

// Hands the text to the on-screen keyboard (the shell's text input); the last
// text handed over is kept for it.
void KeyboardSetUIset(const char* text);
const char* KeyboardGetUIset();

// The debug overlay's part in input; every member null while there is no
// overlay. The overlay installs it.
struct InputOverlayHooks {
    void (*addCharacter)(uint32_t ch) = nullptr;
    void (*addKey)(int overlayKey, bool down) = nullptr;
    bool (*wantsKeyboard)() = nullptr;
    bool (*hasKeyboard)() = nullptr;
    bool (*mouseOver)() = nullptr;
};
extern InputOverlayHooks g_InputOverlayHooks;

// The window mouse position in GUI coordinates. With no GUI transform set up
// yet, GUI coordinates are window coordinates.
float mouse_x_to_gui(float x, float y);
float mouse_y_to_gui(float x, float y);

// The mouse position of the device in room coordinates through the views. With
// no view transform yet, the window position is the room position.
float GR_Window_Views_Mouse_Get_X(int device);
float GR_Window_Views_Mouse_Get_Y(int device);

// The conversions above once the views and the GUI transform exist (the room
// library installs them): a device's position in room coordinates, and a
// window position in GUI coordinates.
struct WindowMouseHooks {
    float (*viewsMouse)(int device, bool wantY) = nullptr;
    float (*guiMouse)(float x, float y, bool wantY) = nullptr;
};
extern WindowMouseHooks g_WindowMouseHooks;

// Forgets every piece of the state above, the queue included (start and end of
// a run, and tests). The key map returns to the identity.
void IO_State_Reset();
// The key event queue: applied in order by the update (input.cpp).
struct KeyEventRecord {
    int32_t type;
    int32_t key;
    uint32_t ch;
    bool fromPlatform;
    KeyEventRecord* next;
};
// Takes the whole queue (it becomes empty) and gives its first record.
KeyEventRecord* IO_TakeKeyQueue();
// Appends a record at the tail of the queue.
void IO_RequeueKeyEvent(KeyEventRecord* record);
// Returns a record to the free list.
void IO_RecycleKeyEvent(KeyEventRecord* record);
