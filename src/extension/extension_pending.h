// Where the extension subsystem takes part in the game start and end: the init
// and final functions of the extension files (extension_call.cpp).
#pragma once

// Run each file's init (final) function, a script "vql_Script_<name>" first;
// false after a script error.
bool Extension_Initialize();
bool Extension_Finalize();
