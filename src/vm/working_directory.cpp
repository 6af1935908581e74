/*
 * Derives a run's folder from the game file name, keeps it in one allocated string and hands that
 * same pointer to the file layer. The pointer doubles as the "already set" mark, so a new folder
 * takes effect only after FreeWorkingDirectory.
 */
#include "vm/working_directory.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/game_data.h"
#include "io/file_paths.h"

#include <cstring>

char* g_pWorkingDirectory = nullptr;

void SetWorkingDirectory() {
    if (g_pWorkingDirectory != nullptr) return;
    const char* name = g_pGameFileName != nullptr ? g_pGameFileName : "";
    const char* cut = std::strrchr(name, '/');
    if (cut == nullptr) cut = std::strrchr(name, '\\');
    // The + 1 keeps the separator: "/games/a.win" is cut at index 6, so length is 7 and the folder
    // "/games/".
    const size_t length = cut != nullptr ? static_cast<size_t>(cut - name) + 1 : 0;
    auto* dir = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
    if (dir == nullptr) return;
    std::memcpy(dir, name, length);
    dir[length] = '\0';
    g_pWorkingDirectory = dir;
    File_SetGameFolder(dir);
    static const char kRule[] = "#########################################################################\n";
    init_csol->Output("%s", kRule);
    init_csol->Output("####!!!!$$$$$$ pwd - %s\n", g_pWorkingDirectory);
    init_csol->Output("%s", kRule);
}

void FreeWorkingDirectory() {
    if (g_pWorkingDirectory != nullptr) MemoryManager::Free(g_pWorkingDirectory);
    g_pWorkingDirectory = nullptr;
    File_SetGameFolder(nullptr);
}
