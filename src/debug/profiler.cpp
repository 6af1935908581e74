/*
 * Builds a tree of call paths from nested spans and times each path with the profiler's own
 * bookkeeping cost taken out. BeginFrame decides whether the frame is measured and drops old
 * spans, Push and Pop move the current node down and back up the tree, and EndFrame adds the frame
 * to the totals. Init has to run first, because it creates the root node that the other calls
 * build on. The hooks at the end route interpreter and renderer spans into the one global
 * profiler, and WriteProfileData sends the result and starts afresh.
 */
#include "debug/profiler.h"

#include "core/frame_loop_state.h"
#include "core/timing_source.h"
#include "graphics/device.h"
#include "io/load_save.h"

CProfiler g_Profiler;

namespace {

constexpr size_t kSpanStep = 10;
constexpr size_t kFirstNodeCapacity = 128;

// Indexed by section id, so the order must follow the ids in the header: entry 21 is "DoAStep",
// matching PROFILE_SECTION_DO_A_STEP.
const char* const kSectionNames[PROFILE_SECTION_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision",
    "HandleStep",      "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists",
    "HandleAlarm",     "HandleMouse",        "HandleOther",       "ParticleSystem_UpdateAll",
    "DrawRoom",        "DrawTheRoom",        "GraphicsFlush",     "SpriteDraw",
    "SpriteDrawSimple", "SoundTick",         "ProcessMessages",   "Mainloop_Process",
    "RoomSpeedSync",   "DoAStep",            "RoundTrip",         "ProfileCode",
    "TickDebugger",    "Start_Frame",        "End_Frame",
};

ProfileNode MakeNode(uint32_t key) { return ProfileNode{key, 0, 0, -1, -1, 0}; }

}  // namespace

const char* Profiler_SectionName(int id) {
    return id >= 0 && id < PROFILE_SECTION_COUNT ? kSectionNames[id] : nullptr;
}

uint64_t CProfiler::Now() const { return static_cast<uint64_t>(Timing_FrameClockNow()); }

void CProfiler::ResetTree() {
    // Spans hold indices into the node table, so they must go together with the nodes.
    m_spans.clear();
    m_nodes.clear();
    if (m_nodes.capacity() < kFirstNodeCapacity) m_nodes.reserve(kFirstNodeCapacity);
    m_nodes.push_back(MakeNode(0));
    m_currentNode = 0;
}

void CProfiler::Init(const char* fileName, int32_t interval) {
    m_initialised = true;
    m_enabled = false;
    m_paused = false;
    m_inFrame = false;
    m_reportToFile = fileName != nullptr;
    m_reportPath.clear();
    m_reportInSaveArea = false;
    m_reportReference = 0;
    m_codeNames.clear();
    m_haveCodeNames = false;
    m_reportInterval = interval;
    m_frameCount = 0;
    m_frameTotal = 0;
    m_wallTotal = 0;
    m_stepStart = 0;
    m_stepTotal = 0;
    m_lastStepTime = 0;
    m_frameStart = 0;
    m_overhead = 0;
    m_spans.clear();
    m_spans.reserve(kSpanStep);
    ResetTree();
    VM_Set_Profiling(false);
    if (fileName != nullptr) {
        m_enabled = true;
        const std::string name = fileName;
        // A name with a slash or backslash is used as given; a bare name gets the save folder put
        // in front.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
            m_reportPath = name;
        else
            m_reportPath = std::string(sysGetSavePrePend()) + name;
        m_reportInSaveArea = m_reportPath != name;
    }
}

int32_t CProfiler::FindOrCreateNode(int kind, int id) {
    const uint32_t idBits = static_cast<uint32_t>(id) & 0x0FFFFFFFu;
    // Kind 6 with id 21 gives 0x60000015. Only siblings are compared, so the same key under
    // another parent gets its own node, and a recursive call nests under itself.
    const uint32_t key = (static_cast<uint32_t>(kind) << 28) | idBits;
    int32_t last = -1;
    for (int32_t child = m_nodes[static_cast<size_t>(m_currentNode)].firstChild; child != -1;
         child = m_nodes[static_cast<size_t>(child)].nextSibling) {
        if (m_nodes[static_cast<size_t>(child)].key == key) return child;
        last = child;
    }
    // The table doubles once it is one short of full.
    if (m_nodes.size() + 1 >= m_nodes.capacity()) m_nodes.reserve(m_nodes.capacity() * 2);
    // Links are indices rather than pointers because growing the table may move the nodes.
    const int32_t index = static_cast<int32_t>(m_nodes.size());
    m_nodes.push_back(MakeNode(key));
    if (last == -1)
        m_nodes[static_cast<size_t>(m_currentNode)].firstChild = index;
    else
        m_nodes[static_cast<size_t>(last)].nextSibling = index;
    return index;
}

void CProfiler::Push(int kind, int id) {
    if (m_nodes.empty()) return;  // not initialised
    const uint64_t t0 = Now();
    const int32_t node = FindOrCreateNode(kind, id);
    m_currentNode = node;
    if (m_spans.size() == m_spans.capacity()) m_spans.reserve(m_spans.capacity() + kSpanStep);
    m_spans.push_back(ProfileSpan{kind, id, node, 0});
    const uint64_t t1 = Now();
    m_overhead += t1 - t0;
    // The start is stored net of all overhead so far, and Pop subtracts the overhead again, so
    // only the cost of pushes made inside the span drops out. With no overhead yet, t0 = 100 and
    // t1 = 103 store 100; a nested push costing 2 and a Pop at 120 give (120 - 5) - 100 = 15.
    m_spans.back().start = t1 - m_overhead;
}

void CProfiler::Pop() {
    if (m_spans.empty()) return;
    const uint64_t t = Now();
    const ProfileSpan span = m_spans.back();
    m_spans.pop_back();
    const uint64_t elapsed = (t - m_overhead) - span.start;
    ProfileNode& node = m_nodes[static_cast<size_t>(span.node)];
    node.calls += 1;
    node.time += elapsed;
    node.frameTime += static_cast<uint32_t>(elapsed);
    // Nodes have no parent link, so the way back up comes from the span below; an empty stack
    // means the root.
    m_currentNode = m_spans.empty() ? 0 : m_spans.back().node;
}

void CProfiler::BeginStep() {
    m_stepStart = Now() - m_overhead;
    m_lastStepTime = 0;
    Push(PROFILE_KIND_SECTION, PROFILE_SECTION_DO_A_STEP);
}

void CProfiler::EndStep() {
    // The span closes before the clock is read, just as BeginStep reads it before opening, so the
    // step time encloses the span.
    Pop();
    const uint64_t elapsed = Now() - (m_overhead + m_stepStart);
    m_stepTotal += elapsed;
    m_lastStepTime = elapsed;
}

void CProfiler::BeginFrame() {
    if (!m_enabled || !m_initialised) {
        VM_Set_Profiling(false);
        m_frameStart = 0;
        return;
    }
    VM_Set_Profiling(!m_paused);
    if (m_paused) {
        // Zero marks that no previous frame start exists, which keeps the paused stretch out of
        // the wall total.
        m_frameStart = 0;
        return;
    }
    m_inFrame = true;
    g_ProfileCodeTime = static_cast<int64_t>(m_overhead);
    // Span starts are relative to the overhead, so it may only be zeroed together with clearing
    // the spans.
    m_overhead = 0;
    m_spans.clear();
    m_currentNode = 0;
    const uint64_t t = Now();
    if (m_frameStart != 0) m_wallTotal += t - m_frameStart;
    m_frameStart = t;
}

void CProfiler::EndFrame() {
    // Cleared even when profiling is off, since WriteProfileData answers 0 for as long as it is
    // set.
    m_inFrame = false;
    if (!g_bProfile) return;
    m_frameCount += 1;
    const uint64_t now = Now();
    m_frameTotal += now - (m_frameStart + m_overhead);
    if (m_reportToFile && m_reportInterval >= 1) {
        if (m_reportReference == 0) m_reportReference = now;
        if (now - m_reportReference > static_cast<uint64_t>(m_reportInterval) * 1000000u) {
            DumpProfileData();
            // The clock is read again so that the time spent writing the report does not count
            // towards the next interval.
            m_reportReference = Now();
        }
    }
}

void CProfiler::Pause(bool paused) {
    m_paused = paused;
    // Resuming only clears the flag; the next BeginFrame turns profiling back on, so measurement
    // restarts on a frame boundary.
    if (paused) VM_Set_Profiling(false);
}

void CProfiler::Enable(bool enabled) {
    m_enabled = enabled;
    if (!enabled) VM_Set_Profiling(false);
}

void CProfiler::WriteProfileData(DbgWriter& out) {
    if (m_inFrame || m_frameCount == 0) {
        out.S32(0);
        return;
    }
    out.S32(m_frameCount);
    out.F32(static_cast<float>(static_cast<double>(m_frameTotal) / 1000.0));
    out.F32(static_cast<float>(static_cast<double>(m_stepTotal) / 1000.0));
    out.F32(static_cast<float>(static_cast<double>(m_wallTotal) / 1000.0));
    out.S32(static_cast<int32_t>(m_nodes.size()));
    if (m_nodes.size() >= 2) {
        for (const ProfileNode& node : m_nodes) {
            // Kind and id are repacked in decimal: kind 6, id 21 is sent as 600021.
            out.U32((node.key >> 28) * 100000u + (node.key & 0x0FFFFFFFu));
            out.U32(static_cast<uint32_t>(node.calls));
            out.U32(static_cast<uint32_t>(node.time));
            out.S32(node.firstChild);
            out.S32(node.nextSibling);
        }
    }
    out.U32(0);
    m_frameCount = 0;
    m_frameTotal = 0;
    m_wallTotal = 0;
    m_stepTotal = 0;
    ResetTree();
}

namespace {
// Spans are recorded only while profiling is on for the frame: a site that
// opened a span before a pause does not close it into the paused tree; the next
// frame drops what is left open.
void ProfilePush(int kind, int index) {
    if (g_bProfile) g_Profiler.Push(kind, index);
}
void ProfilePop() {
    if (g_bProfile) g_Profiler.Pop();
}
// Not gated on g_bProfile like the two above, because a resume has to get through while profiling
// is off.
void ProfilePause(bool paused) { g_Profiler.Pause(paused); }
// The interpreter reports its calls to the profiler.
const bool kProfilerInstalled = (g_VMDebugHooks.profilePush = &ProfilePush, g_VMDebugHooks.profilePop = &ProfilePop,
                                 g_VMDebugHooks.profilePause = &ProfilePause, true);
// The renderer's frame sections go to the same profiler.
const bool kFrameSectionsInstalled =
    (g_GraphicsProfileHooks.profiling = []() -> bool { return g_bProfile; },
     g_GraphicsProfileHooks.push = [](int32_t kind, int32_t id) { ProfilePush(kind, id); },
     g_GraphicsProfileHooks.pop = [] { ProfilePop(); }, true);
}  // namespace
