// The profiler's text report: one line per script, built-in or engine section,
// every call path of the same one summed, sorted by time.
#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_commands.h"
#include "debug/profiler.h"
#include "platform/device_services.h"
#include "vm/code.h"
#include "vm/function_registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

// Turns the call data the profiler has gathered into a text table on disk, and resets the profiler
// between runs. ProfileDump checks that a report is wanted; DumpProfileData then opens the file,
// sums the nodes by key, sorts the sums and prints them under names found by EntryName. The lines
// go through ProfileWriteLine, which reaches the open file through g_ProfileFile, so that pointer
// has to be set before the first line and cleared after the last.
char* g_ProfileDumpFileName = nullptr;
int32_t g_ProfileDumpInterval = 0;

namespace {

FILE* g_ProfileFile = nullptr;

// The position in this list is the platform number, so the order must stay as it is.
const char* const kPlatformNames[] = {
    "Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux", "WindowsPhone", "Tizen", "Windows8Native",
    "WiiU",  "3DS",    "PSVita", "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP",
};

const char* PlatformName() {
    const double platform = Kivo_GetPlatform_DoWork();
    constexpr int count = static_cast<int>(sizeof kPlatformNames / sizeof kPlatformNames[0]);
    // Written as a negated range test so that a not-a-number value also ends up as "?", since
    // every comparison with it is false. With 19 names, 18 gives the last one and 19 gives "?".
    if (!(platform >= 0.0 && platform < count)) return "?";
    return kPlatformNames[static_cast<int>(platform)];
}

// The top four bits of a key hold the kind and the low 28 bits the index within that kind. Key
// 0x10000005 is kind 1, index 5, and so reads codeNames[5].
std::string EntryName(uint32_t key, const std::vector<std::string>& codeNames) {
    const uint32_t kind = key >> 28;
    const uint32_t id = key & 0x0FFFFFFFu;
    if (kind == 1) {
        if (id < codeNames.size() && !codeNames[id].empty()) return codeNames[id];
        return "<?>";
    }
    if (kind == PROFILE_KIND_SECTION) {
        const char* name = Profiler_SectionName(static_cast<int>(id));
        if (name == nullptr) return "<?>";
        char text[260];
        // The precision limits the name to 255 characters; with two brackets and the terminator
        // that is 258 bytes, which fits the buffer.
        std::snprintf(text, sizeof text, "[%.255s]", name);
        return text;
    }
    if (kind == 0) {
        if (static_cast<int64_t>(id) < the_numb && the_functions != nullptr && the_functions[id].name != nullptr)
            return the_functions[id].name;
        return "<?>";
    }
    return "<?>";
}

}  // namespace

// Negative means that a comes first, so larger times lead the report.
int cmpDumpNode(const ProfileDumpEntry& a, const ProfileDumpEntry& b) {
    if (a.time > b.time) return -1;
    if (a.time < b.time) return 1;
    return 0;
}

void ProfileWriteLine(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // The size of 1023 leaves room for 1022 characters and the terminator; longer lines are cut
    // there.
    std::vsnprintf(line, 1023, format, args);
    va_end(args);
    line[1022] = '\0';
    if (g_ProfileFile == nullptr) return;
    std::fputs(line, g_ProfileFile);
    std::fputc('\n', g_ProfileFile);
}

void CProfiler::ProfileDump() {
    if (m_initialised && m_reportToFile && !m_reportPath.empty()) DumpProfileData();
}

void CProfiler::DumpProfileData() {
    if (m_reportInSaveArea) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(m_reportPath).parent_path(), ignored);
    }
    g_ProfileFile = std::fopen(m_reportPath.c_str(), "w");
    dbg_csol->Output("Dumping profile data to %s\n", m_reportPath.c_str());
    if (g_ProfileFile == nullptr) {
        dbg_csol->Output("...FAILED to open file\n");
        return;
    }
    // The names are copied once and reused by later dumps until Clean drops them. Slots without a
    // named code block stay empty, and EntryName prints those as "<?>".
    if (!m_haveCodeNames) {
        m_haveCodeNames = true;
        m_codeNames.assign(g_TotalCodeBlocks > 0 ? static_cast<size_t>(g_TotalCodeBlocks) : 0, std::string());
        for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
            if (code->m_CodeIndex >= 0 && code->m_CodeIndex < g_TotalCodeBlocks && code->m_pName != nullptr)
                m_codeNames[static_cast<size_t>(code->m_CodeIndex)] = code->m_pName;
        }
    }

    std::vector<ProfileDumpEntry> entries;
    // Maps a key to a position in entries rather than to a pointer, because push_back may move the
    // elements.
    std::unordered_map<uint32_t, size_t> byKey;
    // Node 0 is left out of the sums.
    for (size_t i = 1; i < m_nodes.size(); ++i) {
        const ProfileNode& node = m_nodes[i];
        auto found = byKey.find(node.key);
        if (found == byKey.end()) {
            byKey.emplace(node.key, entries.size());
            entries.push_back({node.key, node.calls, node.time});
        } else {
            entries[found->second].calls += node.calls;
            entries[found->second].time += node.time;
        }
    }
    // A stable sort keeps entries of equal time in the order in which their keys were first met.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProfileDumpEntry& a, const ProfileDumpEntry& b) { return cmpDumpNode(a, b) < 0; });

    const float frameMs = static_cast<float>(static_cast<double>(m_frameTotal) / 1000.0);
    const float stepMs = static_cast<float>(static_cast<double>(m_stepTotal) / 1000.0);
    const int32_t frames = m_frameCount;
    const char* game = g_DebugRunnerHooks.gameName != nullptr ? g_DebugRunnerHooks.gameName() : nullptr;

    // ProfileWriteLine adds its own newline, so the one in this format leaves a blank line under
    // the title.
    ProfileWriteLine("%s (%s)\n", game != nullptr ? game : "", PlatformName());
    ProfileWriteLine("%-30s %d", "Frame Count:", frames);
    ProfileWriteLine("%-30s %d", "Frame total ms:", static_cast<int>(frameMs));
    // With no complete frame these are divisions by zero: not-a-number or infinity.
    ProfileWriteLine("%-30s %.2f", "Average frame time(ms):", static_cast<double>(frameMs / static_cast<float>(frames)));
    ProfileWriteLine("%-30s %.2f", "Average step time(ms):", static_cast<double>(stepMs / static_cast<float>(frames)));
    ProfileWriteLine("%s", "");
    ProfileWriteLine("%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    const double milli = static_cast<double>(0.001f);
    for (const ProfileDumpEntry& e : entries) {
        const std::string name = EntryName(e.key, m_codeNames);
        // For example, a time of 6000 with 4 calls over 2 frames gives 3.000 ms per frame, 1.500
        // ms per call and 2.000 calls per frame.
        const float perFrame = static_cast<float>(static_cast<double>(e.time) / frames * milli);
        const float perCall = static_cast<float>(static_cast<double>(e.time) / static_cast<double>(e.calls) * milli);
        const float callsPerFrame = static_cast<float>(static_cast<double>(e.calls) / frames);
        ProfileWriteLine("%-50s %-12.3f %-12.3f %.3f", name.c_str(), static_cast<double>(perFrame),
                         static_cast<double>(perCall), static_cast<double>(callsPerFrame));
    }
    std::fclose(g_ProfileFile);
    g_ProfileFile = nullptr;
}

void CProfiler::Clean() {
    if (m_initialised) {
        m_initialised = false;
        m_enabled = false;
        m_spans = {};
        m_nodes = {};
        m_codeNames = {};
        m_haveCodeNames = false;
        m_reportPath.clear();
    }
    // Nothing of this run's measurement carries into the next run.
    *this = CProfiler{};
    VM_Set_Profiling(false);
    if (g_ProfileDumpFileName != nullptr) MemoryManager::Free(g_ProfileDumpFileName);
    // Cleared after the free so that a second Clean does not release the same block again.
    g_ProfileDumpFileName = nullptr;
    g_ProfileDumpInterval = 0;
}
