// The readers of the particle-emitter and particle-system chunks. Every count,
// offset and record is checked against the game data before it is read; a
// record that does not fit fails the load.
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"

#include "core/game_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The last field read lies at 0xe8 and takes four bytes, ending at 236. One range check of this
// size therefore covers all fixed reads in ReadEmitter; a new field past the end needs it raised.
constexpr uint32_t kEmitterRecordSize = 236;

// Copying the bytes avoids an unaligned read, as a record may start at any offset. The value is
// taken in the byte order of the machine.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The copy is allocated with malloc and belongs to whoever stores it. Null stays null, which keeps
// a missing name apart from an empty one.
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// The offsets table of a chunk: {u32 unread, u32 count, count x u32}; null when it
// does not fit in the payload.
const uint8_t* OffsetTable(const uint8_t* payload, uint32_t size, uint32_t* count, const char* chunk) {
    // Must come first: the unsigned size - 8 below would wrap for a shorter chunk.
    if (size < 8) {
        GameFile_Fail("%s: the chunk is too short for its count", chunk);
        return nullptr;
    }
    *count = U32(payload + 4);
    // Dividing the space left avoids a product that could overflow 32 bits. A chunk of 20 bytes
    // leaves 12, so at most 3 offsets fit.
    if (*count > (size - 8) / 4) {
        GameFile_Fail("%s: %u record offsets do not fit in the chunk", chunk, *count);
        return nullptr;
    }
    return payload + 8;
}

// The top byte holds the alpha, so 0x80 there gives 128 / 255, about 0.502.
float AlphaOf(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// Turns one record into two objects, a particle type and an emitter that refers to it by index.
// All checks come before the first creation, so a rejected record leaves neither behind.
bool ReadEmitter(uint64_t offset, uint32_t slot) {
    if (!WadRangeValid(offset, kEmitterRecordSize)) {
        GameFile_Fail("PSEM: emitter %u lies outside the game data", slot);
        return false;
    }
    const uint8_t* r = g_pWADBaseAddress + offset;
    const uint32_t nameOffset = U32(r);
    const char* name = WadString(nameOffset);
    // Offset 0 means the emitter has no name and is accepted; any other offset must lead to a
    // string.
    if (nameOffset != 0 && name == nullptr) {
        GameFile_Fail("PSEM: the name of emitter %u lies outside the game data", slot);
        return false;
    }
    const int32_t type = ParticleType_Create();
    RParticleType* t = ParticleType_Get(type);
    t->sprite = I32(r + 0x48);
    t->shape = I32(r + 0x4c);
    t->frame = ParticleTruncInt(F32(r + 0x50));
    t->animate = U32(r + 0x54) != 0;
    t->stretch = U32(r + 0x58) != 0;
    t->random = U32(r + 0x5c) != 0;
    t->colmode = ePartColour_Three;
    for (int i = 0; i < 3; ++i) t->colpar[i] = U32(r + 0x60 + 4 * i);
    // The record has no alpha fields of its own; the three values come from the colours just read.
    t->alpha1 = AlphaOf(t->colpar[0]);
    t->alpha2 = AlphaOf(t->colpar[1]);
    t->alpha3 = AlphaOf(t->colpar[2]);
    t->additive = U32(r + 0x6c) != 0;
    t->life_min = ParticleTruncInt(F32(r + 0x70));
    t->life_max = ParticleTruncInt(F32(r + 0x74));
    t->xscale = F32(r + 0x78);
    t->yscale = F32(r + 0x7c);
    t->size_xmin = F32(r + 0x80);
    t->size_xmax = F32(r + 0x84);
    t->size_ymin = F32(r + 0x88);
    t->size_ymax = F32(r + 0x8c);
    t->size_xincr = F32(r + 0x90);
    t->size_yincr = F32(r + 0x94);
    t->size_xwiggle = F32(r + 0x98);
    t->size_ywiggle = F32(r + 0x9c);
    t->speed_min = F32(r + 0xa0);
    t->speed_max = F32(r + 0xa4);
    t->speed_incr = F32(r + 0xa8);
    t->speed_wiggle = F32(r + 0xac);
    t->grav_amount = F32(r + 0xb0);
    t->grav_dir = F32(r + 0xb4);
    t->dir_min = F32(r + 0xb8);
    t->dir_max = F32(r + 0xbc);
    t->dir_incr = F32(r + 0xc0);
    t->dir_wiggle = F32(r + 0xc4);
    t->ang_min = F32(r + 0xc8);
    t->ang_max = F32(r + 0xcc);
    t->ang_incr = F32(r + 0xd0);
    t->ang_wiggle = F32(r + 0xd4);
    t->ang_relative = U32(r + 0xd8) != 0;
    t->death_type = I32(r + 0xdc);
    t->death_number = I32(r + 0xe0);
    t->step_type = I32(r + 0xe4);
    t->step_number = I32(r + 0xe8);

    auto* e = new SEmitter();
    e->name = CopyText(name);
    e->enabled = U32(r + 0x04) != 0;
    e->mode = I32(r + 0x08);
    e->number = F32(r + 0x0c);
    e->relative = U32(r + 0x10) != 0;
    e->delay_min = F32(r + 0x14);
    e->delay_max = F32(r + 0x18);
    e->delay_unit = I32(r + 0x1c);
    e->interval_min = F32(r + 0x20);
    e->interval_max = F32(r + 0x24);
    e->interval_unit = I32(r + 0x28);
    e->distribution = I32(r + 0x2c);
    e->shape = I32(r + 0x30);
    // The record gives the region as centre and size, the emitter keeps edges: cx 10 with w 40
    // becomes -10 to 30.
    const float cx = F32(r + 0x34), cy = F32(r + 0x38), w = F32(r + 0x3c), h = F32(r + 0x40);
    e->xmin = cx - w / 2;
    e->xmax = cx + w / 2;
    e->ymin = cy - h / 2;
    e->ymax = cy + h / 2;
    e->parttype = type;
    g_PSEmitters.push_back(e);
    return true;
}

}  // namespace

bool ParticleSystem_Emitters_Load(uint8_t* payload, uint32_t size, uint8_t*) {
    uint32_t count = 0;
    const uint8_t* table = OffsetTable(payload, size, &count, "PSEM");
    if (table == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Record offsets count from the start of the game data, not from this chunk's payload.
        const uint32_t offset = U32(table + 4 * i);
        if (offset == 0) {
            // An empty slot still takes a place in the list, so the emitters after it keep their
            // positions relative to the table.
            g_PSEmitters.push_back(nullptr);
            continue;
        }
        if (!ReadEmitter(offset, i)) return false;
    }
    return true;
}

// Reads a header of 24 bytes followed by n emitter numbers. Returns null, before anything is
// created, if the header, the name or the list does not fit.
CParticleSystem* CParticleSystem::CreateFromWAD(uint64_t offset) {
    if (!WadRangeValid(offset, 24)) return nullptr;
    const uint8_t* r = g_pWADBaseAddress + offset;
    const uint32_t nameOffset = U32(r);
    const char* name = WadString(nameOffset);
    const uint32_t n = U32(r + 20);
    // The count comes from the file, so its byte size is computed in 64 bits, where even the
    // largest 32-bit count cannot wrap. This check also bounds the reserve and the loop below.
    if ((nameOffset != 0 && name == nullptr) || !WadRangeValid(offset + 24, uint64_t{n} * 4)) return nullptr;
    CParticleSystem* a = Create();
    a->m_pName = CopyText(name);
    a->m_xorigin = I32(r + 4);
    a->m_yorigin = I32(r + 8);
    a->m_drawOrder = I32(r + 12);
    a->m_globalSpace = U32(r + 16) != 0;
    a->m_emitters.reserve(n);
    for (uint32_t i = 0; i < n; ++i) a->m_emitters.push_back(I32(r + 24 + 4 * i));
    return a;
}

bool ParticleSystems_Load(uint8_t* payload, uint32_t size, uint8_t*) {
    uint32_t count = 0;
    const uint8_t* table = OffsetTable(payload, size, &count, "PSYS");
    if (table == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = U32(table + 4 * i);
        if (offset == 0) {
            // Keeps the place of an unused entry, as the emitter loader does.
            CParticleSystem::instances.push_back(nullptr);
            continue;
        }
        // A single bad record ends the load; later entries are not read.
        if (CParticleSystem::CreateFromWAD(offset) == nullptr) {
            GameFile_Fail("PSYS: particle system %u lies outside the game data", i);
            return false;
        }
    }
    return true;
}
