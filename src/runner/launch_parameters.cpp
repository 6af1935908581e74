// The launch parameters as the file built-ins read them.
#include "io/file_slots.h"
#include "runner/command_line.h"

namespace {

int32_t Count() { return g_nArgC; }
const char* Argument(int32_t n) { return (n >= 0 && n < g_nArgC && g_pArgV != nullptr) ? g_pArgV[n] : nullptr; }

const bool g_installed = [] {
    g_pfnParamCount = Count;
    g_pfnParamString = Argument;
    return true;
}();

}  // namespace

// Start-up refers to this so that a program always links the installer above
// (a file of a static library that nothing refers to is left out).
void InstallLaunchParameters() {}
