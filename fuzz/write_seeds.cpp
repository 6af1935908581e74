// Writes the seed inputs of every fuzz target into <folder>/<target>/, from
// the test-data builder's games and code and from small hand-made inputs.
//
//   write_seeds <corpus folder>
#include "harness.h"
#include "image_seeds.h"
#include "sound_seeds.h"

#include "assembler.h"
#include "game_writer.h"
#include "layer_writer.h"
#include "room_writer.h"
#include "ui_layer_writer.h"
#include "font_writer.h"
#include "shader_writer.h"
#include "skeleton_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"
#include "texture_group_writer.h"
#include "tags_writer.h"
#include "path_writer.h"
#include "particle_writer.h"
#include "timeline_writer.h"
#include "sequence_writer.h"
#include "vector_writer.h"

#include "core/stream.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/buffer.h"
#include "vm/global_store.h"
#include "vm/function_registry.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
fs::path g_root;
// One count runs across all targets, so numbers in a single folder can have gaps: main's first
// game goes to game_load as seed-001 and to game_run as seed-002. A new Put call early in main
// renames every seed written after it.
int g_serial = 0;

// Makes the target's folder when it is first needed and writes one file. A file of the same name
// from an earlier run is replaced, while other files already in the folder stay.
void Put(const std::string& target, const std::vector<uint8_t>& bytes) {
    fs::create_directories(g_root / target);
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", ++g_serial);
    std::ofstream out(g_root / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutText(const std::string& target, const std::string& text) {
    Put(target, std::vector<uint8_t>(text.begin(), text.end()));
}

// Appends the low byte first whatever the byte order of the machine: 0x12345678 becomes 78 56 34
// 12.
void U32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Turns assembler text into the plain bytes of its words, with no game around them. The names a
// text may call are bound to fixed numbers here, so a seed that calls another function needs an
// entry in this list too.
std::vector<uint8_t> CodeBytes(const std::string& text) {
    const vqasm::Program p = vqasm::Assemble(text, {{"string_length", 0}, {"user", 100000}});
    std::vector<uint8_t> out;
    for (uint32_t w : p.words) U32(out, w);
    return out;
}

// A game image with a font chunk of the record form of the version: its first
// byte says the form (bit 1: the newer), its second word gives the offset of the
// chunk's payload.
std::vector<uint8_t> FontSeed(int version) {
    vqgame::GameWriter w(version);
    vqgame::FontSpec f = vqgame::FontNamed("fnt_a", "Face", 12);
    // Only V has a pair in its last list, so glyph records both with and without such an entry are
    // in the chunk.
    f.glyphs = {vqgame::Glyph(' ', 0, 0, 0, 0, 4, 0), vqgame::Glyph('A', 1, 1, 6, 8, 7, 0),
                vqgame::Glyph('V', 9, 1, 6, 8, 7, 0, 0, {{'A', -2}})};
    vqgame::AddFonts(w, {f, std::nullopt});
    vqgame::Image image = w.Build();
    image.PutU32(4, image.At("FONT"));
    // Version 17 gives 2 and version 16 gives 0. This is written after Build and changes one byte
    // only: the other three of the first word stay as they were built.
    image.bytes[0] = version > 16 ? 2 : 0;
    return image.bytes;
}

// A game image with page entries and sprites of one record form, its first
// word replaced by the offset of the sprite chunk's payload.
std::vector<uint8_t> SpriteSeed(int version) {
    vqgame::GameWriter w;
    vqgame::AddTexturePages(w, {}, {{.w = 4, .h = 4, .cropWidth = 4, .cropHeight = 4, .originalWidth = 4,
                                     .originalHeight = 4}});
    vqgame::SpriteSpec a = vqgame::SpriteNamed("spr_a", 4, 4);
    a.version = version;
    // One page entry was added above, so frame 0 refers to it and -1 refers to none.
    a.frames = {0, -1};
    // A row of four pixels fits in one byte, high bit first, so four bytes make a mask: 0xF0 sets
    // all four pixels of each row and 0x60 the middle two.
    a.masks = {std::vector<uint8_t>(4, 0xF0), std::vector<uint8_t>(4, 0x60)};
    vqgame::SpriteSpec b = vqgame::SpriteNamed("spr_b", 12, 2);
    b.version = version;
    b.frames = {0};
    // Twelve pixels do not fit in one byte, so these rows cover the case where a mask row spans
    // more than one.
    b.masks = {vqgame::MaskRows({"##....######", "....##......"})};
    // main asks for versions 0 to 3, so only the last of its four seeds carries these ten words.
    if (version >= 3) b.nineSlice = std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    vqgame::AddSprites(w, {a, std::nullopt, b});
    vqgame::Image image = w.Build();
    // At gives the offset in the finished image, so this has to follow Build. It overwrites the
    // word where FORM stood, so the result is an input for the chunk's own target and no longer a
    // game file that can be loaded.
    image.PutU32(0, image.At("SPRT"));
    return image.bytes;
}

// A skeleton sprite: a version 2 record whose skeleton block (version 3)
// carries the test skeleton and one page texture record.
std::vector<uint8_t> SkeletonSpriteSeed() {
    vqgame::GameWriter w;
    vqgame::AddTexturePages(w, {}, {{.w = 64, .h = 32, .cropWidth = 64, .cropHeight = 32, .originalWidth = 64,
                                     .originalHeight = 32}});
    vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_skel", 20, 10);
    s.version = 2;
    s.kind = 2;
    s.collisionKind = 3;
    s.frames = {0};
    // The size in the texture record repeats the 64 by 32 of the page entry above; keep the two in
    // step when either changes.
    s.skeletonBlock = vqgame::SkeletonBlock(3, vqgame::TestSkeletonJson(), vqgame::TestSkeletonAtlas(), {{64, 32, 0}});
    vqgame::AddSprites(w, {s});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("SPRT"));
    return image.bytes;
}

// Vector and SWF-timeline sprites: records whose kind version (the frame count
// word, no entries) is 0, followed by a vector block of one shape with a fringe,
// a line and a gradient, and an SWF block of two characters, a masked frame and
// a run-length mask.
std::vector<uint8_t> VectorSpriteSeed() {
    vqgame::GameWriter w;
    // The same shape serves twice: in the vector block of spr_vec and, copied into a character, in
    // the block of spr_swf. It has to be complete before either copy is made, as later changes
    // would not reach them.
    vqgame::VecShape shape = vqgame::SolidSquare(8, 0xFF336699, true);
    vqgame::VecFill gradient;
    gradient.type = 2;
    gradient.records = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    // Added behind the solid fill the square came with, so the group holds fills of two types.
    shape.groups[0].fills.push_back(gradient);
    shape.groups[0].lines = {0xFF00FF00};
    // An index into the group's lines, which hold one entry, so 0 is the only one that exists.
    shape.groups[0].subShapes[0].lineStyle = 0;
    // Six numbers are three points, (0,0), (8,0) and (8,1), and the triangle list below counts in
    // points: 0, 1, 2 is one thin triangle along the top edge.
    shape.groups[0].subShapes[0].lineVerts = {0, 0, 8, 0, 8, 1};
    shape.groups[0].subShapes[0].lineTris = {0, 1, 2};
    vqgame::VecBlock vb;
    vb.version = 0;
    vb.shapes = {shape};
    vb.maskWidth = vb.maskHeight = 8;
    vb.masks = {{0x87, 0x07}};
    vqgame::SpriteSpec v = vqgame::SpriteNamed("spr_vec", 8, 8);
    v.version = 1;
    v.kind = 3;
    // Despite its name, the field takes whatever block follows the sprite record: vector bytes
    // here, SWF bytes for the sprite below.
    v.skeletonBlock = vqgame::VecBlockBytes(vb);
    vqgame::SwfBlock sb;
    sb.version = 6;
    vqgame::SwfCharacter c;
    c.shape = shape;
    vqgame::SwfCharacter bitmap;
    bitmap.type = 2;
    bitmap.id = 2;
    bitmap.width = bitmap.height = 1;
    // One pixel of four bytes, matching the width and height of 1.
    bitmap.data1 = {1, 2, 3, 4};
    sb.characters = {c, bitmap};
    vqgame::SwfObject mask, inner;
    // In SWF a mask covers the objects above it up to and including its clip depth, so inner, at
    // depth 2, lies just on the limit and is still clipped.
    mask.clipDepth = 2;
    inner.depth = 2;
    // The second frame has no objects, which covers a frame with an empty list.
    sb.frames = {{mask, inner}, {}};
    vqgame::SpriteSpec f = vqgame::SpriteNamed("spr_swf", 8, 8);
    f.version = 1;
    f.kind = 1;
    f.skeletonBlock = vqgame::SwfBlockBytes(sb);
    vqgame::AddSprites(w, {v, f});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("SPRT"));
    return image.bytes;
}

// Shaders: one with attributes and a blob list, an empty slot, one with its
// fragment text left out.
std::vector<uint8_t> ShaderSeed() {
    vqgame::GameWriter w;
    vqgame::ShaderSpec a;
    a.name = "sh_a";
    a.vertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
    a.fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
    // The vertex text declares only in_Position, so the list names one attribute that the text
    // does not have.
    a.attributes = {"in_Position", "in_Colour0"};
    a.blobList = true;
    // Lengths of three bytes and one byte, so neither blob fills a whole number of 32-bit words.
    a.blobs = {{1, 2, 3}, {4}};
    vqgame::ShaderSpec b;
    b.name = "sh_b";
    b.vertex = a.vertex;
    vqgame::AddShaders(w, {a, std::nullopt, b});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("SHDR"));
    return image.bytes;
}

// Paths straight and smooth, open and closed, and an empty slot.
std::vector<uint8_t> PathSeed() {
    vqgame::GameWriter w;
    vqgame::AddPaths(w, {vqgame::PathSpec{"pth_a", 0, true, 4, {{0, 0, 100}, {64, 0, 50}, {64, 48, 100}}},
                         std::nullopt,
                         vqgame::PathSpec{"pth_b", 1, false, 8, {{0, 0, 100}, {40, 80, 100}, {120, 0, 100}}}});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("PATH"));
    return image.bytes;
}

// Two UI layers: panels with styles, each element kind, a skipped node type.
std::vector<uint8_t> UILayersSeed() {
    vqgame::GameWriter w;
    vqgame::UINodeSpec hud = vqgame::UILayerNode("hud", 1);
    hud.props.flexDirection = 2;
    hud.props.padding[0] = {5, 1};
    vqgame::UINodeSpec panel = vqgame::UIPanelNode(50, 0);
    panel.lengths[1] = {25, 2};
    panel.clip = true;
    panel.flexGrow = 1;
    panel.children = {vqgame::UISpriteNode(0), vqgame::UITextNode(0, "score")};
    // The panel is copied into the list, so its style and children must be set before this line.
    hud.children = {vqgame::UIInstanceNode(0), panel, vqgame::UISequenceNode(0)};
    vqgame::UINodeSpec odd = vqgame::UISpriteNode(0);
    // The node is built as a sprite and only its type is changed, so its contents stay a sprite's.
    // The real sprite after it in view's children is read correctly only if the reader steps over
    // this node by the right length.
    odd.type = 2;
    vqgame::UINodeSpec view = vqgame::UILayerNode("view", 2);
    view.children = {odd, vqgame::UISpriteNode(1)};
    vqgame::AddUILayers(w, {hud, view});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("UILR"));
    return image.bytes;
}

// Emitters of each region shape and distribution, an empty slot, and two systems
// (one of them empty); the second word locates the system chunk.
std::vector<uint8_t> ParticleSeed() {
    vqgame::GameWriter w;
    vqgame::ParticleEmitterSpec a, b;
    a.name = "stream";
    a.w = 40, a.h = 10, a.regionShape = 1, a.distribution = 1;
    b.mode = 1, b.number = 3, b.regionShape = 3, b.distribution = 2, b.startColour = 0x80FF0000u;
    vqgame::AddParticleEmitters(w, {a, std::nullopt, b});
    vqgame::ParticleSystemSpec s;
    s.name = "ps_seed";
    // Emitter 1 is the empty slot added above, so the system refers to two real emitters and to a
    // missing one between them.
    s.emitters = {0, 1, 2};
    vqgame::AddParticleSystems(w, {s, std::nullopt});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("PSEM"));
    image.PutU32(4, image.At("PSYS"));
    return image.bytes;
}

// Curves of each type (an empty slot among them) and two sequences whose tracks
// cover every keyframe kind, nested tracks, a link, modifiers and embedded
// curves; the first two words locate the curve and sequence chunks.
std::vector<uint8_t> SequenceSeed() {
    using vqgame::SeqWord;
    vqgame::GameWriter w;
    vqgame::SeqCurveSpec curve;
    curve.name = "curve_a";
    // The three channels differ in type (0, 1, 2) and in their second number (16, 4, 2). The
    // points of z give four more numbers each, which x and y leave at their defaults.
    curve.channels = {{"x", 0, 16, {{0, 0}, {1, 10}}},
                      {"y", 1, 4, {{0, 0}, {0.5f, 3}, {1, 1}}},
                      {"z", 2, 2, {{0, 0, 0, 0, 0.2f, 1}, {1, 1, -0.2f, 0, 0, 0}}}};
    // The curve fills slots 0 and 2 with the empty one between them, so a reader that loses its
    // place at the gap misreads the last curve.
    vqgame::AddAnimCurves(w, {curve, std::nullopt, curve});
    vqgame::SeqSequenceSpec s;
    s.name = "seq_seed";
    s.length = 30;
    s.messages = {{5, 0, false, false, {vqgame::SeqMessageKey(0, {"msg", std::nullopt})}}};
    s.moments = {{6, 0, false, false, {vqgame::SeqMomentKey(0, "fn")}}};
    s.eventFunctions = {{3, "fn"}};
    // Each track kind is paired with the words one of its keyframes holds. The words differ in
    // number and type from kind to kind, so a new kind needs its own row with the layout its
    // reader expects.
    const std::vector<std::pair<std::string, std::vector<SeqWord>>> kinds = {
            {"GraphicTrack", {SeqWord::I(1)}},
            {"InstanceTrack", {SeqWord::I(2)}},
            {"ParticleTrack", {SeqWord::I(0)}},
            {"SequenceTrack", {SeqWord::I(1)}},
            {"SpriteFramesTrack", {SeqWord::I(3)}},
            {"BoolTrack", {SeqWord::I(1)}},
            {"StringTrack", {SeqWord::T("text")}},
            {"AudioTrack", {SeqWord::I(0), SeqWord::I(-1), SeqWord::I(1)}},
            {"TextTrack", {SeqWord::T("hi"), SeqWord::I(1), SeqWord::I(0), SeqWord::I(0), SeqWord::I(0), SeqWord::I(0)}},
            {"ColourTrack", {SeqWord::I(0xFF00FF00), SeqWord::I(0), SeqWord::I(0)}},
            {"RealTrack", {SeqWord::F(1), SeqWord::I(1), SeqWord::I(-1), SeqWord::C(curve)}},
            {"AudioEffectTrack", {SeqWord::F(0.5f), SeqWord::I(0), SeqWord::I(2)}},
    };
    vqgame::SeqTrackSpec group;
    group.kind = "GroupTrack";
    // Each of the twelve kinds becomes one track under the group with two keyframes: one at 0
    // lasting 10, with its words on channel 0, and one at 10 with length 0 and a flag set, with
    // the same words on channel 1.
    for (const auto& [kind, words] : kinds) {
        vqgame::SeqTrackSpec t;
        t.kind = kind;
        t.name = "position";
        t.keyframes = {{0, 10, false, false, {{0, words}}}, {10, 0, true, false, {{1, words}}}};
        group.subTracks.push_back(t);
    }
    vqgame::SeqTrackSpec linked;
    linked.kind = "GraphicTrack";
    linked.modifiers = {{0, 1}, {1, 0}, {2, 0}};
    linked.curves = {curve};
    linked.keyframes = {{20, 1, false, false, {vqgame::SeqIntKey(0, 4)}}};
    vqgame::SeqTrackSpec mask;
    mask.kind = "ClipMaskTrack";
    // The clip mask track gets two children, which are made empty here and given their kinds
    // below, the mask first and the subject second.
    mask.subTracks = {vqgame::SeqTrackSpec{}, vqgame::SeqTrackSpec{}};
    mask.subTracks[0].kind = "ClipMask_Mask";
    mask.subTracks[1].kind = "ClipMask_Subject";
    s.tracks = {group, linked, mask};
    vqgame::SeqSequenceSpec nested;
    nested.name = "seq_nested";
    vqgame::SeqTrackSpec back;
    back.kind = "SequenceTrack";
    // Value 0 is seq_seed, whose own sequence track holds 1, which is this sequence. The two
    // therefore contain each other, and a reader or player that followed them without a limit
    // would never finish.
    back.keyframes = {{0, 1, false, false, {vqgame::SeqIntKey(0, 0)}}};
    nested.tracks = {back};
    // The order gives the numbers the tracks refer to: seq_seed must be 0 and seq_nested 1 for the
    // cycle between them to close.
    vqgame::AddSequences(w, {s, nested, std::nullopt});
    vqgame::Image image = w.Build();
    image.PutU32(0, image.At("ACRV"));
    image.PutU32(4, image.At("SEQN"));
    return image.bytes;
}

// Builds one of the four whole games that main asks for by number; anything but 0, 1 or 2 gives
// the smallest, a bare header.
std::vector<uint8_t> GameSeeds(int which) {
    vqgame::GameWriter w;
    switch (which) {
    case 0: return fuzz::SmallGame();
    case 1: {  // code only: arithmetic, a loop, a script call, a with-block
        // The script returns its argument plus 1. The loop below keeps its count in global.n and
        // calls it while n is below 10, so it runs ten times, from 0 to 10, and then falls through
        // to a with-block whose body is empty.
        const int user = w.AddCode("vql_Script_user", "push.v arg.argument0\npush.i 1\nconv.i.v\nadd.v.v\nret.v\n");
        w.AddScript("user", user);
        const int init = w.AddCode("vql_GlobalScript_loop",
                                   "push.i 0\nconv.i.v\npop.v.v global.n\n"
                                   "top:\npush.v global.n\npush.i 10\nconv.i.v\ncmp.v.v lt\nbf done\n"
                                   "push.v global.n\ncall.i user #1\npop.v.v global.n\nb top\n"
                                   "done:\npush.i -1\npushenv end\nend:\npopenv end\nexit\n");
        w.AddGlobalScript(init);
        return w.Build().bytes;
    }
    case 2: {  // a room with tile, asset and background layers
        vqgame::RoomSpec room;
        room.name = "rm_layers";
        vqgame::LayerSpec assets;
        assets.name = "Assets";
        assets.id = 5;
        assets.type = 3;
        assets.tiles = {vqgame::LayerTileSpec{}};
        assets.sprites = {vqgame::LayerSpriteSpec{}};
        vqgame::LayerSpec tiles;
        tiles.name = "Tiles";
        tiles.id = 6;
        tiles.type = 4;
        tiles.width = 2;
        tiles.height = 2;
        // Four cells for the two by two layer; the cell count has to follow width times height
        // when the size is changed.
        tiles.cellStream = vqgame::EncodeTilemapCells({1, 1, 2, 0});
        vqgame::LayerSpec effect;
        effect.name = "Fx";
        effect.id = 7;
        effect.type = 6;
        effect.effectType = "_filter_colourise";
        // Three parameter types, 0 to 2, whose values are all stored as text, even the number and
        // the colour.
        effect.effects = {{0, "g_Intensity", "0.25"}, {1, "g_Colour", "0xFF112233"}, {2, "g_Texture", "tex"}};
        room.layerList = {assets, tiles, effect};
        vqgame::AddRoomChunk(w, {room});
        // Lists room 0, the only one added, in the header, which keeps its room list apart from
        // the room chunk.
        w.Header().rooms = {0};
        return w.Build().bytes;
    }
    default: {
        // Eight bytes in all: the tag and a length of 0, so no chunk follows.
        std::vector<uint8_t> empty = {'F', 'O', 'R', 'M'};
        U32(empty, 0);
        return empty;
    }
    }
}

std::vector<uint8_t> DebugSeed() {
    // DBGI: index count, indices, pair count, pairs; INST: names; SCPT: sources.
    auto chunk = [](std::vector<uint8_t>& out, const char* id, const std::vector<uint32_t>& words) {
        out.insert(out.end(), id, id + 4);
        // The length counts the bytes of the words and leaves out the eight of the tag and the
        // length itself: the five words of DBGI give 20.
        U32(out, static_cast<uint32_t>(words.size() * 4));
        for (uint32_t w : words) U32(out, w);
    };
    std::vector<uint8_t> body;
    chunk(body, "DBGI", {1, 0, 2, 0, 1});
    chunk(body, "INST", {1, 0});
    chunk(body, "SCPT", {1, 0});
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
    // The body is 28 bytes for DBGI and 16 each for INST and SCPT, so 60 is written here and the
    // file is 68 bytes long.
    U32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> BufferBytes(IBuffer& buffer) {
    // The position returned here is taken as the number of bytes written, so callers pass a buffer
    // straight after writing to it, and this comes before the second Seek goes back to the start
    // for reading.
    const int end = buffer.Seek(1, 0);
    std::vector<uint8_t> out(static_cast<size_t>(end));
    buffer.Seek(0, 0);
    for (int i = 0; i < end; ++i) {
        RValue v{};
        buffer.Read(1, &v);  // one unsigned byte
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(v.val);
    }
    return out;
}

// Starts the runtime and stops it again, so main calls this with none running. The string value
// and the serialised globals need it, and everything taken from it is freed before the stop.
void ValueSeeds() {
    fuzz::EnsureRuntime();
    std::vector<RValue> values(4);
    values[0].kind = VALUE_REAL;
    values[0].val = 2.5;
    ZZSetString(&values[1], "text");
    values[2].kind = VALUE_INT64;
    values[2].v64 = -7;
    values[3].kind = VALUE_UNDEFINED;
    for (RValue& v : values) {
        // A fresh buffer for each value, so each seed holds exactly one and the target's second
        // read starts at the end of the data.
        IBuffer buffer;
        v.Serialise(&buffer);
        Put("value_deserialise", BufferBytes(buffer));
        FREE_RValue(&v);
    }
    IBuffer globals;
    Variable_Global_Serialise(&globals);
    Put("saved_globals", BufferBytes(globals));
    fuzz::StopRuntime();
}

// Writes the picked function's byte, then each text as a 0, a length byte and its characters, then
// the number as a 1 and its eight bytes. The texts "Hello, world" and "o" with a number give 1 +
// 14 + 3 + 9 = 27 bytes. A text may have at most 255 characters, as its length is one byte.
std::vector<uint8_t> StringCall(uint8_t pick, const std::vector<std::string>& texts, double number) {
    std::vector<uint8_t> out = {pick};
    for (const std::string& t : texts) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    out.push_back(1);
    uint8_t bytes[8];
    std::memcpy(bytes, &number, 8);
    out.insert(out.end(), bytes, bytes + 8);
    return out;
}

std::vector<uint8_t> Compressed(const std::string& text) {
    // compress reads this as the room in the output and replaces it with the length it really
    // used, so the bytes past that length are left out when the block is copied below.
    uLongf length = compressBound(text.size());
    std::vector<uint8_t> z(length);
    compress(z.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    std::vector<uint8_t> out = {4};  // sixteen operations, none past the contents
    U32(out, static_cast<uint32_t>(length));
    out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(length));
    std::vector<uint8_t> ops = {4, 3, 0, 6, 5, 0, 0, 0, 0, 2};
    // Five zero bytes, half the ten of ops, go between the compressed block and the operations.
    // The count follows the size of ops, so a longer list moves its own start.
    out.resize(out.size() + ops.size() / 2, 0);
    out.insert(out.end(), ops.begin(), ops.end());
    return out;
}

// A game with timelines (an empty slot, a moment without an event) and asset tags.
std::vector<uint8_t> TimelineTagSeed() {
    vqgame::GameWriter w;
    const int code = w.AddCode("vql_Script_beat", "exit\n");
    w.AddScript("beat", code);
    // Moment 0 runs the script's code, moment 4 has -1 and so no code, and moment 9 sets the extra
    // flag.
    vqgame::AddTimelines(w, {vqgame::TimelineSpec{"tl_beat", {{0, code}, {4, -1}, {9, 0, true}}}, std::nullopt});
    // The second asset lists its tags in the opposite order to the table, so a reader cannot pass
    // by taking them in table order.
    vqgame::AddTags(w, {"loud", "quiet"}, {{vqgame::TagKey(7, 0), {"loud"}}, {vqgame::TagKey(5, 100000), {"quiet", "loud"}}});
    return w.Build().bytes;
}

}  // namespace

// A game with texture groups (one in the game data, one in page files) and an
// embedded image.
std::vector<uint8_t> TextureGroupSeed() {
    vqgame::GameWriter w;
    vqgame::TexturePageSpec later;
    later.width = later.height = 8;
    vqgame::AddTexturePages(w, {later, later}, {{.w = 4, .h = 4, .cropWidth = 4, .cropHeight = 4,
                                                 .originalWidth = 4, .originalHeight = 4}});
    vqgame::TextureGroupSpec def, level;
    def.name = "Default";
    def.textures = {0};
    level.name = "__ZZ__level";
    level.directory = "pages";
    level.loadType = 1;
    // Only pages 0 and 1 were added, so 1 is real and 7 is past the end: the group mixes a usable
    // page number with one that refers to nothing.
    level.textures = {1, 7};
    level.sprites = {0};
    vqgame::AddTextureGroups(w, {def, level});
    vqgame::AddEmbeddedImages(w, {{"fallbacktexture", 0}});
    return w.Build().bytes;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Put builds every path from this, so it is set before the first seed is made.
    g_root = argv[1];
    fuzz::Setup();
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> game = GameSeeds(i);
        Put("game_load", game);
        Put("game_run", game);
    }
    Put("game_load", TimelineTagSeed());
    Put("game_load", TextureGroupSeed());
    Put("game_run", TimelineTagSeed());
    Put("debug_file", DebugSeed());
    for (int version = 0; version <= 3; ++version) Put("sprite_chunk", SpriteSeed(version));
    Put("sprite_chunk", SkeletonSpriteSeed());
    Put("sprite_chunk", VectorSpriteSeed());
    for (const std::string& json : {vqgame::TestSkeletonJson(), vqgame::TestSkeletonMeshJson(),
                                     vqgame::TestSkeletonDeformJson(), vqgame::TestSkeletonConstraintJson()})
        Put("skeleton_texts", [&json] {
            const std::string atlas = vqgame::TestSkeletonAtlas();
            std::vector<uint8_t> b(atlas.begin(), atlas.end());
            // The zero byte ends the atlas text and the JSON runs from there to the end of the
            // input; neither text has a length written before it.
            b.push_back(0);
            b.insert(b.end(), json.begin(), json.end());
            return b;
        }());
    Put("path_chunk", PathSeed());
    Put("sequence_chunks", SequenceSeed());
    Put("uilr_chunk", UILayersSeed());
    Put("particle_chunks", ParticleSeed());
    for (int version : {16, 17}) Put("font_data", FontSeed(version));
    Put("wav_reader", [] {
        // As wav_reader takes its first byte, 0x03 turns looping on, puts the loop start at 1 *
        // 0.01 and the loop end at 0, and asks for no seek.
        sound_seeds::Bytes b = {0x03};
        const sound_seeds::Bytes w = sound_seeds::Wav(2, 16, 22050, 300);
        b.insert(b.end(), w.begin(), w.end());
        return b;
    }());
    Put("wav_reader", [] {
        // 0x80 leaves looping off and both loop points at 0, and asks for a seek to 3 * 0.37 =
        // 1.11 after the fourth read, if the stream is still open by then.
        sound_seeds::Bytes b = {0x80};
        const sound_seeds::Bytes w = sound_seeds::Wav(1, 8, 11025, 200);
        b.insert(b.end(), w.begin(), w.end());
        return b;
    }());
    for (uint8_t ops : {0x03, 0xC0}) {
        sound_seeds::Bytes b = {ops};
        // The first byte also decides the sound: 0x03 goes with one channel and 0xC0 with two.
        const sound_seeds::Bytes o = sound_seeds::Ogg(ops == 0x03 ? 1 : 2, 3000);
        b.insert(b.end(), o.begin(), o.end());
        Put("ogg_reader", b);
    }
    Put("sond_chunk", sound_seeds::Sond());
    Put("agrp_chunk", sound_seeds::Agrp());
    Put("agrp_chunk", sound_seeds::Audo({sound_seeds::Wav(1, 16, 22050, 100)}));
    Put("audo_chunk", sound_seeds::Audo({sound_seeds::Wav(1, 16, 22050, 100), sound_seeds::Ogg(1, 1500),
                                         sound_seeds::Ogg(2, 1500), sound_seeds::Wav(2, 8, 44100, 64)}));
    // Together the two texts cover both comment signs, spaces around the equals sign, a quoted
    // value and a section without keys.
    PutText("options_ini", "[Windows]\nSleepMargin=10\nfullscreen = \"true\"\n; a comment\n[Linux]\nScale=2\n");
    PutText("options_ini", "# nothing but a comment\n[Empty]\n");
    // Besides plain numbers there are edge cases: 9223372036854775808 is 2 to the 63rd, one more
    // than a signed 64-bit integer holds, 1e999 is beyond a double, and "0x" and "." have no
    // digits at all.
    for (const char* t : {"12", "-0x1F", "0b1011", "1_000_000", "-1.5e3", " 7 ", "true", "FALSE", "nan", "inf", "1e999",
                          "9223372036854775808", "0x", "."})
        PutText("text_to_number", t);
    // The four texts are straight-line code, a forward branch over a function call, a with-block
    // whose end jumps back to its body, and a read of an argument with a duplicate and a return.
    for (const std::string& code : {
             std::string("push.i 1\npush.i 2\nadd.i.i\npopz.i\nexit\n"),
             std::string("push.v self.1\npush.d 1\nconv.d.v\ncmp.v.v lt\nbt out\npush.s 0\nconv.s.v\n"
                         "call.i string_length #1\npopz.v\nout:\nexit\n"),
             std::string("push.i -1\npushenv end\nbody:\npush.v self.1\npopz.v\nend:\npopenv body\nexit\n"),
             std::string("push.v arg.0\ndup.v #0\npopz.v\nret.v\n"),
         })
        Put("predecode", CodeBytes(code));
    // The loop below walks the runtime's function table, so the runtime has to be up before it.
    fuzz::EnsureRuntime();
    int pick = 0;
    for (int32_t i = 0; i < the_numb; ++i) {
        if (the_functions[i].name == nullptr) continue;
        const std::string name = the_functions[i].name;
        // rfind from position 0 matches only at the start, so this keeps names beginning with
        // "string". The name @@string@@ does not begin so and is let in separately.
        if (name.rfind("string", 0) != 0 && name != "@@string@@") continue;
        if (name == "string_foreach") continue;
        // StringCall puts texts before the number, so a call whose first argument is the number
        // needs an empty text list. string_format gets this seed as well as the common one below.
        if (name == "string_format") Put("string_builtins", StringCall(static_cast<uint8_t>(pick), {}, 3.14159));
        Put("string_builtins", StringCall(static_cast<uint8_t>(pick), {"Hello, world", "o"}, 2));
        // Counts only the functions that passed the tests above, so a seed's first byte is a place
        // among those and not in the whole table. Changing a test shifts the number of every
        // function after it, and the target has to choose by the same list.
        ++pick;
    }
    // Stopped here because ValueSeeds starts and stops the runtime for itself.
    fuzz::StopRuntime();
    ValueSeeds();
    Put("memory_stream", Compressed("a compressed block of text"));
    Put("memory_stream", {9, 'A', 'B', '0', '1', 'f', 'f', 6, 5, 0, 0, 0, 0, 3, 0});
    for (const std::vector<uint8_t>& seed : fuzz_seeds::DecoderSeeds()) Put("image_decoders", seed);
    for (const std::vector<uint8_t>& seed : fuzz_seeds::TextureChunkSeeds()) Put("texture_chunks", seed);
    Put("shader_chunk", ShaderSeed());
    return 0;
}
