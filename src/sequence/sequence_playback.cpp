// The playback built-ins of sequence elements, run on the element's instance
// (installed into the room's element hooks by the sequence player).
#include "core/arguments.h"
#include "sequence/sequence_player.h"
#include "core/value.h"
#include "room/layer_elements.h"
#include "room/sequence_element_hooks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"

#include <algorithm>

// Element change bit set when a script moves the head.
constexpr uint64_t kHeadPositionSet = uint64_t{1} << 48;

// Setters change the instance and leave result alone, getters fill it. Without an instance, or
// without a sequence where one is needed, result also stays as the caller passed it.
void Sequence_Playback(CLayerSequenceElement* element, int32_t op, RValue* args, RValue& result) {
    CSequenceInstance* inst = SequenceInstance_FromID(element->m_instanceIndex);
    if (inst == nullptr) return;
    CSequence* sequence = g_SequenceManager.GetSequenceFromID(inst->m_sequence);
    auto real = [&result](double v) {
        result.kind = VALUE_REAL;
        result.val = v;
    };
    switch (op) {
    case eSeqOp_Headpos: {
        float p = std::max(ZZGetFloat(args, 1), 0.0f);
        // std::max hands back its first argument when the comparison fails, so a NaN gets through
        // the line above and is turned into 0 here.
        if (p != p) p = 0;
        if (sequence != nullptr) p = std::min(p, sequence->m_length);
        if (inst->m_headPosition != p || inst->m_lastHeadPosition != p) {
            inst->m_headPosition = inst->m_lastHeadPosition = p;
            // A non-zero change mask makes the next evaluation run even for a paused or finished
            // instance, so the moved head takes effect.
            element->m_dirtyFlags |= kHeadPositionSet;
        }
        break;
    }
    case eSeqOp_Headdir: {
        const float d = ZZGetFloat(args, 1);
        // Only the sign counts: 2.5 gives 1 and -0.1 gives -1, while 0 keeps the current
        // direction.
        if (d > 0) inst->m_headDirection = 1;
        if (d < 0) inst->m_headDirection = -1;
        break;
    }
    case eSeqOp_Pause: inst->Pause(); break;
    case eSeqOp_Play:
        inst->Play();
        // The evaluation passes over a finished instance whose element is unchanged, so replaying
        // clears the flag and puts both heads where the direction starts: 0 forwards, or 59
        // backwards for a length of 60.
        if (inst->m_finished) {
            if (inst->m_headDirection >= 0)
                inst->m_headPosition = inst->m_lastHeadPosition = 0;
            else if (sequence != nullptr)
                inst->m_headPosition = inst->m_lastHeadPosition = sequence->m_length - 1;
            inst->m_finished = false;
        }
        break;
    case eSeqOp_Speedscale: inst->m_speedScale = ZZGetFloat(args, 1); break;
    case eSeqOp_GetHeadpos: real(inst->m_headPosition); break;
    case eSeqOp_GetHeaddir: real(inst->m_headDirection); break;
    case eSeqOp_GetSequence:
        if (sequence != nullptr) {
            result.kind = VALUE_OBJECT;
            result.pObj = sequence;
        }
        break;
    case eSeqOp_GetInstance:
        result.kind = VALUE_OBJECT;
        result.pObj = inst;
        break;
    case eSeqOp_IsPaused: real(inst->m_paused ? 1.0 : 0.0); break;
    case eSeqOp_IsFinished: real(inst->m_finished ? 1.0 : 0.0); break;
    case eSeqOp_GetSpeedscale: real(inst->m_speedScale); break;
    case eSeqOp_GetLength:
        if (sequence != nullptr) real(sequence->m_length);
        break;
    default: break;
    }
}
