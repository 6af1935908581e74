// Track evaluation: the sample caches of the parameter tracks (real and colour),
// the evaluation of a track's parameter sub-tracks into a record of values, the
// local transform built from them, and the image index of a sprite-frames track.
#pragma once

#include "graphics/matrices.h"
#include "sequence/sequence_objects.h"
#include "sprite/fonts.h"

#include <cstdint>

// ---- parameter-track caches ----
// Brings the cache up to date and looks up channel c at the head; false (out
// untouched) when the row has no samples.
bool Track_GetCachedChannelVal(CSequenceBaseTrack* track, int32_t c, float head, float length, float* out);
// The value of channel c: a float for real tracks, a packed colour (uint32) of
// channels 0 to 3 for colour tracks. False (out untouched) for a disabled track,
// no keyframes, or a row without samples.
bool Track_GetValue(CSequenceBaseTrack* track, int32_t c, float head, float length, void* out);
void Track_UpdateCachedPoints(CSequenceBaseTrack* track, int32_t c, float length);
// The integral of row c over [from, to].
bool Track_CalculateAnimDistance(CSequenceBaseTrack* track, int32_t c, float from, float to, float* out);

// The image index of a sprite-frames track at the head, -1 when no keyframe gives one.
float SpriteFramesTrack_GetValue(CSequenceBaseTrack* track, float head);

// ---- evaluation ----

struct TrackEval {
    zzMatrix matrix{};
    float lastHeadPosition = -1.0f;
    uint8_t overrideFlags = 0;
    uint64_t keptMask = 0;
    uint64_t setMask = 0;
    float x = 0, y = 0;
    float rotation = 0;
    float scaleX = 1, scaleY = 1;
    float colourMultiply[4] = {1, 1, 1, 1};
    float colourAdd[4] = {0, 0, 0, 0};
    float originX = 0, originY = 0;
    float gain = 1;
    float pitch = 1;
    float falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
    float imageIndex = 0;
    float imageSpeed = 1;
    float animDistance = 0;
    FontEffectParams* textEffects = nullptr;
    // Text tracks: frame size x, y, character, line and paragraph spacing.
    float text[5] = {0, 0, 0, 0, 0};
    // What the player wrote for the node's track kind: the sprite index (graphic),
    // the emitter and sound index (audio), the particle system id, the instance
    // id, or the nested sequence and its id (sequence).
    int32_t kindValue[2] = {0, 0};
    class CSequence* nestedSequence = nullptr;
};

// A node of the evaluated track tree of a playing sequence.
class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    // Sets the matrix to the identity times the record's transform.
    void RebuildMatrix();
    ~TrackEvalNode() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;

    CSequenceBaseTrack* m_track = nullptr;
    TrackEval m_eval;
    // The nested sequence a sequence track's node evaluates.
    CSequence* m_sequence = nullptr;
    TrackEvalNode* m_next = nullptr;
    TrackEvalNode* m_parent = nullptr;
    TrackEvalNode* m_firstChild = nullptr;
};

// Multiplies m on the right by the transform of origin, scale, rotation and position.
void MultiplyTrackMatrix(zzMatrix& m, float x, float y, float scaleX, float scaleY, float rotation, float originX,
                         float originY);
// Evaluates the parameter sub-tracks of the track at the head into the record.
void EvaluateTrack(CSequenceBaseTrack* track, float head, float length, TrackEval& eval, uint32_t flags);
