// The tracks that bring things to life while a sequence plays: audio tracks
// (sounds on emitters), instance tracks (object instances driven by the track)
// and particle tracks (particle systems placed by the track).
#pragma once

#include "graphics/matrices.h"
#include "sequence/sequence_instance.h"
#include "sequence/track_eval.h"

class CLayerSequenceElement;

void SequenceTracks_HandleAudio(CSequence* sequence, CSequenceInstance* instance, TrackEval& values,
                                const zzMatrix& m, CSequenceBaseTrack* track, float head, float previousHead,
                                float direction);
void SequenceTracks_HandleInstance(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                   TrackEval& values, const zzMatrix& m, CSequenceBaseTrack* track, float head);
void SequenceTracks_HandleParticle(CSequence* sequence, CSequenceInstance* instance, TrackEval& values,
                                   const zzMatrix& m, CSequenceBaseTrack* track, float head);
