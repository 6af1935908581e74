// The least input state the script variables read and write: per-device mouse
// buttons and positions, the current and last key, the last character typed and
// the keyboard string. The window and the game view feed it once the input
// layer arrives; until then only scripts and tests write it.
#pragma once

#include <cstdint>

constexpr int kInputDevices = 10;

// Window mouse position per device, in window pixels.
extern int32_t g_MousePosX[kInputDevices];
extern int32_t g_MousePosY[kInputDevices];

// Buttons: the getters give 0 for a device outside 0..9; the setters store only
// buttons 1..5 for devices 0..9 and otherwise do nothing.
int IO_Button_Current_Get(int device);
int IO_Button_Last_Get(int device);
void IO_Button_Current_Set(int button, int device);
void IO_Button_Last_Set(int button, int device);

int IO_Key_Current_Get();
int IO_Key_Last_Get();
void IO_Key_Current_Set(int key);
void IO_Key_Last_Set(int key);

// The last character typed, as a code point.
int IO_Char_Last_Get();
void IO_Char_Last_Set(char c);

// The text typed so far (never null); a null text empties it.
const char* IO_String_Get();
void IO_String_Set(const char* text);

// Hands the text to the on-screen keyboard of the game view. There is no
// on-screen keyboard on this platform yet; the last text handed over is kept.
void KeyboardSetUIset(const char* text);
const char* KeyboardGetUIset();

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

// Forgets every piece of the state above (start and end of a run, and tests).
void IO_State_Reset();
