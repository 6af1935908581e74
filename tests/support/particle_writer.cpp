/*
 * Writes emitters and systems as two separate chunks of the same shape: a leading word, a slot
 * table, then a record for each filled slot. Records are flat runs of 32-bit fields in a fixed
 * order with no field names, so the order of the calls is the format itself. A system refers to
 * emitters by slot number, which ties the two chunks together without shared labels.
 */
#include "particle_writer.h"

#include "record_lists.h"

namespace vqgame {

void WriteParticleEmitters(Blob& out, const std::function<void(const std::string&)>& intern,
                           const std::vector<std::optional<ParticleEmitterSpec>>& emitters) {
    out.Label("psem:chunk");
    // This word comes ahead of the table, so the slot count is the second word of the payload.
    out.U32(1);
    // The prefix must match the label placed before each record below: slot 0 is "psem:e0" in both
    // places.
    WriteSlotTable(out, "psem:e", emitters);
    for (size_t i = 0; i < emitters.size(); ++i) {
        // An empty slot has its 0 in the table and no record, yet still uses up its index, so
        // later emitters keep their numbers.
        if (!emitters[i]) continue;
        const ParticleEmitterSpec& e = *emitters[i];
        out.Label("psem:e" + std::to_string(i));
        InternedText(out, e.name, intern);
        out.U32(e.enabled ? 1 : 0);
        out.U32(static_cast<uint32_t>(e.mode));
        out.F32(e.number);
        out.U32(e.relative ? 1 : 0);
        // The comma operator runs the writes from left to right, so fields sharing a line still
        // land in the order shown.
        out.F32(e.delayMin), out.F32(e.delayMax), out.U32(static_cast<uint32_t>(e.delayUnit));
        out.F32(e.intervalMin), out.F32(e.intervalMax), out.U32(static_cast<uint32_t>(e.intervalUnit));
        out.U32(static_cast<uint32_t>(e.distribution));
        out.U32(static_cast<uint32_t>(e.regionShape));
        out.F32(e.cx), out.F32(e.cy), out.F32(e.w), out.F32(e.h);
        // A constant word between the region and the particle type; dropping it would shift every
        // later field by 4 bytes.
        out.U32(0);
        // The cast keeps the bit pattern, so the default of -1 is written as 0xFFFFFFFF.
        out.U32(static_cast<uint32_t>(e.sprite));
        out.U32(static_cast<uint32_t>(e.shape));
        out.F32(e.frame);
        out.U32(e.animate ? 1 : 0), out.U32(e.stretch ? 1 : 0), out.U32(e.random ? 1 : 0);
        out.U32(e.startColour), out.U32(e.midColour), out.U32(e.endColour);
        out.U32(e.additive ? 1 : 0);
        out.F32(e.lifeMin), out.F32(e.lifeMax);
        out.F32(e.xscale), out.F32(e.yscale);
        // Sizes are ordered differently from speed, direction and angle: the ranges of both axes
        // come first, then both increments, then both wiggles.
        out.F32(e.sizeXMin), out.F32(e.sizeXMax), out.F32(e.sizeYMin), out.F32(e.sizeYMax);
        out.F32(e.sizeXIncr), out.F32(e.sizeYIncr), out.F32(e.sizeXWiggle), out.F32(e.sizeYWiggle);
        out.F32(e.speedMin), out.F32(e.speedMax), out.F32(e.speedIncr), out.F32(e.speedWiggle);
        out.F32(e.gravAmount), out.F32(e.gravDir);
        out.F32(e.dirMin), out.F32(e.dirMax), out.F32(e.dirIncr), out.F32(e.dirWiggle);
        out.F32(e.angMin), out.F32(e.angMax), out.F32(e.angIncr), out.F32(e.angWiggle);
        out.U32(e.angRelative ? 1 : 0);
        out.U32(static_cast<uint32_t>(e.deathType)), out.U32(static_cast<uint32_t>(e.deathNumber));
        out.U32(static_cast<uint32_t>(e.stepType)), out.U32(static_cast<uint32_t>(e.stepNumber));
    }
}

void WriteParticleSystems(Blob& out, const std::function<void(const std::string&)>& intern,
                          const std::vector<std::optional<ParticleSystemSpec>>& systems) {
    out.Label("psys:chunk");
    out.U32(1);
    WriteSlotTable(out, "psys:s", systems);
    for (size_t i = 0; i < systems.size(); ++i) {
        if (!systems[i]) continue;
        const ParticleSystemSpec& s = *systems[i];
        out.Label("psys:s" + std::to_string(i));
        InternedText(out, s.name, intern);
        out.U32(static_cast<uint32_t>(s.xorigin));
        out.U32(static_cast<uint32_t>(s.yorigin));
        out.U32(static_cast<uint32_t>(s.drawOrder));
        out.U32(s.globalSpace ? 1 : 0);
        out.U32(static_cast<uint32_t>(s.emitters.size()));
        // The numbers are slot positions with empty slots counted: in {a, nullopt, b}, b is 2.
        for (int32_t e : s.emitters) out.U32(static_cast<uint32_t>(e));
    }
}

void AddParticleEmitters(GameWriter& writer, const std::vector<std::optional<ParticleEmitterSpec>>& emitters) {
    // The list is captured by copy, so the callback does not refer to the caller's vector.
    writer.AddChunk("PSEM", [emitters](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteParticleEmitters(out, intern, emitters);
    });
}

void AddParticleSystems(GameWriter& writer, const std::vector<std::optional<ParticleSystemSpec>>& systems) {
    // Captured by copy here too, for the same reason as the emitters.
    writer.AddChunk("PSYS", [systems](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteParticleSystems(out, intern, systems);
    });
}

}  // namespace vqgame
