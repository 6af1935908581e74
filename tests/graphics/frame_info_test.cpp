// The profiler's frame sections and the graphics entries of the OS information map.
#include "graphics_fixture.h"

#include "core/ref_string.h"
#include "io/ds_map.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Records the profiler calls made at the start and end of a frame, and reads back the entries
// AddGraphicsInfo puts into a map. The replaced hooks capture nothing and write to these globals,
// so the test resets them first and puts the saved hooks back at the end. The map test sets the
// extension string on the GL recorder and expects the same text under its key.
std::vector<std::pair<int32_t, int32_t>> g_sections;
int32_t g_pops = 0;
bool g_profiling = false;

}  // namespace

TEST_F(RecordingTest, FramesAreProfiledInTheirOwnSectionsOnlyWhileProfiling) {
    const GraphicsProfileHooks saved = g_GraphicsProfileHooks;
    g_sections.clear();
    g_pops = 0;
    g_GraphicsProfileHooks.profiling = [] { return g_profiling; };
    g_GraphicsProfileHooks.push = [](int32_t kind, int32_t id) { g_sections.emplace_back(kind, id); };
    g_GraphicsProfileHooks.pop = [] { ++g_pops; };
    g_profiling = false;
    GR_D3D_Start_Frame();
    GR_D3D_Finish_Frame(true);
    EXPECT_TRUE(g_sections.empty());
    g_profiling = true;
    GR_D3D_Start_Frame();
    GR_D3D_Finish_Frame(false);
    // One profiled frame pushes a section at its start and another at its finish, and each is
    // popped again, so none stays open.
    const std::vector<std::pair<int32_t, int32_t>> want = {{6, 25}, {6, 26}};
    EXPECT_EQ(g_sections, want);
    EXPECT_EQ(g_pops, 2);
    EXPECT_FALSE(g_fFlip);
    g_GraphicsProfileHooks = saved;
}

TEST_F(RecordingTest, GraphicsInfoHoldsTheGLStringsAndTheTextureSize) {
    g_GLRecorder.extensions = "GL_OES_depth24 GL_EXT_blend_minmax";
    CDS_Map map;
    AddGraphicsInfo(&map);
    // A null map is accepted and ignored.
    AddGraphicsInfo(nullptr);
    EXPECT_EQ(map.Size(), 6);
    auto text = [&](const char* key) {
        RValue k{};
        ZZCreateString(&k, key);
        const CDS_MapEntry* e = map.Find(&k);
        FREE_RValue(&k);
        // The kind is masked before it is compared. A missing entry or one that is not a string
        // gives "?", which fails the comparison instead of reading a wrong pointer.
        return e != nullptr && (e->m_value.kind & KIND_MASK) == VALUE_STRING ? std::string(e->m_value.pRefString->Get())
                                                                             : std::string("?");
    };
    EXPECT_EQ(text("GL_VERSION"), g_GLRecorder.version);
    EXPECT_EQ(text("GL_EXTENSIONS"), "GL_OES_depth24 GL_EXT_blend_minmax");
    RValue k{};
    ZZCreateString(&k, "GL_MAX_TEXTURE_SIZE");
    const CDS_MapEntry* e = map.Find(&k);
    FREE_RValue(&k);
    ASSERT_NE(e, nullptr);
    // Unlike the strings above, the size is stored as a number, in a double.
    EXPECT_EQ(e->m_value.val, 4096.0);
}
