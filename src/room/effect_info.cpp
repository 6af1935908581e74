// Effect descriptions: the JSON text of one effect, and the effect-definitions
// chunk that holds one text per effect.
#include "core/console.h"
#include "core/error.h"
#include "core/game_data.h"
#include "room/effects.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Values of one parameter beyond this are not kept: a description is game data
// and its sizes are not trusted.
constexpr int64_t kMaxParamValues = 65536;

// Parses effect descriptions out of JSON and feeds the effect-definitions chunk to
// g_EffectsManager. EffectDefs_Load checks each record against the game data, has
// EffectInfo::SetupFromJson fill a fresh description, and hands it over under the record's name.
// SetupFromJson reads the name and kind first, then passes each parameter object to ReadParameter,
// which uses ReadValues to pack defaults, minimum and maximum by type. The small readers on top
// turn absent or oddly typed JSON into plain values instead of failing. The parsed tree is
// released on leaving SetupFromJson, so whatever is kept must be copied out of it.
struct JsonTree {
    json_object* root = nullptr;
    ~JsonTree() {
        if (root != nullptr) json_object_put(root);
    }
};

// The result is borrowed from the tree and must not be released. json-c represents JSON null as a
// null pointer, so null here means either an absent key or a null value; HasKey tells the two
// apart.
json_object* Key(json_object* obj, const char* key) {
    json_object* v = nullptr;
    return json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}
bool HasKey(json_object* obj, const char* key) { return json_object_object_get_ex(obj, key, nullptr) != 0; }

// Missing keys and JSON null read as nothing.
bool Text(json_object* obj, const char* key, std::string& out) {
    json_object* v = Key(obj, key);
    if (v == nullptr || json_object_get_type(v) == json_type_null) return false;
    // A value that is not a string arrives as its JSON text, so a name given as 12 becomes "12".
    // When the function returns false, out keeps what it held.
    out = json_object_get_string(v);
    return true;
}

// Booleans count as 1 or 0 and numeric strings are parsed, so "0.5" reads as 0.5. Null, arrays and
// objects read as 0.
double Number(json_object* v) {
    if (v == nullptr) return 0.0;
    switch (json_object_get_type(v)) {
        case json_type_boolean: return json_object_get_boolean(v) ? 1.0 : 0.0;
        case json_type_int:
        case json_type_double:
        case json_type_string: return json_object_get_double(v);
        default: return 0.0;
    }
}

// Clamps before the cast, because converting an out-of-range or NaN double to an integer is
// undefined in C++. 3e9 becomes 2147483647, NaN becomes 0, and 2.9 is cut to 2.
int32_t Int(json_object* v) {
    const double d = Number(v);
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

bool Bool(json_object* v) {
    if (v != nullptr && json_object_get_type(v) == json_type_boolean) return json_object_get_boolean(v) != 0;
    // Numbers and numeric strings need to exceed one half: 1 is true, while 0.5 is false.
    return Number(v) > 0.5;
}

int32_t WidthOf(int32_t type) {
    switch (type) {
        case eEffectParam_Float:
        case eEffectParam_Int: return 4;
        case eEffectParam_Bool: return 1;
        case eEffectParam_Sampler: return 8;
        default: return 0;
    }
}

// Writes one value at its slot. The buffer must already have been sized by Allocate for the same
// type, since index is not checked here; the third float, for example, goes to bytes 8 to 11.
void Store(EffectValueBuffer& buffer, int32_t type, int32_t index, json_object* v) {
    switch (type) {
        case eEffectParam_Float: {
            const float f = static_cast<float>(Number(v));
            std::memcpy(&buffer.bytes[static_cast<size_t>(index) * 4], &f, 4);
            break;
        }
        case eEffectParam_Int: {
            const int32_t i = Int(v);
            std::memcpy(&buffer.bytes[static_cast<size_t>(index) * 4], &i, 4);
            break;
        }
        case eEffectParam_Bool: buffer.bytes[static_cast<size_t>(index)] = Bool(v) ? 1 : 0; break;
        case eEffectParam_Sampler:
            buffer.texts[static_cast<size_t>(index)] =
                v != nullptr && json_object_get_type(v) != json_type_null ? json_object_get_string(v) : "";
            break;
        default: break;
    }
}

// Samplers keep their values in texts and leave bytes empty; the other types use bytes alone.
// Three floats give 12 zeroed bytes, so slots the JSON does not fill stay zero.
void Allocate(EffectValueBuffer& buffer, int32_t type, int32_t count) {
    buffer.present = true;
    buffer.count = count;
    const int32_t width = type == eEffectParam_Sampler ? 0 : WidthOf(type);
    buffer.bytes.assign(static_cast<size_t>(count) * static_cast<size_t>(width), 0);
    if (type == eEffectParam_Sampler) buffer.texts.assign(static_cast<size_t>(count), std::string());
}

// Collects the pointers that Data hands out for samplers. It has to run after the last text is
// stored, because changing a string or resizing texts can leave these pointers dangling.
void SealTexts(EffectValueBuffer& buffer) {
    buffer.textPtrs.clear();
    for (const std::string& t : buffer.texts) buffer.textPtrs.push_back(t.c_str());
}

// "defaults"/"default", "min" or "max": an array of up to n values (the rest
// zero), or a single value when the parameter holds one value.
void ReadValues(json_object* param, const char* const* keys, int nkeys, const EffectParameterInfo& p, int64_t n,
                EffectValueBuffer& out) {
    json_object* found = nullptr;
    bool exists = false;
    for (int k = 0; k < nkeys; ++k) {
        if (!HasKey(param, keys[k])) continue;
        json_object* v = Key(param, keys[k]);
        // The first key present is the fallback, but an array under a later key beats it: with
        // "defaults": 1 and "default": [1, 2], the array is used.
        if (!exists) found = v;
        exists = true;
        if (v != nullptr && json_object_get_type(v) == json_type_array) {
            found = v;
            break;
        }
    }
    if (!exists || n < 0 || n > kMaxParamValues) return;
    if (found != nullptr && json_object_get_type(found) == json_type_array) {
        // The buffer takes its length from the parameter, not from the JSON. With 2 elements and
        // an array size of 3, n is 6; a list of 4 values leaves two zeros, and a list of 8 loses
        // its last two.
        Allocate(out, p.type, static_cast<int32_t>(n));
        const int64_t len = static_cast<int64_t>(json_object_array_length(found));
        for (int64_t i = 0; i < n && i < len; ++i)
            Store(out, p.type, static_cast<int32_t>(i), json_object_array_get_idx(found, static_cast<size_t>(i)));
    } else if (p.elements == 1 && p.arraySize == 0) {
        Allocate(out, p.type, 1);
        Store(out, p.type, 0, found);
    }
    SealTexts(out);
}

void ReadParameter(json_object* obj, EffectParameterInfo& p) {
    Text(obj, "name", p.name);
    Text(obj, "displayname", p.displayName);
    p.timeModulation = static_cast<float>(Number(Key(obj, "convertValueToTimeModulated")));
    std::string type;
    Text(obj, "type", type);
    p.type = type == "float"     ? eEffectParam_Float
             : type == "int"     ? eEffectParam_Int
             : type == "bool"    ? eEffectParam_Bool
             : type == "sampler" ? eEffectParam_Sampler
                                 : eEffectParam_Other;
    p.elements = Int(Key(obj, "elements"));
    p.arraySize = Int(Key(obj, "arraysize"));
    // ReadValues needs type, elements and arraySize, so they are read first. The product is taken
    // in 64 bits because two large int32 values would overflow before ReadValues could compare n
    // with its limit.
    const int64_t n = static_cast<int64_t>(p.elements) * (p.arraySize != 0 ? p.arraySize : 1);
    static const char* const kDefaults[] = {"defaults", "default"};
    static const char* const kMin[] = {"min"};
    static const char* const kMax[] = {"max"};
    ReadValues(obj, kDefaults, 2, p, n, p.defaults);
    ReadValues(obj, kMin, 1, p, n, p.min);
    ReadValues(obj, kMax, 1, p, n, p.max);
    if (p.type == eEffectParam_Sampler) {
        std::string options;
        if (Text(obj, "options", options)) {
            size_t start = 0;
            // Splits on '|' and matches tokens exactly, without trimming: "repeat|filter" sets
            // both flags, while " filter" with a space sets nothing. Setting start past the end
            // after the last token ends the loop.
            while (start <= options.size()) {
                size_t bar = options.find('|', start);
                if (bar == std::string::npos) bar = options.size();
                const std::string token = options.substr(start, bar - start);
                if (token == "repeat") p.repeat = true;
                if (token == "filter") p.filter = true;
                start = bar + 1;
            }
        }
    }
}

}  // namespace

void EffectInfo::SetupFromJson(const char* json) {
    JsonTree tree;
    json_tokener_error error = json_tokener_success;
    tree.root = json != nullptr ? json_tokener_parse_verbose(json, &error) : nullptr;
    if (json == nullptr || error != json_tokener_success) {
        ZZError("JSON parse error");
        return;
    }
    json_object* root = tree.root;
    // The text "null" parses without error but gives a null root, and a bare number or array is
    // valid JSON too. Such texts leave the description empty without raising an error.
    if (root == nullptr || json_object_get_type(root) != json_type_object) return;
    Text(root, "name", name);
    Text(root, "displayname", displayName);
    std::string type;
    Text(root, "type", type);
    if (type == "filter") {
        kind = eEffectKind_Filter;
    } else if (type == "effect") {
        kind = eEffectKind_Effect;
        // An effect with no script name keeps this flag false, and CreateNewEffectInstance then
        // refuses to build it.
        hasShaderOrScriptName = Text(root, "scriptname", shaderOrScriptName);
    }
    // A missing or unknown type also gets a shader name here, but its kind stays eEffectKind_None,
    // for which CreateNewEffectInstance returns null.
    if (kind != eEffectKind_Effect) {
        shaderOrScriptName = name + "_shader";
        hasShaderOrScriptName = true;
    }
    json_object* list = Key(root, "parameters");
    if (list == nullptr || json_object_get_type(list) != json_type_array) return;
    const size_t count = json_object_array_length(list);
    // Reserving keeps filled parameters in place while the list grows. A copied parameter would
    // carry textPtrs that still point into the texts of the original.
    params.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        json_object* item = json_object_array_get_idx(list, i);
        if (item == nullptr || json_object_get_type(item) != json_type_object) {
            dbg_csol->Output("Malformed parameter in filter/effect %s\n", name.c_str());
            // Skipped entries leave no gap, so positions in params may differ from positions in
            // the JSON list.
            continue;
        }
        params.emplace_back();
        ReadParameter(item, params.back());
    }
}

bool EffectDefs_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (payload == nullptr || base == nullptr || size < 8) {
        if (size != 0) GameFile_Fail("FEDS: the chunk is too short for its count");
        return size == 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, payload + 4, 4);
    // Dividing the space avoids the overflow that count * 4 could have. A chunk of 20 bytes has
    // room for (20 - 8) / 4 = 3 offsets.
    if (count > (size - 8) / 4) {
        GameFile_Fail("FEDS: the list of %u effect descriptions does not fit in the chunk", count);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        std::memcpy(&record, payload + 8 + 4 * i, 4);
        if (!WadRangeValid(record, 8)) {
            GameFile_Fail("FEDS: effect description %u lies outside the game data", i);
            return false;
        }
        uint32_t nameAt = 0, jsonAt = 0;
        // Record offsets count from base, not from payload, and memcpy reads them whatever their
        // alignment.
        std::memcpy(&nameAt, base + record, 4);
        std::memcpy(&jsonAt, base + record + 4, 4);
        const char* name = WadString(nameAt);
        const char* json = WadString(jsonAt);
        if (name == nullptr || json == nullptr) {
            GameFile_Fail("FEDS: the name or text of effect description %u lies outside the game data", i);
            return false;
        }
        auto info = std::make_unique<EffectInfo>();
        // Once game code is loaded the parse error is thrown: it fails the load
        // here rather than leaving the chunk loop.
        try {
            info->SetupFromJson(json);
        } catch (...) {
            GameFile_Fail("FEDS: the description of effect %s is not JSON", name);
            return false;
        }
        // The key is the name in the record, not the "name" inside the JSON. A repeated name
        // replaces the earlier description, and those added before a failing record stay
        // registered.
        g_EffectsManager.AddEffectInfo(name, std::move(info));
    }
    return true;
}
