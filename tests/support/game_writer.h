// The game file writer of the test-data builder: lays out a whole "FORM" image
// chunk after chunk, with a string pool and offsets counted from the start of
// the image as the loaders read them.
//
// Code comes from the assembler (assembler.h). A variable operand or a call
// operand that names something instead of giving a number becomes a reference:
// the writer threads the references to each name into a chain through the code
// and writes the VARI and FUNC records that start the chains, in the record form
// the header's format version selects (above 14: the current forms).
//
//   vqgame::GameWriter w;                        // format version 15
//   int init = w.AddCode("vql_init", "push.i 5\n conv.i.v\n pop.v.v global.lives\n exit");
//   w.AddScript("setup", init);
//   w.AddGlobalScript(init);
//   vqgame::Image image = w.Build();
//
// Build() may be called again after further changes. Each test loads a fresh
// copy of the image, since the loaders patch it in place.
#pragma once

#include "blob.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

// A built image and where its parts ended up.
struct Image {
    std::vector<uint8_t> bytes;
    // Offsets from the image start: "CODE" (a chunk's payload), "CODE@header" (its
    // header), "code:<entry name>" (an entry's record), "block:<entry name>" (its
    // first code word), "str:<text>" (a pooled text), and labels of raw chunks.
    std::map<std::string, uint32_t> labels;

    uint32_t At(const std::string& label) const;
    uint32_t U32(uint32_t offset) const;
    void PutU32(uint32_t offset, uint32_t value);
    // The code words of an entry as they are now in the image.
    std::vector<uint32_t> Words(const std::string& entry, size_t count) const;
};

struct HeaderSpec {
    uint8_t debugByte = 1;
    std::optional<std::string> configName;   // none: offset 0
    int32_t maxInstanceId = 100000;
    int32_t maxTileId = 10000000;
    int32_t gameId = 4242;
    uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::optional<std::string> projectName = std::string("TestGame");
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t screenFlags = 0;
    uint32_t digestChecksum = 0x1234;
    uint8_t digest[16] = {};
    uint64_t buildTime = 0x5F5E100;
    std::optional<std::string> displayName = std::string("Test Game");
    uint64_t classifications = 0;
    uint32_t applicationId = 77;
    uint32_t debuggerPort = 6502;
    std::vector<uint32_t> rooms;
    float gameSpeed = 30.0f;
};

struct OptionsSpec {
    int32_t marker = -1;
    uint32_t version = 2;
    uint64_t flags = 1ull << 35;
    uint32_t windowColour = 0x00FF00;
    std::vector<std::pair<std::string, std::string>> constants;
};

class GameWriter {
public:
    // The header's format version; above 14 the bytecode chunks use the current forms.
    explicit GameWriter(int version = 15);

    HeaderSpec& Header() { return m_header; }
    // Adds an options chunk (once) and returns it to fill.
    OptionsSpec& Options();

    // A pooled text; the id is its index in the string table (for push.s).
    int AddString(const std::string& text);

    // A code entry from assembly text; returns its code index.
    int AddCode(const std::string& name, const std::string& assembly, int locals = 0, int arguments = 0);
    // A code entry that starts inside another entry's code (current form only).
    int AddCodeInside(const std::string& name, int parentIndex, uint32_t startOffset, int locals = 0,
                      int arguments = 0);
    // Script slots: a script naming a code entry, or an empty slot.
    void AddScript(const std::string& name, int codeIndex, bool constructor = false);
    void AddMissingScript();
    void AddGlobalScript(int codeIndex);
    void AddGameEndScript(int codeIndex);
    void AddFeature(const std::string& name);
    // The VARI header's counts; by default the globals named in the code, every
    // name, and the largest local count.
    void SetVariableCounts(uint32_t globals, uint32_t instances, uint32_t locals);
    // A variable record with no references (it only registers the name).
    void AddUnusedVariable(const std::string& name);

    // A chunk laid out at build time: the writer calls `write` with an empty blob
    // and a function that pools a text (so the blob may point at "str:<text>").
    // Labels the blob sets become image labels; offsets to any image label are
    // resolved after layout. The chunk takes the place of an earlier one of the
    // same id and follows the writer's own chunks unless SetOrder places it.
    using ChunkWriter = std::function<void(Blob& out, const std::function<void(const std::string&)>& intern)>;
    void AddChunk(const std::string& id, ChunkWriter write);

    // A chunk of the given bytes, placed before the chunk `before` (or at the end).
    void AddRawChunk(const std::string& id, const std::vector<uint8_t>& payload, const std::string& before = "");
    // Leaves one of the writer's own chunks out of the image ("OPTN", "CODE", ...);
    // raw chunks are always written.
    void Omit(const std::string& id) { m_omitted.push_back(id); }
    // The order of the writer's own chunks (ids not named keep their default place after these).
    void SetOrder(const std::vector<std::string>& order) { m_order = order; }

    Image Build() const;

    int Version() const { return m_version; }
    bool CurrentForm() const { return m_version > 14; }

private:
    struct CodeEntry {
        std::string name;
        std::vector<uint32_t> words;  // empty for an entry inside another
        int parent = -1;
        uint32_t start = 0;
        int locals = 0;
        int arguments = 0;
        // References found in the words: (word index of the instruction, name).
        std::vector<std::pair<size_t, std::string>> variables;
        std::vector<std::pair<size_t, std::string>> functions;
    };
    struct Script {
        std::string name;
        int code = -1;  // -1: empty slot
        bool constructor = false;
    };
    struct RawChunk {
        std::string id;
        std::vector<uint8_t> payload;
        std::string before;
    };

    int m_version;
    HeaderSpec m_header;
    std::optional<OptionsSpec> m_options;
    std::vector<std::string> m_strings;
    std::vector<CodeEntry> m_code;
    std::vector<Script> m_scripts;
    std::vector<int> m_globalScripts;
    std::optional<std::vector<int>> m_gameEndScripts;
    std::optional<std::vector<std::string>> m_features;
    std::optional<std::vector<uint32_t>> m_variableCounts;
    std::vector<std::string> m_unusedVariables;
    std::vector<RawChunk> m_raw;
    std::vector<std::pair<std::string, ChunkWriter>> m_chunkWriters;
    std::vector<std::string> m_omitted;
    std::vector<std::string> m_order;
};

// The debug file that goes beside a game file: per code index a source text and
// a line block, and instance names.
class DebugWriter {
public:
    void SetSource(int codeIndex, const std::string& text);
    void SetLines(int codeIndex, const std::vector<uint32_t>& words);
    void AddInstanceName(const std::string& name);
    std::vector<uint8_t> Build() const;

private:
    std::map<int, std::string> m_sources;
    std::map<int, std::vector<uint32_t>> m_lines;
    std::vector<std::string> m_instanceNames;
};

// The bytes of a little-endian u32 and the like, for raw chunks.
void PutU32(std::vector<uint8_t>& out, uint32_t value);

}  // namespace vqgame
