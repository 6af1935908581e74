// JSON text into script values: the struct family (json_parse), the ds family
// (json_decode) and the map loader of the secure files, then written back.
#include "fuzz_target.h"
#include "harness.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/ds_map.h"
#include "io/io_services.h"
#include "io/json_builtins.h"
#include "vm/exception.h"

#include <json-c/json.h>

#include <string>

VQ_FUZZ_TARGET(json_text) {
    fuzz::EnsureRuntime();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        RValue out{};
        out.kind = VALUE_UNDEFINED;
        if (JsonParse(out, text.c_str())) {
            json_object* back = EncodeValue(nullptr, &out);
            json_object_put(back);
        }
        FREE_RValue(&out);
        RValue arg{};
        ZZCreateString(&arg, text.c_str());
        RValue map{};
        map.kind = VALUE_UNDEFINED;
        F_JsonDecode(map, nullptr, nullptr, 1, &arg);
        RValue encoded{};
        encoded.kind = VALUE_UNDEFINED;
        F_JsonEncode(encoded, nullptr, nullptr, 1, &map);
        FREE_RValue(&encoded);
        FREE_RValue(&arg);
        JSONToDSMap(text.c_str(), -1);
    } catch (const ZZVQLException&) {
    }
    FreeAllDataStructures();
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
