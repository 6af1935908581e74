// The script classes of sequence objects: each set-up routine gives an object its
// class name and the shared prototype that carries its properties.
#pragma once

class CSequence;
class CSequenceBaseTrack;
class CKeyFrameStore;
class Keyframe;
class CTrackKeyBase;
class CCurvePoint;
class CAnimCurveChannel;
class CAnimCurve;
class TrackEvalNode;
class CSequenceInstance;

// A sequence: its properties and the eight event members, each -1.
void SequenceView_SetupSequence(CSequence* s);
// A track: the class of its kind.
void SequenceView_SetupTrack(CSequenceBaseTrack* t);
// A keyframe store: a plain struct with its own "keyframes" property.
void SequenceView_SetupStore(CKeyFrameStore* store);
void SequenceView_SetupKeyframe(Keyframe* k);
// A channel key: the class of its key type.
void SequenceView_SetupKey(CTrackKeyBase* key);
void SequenceView_SetupCurvePoint(CCurvePoint* p);
void SequenceView_SetupCurveChannel(CAnimCurveChannel* c);
void SequenceView_SetupCurve(CAnimCurve* c);
// An evaluation node: "SequenceEvalNode" with its 53 properties.
void SequenceView_SetupEvalNode(TrackEvalNode* node);
// A sequence instance: "SequenceInstance" with its 11 properties.
void SequenceView_SetupInstance(CSequenceInstance* i);
