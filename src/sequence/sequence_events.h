// Sequence events: the queues of broadcast messages, moments and sprite messages
// passed by play heads in one step, their raising, and the event methods a
// sequence struct can define.
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
class Keyframe;

struct SeqEventEntry {
    Keyframe* key;
    int32_t id;                    // element id (messages) or sprite id
    CSequenceInstance* instance;   // moments
};

void HandleMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementID, double fps);
void HandleMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementID, double fps);
void HandleSpriteMessageEvents(CSequence* frames, int32_t id, double fps, float speedScale, float direction,
                               float previous, float position);
void ProcessMessageEvents();
void ProcessMomentEvents();
void ProcessSpriteMessageEvents();
void ResetSpriteMessageEvents();
// Empties the message and moment queues (start of each room update).
void ResetSequenceEventQueues();
int32_t SequenceEvents_MessageCount();
int32_t SequenceEvents_MomentCount();
int32_t SequenceEvents_SpriteMessageCount();

// Calls the event method of the pair on every playing sequence element of the room.
void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype);
// Calls the event method of the pair for one instance (paused and finished too).
void Sequence_HandleInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);
