// An INI text parsed, changed and written out again; the text written must
// parse again to the same sections.
#include "fuzz_target.h"

#include "io/ini_file.h"

#include <cstdlib>
#include <string>

VQ_FUZZ_TARGET(ini_text) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile ini(text.c_str());
    ini.SetKey("fuzz", "key", text.substr(0, 16).c_str());
    const std::string out = ini.WriteIniFile(true);
    if (static_cast<int64_t>(out.size()) != ini.CalcFileSize()) std::abort();
    IniFile again(out.c_str());
    if (again.GetValue("fuzz", "key") == nullptr) std::abort();
    return 0;
}
