/*
 * Serialises sequences and animation curves into the SEQN and ACRV payloads. A sequence record is
 * written inline from front to back: WriteSequenceRecord calls WriteTrack, which recurses into
 * sub-tracks, and both use WriteKeyframes, whose channels may hold a whole curve. Curve channels
 * take the same form embedded or in ACRV. The key helpers at the end build the word lists that
 * WriteKeyframes later writes out.
 */
#include "sequence_writer.h"

#include "record_lists.h"

namespace vqgame {

namespace {

using Intern = std::function<void(const std::string&)>;

// Writes no channel count; callers put it out just before. Each channel has four leading fields,
// then six floats a point, so two points add twelve floats.
void WriteChannels(Blob& out, const Intern& intern, const std::vector<SeqCurveChannelSpec>& channels) {
    for (const SeqCurveChannelSpec& c : channels) {
        InternedText(out, c.name, intern);
        out.U32(static_cast<uint32_t>(c.type));
        out.U32(static_cast<uint32_t>(c.iterations));
        out.U32(static_cast<uint32_t>(c.points.size()));
        for (const SeqCurvePoint& p : c.points) {
            out.F32(p.x);
            out.F32(p.value);
            out.F32(p.inX);
            out.F32(p.inY);
            out.F32(p.outX);
            out.F32(p.outY);
        }
    }
}

// Starts with 0 and leaves out the curve's name, unlike an ACRV record, which has the name before
// the 0.
void WriteEmbeddedCurve(Blob& out, const Intern& intern, const SeqCurveSpec& c) {
    out.U32(0);
    out.U32(static_cast<uint32_t>(c.channels.size()));
    WriteChannels(out, intern, c.channels);
}

void WriteKeyframes(Blob& out, const Intern& intern, const std::vector<SeqKeyframeSpec>& keys) {
    out.U32(static_cast<uint32_t>(keys.size()));
    for (const SeqKeyframeSpec& k : keys) {
        out.F32(k.time);
        out.F32(k.length);
        out.U32(k.stretch ? 1 : 0);
        out.U32(k.disabled ? 1 : 0);
        out.U32(static_cast<uint32_t>(k.channels.size()));
        for (const SeqChannelSpec& c : k.channels) {
            out.U32(static_cast<uint32_t>(c.channel));
            // No word count is written, so the words given must be exactly those that the key kind
            // calls for.
            for (const SeqWord& w : c.words) {
                switch (w.kind) {
                // Only the low 32 bits are kept; -1 becomes 0xFFFFFFFF.
                case SeqWord::Int: out.U32(static_cast<uint32_t>(w.i)); break;
                case SeqWord::Real: out.F32(w.f); break;
                case SeqWord::Text: InternedText(out, w.text, intern); break;
                // at(0) throws if a Curve word was built without its curve; SeqWord::C puts in
                // exactly one.
                case SeqWord::Curve: WriteEmbeddedCurve(out, intern, w.curve.at(0)); break;
                }
            }
        }
    }
}

bool IsParameterKind(const std::string& kind) {
    return kind == "RealTrack" || kind == "ColourTrack" || kind == "AudioEffectTrack";
}
// A list of exceptions: a kind name not listed here, even an unknown one, gets a keyframe block.
bool HasKeyframes(const std::string& kind) {
    return kind != "ClipMaskTrack" && kind != "ClipMask_Mask" && kind != "ClipMask_Subject" && kind != "GroupTrack";
}

// The three counts come together before any of their lists. Sub-tracks are written whole, with
// their own keyframes, before the keyframes of this track.
void WriteTrack(Blob& out, const Intern& intern, const SeqTrackSpec& t) {
    // The prefix goes only into the text, as in "GMGroupTrack"; the kind tests below compare the
    // bare kind.
    InternedText(out, t.prefix + t.kind, intern);
    InternedText(out, t.name, intern);
    out.U32(static_cast<uint32_t>(t.builtinName));
    out.U32(static_cast<uint32_t>(t.traits));
    out.U32(t.creation ? 1 : 0);
    out.U32(static_cast<uint32_t>(t.modifiers.size()));
    out.U32(static_cast<uint32_t>(t.curves.size()));
    out.U32(static_cast<uint32_t>(t.subTracks.size()));
    for (const auto& [kind, id] : t.modifiers) {
        out.U32(kind);
        // An entry is two words for kind 0 and one word for other kinds.
        if (kind == 0) out.U32(static_cast<uint32_t>(id));
    }
    for (const SeqCurveSpec& c : t.curves) {
        InternedText(out, std::string("VQAnimCurve"), intern);
        WriteEmbeddedCurve(out, intern, c);
    }
    for (const SeqTrackSpec& s : t.subTracks) WriteTrack(out, intern, s);
    // Keyframes given for such a kind are not written, not even a zero count.
    if (!HasKeyframes(t.kind)) return;
    out.Align4();
    // Only parameter kinds have this word, and it comes before the keyframe count.
    if (IsParameterKind(t.kind)) out.U32(static_cast<uint32_t>(t.interpolation));
    WriteKeyframes(out, intern, t.keyframes);
}

}  // namespace

// Messages come before the tracks and moments come last, both in the keyframe form that tracks
// use.
void WriteSequenceRecord(Blob& out, const std::function<void(const std::string&)>& intern, const SeqSequenceSpec& s) {
    InternedText(out, s.name, intern);
    out.U32(static_cast<uint32_t>(s.playbackMode));
    out.F32(s.playbackSpeed);
    out.U32(static_cast<uint32_t>(s.playbackSpeedType));
    out.F32(s.length);
    out.U32(static_cast<uint32_t>(s.xorigin));
    out.U32(static_cast<uint32_t>(s.yorigin));
    out.F32(s.volume);
    out.F32(s.width);
    out.F32(s.height);
    WriteKeyframes(out, intern, s.messages);
    out.U32(static_cast<uint32_t>(s.tracks.size()));
    for (const SeqTrackSpec& t : s.tracks) WriteTrack(out, intern, t);
    out.U32(static_cast<uint32_t>(s.eventFunctions.size()));
    for (const auto& [kind, name] : s.eventFunctions) {
        out.U32(static_cast<uint32_t>(kind));
        InternedText(out, name, intern);
    }
    WriteKeyframes(out, intern, s.moments);
}

void AddSequences(GameWriter& writer, const std::vector<std::optional<SeqSequenceSpec>>& slots) {
    // Captures the slots by copy, so the callback does not rely on the caller's vector.
    writer.AddChunk("SEQN", [slots](Blob& out, const Intern& intern) {
        out.Label("seqn:chunk");
        out.U32(1);
        WriteSlotTable(out, "seqn:", slots);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            const SeqSequenceSpec& s = *slots[i];
            // Must use the prefix given to WriteSlotTable, with the slot's index: empty slots
            // write no record but still use up a number.
            out.Label("seqn:" + std::to_string(i));
            WriteSequenceRecord(out, intern, s);
        }
    });
}

void AddAnimCurves(GameWriter& writer, const std::vector<std::optional<SeqCurveSpec>>& slots) {
    writer.AddChunk("ACRV", [slots](Blob& out, const Intern& intern) {
        out.Label("acrv:chunk");
        out.U32(1);
        WriteSlotTable(out, "acrv:", slots);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            out.Label("acrv:" + std::to_string(i));
            InternedText(out, slots[i]->name, intern);
            out.U32(0);
            out.U32(static_cast<uint32_t>(slots[i]->channels.size()));
            WriteChannels(out, intern, slots[i]->channels);
        }
    });
}

// The count goes first, then the texts: two messages give I(2), T, T, and an empty list gives just
// I(0).
SeqChannelSpec SeqMessageKey(int32_t channel, const std::vector<std::optional<std::string>>& messages) {
    SeqChannelSpec c{channel, {SeqWord::I(static_cast<int64_t>(messages.size()))}};
    for (const auto& m : messages) c.words.push_back(SeqWord::T(m));
    return c;
}

// Same form as a message key, with a count of 0 or 1.
SeqChannelSpec SeqMomentKey(int32_t channel, const std::optional<std::string>& function) {
    if (!function) return SeqChannelSpec{channel, {SeqWord::I(0)}};
    return SeqChannelSpec{channel, {SeqWord::I(1), SeqWord::T(function)}};
}

SeqChannelSpec SeqIntKey(int32_t channel, int32_t value) { return SeqChannelSpec{channel, {SeqWord::I(value)}}; }

// The word after the value says whether a curve follows. curveIndex is written either way, so
// SeqRealKey(0, 1.5f) gives 1.5, 0, -1, and an embedded curve comes fourth.
SeqChannelSpec SeqRealKey(int32_t channel, float value, int32_t curveIndex,
                          const std::optional<SeqCurveSpec>& embedded) {
    SeqChannelSpec c{channel, {SeqWord::F(value), SeqWord::I(embedded ? 1 : 0), SeqWord::I(curveIndex)}};
    if (embedded) c.words.push_back(SeqWord::C(*embedded));
    return c;
}

}  // namespace vqgame
