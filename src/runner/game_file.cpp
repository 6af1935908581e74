/*
 * Finds the game image on disk, checks its structure and feeds its chunks to the loaders of the
 * other subsystems. RunnerLoadGame must run first: it clears old failures and reads the image into
 * g_pGameFileBuffer. GetResolution then publishes the image and pre-scans the header, string,
 * variable and code chunks, because the chunk loop in LoadGameData relies on those tables.
 * Failures are gathered in a shared record that LoadGameData consults at the end, so a bad chunk
 * does not stop the walk. Many tables point straight into the image, which therefore has to
 * outlive them until FINALIZE_Runner_Form.
 */
#include "runner/game_file.h"

#include "audio/audio.h"
#include "audio/sound_assets.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "extension/extension.h"
#include "extension/extension_call.h"
#include "extension/extension_package.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "instance/timelines.h"
#include "io/ini_file.h"
#include "io/load_save.h"
#include "platform/device.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "room/effects.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "room/tilesets.h"
#include "runner/code_chunks.h"
#include "texture/texture_groups.h"
#include "runner/tags.h"
#include "runner/languages.h"
#include "runner/command_line.h"
#include "core/frame_loop_state.h"
#include "core/game_data.h"
#include "runner/header.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "runner/texture_chunks.h"
#include "runner/vari_load.h"
#include "sequence/sequence_manager.h"
#include "sequence/ui_layers.h"
#include "sprite/fonts.h"
#include "sprite/sprites.h"
#include "sprite/particle_systems.h"
#include "texture/shader.h"
#include "texture/texture_table.h"
#include "texture/textures.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"
#include "vm/global_scope.h"
#include "vm/script.h"
#include "vm/struct_prototypes.h"
#include "vm/working_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

uint8_t* g_pGameFileBuffer = nullptr;
size_t g_GameFileLength = 0;
IniFile* g_pGameINI = nullptr;
char* g_pGameININame = nullptr;
uint8_t* g_pDebugFile = nullptr;
uint8_t* g_pTexturePageChunk = nullptr;
int32_t g_numGameEndScripts = 0;
uint32_t* g_pGameEndScripts = nullptr;

namespace {

// ---- failures ----



// ---- bytes ----

uint32_t ReadU32(const uint8_t* p) {
    // Copied bytewise because chunk sizes need not be multiples of 4, so `p` may be unaligned. The
    // bytes keep the machine's own order, so comparing an id with ChunkId, which puts the first
    // letter lowest, relies on a little-endian machine.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The id's four bytes as text (NUL-terminated).
struct IdText {
    char text[5];
    // Used as a temporary in log calls: `text` lives until the end of the full expression, long
    // enough for the call it is passed to, but the pointer must not be stored.
    explicit IdText(uint32_t id) {
        std::memcpy(text, &id, 4);
        text[4] = '\0';
    }
};

// Frees the old string before copying the new one, so `text` must not point into the string that
// `field` holds. A null `text` just releases the field and leaves it null, which is how the
// shutdown code uses it.
void ReplaceOwned(char*& field, const char* text) {
    if (field != nullptr) ZZStrFree(field);
    field = text != nullptr ? ZZStrDup(text) : nullptr;
}

// The regular-file test keeps a directory of the same name from being opened as a file. An empty
// path is refused before stat is reached.
bool ReadableFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// ---- walking a container ----

struct Chunk {
    uint32_t id;
    uint32_t size;
    uint8_t* payload;
    uint64_t offset;  // of the chunk header
};

// Walks the chunks from offset 8. A header or payload that runs past the end
// stops the walk; onBroken is told why.
template <typename OnChunk, typename OnBroken>
void WalkChunks(uint8_t* data, size_t length, OnChunk onChunk, OnBroken onBroken) {
    uint64_t offset = 8;
    while (offset < length) {
        // The loop condition keeps offset below length, so this subtraction cannot wrap. Comparing
        // what remains, instead of adding to offset, holds for lengths near the limit too.
        if (length - offset < 8) {
            onBroken(offset, "a chunk header runs past the end of the file");
            return;
        }
        Chunk chunk{ReadU32(data + offset), ReadU32(data + offset + 4), data + offset + 8, offset};
        // With a length of 20 and a chunk at offset 8, 4 payload bytes remain: a size of 4 is
        // accepted and ends the walk exactly at 20, while a size of 5 is refused.
        if (chunk.size > length - offset - 8) {
            char why[160];
            std::snprintf(why, sizeof why, "chunk %s claims %u bytes, but only %llu remain", IdText(chunk.id).text,
                          chunk.size, static_cast<unsigned long long>(length - offset - 8));
            onBroken(offset, why);
            return;
        }
        onChunk(chunk);
        // The header's 8 bytes are added even for an empty payload, so each round moves forward
        // and the walk ends. The sum is 64-bit, so a large size cannot wrap it back.
        offset += 8ull + chunk.size;
    }
}

// A file of 100 bytes must store 92 here. The length test comes first because it guards both the
// read at offset 4 and the subtraction.
bool FormSizeMatches(const uint8_t* data, size_t length) {
    return data != nullptr && length >= 8 && ReadU32(data + 4) == length - 8;
}

// ---- the debug file ----

void ForgetDebugFile() {
    // The tables that ReadDebugFile sets point into this block, so freeing it and clearing them
    // belong together.
    if (g_pDebugFile != nullptr) MemoryManager::Free(g_pDebugFile);
    g_pDebugFile = nullptr;
    GameData_ClearDebugTables();
}

// A count followed by that many u32 words, all inside the chunk.
bool CountedTable(const Chunk& c, uint64_t at, uint32_t* count) {
    // `at` is 64-bit so that a position computed from a large count cannot wrap past this test.
    if (at + 4 > c.size) return false;
    *count = ReadU32(c.payload + at);
    // Dividing the remaining room avoids overflow from multiplying the count. With a 12-byte chunk
    // and `at` 0, (12 - 4) / 4 allows 2 words, so a count of 3 is refused.
    return *count <= (c.size - at - 4) / 4;
}

void ReadDebugFile(const std::string& path) {
    size_t length = 0;
    uint8_t* data = LoadSave::_ReadFile(path.c_str(), &length);
    if (data == nullptr) return;
    // A file of 8 bytes or fewer has no chunk to offer and is dropped without a message, as is one
    // whose stored size disagrees with its length. The block is not yet published, so it is freed
    // here directly.
    if (length <= 8 || !FormSizeMatches(data, length)) {
        MemoryManager::Free(data);
        return;
    }
    // Published before the walk so that ForgetDebugFile can free the block if the walk finds
    // damage.
    g_pDebugFile = data;
    g_pDEBUGBaseAddress = data;
    g_nDEBUGFileLength = length;
    bool broken = false;
    WalkChunks(
        data, length,
        [&](const Chunk& c) {
            init_csol->Output("Process Chunk: %s   %d\n", IdText(c.id).text, static_cast<int>(c.size));
            // Once something is broken the remaining chunks are still logged, but no more tables
            // are taken from them.
            if (c.size == 0 || broken) return;
            uint32_t n = 0;
            uint32_t m = 0;
            if (c.id == ChunkId("DBGI")) {
                // DBGI holds two counted tables back to back, and the second can be located only
                // after the first count has been checked. With n = 3, the first words fill bytes 4
                // to 15, the second count sits at 16 and its words start at 20, which is 8 + 4 *
                // 3.
                if (!CountedTable(c, 0, &n) || !CountedTable(c, 4 + 4ull * n, &m)) {
                    broken = true;
                    return;
                }
                g_nDebugInfoIndex = static_cast<int32_t>(n);
                g_pDebugInfoIndex = reinterpret_cast<int32_t*>(c.payload + 4);
                g_nDebugInfo = static_cast<int32_t>(m);
                g_ppDebugInfo = reinterpret_cast<uint32_t*>(c.payload + 8 + 4ull * n);
            } else if (c.id == ChunkId("INST")) {
                if (!CountedTable(c, 0, &n)) {
                    broken = true;
                    return;
                }
                g_DebugInstNameCount = static_cast<int32_t>(n);
                g_ppDebugInstNames = reinterpret_cast<uint32_t*>(c.payload + 4);
            } else if (c.id == ChunkId("SCPT")) {
                if (!CountedTable(c, 0, &n)) {
                    broken = true;
                    return;
                }
                g_nDebugScript = static_cast<int32_t>(n);
                g_ppDebugScript = reinterpret_cast<uint32_t*>(c.payload + 4);
            }
        },
        [&](uint64_t, const char*) { broken = true; });
    // One damaged chunk discards the whole file, including tables already taken from earlier
    // chunks, so debug data is used completely or not at all.
    if (broken) {
        // A damaged debug file gives no debug information; the game still runs.
        dbg_csol->Output("The debug file %s is damaged; its debug information is not used\n", path.c_str());
        ForgetDebugFile();
    }
}

// ---- the pre-scan ----

bool s_headerSeen = false;
// Keeps the built-ins from being registered twice when an image carries more than one header
// chunk. GetResolution resets it for each image.
bool s_functionsRegistered = false;

bool CheckStringTable(const Chunk& c, uint8_t* data) {
    // The table is later used in place as an array of u32, so its position in the image has to be
    // a multiple of 4.
    if (c.size < 4 || ((c.payload - data) & 3) != 0) {
        GameFile_Fail("STRG: the string table is too short or not on a 4-byte boundary");
        return false;
    }
    const uint32_t count = ReadU32(c.payload);
    if (count > (c.size - 4) / 4) {
        GameFile_Fail("STRG: %u strings do not fit in the chunk's %u bytes", count, c.size);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(c.payload + 4 + 4 * i);
        // The order of these tests matters: the length word must be known to lie inside the image
        // before it is read, and the text before its terminator is. For offset 100 and a length of
        // 5, the text is at 104 to 108 and byte 109 must be zero.
        if (!WadRangeValid(offset, 4) || !WadRangeValid(offset + 4ull, ReadU32(data + offset) + 1ull) ||
            data[offset + 4ull + ReadU32(data + offset)] != 0) {
            GameFile_Fail("STRG: string %u lies outside the game data", i);
            return false;
        }
    }
    // Published only after all strings have passed. The entries remain offsets from the start of
    // the image, not pointers.
    g_ppZZString = reinterpret_cast<uint32_t*>(c.payload + 4);
    g_nZZStrings = static_cast<int32_t>(count);
    return true;
}

bool HeaderFirst(const Chunk& c) {
    if (s_headerSeen) return true;
    GameFile_Fail("%s: the chunk comes before the header chunk, which chooses its form", IdText(c.id).text);
    return false;
}

void PrescanChunk(const Chunk& c, uint8_t* data) {
    const uint32_t id = c.id;
    if (id == ChunkId("GEN7") || id == ChunkId("GEN8") || id == ChunkId("GENL")) {
        init_csol->Output("Get Header Information\n");
        // A header that fails its check leaves s_headerSeen false, so VARI, CODE and FUNC chunks
        // met after it are refused as well, unless another header chunk passes first.
        if (!Header_Prescan(c.payload, c.size)) return;
        s_headerSeen = true;
        if (!s_functionsRegistered) {
            s_functionsRegistered = true;
            init_csol->Output("InitVQLFunctions\n");
            InitVQLFunctions();
        }
    } else if (id == ChunkId("STRG")) {
        init_csol->Output("ID_STRG\n");
        CheckStringTable(c, data);
    } else if (id == ChunkId("VARI")) {
        init_csol->Output("VARI_Load()\n");
        if (HeaderFirst(c)) VARI_Load(c.payload, c.size, data);
    } else if (id == ChunkId("CODE")) {
        init_csol->Output("Code_Load()\n");
        // Set by the presence of a non-empty CODE chunk, before its contents are checked.
        g_fCompiledToVM = true;
        // The code table is published only when the check passes. CodeIndexList later measures its
        // indices against this count.
        if (HeaderFirst(c) && Code_CheckChunk(c.payload, c.size, data)) {
            g_nZZCode = static_cast<int32_t>(ReadU32(c.payload));
            g_ppZZCode = reinterpret_cast<uint32_t*>(c.payload + 4);
        }
    } else if (id == ChunkId("FUNC")) {
        // Only the position after the header matters here, so the answer is dropped; a failure is
        // already recorded. FUNC_Load does the loading in the chunk loop.
        HeaderFirst(c);
    } else if (id == ChunkId("EXTN")) {
        const char* reason = nullptr;
        // Zero means success here. On failure the extension's own reason goes into the message and
        // Extension_PrePrepare is skipped.
        if (Extension_Load(c.payload, c.size, data, g_nWADFileLength, &reason) != 0) {
            GameFile_Fail("EXTN: %s", reason);
            return;
        }
        Extension_PrePrepare();
    }
}

// ---- the chunk loop's own handlers ----

// GLOB and VQEN: a count and that many code indices, each naming a code entry.
bool CodeIndexList(const char* chunk, uint8_t* payload, uint32_t size, int32_t* count, uint32_t** list) {
    // Testing for 4 bytes first keeps the unsigned `size - 4` from wrapping to a huge number. A
    // list with a count of 0 passes and leaves an empty list.
    if (size < 4 || ReadU32(payload) > (size - 4) / 4) {
        GameFile_Fail("%s: the list of code entries does not fit in the chunk", chunk);
        return false;
    }
    const uint32_t n = ReadU32(payload);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = ReadU32(payload + 4 + 4 * i);
        // g_nZZCode comes from the pre-scan, so this check depends on GetResolution having handled
        // the CODE chunk. The valid indices are 0 to g_nZZCode - 1.
        if (index >= static_cast<uint32_t>(g_nZZCode)) {
            GameFile_Fail("%s: entry %u names code entry %u, which does not exist", chunk, i, index);
            return false;
        }
    }
    *count = static_cast<int32_t>(n);
    *list = reinterpret_cast<uint32_t*>(payload + 4);
    return true;
}

// The list stays inside the image and is not copied, so g_pGlobalScripts is valid no longer than
// the image is.
bool KeepGlobalScripts(uint8_t* payload, uint32_t size, uint8_t*) {
    return CodeIndexList("GLOB", payload, size, &g_numGlobalScripts, &g_pGlobalScripts);
}

bool KeepGameEndScripts(uint8_t* payload, uint32_t size, uint8_t*) {
    return CodeIndexList("VQEN", payload, size, &g_numGameEndScripts, &g_pGameEndScripts);
}

// Validates the names without keeping them; a count of 0 is accepted.
bool CheckFeatures(uint8_t* payload, uint32_t size, uint8_t*) {
    if (size < 4 || ReadU32(payload) > (size - 4) / 4) {
        GameFile_Fail("FEAT: the list of feature names does not fit in the chunk");
        return false;
    }
    const uint32_t n = ReadU32(payload);
    for (uint32_t i = 0; i < n; ++i) {
        if (WadString(ReadU32(payload + 4 + 4 * i)) == nullptr) {
            GameFile_Fail("FEAT: feature name %u lies outside the game data", i);
            return false;
        }
    }
    return true;
}

// The sound chunks: records outside the image fail the load.
bool LoadSounds(uint8_t* payload, uint32_t size, uint8_t*) {
    Audio_WADLoadAssets(payload, size);
    // The audio loader's outcome is read from the shared failure record rather than from a return
    // value.
    return !GameFile_Failed();
}

bool LoadAudioGroups(uint8_t* payload, uint32_t size, uint8_t*) {
    Audio_WADLoadGroups(payload, size);
    return !GameFile_Failed();
}

bool LoadAudioData(uint8_t* payload, uint32_t size, uint8_t*) {
    // Group 0 is the one whose data sits in the game image. With g_fNoAudio set the loader is
    // still called, but its refusal does not fail the load.
    if (!Audio_WADLoadAudioDataForGroup(payload, size, g_pWADBaseAddress, g_nWADFileLength, 0) && !g_fNoAudio) {
        GameFile_Fail("AUDO: the audio data does not fit in the game data");
        return false;
    }
    return true;
}

bool LogNineSlices(uint8_t*, uint32_t, uint8_t*) {
    dbg_csol->Output("Nine-slice resource type not handled yet\n");
    return true;
}

// The loop's chunk table. A Load entry with no loader names a chunk whose
// subsystem cannot load it in this build; its loader is added here when that
// subsystem is built.
const ChunkHandler kChunkTable[] = {
    {"GEN8", ChunkHandling::Load, Header_LoadChunk, "game header"},
    {"OPTN", ChunkHandling::Load, Option_Load, "options"},
    {"LANG", ChunkHandling::Load, CLangMan::Language_Load, "languages"},
    {"EXTN", ChunkHandling::Prescan, nullptr, "native extensions"},
    {"SOND", ChunkHandling::Load, LoadSounds, "sounds"},
    {"AGRP", ChunkHandling::Load, LoadAudioGroups, "audio groups"},
    {"SPRT", ChunkHandling::Load, Sprite_Load, "sprites"},
    {"BGND", ChunkHandling::Load, Tileset_Load, "tilesets"},
    {"PATH", ChunkHandling::Load, Path_Load, "paths"},
    {"SCPT", ChunkHandling::Load, Script_Load, "scripts"},
    {"GLOB", ChunkHandling::Load, KeepGlobalScripts, "global scripts"},
    {"VQEN", ChunkHandling::Load, KeepGameEndScripts, "game end scripts"},
    {"SHDR", ChunkHandling::Load, Shader_Load, "shaders"},
    {"FONT", ChunkHandling::Load, Font_Load, "fonts"},
    {"TMLN", ChunkHandling::Load, TimeLine_Load, "timelines"},
    {"OBJT", ChunkHandling::Load, Object_Load, "objects"},
    {"FEDS", ChunkHandling::Load, EffectDefs_Load, "effect definitions"},
    {"ACRV", ChunkHandling::Load, AnimCurve_LoadChunk, "animation curves"},
    {"SEQN", ChunkHandling::Load, Sequence_Load, "sequences"},
    {"TAGS", ChunkHandling::Load, Tags_Load, "asset tags"},
    {"ROOM", ChunkHandling::Load, Room_Load, "rooms"},
    {"EMBI", ChunkHandling::Load, EmbeddedImages_LoadChunk, "embedded images"},
    {"PSEM", ChunkHandling::Load, ParticleSystem_Emitters_Load, "particle emitters"},
    {"PSYS", ChunkHandling::Load, ParticleSystems_Load, "particle systems"},
    {"TPAG", ChunkHandling::Load, KeepTexturePages, "texture page entries"},
    {"TGIN", ChunkHandling::Load, TextureGroups_LoadChunk, "texture groups"},
    {"CODE", ChunkHandling::Load, Code_Patch, "code"},
    {"VARI", ChunkHandling::Prescan, nullptr, "variables"},
    {"FUNC", ChunkHandling::Load, FUNC_Load, "functions"},
    {"FEAT", ChunkHandling::Load, CheckFeatures, "feature flags"},
    {"STRG", ChunkHandling::Prescan, nullptr, "strings"},
    {"TXTR", ChunkHandling::Load, Texture_Load, "textures"},
    {"AUDO", ChunkHandling::Load, LoadAudioData, "audio data"},
    {"UILR", ChunkHandling::Load, UILayers_Load, "UI layers"},
    {"NINE", ChunkHandling::Load, LogNineSlices, "nine-slices"},
    {"DAFL", ChunkHandling::Ignored, nullptr, ""},
    {"HELP", ChunkHandling::Ignored, nullptr, ""},
    {"PSPS", ChunkHandling::Ignored, nullptr, ""},
    {"RASP", ChunkHandling::Ignored, nullptr, ""},
    {"STAT", ChunkHandling::Ignored, nullptr, ""},
};

// ---- the global object ----

void MakeGlobalObject() {
    // The object gets room for the larger count: 40 instance and 25 global variables give 40
    // slots. The later clamp to 0 keeps a negative count from turning into a huge unsigned size.
    const int32_t slots = std::max(g_nInstanceVariables, g_nGlobalVariables);
    g_pGlobal = ZZObjectBase::Alloc(static_cast<uint32_t>(std::max(slots, 0)), VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Created once and then reused when another game is loaded in the same process.
    if (g_ZZJSStandardBuiltInObjectPrototype == nullptr)
        g_ZZJSStandardBuiltInObjectPrototype = Create_StandardBuiltInObjectPrototype();
    g_pGlobal->m_prototype = g_ZZJSStandardBuiltInObjectPrototype;
    DeterminePotentialRoot(g_pGlobal, g_ZZJSStandardBuiltInObjectPrototype);
    g_pScopeHead = g_pGlobal;
    g_pGCObjectContainer = new GCObjectContainer();
    g_pGlobal->Add("@@ObjectContainer@@", g_pGCObjectContainer, VARFLAG_DEFAULT);
    if (g_fGarbageCollection) {
        // The oldest generation matches g_NewObjGCgen, which LoadGameData sets before calling
        // here. The root is registered before the collector thread starts, so the thread finds it
        // in place from its first pass.
        g_GCGens[GC_NUM_GENERATIONS - 1].AddContainerRoot(g_pGlobal);
        StartGCThread();
    }
}

}  // namespace

// ---- failures ----

const ChunkHandler* GameFile_FindChunkHandler(uint32_t id) {
    // The table's letters are packed the same way as the ids in the image: "GEN8" becomes
    // 0x384E4547, with 'G' in the lowest byte. Ids are unique in the table, so its order has no
    // effect on the lookup.
    for (const ChunkHandler& h : kChunkTable)
        if (ChunkId(h.id) == id) return &h;
    return nullptr;
}

// ---- reading the file ----

bool g_bGameFromSaveArea = false;

int RunnerLoadGame() {
    // Failures of a previous load would otherwise make LoadGameData answer false for this one,
    // since it reads the same record at the end.
    GameFile_ResetFailures();
    init_csol->Output("RunnerLoadGame: %s\n", g_pGameName != nullptr ? g_pGameName : "");

    const char* name = g_pGameName;
    if (name == nullptr || name[0] == '\0') {
        // A headless run has no fallback for a missing name. The -1 matters only if the exit
        // function returns to this point.
        if (g_fHeadless) {
            g_pfnProcessExit(1);
            return -1;
        }
        name = ZZGetFileName();
        if (name == nullptr) {
            g_pfnProcessExit(1);
            return -1;
        }
    }
    ReplaceOwned(g_pGameFileName, name);
    SetWorkingDirectory();

    std::string full;
    if (name[0] == '/') {
        // A path given on the command line is taken as it is.
        full = name;
    } else {
        // Leaves room for both prefixes, the name and the terminator, so the one buffer serves the
        // bundle and the save-area branch alike.
        std::vector<char> path(std::strlen(sysGetFilePrePend()) + std::strlen(sysGetSavePrePend()) + std::strlen(name) + 1);
        if (LoadSave::BundleFileExists(name)) {
            LoadSave::_GetBundleFileName(path.data(), static_cast<int>(path.size()), name);
        } else if (g_bGameFromSaveArea) {
            LoadSave::_GetSaveFileName(path.data(), static_cast<int>(path.size()), name);
            init_csol->Output("not in bundle\n");
        } else {
            init_csol->Output("not in bundle; the save area is searched only with -gameinsave\n");
            // An empty path contains neither a slash nor a dot, so the options and debug steps
            // below find nothing to look for.
            path[0] = '\0';
        }
        full = path.data();
    }
    init_csol->Output("RunnerLoadGame() - %s\n", full.c_str());
    const std::string gameName = name;
    // `name` may point at the very string this call frees, so it must not be read from here on.
    // `full` is a separate copy and stays valid.
    ReplaceOwned(g_pGameName, full.c_str());
    ReplaceOwned(g_pGameFileName, full.c_str());

    // The options file beside the game file.
    delete g_pGameINI;
    g_pGameINI = nullptr;
    size_t cut = full.rfind('/');
    // The backslash is tried only when the path has no forward slash. For "/data/game.win" the cut
    // falls before "game.win" and the options path becomes "/data/options.ini".
    if (cut == std::string::npos) cut = full.rfind('\\');
    init_csol->Output("ZZG Game launching. Game file: %s\n", full.c_str());
    if (cut != std::string::npos) {
        const std::string ini = full.substr(0, cut) + "/options.ini";
        init_csol->Output("Checking if INIFile exists at %s\n", ini.c_str());
        if (ReadableFile(ini)) {
            init_csol->Output("INIFile %s Exists, loading....\n", ini.c_str());
            size_t length = 0;
            uint8_t* text = LoadSave::_ReadFile(ini.c_str(), &length);
            if (text != nullptr) {
                // The text is released on the next line, so the IniFile must not keep pointers
                // into it.
                g_pGameINI = new IniFile(reinterpret_cast<const char*>(text));
                MemoryManager::Free(text);
            }
        }
        // Records the path that was tried, whether or not a readable file was there.
        ReplaceOwned(g_pGameININame, ini.c_str());
    }
    // g_pGameINI is null when no options file was read, so all three setup calls must accept null.
    IO_Setup(g_pGameINI);
    LoadSave::SetUp(g_pGameINI);
    Platform_Setup(g_pGameINI);

    // The debug file beside the game file.
    ForgetDebugFile();
    // Swaps the last extension: "/data/game.win" leads to "/data/game.zzdebug". The earlier debug
    // file has been dropped by now, so a game without one does not inherit it.
    if (size_t dot = full.rfind('.'); dot != std::string::npos) {
        const std::string debug = full.substr(0, dot) + ".zzdebug";
        if (ReadableFile(debug)) ReadDebugFile(debug);
    }

    // The game file itself.
    const int64_t started = Timing_Time();
    size_t length = 0;
    uint8_t* data = LoadSave::_ReadFile(full.c_str(), &length);
    if (data != nullptr)
        init_csol->Output("Loaded File %s(%d)\n", full.c_str(), static_cast<int>(length));
    else
        rel_csol->Output("FAILED to load File %s\n", full.c_str());
    init_csol->Output("Reading File %s took %d ms\n", full.c_str(),
                      static_cast<int>((Timing_Time() - started) / 1000));
    // A failed read also replaces the earlier image, leaving a null pointer and a length of 0
    // instead of the previous game's data.
    if (g_pGameFileBuffer != nullptr) MemoryManager::Free(g_pGameFileBuffer);
    g_pGameFileBuffer = data;
    g_GameFileLength = data != nullptr ? length : 0;
    if (data == nullptr) {
        char message[1100];
        std::snprintf(message, sizeof message, "Unable to find game!!: %s", g_pGameName);
        ShowMessage(message);
        g_pfnProcessExit(1);
        return -1;
    }
    SetupAnalytics();
    return 0;
}

// ---- the pre-scan ----

void GetResolution(uint8_t* data, size_t length) {
    // Set before any chunk is looked at, because the chunk checks and loaders work against these
    // globals. Null data still resets everything below and then returns without recording a
    // failure.
    g_pWADBaseAddress = data;
    g_nWADFileLength = data != nullptr ? length : 0;
    g_pWADEndAddress = data != nullptr ? data + length : nullptr;
    s_headerSeen = false;
    s_functionsRegistered = false;
    CodeChunks_Reset();
    g_subFunctionsOption = 0;
    g_nGlobalVariables = 0;
    g_nInstanceVariables = 0;
    g_nLocalVariables = 0;
    if (data == nullptr) return;

    if (!FormSizeMatches(data, length)) {
        const uint32_t form = length >= 8 ? ReadU32(data + 4) : 0;
        char message[200];
        std::snprintf(message, sizeof message, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
                      static_cast<int>(length), static_cast<int>(form));
        ZZErrorReported(message);
        GameFile_MarkFailed(message);
        return;
    }
    // An 8-byte file with a stored size of 0 is well formed but holds no chunks, so this is not
    // reported.
    if (length < 9) return;

    // The code region comes first: the variable chunk, which may come before
    // the code, patches inside it.
    WalkChunks(
        data, length,
        [&](const Chunk& c) {
            // The region is given as image offsets with the end excluded: a payload at 200 with 50
            // bytes gives 200 and 250. Damage met in this first walk is passed over because the
            // second walk meets it again and reports it.
            if (c.id == ChunkId("CODE")) CodeChunks_SetRegion(c.payload - data, c.payload - data + c.size);
        },
        [](uint64_t, const char*) {});
    WalkChunks(
        data, length,
        [&](const Chunk& c) {
            // Empty chunks are skipped, so PrescanChunk can count on at least one payload byte;
            // larger minimums are left to each branch.
            if (c.size != 0) PrescanChunk(c, data);
        },
        [&](uint64_t offset, const char* why) {
            GameFile_Fail("the game file is damaged at offset %llu: %s", static_cast<unsigned long long>(offset), why);
        });
}

bool RunnerLoadWad() {
    init_csol->Output("LoadGameData()\n");
    return LoadGameData(g_pGameFileBuffer, g_GameFileLength);
}

// ---- the chunk loop ----

bool LoadGameData(uint8_t* data, size_t length) {
    init_csol->Output("initialise everything! %p, %u\n", static_cast<void*>(data), static_cast<unsigned>(length));
    Sprite_Init();
    Tileset_Init();
    Path_Init();
    Script_Init();
    Font_Init();
    TimeLine_Init();
    Object_Init();
    Room_Init();
    Option_Init();
    // Textures and page entries of an earlier game go with it.
    GR_Texture_End();
    GR_Texture_Clear_Entries();
    TextureChunks_Reset();
    TextureGroupInfo_Reset();
    EmbeddedImages_Reset();
    g_CM.Clean();
    CreateDefaultCamera();

    for (int i = 0; i < GC_NUM_GENERATIONS; ++i) g_GCGens[i].m_genNumber = i;
    // Objects made during the load start in the oldest generation, the one that also holds the
    // global object's root.
    g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
    // New objects go back to the youngest generation however the load ends.
    struct YoungAgain {
        ~YoungAgain() { g_NewObjGCgen = 0; }
    } youngAgain;
    // Sized from the variable counts the pre-scan gathered, so GetResolution has to run first. It
    // comes before the null test, so the global object exists even when there is no game data.
    MakeGlobalObject();
    if (data == nullptr) return false;

    bool ok = true;
    if (!FormSizeMatches(data, length)) {
        // The pre-scan has reported it; no chunk of a damaged file is loaded.
        GameFile_MarkFailed("the game file's size does not match its header");
        ok = false;
    } else if (length >= 9) {
        WalkChunks(
            data, length,
            [&](const Chunk& c) {
                const IdText id(c.id);
                init_csol->Output("Process Chunk: %s   %u  (%4.2fMB)\n", id.text, c.size, c.size / 1048576.0);
                if (c.size == 0) return;
                const ChunkHandler* handler = GameFile_FindChunkHandler(c.id);
                if (handler == nullptr) {
                    dbg_csol->Output("unknown Chunk %s:%d\n", id.text, static_cast<int>(c.id));
                    GameFile_MarkFailed(std::string("unknown Chunk ") + id.text);
                    ok = false;
                    return;
                }
                if (handler->handling != ChunkHandling::Load) return;
                if (handler->loader == nullptr) {
                    // The walk goes on after a failure here, so a single load can report several
                    // problems.
                    GameFile_Fail("%s: this build of the runtime cannot load the game's %s yet", id.text, handler->what);
                    return;
                }
                // The loader's bool is not looked at. A loader has to record its failure through
                // GameFile_Fail or GameFile_MarkFailed, or the load still counts as successful.
                handler->loader(c.payload, c.size, data);
            },
            [&](uint64_t offset, const char* why) {
                GameFile_Fail("the game file is damaged at offset %llu: %s", static_cast<unsigned long long>(offset),
                              why);
            });
    }
    // These steps run after the whole walk, and also when a chunk has failed.
    TextureChunks_Finish();
    SetupFallbackTexture();
    Font_Setup_SDF_Shader();
    // `ok` covers a size mismatch and unknown chunks; the shared record adds failures from the
    // pre-scan and the loaders.
    return ok && !GameFile_Failed();
}

void FINALIZE_Runner_Form() {
    Path_Quit();
    TimeLine_Quit();
    if (g_pGameFileBuffer != nullptr) MemoryManager::Free(g_pGameFileBuffer);
    g_pGameFileBuffer = nullptr;
    g_GameFileLength = 0;
    ForgetDebugFile();
    delete g_pGameINI;
    g_pGameINI = nullptr;
    ReplaceOwned(g_pGameININame, nullptr);
    // This and the end-script list point into the image freed above, so they are cleared along
    // with it. The script count goes to 0 with its list to keep the two in step.
    g_pTexturePageChunk = nullptr;
    GR_Texture_Clear_Entries();
    TextureChunks_Reset();
    g_numGameEndScripts = 0;
    g_pGameEndScripts = nullptr;
    CodeChunks_Reset();
    GameData_ClearTables();
}

// Kept apart from FINALIZE_Runner_Form, so the names outlast the image and can still be used after
// it is gone. Both fields end up null, so calling this twice does no harm.
void GameFile_FreeNames() {
    ReplaceOwned(g_pGameName, nullptr);
    ReplaceOwned(g_pGameFileName, nullptr);
}
