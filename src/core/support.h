// Support routines: the runtime's microsecond clock and sleep, the text hash of
// the hash maps, and small helpers for paths, powers of two, byte order and the
// process environment.
#pragma once

#include <cstdint>

// Base of the clock in microseconds, as read by the last Timing_Init.
extern int64_t g_TimingStart;

// Reads the monotonic clock that stops while the device sleeps and makes it the
// base of Timing_Time.
void Timing_Init();
// Microseconds since the base; initialises the clock on first use.
int64_t Timing_Time();
// Sleeps for the given microseconds (at most 3 s per call; nothing below 1).
// The flag is accepted and not used.
void Timing_Sleep(int64_t micros, bool flag = false);

// 32-bit MurmurHash3 (x86_32) of a byte run, 4-byte blocks read little-endian.
uint32_t murmurhash(const void* key, int32_t length, uint32_t seed);

// Smallest power of two not below the value; 0 gives 0, values above 2^31 give 0.
uint32_t NextPowerOfTwo(uint32_t value);

bool IsBigEndian();

// The path up to its last '/' or '\', with that separator when keepSeparator is
// set; the empty text when there is none. The caller frees the result.
char* ExtractFilePath(const char* path, bool keepSeparator);

// A new copy of the environment variable's value, or null when it is not set.
// The caller frees the result.
char* EnvironmentGetVariable(const char* name);
