// Controller mapping text: one line parsed and written back, where the written
// form must read back to itself; then the same bytes read as a mappings file
// into a database of this run's own, which is emptied again afterwards.
#include "fuzz_target.h"

#include "platform/gamepad_mapping.h"

#include <cstdlib>
#include <memory>
#include <string>

VQ_FUZZ_TARGET(gamepad_mapping) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::unique_ptr<SGamepadMapping> m{SGamepadMapping::CreateFromString(text.c_str())}) {
        const std::string once = m->ToString();
        std::unique_ptr<SGamepadMapping> again{SGamepadMapping::CreateFromString(once.c_str())};
        if (again == nullptr || again->ToString() != once) std::abort();
    }
    SGamepadMapping* const before = SGamepadMapping::s_pGPDatabaseEntries;
    const int32_t added = SGamepadMapping::CreateFromFileAsString(text.data(), text.size());
    int32_t count = 0;
    while (SGamepadMapping::s_pGPDatabaseEntries != before) {
        SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries;
        SGamepadMapping::s_pGPDatabaseEntries = m->next;
        delete m;
        ++count;
    }
    if (count != added) std::abort();
    return 0;
}
