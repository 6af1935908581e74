/*
 * Turns game file names into paths in one of two areas and reads, writes, tests or removes whole
 * files there. Names pass through Resolve first, so a refused one ends with a console line and a
 * failing result. The flags (false, true) pick the bundle and (true, false) the save area, even
 * for reads from it. The two prefix functions keep their text per thread, so a later call on the
 * same thread replaces the earlier one.
 */
#include "io/load_save.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "io/file_dirs.h"
#include "io/file_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty text becomes "/", while "/a" and "/a/" both give "/a/".
std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// The game's name as a single folder name.
std::string FolderName() {
    std::string game = File_GameName();
    // The name must stay one path segment, so "a/b" becomes "a_b".
    for (char& c : game)
        if (c == '/') c = '_';
    // These two hold no slash to replace but would name the parent folder or the one above it.
    if (game == "." || game == "..") game = "Velqor";
    return game;
}

bool Resolve(const char* name, bool forWriting, bool inBundle, std::string* path) {
    ResolvedPath resolved;
    std::string error;
    if (!File_ResolveName(name, forWriting, inBundle, &resolved, &error)) {
        dbg_csol->Output("File name refused: %s (%s)\n", name != nullptr ? name : "(null)", error.c_str());
        return false;
    }
    *path = resolved.path;
    return true;
}

// Tests by opening, so permissions count as well as existence. A folder also opens this way,
// though _ReadFile turns it down.
bool CanOpenForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The terminator must fit too: a size of 8 takes at most 7 characters. A longer path is refused,
// not cut, since a cut path would name another file.
int CopyOut(char* out, int size, const std::string& path, bool ok) {
    if (out == nullptr || size <= 0) return -1;
    if (!ok || path.size() >= static_cast<size_t>(size)) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

}  // namespace

const char* sysGetFilePrePend() {
    thread_local std::string prefix;
    // Only an absolute path counts; a relative or empty value falls through to the current
    // directory.
    if (const char* env = std::getenv("VELQOR_BUNDLE"); env != nullptr && env[0] == '/') {
        prefix = WithSlash(env);
    } else {
        char cwd[4096];
        prefix = getcwd(cwd, sizeof cwd) != nullptr ? WithSlash(cwd) : std::string("/");
    }
    return prefix.c_str();
}

const char* sysGetSavePrePend() {
    thread_local std::string prefix;
    // Both variables must hold absolute paths. With neither usable, saves go below the bundle
    // prefix: /opt/g/ and a game named Demo give /opt/g/Demo_save/.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        prefix = WithSlash(std::string(xdg) + "/" + FolderName());
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        prefix = WithSlash(std::string(home) + "/.local/share/" + FolderName());
    else
        prefix = WithSlash(std::string(sysGetFilePrePend()) + FolderName() + "_save");
    return prefix.c_str();
}

namespace LoadSave {

bool BundleFileExists(const char* name) {
    std::string path;
    return Resolve(name, false, true, &path) && CanOpenForReading(path);
}

bool SaveFileExists(const char* name) {
    std::string path;
    return Resolve(name, true, false, &path) && CanOpenForReading(path);
}

int _GetBundleFileName(char* out, int size, const char* name) {
    std::string path;
    const bool ok = Resolve(name, false, true, &path);
    return CopyOut(out, size, path, ok);
}

int _GetSaveFileName(char* out, int size, const char* name) {
    std::string path;
    const bool ok = Resolve(name, true, false, &path);
    return CopyOut(out, size, path, ok);
}

uint8_t* _ReadFile(const char* path, size_t* length) {
    // Cleared first, so that each failing return below leaves a length of 0.
    if (length != nullptr) *length = 0;
    if (path == nullptr || path[0] == '\0') return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        dbg_csol->Output("Unable to open file %s (%s)\n", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    // Checks the opened stream, not the path, so the file measured is the file read. Folders,
    // pipes and devices have no size to rely on.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        std::fclose(f);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // The extra byte holds the closing zero. An empty file therefore gives a one-byte block, and
    // null is left to mean failure.
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1, __FILE__, __LINE__, false));
    if (data == nullptr) {
        std::fclose(f);
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        const size_t n = std::fread(data + got, 1, size - got, f);
        if (n == 0) break;
        got += n;
    }
    std::fclose(f);
    // A file that shrank after it was measured fails as a whole; no partly filled block gets out.
    if (got != size) {
        MemoryManager::Free(data);
        return nullptr;
    }
    data[size] = 0;
    if (length != nullptr) *length = size;
    return data;
}

uint8_t* ReadBundleFile(const char* name, size_t* length) {
    if (length != nullptr) *length = 0;
    std::string path;
    return Resolve(name, false, true, &path) ? _ReadFile(path.c_str(), length) : nullptr;
}

uint8_t* ReadSaveFile(const char* name, size_t* length) {
    if (length != nullptr) *length = 0;
    std::string path;
    return Resolve(name, true, false, &path) ? _ReadFile(path.c_str(), length) : nullptr;
}

uint8_t* ReadFile(const char* name, size_t* length) {
    // Once the save file can be opened the choice is made: a failed read of it does not fall back
    // to the bundle.
    if (SaveFileExists(name)) return ReadSaveFile(name, length);
    return ReadBundleFile(name, length);
}

bool WriteFile(const char* name, const void* data, size_t length) {
    std::string path;
    if (!Resolve(name, true, false, &path)) return false;
    // Opening with "wb" creates the file but not the folders above it.
    EnsureDirectoryIsCreated(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        dbg_csol->Output("Unable to open file %s (%s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // Null data skips the loop and leaves an empty file, as "wb" has already cut the old content.
    while (bytes != nullptr && done < length) {
        const size_t n = std::fwrite(bytes + done, 1, length - done, f);
        if (n == 0) break;
        done += n;
    }
    std::fclose(f);
    return true;
}

bool RemoveSaveFile(const char* name) {
    std::string path;
    return Resolve(name, true, false, &path) && std::remove(path.c_str()) == 0;
}

bool ReadBundleFileAsync(const char* name, void (*callback)(uint8_t* data, size_t size, void* user), void* user) {
    if (name == nullptr || callback == nullptr) return false;
    size_t size = 0;
    uint8_t* data = ReadBundleFile(name, &size);
    // Runs before this function returns, on the calling thread, so whatever user points to must be
    // ready before the call. The true result says the callback ran, not that the file was read.
    callback(data, data != nullptr ? size : 0, user);
    return true;
}

void SetUp(IniFile* /*ini*/) {}

}  // namespace LoadSave
