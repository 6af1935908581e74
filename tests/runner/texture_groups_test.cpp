// Texture groups through whole games: the group table read from the game data,
// dynamic groups loaded from their page files by the load manager (queued over
// frames, or at once), their status, unloading, failures, the texture and group
// built-ins, and the embedded images.
#include "runtime_fixture.h"
#include "texture_group_writer.h"
#include "texture_writer.h"

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/locks.h"
#include "io/async_events.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/file_dirs.h"
#include "sprite/fonts.h"
#include "sprite/nineslice.h"
#include "sprite/sprite_asset_builtins.h"
#include "sprite/sprites.h"
#include "texture/texturegroup_add_builtins.h"
#include "io/load_save.h"
#include "texture/texture_group_builtins.h"
#include "texture/texture_info_builtins.h"
#include "texture/texture_groups.h"
#include "texture/texture_load.h"
#include "texture/texture_table.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the text of the last error raised. It is a static behind a function because the reporter
// set in SetUp captures nothing and can reach only static state. Each report overwrites the one
// before, so a test clears it before a call whose error, or lack of one, it checks.
std::string& Caught() {
    static std::string text;
    return text;
}

RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
// The result holds a reference to a new string. Passed to Invoke or Call, it is let go there;
// anyone else who makes one must call FREE_RValue on it.
RValue Text(const std::string& s) {
    RValue r{};
    ZZCreateString(&r, s.c_str());
    return r;
}
// Reads the number without looking at the kind, so it means something only for results that keep
// their value in val, such as reals and booleans.
double Real(const RValue& r) { return r.val; }
// Takes over the result and frees it, so the caller must not use it afterwards. Anything that is
// not an array gives an empty vector, and entries are read as reals without a check of their kind.
std::vector<double> Numbers(RValue r) {
    std::vector<double> out;
    if ((r.kind & KIND_MASK) == VALUE_ARRAY)
        for (int i = 0; i < Array_GetLength(r.pRefArray); ++i) out.push_back(Array_GetEntry(r.pRefArray, i)->val);
    FREE_RValue(&r);
    return out;
}
// Like Numbers, but for strings. An entry of another kind becomes "?", so it shows up as a
// mismatch in the comparison instead of being read as a string pointer.
std::vector<std::string> Texts(RValue r) {
    std::vector<std::string> out;
    if ((r.kind & KIND_MASK) == VALUE_ARRAY)
        for (int i = 0; i < Array_GetLength(r.pRefArray); ++i) {
            RValue* e = Array_GetEntry(r.pRefArray, i);
            out.push_back((e->kind & KIND_MASK) == VALUE_STRING ? e->pRefString->Get() : "?");
        }
    // The texts were copied into std::string above, so they outlive the array that is let go here.
    FREE_RValue(&r);
    return out;
}
// Calls the handler and lets go of the arguments.
RValue Invoke(PFUNC_BUILTIN f, std::vector<RValue> args) {
    // The arguments stay alive until the handler has returned. The result is not freed here: it
    // belongs to the caller, which hands it to Numbers, Texts or FREE_RValue when it holds a
    // reference.
    RValue r = CallBuiltin(f, args);
    for (RValue& a : args) FREE_RValue(&a);
    return r;
}
double Call(PFUNC_BUILTIN f, std::vector<RValue> args) {
    RValue r = Invoke(f, std::move(args));
    // The number is taken out before the result is freed, since freeing may reset the value.
    const double v = Real(r);
    FREE_RValue(&r);
    return v;
}

// Makes an opaque white picture: every byte of every RGBA pixel is 0xFF. The cast comes first so
// that the product is worked out in size_t; two 16-bit sizes multiplied as int could overflow.
// Tests tell pictures apart by their size, not their contents.
std::vector<uint8_t> Image(uint16_t w, uint16_t h) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0xFF);
    return vqgame::EncodeQOI(rgba, w, h);
}

}  // namespace

// Runs games with the test's own directory as the bundle and its "data" subdirectory as the place
// for user data, so that files written by a test are the ones the load manager finds. A test calls
// StartTwoGroupGame first, since the group table and the textures come from that game, and then
// drives g_pTexLoadMan itself because no frame loop is running.
class TextureGroupsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        for (const char* var : {"VELQOR_BUNDLE", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(var);
            // The one-character text "\x01" stands for a variable that was not set. An empty text
            // would not do, because a variable may be set and empty, and TearDown has to restore
            // the two cases differently.
            m_savedEnv.emplace_back(var, v != nullptr ? std::string(v) : std::string("\x01"));
        }
        mkdir((m_dir + "/data").c_str(), 0700);
        setenv("VELQOR_BUNDLE", m_dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        // Must follow the setenv calls: a directory remembered from the earlier environment would
        // otherwise still be used. TearDown does the same after putting the variables back.
        File_ForgetCacheDir();
        Caught().clear();
        m_savedReporter = SetErrorReporter([](const char* message) { Caught() = message; });
    }
    void TearDown() override {
        // The game is taken down first, while the test's reporter and directories are still in
        // place; only then are the reporter and the environment put back.
        RuntimeTest::TearDown();
        SetErrorReporter(m_savedReporter);
        for (const auto& [var, value] : m_savedEnv) {
            if (value == "\x01")
                unsetenv(var.c_str());
            else
                setenv(var.c_str(), value.c_str(), 1);
        }
        File_ForgetCacheDir();
    }

    // Page 0 lies in the game data (group "Default"); pages 1 and 2 are the
    // page files Level_0.qoi and Level_1.qoi of the dynamic group "Level" (the
    // bundle's names are lower case).
    bool StartTwoGroupGame(bool writeFiles = true, const std::string& levelName = "Level") {
        vqgame::GameWriter w;
        vqgame::TexturePageSpec inGame, later0, later1;
        // Only this page carries picture data. The other two give just a size and an index; the
        // index is the number in the file name, so groupIndex 1 leads to Level_1.qoi.
        inGame.data = Image(4, 4);
        later0.width = later0.height = later1.width = later1.height = 8;
        later0.groupIndex = 0;
        later1.groupIndex = 1;
        // The single page entry covers the whole 4 x 4 picture of page 0. The embedded image added
        // below names it by index 0, which is why the fallback's UVs run from 0 to 1.
        vqgame::AddTexturePages(w, {inGame, later0, later1}, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
        vqgame::TextureGroupSpec def, level;
        def.name = "Default";
        def.textures = {0};
        // No sprites with these ids are written into the game. The numbers only have to come back
        // unchanged from texturegroup_get_sprites.
        def.sprites = {3, 4};
        level.name = levelName;
        level.extension = ".qoi";
        // This value is what makes the group dynamic: its pages are read from files named after
        // the group, with the extension given above. "Default" leaves the field alone and has its
        // page in the game data.
        level.loadType = 1;
        level.textures = {1, 2};
        vqgame::AddTextureGroups(w, {def, level});
        vqgame::AddEmbeddedImages(w, {{"vq_fallbacktexture", 0}});
        // Tests of missing files pass false and write the files they want themselves.
        if (writeFiles) {
            std::string lower = levelName;
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char can hold.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            WriteFile(lower + "_0.qoi", Image(8, 8));
            WriteFile(lower + "_1.qoi", Image(8, 8));
        }
        return Start(WriteGame(w.Build()));
    }

    // Runs the load manager once a frame until the group's status is reached
    // (decodes finish on worker jobs); bounded.
    int32_t PumpUntilStatus(int32_t group, int32_t status) {
        // At most 400 rounds of 5 ms, so about two seconds of waiting. On a timeout the status
        // reached so far is returned and the caller's comparison fails instead of the test
        // hanging. The loop also waits for the texture requests to drain, but not for the group
        // requests, so a group's request may still be listed afterwards.
        for (int i = 0; i < 400; ++i) {
            g_pTexLoadMan->Process();
            if (TextureGroupInfo_GetStatus(group) == status && g_pTexLoadMan->m_texRequests.count == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return TextureGroupInfo_GetStatus(group);
    }
    void PumpUntilIdle() {
        // Waits for both the texture and the group requests, but not for sprite requests, within
        // the same bound of 400 rounds. A timeout is not reported, so callers check the outcome
        // themselves.
        for (int i = 0; i < 400 && (g_pTexLoadMan->m_texRequests.count + g_pTexLoadMan->m_groupRequests.count) > 0;
             ++i) {
            g_pTexLoadMan->Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<std::pair<std::string, std::string>> m_savedEnv;
    ErrorReporter m_savedReporter = nullptr;
};

// Checks the table as start-up leaves it, before any load is asked for. The NoLoad getter is used
// to look at textures because the ordinary one may itself start a load.
TEST_F(TextureGroupsTest, GroupsAreReadAndTheirTexturesKnowThem) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    ASSERT_EQ(g_NumTextureGroupInfo, 2);
    EXPECT_EQ(TextureGroupInfo_Find("level"), 1);  // case is ignored
    const STextureGroupInfo* level = TextureGroupInfo_Get(1);
    ASSERT_NE(level, nullptr);
    // Texture-chunk indices became texture ids, and each texture knows its group.
    ASSERT_EQ(level->textures.size(), 2u);
    for (int32_t t : level->textures) EXPECT_EQ(GR_Texture_Get_NoLoad(t)->group, 1);
    // The status values used throughout: 2 is loaded, 1 is loading, 0 is not loaded, and -1 means
    // there is no such group.
    EXPECT_EQ(TextureGroupInfo_GetStatus(0), 2);  // in the game data: loaded
    EXPECT_EQ(TextureGroupInfo_GetStatus(1), 0);
    EXPECT_EQ(TextureGroupInfo_GetStatus(7), -1);
    // The embedded image whose name holds "fallbacktexture" is the fallback.
    EXPECT_EQ(g_pFallbackTexture, EmbeddedImage_Find("fallbacktexture", true));
    // Needed beside the comparison above, which would also hold if both pointers were null.
    EXPECT_NE(g_pFallbackTexture, nullptr);
    // With false the whole name has to match, and the image is called "vq_fallbacktexture"; with
    // true a part of the name is enough.
    EXPECT_EQ(EmbeddedImage_Find("fallbacktexture", false), nullptr);
    EXPECT_EQ(Texts(Invoke(F_TextureGroupGetNames, {})), (std::vector<std::string>{"Default", "Level"}));
    EXPECT_EQ(Numbers(Invoke(F_TextureGroupGetSprites, {Text("default")})), (std::vector<double>{3, 4}));
    EXPECT_TRUE(Numbers(Invoke(F_TextureGroupGetFonts, {Text("nothing")})).empty());
    Invoke(F_TextureGroupGetTextures, {});
    EXPECT_EQ(Caught(), "texturegroup_get_textures() - needs the name of the texture group");
}

// Follows one group through its whole life: queued (status 1), loaded (2), and unloaded again (0).
TEST_F(TextureGroupsTest, QueuedGroupLoadAdvancesOverFramesToLoaded) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t level = TextureGroupInfo_Find("Level");
    EXPECT_EQ(Call(F_TextureGroupLoad, {Text("Level")}), 0);
    // The status changes within the call itself; no Process has run yet.
    EXPECT_EQ(TextureGroupInfo_GetStatus(level), 1);
    // A second load while the first is pending is refused and adds nothing.
    EXPECT_FALSE(g_pTexLoadMan->LoadGroup(level, true, true));
    EXPECT_EQ(g_pTexLoadMan->m_groupRequests.count, 1);
    // Headless runs upload nothing, so the group ends loaded, not fetched.
    EXPECT_EQ(PumpUntilStatus(level, 2), 2);
    for (int32_t t : TextureGroupInfo_Get(level)->textures) {
        const RTexture* e = GR_Texture_Get_NoLoad(t);
        EXPECT_TRUE(e->Loaded());
        EXPECT_EQ(e->width, 8);
    }
    EXPECT_EQ(Call(F_TextureGroupGetStatus, {Text("Level")}), 2);
    // Unloading drops the records and keeps the game data's ids.
    const std::vector<int32_t> ids = TextureGroupInfo_Get(level)->textures;
    EXPECT_EQ(Call(F_TextureGroupUnload, {Text("Level")}), 0);
    // The aborted request ends over the next two frames.
    g_pTexLoadMan->Process();
    g_pTexLoadMan->Process();
    EXPECT_EQ(g_pTexLoadMan->m_groupRequests.count, 0);
    EXPECT_EQ(TextureGroupInfo_GetStatus(level), 0);
    for (int32_t t : ids) {
        // Unloading takes away the loaded state but not the texture record, so ids held by sprites
        // and other assets stay valid and can be loaded again.
        ASSERT_NE(GR_Texture_Get_NoLoad(t), nullptr);
        EXPECT_FALSE(GR_Texture_Get_NoLoad(t)->Loaded());
    }
}

TEST_F(TextureGroupsTest, UnqueuedLoadRunsToItsEndAtOnce) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t level = TextureGroupInfo_Find("Level");
    // Turns on the load messages; the check for the "Loaded texture" line below relies on them.
    Call(F_TextureDebugMessages, {Num(1)});
    // With the queue flag false the call reads and decodes both pages before it returns, so the
    // test needs no Process call and both request lists are empty at the end.
    EXPECT_TRUE(g_pTexLoadMan->LoadGroup(level, false, false));
    EXPECT_EQ(TextureGroupInfo_GetStatus(level), 2);
    EXPECT_TRUE(ConsoleCapture::Has("Loaded texture - Level_1.qoi - "));
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count + g_pTexLoadMan->m_groupRequests.count, 0);
}

TEST_F(TextureGroupsTest, DefaultGroupsNeedNoLoadAndCannotBeUnloaded) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // A group held in the game data counts as a success (0) but adds no request. Unloading it is
    // refused with -1, because there is no page file to bring it back from.
    EXPECT_EQ(Call(F_TextureGroupLoad, {Text("Default")}), 0);
    EXPECT_TRUE(ConsoleCapture::Has("\"Default\" is of type Default"));
    EXPECT_EQ(g_pTexLoadMan->m_groupRequests.count, 0);
    EXPECT_EQ(Call(F_TextureGroupUnload, {Text("Default")}), -1);
    EXPECT_TRUE(ConsoleCapture::Has("Texture group Default is in WAD and can't be unloaded"));
    EXPECT_EQ(Call(F_TextureGroupLoad, {Text("nowhere")}), -1);
    EXPECT_TRUE(ConsoleCapture::Has("texturegroup_load(): Texture group \"nowhere\" not found"));
    // Group 1 exists, yet a number is not accepted in place of a name.
    EXPECT_EQ(Call(F_TextureGroupLoad, {Num(1)}), -1);
}

TEST_F(TextureGroupsTest, MissingPageFileMarksTheGroupsError) {
    ASSERT_TRUE(StartTwoGroupGame(false)) << ConsoleCapture::All();
    WriteFile("level_0.qoi", Image(8, 8));  // Level_1.qoi is missing
    const int32_t level = TextureGroupInfo_Find("Level");
    // The request is made by hand so that its state can be watched. The loop steps the texture
    // requests and this request separately instead of calling Process, and the test reads the
    // request only before PumpUntilIdle runs the manager as usual. The test does not delete it.
    auto* request = new STextureGroupLoadRequest();
    request->group = level;
    EXPECT_TRUE(g_pTexLoadMan->ProcessTextureGroupLoadRequest(request, true));
    for (int i = 0; i < 400 && request->state.load() != eGroupReq_Error; ++i) {
        g_pTexLoadMan->ProcessTextureLoadRequests();
        // The group's request moves on only from the waiting state, once its textures have been
        // stepped; there it finds out that one of them failed.
        if (request->state.load() == eGroupReq_Wait) g_pTexLoadMan->ProcessTextureGroupLoadRequest(request, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(request->state.load(), eGroupReq_Error);
    EXPECT_EQ(TextureGroupInfo_Get(level)->error, 1);
    // The failure is recorded in three places: on the request, on the group (error 1) and on the
    // texture (-1). Index 1 is the page whose file is missing; page 0 has its file.
    EXPECT_EQ(GR_Texture_Get_NoLoad(TextureGroupInfo_Get(level)->textures[1])->loadError, -1);
    PumpUntilIdle();
    // A later request for the texture tries again and succeeds once the file is there.
    WriteFile("level_1.qoi", Image(8, 8));
    EXPECT_TRUE(g_pTexLoadMan->LoadGroup(level, false, false));
    // The successful load also clears the group's error, so an earlier failure does not stick.
    EXPECT_EQ(TextureGroupInfo_Get(level)->error, 0);
}

TEST_F(TextureGroupsTest, SaveAreaFileWinsOverTheBundles) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // The save area's file shadows the bundle's.
    const std::vector<uint8_t> small = Image(2, 2);
    // Written through LoadSave, so it lands in the save area and leaves the bundle's level_0.qoi
    // alone. The sizes tell which file was read: 2 for the save area, 8 for the bundle.
    ASSERT_TRUE(LoadSave::WriteFile("Level_0.qoi", small.data(), small.size()));
    const int32_t level = TextureGroupInfo_Find("Level");
    ASSERT_TRUE(g_pTexLoadMan->LoadGroup(level, false, false)) << ConsoleCapture::All();
    EXPECT_EQ(GR_Texture_Get_NoLoad(TextureGroupInfo_Get(level)->textures[0])->width, 2);
    // Page 1 has no file in the save area, so it still comes from the bundle. The choice is made
    // for each page, not for the whole group.
    EXPECT_EQ(GR_Texture_Get_NoLoad(TextureGroupInfo_Get(level)->textures[1])->width, 8);
}

TEST_F(TextureGroupsTest, DrawingAMissingTextureTwiceMakesOneRequest) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t t = TextureGroupInfo_Get(1)->textures[0];
    // The first call answers false and puts a request on the list; the second finds it pending and
    // adds no other. No Process runs in between, so the count of 1 shows the check for duplicates.
    EXPECT_FALSE(GR_Texture_Exists(t, false, false, false, false));
    EXPECT_FALSE(GR_Texture_Exists(t, false, false, false, false));
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 1);
    // Until it arrives the texture draws with the fallback image's texture.
    const RTexture* e = GR_Texture_Get(t, false, false, false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->substitute, 1);
    PumpUntilIdle();
    EXPECT_TRUE(GR_Texture_Get_NoLoad(t)->Loaded());
    EXPECT_EQ(GR_Texture_Get_NoLoad(t)->substitute, 0);
}

TEST_F(TextureGroupsTest, ExplicitModeStopsLoadingOnDemand) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t t = TextureGroupInfo_Get(1)->textures[0];
    // The first argument selects explicit mode and the last names a placeholder sprite. An unknown
    // sprite is reported and leaves the placeholder at -1, but the mode change still takes effect.
    Call(F_TextureGroupSetMode, {Num(1), Num(0), Num(9999)});
    EXPECT_TRUE(ConsoleCapture::Has("Specified sprite 9999 does not exist, switching back to default"));
    EXPECT_EQ(g_pTexLoadMan->m_placeholderSprite, -1);
    EXPECT_FALSE(g_pTexLoadMan->m_autoLoad);
    EXPECT_FALSE(GR_Texture_Exists(t, false, false, false, false));
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 0);
    // A forced load still asks.
    GR_Texture_Exists(t, false, true, false, false);
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 1);
    // Finishes the forced load, so that no decode is still running when the game is taken down.
    PumpUntilIdle();
}

TEST_F(TextureGroupsTest, InternalGroupsLoadOnDemandEvenInExplicitMode) {
    // The group's name is all that differs from the other games here: its prefix makes the
    // textures internal, which the internalGroup check confirms.
    ASSERT_TRUE(StartTwoGroupGame(true, "__ZZ__pages")) << ConsoleCapture::All();
    const int32_t t = TextureGroupInfo_Get(1)->textures[0];
    EXPECT_EQ(GR_Texture_Get_NoLoad(t)->internalGroup, 1);
    // Switches off loading on demand directly on the manager. For an ordinary group a draw would
    // now request nothing.
    g_pTexLoadMan->m_autoLoad = false;
    GR_Texture_Exists(t, false, false, false, false);
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 1);
    PumpUntilIdle();
    EXPECT_TRUE(GR_Texture_Get_NoLoad(t)->Loaded());
}

TEST_F(TextureGroupsTest, DrawingByGroupRequestsTheWholeDynamicGroup) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t t = TextureGroupInfo_Get(1)->textures[0];
    // The last argument asks by group. This one call requests the group and both of its pages, and
    // the call for the second page then adds nothing: one group request and two texture requests
    // in total.
    EXPECT_FALSE(GR_Texture_Exists(t, false, false, false, true));
    EXPECT_FALSE(GR_Texture_Exists(TextureGroupInfo_Get(1)->textures[1], false, false, false, true));
    EXPECT_EQ(g_pTexLoadMan->m_groupRequests.count, 1);
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 2);
    EXPECT_EQ(PumpUntilStatus(1, 2), 2);
    EXPECT_TRUE(GR_Texture_Exists(t, false, false, false, true));
}

TEST_F(TextureGroupsTest, AbortedRequestEndsWithoutLoading) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t t = TextureGroupInfo_Get(1)->textures[0];
    GR_Texture_Exists(t, false, false, false, false);
    g_pTexLoadMan->Process();  // read: the bytes are in, the decode starts next
    // Given a texture id rather than a group name, the flush reaches the pending request and
    // aborts it. The bytes already read must not turn into a loaded texture, which the last check
    // confirms.
    Call(F_TextureFlush, {Num(t)});
    PumpUntilIdle();
    EXPECT_EQ(g_pTexLoadMan->m_texRequests.count, 0);
    EXPECT_FALSE(GR_Texture_Get_NoLoad(t)->Loaded());
}

TEST_F(TextureGroupsTest, ReadinessOfTexturesAndGroups) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // Nothing is uploaded in a headless run: nothing is ready.
    EXPECT_EQ(Call(F_TextureIsReady, {Text("Level")}), 0);
    // Texture 0 lies in the game data and its group counts as loaded, yet it is not ready: ready
    // means uploaded, which is more than loaded.
    EXPECT_EQ(Call(F_TextureIsReady, {Num(0)}), 0);
    EXPECT_EQ(Call(F_TextureIsReady, {Text("missing")}), 0);
    EXPECT_TRUE(ConsoleCapture::Has("texture_is_ready(): Texture group missing not found"));
    // Invoke is used instead of Call because the kind matters here: scripts get a real boolean,
    // not a number. A boolean holds no reference, so nothing has to be freed.
    RValue exists = Invoke(F_TextureGroupExists, {Text("LEVEL")});
    EXPECT_EQ(exists.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(exists.val, 1.0);
    EXPECT_EQ(Invoke(F_TextureGroupExists, {Num(1)}).val, 0.0);
}

TEST_F(TextureGroupsTest, UnknownGroupNameIsReportedByTheCallThatGotIt) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    EXPECT_EQ(Call(F_TexturePrefetch, {Text("missing")}), -1);
    EXPECT_TRUE(ConsoleCapture::Has("texture_prefetch(): Texture group missing not found"));
    EXPECT_EQ(Call(F_TextureFlush, {Text("absent")}), -1);
    EXPECT_TRUE(ConsoleCapture::Has("texture_flush(): Texture group absent not found"));
}

TEST_F(TextureGroupsTest, TexturesQueriesAndScale) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // Zero is not positive, 3 is not a power of two and -2 is negative, so each breaks a different
    // part of the rule. Of the good values, 1 is the smallest allowed.
    for (double bad : {0.0, 3.0, -2.0}) {
        Caught().clear();
        Call(F_TextureGlobalScale, {Num(bad)});
        EXPECT_EQ(Caught(), "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)")
            << bad;
    }
    for (double good : {1.0, 4.0}) {
        Caught().clear();
        Call(F_TextureGlobalScale, {Num(good)});
        EXPECT_EQ(Caught(), "");
    }
    // The scale is a global setting, so the 4 left by the loop is put back to 1 before sizes are
    // looked at.
    Call(F_TextureGlobalScale, {Num(1)});
    // An id is not a page entry: the UVs of the whole texture.
    EXPECT_EQ(Numbers(Invoke(F_TextureGetUVs, {Num(0)})), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // A page entry reaches scripts as a pointer value, and the kind is what sets it apart from a
    // texture id. The whole-page entry of the fallback image gives the same UVs as an id does.
    RValue entry{};
    entry.v64 = static_cast<int64_t>(reinterpret_cast<uintptr_t>(EmbeddedImage_Find("fallbacktexture", true)));
    entry.kind = VALUE_PTR;
    EXPECT_EQ(Numbers(Invoke(F_TextureGetUVs, {entry})), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // An unknown texture has width 1, not 0, so a script can divide by it.
    EXPECT_EQ(Call(F_TextureGetWidth, {Num(-1)}), 1.0);
}

TEST_F(TextureGroupsTest, DamagedGroupChunkFailsTheLoad) {
    vqgame::GameWriter w;
    vqgame::TextureGroupSpec g;
    g.name = "g";
    vqgame::AddTextureGroups(w, {g}, 2);
    EXPECT_FALSE(Start(WriteGame(w.Build())));
    // A load that fails must leave an empty table behind, not one with groups half read.
    EXPECT_EQ(g_NumTextureGroupInfo, 0);
}

// ---- texture groups made by scripts ----

namespace {

// Copies the bytes into a new buffer of exactly their size and returns a reference to it. The
// reference carries the resource type along with the handle, so texturegroup_add can tell a buffer
// from a file name.
RValue BufferRef(const std::vector<uint8_t>& bytes) {
    const int handle = CreateBuffer(static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1);
    IBuffer* b = GetIBuffer(handle);
    std::memcpy(b->m_pData, bytes.data(), bytes.size());
    RValue r{};
    r.v64 = MakeRef(REFID_BUFFER, handle);
    r.kind = VALUE_REF;
    return r;
}

}  // namespace

// Adds groups made from a JSON description on top of the two from the game data. The base
// fixture's game must be started before Add is called.
class ScriptTextureGroupsTest : public TextureGroupsTest {
protected:
    // Adds a group of one buffer texture from a JSON description; the error raised, if any.
    std::string Add(const std::string& name, const std::string& json) {
        // Cleared so that the returned text can come only from this call. An empty return means
        // that no error was raised; problems inside a sprite's description go to the console
        // instead, and tests look for them there.
        Caught().clear();
        // The page is 16 x 8, and the coordinates in the tests' descriptions are measured on it.
        RValue buffer = BufferRef(Image(16, 8));
        Call(F_TextureGroupAdd, {Text(name), buffer, Text(json)});
        return Caught();
    }
    static const CSprite* SpriteNamed(const char* name) { return Sprite_Data(Sprite_Find(name)); }
};

TEST_F(ScriptTextureGroupsTest, SpritesAreMadeFromTheDescription) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    EXPECT_EQ(Add("dyn", R"({"sprites": {"spr": {"width": 16, "height": 8, "xoffset": 2,
        "frames": [{"x": 0, "y": 0, "w": 8, "h": 8}, 5, {"tp": 0, "x": 8}],
        "bbox_left": 10, "bbox_right": 2, "bbox_kind": 2, "frame_speed": 12, "rotated_bounds": true}}})"),
              "");
    const int32_t group = TextureGroupInfo_Find("dyn");
    ASSERT_GE(group, 0);
    const STextureGroupInfo* g = TextureGroupInfo_Get(group);
    EXPECT_EQ(g->loadType, eTexGroup_Script);
    ASSERT_EQ(g->sprites.size(), 1u);
    const CSprite* s = SpriteNamed("spr");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g->sprites[0], s->m_index);
    // The number in "frames" is skipped; the frames name the group's texture.
    ASSERT_EQ(s->m_numb, 2);
    EXPECT_EQ(s->m_ppTPE[0]->texture, g->textures[0]);
    EXPECT_EQ(s->m_ppTPE[1]->x, 8);
    EXPECT_EQ(s->m_ppTPE[1]->w, 16);  // not given: the sprite's width
    EXPECT_EQ(s->m_xOrigin, 2);
    EXPECT_FLOAT_EQ(s->m_playbackSpeed, 12.0f);
    // The two settings act separately: rotated_bounds decides the collision kind, while bbox_kind
    // 2 still gives the sprite an elliptical mask.
    EXPECT_EQ(s->m_collisionKind, eCollision_RotatedRectangle);
    // Left and right are put in order; top and bottom take their defaults.
    EXPECT_EQ(s->m_bbox.left, 2);
    EXPECT_EQ(s->m_bbox.right, 10);
    // The bottom edge is inclusive, so a sprite 8 high gets 7 by default.
    EXPECT_EQ(s->m_bbox.bottom, 7);
    // An ellipse over the 9 x 8 box: the centre row is solid, the corners empty.
    ASSERT_EQ(s->m_numMasks, 1);
    const uint8_t* mask = s->m_masks[0].m_mask;
    // The mask covers only the bounding box: sprite columns 2 to 10 are mask columns 0 to 8. Nine
    // columns take two bytes a row, and the leftmost pixel is the highest bit. For example, (8, 7)
    // is byte 7 * 2 + 1 = 15, bit 0x80.
    auto bit = [&](int x, int y) { return (mask[y * 2 + x / 8] & (0x80 >> (x % 8))) != 0; };
    EXPECT_TRUE(bit(4, 3));
    EXPECT_TRUE(bit(0, 3));
    EXPECT_FALSE(bit(0, 0));
    EXPECT_FALSE(bit(8, 7));
    // The page loads from the buffer like any group's.
    EXPECT_TRUE(g_pTexLoadMan->LoadGroup(group, false, false));
    EXPECT_EQ(GR_Texture_Get_NoLoad(g->textures[0])->width, 16);
}

TEST_F(ScriptTextureGroupsTest, ProblemsInsideTheDescriptionAreReports) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // An 8 x 2 sprite needs one byte a row, so a full mask is two bytes. The second mask is one
    // byte short, the third frame has none, and "n" is not a struct; none of these stops the group
    // from being made.
    EXPECT_EQ(Add("masks", R"({"sprites": {"m": {"width": 8, "height": 2, "bbox_kind": 0,
        "frames": [{}, {}, {}], "collision_masks": [[255, 255], [1]], "colour": 3},
        "n": 4}})"),
              "");
    EXPECT_TRUE(ConsoleCapture::Has("error unexpected number of masks for sprite \"m\" expected 3 got 2"));
    EXPECT_TRUE(ConsoleCapture::Has("unknown sprite definition key \"colour\" for sprite \"m\""));
    EXPECT_TRUE(ConsoleCapture::Has("sprite definition for \"n\" must be a struct"));
    const CSprite* m = SpriteNamed("m");
    ASSERT_NE(m, nullptr);
    // There is one mask for each frame, whatever number was given. Frame 1 keeps the byte it got,
    // and frame 2, left without data, has an empty mask.
    ASSERT_EQ(m->m_numMasks, 3);
    EXPECT_EQ(m->m_masks[0].m_mask[0], 255);
    EXPECT_EQ(m->m_masks[1].m_mask[0], 1);
    EXPECT_EQ(m->m_masks[2].m_mask[0], 0);
    // A key other than "sprites" is an error, with the report as its text.
    EXPECT_EQ(Add("bad", R"({"sprites": {}, "style": 1})"), "unknown texture group style key style");
    EXPECT_EQ(Add("json", "{\"sprites\": "), "json parsing error - unexpected end of data");
}

TEST_F(ScriptTextureGroupsTest, DuplicateNamesAndMissingFilesAreErrors) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // The existing group is called "Level": names are compared without regard to case, so "level"
    // is taken.
    EXPECT_EQ(Add("level", "{}"), "texturegroup_add(): error - texture group with name \"level\" already exists\n");
    Caught().clear();
    Call(F_TextureGroupAdd, {Text("files"), Text("no_such_page.png"), Text("{}")});
    // The error is raised, but the group is made all the same; that is why it can be found below
    // and its load can fail.
    EXPECT_EQ(Caught(), "unable to find texture no_such_page.png\n");
    // The texture has no file: its load fails and marks the group.
    const int32_t group = TextureGroupInfo_Find("files");
    EXPECT_FALSE(g_pTexLoadMan->LoadGroup(group, false, false));
    EXPECT_EQ(TextureGroupInfo_Get(group)->error, 1);
    // A page file of the bundle is found and read when the group loads.
    WriteFile("page.qoi", Image(4, 2));
    Caught().clear();
    Call(F_TextureGroupAdd, {Text("named"), Text("page.qoi"), Text("{}")});
    EXPECT_EQ(Caught(), "");
    const int32_t named = TextureGroupInfo_Find("named");
    EXPECT_TRUE(g_pTexLoadMan->LoadGroup(named, false, false)) << ConsoleCapture::All();
    EXPECT_EQ(GR_Texture_Get_NoLoad(TextureGroupInfo_Get(named)->textures[0])->height, 2);
}

TEST_F(ScriptTextureGroupsTest, DeletingGivesEverythingBack) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    // Group "a" owns a sprite and "b" is empty, so both kinds of deletion are covered.
    ASSERT_EQ(Add("a", R"({"sprites": {"sa": {"width": 2, "height": 2, "frames": [{}]}}})"), "");
    ASSERT_EQ(Add("b", "{}"), "");
    // The ids are noted while the groups exist, because the names can no longer be looked up after
    // the deletion.
    const int32_t a = TextureGroupInfo_Find("a"), b = TextureGroupInfo_Find("b");
    const int32_t sprite = Sprite_Find("sa");
    ASSERT_TRUE(Sprite_Exists(sprite));
    RValue r = Invoke(F_TextureGroupDelete, {Text("a")});
    EXPECT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(r.val, 1.0);
    // The sprites made with a group go with it; left alone, they would name a texture that is
    // gone.
    EXPECT_FALSE(Sprite_Exists(sprite));
    EXPECT_EQ(Invoke(F_TextureGroupDelete, {Text("b")}).val, 1.0);
    // Game-data groups are not deleted.
    EXPECT_EQ(Invoke(F_TextureGroupDelete, {Text("Level")}).val, 0.0);
    EXPECT_EQ(Texts(Invoke(F_TextureGroupGetNames, {})), (std::vector<std::string>{"Default", "Level"}));
    // Ids come back last freed first.
    ASSERT_EQ(Add("c", "{}"), "");
    ASSERT_EQ(Add("d", "{}"), "");
    // "a" was deleted first and "b" second, so the first new group gets the id of "b" and the next
    // one that of "a".
    EXPECT_EQ(TextureGroupInfo_Find("c"), b);
    EXPECT_EQ(TextureGroupInfo_Find("d"), a);
}

// ---- texture information of sprites and fonts ----

namespace {

RValue SpriteRef(int32_t index) {
    RValue r{};
    r.v64 = MakeRef(REFID_SPRITE, index);
    r.kind = VALUE_REF;
    return r;
}
RValue FontRef(int32_t index) {
    RValue r{};
    r.v64 = MakeRef(REFID_FONT, index);
    r.kind = VALUE_REF;
    return r;
}
// Returns null for a value that is not a struct and for a member that is missing or unset. A
// member present with the value undefined is returned, and tests tell the two apart. The pointer
// leads into the struct, so it may be used only until that struct is freed.
RValue* Member(const RValue& s, const char* name) {
    RValue* v = (s.kind & KIND_MASK) == VALUE_OBJECT ? s.pObj->FindValue(name) : nullptr;
    return v != nullptr && (v->kind & KIND_MASK) != VALUE_UNSET ? v : nullptr;
}

}  // namespace

class TextureInfoTest : public ScriptTextureGroupsTest {
protected:
    // A three-frame sprite "strip" on a 16 x 8 page made at run time.
    int32_t MakeStrip() {
        // Three frames of 4 x 8 stand side by side at x 0, 4 and 8. Only the second is trimmed: it
        // keeps 2 of its 4 columns, starting one column in. EXPECT is used because gtest's ASSERT
        // macros work only in functions that return void.
        EXPECT_EQ(Add("strip", R"({"sprites": {"strip": {"width": 4, "height": 8, "frames": [
            {"x": 0}, {"x": 4, "x_offset": 1, "crop_width": 2}, {"x": 8}]}}})"),
                  "");
        EXPECT_TRUE(g_pTexLoadMan->LoadGroup(TextureGroupInfo_Find("strip"), false, false));
        return Sprite_Find("strip");
    }
};

TEST_F(TextureInfoTest, FrameTexturesAndUVsWrapTheSubimage) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t strip = MakeStrip();
    ASSERT_GE(strip, 0);
    const CSprite* s = Sprite_Data(strip);
    RValue t = Invoke(F_SpriteGetTexture, {SpriteRef(strip), Num(-1)});
    EXPECT_EQ(t.kind & KIND_MASK, static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(t.v64, static_cast<int64_t>(reinterpret_cast<uintptr_t>(s->m_ppTPE[2])));
    // Frame 7 of three is frame 1: u from 4 / 16 to 8 / 16, trimmed to 2 of 4.
    EXPECT_EQ(Numbers(Invoke(F_SpriteGetUVs, {SpriteRef(strip), Num(7)})),
              (std::vector<double>{0.25, 0, 0.5, 1, 1, 0, 0.5, 1}));
    Caught().clear();
    // Here an unknown sprite is an error, while sprite_get_info quietly returns undefined for one.
    Invoke(F_SpriteGetUVs, {Num(9999), Num(0)});
    EXPECT_EQ(Caught(), "Trying to get texture from non-existing sprite.");
}

TEST_F(TextureInfoTest, SpriteInfoDescribesFramesAndNoSequence) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t strip = MakeStrip();
    RValue info = Invoke(F_SpriteGetInfo, {SpriteRef(strip)});
    ASSERT_EQ(info.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    // The counts and sizes are stored as 32-bit integers, so they are read from v32; val would
    // give a meaningless number.
    EXPECT_EQ(Member(info, "num_subimages")->v32, 3);
    EXPECT_EQ(Member(info, "width")->v32, 4);
    RValue* frames = Member(info, "frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(Array_GetLength(frames->pRefArray), 3);
    RValue* second = Array_GetEntry(frames->pRefArray, 1);
    EXPECT_EQ(Member(*second, "x")->v32, 4);
    EXPECT_EQ(Member(*second, "crop_width")->v32, 2);
    EXPECT_EQ(Member(*second, "texture")->v32, TextureGroupInfo_Get(TextureGroupInfo_Find("strip"))->textures[0]);
    // A sprite without a sequence still has these members, set to undefined. Member would return
    // null if they were missing.
    EXPECT_EQ(Member(info, "messages")->kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Member(info, "frame_info")->kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    // Freed only now, because frames and second point into this struct.
    FREE_RValue(&info);
    // Unknown sprites give nothing and raise nothing.
    Caught().clear();
    RValue none = Invoke(F_SpriteGetInfo, {Num(9999)});
    EXPECT_EQ(none.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Caught(), "");
}

TEST_F(TextureInfoTest, NineSliceOfTheDescriptionReachesTheSpriteAndItsInfo) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    EXPECT_EQ(Add("nine", R"({"sprites": {
        "panel": {"width": 16, "height": 8, "frames": [{}],
                  "nineslice": {"left": 3, "right": 4, "tilemode_top": 1, "tilemode_centre": 2}},
        "plain": {"width": 16, "height": 8, "frames": [{}], "nineslice": {}},
        "odd": {"width": 16, "height": 8, "frames": [{}], "nineslice": {"middle": 1}}}})"),
              "");
    const CSprite* panel = SpriteNamed("panel");
    ASSERT_NE(panel, nullptr);
    const CNineSliceData* n = panel->m_pNineSlice;
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->m_enabled);
    // Members not given keep their defaults: -1 slices, stretch modes.
    EXPECT_EQ((std::vector<int32_t>{n->m_left, n->m_top, n->m_right, n->m_bottom}),
              (std::vector<int32_t>{3, -1, 4, -1}));
    // The modes are stored in the order left, top, right, bottom, centre, so the two that were
    // given land at index 1 and index 4.
    EXPECT_EQ(std::vector<int32_t>(n->m_tileMode, n->m_tileMode + 5), (std::vector<int32_t>{0, 1, 0, 0, 2}));
    // An empty struct enables nothing; an unknown key is reported.
    EXPECT_EQ(SpriteNamed("plain")->m_pNineSlice, nullptr);
    EXPECT_TRUE(ConsoleCapture::Has("unknown nineslice definition key \"middle\" for sprite \"odd\""));

    // sprite_get_info hands out the sprite's own object, or undefined.
    RValue info = Invoke(F_SpriteGetInfo, {SpriteRef(panel->m_index)});
    RValue* member = Member(info, "nineslice");
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    // The same object is handed out, not a copy, so a script's change to it reaches the sprite.
    // The cast to the base class matters because a base pointer can differ in address from the
    // pointer to the full object.
    EXPECT_EQ(member->pObj, static_cast<ZZObjectBase*>(panel->m_pNineSlice));
    FREE_RValue(&info);
    RValue plain = Invoke(F_SpriteGetInfo, {SpriteRef(Sprite_Find("plain"))});
    EXPECT_EQ(Member(plain, "nineslice")->kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    FREE_RValue(&plain);
}

TEST_F(TextureInfoTest, SpritePrefetchRefreshesTheStateOfItsGroup) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t strip = MakeStrip();
    const int32_t group = TextureGroupInfo_Find("strip");
    ASSERT_EQ(TextureGroupInfo_GetStatus(group), 2);
    // A stale record: the group is noted as unloaded though its texture is in.
    TextureGroupInfo_Get(group)->loaded = 0;
    ASSERT_EQ(TextureGroupInfo_GetStatus(group), 0);
    // Flushing leaves the record alone; prefetching brings it up to date.
    EXPECT_EQ(Call(F_SpriteFlush, {SpriteRef(strip)}), 0);
    EXPECT_EQ(TextureGroupInfo_GetStatus(group), 0);
    EXPECT_EQ(Call(F_SpritePrefetch, {SpriteRef(strip)}), 0);
    // No Process runs between the prefetch and this check: the group's record is refreshed within
    // the call, because its texture is already in.
    EXPECT_EQ(TextureGroupInfo_GetStatus(group), 2);
}

TEST_F(TextureInfoTest, SpriteFontsDescribeGlyphsByFrameOnly) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    const int32_t strip = MakeStrip();
    // The frames are given to characters in order from 'A', so the strip's three frames become A,
    // B and C.
    const int32_t font = Font_AddSprite(strip, 'A', true, 1);
    ASSERT_GE(font, 0);
    // A font without a page entry of its own has the whole-texture UVs.
    EXPECT_EQ(Numbers(Invoke(F_FontGetUVs, {FontRef(font), Num(0)})), (std::vector<double>{0, 0, 1, 1}));
    RValue info = Invoke(F_FontGetInfo, {FontRef(font)});
    ASSERT_EQ(info.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    RValue* glyphs = Member(info, "glyphs");
    ASSERT_NE(glyphs, nullptr);
    RValue* b = Member(*glyphs, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Member(*b, "char")->v32, 1);  // the frame of "B"
    // A glyph of a sprite font is described by its frame number alone, so it has no position on a
    // page.
    EXPECT_EQ(Member(*b, "x"), nullptr);
    EXPECT_EQ(Member(info, "spriteIndex")->v64, MakeRef(REFID_SPRITE, strip));
    FREE_RValue(&info);
}

// ---- sprite loads ----

namespace {

// The "status" of every "Image Loaded" event waiting to be delivered.
std::vector<int> ImageLoadedStatuses() {
    std::vector<int> out;
    // The list is shared with other threads, so the lock is held for the whole walk. The events
    // are only read, not taken off, and the statuses come out in list order.
    MutexGuard lock(HttpMutex());
    for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r != nullptr; r = r->m_pNext) {
        const auto* e = static_cast<const SDSMapEvent*>(r->m_pUserData);
        if (e == nullptr || e->type != 60) continue;
        CDS_Map* m = GetDsMap(e->map);
        RValue k{};
        ZZCreateString(&k, "status");
        CDS_MapEntry* entry = m != nullptr ? m->Find(&k) : nullptr;
        FREE_RValue(&k);
        // 999 stands for an event without a map or without a "status" entry, so that such an event
        // fails the comparison instead of being skipped.
        out.push_back(entry != nullptr ? static_cast<int>(entry->m_value.val) : 999);
    }
    return out;
}

}  // namespace

TEST_F(ScriptTextureGroupsTest, SpriteLoadsEndWithOneEvent) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    ASSERT_EQ(Add("strip", R"({"sprites": {"s": {"width": 2, "height": 2, "frames": [{}]}}})"), "");
    const int32_t sprite = Sprite_Find("s");
    // Deleting the sprite while its file is being set up: one event, status -2.
    auto* cancelled = new SSpriteLoadRequest("pic.png", sprite, -3, 0, 0, false);
    // The negative frame count of -3 passed above is stored as 0.
    EXPECT_EQ(cancelled->frameCount, 0);
    g_pTexLoadMan->ProcessSpriteLoadRequest(cancelled, true);
    cancelled->state.store(eSprReq_SetUp);  // as the sprite loader does once the image is decoded
    // This must come before the aborted request is made below. That request names the same sprite,
    // so it would be cancelled here as well and would post an event of its own.
    g_pTexLoadMan->CancelSpriteLoadRequests(sprite);
    // A request whose sprite is gone by set-up ends with status -3.
    auto* gone = new SSpriteLoadRequest("pic2.png", 9999, 1, 0, 0, false);
    g_pTexLoadMan->ProcessSpriteLoadRequest(gone, true);
    gone->state.store(eSprReq_SetUp);
    // An aborted one ends silently.
    auto* aborted = new SSpriteLoadRequest("pic3.png", sprite, 1, 0, 0, false);
    g_pTexLoadMan->ProcessSpriteLoadRequest(aborted, true);
    aborted->state.store(eSprReq_SetUp);
    aborted->abort.store(true);
    // A request can be looked up by its id while it is on the list. This has to come before the
    // Process calls, which remove finished requests.
    EXPECT_EQ(g_pTexLoadMan->GetSpriteLoadRequest(gone->id), gone);
    // No waiting is needed between these rounds: the states were set by hand, so no request
    // depends on a worker's decode.
    for (int i = 0; i < 6; ++i) g_pTexLoadMan->Process();
    EXPECT_EQ(g_pTexLoadMan->m_spriteRequests.count, 0);
    EXPECT_EQ(ImageLoadedStatuses(), (std::vector<int>{-2, -3}));
}

TEST_F(ScriptTextureGroupsTest, SpriteAddExtOfABundleFileFillsTheSpriteInTheBackground) {
    ASSERT_TRUE(StartTwoGroupGame()) << ConsoleCapture::All();
    WriteFile("pic.qoi", Image(8, 4));
    // Two frames with the origin at (1, 0). The call returns a usable sprite id at once, and the
    // sprite has no frames until the load manager has run.
    const double slot = Call(F_SpriteAddExt, {Text("pic.qoi"), Num(2), Num(1), Num(0), Num(0)});
    ASSERT_GE(slot, 0);
    const CSprite* s = Sprite_Data(static_cast<int32_t>(slot));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numb, 0);
    // A loop of its own, because PumpUntilIdle does not count sprite requests and could stop too
    // early.
    for (int i = 0; i < 400 && g_pTexLoadMan->m_spriteRequests.count > 0; ++i) {
        g_pTexLoadMan->Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ImageLoadedStatuses(), (std::vector<int>{0}));
    EXPECT_EQ(s->m_numb, 2);
    // The picture is 8 wide and is cut into two frames side by side, so each is 8 / 2 = 4 wide.
    // The pointer taken before the load still serves, since the sprite is filled in place.
    EXPECT_EQ(s->m_width, 4);
    EXPECT_EQ(s->m_height, 4);
    EXPECT_EQ(s->m_xOrigin, 1);
    // The frames draw from the one texture made from the file.
    EXPECT_TRUE(GR_Texture_Get_NoLoad(s->m_pTextures[0]) != nullptr);
}
