// The shell's text from outside: the settings file (key=value lines) read and
// looked up, or the window's typed text given to the keyboard string. The first
// byte picks which.
#include "fuzz_target.h"

#include "platform/input.h"
#include "platform/input_state.h"
#include "platform/shell.h"

#include <cstdlib>
#include <string>

VQ_FUZZ_TARGET(shell_settings) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        Shell_SetSettings(text);
        (void)findOption("ZZLaunchScreenBackgroundRed");
        const size_t eq = text.find('=');
        if (eq != std::string::npos) (void)findOption(text.substr(0, eq).c_str());
    } else {
        Keyboard_TextChanged(text.c_str());
        IO_Start_Step();
        if (g_IO_String_Curr < 0 || g_IO_String_Curr > kInputStringMax) std::abort();
        (void)IO_String_Get();
    }
    Shell_Reset();
    IO_State_Reset();
    return 0;
}
