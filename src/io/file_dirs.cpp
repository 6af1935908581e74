#include "io/file_dirs.h"

#include <string>
#include <unistd.h>

const char* File_TempDir() { return nullptr; }
const char* File_CacheDir() { return nullptr; }

const char* GetExeName() {
    static const std::string path = [] {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }();
    return path.c_str();
}
