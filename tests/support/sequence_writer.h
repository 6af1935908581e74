// The sequence ("SEQN") and animation-curve ("ACRV") chunks of the test-data
// builder. A channel record is given as its words after the channel index, so a
// test writes exactly the fields of the key kind it needs.
//
//   vqgame::SeqSequenceSpec s;
//   s.name = "seq_a";
//   s.length = 30;
//   vqgame::SeqTrackSpec t;
//   t.kind = "GraphicTrack";
//   t.keyframes = {{0, 10, false, false, {{0, {vqgame::SeqWord::I(3)}}}}};
//   s.tracks = {t};
//   vqgame::AddSequences(w, {s});
#pragma once

#include "game_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct SeqCurvePoint {
    float x = 0, value = 0, inX = 0, inY = 0, outX = 0, outY = 0;
};
struct SeqCurveChannelSpec {
    std::optional<std::string> name;
    int32_t type = 0;
    int32_t iterations = 16;
    std::vector<SeqCurvePoint> points;
};
struct SeqCurveSpec {
    std::optional<std::string> name;
    std::vector<SeqCurveChannelSpec> channels;
};

// One word of a channel record: an integer, a float, a text offset, or a whole
// embedded curve record.
struct SeqWord {
    enum Kind { Int, Real, Text, Curve } kind = Int;
    int64_t i = 0;
    float f = 0;
    std::optional<std::string> text;
    std::vector<SeqCurveSpec> curve;  // one element for Curve

    static SeqWord I(int64_t v) { return SeqWord{Int, v, 0, std::nullopt, {}}; }
    static SeqWord F(float v) { return SeqWord{Real, 0, v, std::nullopt, {}}; }
    static SeqWord T(std::optional<std::string> t) { return SeqWord{Text, 0, 0, std::move(t), {}}; }
    static SeqWord C(SeqCurveSpec c) { return SeqWord{Curve, 0, 0, std::nullopt, {std::move(c)}}; }
};
struct SeqChannelSpec {
    int32_t channel = 0;
    std::vector<SeqWord> words;
};
struct SeqKeyframeSpec {
    float time = 0;
    float length = 0;
    bool stretch = false;
    bool disabled = false;
    std::vector<SeqChannelSpec> channels;
};
struct SeqTrackSpec {
    std::string kind = "GroupTrack";   // the data kind name; the writer adds the two prefix characters
    std::string prefix = "GM";
    std::optional<std::string> name;
    int32_t builtinName = 0;
    int32_t traits = 0;
    bool creation = false;
    // Modifier entries: {kind, linked track id} (the id only for kind 0).
    std::vector<std::pair<uint32_t, int32_t>> modifiers;
    // Owned resources: embedded curves ("VQAnimCurve").
    std::vector<SeqCurveSpec> curves;
    std::vector<SeqTrackSpec> subTracks;
    int32_t interpolation = 0;
    std::vector<SeqKeyframeSpec> keyframes;
};
struct SeqSequenceSpec {
    std::optional<std::string> name;
    int32_t playbackMode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 0;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    float width = 0, height = 0;
    std::vector<SeqKeyframeSpec> messages;
    std::vector<SeqTrackSpec> tracks;
    std::vector<std::pair<int32_t, std::optional<std::string>>> eventFunctions;
    std::vector<SeqKeyframeSpec> moments;
};

// One sequence record at the blob's end (sprites carry one too).
void WriteSequenceRecord(Blob& out, const std::function<void(const std::string&)>& intern, const SeqSequenceSpec& s);
// Labels: "seqn:chunk" the payload, "seqn:N" the record of slot N.
void AddSequences(GameWriter& writer, const std::vector<std::optional<SeqSequenceSpec>>& slots);
// Labels: "acrv:chunk" the payload, "acrv:N" the record of slot N.
void AddAnimCurves(GameWriter& writer, const std::vector<std::optional<SeqCurveSpec>>& slots);

// Words of common channel records.
SeqChannelSpec SeqMessageKey(int32_t channel, const std::vector<std::optional<std::string>>& messages);
SeqChannelSpec SeqMomentKey(int32_t channel, const std::optional<std::string>& function);
SeqChannelSpec SeqIntKey(int32_t channel, int32_t value);
SeqChannelSpec SeqRealKey(int32_t channel, float value, int32_t curveIndex = -1,
                          const std::optional<SeqCurveSpec>& embedded = std::nullopt);

}  // namespace vqgame
