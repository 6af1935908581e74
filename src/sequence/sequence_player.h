// The per-step playing of sequence elements: evaluating one element (advance,
// playback mode, track walk, event queueing), the walk over a track list with its
// evaluation nodes, and the handlers of graphic, text and nested-sequence tracks.
#pragma once

#include "graphics/matrices.h"
#include "sequence/sequence_instance.h"
#include "sequence/track_eval.h"

#include <cstdint>

class CRoom;
class CLayer;
class CLayerSequenceElement;
struct RValue;

// Evaluates one sequence element; with drawOnly set the head does not move and no
// event is queued (drawing after a change of the element).
void Sequence_EvaluateLayerSequenceElement(CLayerSequenceElement* element, bool drawOnly);

// Walks a track list, evaluating each track into the node in its slot (made on
// first visit) and letting the track's kind act.
void Sequence_HandleUpdateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                 TrackEvalNode** slot, ZZObjectBase* owner, zzMatrix& m,
                                 CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                                 float previousHead, float direction, bool force);

// The index of the keyframe active at the head (-1 none), following the track's
// link chain to the store it plays.
int32_t Sequence_ActiveKey(CSequenceBaseTrack* track, float head, float length, CKeyFrameStore** storeOut = nullptr);
// The channel object of a keyframe: the first present entry of its channel map.
CTrackKeyBase* Sequence_ChannelObject(const Keyframe* key);

// Makes the element's instance (room start, new element) and raises its create
// method; false when no instance could be made.
bool Sequence_BuildElementInstance(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
// Raises the clean-up method of the element's instance and frees it.
void Sequence_CleanElementInstance(CLayerSequenceElement* element);
// The playback built-ins of sequence elements (sequence_playback.cpp).
void Sequence_Playback(CLayerSequenceElement* element, int32_t op, RValue* args, RValue& result);
// Makes a "Sequence" layer at depth 0 with one element per listed sequence that
// exists (a room's old-style sequence list).
void Sequence_BuildRoomSequences(CRoom* room, const int32_t* indices, int32_t count);
