#include "audio/audio.h"

bool g_fNoAudio = false;
bool g_AudioThrowOnError = false;

// The audio engine is not part of this build: there is nothing to start, stop or
// report, and the family registers no built-ins.
void Audio_Init() {}
void Audio_Quit() {}
void Audio_EngineReportStatus() {}
void Audio_ThrowOnError(bool on) { g_AudioThrowOnError = on; }
void InitSoundFunctions() {}

void Terminate() { Audio_Quit(); }
