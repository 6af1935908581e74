// Audio-effect parameter tracks and the effect buses of audio tracks: an
// audio-effect track owns one effect struct placed on its parent audio track's
// bus, its channels drive the effect's (or, for "audioEffect_bus", the bus's)
// parameters, and the audio track's emitters are routed through the bus.
// The structs themselves belong to the audio built-ins, reached through
// `g_AudioEffectBusHooks` (audio/effect_bus_hooks.h).
#pragma once

#include "sequence/sequence_objects.h"

#include <cstdint>
#include <vector>

struct TrackEval;

// Gives the audio-effect track its effect struct once and places it on the
// parent audio track's bus.
void AudioEffectTrack_InstantiateEffect(CSequenceBaseTrack* track);
// Puts the effect in the highest empty slot of the audio track's bus (made when
// the track has none); all eight slots full raises an error and places nothing.
void AudioTrack_PushEffectStruct(CSequenceBaseTrack* audioTrack, ZZObjectBase* effect);
// Makes the bus match the track's audio-effect sub-tracks: the newest in slot 7,
// each older one in the next lower slot, the slots below emptied.
void AudioTrack_UpdateBusLayout(CSequenceBaseTrack* audioTrack);
// The audio track's bus, made (and kept) when it has none; null when the audio
// engine cannot make one.
ZZObjectBase* AudioTrack_EnsureBus(CSequenceBaseTrack* audioTrack);

// Looks channel c of an audio-effect track's samples up at the head: before the
// first sample the value runs from the parameter's default, channel 0 (bypass)
// is never interpolated, and integer parameters are rounded down.
bool AudioEffectTrack_LookUp(CSequenceBaseTrack* track, const std::vector<CurveSample>& samples, int32_t c,
                             float head, float* out);

// Evaluation of one audio-effect sub-track S (built-in names 34 to 45) of an
// evaluated track: every channel i sets parameter i of the target.
void AudioEffectTrack_Evaluate(CSequenceBaseTrack* s, float head, float length, const TrackEval& eval);
