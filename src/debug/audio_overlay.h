// The audio view of the debug overlay: the overlay flags the audio debug mode
// switches, and the view's frame (the mixed signal and the sources' records).
#pragma once

#include <cstdint>

// The overlay bit of the audio view in GraphicsPerf::ms_DisplayFlags.
constexpr uint32_t kAudioOverlayBit = 0x10u;

// Reads what the audio view shows for this frame: the mixed block completed
// last and one record per mixing source. Drawing them waits for the overlay
// frame, which is not built yet: the first frame after the view is switched on
// says so on the console. Answers the number of source records read.
int32_t AudioOverlay_Frame();
// Forgets that the missing drawing was reported (a new run reports it again).
void AudioOverlay_Reset();
