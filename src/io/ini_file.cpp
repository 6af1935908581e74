#include "io/ini_file.h"

#include <cstring>

namespace {

std::string Trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && (s[begin] == ' ' || s[begin] == '\t' || s[begin] == '\r')) ++begin;
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) --end;
    return s.substr(begin, end - begin);
}

}  // namespace

IniFile::IniFile(const char* text, int /*flags*/) {
    if (text == nullptr) return;
    Section* current = nullptr;
    const char* p = text;
    while (*p != '\0') {
        const char* eol = std::strchr(p, '\n');
        const size_t n = eol != nullptr ? static_cast<size_t>(eol - p) : std::strlen(p);
        std::string line = Trim(std::string(p, n));
        p += n;
        if (*p == '\n') ++p;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            m_sections.push_back(Section{name, {}});
            current = &m_sections.back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || current == nullptr) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        current->keys.push_back(Key{Trim(line.substr(0, eq)), value});
    }
}

const IniFile::Key* IniFile::GetKey(const char* section, const char* key) const {
    if (section == nullptr || key == nullptr) return nullptr;
    for (const Section& s : m_sections) {
        if (s.name != section) continue;
        for (const Key& k : s.keys)
            if (k.name == key) return &k;
    }
    return nullptr;
}

const char* IniFile::GetValue(const char* section, const char* key) const {
    const Key* k = GetKey(section, key);
    return k != nullptr ? k->value.c_str() : nullptr;
}
