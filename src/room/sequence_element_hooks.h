// What a sequence element needs from the sequence player, which sits above this
// folder: making the element's sequence instance when its runtime data is built,
// and releasing it when that data is cleaned. Installed by the sequence player;
// null until then.
#pragma once

#include <cstdint>

struct RValue;

class CRoom;
class CLayer;
class CLayerSequenceElement;

// Makes the element's instance; false when none could be made.
extern bool (*g_pfnSequenceElementBuild)(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
// Raises the destroy method of the element's instance (before the element goes).
extern void (*g_pfnSequenceElementDestroyEvent)(CLayerSequenceElement* element);
// Raises the instance's clean-up method and frees the instance.
extern void (*g_pfnSequenceElementClean)(CLayerSequenceElement* element);
// Draws a sequence element in the layer walk.
extern void (*g_pfnDrawLayerSequenceElement)(const float rect[4], CLayer* layer, CLayerSequenceElement* element);

// The playback built-ins of sequence elements, on the element's instance.
enum eSequencePlaybackOp : int32_t {
    eSeqOp_Headpos, eSeqOp_Headdir, eSeqOp_Pause, eSeqOp_Play, eSeqOp_Speedscale, eSeqOp_GetHeadpos,
    eSeqOp_GetHeaddir, eSeqOp_GetSequence, eSeqOp_GetInstance, eSeqOp_IsPaused, eSeqOp_IsFinished,
    eSeqOp_GetSpeedscale, eSeqOp_GetLength,
};
// Runs one of them; the result keeps its default when the element has no instance.
extern void (*g_pfnSequencePlayback)(CLayerSequenceElement* element, int32_t op, RValue* args, RValue& result);
// Makes a "Sequence" layer with one element per listed sequence (a room's
// old-style sequence list, while the room loads).
extern void (*g_pfnBuildRoomSequences)(CRoom* room, const int32_t* indices, int32_t count);
