// The web-request built-ins registered with the file family. Each starts an
// asynchronous request (net/http_requests.h) and gives its id at once; the
// outcome arrives as asynchronous event 62.
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/file_dirs.h"
#include "io/load_save.h"
#include "net/http_requests.h"
#include "vm/function_registry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The old content is freed before val and kind are overwritten, since a string or reference held
// by the result could not be released afterwards.
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}

// Only http and https addresses start a request (exact, case-sensitive prefix).
bool IsWebAddress(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// The result is set to -1 before anything is checked, so the early return for a refused address
// leaves -1. The other request built-ins here work the same way and replace it with the id only
// after the request call.
void F_HttpPostString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    SetReal(result, -1);
    const char* url = ZZGetString(f.get(), 0);
    const char* data = ZZGetString(f.get(), 1);
    if (!IsWebAddress(url)) return;
    // The counter is read before the request call, so the id given back is its value from before
    // the start, whatever the call does to it.
    const int32_t id = g_HTTP_ID;
    LoadSave::HTTP_Post(url, data, HttpRequestCallback, nullptr, nullptr, g_httpConnectTimeout);
    SetReal(result, id);
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    SetReal(result, -1);
    const char* url = ZZGetString(f.get(), 0);
    if (!IsWebAddress(url)) return;
    const int32_t id = g_HTTP_ID;
    LoadSave::HTTP_Get(url, HttpRequestCallback, nullptr, nullptr, g_httpConnectTimeout);
    SetReal(result, id);
}

// Works like F_HttpGet, but resolves the target path and makes its folders first, so that the
// later callback gets a finished path and needs nothing from the script's arguments.
void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    SetReal(result, -1);
    const char* url = ZZGetString(f.get(), 0);
    if (!IsWebAddress(url)) return;
    // The file goes only into the save area: a name the file layer refuses
    // starts nothing.
    char path[1024];
    // A non-zero status or an empty path both count as refusal, and the result stays -1.
    if (LoadSave::_GetSaveFileName(path, sizeof path, ZZGetString(f.get(), 1)) != 0 || path[0] == '\0') return;
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // Both pointers lead into the same array, so the greater one is the later separator. For
    // "/s/a/b.txt" the folder passed on is "/s/a", without the separator.
    const char* last = slash > backslash ? slash : backslash;
    if (last != nullptr) ForceDirectories(std::string(path, static_cast<size_t>(last - path)).c_str());
    const int32_t id = g_HTTP_ID;
    // The request outlives this call and path is a local array, so the callback gets a heap copy
    // as its context, handed over together with the cleanup function.
    LoadSave::HTTP_Get(url, HttpGetFileCallback, HttpGetFileCleanup, ZZStrDup(path), g_httpConnectTimeout);
    SetReal(result, id);
}

// The header block of a header map: one "name: value\r\n" line per entry, a
// "Content-Length" entry carrying the body length. length is the body length
// (-1 while unknown); the map's Content-Length (any letter case) bounds it.
std::string HeaderBlock(int32_t mapIndex, int32_t* length) {
    std::string block;
    // The lock is held until the text is built, because the map pointer and its entries are used
    // through both passes.
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(mapIndex);
    if (map == nullptr) return block;
    // Works on a copy with the kind masked, so that the conversion to text sees the plain kind and
    // the entry in the map keeps its own.
    auto text = [](RValue& v) {
        RValue copy = v;
        copy.kind &= KIND_MASK;
        return std::string(ZZGetString(&copy, 0));
    };
    // This pass must finish before any line is written, because the Content-Length entry may come
    // anywhere in the map and the lines need the final length. With a body of 100, an entry of 40
    // gives 40 and an entry of 200 leaves 100; with an unknown length (-1) the entry's number is
    // taken as it is.
    map->ForEach([&](CDS_MapEntry* e) {
        if (KindOf(e->m_key) != VALUE_STRING || strcasecmp(text(e->m_key).c_str(), "Content-Length") != 0) return;
        // Text that does not start with a number converts to 0, which then bounds the length to 0.
        const int32_t n = static_cast<int32_t>(std::strtol(text(e->m_value).c_str(), nullptr, 10));
        *length = *length < 0 ? n : (n < *length ? n : *length);
    });
    map->ForEach([&](CDS_MapEntry* e) {
        const std::string key = text(e->m_key);
        block += key;
        block += ": ";
        // The bounded length is written instead of the map's own text: an entry of 200 over a body
        // of 100 gives "Content-Length: 100".
        if (KindOf(e->m_key) == VALUE_STRING && key == "Content-Length")
            block += std::to_string(*length);
        else
            block += text(e->m_value);
        block += "\r\n";
    });
    return block;
}

// The kind of the fourth argument picks one of four requests: a text body, no body when the buffer
// is not found, the bytes of a filled buffer, or an empty buffer that receives the reply.
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    RValue* a = f.get();
    SetReal(result, -1);
    const std::string url = ZZGetString(a, 0);
    const std::string method = ZZGetString(a, 1);
    const int32_t mapIndex = ZZGetRefIndex(a, 2, REFID_DS_MAP, true);
    const bool textBody = KindOf(a[3]) == VALUE_STRING;
    int32_t length = -1;
    int32_t bufferHandle = -1;
    IBuffer* buffer = nullptr;
    if (!textBody) {
        bufferHandle = ZZGetRef(a, 3, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), false, true);
        buffer = GetIBuffer(bufferHandle);
        // An empty buffer leaves the length at -1, so it counts as unknown rather than as a body
        // of no bytes.
        if (buffer != nullptr && buffer->m_UsedSize > 0) length = buffer->m_UsedSize;
    }
    // Must run before the branches below, since it may lower length, which decides how many bytes
    // of a filled buffer are sent.
    const std::string headers = HeaderBlock(mapIndex, &length);
    if (!IsWebAddress(url.c_str())) return;
    const int32_t id = g_HTTP_ID;
    if (textBody) {
        LoadSave::HTTP_Request(url.c_str(), method.c_str(), headers.c_str(),
                               reinterpret_cast<const uint8_t*>(ZZGetString(a, 3)), HttpRequestCallback, nullptr,
                               nullptr, g_httpConnectTimeout, -1);
    } else if (buffer == nullptr) {
        LoadSave::HTTP_Request(url.c_str(), method.c_str(), headers.c_str(), nullptr, HttpRequestCallback, nullptr,
                               nullptr, g_httpConnectTimeout, -1);
    } else if (buffer->m_UsedSize > 0) {
        // A filled buffer starts length at its used size, so it can be negative here only through
        // a negative Content-Length entry; then no bytes are sent.
        const int32_t n = length < 0 ? 0 : length;
        // The context is the buffer's handle packed into a pointer, not an address, so it must
        // never be dereferenced.
        LoadSave::HTTP_Request(url.c_str(), method.c_str(), headers.c_str(), buffer->m_pData, HttpRequestCallback,
                               nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(bufferHandle)),
                               g_httpConnectTimeout, n);
    } else {
        // The reply is written into the empty buffer, which stays in use (and
        // so cannot be deleted) until then.
        HoldBufferUse(bufferHandle);
        // The hold above comes before this call, so that the reply cannot arrive while the buffer
        // is still unheld.
        LoadSave::HTTP_Request(url.c_str(), method.c_str(), headers.c_str(), nullptr, HttpBufferRequestCallback,
                               nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(bufferHandle)),
                               g_httpConnectTimeout, -1);
    }
    SetReal(result, id);
}

void F_HttpGetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    FREE_RValue(&result);
    ZZCreateString(&result, "");
}
void F_HttpSetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_httpConnectTimeout);
}
void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    const int32_t t = ZZGetInt32(f.get(), 0);
    // Keeps the timeout within 1 to 600000: -5 and 0 become 1, and 700000 becomes 600000. Requests
    // started later use the new value, as each start passes the current one.
    g_httpConnectTimeout = t >= 600000 ? 600000 : t < 2 ? 1 : t;
}

}  // namespace

// The timeout goes back to 60000 at each registration. The argument count given with a name must
// agree with the FixedArgs size in its function, where it uses one: 4 for http_request, 1 for
// http_get.
void InitFileHttpFunctions() {
    g_httpConnectTimeout = 60000;
    Function_Add("http_post_string", F_HttpPostString, 2, true);
    Function_Add("http_get", F_HttpGet, 1, true);
    Function_Add("http_get_file", F_HttpGetFile, 2, true);
    Function_Add("http_request", F_HttpRequest, 4, true);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0, true);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1, true);
    Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0, true);
    Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1, true);
}
