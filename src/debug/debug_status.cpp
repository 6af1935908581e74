// The debugger's status reply and the three collections it drains: frame-rate
// samples, notices and console text.
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "core/memory_manager.h"
#include "debug/debug_commands.h"
#include "debug/debug_output.h"
#include "debug/debug_pending.h"
#include "debug/debug_server.h"
#include "debug/profiler.h"
#include "net/zz_server.h"

#include <cstdio>
#include <string>
#include <vector>

// The size of the console text buffer. Debug_MemoryFigures subtracts it, and a value above zero
// makes Debug_WriteOutput take its first branch even when no text is waiting.
int32_t g_DebuggerOutputBufferSize = 0;

namespace {

constexpr int kFPSHistorySize = 128;
constexpr size_t kMaxTags = 4096;
constexpr size_t kTagTextLimit = 511;

float* g_DebugFPSHistory = nullptr;
int32_t g_DebugFPSHistoryCount = 0;

struct DebugTag {
    int32_t kind;
    std::string text;
};
std::vector<DebugTag> g_DebugTags;
bool g_bDebugTagOverflow = false;

}  // namespace

// Called by TickDebugger while the game is not paused. The buffer is allocated on first use; once
// 128 samples are held, newer ones are dropped until a ping empties it.
void Debug_SampleFrameRate() {
    if (g_DebugFPSHistory == nullptr) {
        g_DebugFPSHistory = new float[kFPSHistorySize];
        g_DebugFPSHistoryCount = 0;
    }
    if (g_DebugFPSHistoryCount < kFPSHistorySize) g_DebugFPSHistory[g_DebugFPSHistoryCount++] = g_curRoomFPS;
}

void Debug_AddTag(int32_t kind, const char* text) {
    if (g_DebugTags.size() >= kMaxTags) {
        g_bDebugTagOverflow = true;
        return;
    }
    // Capacity survives the clear in Debug_GetPing, so this reservation is made once and again
    // only after Debug_ResetStatus.
    if (g_DebugTags.capacity() == 0) g_DebugTags.reserve(64);
    std::string copy = text != nullptr ? text : "";
    if (copy.size() > kTagTextLimit) copy.resize(kTagTextLimit);
    g_DebugTags.push_back({kind, std::move(copy)});
}

void Debug_WriteOutput(DbgWriter& reply) {
    int length = 0;
    const char* text = Debug_PendingOutput(&length);
    if (length > 0 || g_DebuggerOutputBufferSize > 0) {
        // The length includes the closing zero: the text "abc" is sent as 4, three characters and
        // a 0 byte.
        reply.U32(static_cast<uint32_t>(length + 1));
        reply.Put(text, static_cast<size_t>(length));
        reply.U8(0);
        Debug_ClearOutput();
    } else {
        WriteString(reply, "");
    }
}

// Takes the debugger's own buffers out of the figure, so that the debugger sees what the game
// uses. With 10000000 bytes in use, 65536 of output and two server buffers of 100000, it reports
// 9734464.
void Debug_MemoryFigures(uint32_t* inUse, uint64_t* poolFree) {
    int64_t used = 0;
    int64_t free = 0;
    int64_t peak = 0;
    Debug_QueryHeapMem(used, free, peak);
    int64_t buffers = 0;
    if (g_pServer != nullptr && g_pServer->m_pServer != nullptr)
        buffers = 2 * static_cast<int64_t>(g_pServer->m_pServer->m_debuggerBufferSize);
    *inUse = static_cast<uint32_t>(used - g_DebuggerOutputBufferSize - buffers);
    *poolFree = static_cast<uint64_t>(free);
}

void Debug_GetPing(DbgReader& request, DbgWriter& reply) {
    const uint32_t token = request.U32();
    const int32_t flags = request.S32();
    // Tested before anything is drained, so a short request loses no samples, notices or text.
    if (request.Short()) return;
    reply.U32(Run_Paused ? 1 : 0);
    reply.U32(token);
    uint32_t inUse = 0;
    uint64_t poolFree = 0;
    Debug_MemoryFigures(&inUse, &poolFree);
    reply.U32(static_cast<uint32_t>(g_DebugFPSHistoryCount));
    for (int32_t i = 0; i < g_DebugFPSHistoryCount; ++i) reply.F32(g_DebugFPSHistory[i]);
    reply.S32(Fps);
    g_DebugFPSHistoryCount = 0;
    reply.U32(inUse);
    reply.U64(poolFree);
    // Sixteen bits are enough because Debug_AddTag stops at 4096 notices. Raising that limit above
    // 65535 would break the count.
    reply.U16(static_cast<uint16_t>(g_DebugTags.size()));
    for (const DebugTag& tag : g_DebugTags) {
        reply.U16(static_cast<uint16_t>(tag.kind));
        WriteString(reply, tag.text.c_str());
    }
    g_DebugTags.clear();
    g_bDebugTagOverflow = false;
    Debug_WriteOutput(reply);
    g_Profiler.Enable((flags & 1) != 0);
    // Bit 2 is inverted: set, it turns the room speed setting off. Flags of 3 thus mean profiler
    // on and room speed sync off.
    g_bRoomSpeedSync = (flags & 2) == 0;
    g_Profiler.WriteProfileData(reply);
}

// Unlike the draining in Debug_GetPing, this also gives up the sample buffer; the next sample
// allocates it again.
void Debug_ResetStatus() {
    delete[] g_DebugFPSHistory;
    g_DebugFPSHistory = nullptr;
    g_DebugFPSHistoryCount = 0;
    g_DebugTags.clear();
    g_DebugTags.shrink_to_fit();
    g_bDebugTagOverflow = false;
    Debug_ClearOutput();
}
