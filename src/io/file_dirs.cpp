#include "io/file_dirs.h"

#include "core/console.h"
#include "core/game_header.h"
#include "core/ref_string.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex& DirsMutex() {
    static std::mutex m;
    return m;
}
std::string g_tempDir;
bool g_tempMade = false;
pid_t g_tempOwner = 0;  // the process that made the temporary folder
std::string g_cacheDir;
bool g_cacheMade = false;

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The start of the last piece: after the last '/' or '\'.
const char* LastPiece(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* back = std::strrchr(name, '\\');
    const char* cut = slash > back ? slash : back;
    return cut != nullptr ? cut + 1 : name;
}

// At process exit: the temporary folder and everything in it (links are
// removed, never followed).
void RemoveTempDir() {
    if (getpid() != g_tempOwner) return;  // a forked child leaves its parent's folder
    std::error_code ignored;
    std::filesystem::remove_all(g_tempDir, ignored);
}

}  // namespace

const char* File_GameName() {
    return (g_pGameProjectName != nullptr && g_pGameProjectName[0] != '\0') ? g_pGameProjectName : "Velqor";
}

void MakeTempDir() {
    std::lock_guard<std::mutex> lock(DirsMutex());
    if (g_tempMade) return;
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] != '/') base = "/tmp";
    char templ[1024];
    std::snprintf(templ, sizeof templ, "%s/%s.XXXXXX", base, File_GameName());
    // The game's name is not trusted to be a plain name: no separators in it.
    for (char* p = templ + std::strlen(base) + 1; *p != '\0'; ++p)
        if (*p == '/') *p = '_';
    if (mkdtemp(templ) == nullptr) {
        dbg_csol->Output("Unable to create temporary directory - %s\n", std::strerror(errno));
        return;
    }
    g_tempDir = std::string(templ) + "/";
    g_tempMade = true;
    g_tempOwner = getpid();
    // The folder is this process's own (a fresh name each run, so no later run
    // can find it): it goes, with what the game left in it, when the process
    // ends, as a system temporary folder is cleared once its program is gone.
    std::atexit(RemoveTempDir);
}

const char* File_TempDir() {
    std::lock_guard<std::mutex> lock(DirsMutex());
    return g_tempMade ? g_tempDir.c_str() : nullptr;
}

const char* File_CacheDirPath() {
    std::lock_guard<std::mutex> lock(DirsMutex());
    if (g_cacheDir.empty()) {
        std::string base;
        if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
            base = std::string(home) + "/.cache";
        else
            return nullptr;
        std::string game = File_GameName();
        for (char& c : game)
            if (c == '/') c = '_';
        g_cacheDir = base + "/" + game + "/org.velqor.runtime/";
    }
    return g_cacheDir.c_str();
}

void File_ForgetCacheDir() {
    std::lock_guard<std::mutex> lock(DirsMutex());
    g_cacheDir.clear();
    g_cacheMade = false;
}

const char* File_CacheDir() {
    const char* path = File_CacheDirPath();
    if (path == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(DirsMutex());
    if (!g_cacheMade && !ForceDirectories(path)) return nullptr;
    g_cacheMade = true;
    return g_cacheDir.c_str();
}

const char* GetExeName() {
    static const std::string path = [] {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }();
    return path.c_str();
}

bool ForceDirectories(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string dir(path);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (IsDirectory(dir)) return true;
    const size_t cut = dir.rfind('/');
    if (cut != std::string::npos && cut > 0 && !ForceDirectories(dir.substr(0, cut).c_str())) return false;
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
    dbg_csol->Output("Error creating directory %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
}

bool EnsureDirectoryIsCreated(const char* filePath) {
    if (filePath == nullptr) return false;
    const char* piece = LastPiece(filePath);
    if (piece == filePath) return true;
    return ForceDirectories(std::string(filePath, static_cast<size_t>(piece - filePath)).c_str());
}

char* ExtractFileDrive(const char* name) { return ZZStrDup(name != nullptr ? name : ""); }

char* ExtractFileName(const char* name) { return ZZStrDup(name != nullptr ? LastPiece(name) : ""); }

char* ExtractFileExt(const char* name) {
    if (name == nullptr) return ZZStrDup("");
    const char* dot = std::strrchr(name, '.');
    return ZZStrDup(dot != nullptr ? dot : "");
}
