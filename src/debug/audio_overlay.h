// The audio engine's debug mode switches the overlay's flags; the overlay's
// "Audio" window (VQAudioWindow, overlay_windows.h) draws the main mix and the
// mixing sources.
#pragma once

#include <cstdint>

// The overlay bit of the audio window in GraphicsPerf::ms_DisplayFlags.
constexpr uint32_t kAudioOverlayBit = 0x10u;

// Forgets the window's running signal range and debug-mode note (run end).
void AudioOverlay_Reset();
