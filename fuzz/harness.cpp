// The shared set-up of the fuzz targets.
#include "harness.h"

#include "game_writer.h"
#include "layer_writer.h"
#include "object_writer.h"
#include "room_writer.h"

#include "core/game_data.h"
#include "core/gc.h"
#include "core/object.h"
#include "core/device_log.h"
#include "runner/command_line.h"
#include "core/frame_loop_state.h"
#include "runner/game_state.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {

// Carries the exit status out of the runtime as an exception. Start and Stop catch it and drop the
// status. It has no base class, so a handler for std::exception does not catch it.
struct ProcessExit {
    int status;
};

[[noreturn]] void ThrowProcessExit(int status) { throw ProcessExit{status}; }
void DropLine(const char*) {}

// True from EnsureRuntime until StopRuntime. A run made by StartAndStop leaves it false, so
// CollectNow does nothing for such a run.
bool s_runtimeUp = false;

void RemoveFolder() {
    // The runtime writes folders of its own there too (its save area).
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing; an exception leaving
    // an atexit handler would terminate the process.
    std::filesystem::remove_all(Folder(), ignored);
}

// Needs game.ios in Folder() beforehand. An exit request or a VQL exception only cuts the start-up
// short: Start still returns normally, so the caller must follow it with Stop either way.
void Start(bool runCode) {
    SetCommandLine(("-game \"" + PathOf("game.ios") + "\" -headless").c_str());
    ResetErrors();
    // Marked as ended: the start-up stops before the first global script and
    // does not enter a room.
    if (!runCode) New_Room = ROOM_ENDGAME;
    try {
        iPad_Startup();
    } catch (const ProcessExit&) {
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
    }
}

void Stop() {
    try {
        iOSCleanUpForRestart();
    } catch (const ProcessExit&) {
    } catch (const ZZVQLException&) {
    }
    // Reset outside the try block, so it also happens when the clean-up ended in an exception.
    // Start(true) does not set New_Room itself, so a ROOM_ENDGAME left by Start(false) could
    // otherwise carry over into it.
    g_FirstRun = false;
    New_Room = ROOM_NONE;
}

}  // namespace

// Targets may call this for each input, since calls after the first return at once. The
// environment variable is therefore read only once per process.
void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    g_pfnProcessExit = ThrowProcessExit;
    // VQ_FUZZ_LOG=1 keeps the runtime's console, to see what an input does.
    const char* log = std::getenv("VQ_FUZZ_LOG");
    if (log == nullptr || log[0] != '1') SetDeviceLogHook(DropLine);
    // Exit handlers run in reverse order of registration. EnsureRuntime calls Setup before
    // registering its own handler, so the kept runtime stops before its folder is deleted.
    std::atexit(RemoveFolder);
}

const std::string& Folder() {
    // Kept to the end of the process: the folder is removed at exit.
    static const std::string* dir = [] {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/velqor_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return new std::string(made);
    }();
    return *dir;
}

std::string PathOf(const std::string& name) { return Folder() + "/" + name; }

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void RemoveFile(const std::string& name) { std::remove(PathOf(name).c_str()); }

// A kept runtime goes down first because both would use the same global state and the same
// game.ios. A later EnsureRuntime writes its own game again and starts afresh.
void StartAndStop(bool runCode) {
    Setup();
    StopRuntime();
    Start(runCode);
    Stop();
}

void EnsureRuntime() {
    Setup();
    if (s_runtimeUp) return;
    const std::vector<uint8_t> game = SmallGame();
    // Removes what an earlier input may have written under these names, so the start finds only
    // the small game.
    RemoveFile("game.zzdebug");
    RemoveFile("options.ini");
    WriteFile("game.ios", game.data(), game.size());
    Start(true);
    s_runtimeUp = true;
    // The kept runtime goes down before the process ends, so that what it
    // holds is not taken for a leak. Registered after the start, so that it
    // runs before the exit destroys what the start made.
    static const bool stopAtExit = [] { return std::atexit([] { StopRuntime(); }) == 0; }();
    (void)stopAtExit;
}

void StopRuntime() {
    if (!s_runtimeUp) return;
    // Cleared before Stop, so a repeated call, such as the one at exit, returns at once.
    s_runtimeUp = false;
    Stop();
}

void ResetErrors() {
    aborterror = false;
    Display_Error_Occurred = false;
    Code_Error_Occured = false;
}

void CollectNow() {
    static uint32_t calls = 0;
    // Works on calls 256, 512 and so on. Calls made while no runtime is up are counted too.
    if (++calls % 256 != 0 || !s_runtimeUp) return;
    // The collector runs only with a window; the room change does the same.
    const bool headless = g_fHeadless;
    g_fHeadless = false;
    DoFullGC();
    g_fHeadless = headless;
    // What the frame loop destroys in its idle time.
    for (int kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        // A reference to the list head itself, so the loop empties the list in place. With A, B,
        // C, it saves B, deletes A, makes B the head and clears B's back pointer, which would
        // otherwise still point at freed memory.
        ZZObjectBase*& head = ZZObjectBase::ms_pFreeList[kind];
        while (head != nullptr) {
            ZZObjectBase* next = head->m_pNextObject;
            delete head;
            head = next;
            if (next != nullptr) next->m_pPrevObject = nullptr;
        }
    }
}

std::vector<uint8_t> SmallGame() {
    vqgame::GameWriter w;
    w.Header().projectName = "FuzzSeed";
    w.Header().width = 320;
    w.Header().height = 240;
    w.Options().constants = {{"@@VersionMajor", "1"}, {"Greeting", "hello"}};
    // Stores 6 * 7 = 42 in global.answer, then calls string_length and discards its result.
    const int init = w.AddCode("vql_GlobalScript_init",
                               "push.i 6\npush.i 7\nmul.i.i\nconv.i.v\npop.v.v global.answer\n"
                               "push.s 0\nconv.s.v\ncall.i string_length #1\npopz.v\nexit\n");
    w.AddString("a constant");
    w.AddGlobalScript(init);
    // Adds 2 to the caller's x and returns the new value: an x of 32 becomes 34. The ball's step
    // event calls it.
    const int user = w.AddCode("vql_Script_user",
                               "push.v self.x\npush.d 2\nconv.d.v\nadd.v.v\npop.v.v self.x\n"
                               "push.v self.x\nret.v\n");
    w.AddScript("user", user);

    vqgame::ObjectSpec ball = vqgame::Named("obj_ball");
    ball.events = {
        {0, 0, w.AddCode("vql_Object_obj_ball_Create_0", "push.i 3\nconv.i.v\npop.v.v self.hspeed\nexit\n")},
        {3, 0, w.AddCode("vql_Object_obj_ball_Step_0", "call.i user #0\npopz.v\nexit\n")},
    };
    vqgame::AddObjects(w, {ball});

    vqgame::RoomSpec first;
    first.name = "rm_first";
    first.instances = {{.x = 32, .y = 100, .objectIndex = 0, .id = 100001},
                       {.x = 64, .y = 200, .objectIndex = 0, .id = 100002}};
    // These ids must match those in first.instances, as must the list in the instance layer below.
    first.creationOrder = {100001, 100002};
    vqgame::LayerSpec instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.type = 2;
    instances.instances = {100001, 100002};
    vqgame::LayerSpec back;
    back.name = "Background";
    back.id = 2;
    back.type = 1;
    back.depth = 100;
    vqgame::LayerSpec effect;
    effect.name = "Effect";
    effect.id = 3;
    effect.type = 6;
    effect.effectType = "_filter_tintfilter";
    effect.effects = {{1, "g_TintCol", "0xFF00FF00"}, {0, "g_Amount", "0.5"}};
    first.layerList = {instances, back, effect};
    vqgame::RoomSpec second;
    second.name = "rm_second";
    second.gravityY = 5.0f;
    second.instances = {{.x = 1, .y = 2, .objectIndex = 0, .id = 100003}};
    vqgame::AddRoomChunk(w, {first, second});
    w.Header().rooms = {0, 1};
    // The highest id used in either room; raise it when adding an instance with a larger one.
    w.Header().maxInstanceId = 100003;
    return w.Build().bytes;
}

bool GameImage(const uint8_t* data, size_t size, size_t offsetAt, uint32_t minPayload, std::vector<uint8_t>& image,
               uint32_t& payload) {
    if (size < 12 || offsetAt + 4 > size) return false;
    std::memcpy(&payload, data + offsetAt, 4);
    // The payload must start before the end of the input: with 100 bytes and a minimum of 8,
    // offsets 8 to 99 pass.
    if (payload < minPayload || payload >= size) return false;
    image.assign(data, data + size);
    // The globals point into the caller's vector, so it must stay alive and keep its size while
    // loaders use them. They are set after the assign, which may move the storage.
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = size;
    g_pWADEndAddress = image.data() + size;
    GameFile_ResetFailures();
    return true;
}

}  // namespace fuzz
