// The audio engine as start-up, shutdown and the game data loader see it.
#pragma once

// Runs with no audio ("-noaudio").
extern bool g_fNoAudio;
// Audio errors are thrown as script errors.
extern bool g_AudioThrowOnError;

// Starts the audio engine; nothing with "-noaudio".
void Audio_Init();
// Stops the audio engine.
void Audio_Quit();
// Stops the audio system; called when a shown error ends the game.
void Terminate();
// Posts the audio system status event.
void Audio_EngineReportStatus();
void Audio_ThrowOnError(bool on);
// Registers the audio built-ins through Function_Add.
void InitSoundFunctions();
