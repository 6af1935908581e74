// Capabilities read from (version, extensions): every GL ES branch, whatever
// GL the tests run on.
#include "graphics/capabilities.h"
#include "graphics/device.h"

#include <gtest/gtest.h>

namespace {

// Checks what is derived from GL version and extension strings, then two users of graphics state:
// texture format support and the four-corner colour arrays. The strings are passed in as
// arguments, so each case picks its own GL version. The later tests work through globals, namely
// the float surface flags and the vertex marking switch. They put the flags back and leave marking
// off, so that the next test starts from a known state.
TEST(Capabilities, ExtensionsMatchOnlyAsWholeWords) {
    const char* list = "GL_OES_depth24 GL_OES_texture_float_linear GL_EXT_blend_minmax";
    EXPECT_TRUE(HasExtension(list, "GL_OES_depth24"));
    EXPECT_TRUE(HasExtension(list, "GL_EXT_blend_minmax"));
    EXPECT_FALSE(HasExtension(list, "GL_OES_texture_float"));  // only as a prefix
    // The name is the start of GL_OES_depth24, which is in the list, but a partial word does not
    // count.
    EXPECT_FALSE(HasExtension(list, "GL_OES_depth"));
    // The longer name comes first and contains the wanted one, so a search that gave up after its
    // first partial hit would miss the whole word behind it.
    EXPECT_TRUE(HasExtension("GL_OES_texture_float_x GL_OES_texture_float", "GL_OES_texture_float"));
    // Null is accepted on either side and means not found.
    EXPECT_FALSE(HasExtension(nullptr, "GL_OES_depth24"));
    EXPECT_FALSE(HasExtension(list, nullptr));
}

// The first number pair in the text is the one that counts: "OpenGL ES 3.2 Mesa 22.3.6" gives 3
// and 2, and the later digits are ignored. The words before it may vary, as in "ES-CM 1.1". Text
// without digits and a null pointer both leave the version at 0.0 with versionFound false.
TEST(Capabilities, VersionsAreParsedFromTheirStrings) {
    const struct {
        const char* text;
        int32_t major, minor;
        bool found;
    } table[] = {{"OpenGL ES 2.0 Mesa", 2, 0, true},
                 {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, true},
                 {"OpenGL ES-CM 1.1", 1, 1, true},
                 {"OpenGL ES 3.1 build 7", 3, 1, true},
                 {"no digits here", 0, 0, false},
                 {nullptr, 0, 0, false}};
    for (const auto& row : table) {
        const GLCapabilities caps = ReadGLCapabilities(row.text, "");
        EXPECT_EQ(caps.versionFound, row.found) << (row.text ? row.text : "null");
        EXPECT_EQ(caps.versionMajor, row.major) << (row.text ? row.text : "null");
        EXPECT_EQ(caps.versionMinor, row.minor) << (row.text ? row.text : "null");
        // The version line has to be the first log entry, newline included, whether or not a
        // version was found. For the 3.2 row it reads "OpenGL version - detected 3.2".
        EXPECT_EQ(caps.log[0], row.found ? "OpenGL version - detected " + std::to_string(row.major) + "." +
                                               std::to_string(row.minor) + "\n"
                                         : std::string("OpenGL version - could not detect\n"));
    }
}

TEST(Capabilities, GLES2NeedsExtensionsForWhatGLES3Has) {
    // With no extensions at all, version 2.0 by itself is enough for VBOs and NPOT textures, while
    // the other four flags checked here stay off.
    const GLCapabilities bare = ReadGLCapabilities("OpenGL ES 2.0", "");
    EXPECT_TRUE(bare.supportVBOs);
    EXPECT_TRUE(bare.supportNPOT);
    EXPECT_FALSE(bare.supportMinMaxBlending);
    EXPECT_FALSE(bare.supportSubFourChannelIntSurfs);
    EXPECT_FALSE(bare.supportMinMaxLOD);
    EXPECT_FALSE(bare.supportLODBias);

    // The compiler joins these literals into one string. The space at the end of each piece keeps
    // two names from fusing into one word, which whole-word matching would then miss.
    const GLCapabilities ext = ReadGLCapabilities(
        "OpenGL ES 2.0",
        "GL_EXT_blend_minmax GL_EXT_texture_rg GL_EXT_color_buffer_half_float GL_OES_texture_half_float "
        "GL_OES_texture_half_float_linear GL_WEBGL_color_buffer_float GL_OES_texture_float_linear "
        "GL_EXT_float_blend GL_OES_texture_float GL_OES_packed_depth_stencil GL_OES_standard_derivatives "
        "GL_EXT_texture_filter_anisotropic");
    EXPECT_TRUE(ext.supportMinMaxBlending);
    EXPECT_TRUE(ext.supportSubFourChannelIntSurfs);
    // Surfaces with fewer than four channels are available here through GL_EXT_texture_rg but
    // without sized formats. The 3.2 case below expects sized ones.
    EXPECT_FALSE(ext.intSurfsUseSizedFormats);
    EXPECT_TRUE(ext.supportHalfFloatSurfs);
    EXPECT_TRUE(ext.supportSubFourChannelHalfFloatSurfs);
    EXPECT_TRUE(ext.supportFloatSurfs);
    EXPECT_FALSE(ext.supportSubFourChannelFloatSurfs);  // the WebGL form gives 4 channels only below 3.0
    EXPECT_TRUE(ext.supportPackedDepthStencil);
    EXPECT_TRUE(ext.appendDerivativesExtToShader);
    EXPECT_TRUE(ext.anisoExtension);
    bool logged = false;
    // The whole log is searched because only the version line has a fixed place in these tests.
    for (const std::string& line : ext.log)
        logged |= line == "OpenGL: min max blending supported through extensions\n";
    EXPECT_TRUE(logged);

    // Neither GL_EXT_blend_minmax nor GL_EXT_texture_rg is listed, so min/max blending and the
    // integer surfaces must come from the version alone.
    const GLCapabilities es3 = ReadGLCapabilities(
        "OpenGL ES 3.2", "GL_EXT_color_buffer_half_float GL_EXT_color_buffer_float GL_OES_texture_float_linear "
                         "GL_EXT_float_blend");
    EXPECT_TRUE(es3.supportMinMaxBlending);
    EXPECT_TRUE(es3.intSurfsUseSizedFormats);
    EXPECT_TRUE(es3.supportSubFourChannelHalfFloatSurfs);
    EXPECT_TRUE(es3.supportSubFourChannelFloatSurfs);
    EXPECT_TRUE(es3.supportMinMaxLOD);
    // Version 3.2 does not bring LOD bias with it. The 1.1 case below gets it from
    // GL_EXT_texture_lod_bias.
    EXPECT_FALSE(es3.supportLODBias);

    const GLCapabilities es1 = ReadGLCapabilities("OpenGL ES-CM 1.1", "GL_EXT_texture_lod_bias");
    EXPECT_TRUE(es1.supportLODBias);
    EXPECT_FALSE(es1.supportNPOT);
}

TEST(Capabilities, SurfaceFormatsFollowTheCapabilities) {
    // Both flags are shared by the whole process. The checks below are EXPECTs, which carry on
    // after a failure, so the restore at the end is still reached.
    const bool saved[2] = {g_SupportFloatSurfs, g_SupportSubFourChannelFloatSurfs};
    g_SupportFloatSurfs = true;
    g_SupportSubFourChannelFloatSurfs = false;
    EXPECT_TRUE(Graphics::IsTextureFormatSupported(eTextureFormat_R32G32B32A32F));
    // R32F has a single channel and so needs the sub-four-channel flag as well. The four-channel
    // float format above passes without it.
    EXPECT_FALSE(Graphics::IsTextureFormatSupported(eTextureFormat_R32F));
    EXPECT_TRUE(Graphics::IsTextureFormatSupported(eTextureFormat_A8R8G8B8));
    EXPECT_FALSE(Graphics::IsTextureFormatSupported(eTextureFormat_DXT5));
    g_SupportFloatSurfs = saved[0];
    g_SupportSubFourChannelFloatSurfs = saved[1];
}

TEST(ColourArray, WhiteCornersDifferOnlyInTheirMarks) {
    GR_Set_MarkVerts(true);
    const uint32_t* c = Graphics::GetColourArray(0xFFFFFF, 0.5f);
    // Alpha 0.5 gives 127.5, cut to 0x7F. Marking overwrites two colour bits with the corner
    // number: bit 0 of the index goes to bit 0 of the colour, and bit 1 of the index to bit 16.
    // Corner 0 has both cleared (FEFFFE), corner 1 only bit 16 cleared, corner 2 only bit 0
    // cleared, and corner 3 keeps plain white.
    EXPECT_EQ(c[0], 0x7FFEFFFEu);
    EXPECT_EQ(c[1], 0x7FFEFFFFu);
    EXPECT_EQ(c[2], 0x7FFFFFFEu);
    EXPECT_EQ(c[3], 0x7FFFFFFFu);
    GR_Set_MarkVerts(false);
    c = Graphics::GetColourArray(0x123456, 2.0f);
    // With marking off all corners carry the plain colour, and alpha 2.0 is clamped to 0xFF.
    EXPECT_EQ(c[0], 0xFF123456u);
    EXPECT_EQ(c[3], 0xFF123456u);
    EXPECT_EQ(Graphics::GetColourArray(0xFFFFFF, -1.0f)[2], 0x00FFFFFFu);
}

TEST(ColourArray, ATintIsMadeAgainWhenItsColourAlphaOrMarkingChanges) {
    // Consecutive tints may share one array: each must still hold its own
    // colour, alpha and corner marks, whatever was asked before it.
    struct Step {
        uint32_t colour;
        float alpha;
        bool marked;
        uint32_t corners[4];
    };
    // The order of the rows matters, since each tint is asked for straight after the one above it.
    // Row two repeats row one, and the following rows change colour, alpha or marking. In the
    // marked row 0x123457 has bit 16 clear, so corners 2 and 3 turn 0x12 into 0x13. The last two
    // rows differ only in the sign of zero: equal as floats, different as bits, and the same
    // colours either way.
    const Step steps[] = {
        {0x123456, 0.5f, false, {0x7F123456, 0x7F123456, 0x7F123456, 0x7F123456}},
        {0x123456, 0.5f, false, {0x7F123456, 0x7F123456, 0x7F123456, 0x7F123456}},
        {0xAA123456, 0.5f, false, {0x7F123456, 0x7F123456, 0x7F123456, 0x7F123456}},  // the top byte is not colour
        {0x123457, 0.5f, false, {0x7F123457, 0x7F123457, 0x7F123457, 0x7F123457}},
        {0x123457, 0.25f, false, {0x3F123457, 0x3F123457, 0x3F123457, 0x3F123457}},
        {0x123457, 0.25f, true, {0x3F123456, 0x3F123457, 0x3F133456, 0x3F133457}},
        {0xFFFFFF, 0.25f, true, {0x3FFEFFFE, 0x3FFEFFFF, 0x3FFFFFFE, 0x3FFFFFFF}},
        {0x123457, 0.25f, false, {0x3F123457, 0x3F123457, 0x3F123457, 0x3F123457}},
        {0x123457, -0.0f, false, {0x00123457, 0x00123457, 0x00123457, 0x00123457}},
        {0x123457, 0.0f, false, {0x00123457, 0x00123457, 0x00123457, 0x00123457}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << step.colour << " " << step.alpha << " " << step.marked);
        GR_Set_MarkVerts(step.marked);
        const uint32_t* c = Graphics::GetColourArray(step.colour, step.alpha);
        for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(c[corner], step.corners[corner]) << corner;
    }
    // Marking is global, so it is left off for whatever runs next.
    GR_Set_MarkVerts(false);
}

}  // namespace
