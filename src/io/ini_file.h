// INI files: sections of keys read into ordered maps, looked up, changed and
// written back whole into the save area.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class IniFile {
public:
    struct Key {
        std::string name;
        std::string value;
        int32_t id = 0;  // place in its section's order of reading and creation
    };
    struct Section {
        std::string name;
        int32_t id = 0;
        int32_t nextKeyId = 0;
        std::map<std::string, Key> keys;
    };

    // An empty INI with no file name.
    IniFile();
    // An INI with no file name parsed from the text (null: empty). The flags are
    // accepted and not used.
    explicit IniFile(const char* text, int flags = 0);
    // An INI of a file name. With loadNow the text is read now: from the bundle
    // when bundleOnly is set or the save area has no such file, else from the
    // save area; then parsed.
    IniFile(const char* name, bool loadNow, bool bundleOnly);

    // Takes a copy of the text and parses it.
    void SetText(const char* text);
    // Parses the file: from the save area when it exists there, else from the
    // bundle; false when no text could be had.
    bool ReadIniFile();

    const Section* GetSection(const char* name) const;
    // The key, or null when the section or the key is missing.
    const Key* GetKey(const char* section, const char* key) const;
    // The key's value text, or null.
    const char* GetValue(const char* section, const char* key) const;
    // The value read as atoi reads it, or the default when the key is missing.
    int ReadInt(const char* section, const char* key, int fallback) const;
    // Sets a value, making the section and the key when missing; 0 for a null name.
    int SetKey(const char* section, const char* key, const char* value);
    int DeleteKey(const char* section, const char* key);
    int DeleteSection(const char* name);
    // The whole text (in order of reading and creation when sorted, else in name
    // order); written to the file first when the INI has a name and was changed.
    std::string WriteIniFile(bool sorted);
    int64_t CalcFileSize() const;

    const char* FileName() const { return m_hasName ? m_FileName.c_str() : nullptr; }
    bool Dirty() const { return m_bDirty; }

private:
    void Parse(const std::string& text);

    std::string m_FileName;
    bool m_hasName = false;
    bool m_bDirty = false;
    int32_t m_NextSectionID = 0;
    std::map<std::string, Section> m_Sections;
};
