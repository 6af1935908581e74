/*
 * Works out what a GL implementation supports from two pieces of text, without calling GL or
 * touching any global. ReadGLCapabilities settles the version first, because several flags follow
 * from it alone, and then looks for extension names through HasExtension. Later tests combine
 * both, so an extension can be required on an old version and needless on a newer one. Findings
 * are appended to the log inside the result in the order they are made.
 */
#include "graphics/capabilities.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool HasExtension(const char* extensions, const char* name) {
    // strstr finds an empty name in every text, so without this test an empty name would be
    // reported as present.
    if (extensions == nullptr || name == nullptr || name[0] == '\0') return false;
    const size_t length = std::strlen(name);
    // A hit inside a longer name is skipped and the search goes on one character later. For
    // GL_OES_texture_float in "GL_OES_texture_float_linear GL_OES_texture_float" the first hit is
    // followed by an underscore and the second by the end of the text, which counts.
    for (const char* at = std::strstr(extensions, name); at != nullptr; at = std::strstr(at + 1, name)) {
        const unsigned char after = static_cast<unsigned char>(at[length]);
        if (!std::isalnum(after) && after != '_') return true;
    }
    return false;
}

namespace {

void Log(GLCapabilities& caps, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(GLCapabilities& caps, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // vsnprintf returns a negative length on failure, which becomes an empty line here.
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    caps.log.push_back(std::move(line));
}

// The first number of the text is the major version and the next the minor.
bool ParseVersion(const char* text, int32_t& major, int32_t& minor) {
    if (text == nullptr) return false;
    const char* p = text;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') return false;
    char* end = nullptr;
    major = static_cast<int32_t>(std::strtol(p, &end, 10));
    p = end;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // A text with a single number gives minor version 0, so "3" reads as 3.0.
    minor = *p != '\0' ? static_cast<int32_t>(std::strtol(p, nullptr, 10)) : 0;
    return true;
}

}  // namespace

GLCapabilities ReadGLCapabilities(const char* version, const char* extensions) {
    GLCapabilities caps;
    int32_t& major = caps.versionMajor;
    int32_t& minor = caps.versionMinor;
    caps.versionFound = ParseVersion(version, major, minor);
    if (version != nullptr) {
        // These known texts override the parsed numbers. "WebGL 1.0 (OpenGL ES 2.0 Chromium)"
        // parses as 1.0 because that number comes first, and the second test then makes it 2.0.
        if (std::strstr(version, "OpenGL ES-CM 1.1") != nullptr) major = 1, minor = 1, caps.versionFound = true;
        if (std::strstr(version, "OpenGL ES 2.0") != nullptr) major = 2, minor = 0, caps.versionFound = true;
        if (std::strstr(version, "OpenGL ES 3.2") != nullptr) major = 3, minor = 2, caps.versionFound = true;
    }
    if (caps.versionFound)
        Log(caps, "OpenGL version - detected %d.%d\n", major, minor);
    else
        Log(caps, "OpenGL version - could not detect\n");

    // A version that was not found stays 0.0, so all three tests are false and only extensions can
    // switch features on.
    const bool atLeast11 = major > 1 || (major == 1 && minor >= 1);
    const bool atLeast20 = major >= 2;
    const bool atLeast30 = major >= 3;
    if (atLeast11) {
        caps.supportVBOs = true;
        Log(caps, "OpenGL: VBOs supported\n");
    }
    if (atLeast20) {
        caps.supportNPOT = true;
        Log(caps, "OpenGL: Non-power-of-two textures supported\n");
    }

    Log(caps, "Extensions: %s\n", extensions != nullptr ? extensions : "");
    auto has = [&](const char* name) { return HasExtension(extensions, name); };

    if (has("GL_OES_depth24")) {
        caps.support24bitDepth = true;
        Log(caps, "OpenGL: 24bit depth supported\n");
    }
    // Any one of the three names is enough.
    if (has("GL_OES_packed_depth_stencil") || has("GL_EXT_packed_depth_stencil") || has("WEBGL_depth_texture")) {
        caps.supportPackedDepthStencil = true;
        Log(caps, "OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (atLeast30) {
        caps.supportMinMaxBlending = true;
        Log(caps, "OpenGL: min max blending supported\n");
    } else if (has("GL_EXT_blend_minmax")) {
        caps.supportMinMaxBlending = true;
        Log(caps, "OpenGL: min max blending supported through extensions\n");
    }
    if (has("GL_OES_depth_texture")) {
        caps.supportDepthTexture = true;
        Log(caps, "OpenGL: depth texture supported\n");
    }
    if (has("GL_OES_stencil8")) {
        caps.supportSeparate8bitStencil = true;
        Log(caps, "OpenGL: seperate 8bit stencil supported\n");
    }
    // LOD bias is only in GL ES 1.x with the extension; minimum and maximum LOD
    // exist from GL ES 3.0.
    caps.supportLODBias = major == 1 && minor > 0 && has("GL_EXT_texture_lod_bias");
    caps.supportMinMaxLOD = atLeast30;
    caps.anisoExtension = has("GL_EXT_texture_filter_anisotropic");
    if (has("GL_OES_texture_npot")) {
        caps.supportNPOT = true;
        Log(caps, "OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
    const bool textureRG = has("GL_EXT_texture_rg");
    // The sized-format flags are set from version 3.0 only. The extension path below leaves them
    // false even though it allows the same integer surfaces.
    if (atLeast30) {
        caps.supportSubFourChannelIntSurfs = true;
        caps.intSurfsUseSizedFormats = true;
        caps.halfFloatSurfsUseSizedFormats = true;
        caps.floatSurfsUseSizedFormats = true;
        Log(caps, "OpenGL: 1 and 2 channel integer surface formats supported\n");
    } else if (textureRG) {
        caps.supportSubFourChannelIntSurfs = true;
        Log(caps, "OpenGL: 1 and 2 channel integer surface formats supported (through extension)\n");
    }
    // This extension is needed on every version. Below 3.0 half-float textures and their linear
    // filtering must be listed too, and the 1 and 2 channel forms also need GL_EXT_texture_rg.
    if (has("GL_EXT_color_buffer_half_float")) {
        if (atLeast30) {
            caps.supportHalfFloatSurfs = true;
            caps.supportSubFourChannelHalfFloatSurfs = true;
            Log(caps, "OpenGL: 4 channel half-float surface formats supported\n");
            Log(caps, "OpenGL: 1 and 2 channel half-float surface formats supported\n");
        } else if (has("GL_OES_texture_half_float") && has("GL_OES_texture_half_float_linear")) {
            caps.supportHalfFloatSurfs = true;
            Log(caps, "OpenGL: 4 channel half-float surface formats supported (through extensions)\n");
            if (textureRG) {
                caps.supportSubFourChannelHalfFloatSurfs = true;
                Log(caps, "OpenGL: 1 and 2 channel half-float surface formats supported (through extension)\n");
            }
        }
    }
    // Float surfaces count only if they can also be filtered and blended. Float textures are core
    // from 3.0, so their extension is asked for only below that.
    const bool floatLinearBlend = has("GL_OES_texture_float_linear") && has("GL_EXT_float_blend") &&
                                  (atLeast30 || has("GL_OES_texture_float"));
    if (floatLinearBlend && (has("GL_EXT_color_buffer_float") || has("GL_WEBGL_color_buffer_float"))) {
        // Version 2.0 with only GL_WEBGL_color_buffer_float gets the 4 channel form alone.
        const bool subFour = has("GL_EXT_color_buffer_float") || atLeast30;
        caps.supportFloatSurfs = true;
        Log(caps, "OpenGL: 4 channel float surface formats supported (through extensions)\n");
        if (subFour) {
            caps.supportSubFourChannelFloatSurfs = true;
            Log(caps, "OpenGL: 1 and 2 channel float surface formats supported (through extensions)\n");
        }
    }
    caps.appendDerivativesExtToShader = has("GL_OES_standard_derivatives");
    return caps;
}
