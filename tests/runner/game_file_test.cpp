// The game data file: the container and the chunk loop, the debug file beside
// the game, and malformed files of every kind.
#include "runtime_fixture.h"

#include "core/game_data.h"
#include "vm/script.h"

#include <cstring>
#include <functional>
#include <random>

namespace {

// Builds game data files in memory, some intact and some damaged, starts the runtime on them, and
// checks the return value, the console text and the failure message. A GameWriter assembles chunks
// and its Build gives an Image whose words can be overwritten at named places before the file is
// written out. SmallGame is the common starting point: code entry 0 is the global init, and entry
// 1 is the script "user", which reads self.hp twice so that its reference chain has a second link
// to damage. Tests that start more than one game call Stop between runs, because the runtime's
// state is global.
vqgame::GameWriter SmallGame() {
    vqgame::GameWriter w;
    const int init = w.AddCode("vql_GlobalScript_init", "push.i 1\npopz.i\nexit");
    const int user = w.AddCode("vql_Script_user",
                               "push.v self.hp\npop.v.v global.best\ncall.i user #0\npopz.v\n"
                               "push.v self.hp\ncall.i script_exists #1\npopz.v\nexit");
    w.AddScript("user", user);
    w.AddGlobalScript(init);
    w.AddString("a constant");
    return w;
}

}  // namespace

TEST_F(RuntimeTest, UnknownChunksAreReportedAndFailTheLoad) {
    vqgame::GameWriter w = SmallGame();
    w.AddRawChunk("ABCD", {1, 2, 3, 4}, "SCPT");
    w.AddRawChunk("WXYZ", {5, 6, 7, 8});
    EXPECT_FALSE(StartGame(w));
    // The id is printed after the name as a signed decimal number, so the expected text is built
    // from the same cast. A count of exactly 1 also shows that the walk does not report a chunk
    // twice.
    const int abcd = static_cast<int>(ChunkId("ABCD"));
    EXPECT_EQ(ConsoleCapture::Count("unknown Chunk ABCD:" + std::to_string(abcd)), 1);
    EXPECT_EQ(ConsoleCapture::Count("unknown Chunk WXYZ:"), 1);
    EXPECT_EQ(ConsoleCapture::Count("Failed to load the game"), 1);
    // The chunks after the first unknown one were still loaded.
    EXPECT_EQ(Script_Find("user"), 0);
}

// Each raw chunk takes a different way past the loader. An unknown id fails the load only when it
// carries data: QQQQ with no bytes passes here, while WXYZ with four bytes fails in the test
// above.
TEST_F(RuntimeTest, EmptyChunksAndPassiveChunksAreSkipped) {
    vqgame::GameWriter w = SmallGame();
    w.AddRawChunk("QQQQ", {});                 // unknown, but empty
    w.AddRawChunk("SPRT", {}, "SCPT");         // no loader yet, but empty
    w.AddRawChunk("NINE", {0, 0, 0, 0});       // logged, nothing loaded
    w.AddRawChunk("DAFL", {9, 9, 9, 9});       // ignored
    w.AddRawChunk("STAT", {9, 9, 9, 9});
    w.AddFeature("HasNineSlices");
    EXPECT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_FALSE(ConsoleCapture::Has("unknown Chunk"));
    EXPECT_EQ(ConsoleCapture::Count("Nine-slice resource type not handled yet"), 1);
}

TEST_F(RuntimeTest, AnEmptyContainerLoadsNothingAndSucceeds) {
    // The four zero bytes are the form size. It counts what follows the 8-byte header, so 0 is the
    // right value for an 8-byte file and the size check passes with no chunk to walk.
    std::vector<uint8_t> bytes = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    EXPECT_TRUE(Start(WriteFile("empty.ios", bytes))) << ConsoleCapture::All();
    EXPECT_FALSE(ConsoleCapture::Has("Process Chunk"));
    EXPECT_EQ(Script_Number(), 0);
}

TEST_F(RuntimeTest, AFormSizeThatDoesNotMatchFailsTheLoad) {
    vqgame::Image image = SmallGame().Build();
    // The form size should be the file length minus 8. Adding 4 makes it the length minus 4, which
    // is the szFORM value expected below: a 1000-byte file would hold 996 instead of 992.
    image.PutU32(4, image.U32(4) + 4);
    EXPECT_FALSE(Start(WriteGame(image)));
    const std::string expected = "Error attempting to load wad file with unexpected size " +
                                 std::to_string(image.bytes.size()) + " szFORM " +
                                 std::to_string(image.bytes.size() - 4);
    EXPECT_NE(LastErrorReport().find(expected), std::string::npos) << LastErrorReport();
    // No chunk of the damaged file was handed to a loader.
    EXPECT_FALSE(ConsoleCapture::Has("Process Chunk"));
    EXPECT_EQ(Script_Number(), 0);
}

TEST_F(RuntimeTest, BytecodeChunksMustFollowTheHeader) {
    vqgame::GameWriter w = SmallGame();
    // VARI is moved ahead of GEN8. Its layout depends on the header, so the loader has to refuse
    // it instead of reading the records in a form it has not chosen yet.
    w.SetOrder({"VARI", "GEN8"});
    EXPECT_FALSE(StartGame(w));
    EXPECT_STREQ(GameFile_FailureMessage(), "VARI: the chunk comes before the header chunk, which chooses its form");
}

TEST_F(RuntimeTest, OptionsFileBesideTheGameIsRead) {
    // An empty file is enough, since only its presence beside the game is tested. It must be
    // written before the start, which is when the runtime looks for it.
    WriteFile("options.ini", std::vector<uint8_t>{});
    ASSERT_TRUE(StartGame(SmallGame()));
    EXPECT_TRUE(ConsoleCapture::Has("INIFile " + m_dir + "/options.ini Exists, loading...."));
    ASSERT_NE(g_pGameINI, nullptr);
    EXPECT_STREQ(g_pGameININame, (m_dir + "/options.ini").c_str());
}

// ---- the debug file ----

TEST_F(RuntimeTest, DebugFileGivesLineBlocksAndSources) {
    vqgame::DebugWriter d;
    d.SetSource(0, "globalvar init;");
    d.SetSource(1, "function user() {}");
    // Only entry 1 gets lines, although both entries have sources, so the two lookups are shown to
    // be independent. The block read back below starts with its count: word 0 is 4 and the values
    // follow, which puts the third value, 8, at word 3.
    d.SetLines(1, {0, 0, 8, 12});
    d.AddInstanceName("inst_player");
    WriteFile("game.zzdebug", d.Build());
    ASSERT_TRUE(StartGame(SmallGame()));
    EXPECT_TRUE(ConsoleCapture::Has("Process Chunk: DBGI   "));
    EXPECT_STREQ(GetDebugScript(0), "globalvar init;");
    EXPECT_STREQ(GetDebugScript(1), "function user() {}");
    EXPECT_EQ(GetDebugInfo(0), nullptr);  // no line block for entry 0
    const uint32_t* lines = GetDebugInfo(1);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines[0], 4u);
    EXPECT_EQ(lines[3], 8u);
    // One past the last entry and a negative index both have to give null, not a read outside the
    // table.
    EXPECT_EQ(GetDebugInfo(2), nullptr);
    EXPECT_EQ(GetDebugInfo(-1), nullptr);
    EXPECT_EQ(g_DebugInstNameCount, 1);
}

TEST_F(RuntimeTest, DamagedDebugFilesAreIgnored) {
    // A record offset that points past the end of the debug file.
    vqgame::DebugWriter d;
    d.SetLines(0, {1, 2});
    std::vector<uint8_t> bytes = d.Build();
    // The offset is taken from the real file size, so it stays out of range however large the
    // writer makes the file. It lands at byte 28: 8 for the form header, 8 for the chunk header
    // and 12 for the three words before it.
    const uint32_t bad = static_cast<uint32_t>(bytes.size() + 100);
    // DBGI payload: count 1, index 0, record count 1, the record offset.
    std::memcpy(bytes.data() + 8 + 8 + 12, &bad, 4);
    WriteFile("game.zzdebug", bytes);
    ASSERT_TRUE(StartGame(SmallGame()));
    EXPECT_EQ(GetDebugInfo(0), nullptr);

    // A count larger than its chunk: the debug file is dropped, the game runs.
    Stop();
    // Building again discards the bad record offset, so the count at byte 16 is the only damage in
    // this second half.
    bytes = d.Build();
    const uint32_t huge = 0x40000000;
    std::memcpy(bytes.data() + 8 + 8, &huge, 4);
    WriteFile("game.zzdebug", bytes);
    ASSERT_TRUE(StartGame(SmallGame()));
    EXPECT_EQ(g_pDEBUGBaseAddress, nullptr);
    EXPECT_TRUE(ConsoleCapture::Has("is damaged; its debug information is not used"));
}

// ---- malformed files: each fails the load with a message naming the chunk ----

namespace {

// One row of the table below. The edit works in place on a freshly built image, and the label is
// printed when an expectation fails so that the row can be found.
struct Damage {
    const char* what;
    std::function<void(vqgame::Image&)> apply;
    const char* message;  // the start of the first failure's message
};

// A bare chunk id resolves to the start of the payload, whereas the "@header" form used for STRG
// resolves to the chunk header, whose size word is at +4. Counts are therefore patched at +0 and
// first records at +4 in several rows.
uint32_t Payload(const vqgame::Image& image, const char* id) { return image.At(id); }

}  // namespace

TEST_F(RuntimeTest, MalformedChunksFailTheLoadByName) {
    // Far beyond the image, yet still positive as a signed 32-bit number, so a bounds check cannot
    // reject it merely for being negative.
    const uint32_t outside = 0x7FFFFFF0;
    const std::vector<Damage> table = {
        {"a chunk size past the end of the file",
         [](vqgame::Image& im) { im.PutU32(im.At("STRG@header") + 4, 0x10000); }, "the game file is damaged"},
        {"a chunk header cut off",
         [](vqgame::Image& im) {
             // Four bytes are half of an 8-byte chunk header. The form size is then corrected,
             // otherwise the file would be refused for its size before the chunk walk reached the
             // stump.
             im.bytes.insert(im.bytes.end(), {'X', 'Y', 0, 0});
             im.PutU32(4, static_cast<uint32_t>(im.bytes.size() - 8));
         },
         "the game file is damaged"},
        {"a header too short for its room list",
         [](vqgame::Image& im) { im.PutU32(im.At("header:rooms"), 1000); }, "GEN8:"},
        {"a project name outside the image",
         [&](vqgame::Image& im) { im.PutU32(Payload(im, "GEN8") + 0x28, outside); }, "GEN8: the project name"},
        {"more strings than the table holds", [](vqgame::Image& im) { im.PutU32(Payload(im, "STRG"), 100000); },
         "STRG:"},
        {"a string that runs past the end",
         [](vqgame::Image& im) { im.PutU32(im.At("str:a constant") - 4, 0x7FFFFFFF); }, "STRG: string"},
        {"more code entries than the table holds", [](vqgame::Image& im) { im.PutU32(Payload(im, "CODE"), 5000); },
         "CODE:"},
        {"a code record outside the chunk",
         [&](vqgame::Image& im) { im.PutU32(Payload(im, "CODE") + 4, outside); }, "CODE: the record"},
        {"code that lies outside the chunk",
         [](vqgame::Image& im) { im.PutU32(im.At("code:vql_Script_user") + 12, 0x100000); }, "CODE: the code"},
        {"an entry that starts past its code",
         [](vqgame::Image& im) { im.PutU32(im.At("code:vql_Script_user") + 16, 0x1000); }, "CODE: code entry 1"},
        {"a variable reference outside the code",
         [](vqgame::Image& im) { im.PutU32(im.At("vari:hp") + 16, 8); }, "VARI: reference 0 of 'hp'"},
        {"a variable chain that loops",
         [](vqgame::Image& im) {
             // Make the first reference of hp point at itself.
             const uint32_t first = im.U32(im.At("vari:hp") + 16);
             // The word after the referring instruction holds the distance to the next reference
             // in its low 28 bits. Clearing them while keeping the top four gives a distance of 0,
             // so the walk arrives at the same place again.
             im.PutU32(first + 4, im.U32(first + 4) & 0xF0000000u);
         },
         "VARI: the references of 'hp' loop"},
        {"a variable chain that leaves the code",
         [](vqgame::Image& im) {
             const uint32_t first = im.U32(im.At("vari:hp") + 16);
             // The distance becomes 0x07000000, over 117 million bytes ahead. Reference 0 itself
             // is still good, so the message has to name reference 1, the first one reached
             // through the bad link.
             im.PutU32(first + 4, (im.U32(first + 4) & 0xF0000000u) | 0x07000000u);
         },
         "VARI: reference 1 of 'hp'"},
        {"more references than the chain has",
         [](vqgame::Image& im) { im.PutU32(im.At("vari:best") + 12, 40); }, "VARI: the references of 'best' loop"},
        {"two chains that run into each other",
         [](vqgame::Image& im) { im.PutU32(im.At("vari:best") + 16, im.U32(im.At("vari:hp") + 16)); },
         "VARI: the references of 'best' loop"},
        {"a variable name outside the image",
         [&](vqgame::Image& im) { im.PutU32(im.At("vari:hp"), outside); }, "VARI: the name of variable 0"},
        {"variable counts larger than the chunk", [](vqgame::Image& im) { im.PutU32(Payload(im, "VARI"), 1u << 30); },
         "VARI: the variable counts"},
        {"more function records than the chunk holds",
         [](vqgame::Image& im) { im.PutU32(Payload(im, "FUNC"), 1000); }, "FUNC:"},
        {"a call site outside the code", [](vqgame::Image& im) { im.PutU32(im.At("func:user") + 8, 12); },
         "FUNC: reference 0 of 'user'"},
        {"a call chain that loops",
         [](vqgame::Image& im) { im.PutU32(im.At("func:script_exists") + 4, 3); },
         "FUNC: the references of 'script_exists' loop"},
        {"more script slots than the chunk holds", [](vqgame::Image& im) { im.PutU32(Payload(im, "SCPT"), 999); },
         "SCPT: 999 script slots"},
        {"a script record outside the image",
         [&](vqgame::Image& im) { im.PutU32(Payload(im, "SCPT") + 4, outside); }, "SCPT: the record"},
        {"a script naming code that does not exist",
         [](vqgame::Image& im) { im.PutU32(im.At("script:0") + 4, 77); },
         "SCPT: script user names code entry 77"},
        {"a global script naming code that does not exist", [](vqgame::Image& im) { im.PutU32(Payload(im, "GLOB") + 4, 9); },
         "GLOB: entry 0 names code entry 9"},
        {"more global scripts than the chunk holds", [](vqgame::Image& im) { im.PutU32(Payload(im, "GLOB"), 3); },
         "GLOB:"},
        {"an option constant outside the image",
         [&](vqgame::Image& im) { im.PutU32(Payload(im, "OPTN") + 0x40, outside); }, "OPTN: constant 0"},
        {"more option constants than the chunk holds",
         [](vqgame::Image& im) { im.PutU32(Payload(im, "OPTN") + 0x3C, 50); }, "OPTN: 50 constants"},
    };
    for (const Damage& d : table) {
        vqgame::GameWriter w = SmallGame();
        // The two OPTN rows need a constant to damage: its count is at +0x3C and its first record
        // at +0x40. SmallGame sets none, so it is added here for each row.
        w.Options().constants = {{"Difficulty", "3"}};
        // Every row gets its own image, so damage never carries over from one row to the next.
        vqgame::Image image = w.Build();
        d.apply(image);
        EXPECT_FALSE(Start(WriteGame(image))) << d.what;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The rest of the message may change without breaking the table, but the
        // chunk name in front may not.
        EXPECT_EQ(std::string(GameFile_FailureMessage()).rfind(d.message, 0), 0u)
            << d.what << ": " << GameFile_FailureMessage();
        // A negative status means the process was not asked to end. Damage must be reported as a
        // failed load, not as an exit.
        EXPECT_LT(m_exitStatus, 0) << d.what;
        Stop();
    }
}

// ---- fuzzing ----

// Each damaged file is started and stopped: the load may fail, and the process
// may be asked to end (a name that no longer resolves), but nothing may crash or
// touch memory outside the image (the sanitizers watch). The games run no code,
// so that what is tested is the loading.
namespace {

// Richer than SmallGame, to give the damage more to hit: global.best is referenced from two code
// entries, and an empty script slot lies between the two real ones. The literal 1 given to "other"
// is its code entry, so the order of the two AddCode calls matters.
vqgame::GameWriter FuzzGame() {
    vqgame::GameWriter w;
    const int user = w.AddCode("vql_Script_user",
                               "push.v self.hp\npop.v.v global.best\ncall.i user #0\npopz.v\n"
                               "push.v self.hp\ncall.i script_exists #1\npopz.v\nexit");
    w.AddCode("vql_Script_other", "pushglb.v global.best\npopz.v\nexit");
    w.AddScript("user", user);
    w.AddMissingScript();
    w.AddScript("other", 1);
    w.AddString("a constant");
    w.Options().constants = {{"Difficulty", "3"}, {"@@DrawColour", "0xFF00FF00"}};
    w.AddGameEndScript(0);
    w.AddFeature("Feature");
    return w;
}

}  // namespace

TEST_F(RuntimeTest, TruncatedFilesFailCleanly) {
    const vqgame::Image image = FuzzGame().Build();
    int started = 0;
    // Every proper prefix is tried, from no bytes up to one byte short of the whole file.
    for (size_t length = 0; length < image.bytes.size(); ++length) {
        std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + static_cast<long>(length));
        // Half the time the form size is made to match, so that the chunk walk
        // itself meets the cut.
        if (length >= 8 && length % 2 == 0) {
            // A cut of 100 bytes gets a form size of 92 and reaches the chunk walk. One of 101
            // bytes keeps the original size and should be stopped by the size check.
            const uint32_t form = static_cast<uint32_t>(length - 8);
            std::memcpy(cut.data() + 4, &form, 4);
        }
        if (Start(WriteFile("cut.ios", cut))) ++started;
        Stop();
    }
    // Only cuts that end between whole chunks can load at all.
    EXPECT_LT(started, 12);
}

TEST_F(RuntimeTest, RandomlyDamagedFilesNeverCrash) {
    const vqgame::Image image = FuzzGame().Build();
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be repeated exactly. Adding or moving a random() call changes all the damage after
    // it.
    std::mt19937 random(20240607u);
    const uint32_t size = static_cast<uint32_t>(image.bytes.size());
    // Values near the limits a bounds check can get wrong: the file size with a word either side,
    // the edge between positive and negative, and numbers that wrap when a small offset is added.
    const uint32_t interesting[] = {0,          1,          4,          0x7F,          0xFF,      size - 4,
                                    size,       size + 4,   0x7FFFFFFF, 0x80000000u,   0xFFFFFFFFu,
                                    0xFFFFFFFC, 0x10000000, 0x0FFFFFFF, 0x05000000u,   12};
    int outcomes[3] = {0, 0, 0};  // started, failed, process ended
    for (int round = 0; round < 400; ++round) {
        vqgame::Image damaged = image;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // Any aligned word after the form header.
            const uint32_t at = 8 + 4 * (random() % ((size - 8) / 4));
            uint32_t value;
            switch (random() % 3) {
            case 0: value = interesting[random() % (sizeof interesting / sizeof interesting[0])]; break;
            // Flipping one bit keeps the value close to a plausible one. It reads the damaged
            // copy, so a second edit to the same word builds on the first.
            case 1: value = damaged.U32(at) ^ (1u << (random() % 32)); break;
            default: value = static_cast<uint32_t>(random()); break;
            }
            damaged.PutU32(at, value);
        }
        Start(WriteGame(damaged, "fuzz.ios"));
        // The result of Start is ignored because either answer is acceptable. An exit request is
        // tested first and so wins over the started flag, and both are read before Stop ends the
        // run.
        ++outcomes[m_exitStatus >= 0 ? 2 : (g_GameStarted ? 0 : 1)];
        Stop();
    }
    // Guards the test itself: if the edits stopped reaching anything the loader checks, the rounds
    // would pass without testing much.
    EXPECT_GT(outcomes[1], 100) << "most damage should fail the load";
}

namespace {

// A game file named relative to the bundle that only the save area holds is
// loaded from there only when the run asks for it.
TEST_F(RuntimeTest, AGameOnlyInTheSaveAreaNeedsTheSwitch) {
    struct Env {
        const char* name;
        std::string saved;
        // Tells a variable that was unset from one set to an empty string, so that the end of the
        // test can restore either state.
        bool had;
    } env[] = {{"VELQOR_BUNDLE", "", false}, {"XDG_DATA_HOME", "", false}};
    for (Env& e : env)
        if (const char* v = std::getenv(e.name)) e.saved = v, e.had = true;
    const std::string bundle = m_dir + "/bundle", data = m_dir + "/data", save = data + "/Velqor";
    // Parents come before children, since mkdir creates one level only. The removal at the end
    // goes the other way round, after the file is gone, because rmdir refuses a directory that is
    // not empty.
    for (const std::string& d : {bundle, data, save}) mkdir(d.c_str(), 0700);
    setenv("VELQOR_BUNDLE", bundle.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string file = save + "/save_only.ios";
    {
        const vqgame::Image image = SmallGame().Build();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the game is started from the file.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    }

    // The same name is started twice and only the switch differs, so the switch alone accounts for
    // the change in result. These are EXPECT checks, which let the clean-up below run even when
    // one fails.
    EXPECT_FALSE(Start("save_only.ios"));
    Stop();
    EXPECT_TRUE(Start("save_only.ios", "-gameinsave"));
    Stop();

    std::remove(file.c_str());
    for (const std::string& d : {save, data, bundle}) rmdir(d.c_str());
    for (const Env& e : env) {
        if (e.had) setenv(e.name, e.saved.c_str(), 1);
        else unsetenv(e.name);
    }
}

}  // namespace
