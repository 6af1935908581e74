// Checksums and digests: table-driven CRC-32, MD5 and SHA-1.
#pragma once

#include <cstdint>

// Reflected CRC-32 table (polynomial 0xEDB88320).
extern uint32_t g_crcTable[256];
extern bool g_crcTableInitialised;

// Marks the CRC table ready. Later calls do nothing.
void InitFastCRC();
// CRC-32 with the register started at all ones and no final inversion: the result
// is the complement of the usual CRC-32. A length below 1 gives 0xFFFFFFFF.
uint32_t CalcCRC(const void* bytes, int32_t length);
// The same over a NUL-terminated text (without the NUL); null gives 0xFFFFFFFF.
uint32_t CalcCRC_string(const char* text);

// MD5 message digest.
struct MD5_CTX {
    uint32_t i[2];        // bits hashed so far: low word, high word
    uint32_t buf[4];      // state A, B, C, D
    uint8_t in[64];       // input block being filled
    uint8_t digest[16];   // result, filled by MD5Final
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const void* bytes, uint32_t length);
void MD5Final(MD5_CTX* ctx);

// SHA-1 message digest.
struct SHA1Context {
    uint32_t Intermediate_Hash[5];  // H0..H4: the digest once computed
    uint32_t Length_Low;            // message length in bits
    uint32_t Length_High;
    int16_t Message_Block_Index;
    uint8_t Message_Block[64];
    int32_t Computed;
    int32_t Corrupted;
};

void SHA1Reset(SHA1Context* ctx);
void SHA1Input(SHA1Context* ctx, const void* bytes, uint32_t length);
// False when the context is corrupted; otherwise the digest is in
// Intermediate_Hash (H0 first, each word most significant byte first).
bool SHA1Result(SHA1Context* ctx);
