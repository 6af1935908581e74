/*
 * Parses INI text into sections and keys, answers lookups, takes changes and writes the text out
 * again. Parse drives a Reader, which moves one position through the text and alternates between
 * section headers and the keys below them. Sections and keys are numbered as they appear, and
 * WriteIniFile sorts by these numbers to restore that order. Changes set m_bDirty while parsing
 * does not, so a file that was only read is not written back.
 */
#include "io/ini_file.h"

#include "core/memory_manager.h"
#include "io/load_save.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The parser over one text.
struct Reader {
    // Only a reference is kept, so the text must outlive the Reader.
    const std::string& t;
    size_t pos = 0;

    bool AtEnd() const { return pos >= t.size(); }
    void SkipToLineEnd() {
        while (!AtEnd() && !IsLineEnd(t[pos])) ++pos;
    }
    // White space and comments between items.
    void SkipBlank() {
        // Loops because blanks and comments may follow each other over several lines.
        while (!AtEnd()) {
            if (IsSpace(t[pos])) {
                ++pos;
            } else if (t[pos] == '#' || t[pos] == ';') {
                SkipToLineEnd();
            } else {
                break;
            }
        }
    }
    // A section header: false when no closing ']' follows.
    bool ReadSection(std::string* name) {
        SkipBlank();
        // Whatever stands before the next '[' is passed over, so keys ahead of the first header
        // are lost.
        const size_t open = t.find('[', pos);
        if (open == std::string::npos) {
            pos = t.size();
            return false;
        }
        const size_t close = t.find(']', open + 1);
        if (close == std::string::npos) {
            // Moving to the end makes AtEnd true, which stops the parser's loop after a failed
            // header.
            pos = t.size();
            return false;
        }
        *name = t.substr(open + 1, close - open - 1);
        pos = close + 1;
        return true;
    }
    // Dropped means that the line was read but gives no key; None means that a header or the end
    // comes next, or that no '=' is left.
    enum class KeyResult { Key, Dropped, None };
    KeyResult ReadKey(std::string* name, std::string* value) {
        SkipBlank();
        if (AtEnd() || t[pos] == '[') return KeyResult::None;
        const size_t eq = t.find('=', pos);
        if (eq == std::string::npos) {
            pos = t.size();
            return KeyResult::None;
        }
        // Blanks and comment signs before the '=' do not belong to the name: "speed  = 5" gives
        // "speed".
        size_t end = eq;
        while (end > pos && (IsSpace(t[end - 1]) || t[end - 1] == '#' || t[end - 1] == ';')) --end;
        *name = t.substr(pos, end - pos);
        pos = eq + 1;
        while (!AtEnd() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        value->clear();
        // A key whose '=' ends the text is kept with an empty value, unlike one followed by a line
        // end, which is dropped below.
        if (AtEnd()) return KeyResult::Key;
        const char c = t[pos];
        // A dropped key is not stored, so a later lookup finds nothing and ReadInt gives its
        // fallback. An empty value in quotes is kept.
        if (IsLineEnd(c)) return KeyResult::Dropped;
        if (c == '#' || c == ';') {
            SkipToLineEnd();
            return KeyResult::Dropped;
        }
        // Quotes protect blanks, '#' and ';': the line k="a;b" x gives a;b, and the rest of the
        // line is skipped. A missing closing quote ends the value at the line end.
        if (c == '"' || c == '\'') {
            const size_t start = ++pos;
            while (!AtEnd() && t[pos] != c && !IsLineEnd(t[pos])) ++pos;
            *value = t.substr(start, pos - start);
            SkipToLineEnd();
            return KeyResult::Key;
        }
        // Without quotes the value ends at a comment sign and loses its trailing blanks: "k = 5 ;
        // note" gives "5".
        const size_t start = pos;
        while (!AtEnd() && t[pos] != '#' && t[pos] != ';' && !IsLineEnd(t[pos])) ++pos;
        size_t stop = pos;
        while (stop > start && (t[stop - 1] == ' ' || t[stop - 1] == '\t')) --stop;
        *value = t.substr(start, stop - start);
        if (!AtEnd() && (t[pos] == '#' || t[pos] == ';')) SkipToLineEnd();
        return KeyResult::Key;
    }
};

// A value is written between double quotes, or between single quotes when it
// holds a double quote (which would end a double-quoted value early).
char QuoteFor(const std::string& value) { return value.find('"') != std::string::npos ? '\'' : '"'; }

}  // namespace

IniFile::IniFile() = default;

IniFile::IniFile(const char* text, int /*flags*/) {
    if (text != nullptr) Parse(text);
}

// The name is remembered even when nothing is loaded, because ReadIniFile and WriteIniFile depend
// on it later.
IniFile::IniFile(const char* name, bool loadNow, bool bundleOnly) {
    if (name != nullptr) {
        m_FileName = name;
        m_hasName = true;
    }
    if (!loadNow || name == nullptr) return;
    size_t length = 0;
    // A copy in the save area is preferred to the one in the bundle, unless the caller asks for
    // the bundle only.
    uint8_t* data = (bundleOnly || !LoadSave::SaveFileExists(name)) ? LoadSave::ReadBundleFile(name, &length)
                                                                     : LoadSave::ReadSaveFile(name, &length);
    if (data == nullptr) return;
    // The data is taken by its length, not up to a NUL. Parse works on this copy, and the block
    // read is freed afterwards.
    Parse(std::string(reinterpret_cast<const char*>(data), length));
    MemoryManager::Free(data);
}

void IniFile::SetText(const char* text) { Parse(text != nullptr ? text : ""); }

// Gives false and leaves the sections as they are when there is no name or no data could be read.
bool IniFile::ReadIniFile() {
    if (!m_hasName) return false;
    size_t length = 0;
    const char* name = m_FileName.c_str();
    uint8_t* data = LoadSave::SaveFileExists(name) ? LoadSave::ReadSaveFile(name, &length)
                                                   : LoadSave::ReadBundleFile(name, &length);
    if (data == nullptr) return false;
    Parse(std::string(reinterpret_cast<const char*>(data), length));
    MemoryManager::Free(data);
    return true;
}

void IniFile::Parse(const std::string& text) {
    Reader r{text};
    // Steps over a UTF-8 byte order mark. The casts matter because char may be signed, and a
    // negative value would never equal 0xEF.
    if (text.size() >= 3 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF)
        r.pos = 3;
    std::string name;
    // Text without a single complete header adds nothing.
    if (!r.ReadSection(&name)) return;
    // The section that keys go to: null when a later header of a present name
    // started a section that is not kept.
    auto insertSection = [&](const std::string& n) -> Section* {
        // A repeated name uses up a number too. The gap is harmless, since the numbers only give
        // the order.
        const int32_t id = m_NextSectionID++;
        auto [it, added] = m_Sections.try_emplace(n);
        // The keys under a repeated header are still read, but then discarded: "[a]" with x=1
        // followed by another "[a]" with y=2 keeps only x.
        if (!added) return nullptr;
        it->second.name = n;
        it->second.id = id;
        return &it->second;
    };
    Section* current = insertSection(name);
    std::string key;
    std::string value;
    while (!r.AtEnd()) {
        switch (r.ReadKey(&key, &value)) {
        case Reader::KeyResult::Key:
            if (current != nullptr) {
                // The first value of a repeated key wins: k=1 and later k=2 keeps 1. SetKey, in
                // contrast, replaces the value.
                auto [it, added] = current->keys.try_emplace(key);
                if (added) it->second = Key{key, value, current->nextKeyId++};
            }
            break;
        case Reader::KeyResult::Dropped:
            break;
        case Reader::KeyResult::None:
            // Only a '[' can carry on from here; anything else means that no further key or header
            // can be read.
            if (r.AtEnd() || text[r.pos] != '[') return;
            if (!r.ReadSection(&name)) return;
            current = insertSection(name);
            break;
        }
    }
}

const IniFile::Section* IniFile::GetSection(const char* name) const {
    if (name == nullptr) return nullptr;
    auto it = m_Sections.find(name);
    return it != m_Sections.end() ? &it->second : nullptr;
}

const IniFile::Key* IniFile::GetKey(const char* section, const char* key) const {
    const Section* s = GetSection(section);
    if (s == nullptr || key == nullptr) return nullptr;
    auto it = s->keys.find(key);
    return it != s->keys.end() ? &it->second : nullptr;
}

// Null means that the key is missing, which differs from an empty value. The pointer leads into
// the stored key, so it must not be used after that key is changed or deleted.
const char* IniFile::GetValue(const char* section, const char* key) const {
    const Key* k = GetKey(section, key);
    return k != nullptr ? k->value.c_str() : nullptr;
}

int IniFile::ReadInt(const char* section, const char* key, int fallback) const {
    const Key* k = GetKey(section, key);
    // The fallback serves only for a missing key; a value that does not start with a number gives
    // 0.
    return k != nullptr ? std::atoi(k->value.c_str()) : fallback;
}

int IniFile::SetKey(const char* section, const char* key, const char* value) {
    // Set before the flush command is checked, so that a flush writes the file even when no key
    // has changed.
    m_bDirty = true;
    if (section == nullptr || key == nullptr) return 0;
    // This section name is a command channel: nothing is stored under it, and the call gives 1
    // whether or not the flush was asked for.
    if (std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (std::strcmp(key, "INI_FILE_FLUSH") == 0 && value != nullptr && std::strcmp(value, "NOW") == 0)
            WriteIniFile(true);
        return 1;
    }
    auto [sit, sectionAdded] = m_Sections.try_emplace(section);
    Section& s = sit->second;
    if (sectionAdded) {
        s.name = section;
        s.id = m_NextSectionID++;
    }
    auto [kit, keyAdded] = s.keys.try_emplace(key);
    // A new key goes to the end of its section, while an existing one keeps its number and so its
    // place in the written file.
    if (keyAdded) {
        kit->second.name = key;
        kit->second.id = s.nextKeyId++;
    }
    kit->second.value = value != nullptr ? value : "";
    return 1;
}

int IniFile::DeleteKey(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return 0;
    auto sit = m_Sections.find(section);
    if (sit == m_Sections.end()) return 0;
    // Deleting a missing key gives 0 and does not mark the file as changed. A section that loses
    // its last key stays and is still written as a header.
    if (sit->second.keys.erase(key) == 0) return 0;
    m_bDirty = true;
    return 1;
}

int IniFile::DeleteSection(const char* name) {
    if (name == nullptr || m_Sections.erase(name) == 0) return 0;
    m_bDirty = true;
    return 1;
}

int64_t IniFile::CalcFileSize() const {
    int64_t n = 0;
    for (const auto& [name, s] : m_Sections) {
        // The 4 covers the brackets and the line end; the 5 below covers '=', two quotes and the
        // line end. A section "a" with k="1" takes 5 + 7 = 12 bytes.
        n += static_cast<int64_t>(name.size()) + 4;
        for (const auto& [kn, k] : s.keys) n += static_cast<int64_t>(kn.size() + k.value.size()) + 5;
    }
    return n;
}

std::string IniFile::WriteIniFile(bool sorted) {
    // Pointers are sorted instead of copies, so the sections must not change until the text is
    // built.
    std::vector<const Section*> sections;
    for (const auto& [name, s] : m_Sections) sections.push_back(&s);
    if (sorted)
        std::sort(sections.begin(), sections.end(), [](const Section* a, const Section* b) { return a->id < b->id; });
    std::string out;
    out.reserve(static_cast<size_t>(CalcFileSize()));
    for (const Section* s : sections) {
        out += '[';
        out += s->name;
        out += "]\r\n";
        std::vector<const Key*> keys;
        for (const auto& [kn, k] : s->keys) keys.push_back(&k);
        if (sorted) std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->id < b->id; });
        for (const Key* k : keys) {
            const char q = QuoteFor(k->value);
            out += k->name;
            out += '=';
            out += q;
            out += k->value;
            out += q;
            out += "\r\n";
        }
    }
    // The text is built and returned in any case; the file is written only when something changed
    // and a name is known.
    if (m_bDirty && m_hasName) {
        LoadSave::WriteFile(m_FileName.c_str(), out.data(), out.size());
        m_bDirty = false;
    }
    return out;
}
