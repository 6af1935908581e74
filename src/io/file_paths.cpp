/*
 * Turns a file name from a game into one platform path, or refuses it with a reason. The name is
 * checked as text first, then matched to an area's root, split into components, joined below that
 * root and finally compared with the real folders, so that links are caught too. Absolute names
 * are split twice: once to remove ".." before the areas are matched, and once for the part below
 * the chosen root. The game's folder is the only state kept here, and a mutex guards it because it
 * can change between calls.
 */
#include "io/file_paths.h"

#include "io/file_dirs.h"
#include "io/load_save.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// A static inside a function is built on first use, so the mutex and the folder text are ready
// even when another file's static initialisation calls in.
std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}
// Gives a reference to the shared text, so callers must hold FolderMutex for as long as they use
// it.
std::string& GameFolder() {
    static std::string folder;
    return folder;
}

// Roots carry no trailing '/', because Within looks for one right after the root and paths are
// joined with "/". "/a//" becomes "/a", while "/" alone stays.
std::string NoSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// True when path is root itself or lies below it.
bool Within(const std::string& path, const std::string& root) {
    // An empty root would be a prefix of every path, so it matches nothing.
    if (root.empty()) return false;
    if (path.compare(0, root.size(), root) != 0) return false;
    // The character after the prefix must be a separator, or "/save2/x" would count as lying in
    // "/save". The root "/" is the exception, as it already ends in one.
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

// realpath works only on paths that exist, so the empty text stands for both a missing path and a
// link with no target.
std::string RealOrEmpty(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The game's folder of the bundle, without its trailing '/'.
std::string BundleRoot() {
    // The lock lasts until the return value has been copied. Only an absolute game folder is used;
    // a relative or empty one gives way to the bundle's own folder.
    std::lock_guard<std::mutex> lock(FolderMutex());
    const std::string& folder = GameFolder();
    if (!folder.empty() && folder[0] == '/') return NoSlash(folder);
    return NoSlash(sysGetFilePrePend());
}

struct Area {
    FileArea area;
    std::string root;
};

// The list is built anew for each absolute name, so a changed game folder or cache path counts at
// once. Areas without a path are left out.
std::vector<Area> Areas() {
    std::vector<Area> areas;
    areas.push_back({FileArea::Save, NoSlash(sysGetSavePrePend())});
    if (const char* cache = File_CacheDirPath()) areas.push_back({FileArea::Cache, NoSlash(cache)});
    if (const char* temp = File_TempDir()) areas.push_back({FileArea::Temp, NoSlash(temp)});
    areas.push_back({FileArea::Bundle, BundleRoot()});
    // The whole bundle folder, when the game's folder lies below it.
    const std::string bundle = NoSlash(sysGetFilePrePend());
    // Relies on the game's folder being the last entry added; an area pushed between the two would
    // break this comparison.
    if (bundle != areas.back().root) areas.push_back({FileArea::Bundle, bundle});
    return areas;
}

// Splits a relative name into clean components; false when ".." climbs out or a
// component is over the name limit.
bool Components(const std::string& rel, std::vector<std::string>* parts, std::string* error) {
    size_t start = 0;
    // The "<=" lets the last component through when no '/' follows it. An empty name gives one
    // empty component, which is skipped, and so the area's root itself.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts->empty()) {
                *error = "the name climbs out of its area";
                return false;
            }
            // ".." removes the component before it: "a/../b" gives "b", while "a/../../b" finds
            // the list empty at the second ".." and is refused.
            parts->pop_back();
            continue;
        }
        if (part.size() > NAME_MAX) {
            *error = "a part of the name is too long";
            return false;
        }
        parts->push_back(part);
    }
    return true;
}

// Changes only ASCII letters and spaces, whatever the locale, so the bytes of UTF-8 characters
// stay intact. "My Level.TXT" becomes "my_level.txt".
std::string Lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ') c = '_';
    }
    return out;
}

// The deepest part of the path that exists, with its links resolved, must stay
// inside the area.
bool StaysInside(const std::string& root, const std::vector<std::string>& parts, std::string* error) {
    // The root may itself be reached through a link, so resolved paths must be compared with the
    // resolved root, not with the given one.
    const std::string realRoot = RealOrEmpty(root);
    if (realRoot.empty()) return true;  // the area does not exist yet: nothing below it can lead out
    std::string path = root;
    std::string deepest = realRoot;
    for (const std::string& part : parts) {
        path += "/" + part;
        struct stat st;
        // lstat looks at the link and not at its target, so a broken link is noticed here instead
        // of passing for a missing file. At the first missing part the walk ends, as nothing below
        // it exists.
        if (lstat(path.c_str(), &st) != 0) break;
        deepest = RealOrEmpty(path);
        if (deepest.empty()) {
            *error = "the name leads through a broken link";
            return false;
        }
    }
    if (!Within(deepest, realRoot)) {
        *error = "the name leads out of its area through a link";
        return false;
    }
    return true;
}

}  // namespace

void File_SetGameFolder(const char* folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    GameFolder() = folder != nullptr ? folder : "";
}

// out is cleared first and filled only after the last check, so a refused name leaves area None
// and an empty path. Both out and error must be valid pointers.
bool File_ResolveName(const char* name, size_t length, bool forWriting, bool inBundle, ResolvedPath* out,
                      std::string* error) {
    *out = ResolvedPath{};
    if (name == nullptr) {
        *error = "no file name";
        return false;
    }
    // System calls end a path at the first NUL, so a name like "a.txt", NUL, ".png" would open
    // another file than the one checked here.
    if (std::memchr(name, '\0', length) != nullptr) {
        *error = "the file name holds a NUL character";
        return false;
    }
    // PATH_MAX counts the closing NUL, so the name itself must be shorter.
    if (length >= PATH_MAX) {
        *error = "the file name is too long";
        return false;
    }
    std::string n(name, length);
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty()) {
        *error = "empty file name";
        return false;
    }

    Area area{FileArea::None, std::string()};
    std::string rel;
    if (n[0] == '/') {
        // Absolute: it must lie in one of the areas (the nearest match wins).
        std::vector<std::string> parts;
        // ".." is removed before the areas are compared; otherwise "/save/../x" would seem to lie
        // in "/save".
        if (!Components(n.substr(1), &parts, error)) return false;
        std::string clean;
        for (const std::string& p : parts) clean += "/" + p;
        if (clean.empty()) clean = "/";
        // The longest matching root wins, so a temporary folder inside the save area counts as
        // Temp. For roots of equal length the earlier entry stays.
        for (const Area& a : Areas())
            if (Within(clean, a.root) && a.root.size() > area.root.size()) area = a;
        if (area.area == FileArea::None) {
            *error = "the name lies outside the game's file areas";
            return false;
        }
        rel = clean.substr(area.root.size());
        if (area.area == FileArea::Bundle && forWriting) {
            // The game's folder of the bundle is read-only: writes go to the save area.
            const std::string game = BundleRoot();
            if (!Within(clean, game)) {
                *error = "the bundle is read-only";
                return false;
            }
            // With the game in "/app/game" and the save area at "/s", a write to "/app/game/a.txt"
            // lands at "/s/a.txt". A write elsewhere in the bundle was refused above.
            rel = clean.substr(game.size());
            area = Area{FileArea::Save, NoSlash(sysGetSavePrePend())};
        }
    } else if (inBundle && !forWriting) {
        area = Area{FileArea::Bundle, BundleRoot()};
        rel = Lowered(n);
    } else {
        // A relative name for writing comes here even with inBundle set, and its letter case is
        // kept.
        area = Area{FileArea::Save, NoSlash(sysGetSavePrePend())};
        rel = n;
    }

    std::vector<std::string> parts;
    if (!Components(rel, &parts, error)) return false;
    std::string path = area.root;
    for (const std::string& p : parts) path += "/" + p;
    // Checked again, because the root in front can push a short enough name over the limit.
    if (path.size() >= PATH_MAX) {
        *error = "the file name is too long";
        return false;
    }
    if (!StaysInside(area.root, parts, error)) return false;
    out->area = area.area;
    out->path = path;
    return true;
}

bool File_ResolveName(const char* name, bool forWriting, bool inBundle, ResolvedPath* out, std::string* error) {
    // A null name goes on with length 0, without a strlen, and is refused by the other overload.
    return File_ResolveName(name, name != nullptr ? std::strlen(name) : 0, forWriting, inBundle, out, error);
}
