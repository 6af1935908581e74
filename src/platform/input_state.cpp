#include "platform/input_state.h"

#include <string>

int32_t g_MousePosX[kInputDevices];
int32_t g_MousePosY[kInputDevices];

namespace {

int g_ButtonCurrent[kInputDevices];
int g_ButtonLast[kInputDevices];
int g_KeyCurrent = 0;
int g_KeyLast = 0;
int g_CharLast = 0;
std::string g_KeyboardString;
std::string g_KeyboardUIText;

bool ValidDevice(int device) { return device >= 0 && device < kInputDevices; }
bool ValidButton(int button) { return button >= 1 && button <= 5; }

}  // namespace

int IO_Button_Current_Get(int device) { return ValidDevice(device) ? g_ButtonCurrent[device] : 0; }
int IO_Button_Last_Get(int device) { return ValidDevice(device) ? g_ButtonLast[device] : 0; }

void IO_Button_Current_Set(int button, int device) {
    if (ValidDevice(device) && ValidButton(button)) g_ButtonCurrent[device] = button;
}
void IO_Button_Last_Set(int button, int device) {
    if (ValidDevice(device) && ValidButton(button)) g_ButtonLast[device] = button;
}

int IO_Key_Current_Get() { return g_KeyCurrent; }
int IO_Key_Last_Get() { return g_KeyLast; }
void IO_Key_Current_Set(int key) { g_KeyCurrent = key; }
void IO_Key_Last_Set(int key) { g_KeyLast = key; }

int IO_Char_Last_Get() { return g_CharLast; }
// The byte is taken unsigned, so a lead byte of a multi-byte character gives
// its code 128..255 rather than a negative one.
void IO_Char_Last_Set(char c) { g_CharLast = static_cast<unsigned char>(c); }

const char* IO_String_Get() { return g_KeyboardString.c_str(); }
void IO_String_Set(const char* text) { g_KeyboardString = text != nullptr ? text : ""; }

void KeyboardSetUIset(const char* text) { g_KeyboardUIText = text != nullptr ? text : ""; }
const char* KeyboardGetUIset() { return g_KeyboardUIText.c_str(); }

WindowMouseHooks g_WindowMouseHooks;

float mouse_x_to_gui(float x, float y) {
    return g_WindowMouseHooks.guiMouse != nullptr ? g_WindowMouseHooks.guiMouse(x, y, false) : x;
}
float mouse_y_to_gui(float x, float y) {
    return g_WindowMouseHooks.guiMouse != nullptr ? g_WindowMouseHooks.guiMouse(x, y, true) : y;
}

float GR_Window_Views_Mouse_Get_X(int device) {
    if (g_WindowMouseHooks.viewsMouse != nullptr) return g_WindowMouseHooks.viewsMouse(device, false);
    return ValidDevice(device) ? static_cast<float>(g_MousePosX[device]) : 0.0f;
}
float GR_Window_Views_Mouse_Get_Y(int device) {
    if (g_WindowMouseHooks.viewsMouse != nullptr) return g_WindowMouseHooks.viewsMouse(device, true);
    return ValidDevice(device) ? static_cast<float>(g_MousePosY[device]) : 0.0f;
}

void IO_State_Reset() {
    for (int i = 0; i < kInputDevices; ++i) {
        g_MousePosX[i] = 0;
        g_MousePosY[i] = 0;
        g_ButtonCurrent[i] = 0;
        g_ButtonLast[i] = 0;
    }
    g_KeyCurrent = 0;
    g_KeyLast = 0;
    g_CharLast = 0;
    g_KeyboardString.clear();
    g_KeyboardUIText.clear();
}
