/*
 * Keeps ten name and score pairs in descending order and converts them to and from a small binary
 * image. HighScore_InitLoad fills the table from the save file, HighScore_Add inserts and raises
 * g_HighScore_Changed, and FINALIZE_Score writes the file only when that flag is set, then frees
 * the names. The names are malloc'ed copies owned by the table. Callers outside reach it through
 * g_HighScoreHooks, which count ranks from 1 where the table counts from 0.
 */
#include "runner/score.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "io/load_save.h"
#include "platform/interaction_builtins.h"

HighScoreEntry g_hiScores[kHighScoreCount];
bool g_HighScore_Changed = false;
const char* g_pHiScoreFilename = "hiscore.dat";
const char* const HighScore_Nobody = "<nobody>";

namespace {

constexpr uint8_t kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr uint32_t kMaxNameLength = 256;

char* CopyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Takes ownership of name, which must be null or malloc'ed, and frees the one it replaces.
void SetName(HighScoreEntry& e, char* name) {
    std::free(e.name);
    e.name = name;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

void HighScore_Clear() {
    for (HighScoreEntry& e : g_hiScores) {
        SetName(e, CopyText(HighScore_Nobody, std::strlen(HighScore_Nobody)));
        e.score = 0;
    }
}

int32_t HighScore_Value(int index) {
    return index >= 0 && index < kHighScoreCount ? g_hiScores[index].score : 0;
}

void HighScore_Name(const char** name, int index) {
    *name = index >= 0 && index < kHighScoreCount ? g_hiScores[index].name : nullptr;
}

void HighScore_Add(const char* name, int32_t score) {
    // Equal scores are passed over, so an earlier result stays ahead: adding 70 to 90, 70, 70, 50
    // gives rank 3.
    int rank = 0;
    while (rank < kHighScoreCount && g_hiScores[rank].score >= score) ++rank;
    if (rank == kHighScoreCount) return;
    // Only the last name is freed, because the shift moves the other name pointers down one place.
    // The old pointer at rank then belongs to rank + 1, so it is overwritten below and must not be
    // freed.
    std::free(g_hiScores[kHighScoreCount - 1].name);
    for (int i = kHighScoreCount - 1; i > rank; --i) g_hiScores[i] = g_hiScores[i - 1];
    g_hiScores[rank].name = name != nullptr ? CopyText(name, std::strlen(name)) : nullptr;
    g_hiScores[rank].score = score;
    g_HighScore_Changed = true;
}

void HighScore_WriteImage(uint8_t** data, size_t* length) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    // Holds the place of the total length, which is filled in once the records are written.
    PutU32(out, 0);
    for (const HighScoreEntry& e : g_hiScores) {
        // A null name is stored as length 0 and score 0, so its score is not kept.
        if (e.name == nullptr) {
            PutU32(out, 0);
            PutU32(out, 0);
            continue;
        }
        // The length excludes the padding: a 5-letter name stores 5, then 5 bytes and three of
        // 0xF0.
        const auto n = static_cast<uint32_t>(std::strlen(e.name));
        PutU32(out, n);
        out.insert(out.end(), e.name, e.name + n);
        while (out.size() % 4 != 0) out.push_back(0xF0);
        PutU32(out, static_cast<uint32_t>(e.score));
    }
    const auto total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    *length = out.size();
    *data = static_cast<uint8_t*>(std::malloc(out.size()));
    if (*data != nullptr) std::memcpy(*data, out.data(), out.size());
}

bool HighScore_ReadImage(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 8 || std::memcmp(data, kMagic, 4) != 0 || GetU32(data + 4) > length) return false;
    // Every read is bounded by the bytes that are there: a record cut short ends
    // the reading, and the entries after it keep their values.
    size_t pos = 8;
    for (HighScoreEntry& e : g_hiScores) {
        // The old name goes before the record is checked, so the entry where reading stops has no
        // name but keeps its score.
        SetName(e, nullptr);
        if (length - pos < 4) break;
        const uint32_t n = GetU32(data + pos);
        pos += 4;
        if (n > kMaxNameLength) break;
        // Rounds up to the writer's 4-byte alignment: 5 becomes 8, and 8 stays 8.
        const size_t padded = (static_cast<size_t>(n) + 3) / 4 * 4;
        if (length - pos < padded + 4) break;
        if (n > 0) e.name = CopyText(reinterpret_cast<const char*>(data + pos), n);
        pos += padded;
        e.score = static_cast<int32_t>(GetU32(data + pos));
        pos += 4;
    }
    return true;
}

void HighScore_InitLoad() {
    size_t length = 0;
    uint8_t* data = LoadSave::ReadSaveFile(g_pHiScoreFilename, &length);
    if (data != nullptr) {
        HighScore_ReadImage(data, length);
        MemoryManager::Free(data);
    }
    g_HighScore_Changed = false;
}

void INITIALIZE_Score() { HighScore_Clear(); }

void FINALIZE_Score() {
    // The image must be built before the loop below frees the names it is made from.
    if (g_HighScore_Changed) {
        uint8_t* data = nullptr;
        size_t length = 0;
        HighScore_WriteImage(&data, &length);
        // A file that cannot be written loses the changes.
        if (data != nullptr) LoadSave::WriteFile(g_pHiScoreFilename, data, length);
        std::free(data);
    }
    g_HighScore_Changed = false;
    for (HighScoreEntry& e : g_hiScores) {
        std::free(e.name);
        e = HighScoreEntry{};
    }
}

// ---- the high-score built-ins' table (ranks 1 to 10) ----

namespace {

const char* HighScoreNameOfRank(int32_t rank) {
    const char* name = nullptr;
    HighScore_Name(&name, rank - 1);
    return name;
}

// Runs during static initialisation. Rank 1 maps to index 0, and a rank outside 1 to 10 yields 0
// or null through the index checks.
const bool kHighScoreHooksInstalled = [] {
    g_HighScoreHooks.initLoad = HighScore_InitLoad;
    g_HighScoreHooks.clear = HighScore_Clear;
    g_HighScoreHooks.add = HighScore_Add;
    g_HighScoreHooks.value = [](int32_t rank) { return HighScore_Value(rank - 1); };
    g_HighScoreHooks.name = HighScoreNameOfRank;
    return true;
}();

}  // namespace
