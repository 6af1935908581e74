// An archive of any bytes extracted into a folder of a save area of this
// process's own: nothing may be written outside that folder.
#include "fuzz_target.h"
#include "harness.h"

#include "io/load_save.h"
#include "io/unzip.h"

#include <cstdlib>
#include <filesystem>
#include <string>

VQ_FUZZ_TARGET(zip_entries) {
    fuzz::Setup();
    static const std::string area = [] {
        const std::string dir = fuzz::Folder() + "/zip_save_area";
        std::filesystem::create_directories(dir + "/Velqor");
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }();
    const std::string save = area + "/Velqor";
    std::filesystem::remove_all(save);
    std::filesystem::create_directories(save);
    if (!LoadSave::WriteFile("fuzz.zip", data, size)) return 0;
    Command_Unzip("fuzz.zip", (save + "/out").c_str(), 0, 0, nullptr);
    for (const auto& e : std::filesystem::recursive_directory_iterator(area)) {
        const std::string p = e.path().string();
        if (e.is_regular_file() && p != save + "/fuzz.zip" && p.rfind(save + "/out/", 0) != 0) std::abort();
    }
    return 0;
}
