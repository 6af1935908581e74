// Text read as numbers and truth values, strict and lenient.
#include "fuzz_target.h"

#include "core/number_parse.h"

#include <string>

// Runs the same text through every parser twice, strict first and then lenient. The results are
// discarded, so an input counts only by what happens inside the parsers.
VQ_FUZZ_TARGET(text_to_number) {
    // The copy supplies the terminating zero that c_str() promises; the raw input bytes need not
    // end in one.
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL
    const bool saved = g_strictStringNumberConversion;
    for (bool strict : {true, false}) {
        g_strictStringNumberConversion = strict;
        // Declared inside the loop so that nothing the strict pass wrote carries into the lenient
        // one.
        int32_t i32 = 0;
        int64_t i64 = 0;
        double d = 0;
        bool b = false;
        bool failed = false;
        (void)tryParseInt32(text.c_str(), &i32);
        (void)tryParseInt64(text.c_str(), &i64);
        (void)tryParseDouble(text.c_str(), &d);
        (void)tryParseBool(text.c_str(), &b);
        (void)ConvertStringToDouble(text.c_str(), false, &failed);
        (void)ConvertStringToInt64(text.c_str(), false, &failed);
        (void)ConvertStringToBool(text.c_str(), false, &failed);
    }
    // The loop leaves the global flag false, and it outlives this input.
    g_strictStringNumberConversion = saved;
    return 0;
}
