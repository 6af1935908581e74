// Keyboard, mouse and touch input state.
#pragma once

// The gamepads' part of the input layer: GamepadInitM, GamepadUpdateM, GamepadQuitM.
#include "platform/gamepad.h"

// Forgets the current input (keys, buttons, touches: held, pressed and released),
// so that nothing stays held across an error dialog or a room change.
void IO_Clear();

class IniFile;

// Input recording and playback ("-record", "-playback") and the file they use.
extern bool g_IO_Record;
extern bool g_IO_Playback;
extern char* g_pIO_RecordFileName;

// Clears the input state at start-up.
void IO_Init();
// Shuts the input layer down and closes the record or playback file.
void IO_Quit();
// The input layer's options-file keys: "CLICK_ON_TAP" of "IPAD_OPTIONS".
void IO_Setup(IniFile* ini);
void IO_SetupM(IniFile* ini);
// The input step, once at the start of every game step: clears the pressed and
// released flags and settles the events fed since the last step.
void IO_Start_Step();
void IO_Update();
void IO_UpdateM();
