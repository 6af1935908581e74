#include "core/support.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

// ---- clock ----

int64_t g_TimingStart = 0;

namespace {

std::atomic<bool> s_timingInitialised{false};
std::atomic<int64_t> s_timingBase{0};
std::mutex s_timingInitLock;

// Uptime in microseconds from the raw monotonic clock, which does not advance
// while the machine is suspended and is not slewed by time adjustments.
int64_t ReadUptimeMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    int64_t nanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return nanos / 1000;
}

void TimingInitLocked() {
    int64_t base = ReadUptimeMicros();
    s_timingBase.store(base, std::memory_order_relaxed);
    g_TimingStart = base;
    s_timingInitialised.store(true, std::memory_order_release);
}

}  // namespace

void Timing_Init() {
    std::lock_guard<std::mutex> hold(s_timingInitLock);
    TimingInitLocked();
}

int64_t Timing_Time() {
    if (!s_timingInitialised.load(std::memory_order_acquire)) {
        // Several threads may ask first at the same time; only one sets the base.
        std::lock_guard<std::mutex> hold(s_timingInitLock);
        if (!s_timingInitialised.load(std::memory_order_relaxed)) TimingInitLocked();
    }
    return ReadUptimeMicros() - s_timingBase.load(std::memory_order_relaxed);
}

void Timing_Sleep(int64_t micros, bool /*flag*/) {
    if (micros < 1) return;
    if (micros > 3000000) micros = 3000000;
    int64_t until = Timing_Time() + micros;
    int64_t left = micros;
    // usleep may return early (signals) or late; sleep again for whatever the
    // clock says is still missing.
    while (left > 0) {
        usleep(static_cast<useconds_t>(left));
        left = until - Timing_Time();
    }
}

// ---- hashing ----

namespace {
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t FinalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}
}  // namespace

uint32_t murmurhash(const void* key, int32_t length, uint32_t seed) {
    const auto* data = static_cast<const uint8_t*>(key);
    if (data == nullptr || length < 0) length = 0;
    const int32_t nblocks = length / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h = seed;

    for (int32_t i = 0; i < nblocks; ++i) {
        const uint8_t* b = data + i * 4;
        uint32_t k = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }

    const uint8_t* tail = data + nblocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = Rotl32(k, 15);
            k *= c2;
            h ^= k;
    }

    h ^= static_cast<uint32_t>(length);
    return FinalMix(h);
}

// ---- small helpers ----

uint32_t NextPowerOfTwo(uint32_t v) {
    // 0 wraps to all ones and back to 0; values above 2^31 round up past the top
    // bit and wrap to 0.
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

bool IsBigEndian() { return false; }

char* ExtractFilePath(const char* path, bool keepSeparator) {
    const char* sep = utf8_strrchr(path, '\\', '/');
    if (sep != nullptr) {
        size_t len = static_cast<size_t>(sep - path) + (keepSeparator ? 1 : 0);
        if (len > 0) {
            auto* out = static_cast<char*>(VQ_ALLOC(len + 1, true));
            if (out == nullptr) return nullptr;
            memcpy(out, path, len);
            return out;
        }
    }
    return ZZStrDup("");
}

char* EnvironmentGetVariable(const char* name) {
    if (name == nullptr) return nullptr;
    const char* value = getenv(name);
    if (value == nullptr) return nullptr;
    return ZZStrDup(value);
}
