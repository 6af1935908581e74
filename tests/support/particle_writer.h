// The particle-emitter ("PSEM") and particle-system ("PSYS") chunks of the
// test-data builder. Each emitter record also carries the particle type it
// emits; a system names its emitters by their index in the emitter chunk.
//
//   vqgame::ParticleEmitterSpec e;
//   e.mode = 1; e.number = 3; e.w = 40; e.h = 10;
//   vqgame::AddParticleEmitters(w, {e});
//   vqgame::AddParticleSystems(w, {vqgame::ParticleSystemSpec{.emitters = {0}}});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct ParticleEmitterSpec {
    std::optional<std::string> name;
    bool enabled = true;
    int32_t mode = 0;  // 0 stream, 1 burst
    float number = 1.0f;
    bool relative = false;
    float delayMin = 0, delayMax = 0;
    int32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    int32_t intervalUnit = 1;
    int32_t distribution = 0, regionShape = 0;
    float cx = 0, cy = 0, w = 0, h = 0;  // region centre and size
    // The particle type.
    int32_t sprite = -1, shape = 0;
    float frame = 0;
    bool animate = true, stretch = false, random = false;
    uint32_t startColour = 0xFFFFFFFFu, midColour = 0xFFFFFFFFu, endColour = 0xFFFFFFFFu;  // alpha in the top byte
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    float xscale = 1, yscale = 1;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
    float sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float gravAmount = 0, gravDir = 270;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct ParticleSystemSpec {
    std::optional<std::string> name;
    int32_t xorigin = 0, yorigin = 0;
    int32_t drawOrder = 0;  // 0 old to new
    bool globalSpace = false;
    std::vector<int32_t> emitters;  // indices into the emitter chunk
};

// Labels: "psem:chunk" / "psys:chunk" the payloads, "psem:eN" / "psys:sN" the
// records. An empty slot is written as offset 0.
void WriteParticleEmitters(Blob& out, const std::function<void(const std::string&)>& intern,
                           const std::vector<std::optional<ParticleEmitterSpec>>& emitters);
void WriteParticleSystems(Blob& out, const std::function<void(const std::string&)>& intern,
                          const std::vector<std::optional<ParticleSystemSpec>>& systems);
void AddParticleEmitters(GameWriter& writer, const std::vector<std::optional<ParticleEmitterSpec>>& emitters);
void AddParticleSystems(GameWriter& writer, const std::vector<std::optional<ParticleSystemSpec>>& systems);

}  // namespace vqgame
