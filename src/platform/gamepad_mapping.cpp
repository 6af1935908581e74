/*
 * Turns one-line text descriptions of controllers into mappings and back, and keeps the added ones
 * in a list shared by the whole process. A line holds a GUID, a name and then key:value fields,
 * all separated by commas; each key is looked up in the name table and its value is parsed into
 * the binding slot of that id. Single lines and whole buffers take the same path: parse, link at
 * the head, then call the optional hook. Writing out walks the slots in id order, so the text can
 * differ from the line that was read.
 */
#include "platform/gamepad_mapping.h"

#include "core/console.h"
#include "platform/device_services.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

// A name's position is its element id and also its slot in a mapping's bindings, so "dpup" is 12.
// Moving a name changes what id callers get, and a slot without a name would break the lookup,
// which measures the length of each entry it passes.
const char* const g_GPName2Id[kGamepadMappingElements] = {
    "a",        "b",          "x",       "y",       "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",    "start",      "leftstick", "rightstick", "dpup",   "dpdown",        "dpleft",      "dpright",
    "leftx",    "+leftx",     "-leftx",  "lefty",   "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx",  "righty",     "+righty", "-righty", "back",         "misc1",         "misc2",       "misc3",
    "misc4",    "paddle1",    "paddle2", "paddle3", "paddle4",      "touchpad",      "misc5",       "misc6",
};

// Head of a singly linked list that only grows here: no function below unlinks or deletes an
// entry.
SGamepadMapping* SGamepadMapping::s_pGPDatabaseEntries = nullptr;
// May stay null; when set, it is called once for each mapping after that mapping has joined the
// list.
void (*g_pfnGamepadMappingAdded)(const SGamepadMapping& mapping) = nullptr;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    // Comparing lengths first keeps "left" from matching "leftx" and keeps the loop inside both
    // texts.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Reads the decimal number at the start of text into out and gives the digits
// it took; 0 when there is no digit or the number is too long for an index.
size_t ReadIndex(std::string_view text, int32_t* out) {
    constexpr size_t kMaxDigits = 9;
    size_t n = 0;
    int32_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        // Nine digits reach at most 999999999, which fits an int32_t; a tenth could overflow. The
        // test comes before the digit is added, and leading zeros count as digits too.
        if (n == kMaxDigits) return 0;
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    if (n > 0) *out = value;
    return n;
}

void RefuseValue(std::string_view value) {
    // A view has no terminating NUL, so it is copied before being printed with %s.
    const std::string v(value);
    rel_csol->Output("Unable to parse gamepad mapping value - %s", v.c_str());
}

// One binding value: an optional "+" or "-", the type letter, the element's
// number, then "~" (axis inverted) or "." and the hat's mask. A value whose
// parts are missing is refused and the binding stays as it was.
void ParseBinding(std::string_view value, SGamepadBinding* binding) {
    // Parts are collected in a local binding and stored only at the end, which is what leaves the
    // target unchanged on a refusal. For example "+a2~" gives axis 2 with the positive and
    // inverted flags, and "h0.4" gives hat 0 with mask 4.
    SGamepadBinding b;
    b.flags = 0;
    size_t at = 0;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        b.flags = value[at] == '+' ? SGamepadBinding::kPositive : SGamepadBinding::kNegative;
        ++at;
    }
    if (at >= value.size()) return RefuseValue(value);
    const char type = value[at++];
    const size_t digits = ReadIndex(value.substr(at), &b.index);
    if (type != 'a' && type != 'b' && type != 'h') return RefuseValue(value);
    if (digits == 0) return RefuseValue(value);
    at += digits;
    if (type == 'b') {
        b.type = SGamepadBinding::kButton;
    } else if (type == 'a') {
        b.type = SGamepadBinding::kAxis;
        if (at < value.size() && value[at] == '~') b.flags |= SGamepadBinding::kInverted;
    } else {
        b.type = SGamepadBinding::kHat;
        // The mask follows a "." after the hat's number.
        if (at >= value.size() || value[at] != '.') return RefuseValue(value);
        ++at;
        if (ReadIndex(value.substr(at), &b.hatMask) == 0) return RefuseValue(value);
    }
    *binding = b;
}

int32_t PlatformOf(std::string_view value) {
    if (EqualsNoCase(value, "windows")) return 0;
    if (EqualsNoCase(value, "mac os x")) return 1;
    if (EqualsNoCase(value, "linux")) return 6;
    if (EqualsNoCase(value, "android")) return 4;
    // An unknown name gets the same number as "windows", so such a mapping is later written out as
    // Windows.
    return 0;
}

void AddAtHead(SGamepadMapping* m) {
    m->inDatabase = true;
    m->next = SGamepadMapping::s_pGPDatabaseEntries;
    SGamepadMapping::s_pGPDatabaseEntries = m;
    // The hook runs after linking, so it can already find the mapping in the list. Duplicates are
    // not looked for; a newer entry simply comes before an older one.
    if (g_pfnGamepadMappingAdded != nullptr) g_pfnGamepadMappingAdded(*m);
}

}  // namespace

// The length is passed because the key is a slice of a longer line and does not end in a NUL. An
// unknown name gives -1.
int32_t GamepadMapping_ElementId(const char* name, size_t length) {
    const std::string_view key(name, length);
    for (int32_t id = 0; id < kGamepadMappingElements; ++id)
        if (EqualsNoCase(key, g_GPName2Id[id])) return id;
    return -1;
}

// The current system's number is the default, so a line with no platform field counts as meant for
// this system.
SGamepadMapping::SGamepadMapping(const char* guidText, const char* nameText)
    : guid(guidText != nullptr ? guidText : ""),
      name(nameText != nullptr ? nameText : ""),
      platform(static_cast<int32_t>(Kivo_GetPlatform_DoWork())) {}

// The caller owns the mapping returned until it is linked into the list. Null means no text or
// fewer than two commas.
SGamepadMapping* SGamepadMapping::CreateFromString(const char* text) {
    if (text == nullptr) return nullptr;
    const std::string_view line(text);
    const size_t first = line.find(',');
    if (first == std::string_view::npos) return nullptr;
    const size_t second = line.find(',', first + 1);
    if (second == std::string_view::npos) return nullptr;
    auto* m = new SGamepadMapping(std::string(line.substr(0, first)).c_str(),
                                  std::string(line.substr(first + 1, second - first - 1)).c_str());
    m->source.assign(line);
    size_t at = second + 1;
    while (true) {
        // When no comma is left, find gives npos, the largest size_t, and min turns it into the
        // end of the line. A line that stops right after its second comma yields one empty field
        // and ends the loop below.
        const size_t end = std::min(line.find(',', at), line.size());
        const std::string_view field = line.substr(at, end - at);
        const size_t colon = field.find(':');
        // A field without a colon ends the reading, so in "a:b0,junk,b:b1" the last binding is not
        // taken. The empty field after a trailing comma ends it in the same way.
        if (colon == std::string_view::npos) break;
        const std::string_view key = field.substr(0, colon);
        const std::string_view value = field.substr(colon + 1);
        if (EqualsNoCase(key, "platform")) {
            m->platform = PlatformOf(value);
        } else if (!value.empty()) {
            const int32_t id = GamepadMapping_ElementId(key.data(), key.size());
            // Unknown keys are skipped without a message. When a key is repeated, the last value
            // that parses wins.
            if (id >= 0) ParseBinding(value, &m->bindings[id]);
        }
        if (end >= line.size()) break;
        at = end + 1;
    }
    return m;
}

const char* SGamepadMapping::PlatformName(int32_t platform) {
    switch (platform) {
        case 1: return "Mac OS X";
        case 4: return "android";
        case 6: return "linux";
        default: return "Windows";
    }
}

std::string SGamepadMapping::ToString() const {
    std::string out = guid;
    out += ',';
    out += name;
    out += ",platform:";
    out += PlatformName(platform);
    out += ',';
    for (int id = 0; id < kGamepadMappingElements; ++id) {
        const SGamepadBinding& b = bindings[id];
        // Unbound elements are left out, and each bound one ends with a comma, so slots for button
        // 0 and inverted axis 0 may give "a:b0,leftx:a0~,".
        if (b.type == SGamepadBinding::kNone) continue;
        out += g_GPName2Id[id];
        out += ':';
        if (b.type == SGamepadBinding::kButton) {
            out += 'b';
            out += std::to_string(b.index);
        } else if (b.type == SGamepadBinding::kHat) {
            out += 'h';
            out += std::to_string(b.index);
            out += '.';
            out += std::to_string(b.hatMask);
        } else {
            if ((b.flags & SGamepadBinding::kPositive) != 0) out += '+';
            else if ((b.flags & SGamepadBinding::kNegative) != 0) out += '-';
            out += 'a';
            out += std::to_string(b.index);
            if ((b.flags & SGamepadBinding::kInverted) != 0) out += '~';
        }
        out += ',';
    }
    return out;
}

int32_t SGamepadMapping::CreateFromFileAsString(const char* bytes, size_t length) {
    if (bytes == nullptr) return 0;
    const std::string_view all(bytes, length);
    int32_t added = 0;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = all.size();
        const std::string line(all.substr(at, end - at));
        // The position moves on before the skip below; otherwise an empty or comment line would be
        // read forever. A CR LF pair just produces one empty line, which is skipped.
        at = end + 1;
        // A NUL inside a line ends it, as it ends any text.
        const char* text = line.c_str();
        if (text[0] == '\0' || text[0] == '#') continue;
        if (SGamepadMapping* m = CreateFromString(text)) {
            AddAtHead(m);
            ++added;
        } else {
            // A bad line is reported and not counted, and the lines after it are still read.
            dbg_csol->Output("Unable to parse mapping string - %s\n", text);
        }
    }
    return added;
}

bool SGamepadMapping::AddToDatabase(const char* text) {
    SGamepadMapping* m = CreateFromString(text);
    if (m == nullptr) return false;
    AddAtHead(m);
    return true;
}

bool GamepadMapping_ForThisSystem(const SGamepadMapping& mapping) {
    // 6 is the number PlatformOf gives "linux", so those mappings are accepted on every system.
    return mapping.platform == 6 || mapping.platform == static_cast<int32_t>(Kivo_GetPlatform_DoWork());
}
