// The sequence table and the reader of the sequences chunk: sequences with their
// broadcast-message and moment keyframes, tracks with sub-tracks, modifiers,
// owned curves and the keyframes of every track kind. Every offset and count is
// checked against the image before it is used.
#include "sequence/curve_objects.h"
#include "sequence/sequence_manager.h"

#include "core/game_data.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "sprite/sprite_sequence_hooks.h"
#include "vm/function_registry.h"

#include <algorithm>
#include <cstring>

// Slot numbers double as sequence indices, so the methods below empty a slot by nulling it and do
// not erase it: erasing would shift the index of each later sequence.
CSequenceManager g_SequenceManager;
int32_t g_CurrSequenceID = 0;

// ---- the table ----

CSequence* CSequenceManager::GetNewSequence() {
    // A full table is doubled first (0, 1, 2, 4, 8 slots), and resize fills the new slots with
    // null, so the scan below has an empty slot to find. The scan starts at slot 0, so the index
    // of a freed sequence is handed out again before higher ones.
    auto* s = new CSequence();
    if (m_count == static_cast<int32_t>(m_sequences.size()))
        m_sequences.resize(m_sequences.empty() ? 1 : m_sequences.size() * 2);
    for (size_t i = 0; i < m_sequences.size(); ++i) {
        if (m_sequences[i] != nullptr) continue;
        m_sequences[i] = s;
        s->m_index = static_cast<int32_t>(i);
        ++m_count;
        AddGlobalObject(s);
        return s;
    }
    return nullptr;  // left to the collector
}

// Unhooks the sequence without deleting it: the slot becomes null and the global registration
// goes, after which the object lives only as long as something else marks it. A pointer that is
// not in the table leaves the count alone.
void CSequenceManager::FreeSequence(CSequence* sequence) {
    if (sequence == nullptr) return;
    for (CSequence*& slot : m_sequences) {
        if (slot != sequence) continue;
        slot = nullptr;
        --m_count;
        RemoveGlobalObject(sequence);
        return;
    }
}

// Compares addresses without reading through the pointer, so a caller may ask about a sequence
// that has already been destroyed. Null is turned away first because empty slots hold null and
// would match it.
bool CSequenceManager::IsLiveSequence(const CSequence* sequence) const {
    return sequence != nullptr && std::find(m_sequences.begin(), m_sequences.end(), sequence) != m_sequences.end();
}

// Null means either an index outside the table or an empty slot; callers cannot tell the two
// apart.
CSequence* CSequenceManager::GetSequenceFromID(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_sequences.size())) return nullptr;
    return m_sequences[static_cast<size_t>(index)];
}

// A linear, case-sensitive scan; when two sequences share a name, the one in the lowest slot wins.
CSequence* CSequenceManager::GetSequenceFromName(const char* name) const {
    if (name == nullptr) return nullptr;
    for (CSequence* s : m_sequences)
        if (s != nullptr && s->m_name != nullptr && std::strcmp(s->m_name, name) == 0) return s;
    return nullptr;
}

// Each registration has to go before its slot is cleared, since the table holds the pointer needed
// for it. The count returns to 0 together with the size, which GetNewSequence relies on when it
// compares the two.
void CSequenceManager::Clean() {
    for (CSequence*& s : m_sequences) {
        if (s == nullptr) continue;
        RemoveGlobalObject(s);
        s = nullptr;
    }
    m_sequences.clear();
    m_sequences.shrink_to_fit();
    m_count = 0;
}

bool Sequence_Exists(int32_t index) { return g_SequenceManager.GetSequenceFromID(index) != nullptr; }

// The text belongs to the sequence and is gone after its next SetName or its destruction.
const char* Sequence_Name(int32_t index) {
    CSequence* s = g_SequenceManager.GetSequenceFromID(index);
    return s != nullptr ? s->m_name : nullptr;
}

int32_t Sequence_Find(const char* name) {
    CSequence* s = g_SequenceManager.GetSequenceFromName(name);
    return s != nullptr ? s->m_index : -1;
}

// Appends to what `out` already holds; empty slots are skipped, so the indices may have gaps.
void Sequence_List(std::vector<int32_t>& out) {
    for (size_t i = 0; i < g_SequenceManager.m_sequences.size(); ++i)
        if (g_SequenceManager.m_sequences[i] != nullptr) out.push_back(static_cast<int32_t>(i));
}

// ---- reading ----

namespace {

// Deepest nesting of sub-tracks the reader follows; deeper data is refused.
constexpr int kMaxTrackDepth = 64;

// The game data names a linked track by its position in the order in which the
// chunk's tracks are built; the ids of this run's tracks count on from the ids
// taken before the chunk was read (a restart, or tracks made earlier).
int32_t g_LoadTrackIdBase = 0;

// A reader can start past the end, because record offsets come straight from the data; the test
// keeps the unsigned subtraction from wrapping to a huge value.
size_t Left(const SeqReader& r) { return r.pos <= r.length ? r.length - r.pos : 0; }

// A count read from the image that must leave at least `minSize` bytes per entry.
bool CountFits(SeqReader& r, int64_t count, size_t minSize, const char* what) {
    // Dividing the bytes left avoids the overflow that count * minSize could have. With 100 bytes
    // left and 20 per entry, 5 passes and 6 fails. The size is a lower bound, so entries with
    // longer bodies still need the reader's own checks.
    if (r.failed) return false;
    if (count < 0 || static_cast<uint64_t>(count) > Left(r) / minSize) {
        r.Fail(what);
        return false;
    }
    return true;
}

// Reads one channel record of the key class; null when the record does not fit.
CTrackKeyBase* ReadKey(SeqReader& r, int32_t keyType) {
    // The key may come back only partly filled when a later read fails, so callers must test
    // r.failed and not just the pointer.
    CTrackKeyBase* key = SequenceKey_CreateAny(keyType);
    if (key == nullptr) {
        r.Fail("a keyframe list of an unknown kind");
        return nullptr;
    }
    key->m_channel = r.I32();
    switch (keyType) {
    case eSeqKey_Message: {
        const int32_t n = r.I32();
        if (!CountFits(r, n, 4, "a message list does not fit in the game data")) return key;
        std::vector<const char*> messages;
        for (int32_t i = 0; i < n; ++i) messages.push_back(r.Text(r.U32()));
        // SetMessages copies each text, so the list may hold the pointers that r.Text returned.
        static_cast<CMessageEventKey*>(key)->SetMessages(messages);
        break;
    }
    case eSeqKey_Moment: {
        const int32_t n = r.I32();
        if (n >= 1) static_cast<CMomentEventKey*>(key)->m_functionName = Seq_CopyText(r.Text(r.U32()));
        break;
    }
    case eSeqKey_Graphic: static_cast<CGraphicTrackKey*>(key)->m_spriteIndex = r.I32(); break;
    case eSeqKey_Instance: static_cast<CInstanceTrackKey*>(key)->m_objectIndex = r.I32(); break;
    case eSeqKey_Particle: static_cast<CParticleTrackKey*>(key)->m_particleSystemIndex = r.I32(); break;
    case eSeqKey_Sequence: static_cast<CSequenceTrackKey*>(key)->m_sequenceIndex = r.I32(); break;
    case eSeqKey_SpriteFrames: static_cast<CSpriteFramesTrackKey*>(key)->m_imageIndex = r.I32(); break;
    // Only the low byte decides: 0x100 reads as false, 0x101 as true.
    case eSeqKey_Bool: static_cast<CBoolTrackKey*>(key)->m_value = (r.U32() & 0xFF) != 0; break;
    case eSeqKey_String: static_cast<CStringTrackKey*>(key)->m_value = Seq_CopyText(r.Text(r.U32())); break;
    case eSeqKey_Audio: {
        auto* a = static_cast<CAudioTrackKey*>(key);
        a->m_soundIndex = r.I32();
        a->m_emitterIndex = r.I32();
        a->m_playbackMode = r.I32();
        break;
    }
    case eSeqKey_Text: {
        auto* t = static_cast<CTextTrackKey*>(key);
        t->m_text = Seq_CopyText(r.Text(r.U32()));
        t->m_wrap = r.U32() == 1;
        t->m_alignment = r.I32();
        t->m_fontIndex = r.I32();
        t->m_wrapMode = r.I32();
        t->m_origin = r.I32();
        break;
    }
    // These three kinds share one layout: a 4-byte value (an integer for colours, a float for the
    // others), the embedded flag, then a curve index. The curve's own data follows in place only
    // when the flag is non-zero, so skipping the flag would misplace the records after it.
    case eSeqKey_Colour:
    case eSeqKey_Real:
    case eSeqKey_AudioEffect: {
        auto* c = static_cast<CCurveTrackKey*>(key);
        if (keyType == eSeqKey_Colour)
            static_cast<CColorTrackKey*>(key)->m_colour = r.U32();
        else
            static_cast<CRealTrackKey*>(key)->m_value = r.F32();
        c->m_embeddedFlag = static_cast<int32_t>(r.U32());
        c->m_curveIndex = r.I32();
        if (c->m_embeddedFlag != 0 && !r.failed) {
            c->m_embeddedCurve = SequenceRealCurve_Load(r, false);
            if (c->m_embeddedCurve != nullptr) DeterminePotentialRoot(c, c->m_embeddedCurve);
        }
        break;
    }
    default: break;
    }
    return key;
}

// Reads `count` keyframe records into the store. Event keyframes (messages and
// moments) snap a time just short of the sequence's end onto it and have no length.
void ReadKeyframes(SeqReader& r, CKeyFrameStore* store, int32_t keyType, int64_t count, bool events,
                   float sequenceLength) {
    // 20 bytes is the fixed part of a record: time, length, stretch, disabled and channel count, 4
    // bytes each.
    if (!CountFits(r, count, 20, "a keyframe list does not fit in the game data")) return;
    for (int64_t i = 0; i < count && !r.failed; ++i) {
        float time = r.F32();
        float length = r.F32();
        const bool stretch = r.U32() != 0;
        const bool disabled = r.U32() != 0;
        const int32_t channels = r.I32();
        if (!CountFits(r, channels, 4, "a keyframe's channel list does not fit in the game data")) return;
        SeqChannelMap map;
        for (int32_t c = 0; c < channels && !r.failed; ++c) {
            CTrackKeyBase* key = ReadKey(r, keyType);
            // If two records name the same channel, the later one replaces the earlier in the map.
            if (key != nullptr) map[key->m_channel] = key;
        }
        // Leaves before the store is touched, so a keyframe cut short is not added; those read
        // before it stay.
        if (r.failed) return;
        if (events) {
            // With a length of 60, a time of 59.9999 becomes 60, while 59.5 and anything at or
            // beyond 60 stay as they are.
            if (time > sequenceLength - 0.0002f && time < sequenceLength) time = sequenceLength;
            length = 0.0f;
        }
        // A keyframe at a time the store already has is refused; its keys are dropped.
        store->AddKeyframe(time, length, stretch, disabled, map);
    }
}

void ReadTrackKeyframes(SeqReader& r, CSequenceBaseTrack* track) {
    // Key type 0 marks a kind without keyframes; its record has no keyframe part, so nothing is
    // read, not even the alignment.
    const int32_t keyType = SequenceTrack_KeyTypeOf(track->m_type);
    if (keyType == 0) return;
    r.Align4();
    // A linked track's keyframes go to the store at the end of its link chain. A link to a track
    // that is not built yet resolves to nothing here, so the chain ends early at the last track
    // that could be reached.
    CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
    if (track->m_type == eSTT_Real || track->m_type == eSTT_Colour || track->m_type == eSTT_AudioEffect)
        track->m_interpolation = r.I32();
    const uint32_t count = r.U32();
    if (r.failed) return;
    // A chain that ends at a kind without a store keeps the keyframes in the track's own.
    if (store == nullptr) store = track->m_store;
    ReadKeyframes(r, store, keyType, count, false, 0.0f);
}

}  // namespace

CSequenceBaseTrack* SequenceBaseTrack_Load(SeqReader& r, int depth) {
    // Top-level tracks come in at depth 0, so depth 64 is still read and 65 is refused. This
    // bounds the recursion on damaged data.
    if (depth > kMaxTrackDepth) {
        r.Fail("tracks are nested too deeply");
        return nullptr;
    }
    const char* model = r.Text(r.U32());
    const char* name = r.Text(r.U32());
    const int32_t builtin = r.I32();
    const int32_t traits = r.I32();
    const bool creation = r.U32() != 0;
    const uint32_t modifiers = r.U32();
    const uint32_t resources = r.U32();
    const uint32_t subTracks = r.U32();
    if (r.failed) return nullptr;
    // The first two characters of the model text are skipped unchecked and the rest is looked up
    // in the kind table, so any two characters before "RealTrack" give the real track kind.
    const int32_t type = model != nullptr && std::strlen(model) >= 2 ? SequenceTrack_TypeFromName(model + 2) : 0;
    if (type == 0) {
        // The size of an unknown kind's keyframe part is unknown: nothing after it can be read.
        r.Fail("a track names no known track kind");
        return nullptr;
    }
    // The track takes its id here, before its sub-tracks are read, so ids run parent first and
    // then depth first. Links in the data count on that order. From here on a failure returns the
    // partly built track, and the caller has to look at r.failed.
    CSequenceBaseTrack* track = SequenceTrack_Create(type);
    track->SetName(name);
    track->m_builtinName = builtin;
    track->m_traits = traits;
    track->m_creationFlag = creation;
    if (!CountFits(r, modifiers, 4, "a track's modifier list does not fit in the game data")) return track;
    for (uint32_t i = 0; i < modifiers && !r.failed; ++i) {
        const uint32_t kind = r.U32();
        // Only the id is stored, since the target may come later in the chunk. With a base of 10,
        // position 3 becomes id 13, and getLinkedTrack looks it up when asked.
        if (kind == 0)
            track->SetLinkedTrackId(g_LoadTrackIdBase + r.I32());
        else if (kind == 1 || kind == 2)
            track->SetModifier(static_cast<int32_t>(kind), true);
    }
    if (!CountFits(r, resources, 4, "a track's resource list does not fit in the game data")) return track;
    for (uint32_t i = 0; i < resources && !r.failed; ++i) {
        const char* typeName = r.Text(r.U32());
        if (typeName != nullptr && std::strcmp(typeName, "VQAnimCurve") == 0)
            track->AddOwnedResource(SequenceRealCurve_Load(r, true));
    }
    // 32 bytes is the track header read above: eight fields of 4 bytes.
    if (!CountFits(r, subTracks, 32, "a track's sub-track list does not fit in the game data")) return track;
    for (uint32_t i = 0; i < subTracks && !r.failed; ++i) {
        CSequenceBaseTrack* sub = SequenceBaseTrack_Load(r, depth + 1);
        if (sub != nullptr) track->AddSubTrack(sub);
    }
    if (!r.failed) ReadTrackKeyframes(r, track);
    return track;
}

bool LoadSequence(CSequence* sequence, SeqReader& r) {
    if (sequence == nullptr) return false;
    sequence->SetName(r.Text(r.U32()));
    sequence->m_playbackMode = r.I32();
    sequence->m_playbackSpeed = r.F32();
    sequence->m_playbackSpeedType = r.I32();
    // The length has to be known before the event lists are read, because ReadKeyframes snaps
    // event times to it.
    sequence->m_length = r.F32();
    sequence->m_xorigin = static_cast<float>(r.I32());
    sequence->m_yorigin = static_cast<float>(r.I32());
    sequence->m_volume = r.F32();
    sequence->m_width = r.F32();
    sequence->m_height = r.F32();
    const uint32_t messages = r.U32();
    ReadKeyframes(r, sequence->m_messageEvents, eSeqKey_Message, messages, true, sequence->m_length);
    const uint32_t tracks = r.U32();
    if (CountFits(r, tracks, 32, "a sequence's track list does not fit in the game data")) {
        for (uint32_t i = 0; i < tracks && !r.failed; ++i) sequence->AddTrack(SequenceBaseTrack_Load(r, 0));
    }
    const uint32_t functions = r.U32();
    if (CountFits(r, functions, 8, "a sequence's event functions do not fit in the game data")) {
        for (uint32_t i = 0; i < functions && !r.failed; ++i) {
            const int32_t kind = r.I32();
            const char* function = r.Text(r.U32());
            if (function == nullptr || function[0] == '\0') continue;
            // Counts each named function, including those of kind -1 and those that are not found,
            // so the count can exceed the entries in m_eventFunctions. Three names, one of kind -1
            // and one unknown, give a count of 3 and one entry.
            ++sequence->m_eventFunctionCount;
            if (kind == -1) continue;
            int32_t index = -1;
            if (Code_Function_Find(function, &index)) sequence->m_eventFunctions[kind] = index;
        }
    }
    const uint32_t moments = r.U32();
    ReadKeyframes(r, sequence->m_momentEvents, eSeqKey_Moment, moments, true, sequence->m_length);
    return !r.failed;
}

bool Sequence_LoadImage(uint8_t* payload, uint32_t size, uint8_t* base, size_t imageLength) {
    SeqReader r{base, imageLength, static_cast<size_t>(payload - base)};
    if (size < 8) {
        r.Fail("the sequence chunk is too short");
    } else {
        r.U32();
        const uint32_t n = r.U32();
        // The first 8 bytes are a word that is read and dropped, and the count. A chunk of 28
        // bytes has room for (28 - 8) / 4 = 5 offsets. The size test above keeps the subtraction
        // from wrapping.
        if (n > (size - 8) / 4) {
            r.Fail("the list of sequences does not fit in the chunk");
        } else {
            // The old table is dropped only after the header has passed, so a bad header leaves
            // the loaded sequences in place. A bad record further on does not: the sequences read
            // up to it remain in the new table.
            g_SequenceManager.Clean();
            // Must be taken before the first track of the chunk is built, as each new track
            // advances g_CurrTrackID.
            g_LoadTrackIdBase = g_CurrTrackID;
            g_SequenceManager.m_sequences.assign(n, nullptr);
            // Slots with offset 0 stay null but are counted too, so the table passes for full and
            // the next GetNewSequence grows it before scanning.
            g_SequenceManager.m_count = static_cast<int32_t>(n);
            for (uint32_t i = 0; i < n && !r.failed; ++i) {
                const uint32_t offset = ReadSlot(payload, i);
                if (offset == 0) continue;
                auto* s = new CSequence();
                g_SequenceManager.m_sequences[i] = s;
                s->m_index = static_cast<int32_t>(i);
                s->m_loaded = true;
                AddGlobalObject(s);
                // Each record gets its own reader over the whole image, because its offset counts
                // from the image base and not from the chunk.
                SeqReader rec{base, imageLength, offset};
                if (!LoadSequence(s, rec)) r.Fail(rec.error);
            }
            g_CurrSequenceID = static_cast<int32_t>(n);
        }
    }
    if (r.failed) {
        SeqLoadFailed("SEQN", r.error);
        return false;
    }
    return true;
}

bool Sequence_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    return Sequence_LoadImage(payload, size, base, g_nWADFileLength);
}

bool AnimCurve_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base) {
    return AnimCurve_Load(payload, size, base, g_nWADFileLength);
}

// ---- sprite frame sequences ----
// A sprite's own frame sequence: read from the sprite record's sequence offset
// with the same reader, kept outside the sequence table, and handed to the
// collector when the sprite lets it go.
namespace {

// The index of -1 marks a sequence that has no slot in the table. On failure the registration is
// withdrawn, the origins are left unwritten and null is returned, with the reason in *error when
// the caller passed one.
CSequence* LoadSpriteSequence(uint32_t offset, float* xorigin, float* yorigin, const char** error) {
    SeqReader r{g_pWADBaseAddress, g_nWADFileLength, offset};
    auto* sequence = new CSequence();
    sequence->m_index = -1;
    sequence->m_loaded = true;
    AddGlobalObject(sequence);
    if (!LoadSequence(sequence, r) || r.failed) {
        if (error != nullptr) *error = r.error != nullptr ? r.error : "the sequence record does not fit";
        RemoveGlobalObject(sequence);
        return nullptr;
    }
    *xorigin = sequence->m_xorigin;
    *yorigin = sequence->m_yorigin;
    return sequence;
}

void ReleaseSpriteSequence(CSequence* sequence) { RemoveGlobalObject(sequence); }

// The constant exists for its initializer: the comma expression sets both hooks while this file's
// globals are being initialized, so no explicit call is needed.
const bool kInstalled = (g_SpriteSequenceHooks.load = &LoadSpriteSequence,
                         g_SpriteSequenceHooks.release = &ReleaseSpriteSequence, true);

}  // namespace
