/*
 * Derives a stable identifier by SHA-1 from a stored salt and the game's name, and builds the
 * header text from such an identifier. ZZUDID caches its result in g_deviceId, where an empty
 * string means not yet worked out. DS_SecureHeader keeps no state and works on the identifier it
 * is given.
 */
#include "io/device_id.h"

#include "core/digests.h"
#include "core/memory_manager.h"
#include "io/file_dirs.h"
#include "io/load_save.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The salt's file in the save area.
constexpr const char* kSaltFile = ".device-salt";
// The two mixing constants of the secure header's tag.
constexpr int kMixEven = 0x5A3C;
constexpr int kMixOdd = 0x2F17;

std::string g_deviceId;

std::string HexOfDigest(SHA1Context& ctx) {
    // Each snprintf writes 8 digits and a zero byte that the next one overwrites; the fifth puts
    // it at index 40, hence 41 bytes.
    char text[41];
    for (int i = 0; i < 5; ++i) std::snprintf(text + i * 8, 9, "%08x", ctx.Intermediate_Hash[i]);
    return std::string(text, 40);
}

std::string LoadOrMakeSalt() {
    size_t length = 0;
    if (uint8_t* data = LoadSave::ReadSaveFile(kSaltFile, &length)) {
        std::string salt(reinterpret_cast<char*>(data), length);
        VQ_FREE(data);
        // A shorter file is treated as no salt and replaced. The 32 digits written below pass this
        // test on the next run.
        if (length >= 16) return salt;
    }
    uint8_t raw[16] = {};
    if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return std::string();
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", raw[i]);
    LoadSave::WriteFile(kSaltFile, hex, 32);
    return std::string(hex, 32);
}

void Digest(const std::string& text, SHA1Context& ctx) {
    SHA1Reset(&ctx);
    // The terminating zero byte is part of the digested text.
    SHA1Input(&ctx, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    SHA1Result(&ctx);
}

}  // namespace

// The pointer belongs to g_deviceId and is good only until DeviceId_Reset or a change of that
// string.
const char* ZZUDID() {
    if (g_deviceId.empty()) {
        SHA1Context ctx;
        Digest(LoadOrMakeSalt() + "/" + File_GameName(), ctx);
        g_deviceId = HexOfDigest(ctx);
    }
    return g_deviceId.c_str();
}

void DeviceId_Reset() { g_deviceId.clear(); }

void DS_SecureHeader(const char* deviceId, char out[81]) {
    const std::string id = deviceId != nullptr ? deviceId : "";
    unsigned sum = 0;
    for (char c : id) sum += static_cast<unsigned char>(c);
    // Position and tag both come from the identifier, so equal identifiers give equal headers. For
    // "ab" the sum is 195, p is 1 and c is 98; the odd constant gives 7473, the tag is "473" and
    // the digested text is "a473b".
    const size_t p = id.empty() ? 0 : sum % id.size();
    const int c = id.empty() ? 0 : static_cast<unsigned char>(id[p]);
    char tag[8];
    std::snprintf(tag, sizeof tag, "%03d", ((p % 2 == 0 ? kMixEven : kMixOdd) ^ (c * 131)) % 1000);
    const std::string a = id.substr(0, p) + tag + id.substr(p);
    SHA1Context da, db;
    Digest(a, da);
    Digest(tag, db);
    // The two digests alternate in blocks of 8 digits: da fills 0-7 and db 8-15 of each 16.
    for (int i = 0; i < 5; ++i) {
        std::snprintf(out + i * 16, 9, "%08x", da.Intermediate_Hash[i]);
        std::snprintf(out + i * 16 + 8, 9, "%08x", db.Intermediate_Hash[i]);
    }
    out[80] = '\0';
}
