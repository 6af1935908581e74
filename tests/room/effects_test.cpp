// Layer effects: descriptions read from their JSON texts, descriptions made up
// from names, the temporary-surface pool, and whole frames of running rooms
// whose layers carry filters (through one layer, through everything drawn so
// far) and effects stepped once a frame.
#include "golden.h"
#include "room_fixture.h"
#include "room_writer.h"
#include "effect_writer.h"
#include "shader_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "core/array.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/frame_loop.h"
#include "texture/surfaces.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Script errors raised while alive, kept in order.
class ErrorsKept {
public:
    // The list is shared by all objects of this class, so each new one starts by emptying it. The
    // earlier reporter is saved for the destructor to put back.
    ErrorsKept() {
        Messages().clear();
        m_saved = SetErrorReporter([](const char* m) { Messages().push_back(m); });
    }
    ~ErrorsKept() { SetErrorReporter(m_saved); }
    // The reporter is a plain function pointer, so its lambda cannot capture an object. A static
    // list is the one place it can write to.
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> m;
        return m;
    }

private:
    ErrorReporter m_saved;
};

// Values lie packed, 4 bytes each, so value k starts at byte 4 * k. The copy through memcpy avoids
// reading a float from a byte array directly. There is no bounds check: check the count first.
float FloatAt(const EffectValueBuffer& b, int k) {
    float f;
    std::memcpy(&f, b.bytes.data() + 4 * k, 4);
    return f;
}

TEST(EffectInfoTest, DescriptionsReadTheirParameters) {
    EffectInfo info;
    info.SetupFromJson(R"({"name":"_filter_wave","displayname":"Wave","type":"filter","parameters":[
        {"name":"g_Offset","type":"float","elements":2,"defaults":[0.5]},
        {"name":"g_Count","type":"int","elements":1,"default":3,"min":1,"max":[9]},
        {"name":"g_Pattern","type":"sampler","elements":1,"options":"filter|repeat","default":"spr_noise"},
        {"name":"g_Speed","type":"float","elements":1,"options":"filter|repeat","convertValueToTimeModulated":2},
        7,
        {"name":"g_Flags","type":"bool","elements":2,"arraysize":2,"defaults":[true,false,1]},
        {"name":"g_Odd","type":"vec9","elements":1,"default":1}]})");
    EXPECT_EQ(info.name, "_filter_wave");
    EXPECT_EQ(info.displayName, "Wave");
    EXPECT_EQ(info.kind, eEffectKind_Filter);
    // The text names no shader, so the name is derived: the filter's own name plus "_shader".
    EXPECT_EQ(info.shaderOrScriptName, "_filter_wave_shader");
    ASSERT_EQ(info.params.size(), 6u);  // the bare 7 is skipped

    // Two elements but one default: the count follows the elements, and the value not given is
    // filled with 0.
    const EffectParameterInfo& offset = info.params[0];
    EXPECT_EQ(offset.type, eEffectParam_Float);
    ASSERT_EQ(offset.defaults.count, 2);
    EXPECT_EQ(FloatAt(offset.defaults, 0), 0.5f);
    EXPECT_EQ(FloatAt(offset.defaults, 1), 0.0f);

    // A default, minimum or maximum may be a bare number or an array. "min":1 and "max":[9] both
    // end up as one value, and an int is stored as 4 raw bytes.
    const EffectParameterInfo& count = info.params[1];
    ASSERT_EQ(count.defaults.count, 1);
    int32_t three;
    std::memcpy(&three, count.defaults.bytes.data(), 4);
    EXPECT_EQ(three, 3);
    EXPECT_EQ(count.min.count, 1);
    EXPECT_EQ(count.max.count, 1);

    // The options text is split at the bar, so both flags are set. A sampler's default is a sprite
    // name, and Data hands it out as an array of C strings.
    const EffectParameterInfo& pattern = info.params[2];
    EXPECT_TRUE(pattern.repeat);
    EXPECT_TRUE(pattern.filter);
    ASSERT_EQ(pattern.defaults.count, 1);
    EXPECT_STREQ(static_cast<const char* const*>(pattern.defaults.Data(eEffectParam_Sampler))[0], "spr_noise");

    // The parameter gives no default at all, which is recorded as not present. That differs from
    // defaults that are given but too short, which are padded.
    const EffectParameterInfo& speed = info.params[3];
    EXPECT_FALSE(speed.repeat);  // options are read for samplers only
    EXPECT_FALSE(speed.filter);
    EXPECT_EQ(speed.timeModulation, 2.0f);
    EXPECT_FALSE(speed.defaults.present);

    // 2 elements times an array size of 2 make 4 values of one byte each. The number 1 counts as
    // true, and the fourth value, which is not given, becomes 0.
    const EffectParameterInfo& flags = info.params[4];
    ASSERT_EQ(flags.defaults.count, 4);
    EXPECT_EQ(flags.defaults.bytes, (std::vector<uint8_t>{1, 0, 1, 0}));

    // An unknown type does not drop the parameter; it stays in the list at its place.
    EXPECT_EQ(info.params[5].type, eEffectParam_Other);
}

TEST(EffectInfoTest, KindsScriptNamesAndBadText) {
    EffectInfo effect;
    effect.SetupFromJson(R"({"name":"effect_pulse","type":"effect","scriptname":"PulseEffect"})");
    EXPECT_EQ(effect.kind, eEffectKind_Effect);
    EXPECT_EQ(effect.shaderOrScriptName, "PulseEffect");

    // An effect without a script name gets none made up, unlike a filter or an untyped
    // description, which fall back to the name plus "_shader".
    EffectInfo nameless;
    nameless.SetupFromJson(R"({"name":"effect_pulse","type":"effect"})");
    EXPECT_EQ(nameless.kind, eEffectKind_Effect);
    EXPECT_FALSE(nameless.hasShaderOrScriptName);

    EffectInfo untyped;
    untyped.SetupFromJson(R"({"name":"mystery"})");
    EXPECT_EQ(untyped.kind, eEffectKind_None);
    EXPECT_EQ(untyped.shaderOrScriptName, "mystery_shader");

    // Created only here, so the single message expected below can come from nothing but the broken
    // text. The failed parse leaves the description empty.
    ErrorsKept errors;
    EffectInfo broken;
    broken.SetupFromJson("{\"name\": ");
    EXPECT_EQ(ErrorsKept::Messages(), (std::vector<std::string>{"JSON parse error"}));
    EXPECT_TRUE(broken.name.empty());
    EXPECT_TRUE(broken.params.empty());
}

// The name alone decides the kind. "effect_" and "_effect_" give an effect whose script is the
// name itself; "_filter_" gives a filter whose shader is the name plus "_shader".
TEST(EffectInfoTest, UnknownNamesMakeUpADescription) {
    EffectsManager m;
    const EffectInfo* effect = m.GetEffectInfo("effect_glow");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->kind, eEffectKind_Effect);
    EXPECT_EQ(effect->shaderOrScriptName, "effect_glow");
    EXPECT_EQ(m.GetEffectInfo("_effect_glow")->kind, eEffectKind_Effect);
    const EffectInfo* filter = m.GetEffectInfo("_filter_blur");
    EXPECT_EQ(filter->kind, eEffectKind_Filter);
    EXPECT_EQ(filter->shaderOrScriptName, "_filter_blur_shader");
    EXPECT_EQ(filter->name, "_filter_blur");
    // Asked again: the same description.
    EXPECT_EQ(m.GetEffectInfo("_filter_blur"), filter);
    m.Finalise();
}

TEST(EffectInfoTest, TimeModulatedFloatsBecomePhases) {
    struct Case {
        double value;
        float modulation;
        double seconds;
        float want;
    };
    // With modulation 1 the value acts as a rate: 0.5 * 0.5 s = 0.25, and 0.5 * 2.5 s = 1.25, of
    // which the whole part drops out, leaving 0.25. The sign is kept. Modulation 0 returns the
    // value unchanged, whatever the time.
    const Case cases[] = {{0.5, 1.0f, 0.5, 0.25f}, {-0.5, 1.0f, 0.5, -0.25f}, {0.5, 1.0f, 2.5, 0.25f},
                          {0.5, 0.0f, 0.5, 0.5f},  {0.0, 1.0f, 0.5, 0.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Effect_ModulatedValue(c.value, c.modulation, c.seconds), c.want) << c.value << " " << c.seconds;
}

// ---- running rooms ----

constexpr int kSize = 32;

// Shared by the three filter shaders, so each of their fragment parts has to declare the same
// varying v_uv. The attribute names must match the list in ShaderNamed.
const char* kVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "uniform mat4 vq_Matrices[5];\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    gl_Position = vq_Matrices[4] * vec4(in_Position, 1.0);\n"
    "    v_uv = in_TextureCoord;\n"
    "}\n";

// Swaps red and blue (premultiplied colour stays premultiplied).
const char* kSwapFragment =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform sampler2D vq_BaseTexture;\n"
    "void main() { gl_FragColor = texture2D(vq_BaseTexture, v_uv).bgra; }\n";

// Shows its uniforms as a colour: (u_amount, width / 160, texel height * 19.2,
// 1 - premultiply flag).
const char* kProbeFragment =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform float u_amount;\n"
    "uniform vec2 vq_pSurfaceDimensions;\n"
    "uniform vec2 vq_pSurfaceTexelSize;\n"
    "uniform float vq_pPreMultiplyAlpha;\n"
    "void main() {\n"
    "    gl_FragColor = vec4(u_amount, vq_pSurfaceDimensions.x / 160.0, vq_pSurfaceTexelSize.y * 19.2,\n"
    "                        1.0 - vq_pPreMultiplyAlpha);\n"
    "}\n";

// Samples its sprite parameter inside the sprite "spr_back" of the page, and
// shows the sprite's width: (red, green, width / 40, 1).
const char* kPatternFragment =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform sampler2D g_Pattern;\n"
    "uniform vec2 g_PatternDimensions;\n"
    "void main() {\n"
    "    vec4 c = texture2D(g_Pattern, vec2(0.625, 0.125));\n"
    "    gl_FragColor = vec4(c.r, c.g, g_PatternDimensions.x / 40.0, 1.0);\n"
    "}\n";

vqgame::ShaderSpec ShaderNamed(const std::string& name, const char* fragment) {
    vqgame::ShaderSpec s;
    s.name = name;
    s.vertex = kVertex;
    s.fragment = fragment;
    s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    return s;
}

// The buffer must be a whole kSize * kSize RGBA image and the rectangle must lie inside it, as
// nothing is clipped. Pixel (16, 0) starts at byte 64. Alpha is set to 255, so the block is opaque
// while the rest of the page stays transparent.
void Fill(std::vector<uint8_t>& px, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y * kSize + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

// A builtin routine has a fixed signature with no room for a context, so the count is global. A
// test sets it to 0 before it counts.
uint32_t step_calls = 0;
void F_CountStep(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue{};
    result.kind = VALUE_UNDEFINED;
    ++step_calls;
}

// Each test builds its game with StartRoom, runs frames, and then reads pixels back or calls
// builtins by name. StartRoom must succeed first, since the layers, shaders and Run_Room used
// afterwards come from it.
class EffectRoomTest : public CollectorOffTest {
protected:
    void SetUp() override {
        CollectorOffTest::SetUp();
        g_HeadlessGraphics = true;
    }

    // A 32 x 32 room: a blue background layer (depth 300), an assets layer
    // (depth 100) with a 16 x 16 red sprite at (8, 8), and on top the layers the
    // test adds. Shaders "_filter_swap_shader" and "_filter_probe_shader"; the
    // probe's description has u_amount defaulting to 0.2.
    bool StartRoom(std::vector<vqgame::LayerSpec> extra, std::optional<std::string> assetsEffect = std::nullopt) {
        vqgame::GameWriter w;
        w.Header().width = w.Header().height = kSize;
        std::vector<uint8_t> px(kSize * kSize * 4, 0);
        Fill(px, 0, 0, 16, 16, 220, 30, 30);
        // This block is the frame of spr_back. The pattern shader samples the page at (0.625,
        // 0.125), which on a 32 pixel page is pixel (20, 4), inside this block.
        Fill(px, 16, 0, 8, 8, 40, 60, 160);
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(px, kSize, kSize);
        // The two entries are the sprite frames, in order: entry 0 cuts the red block, entry 1 the
        // blue one. The frame numbers given to the sprites below index this list.
        vqgame::AddTexturePages(w, {page},
                                {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}, {16, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}});
        vqgame::SpriteSpec red = vqgame::SpriteNamed("spr_red", 16, 16);
        red.frames = {0};
        vqgame::SpriteSpec back = vqgame::SpriteNamed("spr_back", 8, 8);
        back.frames = {1};
        // The order fixes the sprite indices: spr_red is 0 and spr_back is 1. The layers below and
        // the sampler test rely on these numbers.
        vqgame::AddSprites(w, {red, back});
        vqgame::AddShaders(w, {ShaderNamed("_filter_swap_shader", kSwapFragment),
                               ShaderNamed("_filter_probe_shader", kProbeFragment),
                               ShaderNamed("_filter_pattern_shader", kPatternFragment)});
        // g_Tint has four elements but three defaults, so a new filter reads back 1, 0.5, 0.25, 0.
        // The parameter test counts on that fourth value.
        vqgame::AddEffectDefinitions(
            w, {{"_filter_probe", R"({"name":"_filter_probe","type":"filter","parameters":[
                    {"name":"u_amount","type":"float","elements":1,"default":0.2}]})"},
                {"_filter_pattern", R"({"name":"_filter_pattern","type":"filter","parameters":[
                    {"name":"g_Pattern","type":"sampler","elements":1,"default":"spr_back"}]})"},
                {"_filter_swap", R"({"name":"_filter_swap","type":"filter","parameters":[
                    {"name":"g_Tint","type":"float","elements":4,"defaults":[1,0.5,0.25]}]})"}});
        // No description is written for this name. Its "effect_" prefix makes the manager make one
        // up with the script of the same name, so fx_create finds this script.
        w.AddScript("effect_counter", w.AddCode("vql_Script_effect_counter", "exit"), true);

        vqgame::RoomSpec r;
        r.name = "rm_fx";
        r.width = r.height = kSize;
        vqgame::LayerSpec assets;
        assets.name = "Assets", assets.id = 2, assets.type = 3, assets.depth = 100;
        vqgame::LayerSpriteSpec sprite;
        sprite.sprite = 0, sprite.x = 8, sprite.y = 8;
        assets.sprites = {sprite};
        // The parameter is stored as text, the way room data holds it, and is expected to arrive
        // in the effect as the number 0.75.
        if (assetsEffect) {
            assets.effectType = *assetsEffect;
            assets.effects = {{0, "g_Tint", std::string("0.75")}};
        }
        vqgame::LayerSpec background;
        background.name = "Background", background.id = 4, background.type = 1, background.depth = 300;
        background.background.sprite = 1;
        // The sprite is only 8 x 8. Tiling it both ways covers the whole 32 x 32 room, so any
        // pixel outside the red sprite shows the background colour.
        background.background.htiled = background.background.vtiled = true;
        // The added layers go first, then assets, then background, which runs from front to back
        // when their depths are below 100. Their ids must differ from 2 and 4, which are taken
        // here.
        r.layerList = extra;
        r.layerList.push_back(assets);
        r.layerList.push_back(background);
        vqgame::AddRoomChunk(w, {r});
        w.Header().rooms = {0};
        return StartGame(w);
    }

    // Only name, id and depth matter to the tests: no effect is set, so any filter such a layer
    // starts with comes from its name.
    static vqgame::LayerSpec NamedLayer(const std::string& name, int32_t id, int32_t depth) {
        vqgame::LayerSpec l;
        l.name = name, l.id = id, l.type = 6, l.depth = depth;
        return l;
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) iPad_Process();
    }
    // A frame that is too short gives an empty result, so the comparison fails instead of reading
    // out of bounds. Alpha is left out.
    static std::vector<uint8_t> Pixel(const std::vector<uint8_t>& frame, int x, int y) {
        if (frame.size() < static_cast<size_t>(kSize * kSize * 4)) return {};
        const uint8_t* p = &frame[static_cast<size_t>(y * kSize + x) * 4];
        return {p[0], p[1], p[2]};
    }
    std::vector<uint8_t> Frame() { return golden::ReadFrame(kSize, kSize); }

    // Runs the builtin's routine directly, with no instance as self or other. Only text arguments
    // are released, so an effect object passed in stays usable for later calls. A text or array
    // that comes back belongs to the caller, who frees it.
    static RValue Call(const char* name, std::vector<RValue> args) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        RValue result{};
        if (routine != nullptr) routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        // The arguments are the call's own: texts made for it go with it.
        for (RValue& a : args)
            if (KindOf(a) == VALUE_STRING) FREE_RValue(&a);
        return result;
    }
    // Call releases the text it is given, so make a new one for each call and do not keep it.
    static RValue Text(const char* s) {
        RValue v{};
        ZZCreateString(&v, s);
        return v;
    }
    static RValue Num(double d) {
        RValue v{};
        RValue_SetReal(v, d);
        return v;
    }
    // A value of another kind gives -999. That cannot be mistaken for -1, which the builtins
    // return as a real answer.
    static double Real(const RValue& v) { return KindOf(v) == VALUE_REAL ? v.val : KindOf(v) == VALUE_INT32 ? v.v32 : -999; }
};

TEST_F(EffectRoomTest, SingleLayerFilterRendersItsLayerThroughTheShader) {
    ASSERT_TRUE(StartRoom({}, "_filter_swap")) << ConsoleCapture::All();
    CLayer* assets = CLayerManager::GetLayerFromName(Run_Room, "Assets");
    ASSERT_NE(assets, nullptr);
    // A layer holds only a handle to its effect; the manager turns it into the instance, or null
    // if there is none.
    EffectInstance* e = EffectsManager::GetEffectInstance(assets->m_effect);
    ASSERT_NE(e, nullptr);
    // Room data: the listed parameter replaces the default, and the filter
    // works on its own layer.
    const RValue* tint = e->GetVar("g_Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(KindOf(*tint), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(tint->val, 0.75);
    // 1 because the effect was set on the layer in the room data. An effect that a layer gets
    // through its name has 0 here and covers everything drawn so far.
    EXPECT_EQ(Real(*e->GetVar("vqAffectsSingleLayerOnly")), 1);

    Frames(1);
    std::vector<uint8_t> f = Frame();
    // The sprite covers 8 to 23 in both directions, so (12, 12) lies inside it and the other two
    // points outside. Had the filter reached the background, it would read 160, 60, 40.
    EXPECT_EQ(Pixel(f, 12, 12), (std::vector<uint8_t>{30, 30, 220}));  // the sprite, red and blue swapped
    EXPECT_EQ(Pixel(f, 2, 2), (std::vector<uint8_t>{40, 60, 160}));    // the background below, untouched
    EXPECT_EQ(Pixel(f, 28, 28), (std::vector<uint8_t>{40, 60, 160}));

    // Switched off: the same frame from the next step on, without the filter.
    Call("layer_enable_fx", {Text("Assets"), Num(0)});
    // The query reports the requested state at once, while m_effectEnabled, which drawing follows,
    // takes it over in the next step. Hence the two disagree until a frame has run.
    EXPECT_EQ(Real(Call("layer_fx_is_enabled", {Text("Assets")})), 0);
    EXPECT_TRUE(assets->m_effectEnabled);  // still in force until the step
    Frames(1);
    EXPECT_FALSE(assets->m_effectEnabled);
    f = Frame();
    EXPECT_EQ(Pixel(f, 12, 12), (std::vector<uint8_t>{220, 30, 30}));
}

TEST_F(EffectRoomTest, WholeTargetFilterGetsItsUniforms) {
    // A layer named "filter_probe" gets the "_filter_probe" filter, over
    // everything drawn before it.
    ASSERT_TRUE(StartRoom({NamedLayer("filter_probe", 5, 50)})) << ConsoleCapture::All();
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "filter_probe");
    ASSERT_NE(layer, nullptr);
    EffectInstance* e = EffectsManager::GetEffectInstance(layer->m_effect);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Real(*e->GetVar("vqAffectsSingleLayerOnly")), 0);
    Frames(1);
    // The probe ignores the image beneath it, so sprite and background give the same colour: 0.2 *
    // 255 = 51 and 19.2 / 32 = 0.6, times 255 = 153.
    std::vector<uint8_t> f = Frame();
    // (0.2, 32 / 160, 19.2 / 32, 1) in 8 bits, the same everywhere.
    for (auto [x, y] : {std::pair{0, 0}, {12, 12}, {31, 31}})
        EXPECT_EQ(Pixel(f, x, y), (std::vector<uint8_t>{51, 51, 153})) << x << "," << y;

    // A parameter set by script reaches the shader in the next frame.
    RValue fx = Call("layer_get_fx", {Text("filter_probe")});
    ASSERT_TRUE(EffectsManager::IsRValueAnEffect(fx));
    // The value from layer_get_fx refers to the layer's own effect, so the change shows without
    // setting it on the layer again. Only red moves, to 0.6 * 255 = 153.
    Call("fx_set_parameter", {fx, Text("u_amount"), Num(0.6)});
    Frames(1);
    f = Frame();
    EXPECT_EQ(Pixel(f, 5, 5), (std::vector<uint8_t>{153, 51, 153}));

    // Cleared: the room draws as it is.
    Call("layer_clear_fx", {Text("filter_probe")});
    Frames(1);
    f = Frame();
    EXPECT_EQ(Pixel(f, 12, 12), (std::vector<uint8_t>{220, 30, 30}));
}

TEST_F(EffectRoomTest, SamplerParametersBindTheirSprite) {
    ASSERT_TRUE(StartRoom({NamedLayer("filter_pattern", 5, 50)})) << ConsoleCapture::All();
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "filter_pattern");
    ASSERT_NE(layer, nullptr);
    EffectInstance* e = EffectsManager::GetEffectInstance(layer->m_effect);
    ASSERT_NE(e, nullptr);
    // The description names the sprite "spr_back"; the effect's variable holds the index that name
    // resolves to.
    EXPECT_EQ(Real(*e->GetVar("g_Pattern")), 1);  // the sprite's index
    Frames(1);
    // Red and green come from the blue block of the page. Blue is the sprite's width as the shader
    // sees it, 8 / 40 = 0.2, times 255 = 51.
    EXPECT_EQ(Pixel(Frame(), 12, 12), (std::vector<uint8_t>{40, 60, 51}));
}

TEST_F(EffectRoomTest, AnInstanceOnTwoLayersStepsOncePerFrame) {
    ASSERT_TRUE(StartRoom({NamedLayer("first", 5, 50), NamedLayer("second", 6, 60)})) << ConsoleCapture::All();
    RValue fx = Call("fx_create", {Text("effect_counter")});
    ASSERT_TRUE(EffectsManager::IsRValueAnEffect(fx));
    ZZObjectBase* script = EffectsManager::GetEffectFromRValue(fx);
    ASSERT_NE(script, nullptr);
    // Creating the effect gives its script object this member, although the script's own code does
    // nothing but exit.
    EXPECT_NE(script->FindValue("@@Dispose@@"), nullptr);
    // The frame step looks for a member called "step", so adding a function under that name is
    // enough to have the routine run.
    script->Add("step", JS_SetupFunction(F_CountStep, 0, false), 0u);
    Call("layer_set_fx", {Text("first"), fx});
    // The second layer is addressed by its id, the first by its name, and both get the same
    // object. Three frames must therefore give 3 calls and not 6.
    Call("layer_set_fx", {Num(6), fx});
    step_calls = 0;
    Frames(3);
    EXPECT_EQ(step_calls, 3u);
    // Switched off on one layer: still stepped through the other.
    Call("layer_enable_fx", {Text("first"), Num(0)});
    Frames(1);
    EXPECT_EQ(step_calls, 4u);
    // Off on both: no step from the next step on; hidden layers' effects neither.
    Call("layer_enable_fx", {Text("second"), Num(0)});
    Frames(2);
    EXPECT_EQ(step_calls, 4u);
    Call("layer_enable_fx", {Text("second"), Num(1)});
    // The effect is enabled again but its layer is hidden, so the count staying at 4 comes from
    // visibility alone.
    CLayerManager::GetLayerFromName(Run_Room, "second")->m_visible = false;
    Frames(2);
    EXPECT_EQ(step_calls, 4u);
}

TEST_F(EffectRoomTest, PoolReusesSurfacesOfTheSameSize) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    EffectsManager& m = g_EffectsManager;
    const int32_t a = m.AcquireTempSurface(320, 240);
    // The first surface is still in use, so an equal size is not enough to get it back; only a
    // released one is handed out again.
    const int32_t b = m.AcquireTempSurface(320, 240);
    EXPECT_NE(a, b);
    m.ReleaseTempSurface(a);
    EXPECT_EQ(m.AcquireTempSurface(320, 240), a);
    // This surface is never released. It is the one left in the pool at the end, which shows that
    // ageing leaves surfaces in use alone.
    EXPECT_NE(m.AcquireTempSurface(64, 64), a);
    m.ReleaseTempSurface(a);
    m.ReleaseTempSurface(b);
    // Released surfaces live one frame more, then go.
    m.StepEffectsForRoom(nullptr);
    EXPECT_TRUE(GR_Surface_Exists(a));
    // Stepping with no room has no layers to go through and only ages the pool. After the first
    // step the surface still exists; after two more it is gone.
    m.StepEffectsForRoom(nullptr);
    m.StepEffectsForRoom(nullptr);
    EXPECT_FALSE(GR_Surface_Exists(a));
    EXPECT_FALSE(GR_Surface_Exists(b));
    EXPECT_EQ(m.Pool().size(), 1u);  // the 64 x 64 one, still in use
}

TEST_F(EffectRoomTest, EffectBuiltinsReadAndWriteParameters) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    ErrorsKept errors;
    // The name would need the shader "_filter_missing_shader", which the game lacks. The answer is
    // -1 without a script error, which the empty message list further down confirms.
    EXPECT_EQ(Real(Call("fx_create", {Text("_filter_missing")})), -1);  // no such shader
    RValue fx = Call("fx_create", {Text("_filter_swap")});
    ASSERT_TRUE(EffectsManager::IsRValueAnEffect(fx));

    RValue name = Call("fx_get_name", {fx});
    EXPECT_STREQ(RValue_StringText(name), "_filter_swap");
    FREE_RValue(&name);
    RValue names = Call("fx_get_parameter_names", {fx});
    ASSERT_EQ(KindOf(names), static_cast<uint32_t>(VALUE_ARRAY));
    // Only the described parameter g_Tint is listed; vqAffectsSingleLayerOnly, which the effect
    // also holds, is not.
    EXPECT_EQ(Array_GetLength(names.pRefArray), 1);
    FREE_RValue(&names);

    RValue tint = Call("fx_get_parameter", {fx, Text("g_Tint")});
    ASSERT_EQ(KindOf(tint), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(Array_GetLength(tint.pRefArray), 4);
    EXPECT_EQ(Real(*Array_GetEntry(tint.pRefArray, 1)), 0.5);
    EXPECT_EQ(Real(*Array_GetEntry(tint.pRefArray, 3)), 0);
    FREE_RValue(&tint);

    // Everything after the name becomes the new value as a whole. Three numbers give an array of
    // three; it is not filled up to the four elements of the description.
    Call("fx_set_parameter", {fx, Text("g_Tint"), Num(1), Num(2), Num(3)});
    tint = Call("fx_get_parameter", {fx, Text("g_Tint")});
    ASSERT_EQ(KindOf(tint), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(Array_GetLength(tint.pRefArray), 3);
    EXPECT_EQ(Real(*Array_GetEntry(tint.pRefArray, 2)), 3);
    FREE_RValue(&tint);
    Call("fx_set_parameter", {fx, Text("g_Unknown"), Num(1)});  // ignored, no error
    EXPECT_EQ(Real(Call("fx_get_parameter", {fx, Text("g_Unknown")})), -1);

    RValue all = Call("fx_get_parameters", {fx});
    ASSERT_EQ(KindOf(all), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_STREQ(all.pObj->m_class, "EffectParameterObject");
    ASSERT_NE(all.pObj->m_prototype, nullptr);
    EXPECT_STREQ(all.pObj->m_prototype->m_class, "[[EffectParameterObject]]");
    EXPECT_NE(all.pObj->FindValue("g_Tint"), nullptr);
    // Written back with another value: the struct's members that are parameters.
    RValue zero = Num(0.25);
    // Changing the struct does not touch the effect until fx_set_parameters takes it. One number
    // then replaces the whole array, and "other" is passed over because no parameter has that
    // name.
    all.pObj->Add("g_Tint", zero, VARFLAG_DEFAULT);
    all.pObj->Add("other", zero, VARFLAG_DEFAULT);
    Call("fx_set_parameters", {fx, all});
    EXPECT_EQ(Real(Call("fx_get_parameter", {fx, Text("g_Tint")})), 0.25);
    EXPECT_EQ(Real(Call("fx_get_parameter", {fx, Text("other")})), -1);

    // A filter made by script starts with the single layer setting off, unlike one set in the room
    // data.
    EXPECT_EQ(Real(Call("fx_get_single_layer", {fx})), 0);
    Call("fx_set_single_layer", {fx, Num(1)});
    EXPECT_EQ(Real(Call("fx_get_single_layer", {fx})), 1);

    // An effect without parameters answers -1, not an empty array.
    RValue bare = Call("fx_create", {Text("effect_counter")});
    EXPECT_EQ(Real(Call("fx_get_parameter_names", {bare})), -1);
    EXPECT_EQ(Real(Call("fx_get_parameters", {bare})), -1);
    EXPECT_TRUE(ErrorsKept::Messages().empty());

    // Layers: by name, by id; missing layers answer the defaults.
    EXPECT_EQ(Real(Call("layer_get_fx", {Text("Assets")})), -1);
    Call("layer_set_fx", {Text("Assets"), fx});
    // Set by name and read by id 2, which is the same layer. The equal object pointers show that
    // the layer answers with the very effect it was given.
    RValue held = Call("layer_get_fx", {Num(2)});
    EXPECT_EQ(KindOf(held), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(held.pObj, fx.pObj);
    // The room keeps a list of the layers that carry effects. Setting and clearing must both
    // update it, so it goes to 1 here and back to 0 at the end.
    EXPECT_EQ(Run_Room->m_EffectLayerIDs.m_Count, 1);
    EXPECT_EQ(Real(Call("layer_fx_is_enabled", {Text("nowhere")})), 1);
    EXPECT_EQ(Real(Call("layer_get_fx", {Text("nowhere")})), -1);
    Call("layer_clear_fx", {Num(2)});
    EXPECT_EQ(Real(Call("layer_get_fx", {Num(2)})), -1);
    EXPECT_EQ(Run_Room->m_EffectLayerIDs.m_Count, 0);
}

TEST_F(EffectRoomTest, MisuseRaisesTheFamilyMessages) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    // A valid effect, so that in each case using it the message is about the other arguments or
    // their count.
    RValue fx = Call("fx_create", {Text("_filter_swap")});
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"fx_create", {}, "fx_create() - wrong number of arguments"},
        {"fx_get_name", {Num(3)}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
        {"fx_get_parameter", {Num(1), Text("a")}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_set_parameter", {fx, Text("a")}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_set_parameters", {fx, Num(2)}, "fx_set_parameters() - second parameter should be a parameter struct"},
        {"fx_set_single_layer", {Num(1), Num(1)}, "fx_set_single_layer() - first parameter should be an FX object"},
        {"layer_set_fx", {Text("Assets"), Num(4)}, "layer_set_fx() - second parameter should be an FX object"},
        {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
        {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, which empties the list. The comparison then demands exactly one
        // message from this call, with none carried over.
        ErrorsKept errors;
        Call(c.name, c.args);
        EXPECT_EQ(ErrorsKept::Messages(), (std::vector<std::string>{c.message})) << c.name;
    }
    EXPECT_EQ(Real(Call("layer_get_fx", {Text("Assets")})), -1);  // layer_set_fx changed nothing
}

TEST_F(EffectRoomTest, BuiltinsAreRegisteredWithTheirArgumentCounts) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    // -1 marks a function without a fixed count: fx_set_parameter, for instance, takes as many
    // values as the parameter needs. It has to check the count itself when called.
    const std::vector<std::pair<const char*, int>> table = {
        {"fx_create", 1},           {"fx_get_name", 1},         {"fx_get_parameter_names", 1},
        {"fx_get_parameter", 2},    {"fx_get_parameters", 1},   {"fx_get_single_layer", 1},
        {"fx_set_parameter", -1},   {"fx_set_parameters", 2},   {"fx_set_single_layer", 2},
        {"layer_set_fx", 2},        {"layer_get_fx", 1},        {"layer_clear_fx", 1},
        {"layer_enable_fx", 2},     {"layer_fx_is_enabled", 1}, {"gif_open", -1},
        {"gif_add_surface", 3},     {"gif_save", 2},            {"gif_save_buffer", 1},
    };
    for (const auto& [name, count] : table) {
        const int id = Code_Function_Find_BuiltIn(name);
        ASSERT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        EXPECT_EQ(argc, count) << name;
        EXPECT_NE(routine, nullptr) << name;
    }
}

TEST_F(EffectRoomTest, AGlobalInfoTextDescribesAnUnknownEffect) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    // The variable's name is the effect's name plus "_info". It must exist before the first
    // request, because the manager keeps whatever description it made then.
    g_pGlobal->Add("_filter_swap_twice_info",
                   R"({"name":"_filter_swap_twice","type":"filter","parameters":[{"name":"g_Level","type":"int","elements":1,"default":4}]})",
                   VARFLAG_DEFAULT);
    const EffectInfo* info = g_EffectsManager.GetEffectInfo("_filter_swap_twice");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, eEffectKind_Filter);
    // The prefix alone would already make this a filter, so it is the parameter that proves the
    // text was read.
    ASSERT_EQ(info->params.size(), 1u);
    EXPECT_EQ(info->params[0].name, "g_Level");
    EXPECT_TRUE(ConsoleCapture::Has("Info string found for filter/effect \"_filter_swap_twice\":"));
}

}  // namespace
