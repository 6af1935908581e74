/*
 * Turns code, scripts, header settings and queued chunk writers into one FORM image, and
 * separately builds a debug file with the same outer layout. AddCode assembles at once and records
 * where names are used, while the other additions are kept for GameWriter::Build. Build fills the
 * blobs, the string pool last, then settles chunk order and positions, threads reference chains
 * through the code and resolves the fixups. Chains and fixups need final positions, and positions
 * need finished blob sizes, so these steps cannot be swapped. DebugWriter::Build instead appends
 * its tables first and patches their offsets afterwards.
 */
#include "game_writer.h"

#include "assembler.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vqgame {

// Shifts the low byte out first, so the result is little-endian on any host: 0x01020304 becomes 04
// 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Throws for an unknown name, because a default of 0 would pass for an offset. Labels of an
// omitted chunk are unknown too.
uint32_t Image::At(const std::string& label) const {
    auto it = labels.find(label);
    if (it == labels.end()) throw std::runtime_error("no label " + label);
    return it->second;
}

// Uses memcpy because the offset need not be aligned. The caller must leave four bytes between the
// offset and the end of the image.
uint32_t Image::U32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void Image::PutU32(uint32_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Finds the code by its "block:" label. Entries made by AddCodeInside have no block of their own,
// so their names throw here.
std::vector<uint32_t> Image::Words(const std::string& entry, size_t count) const {
    std::vector<uint32_t> words(count);
    const uint32_t at = At("block:" + entry);
    for (size_t i = 0; i < count; ++i) words[i] = U32(at + static_cast<uint32_t>(4 * i));
    return words;
}

namespace {

// Placeholders that the assembler writes for named operands.
constexpr uint32_t kVariablePlaceholder = 0x4000000;   // + name index, in the 27-bit slot field
// High enough that ordinary numeric call operands stay below it, which is how AddCode tells a name
// from a number.
constexpr uint32_t kFunctionPlaceholder = 0x7F000000;  // + name index, the whole operand

// New opcode to the older numbering (comparisons take their kind from the word).
int OldOpcode(uint32_t word) {
    const int op = static_cast<int>((word >> 24) & 0x1F);
    switch (op) {
    case 0x00: return 0x00;
    // The comparison kind moves from the word's second byte into the opcode: kind 3 gives 0x10 + 3
    // = 0x13.
    case 0x15: return 0x10 + static_cast<int>((word >> 8) & 0xFF);
    case 0x16: return 0x17;
    case 0x17: return 0x18;
    case 0x18: return 0x19;
    case 0x19: return 0x1A;
    case 0x1A: return 0x1B;
    case 0x1B: return 0x1C;
    case 0x1C: return 0x1D;
    case 0x1D: return 0x1E;
    // The older numbering has one discarding opcode.
    case 0x1E: return 0x1F;
    case 0x1F: return 0x1F;
    default:
        // pop to shr shift down by four, 0x05 to 0x01 and 0x14 to 0x10. The push variants 0x01 to
        // 0x04 have no counterpart in the older numbering and reach the throw.
        if (op >= 0x05 && op <= 0x14) return op - 4;
        throw std::runtime_error("the older code format has no opcode for " + std::to_string(op));
    }
}

std::string BeforeDot(const std::string& s) { return s.substr(0, s.find('.')); }

// Accepts an optional sign, then a digit, then letters or digits, so 12, -5 and 0x1F count as
// numbers while arg0 and a lone sign do not. Whether the digits fit a base is not checked.
bool IsNumber(const std::string& s) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
    return std::isdigit(static_cast<unsigned char>(s[(s[0] == '-' || s[0] == '+') ? 1 : 0])) != 0;
}

// The names a piece of assembly uses as variable slots and as called functions.
void FindNames(const std::string& text, std::vector<std::string>& variables, std::vector<std::string>& functions) {
    std::istringstream in(text);
    std::string line;
    // Keeps first-use order without duplicates. The position in the list is the index that AddCode
    // adds to a placeholder and later uses to get the name back.
    auto add = [](std::vector<std::string>& list, const std::string& n) {
        if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
    };
    while (std::getline(in, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream tokens(line);
        std::vector<std::string> toks;
        std::string t;
        while (tokens >> t) toks.push_back(t);
        // Labels end with ':'.
        while (!toks.empty() && toks[0].back() == ':') toks.erase(toks.begin());
        if (toks.size() < 2) continue;
        const std::string mnemonic = BeforeDot(toks[0]);
        const size_t dot = toks[0].find('.');
        const char type = dot != std::string::npos && dot + 1 < toks[0].size() ? toks[0][dot + 1] : '\0';
        std::string operand;
        // The last token without '#' wins, so an immediate may stand on either side of the
        // operand.
        for (size_t i = 1; i < toks.size(); ++i)
            if (toks[i][0] != '#') operand = toks[i];
        if (operand.empty()) continue;
        const bool takesVariable = mnemonic == "push" || mnemonic == "pushloc" || mnemonic == "pushglb" ||
                                   mnemonic == "pushbltn" || mnemonic == "pop";
        if (takesVariable && type == 'v') {
            std::string s = operand;
            while (!s.empty() && (s.back() == '!' || s.back() == ']' || s.back() == '[')) s.pop_back();
            // With the array and flag suffixes gone, the slot is what follows the last dot:
            // self.hp[]! gives hp. Without a dot, npos + 1 wraps to 0 and the whole text is kept.
            const std::string slot = s.substr(s.rfind('.') + 1);
            if (!IsNumber(slot)) add(variables, slot);
        } else if (mnemonic == "call" && !IsNumber(operand)) {
            add(functions, operand);
        }
    }
}

struct NamedChunk {
    std::string id;
    Blob blob;
};

}  // namespace

GameWriter::GameWriter(int version) : m_version(version) {}

// The first call creates the options, and their existence is what makes Build write an OPTN chunk,
// even if nothing is changed through the reference.
OptionsSpec& GameWriter::Options() {
    if (!m_options) m_options.emplace();
    return *m_options;
}

// Returns the existing index for a repeated text. Build starts its pool from this list and only
// appends to it, so the index is also the text's position in the STRG table.
int GameWriter::AddString(const std::string& text) {
    auto it = std::find(m_strings.begin(), m_strings.end(), text);
    if (it != m_strings.end()) return static_cast<int>(it - m_strings.begin());
    m_strings.push_back(text);
    return static_cast<int>(m_strings.size() - 1);
}

// Assembles with a numbered placeholder for each name, then walks the words to find the
// placeholders and notes the index of the instruction that holds each one. Build later overwrites
// them with chain distances. The returned index is what AddScript, AddGlobalScript and
// AddCodeInside take.
int GameWriter::AddCode(const std::string& name, const std::string& assembly, int locals, int arguments) {
    std::vector<std::string> variables;
    std::vector<std::string> functions;
    FindNames(assembly, variables, functions);
    vqasm::SymbolTable symbols;
    for (size_t i = 0; i < variables.size(); ++i) symbols[variables[i]] = kVariablePlaceholder + static_cast<int64_t>(i);
    for (size_t i = 0; i < functions.size(); ++i) {
        // The symbol table holds one value per name, so a name used both ways could not get both
        // placeholders.
        if (symbols.count(functions[i]) != 0)
            throw std::runtime_error("'" + functions[i] + "' names both a variable and a function");
        symbols[functions[i]] = kFunctionPlaceholder + static_cast<int64_t>(i);
    }
    vqasm::Program program = vqasm::Assemble(assembly, symbols);

    CodeEntry entry;
    entry.name = name;
    entry.locals = locals;
    entry.arguments = arguments;
    std::vector<uint32_t>& words = program.words;
    for (size_t i = 0; i < words.size();) {
        const uint32_t w = words[i];
        const int op = static_cast<int>((w >> 24) & 0x1F);
        const int t1 = static_cast<int>((w >> 16) & 0xF);
        // Bit 30 announces an operand except in the branch opcodes listed here. Treating it as one
        // there would skip a real instruction and put the rest of the walk out of step.
        const bool operand = (w & 0x40000000u) != 0 && !(op == 22 || op == 23 || op == 24 || op == 26 || op == 27);
        const size_t length = 1 + (operand ? static_cast<size_t>(vqasm::OperandSize(t1)) / 4 : 0);
        // The operand of a word with top byte 0xFF is stepped over through length but not searched
        // for names.
        if (operand && i + 1 < words.size() && (w >> 24) != 0xFF) {
            const uint32_t value = words[i + 1];
            if ((op <= 3 || op == 5) && t1 == 5) {
                // Only the low 27 bits hold the slot; the bits above belong to the rest of the
                // operand. A value of 0xA4000002 leaves 0x04000002, which is variables[2].
                const uint32_t slot = value & 0x7FFFFFFu;
                if (slot >= kVariablePlaceholder && slot - kVariablePlaceholder < variables.size())
                    entry.variables.emplace_back(i, variables[slot - kVariablePlaceholder]);
            } else if (op == 25 && value >= kFunctionPlaceholder && value - kFunctionPlaceholder < functions.size()) {
                entry.functions.emplace_back(i, functions[value - kFunctionPlaceholder]);
            }
        }
        i += length;
    }
    // Renumbering must follow the name search, which tests the newer opcodes. Each word is decoded
    // before it is replaced and the word count stays the same, so the recorded indices remain
    // valid.
    if (!CurrentForm()) {
        for (size_t i = 0; i < words.size();) {
            const uint32_t w = words[i];
            const int op = static_cast<int>((w >> 24) & 0x1F);
            const int t1 = static_cast<int>((w >> 16) & 0xF);
            const bool operand = (w & 0x40000000u) != 0 && !(op == 22 || op == 23 || op == 24 || op == 26 || op == 27);
            uint32_t old = (w & ~0x1F000000u) | (static_cast<uint32_t>(OldOpcode(w)) << 24);
            // The opcode now carries the kind, so its old byte is cleared: 0x15550300 becomes
            // 0x13550000.
            if (op == 0x15) old &= ~0x0000FF00u;
            words[i] = old;
            i += 1 + (operand ? static_cast<size_t>(vqasm::OperandSize(t1)) / 4 : 0);
        }
    }
    entry.words = std::move(words);
    m_code.push_back(std::move(entry));
    return static_cast<int>(m_code.size() - 1);
}

// Adds an entry that has no words of its own and points into the block of its parent. parentIndex
// must be an entry made by AddCode, since the record refers to that entry's block label. The older
// form stores words inside each record and so cannot share them.
int GameWriter::AddCodeInside(const std::string& name, int parentIndex, uint32_t startOffset, int locals,
                              int arguments) {
    if (!CurrentForm()) throw std::runtime_error("entries share code only in the current form");
    CodeEntry entry;
    entry.name = name;
    entry.parent = parentIndex;
    entry.start = startOffset;
    entry.locals = locals;
    entry.arguments = arguments;
    m_code.push_back(std::move(entry));
    return static_cast<int>(m_code.size() - 1);
}

void GameWriter::AddScript(const std::string& name, int codeIndex, bool constructor) {
    m_scripts.push_back({name, codeIndex, constructor});
}
// The code index -1 makes Build write a zero offset, which keeps the numbering of the scripts
// after it.
void GameWriter::AddMissingScript() { m_scripts.push_back({"", -1, false}); }
void GameWriter::AddGlobalScript(int codeIndex) { m_globalScripts.push_back(codeIndex); }
// The list comes into being with the first call; until then Build writes no VQEN chunk.
void GameWriter::AddGameEndScript(int codeIndex) {
    if (!m_gameEndScripts) m_gameEndScripts.emplace();
    m_gameEndScripts->push_back(codeIndex);
}
void GameWriter::AddFeature(const std::string& name) {
    if (!m_features) m_features.emplace();
    m_features->push_back(name);
}
// Replaces the three counts that Build would otherwise derive from the code. They are written as
// given, and only in the current form.
void GameWriter::SetVariableCounts(uint32_t globals, uint32_t instances, uint32_t locals) {
    m_variableCounts = std::vector<uint32_t>{globals, instances, locals};
}
// The name gets a VARI record after the used ones, with no references, unless some code uses it as
// well.
void GameWriter::AddUnusedVariable(const std::string& name) { m_unusedVariables.push_back(name); }

// The payload is copied as it stands, with no labels or fixups, and is padded to four bytes in the
// image. It goes in front of the first chunk with the id in before, or at the end when there is
// none.
void GameWriter::AddRawChunk(const std::string& id, const std::vector<uint8_t>& payload, const std::string& before) {
    if (id.size() != 4) throw std::runtime_error("a chunk id has four letters");
    m_raw.push_back({id, payload, before});
}

// Works on local copies and leaves the collected state alone, so it can run again after further
// additions. Throws when a fixup names a label that no placed chunk has set.
Image GameWriter::Build() const {
    const bool current = CurrentForm();
    std::vector<std::string> pool = m_strings;
    auto intern = [&pool](const std::string& s) {
        if (std::find(pool.begin(), pool.end(), s) == pool.end()) pool.push_back(s);
    };
    std::vector<NamedChunk> chunks;
    auto omitted = [&](const std::string& id) {
        return std::find(m_omitted.begin(), m_omitted.end(), id) != m_omitted.end();
    };

    // GEN8
    {
        const HeaderSpec& h = m_header;
        Blob b;
        b.U8(h.debugByte);
        b.U8(static_cast<uint8_t>(m_version));
        for (int i = 0; i < 6; ++i) b.U8(0);
        b.Text(h.configName);
        b.U32(static_cast<uint32_t>(h.maxInstanceId));
        b.U32(static_cast<uint32_t>(h.maxTileId));
        b.U32(static_cast<uint32_t>(h.gameId));
        b.Raw(h.guid, 16);
        b.Text(h.projectName);
        // Each later version adds fields to those before it: version 11 writes the display name
        // and eight zero bytes, but no classifications.
        if (m_version >= 8) {
            for (int i = 0; i < 16; ++i) b.U8(0);
            b.U32(h.width);
            b.U32(h.height);
            b.U32(h.screenFlags);
            b.U32(h.digestChecksum);
            b.Raw(h.digest, 16);
            b.U64(h.buildTime);
        }
        if (m_version >= 10) b.Text(h.displayName);
        if (m_version >= 11) b.U64(0);
        if (m_version >= 12) b.U64(h.classifications);
        if (m_version >= 13) b.U32(h.applicationId);
        if (m_version >= 14) b.U32(h.debuggerPort);
        b.Label("header:rooms");
        b.U32(static_cast<uint32_t>(h.rooms.size()));
        for (uint32_t r : h.rooms) b.U32(r);
        if (m_version >= 14) {
            for (int i = 0; i < 40; ++i) b.U8(0);
            b.Label("header:speed");
            b.F32(h.gameSpeed);
        }
        if (h.configName) intern(*h.configName);
        if (h.projectName) intern(*h.projectName);
        // Interned only when the name is also written, so that an older version does not gain an
        // unreferenced pool text.
        if (h.displayName && m_version >= 10) intern(*h.displayName);
        chunks.push_back({"GEN8", std::move(b)});
    }
    // OPTN
    if (m_options) {
        const OptionsSpec& o = *m_options;
        Blob b;
        b.U32(static_cast<uint32_t>(o.marker));
        b.U32(o.version);
        b.U64(o.flags);
        b.U32(0);
        b.U32(o.windowColour);
        for (int i = 0; i < 36; ++i) b.U8(0);
        b.U32(static_cast<uint32_t>(o.constants.size()));
        for (const auto& [name, value] : o.constants) {
            b.Abs("str:" + name);
            b.Abs("str:" + value);
            intern(name);
            intern(value);
        }
        chunks.push_back({"OPTN", std::move(b)});
    }
    // FEAT
    if (m_features) {
        Blob b;
        b.U32(static_cast<uint32_t>(m_features->size()));
        for (const std::string& f : *m_features) {
            b.Abs("str:" + f);
            intern(f);
        }
        chunks.push_back({"FEAT", std::move(b)});
    }
    // SCPT
    if (!m_scripts.empty()) {
        Blob b;
        b.U32(static_cast<uint32_t>(m_scripts.size()));
        for (size_t i = 0; i < m_scripts.size(); ++i) {
            if (m_scripts[i].code < 0)
                b.U32(0);
            else
                b.Abs("script:" + std::to_string(i));
        }
        for (size_t i = 0; i < m_scripts.size(); ++i) {
            if (m_scripts[i].code < 0) continue;
            b.Label("script:" + std::to_string(i));
            b.Abs("str:" + m_scripts[i].name);
            intern(m_scripts[i].name);
            // The top bit marks a constructor: code index 5 is written as 0x80000005.
            b.U32(static_cast<uint32_t>(m_scripts[i].code) | (m_scripts[i].constructor ? 0x80000000u : 0u));
        }
        chunks.push_back({"SCPT", std::move(b)});
    }
    // GLOB, VQEN
    if (!m_globalScripts.empty()) {
        Blob b;
        b.U32(static_cast<uint32_t>(m_globalScripts.size()));
        for (int c : m_globalScripts) b.U32(static_cast<uint32_t>(c));
        chunks.push_back({"GLOB", std::move(b)});
    }
    if (m_gameEndScripts) {
        Blob b;
        b.U32(static_cast<uint32_t>(m_gameEndScripts->size()));
        for (int c : *m_gameEndScripts) b.U32(static_cast<uint32_t>(c));
        chunks.push_back({"VQEN", std::move(b)});
    }
    // CODE: the records, then the blocks of code.
    std::vector<std::vector<uint32_t>> blocks(m_code.size());
    for (size_t i = 0; i < m_code.size(); ++i) blocks[i] = m_code[i].words;
    if (!m_code.empty()) {
        Blob b;
        b.U32(static_cast<uint32_t>(m_code.size()));
        // Records and blocks are found by entry name, so names must be unique; a second entry with
        // the same name would take over the label.
        for (size_t i = 0; i < m_code.size(); ++i) b.Abs("code:" + m_code[i].name);
        for (size_t i = 0; i < m_code.size(); ++i) {
            const CodeEntry& e = m_code[i];
            // An entry inside another takes its size and block from the parent, so the size
            // written is that of the whole shared block in bytes.
            const CodeEntry& owner = e.parent >= 0 ? m_code[static_cast<size_t>(e.parent)] : e;
            intern(e.name);
            b.Label("code:" + e.name);
            b.Abs("str:" + e.name);
            b.U32(static_cast<uint32_t>(owner.words.size() * 4));
            if (current) {
                b.U16(static_cast<uint16_t>(e.locals));
                b.U16(static_cast<uint16_t>(e.arguments & 0x1FFF));
                // The distance is counted from this field itself, not from the start of the record
                // or chunk.
                b.Rel("block:" + owner.name);
                b.U32(e.start);
            } else {
                // In the older form the words follow the size directly, with no offset to them.
                b.Label("block:" + e.name);
                for (uint32_t w : e.words) b.U32(w);
            }
        }
        if (current) {
            for (size_t i = 0; i < m_code.size(); ++i) {
                // Shared blocks are written once, by the entry that owns them.
                if (m_code[i].parent >= 0) continue;
                b.Label("block:" + m_code[i].name);
                for (uint32_t w : m_code[i].words) b.U32(w);
            }
        }
        chunks.push_back({"CODE", std::move(b)});
    }
    // VARI and FUNC: their records refer to the first reference of each chain;
    // the chains themselves are written into the code once the layout is known.
    std::vector<std::string> variableNames;
    std::vector<std::string> functionNames;
    std::set<std::string> globalNames;
    for (const CodeEntry& e : m_code) {
        for (const auto& [word, name] : e.variables) {
            // Names are gathered over all entries in first-use order, and this position becomes
            // the record order. References to self.x and global.x therefore share one record.
            if (std::find(variableNames.begin(), variableNames.end(), name) == variableNames.end())
                variableNames.push_back(name);
            // Instance code -5 (global) comes from the word's low half.
            if (static_cast<int16_t>(e.words[word] & 0xFFFF) == -5) globalNames.insert(name);
        }
        for (const auto& [word, name] : e.functions)
            if (std::find(functionNames.begin(), functionNames.end(), name) == functionNames.end())
                functionNames.push_back(name);
    }
    for (const std::string& n : m_unusedVariables)
        if (std::find(variableNames.begin(), variableNames.end(), n) == variableNames.end()) variableNames.push_back(n);
    if (!m_code.empty() || !m_unusedVariables.empty()) {
        Blob b;
        if (current) {
            // By default the counts are the distinct global names, all names, and the largest
            // locals value of any entry.
            std::vector<uint32_t> counts = m_variableCounts.value_or(std::vector<uint32_t>{
                static_cast<uint32_t>(globalNames.size()), static_cast<uint32_t>(variableNames.size()), 0});
            if (!m_variableCounts)
                for (const CodeEntry& e : m_code) counts[2] = std::max(counts[2], static_cast<uint32_t>(e.locals));
            b.U32(counts[0]);
            b.U32(counts[1]);
            b.U32(counts[2]);
        }
        for (size_t i = 0; i < variableNames.size(); ++i) {
            intern(variableNames[i]);
            b.Label("vari:" + variableNames[i]);
            b.Abs("str:" + variableNames[i]);
            if (current) {
                // One global reference is enough to mark the shared record -5; otherwise it is -1.
                b.U32(static_cast<uint32_t>(globalNames.count(variableNames[i]) ? -5 : -1));
                b.U32(static_cast<uint32_t>(i));
            }
            b.U32(0);  // reference count, filled below
            b.U32(0);  // first reference, filled below
        }
        // The current form needs at least 32 bytes to be read at all.
        if (current)
            while (b.Size() < 32) b.U8(0);
        chunks.push_back({"VARI", std::move(b)});
    }
    if (!m_code.empty()) {
        Blob b;
        if (current) b.U32(static_cast<uint32_t>(functionNames.size()));
        for (const std::string& name : functionNames) {
            intern(name);
            b.Label("func:" + name);
            b.Abs("str:" + name);
            b.U32(0);
            b.U32(0);
        }
        chunks.push_back({"FUNC", std::move(b)});
    }
    // Chunks laid out by their own writers.
    for (const auto& [id, write] : m_chunkWriters) {
        Blob b;
        write(b, intern);
        chunks.push_back({id, std::move(b)});
    }
    // STRG: the pool. Texts are {u32 length, bytes, 0}; names point at the bytes.
    {
        Blob b;
        // From here on the pool must not grow, since its count and offsets are being written.
        b.U32(static_cast<uint32_t>(pool.size()));
        for (size_t i = 0; i < pool.size(); ++i) b.Abs("strrec:" + std::to_string(i));
        for (size_t i = 0; i < pool.size(); ++i) {
            b.Align4();
            b.Label("strrec:" + std::to_string(i));
            // There are two labels per text: "strrec:" marks this length and "str:" the first byte
            // after it. The length leaves out the closing zero, so "ab" stores 2 and takes seven
            // bytes before alignment.
            b.U32(static_cast<uint32_t>(pool[i].size()));
            b.Label("str:" + pool[i]);
            b.Raw(pool[i].data(), pool[i].size());
            b.U8(0);
        }
        chunks.push_back({"STRG", std::move(b)});
    }

    // The order: the writer's own chunks as set, then raw chunks where asked.
    std::vector<NamedChunk> ordered;
    for (const std::string& id : m_order)
        for (NamedChunk& c : chunks)
            if (c.id == id && !c.blob.bytes.empty()) {
                // Moves the chunk out and clears its id, which keeps the loop below from adding it
                // twice. Chunks not named in the order, or with no bytes, are appended there.
                ordered.push_back(std::move(c));
                c.blob.bytes.clear();
                c.id.clear();
            }
    for (NamedChunk& c : chunks)
        if (!c.id.empty()) ordered.push_back(std::move(c));
    // Omission comes after ordering but before the raw chunks, so a raw chunk may take the place
    // of an omitted one. The labels of an omitted chunk vanish with it.
    ordered.erase(std::remove_if(ordered.begin(), ordered.end(), [&](const NamedChunk& c) { return omitted(c.id); }),
                  ordered.end());
    for (const RawChunk& r : m_raw) {
        NamedChunk raw{r.id, Blob{}};
        raw.blob.bytes = r.payload;
        auto where = std::find_if(ordered.begin(), ordered.end(), [&](const NamedChunk& c) { return c.id == r.before; });
        ordered.insert(where, std::move(raw));
    }

    // Positions.
    Image image;
    std::map<std::string, size_t> where;  // chunk id -> payload offset
    // The first chunk starts after the eight bytes of "FORM" and the total size.
    size_t offset = 8;
    for (NamedChunk& c : ordered) {
        // Padding comes before the size is used, so it counts as part of the chunk. With 8-byte
        // chunk headers this keeps every payload on a multiple of four in the image, and alignment
        // made inside a blob holds there too.
        c.blob.Align4();
        image.labels[c.id + "@header"] = static_cast<uint32_t>(offset);
        image.labels[c.id] = static_cast<uint32_t>(offset + 8);
        where[c.id] = offset + 8;
        // Turns positions local to a payload into image offsets. All labels share one map, so a
        // name set by two chunks keeps the later position.
        for (const auto& [label, pos] : c.blob.labels) image.labels[label] = static_cast<uint32_t>(offset + 8 + pos);
        offset += 8 + c.blob.Size();
    }

    // The chains: each reference holds the distance to the next one.
    auto chainOf = [&](bool variables, const std::string& name) {
        std::vector<int64_t> at;  // o of each reference in image order
        for (const CodeEntry& e : m_code) {
            const auto& refs = variables ? e.variables : e.functions;
            for (const auto& [word, n] : refs) {
                if (n != name) continue;
                int64_t instruction = image.labels.at("block:" + e.name) + 4 * static_cast<int64_t>(word);
                // A function reference in the current form is located by its operand word;
                // variables, and functions in the older form, are located by the instruction word
                // before it.
                at.push_back(!variables && current ? instruction + 4 : instruction);
            }
        }
        // Neighbours in this list become links of the chain, so ascending order keeps the
        // distances positive.
        std::sort(at.begin(), at.end());
        return at;
    };
    auto blobOf = [&](const std::string& id) -> Blob& {
        for (NamedChunk& c : ordered)
            if (c.id == id) return c.blob;
        throw std::runtime_error("no chunk " + id);
    };
    // The result is a byte position in the CODE payload, the unit that Get32 and Put32 take.
    auto codeWordAt = [&](int64_t imageOffset) -> size_t { return static_cast<size_t>(imageOffset) - where.at("CODE"); };
    // Without a CODE chunk in the image there are no words to link, and the records keep their
    // zero fields.
    if (where.count("CODE") != 0) {
        Blob& code = blobOf("CODE");
        for (bool variables : {true, false}) {
            const std::vector<std::string>& names = variables ? variableNames : functionNames;
            const char* chunk = variables ? "VARI" : "FUNC";
            for (const std::string& name : names) {
                const std::vector<int64_t> at = chainOf(variables, name);
                for (size_t k = 0; k < at.size(); ++k) {
                    const int64_t operand = (!variables && current) ? at[k] : at[k] + 4;
                    // References at 100, 120 and 160 hold 20, 40 and 0; the zero ends the chain.
                    const int64_t distance = k + 1 < at.size() ? at[k + 1] - at[k] : 0;
                    const size_t pos = codeWordAt(operand);
                    uint32_t w = code.Get32(pos);
                    if (variables) {
                        // The distance replaces the low 28 or 29 bits, which covers the 27-bit
                        // placeholder, and the bits above it survive from the assembled operand.
                        const uint32_t mask = current ? 0x0FFFFFFFu : 0x1FFFFFFFu;
                        w = (w & ~mask) | (static_cast<uint32_t>(distance) & mask);
                    } else {
                        w = static_cast<uint32_t>(distance);
                    }
                    code.Put32(pos, w);
                }
                // When the record chunk is left out, the links in the code are still written.
                if (where.count(chunk) == 0) continue;
                Blob& records = blobOf(chunk);
                const size_t record =
                    image.labels.at(std::string(variables ? "vari:" : "func:") + name) - where.at(chunk);
                // The count sits behind the name offset, and in a current variable record also
                // behind the instance code and the index: 4 + 4 + 4 = 12. The first reference
                // follows it.
                const size_t countField = record + (variables && current ? 12 : 4);
                records.Put32(countField, static_cast<uint32_t>(at.size()));
                records.Put32(countField + 4, at.empty() ? 0 : static_cast<uint32_t>(at[0]));
            }
        }
    }

    // Bytes and offsets.
    image.bytes.resize(offset);
    std::memcpy(image.bytes.data(), "FORM", 4);
    // The size leaves out the eight bytes of "FORM" and the size itself.
    image.PutU32(4, static_cast<uint32_t>(offset - 8));
    size_t at = 8;
    for (NamedChunk& c : ordered) {
        for (const Fixup& f : c.blob.fixups) {
            auto it = image.labels.find(f.label);
            if (it == image.labels.end()) throw std::runtime_error("unresolved label " + f.label);
            const uint32_t target = it->second;
            // The field's place in the image: chunk start, eight header bytes, then its position
            // in the blob. A relative fixup at 200 with its target at 260 stores 60.
            const uint32_t position = static_cast<uint32_t>(at + 8 + f.at);
            c.blob.Put32(f.at, f.kind == Fixup::Absolute ? target
                                                          : static_cast<uint32_t>(static_cast<int64_t>(target) - position));
        }
        std::memcpy(image.bytes.data() + at, c.id.data(), 4);
        image.PutU32(static_cast<uint32_t>(at + 4), static_cast<uint32_t>(c.blob.Size()));
        // An empty vector may return a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (!c.blob.bytes.empty()) std::memcpy(image.bytes.data() + at + 8, c.blob.bytes.data(), c.blob.Size());
        at += 8 + c.blob.Size();
    }
    return image;
}

// ---- the debug file ----

void DebugWriter::SetSource(int codeIndex, const std::string& text) { m_sources[codeIndex] = text; }
// codeIndex must not be negative, because Build uses it to index its tables.
void DebugWriter::SetLines(int codeIndex, const std::vector<uint32_t>& words) { m_lines[codeIndex] = words; }
void DebugWriter::AddInstanceName(const std::string& name) { m_instanceNames.push_back(name); }

// A second writer for the same id replaces the first but keeps its place in the list. The function
// is stored and runs at every Build, so it must own what it captures.
void GameWriter::AddChunk(const std::string& id, ChunkWriter write) {
    for (auto& [existing, w] : m_chunkWriters)
        if (existing == id) {
            w = std::move(write);
            return;
        }
    m_chunkWriters.emplace_back(id, std::move(write));
}

std::vector<uint8_t> DebugWriter::Build() const {
    int entries = 0;
    // The tables reach up to the highest code index that has a source or lines; indices between
    // them get empty entries.
    for (const auto& [i, s] : m_sources) entries = std::max(entries, i + 1);
    for (const auto& [i, l] : m_lines) entries = std::max(entries, i + 1);

    // Chunks are laid out first with zero offsets, then the offsets are filled.
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    // Returns where the payload starts in out, which the patches below use to reach its fields.
    auto chunk = [&out](const char* id, const std::vector<uint8_t>& payload) {
        out.insert(out.end(), id, id + 4);
        PutU32(out, static_cast<uint32_t>(payload.size()));
        const size_t at = out.size();
        out.insert(out.end(), payload.begin(), payload.end());
        return at;
    };
    // DBGI: entry count, per entry a record index (-1 none), record count, record offsets.
    std::vector<int> recordOf(static_cast<size_t>(entries), -1);
    int records = 0;
    // Records are numbered in the order they are visited, and the loop that writes them visits the
    // same map, so the numbers match.
    for (const auto& [i, l] : m_lines) recordOf[static_cast<size_t>(i)] = records++;
    std::vector<uint8_t> dbgi;
    PutU32(dbgi, static_cast<uint32_t>(entries));
    for (int r : recordOf) PutU32(dbgi, static_cast<uint32_t>(r));
    PutU32(dbgi, static_cast<uint32_t>(records));
    // With three entries and one record, the offsets start after 1 + 3 + 1 words, at byte 20 of
    // the payload.
    const size_t recordOffsetsAt = dbgi.size();
    for (int r = 0; r < records; ++r) PutU32(dbgi, 0);
    const size_t dbgiAt = chunk("DBGI", dbgi);
    std::vector<uint8_t> inst;
    PutU32(inst, static_cast<uint32_t>(m_instanceNames.size()));
    for (size_t i = 0; i < m_instanceNames.size(); ++i) PutU32(inst, 0);
    const size_t instAt = chunk("INST", inst);
    std::vector<uint8_t> scpt;
    PutU32(scpt, static_cast<uint32_t>(entries));
    // An entry without a source keeps this zero.
    for (int i = 0; i < entries; ++i) PutU32(scpt, 0);
    const size_t scptAt = chunk("SCPT", scpt);
    // A chunk of the texts and blocks the tables point into.
    std::vector<uint8_t> data;
    // The target is kept relative to data because the position of the DATA payload is unknown
    // until it is appended. Fields are kept as offsets, since out may reallocate as it grows.
    std::vector<std::pair<size_t, size_t>> patches;  // (field in out, offset in data)
    for (const auto& [i, l] : m_lines) {
        while (data.size() % 4 != 0) data.push_back(0);
        patches.emplace_back(dbgiAt + recordOffsetsAt + 4 * static_cast<size_t>(recordOf[static_cast<size_t>(i)]),
                             data.size());
        // A record is its word count followed by the words. The chunks before DATA hold whole
        // words only, so alignment within data also holds in the file.
        PutU32(data, static_cast<uint32_t>(l.size()));
        for (uint32_t w : l) PutU32(data, w);
    }
    for (const auto& [i, s] : m_sources) {
        // The extra 4 skips the count at the head of the table, as it does for the instance names
        // below.
        patches.emplace_back(scptAt + 4 + 4 * static_cast<size_t>(i), data.size());
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    for (size_t i = 0; i < m_instanceNames.size(); ++i) {
        patches.emplace_back(instAt + 4 + 4 * i, data.size());
        data.insert(data.end(), m_instanceNames[i].begin(), m_instanceNames[i].end());
        data.push_back(0);
    }
    const size_t dataAt = chunk("DATA", data);
    for (const auto& [field, off] : patches) {
        // Both parts are known now, so the field receives an offset from the start of the file.
        const uint32_t v = static_cast<uint32_t>(dataAt + off);
        std::memcpy(out.data() + field, &v, 4);
    }
    const uint32_t form = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &form, 4);
    return out;
}

}  // namespace vqgame
