// The memory stream driven by the bytes: each byte picks an operation, the
// rest of the input is the stream's contents and the operations' arguments.
#include "fuzz_target.h"

#include "core/memory_manager.h"
#include "core/stream.h"

#include <cstring>

namespace {

int64_t Take(const uint8_t*& p, const uint8_t* end, int bytes) {
    int64_t v = 0;
    for (int i = 0; i < bytes && p < end; ++i) v |= static_cast<int64_t>(*p++) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

VQ_FUZZ_TARGET(memory_stream) {
    if (size < 2) return 0;
    const uint8_t ops = data[0] % 16 + 1;
    const size_t contents = size / 2;
    CStream stream;
    stream.Write(data + 1, static_cast<int64_t>(contents > 0 ? contents - 1 : 0));
    stream.Seek(0, 0);
    const uint8_t* p = data + contents;
    const uint8_t* end = data + size;
    for (int k = 0; k < ops && p < end; ++k) {
        const uint8_t op = *p++;
        switch (op % 10) {
        case 0: stream.ReadInteger(); break;
        case 1: stream.ReadInteger64(); break;
        case 2: stream.ReadReal(); break;
        case 3: {
            char* text = nullptr;
            stream.ReadString(&text);
            if (text != nullptr) MemoryManager::Free(text);
            break;
        }
        case 4: {
            CStream* inflated = stream.ReadCompressedStream();
            delete inflated;
            break;
        }
        // Positions stay within 64 KB of the start: a write far out would only
        // grow the stream to that size, which is what it is for.
        case 5: stream.Seek(Take(p, end, 4) % 65536, op / 10 % 3); break;
        case 6: {
            char* hex = nullptr;
            stream.ConvertToString(&hex);
            CStream back;
            if (hex != nullptr) {
                back.ConvertFromString(hex);
                MemoryManager::Free(hex);
            }
            break;
        }
        case 7: {
            char buffer[64];
            stream.ReadBuffer(buffer, Take(p, end, 1) % 64);
            break;
        }
        case 8: {
            CStream other;
            other.Write(data, static_cast<int64_t>(size));
            other.Seek(Take(p, end, 2), 0);
            stream.CopyFrom(&other, Take(p, end, 2) & 0xFFF, false);
            break;
        }
        default: {
            const std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
            CStream fromText;
            fromText.ConvertFromString(text.c_str());
            p = end;
            break;
        }
        }
    }
    return 0;
}
