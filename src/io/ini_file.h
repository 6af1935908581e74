// INI files: sections of key = value lines.
#pragma once

#include <string>
#include <vector>

class IniFile {
public:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };

    // Parses the text: "[section]" lines open a section, "key = value" lines add
    // a key to it (spaces around both trimmed, a value in double quotes loses
    // them), lines starting with ';' or '#' are comments. Null text gives an
    // empty file. The flags are accepted and not used.
    IniFile(const char* text, int flags = 0);

    // The key's entry, or null when the section or the key is missing.
    const Key* GetKey(const char* section, const char* key) const;
    // The key's value text, or null.
    const char* GetValue(const char* section, const char* key) const;

    std::vector<Section> m_sections;
};
