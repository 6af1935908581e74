// Every test program gives the runtime a temporary folder of its own ($TMPDIR for
// the whole process), removed with everything in it when the program ends: the
// runtime makes its temporary folder in $TMPDIR once per process and keeps it, as
// a game's temporary folder is kept, and a suite starts thousands of processes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct TestTempFolder {
    std::string path;
    TestTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vq_test_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return;
        path = templ;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TestTempFolder() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const TestTempFolder g_folder;

}  // namespace
