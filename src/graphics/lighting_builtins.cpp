/*
 * Implements the script-facing light functions on top of a script-side copy of the light state.
 * Each setter writes that copy and then passes the same setting on to the device layer, while the
 * getters read the copy alone, so the two must be changed together. Defining a light does not
 * switch it on, because the enable flag is kept apart from type, position and colour. The two
 * flush functions at the end share no state with the lights.
 */
#include "graphics/lighting_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/game_header.h"
#include "graphics/builtin_shaders.h"
#include "graphics/pixel_read.h"
#include "graphics/script_lights.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"

#include <cmath>

void (*g_pfnDebugAddTag)(int32_t kind, const char* text) = nullptr;

namespace {

constexpr float kByteToUnit = 1.0f / 255.0f;

// Callers return on false before they write, so a bad index raises the error and leaves the light
// tables untouched.
bool LightIndexOk(int32_t index) {
    if (index >= 0 && index < kScriptLightCount) return true;
    ZZError("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

// The colour's bytes (0xBBGGRR) as fractions, alpha 1.
void StoreColour(int32_t index, uint32_t colour) {
    // Red is the lowest byte: 0x0080FF gives red 255 / 255 = 1.0, green 128 / 255 = about 0.502
    // and blue 0.
    g_Light_Colours[index][0] = static_cast<float>(colour & 0xFFu) * kByteToUnit;
    g_Light_Colours[index][1] = static_cast<float>((colour >> 8) & 0xFFu) * kByteToUnit;
    g_Light_Colours[index][2] = static_cast<float>((colour >> 16) & 0xFFu) * kByteToUnit;
    g_Light_Colours[index][3] = 1.0f;
}

// The scaled value is truncated, not rounded: 0.5 gives 127.5 and so 127.
uint32_t ChannelByte(float f) { return static_cast<uint32_t>(static_cast<uint8_t>(f * 255.0f)); }

void SetVector(float* out, float a, float b, float c, float d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

}  // namespace

void F_D3DSetLighting(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const bool on = ZZGetBool(a.get(), 0);
    g_LightingEnabled = on ? 1 : 0;
    GR_D3D_Set_Lighting(on);
}

void F_D3DGetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, g_LightingEnabled != 0 ? 1.0 : 0.0);
}

void F_D3DLightSetAmbient(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // The signed argument is kept as unsigned bits, so an ambient colour of -1 reads back as
    // 4294967295.
    g_AmbientColour = static_cast<uint32_t>(ZZGetInt32(a.get(), 0));
    GR_3D_Set_Ambient(g_AmbientColour);
}

void F_D3DLightGetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, static_cast<double>(g_AmbientColour));
}

void F_D3DLightDefineDirection(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> f(args, argc);
    RValue* a = f.get();
    const int32_t index = ZZGetInt32(a, 0);
    if (!LightIndexOk(index)) return;
    const float dx = ZZGetFloat(a, 1), dy = ZZGetFloat(a, 2), dz = ZZGetFloat(a, 3);
    const uint32_t colour = static_cast<uint32_t>(ZZGetInt32(a, 4));
    // A zero vector has no direction: it stays zero rather than becoming NaN.
    const float length2 = dx * dx + dy * dy + dz * dz;
    const float s = length2 > 0.0f ? 1.0f / std::sqrt(length2) : 0.0f;
    const float nx = dx * s, ny = dy * s, nz = dz * s;
    // The table holds the direction negated, pointing back towards the light, while the device
    // call below gets it as the script meant it. F_D3DLightGet negates it again, so both places
    // must change together.
    SetVector(g_Light_Direction[index], -nx, -ny, -nz, 1.0f);
    // Clearing the other kind's vector keeps no stale position when a point light is redefined as
    // a directional one.
    SetVector(g_Light_Point[index], 0.0f, 0.0f, 0.0f, 0.0f);
    StoreColour(index, colour);
    g_Light_Type[index] = 0;
    // Script colours carry no alpha, so the top byte is forced to 255 to match the alpha of 1 that
    // StoreColour keeps.
    GR_3D_Light_Define_Direction(index, nx, ny, nz, colour | 0xFF000000u);
}

void F_D3DLightDefinePoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> f(args, argc);
    RValue* a = f.get();
    const int32_t index = ZZGetInt32(a, 0);
    if (!LightIndexOk(index)) return;
    const float x = ZZGetFloat(a, 1), y = ZZGetFloat(a, 2), z = ZZGetFloat(a, 3), range = ZZGetFloat(a, 4);
    const uint32_t colour = static_cast<uint32_t>(ZZGetInt32(a, 5));
    // The fourth component of a point light is its range, which F_D3DLightGet returns as element
    // 5.
    SetVector(g_Light_Point[index], x, y, z, range);
    StoreColour(index, colour);
    SetVector(g_Light_Direction[index], 0.0f, 0.0f, 0.0f, 0.0f);
    g_Light_Type[index] = 1;
    GR_3D_Light_Define_Point(index, x, y, z, range, colour | 0xFF000000u);
}

void F_D3DLightEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t index = ZZGetInt32(a.get(), 0);
    if (!LightIndexOk(index)) return;
    const bool on = ZZGetBool(a.get(), 1);
    g_Light_Enable[index] = on ? 1.0f : 0.0f;
    GR_3D_Light_Enable(index, on);
}

// Returns seven numbers: enabled, type, three for the position or direction, range, and colour.
// Unlike the setters it checks the argument count itself and reads args directly.
void F_D3DLightGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        ZZError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t index = ZZGetInt32(args, 0);
    if (index < 0 || index >= kScriptLightCount) {
        ZZError("draw_light_get() - light index out of range");
        return;
    }
    const bool point = g_Light_Type[index] == 1;
    const float* c = g_Light_Colours[index];
    // Packs alpha into the top byte, so a pure red light comes back as 0xFF0000FF, not as the
    // 0x0000FF it was defined with.
    const uint32_t colour = (ChannelByte(c[3]) << 24) | (ChannelByte(c[2]) << 16) | (ChannelByte(c[1]) << 8) |
                            ChannelByte(c[0]);
    double values[7];
    values[0] = g_Light_Enable[index];
    values[1] = g_Light_Type[index];
    for (int i = 0; i < 3; ++i)
        values[2 + i] = point ? g_Light_Point[index][i] : -g_Light_Direction[index][i];
    // A directional light has no range, so a fixed 1 fills the slot and the array keeps its
    // length.
    values[5] = point ? g_Light_Point[index][3] : 1.0;
    values[6] = colour;
    CreateArray(result, 7, values);
}

void F_Kivo_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, 0.0);
    Graphics::Flush();
}

void F_Kivo_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, 0.0);
    // The queued vertices go out first, while the textures they draw with are still there.
    Graphics::Flush();
    Graphics::TextureFlush(false);
    if (g_DebugBuild == 0 && g_pfnDebugAddTag != nullptr) g_pfnDebugAddTag(4, "Flushed all textures");
}
