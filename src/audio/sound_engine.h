// The steps that the sound layers (voices, decoding, assets and groups, emitters
// and the listener) take in the engine's start, tick and stop. The engine's
// lifecycle calls them around the device, context and mixer it owns.
#pragma once

#include <cstdint>

// Makes the voices' sources, the decoding queues and threads (thread mode 1:
// threads of their own; 0: driven by SoundEngine_Tick's caller through
// Engine::GetDecodingThreadPool()->TickAll()), the listener, and loads group 0.
// Needs the current mixing context and the mixer.
void SoundEngine_Start(int32_t voiceCount, int threadMode);
// One engine tick: end records, finished decoding tasks, gain ramps, voices whose
// source stopped, emitter and listener positions, and audio groups.
void SoundEngine_Tick();
// Stops every voice and frees the pool, the decoding side, the sources, the
// emitters and the listener; the assets and groups stay until SoundAssets_Clear.
void SoundEngine_Stop();
bool SoundEngine_Running();
// Rebuilds the voice pool for a new voice count: every voice stops, the sources
// and the decoding side are made again; emitters and the listener stay.
void SoundEngine_Restart(int32_t voiceCount, int threadMode);
