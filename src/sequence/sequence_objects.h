// The objects a sequence is made of: the common base with change tracking, the
// sequence, keyframe stores with their keyframes and channel keys, and the
// track kinds with their sub-track lists and modifiers. Every one of them is a
// garbage-collected script object.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>
#include <map>
#include <vector>

class CAnimCurve;
struct CurveSample {
    float x;
    float y;
};
class CSequence;
class CSequenceBaseTrack;

// ---- change tracking ----
extern int32_t g_CurrSeqObjChangeIndex;
int32_t GetCurrSeqObjChangeIndex();
int32_t GetNextSeqObjChangeIndex();

// The base of every sequence object.
class CSequenceBaseClass : public ZZObjectBase {
public:
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    // Pulls the change indexes of the objects this one depends on into its own.
    virtual void UpdateDirtiness() {}
    // Whether the object (or something it depends on) changed after `since`.
    virtual bool IsDirty(int32_t since);
    virtual void SetDirty();

    int32_t m_changeIndex = 0;
    int32_t m_refreshIndex = 0;
};

// ---- channel keys ----

// Key classes, numbered by the type codes scripts use to make them.
enum eSeqKeyType : int32_t {
    eSeqKey_Graphic = 1,
    eSeqKey_Audio = 2,
    eSeqKey_Real = 3,
    eSeqKey_Colour = 4,
    eSeqKey_Bool = 5,
    eSeqKey_String = 6,
    eSeqKey_Sequence = 7,
    eSeqKey_SpriteFrames = 13,
    eSeqKey_Instance = 14,
    eSeqKey_Message = 15,
    eSeqKey_Moment = 16,
    eSeqKey_Text = 17,
    eSeqKey_Particle = 18,
    eSeqKey_AudioEffect = 19,
};

class CTrackKeyBase : public CSequenceBaseClass {
public:
    explicit CTrackKeyBase(int32_t keyType);
    ~CTrackKeyBase() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;

    int32_t m_keyType;
    int32_t m_channel = -1;
};

// The key classes whose fields are one integer.
class CGraphicTrackKey : public CTrackKeyBase {
public:
    CGraphicTrackKey() : CTrackKeyBase(eSeqKey_Graphic) {}
    int32_t m_spriteIndex = -1;
};
class CInstanceTrackKey : public CTrackKeyBase {
public:
    CInstanceTrackKey() : CTrackKeyBase(eSeqKey_Instance) {}
    int32_t m_objectIndex = -1;
};
class CParticleTrackKey : public CTrackKeyBase {
public:
    CParticleTrackKey() : CTrackKeyBase(eSeqKey_Particle) {}
    int32_t m_particleSystemIndex = -1;
};
class CSequenceTrackKey : public CTrackKeyBase {
public:
    CSequenceTrackKey() : CTrackKeyBase(eSeqKey_Sequence) {}
    int32_t m_sequenceIndex = -1;
};
class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey() : CTrackKeyBase(eSeqKey_SpriteFrames) {}
    int32_t m_imageIndex = 0;
};
class CBoolTrackKey : public CTrackKeyBase {
public:
    CBoolTrackKey() : CTrackKeyBase(eSeqKey_Bool) {}
    bool m_value = false;
};
class CStringTrackKey : public CTrackKeyBase {
public:
    CStringTrackKey() : CTrackKeyBase(eSeqKey_String) {}
    ~CStringTrackKey() override;
    char* m_value = nullptr;
};
class CAudioTrackKey : public CTrackKeyBase {
public:
    CAudioTrackKey() : CTrackKeyBase(eSeqKey_Audio) {}
    int32_t m_soundIndex = -1;
    int32_t m_emitterIndex = -1;
    int32_t m_playbackMode = 0;
};
class CTextTrackKey : public CTrackKeyBase {
public:
    CTextTrackKey() : CTrackKeyBase(eSeqKey_Text) {}
    ~CTextTrackKey() override;
    char* m_text = nullptr;
    bool m_wrap = false;
    int32_t m_wrapMode = 0;
    // Horizontal alignment in the low byte, vertical above it.
    int32_t m_alignment = 0;
    int32_t m_origin = 0;
    int32_t m_fontIndex = -1;
};
// Colour, real and audio-effect keys: a value and a curve, either embedded (owned
// by the key) or a library curve named by index.
class CCurveTrackKey : public CTrackKeyBase {
public:
    explicit CCurveTrackKey(int32_t keyType) : CTrackKeyBase(keyType) {}
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    // The curve the key's values follow: the embedded one when the flag is set,
    // else the library curve at the index; null when there is none.
    CAnimCurve* GetCurve() const;

    int32_t m_embeddedFlag = 0;
    int32_t m_curveIndex = -1;
    CAnimCurve* m_embeddedCurve = nullptr;
};
class CColorTrackKey : public CCurveTrackKey {
public:
    CColorTrackKey() : CCurveTrackKey(eSeqKey_Colour) {}
    uint32_t m_colour = 0xFFFFFFFFu;
};
class CRealTrackKey : public CCurveTrackKey {
public:
    explicit CRealTrackKey(int32_t keyType = eSeqKey_Real) : CCurveTrackKey(keyType) {}
    float m_value = 0.0f;
};
class CAudioEffectTrackKey : public CRealTrackKey {
public:
    CAudioEffectTrackKey() : CRealTrackKey(eSeqKey_AudioEffect) {}
};
class CMessageEventKey : public CTrackKeyBase {
public:
    CMessageEventKey() : CTrackKeyBase(eSeqKey_Message) {}
    ~CMessageEventKey() override;
    // Takes copies of the texts (null entries stay null).
    void SetMessages(const std::vector<const char*>& messages);
    int32_t m_messageCount = 0;
    char** m_messages = nullptr;
};
class CMomentEventKey : public CTrackKeyBase {
public:
    CMomentEventKey();
    ~CMomentEventKey() override;
    void ReleaseName();
    char* m_functionName = nullptr;
};

// A new key of the class the type code names, or null for an unsupported code
// (the audio-effect class included: scripts cannot make one).
CTrackKeyBase* SequenceKey_Create(int32_t keyType);
// Whether scripts may make keys (and keyframes) of the class the code names.
bool SequenceKey_ScriptMade(int32_t keyType);
// The same, the audio-effect class included (the loader's form).
CTrackKeyBase* SequenceKey_CreateAny(int32_t keyType);

// ---- keyframes and stores ----

using SeqChannelMap = std::map<int32_t, CTrackKeyBase*>;

class Keyframe : public CSequenceBaseClass {
public:
    explicit Keyframe(int32_t keyType);
    ~Keyframe() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void UpdateDirtiness() override;
    // Records the keyframe's references to its channel keys for the collector.
    void ResolveChannelLinkage();

    int32_t m_keyType;
    float m_time = 0.0f;
    float m_length = 0.0f;
    bool m_stretch = false;
    bool m_disabled = false;
    SeqChannelMap m_channels;
};

class IKeyframeStore : public CSequenceBaseClass {
public:
    IKeyframeStore();
    virtual int32_t GetCount() const = 0;
    virtual bool FindKeyframesInRange(int32_t mode, int32_t* starts, int32_t* ends, float stepFactor, float length,
                                      float prev, float cur, float direction, bool endInclusive,
                                      bool wrapped) = 0;
};

class CKeyFrameStore : public IKeyframeStore {
public:
    explicit CKeyFrameStore(int32_t keyType);
    ~CKeyFrameStore() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void UpdateDirtiness() override;
    int32_t GetCount() const override { return m_count; }
    bool FindKeyframesInRange(int32_t mode, int32_t* starts, int32_t* ends, float stepFactor, float length,
                              float prev, float cur, float direction, bool endInclusive, bool wrapped) override;

    // Adds a keyframe that takes over the channel map; false (the map stays the
    // caller's) when a keyframe at exactly that time is present.
    bool AddKeyframe(float time, float length, bool stretch, bool disabled, SeqChannelMap& channels);
    bool FindKeyframeSpan(int32_t& start, int32_t& end, bool endInclusive, float from, float to, float direction,
                          float length) const;

    int32_t m_keyType;
    Keyframe** m_keys = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// The index of the keyframe active at the head, -1 when none.
int32_t FindActiveKeyframe(const CKeyFrameStore* store, float head, float length);
// The same search; without the end rule a head exactly at the sequence's end does
// not find a last keyframe that ends there.
int32_t FindActiveKeyframeIndex(const CKeyFrameStore* store, float head, float length, bool endRule);

// ---- tracks ----

enum eSeqTrackType : int32_t {
    eSTT_Graphic = 1,
    eSTT_Audio = 2,
    eSTT_Real = 3,
    eSTT_Colour = 4,
    eSTT_Bool = 5,
    eSTT_String = 6,
    eSTT_Sequence = 7,
    eSTT_ClipMask = 8,
    eSTT_ClipMask_Mask = 9,
    eSTT_ClipMask_Subject = 10,
    eSTT_Group = 11,
    eSTT_SpriteFrames = 13,
    eSTT_Instance = 14,
    eSTT_Text = 17,
    eSTT_Particle = 18,
    eSTT_AudioEffect = 19,
};

struct CTrackModifier {
    int32_t kind = 0;
    int32_t trackId = -1;                      // kind 0 (linked)
    CSequenceBaseTrack* linked = nullptr;      // cached on first use
};

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    explicit CSequenceBaseTrack(int32_t type);
    ~CSequenceBaseTrack() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;
    void PreFree() override;

    virtual void SetupObject();
    virtual CKeyFrameStore** getKeyframeStoreRef() { return m_store != nullptr ? &m_store : nullptr; }
    virtual CKeyFrameStore* getKeyframeStore() { return m_store; }

    bool visible() const { return !HasModifier(1); }
    bool enabled() const { return !HasModifier(2); }
    void setVisible(bool v) { SetModifier(1, !v); }
    void setEnabled(bool v) { SetModifier(2, !v); }
    bool HasModifier(int32_t kind) const;
    void SetModifier(int32_t kind, bool present);
    void SetLinkedTrackId(int32_t id);
    CSequenceBaseTrack* getLinkedTrack();
    // The track at the end of this one's chain of links (itself when not linked);
    // the chain is followed at most as far as there are tracks, so a cycle ends.
    CSequenceBaseTrack* EndOfLinkChain();
    int32_t getKeyframeCount();
    // Makes the track the newest sub-track, with this track as its parent.
    void AddSubTrack(CSequenceBaseTrack* track);
    void AddOwnedResource(CAnimCurve* curve);
    // Sets the built-in name from the track's name.
    void AssignBuiltinTrackName();
    void SetName(const char* name);

    int32_t m_id;
    int32_t m_type;
    char* m_name = nullptr;
    int32_t m_builtinName = 0;
    int32_t m_traits = 0;
    bool m_creationFlag = false;
    std::vector<CAnimCurve*> m_ownedResources;
    CSequenceBaseTrack* m_parent = nullptr;
    CSequenceBaseTrack* m_newestSub = nullptr;
    CSequenceBaseTrack* m_oldestSub = nullptr;
    std::map<int32_t, CTrackModifier>* m_modifiers = nullptr;
    CSequenceBaseTrack* m_olderSibling = nullptr;
    CSequenceBaseTrack* m_newerSibling = nullptr;
    // Parameter tracks (real, colour, audio effect) only.
    int32_t m_interpolation = 0;
    // The keyed kinds' store; null for clip masks, their parts and groups.
    CKeyFrameStore* m_store = nullptr;
    // Parameter tracks: one row of samples per channel (the sample cache); a row
    // never built has the state -1, else its sample count is its size.
    std::vector<std::vector<struct CurveSample>> m_rows;
    std::vector<int32_t> m_rowBuilt;
    // The audio track's effect bus, the audio-effect track's effect.
    ZZObjectBase* m_bus = nullptr;
    ZZObjectBase* m_effect = nullptr;

private:
    void ReleaseOwned();
};

// A new track of the kind the type code names, or null when the code names none.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type);
// The key class a track kind's store holds, or 0 for the kinds without a store.
int32_t SequenceTrack_KeyTypeOf(int32_t trackType);
// The track kind a data kind name ("GraphicTrack", ...) names, or 0.
int32_t SequenceTrack_TypeFromName(const char* name);

// Every live track by id.
extern std::map<int32_t, CSequenceBaseTrack*> g_SequenceTrackMap;
extern int32_t g_CurrTrackID;

// ---- the sequence ----

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    ~CSequence() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;

    void AddTrack(CSequenceBaseTrack* track);
    void SetName(const char* name);
    // The distinct object indices the sequence's instance tracks name (nested
    // sequences included), in the order of first appearance.
    std::vector<int32_t> GetObjectIDs();
    void GetObjectIDsFromTrack(CSequenceBaseTrack* first, std::vector<int32_t>& ids,
                               std::vector<const CSequence*>& walking);

    int32_t m_index = 0;
    char* m_name = nullptr;
    int32_t m_playbackMode = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    float m_length = 0.0f;
    float m_xorigin = 0.0f;
    float m_yorigin = 0.0f;
    float m_volume = 1.0f;
    float m_width = 0.0f;
    float m_height = 0.0f;
    bool m_loaded = false;
    CKeyFrameStore* m_messageEvents = nullptr;
    CKeyFrameStore* m_momentEvents = nullptr;
    CSequenceBaseTrack* m_newestTrack = nullptr;
    CSequenceBaseTrack* m_oldestTrack = nullptr;
    int32_t m_eventFunctionCount = 0;
    std::map<int32_t, int32_t> m_eventFunctions;
};

// Copies a text with the memory manager (null stays null); FreeText releases it.
char* Seq_CopyText(const char* text);
void Seq_FreeText(char*& text);
