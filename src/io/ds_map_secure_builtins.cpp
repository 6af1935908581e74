// The map's secure save and load: base64 of the map's JSON behind a header tied
// to the device identifier, in a file of the save area or in a buffer.
#include "io/ds_args_builtins.h"

#include "core/base64.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/device_id.h"
#include "io/buffer_table.h"
#include "io/ds_builtins.h"
#include "io/json_builtins.h"
#include "io/load_save.h"

#include <cstring>
#include <string>
#include <vector>


namespace {

using namespace ds_builtins;

// Save and load share this length: the header takes exactly this many bytes and the base64 text
// begins right after it.
constexpr int kHeaderLength = 80;

// Header and base64 text of the map's JSON with its zero byte; empty when the
// handle names no map.
std::string SecureText(int32_t handle) {
    // When DSMapToJSON gives no text, an empty object is encoded instead. The JSON is copied into
    // a std::string so that its own buffer can be freed at once.
    char* json = nullptr;
    DSMapToJSON(handle, &json);
    const std::string text = json != nullptr ? json : "{ }";
    if (json != nullptr) ZZStrFree(json);
    // The length counts the closing zero byte, so the decoded data ends as a C string. For "{ }"
    // that is 4 bytes, which become 8 base64 characters, and the buffer of (16 + 4) / 3 + 4 = 10
    // bytes has room for them and a terminator.
    const uint32_t length = static_cast<uint32_t>(text.size() + 1);
    std::vector<char> encoded((4 * static_cast<size_t>(length) + 4) / 3 + 4);
    base64_encode(text.c_str(), length, encoded.data(), static_cast<int>(encoded.size()));
    char header[kHeaderLength + 1];
    DS_SecureHeader(ZZUDID(), header);
    return std::string(header, kHeaderLength) + encoded.data();
}

// A new map from the bytes after a matching header; -1 otherwise.
int32_t MapFromSecure(const uint8_t* data, size_t length) {
    // The header is computed afresh from this device's identifier, so data saved under another
    // identifier does not match. The length is tested first, because memcmp would otherwise read
    // past the end of short data.
    char header[kHeaderLength + 1];
    DS_SecureHeader(ZZUDID(), header);
    if (length < kHeaderLength || std::memcmp(data, header, kHeaderLength) != 0) return -1;
    // The input has no closing zero byte, so the remainder is copied into a string before
    // decoding. The output vector starts zero-filled and is larger than the decoded data needs,
    // which keeps the JSON terminated.
    const std::string rest(reinterpret_cast<const char*>(data) + kHeaderLength, length - kHeaderLength);
    std::vector<unsigned char> decoded((rest.size() + 1) * 3 / 4 + 4);
    base64_decode(rest.c_str(), static_cast<int>(decoded.size()), decoded.data(), true);
    return JSONToDSMap(reinterpret_cast<const char*>(decoded.data()), -1);
}

// The lock ends with this function, so the callers use the pointer only for a null test and hand
// the index to SecureText.
CDS_Map* CheckedMap(RValue* a) {
    DS_AutoMutex lock;
    const int32_t i = ZZGetRef(a, 0, REFID_DS_MAP, mapnumb, themaps, false, false);
    return i >= 0 && i < mapnumb ? themaps[i] : nullptr;
}

IBuffer* BufferArg(RValue* a, int index, const char* /*builtin*/) { return GetIBuffer(ZZGetInt32(a, index)); }

}  // namespace

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    SetReal(result, 0);
    if (CheckedMap(a) == nullptr) return;
    const std::string name = ZZGetString(a, 1);
    const std::string text = SecureText(ZZGetRefIndex(a, 0, REFID_DS_MAP, true));
    LoadSave::WriteFile(name.c_str(), text.data(), text.size());
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    // Set first, so that each early return below yields a map reference with index -1.
    SetRef(result, REFID_DS_MAP, -1);
    char path[4096];
    if (LoadSave::_GetSaveFileName(path, sizeof path, ZZGetString(fixed.get(), 0)) != 0) return;
    size_t length = 0;
    uint8_t* data = LoadSave::_ReadFile(path, &length);
    if (data == nullptr) return;
    // MapFromSecure works on its own copies, so the file data can be freed straight after it.
    const int32_t map = MapFromSecure(data, length);
    VQ_FREE(data);
    if (map >= 0) SetRef(result, REFID_DS_MAP, map);
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    // A missing map or buffer returns before the result is touched; otherwise the result is what
    // Write returned.
    if (CheckedMap(a) == nullptr) return;
    const std::string text = SecureText(ZZGetRefIndex(a, 0, REFID_DS_MAP, true));
    IBuffer* buffer = BufferArg(a, 1, "ds_map_secure_save_buffer");
    if (buffer == nullptr) return;
    RValue value{};
    ZZCreateString(&value, text.c_str());
    const int outcome = buffer->Write(eBuffer_Text, &value);
    FREE_RValue(&value);
    SetReal(result, outcome);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    SetRef(result, REFID_DS_MAP, -1);
    IBuffer* buffer = BufferArg(fixed.get(), 0, "ds_map_secure_load_buffer");
    if (buffer == nullptr || buffer->m_pData == nullptr) return;
    // Only the bytes the buffer holds after its position are read.
    const int64_t start = buffer->m_Position;
    // Everything from the position to the end counts as one record, with the header expected
    // exactly at the position. With size 500 and position 100, 400 bytes are passed on.
    const int64_t end = buffer->m_Size;
    if (start < 0 || start >= end) return;
    const int32_t map = MapFromSecure(buffer->m_pData + start, static_cast<size_t>(end - start));
    // The position moves to the end even when the header did not match, so a second call on the
    // same buffer finds nothing to read.
    buffer->m_Position = static_cast<int32_t>(end);
    if (map >= 0) SetRef(result, REFID_DS_MAP, map);
}
