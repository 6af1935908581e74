// The sequence and animation-curve chunks read from any bytes: the input is the
// game data image, whose first word gives the offset of the curve chunk's payload
// and second word that of the sequence chunk's payload (0: no such chunk); each
// payload runs to the end of the input. What the readers accepted is then walked:
// every curve channel is evaluated and every sequence listed.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_manager.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(sequence_chunks) {
    fuzz::Setup();
    // The curves and sequences an input made are collected objects: dropped
    // from their tables they wait for a collection, which needs the kept
    // runtime. Without one they pile up from input to input.
    fuzz::EnsureRuntime();
    if (size < 8) return 0;
    std::vector<uint8_t> image(data, data + size);
    uint32_t curves, sequences;
    std::memcpy(&curves, data, 4);
    std::memcpy(&sequences, data + 4, 4);
    uint8_t* base = image.data();
    if (curves >= 8 && curves < size)
        AnimCurve_Load(base + curves, static_cast<uint32_t>(size - curves), base, size);
    if (sequences >= 8 && sequences < size)
        Sequence_LoadImage(base + sequences, static_cast<uint32_t>(size - sequences), base, size);
    float sum = 0;
    for (CAnimCurve* c : g_AnimCurveManager.m_slots) {
        if (c == nullptr) continue;
        for (CAnimCurveChannel* ch : c->m_channels)
            if (ch != nullptr)
                for (float x : {0.0f, 0.25f, 0.5f, 1.0f}) sum += ch->Evaluate(x);
    }
    for (CSequence* s : g_SequenceManager.m_sequences)
        if (s != nullptr) sum += static_cast<float>(s->GetObjectIDs().size());
    (void)sum;
    g_SequenceManager.Clean();
    g_AnimCurveManager.Clear();
    g_SequenceTrackMap.clear();
    GameFile_ResetFailures();
    fuzz::CollectNow();
    return 0;
}
