#include "io/load_save.h"

#include "core/memory_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// A name with backslashes read as "/"; empty when it is absolute or climbs out
// of its area with "..".
std::string AreaName(const char* name) {
    if (name == nullptr) return std::string();
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] == '/') return std::string();
    int depth = 0;
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        std::string part = n.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return std::string();
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return n;
}

void CopyCut(char* out, int size, const std::string& text) {
    if (out == nullptr || size <= 0) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

const char* sysGetFilePrePend() {
    static const std::string s_prefix = [] {
        if (const char* env = std::getenv("VELQOR_BUNDLE"); env != nullptr && env[0] != '\0') return WithSlash(env);
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) return WithSlash(cwd);
        return std::string("./");
    }();
    return s_prefix.c_str();
}

const char* sysGetSavePrePend() {
    static const std::string s_prefix = [] {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
            return WithSlash(std::string(xdg) + "/velqor");
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
            return WithSlash(std::string(home) + "/.local/share/velqor");
        return std::string("./");
    }();
    return s_prefix.c_str();
}

namespace LoadSave {

bool BundleFileExists(const char* name) {
    const std::string n = AreaName(name);
    if (n.empty()) return false;
    const std::string path = sysGetFilePrePend() + n;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

void _GetBundleFileName(char* out, int size, const char* name) {
    const std::string n = AreaName(name);
    CopyCut(out, size, n.empty() ? std::string() : sysGetFilePrePend() + n);
}

void _GetSaveFileName(char* out, int size, const char* name) {
    std::string n = name != nullptr ? name : "";
    // A name under the bundle is moved into the save area.
    const std::string bundle = sysGetFilePrePend();
    if (n.compare(0, bundle.size(), bundle) == 0) n = n.substr(bundle.size());
    n = AreaName(n.c_str());
    CopyCut(out, size, n.empty() ? std::string() : sysGetSavePrePend() + n);
}

uint8_t* _ReadFile(const char* path, size_t* length) {
    if (length != nullptr) *length = 0;
    if (path == nullptr || path[0] == '\0') return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        std::fclose(f);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1, __FILE__, __LINE__, false));
    if (data == nullptr) {
        std::fclose(f);
        return nullptr;
    }
    const size_t got = size > 0 ? std::fread(data, 1, size, f) : 0;
    std::fclose(f);
    if (got != size) {
        MemoryManager::Free(data);
        return nullptr;
    }
    data[size] = 0;
    if (length != nullptr) *length = size;
    return data;
}

uint8_t* ReadBundleFile(const char* name, size_t* length) {
    const std::string n = AreaName(name);
    if (n.empty()) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    return _ReadFile((sysGetFilePrePend() + n).c_str(), length);
}

uint8_t* ReadSaveFile(const char* name, size_t* length) {
    char path[4096];
    _GetSaveFileName(path, sizeof path, name);
    return _ReadFile(path, length);
}

void SetUp(IniFile* /*ini*/) {}

}  // namespace LoadSave
