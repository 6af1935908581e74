// Native extensions: what name resolution needs of the loaded extension packages.
#pragma once

// Id of the first extension function of that name, searching the loaded packages
// in order; -1 when there is none.
int Extension_Function_GetId(const char* name);

// Calls into native extensions are disabled ("-ext"); kept by the native library layer.
extern bool ExtDisabled;

// Creates the game's native extension classes named in the application's settings.
void SetupExtensions();
// Nothing to set up on this platform.
void SetupAnalytics();
