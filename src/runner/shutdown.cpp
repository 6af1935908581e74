/*
 * Stops audio through Audio_Quit and makes std::exit the default process exit.
 */
#include "runner/shutdown.h"

#include "audio/audio.h"

#include <cstdlib>

void Terminate() { Audio_Quit(); }

void (*g_pfnProcessExit)(int status) = std::exit;
