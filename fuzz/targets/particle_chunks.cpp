// The particle-emitter and particle-system chunks read from any bytes: the
// input is the game data image; its first word gives the offset of the emitter
// chunk's payload and its second word that of the system chunk's payload
// (0: none), each running to the end of the input. Every asset read is then
// described as particle_get_info would walk it.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/particles.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(particle_chunks) {
    fuzz::Setup();
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 8, image, payload)) return 0;
    uint8_t* base = image.data();
    uint32_t systems = 0;
    std::memcpy(&systems, base + 4, 4);
    bool ok = ParticleSystem_Emitters_Load(base + payload, static_cast<uint32_t>(image.size() - payload), base);
    if (ok && systems >= 8 && systems < image.size())
        ok = ParticleSystems_Load(base + systems, static_cast<uint32_t>(image.size() - systems), base);
    if (ok) {
        float sum = 0;
        for (const CParticleSystem* a : CParticleSystem::instances) {
            if (a == nullptr) continue;
            sum += static_cast<float>(a->m_xorigin) + (a->m_pName != nullptr ? std::strlen(a->m_pName) : 0);
            for (int32_t t : a->m_emitters) {
                if (t < 0 || t >= static_cast<int32_t>(g_PSEmitters.size()) || g_PSEmitters[t] == nullptr) continue;
                const SEmitter* e = g_PSEmitters[t];
                sum += e->xmax - e->xmin + (e->name != nullptr ? std::strlen(e->name) : 0);
                if (const RParticleType* type = ParticleType_Get(e->parttype)) sum += type->alpha1 + type->life_max;
            }
        }
        (void)sum;
    }
    INITIALIZE_Particle_Main();
    CParticleSystem::FreeAll();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
