/*
 * Binds script functions to loaded sequences. Preparation walks the sequence manager's list, wraps
 * each known event function in a method value and stores it on the sequence, then does the same
 * for moment keys, whose functions are looked up by name. Shutdown cleans the managers first and
 * then resets the shared track map and the sequence ID counter.
 */
#include "sequence/sequences.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "vm/function_registry.h"
#include "vm/method_values.h"

namespace {

// Indexed by event kind, so the order must match the kind numbers: kind 3 gives event_step.
const char* const kEventProperties[] = {"event_create",     "event_destroy",   "event_clean_up",
                                        "event_step",       "event_step_begin", "event_step_end",
                                        "event_async_system"};

// A method value for the script function, with no bound self; false when the
// method built-in made something else.
bool MakeMethod(int32_t function, RValue& out) {
    RValue args[2];
    args[0].v64 = 0;
    args[0].flags = 0;
    args[0].kind = VALUE_UNDEFINED;
    RValue_SetReal(args[1], function);
    // Set before the call so that both callers can release the result even when this returns
    // false.
    out.v64 = 0;
    out.flags = 0;
    out.kind = VALUE_UNDEFINED;
    F_Method(out, nullptr, nullptr, 2, args);
    return KindOf(out) == VALUE_OBJECT && out.pObj != nullptr;
}

}  // namespace

bool Sequence_Prepare() {
    for (CSequence* s : g_SequenceManager.m_sequences) {
        if (s == nullptr) continue;
        for (auto& [kind, function] : s->m_eventFunctions) {
            // Kinds outside the table name no property and are left alone.
            if (kind < 0 || kind >= static_cast<int32_t>(std::size(kEventProperties))) continue;
            RValue method;
            if (MakeMethod(function, method)) s->Add(kEventProperties[kind], method, VARFLAG_DEFAULT);
            FREE_RValue(&method);
        }
        CKeyFrameStore* moments = s->m_momentEvents;
        for (int32_t i = 0; i < moments->m_count; ++i) {
            Keyframe* k = moments->m_keys[i];
            if (k->m_channels.empty()) continue;
            CTrackKeyBase* first = k->m_channels.begin()->second;
            // The key type is tested before the cast because the function name read below belongs
            // to CMomentEventKey.
            if (first == nullptr || first->m_keyType != eSeqKey_Moment) continue;
            auto* key = static_cast<CMomentEventKey*>(first);
            if (key->m_functionName == nullptr) continue;
            int32_t function = -1;
            if (Code_Function_Find(key->m_functionName, &function)) {
                RValue method;
                if (MakeMethod(function, method)) {
                    key->Add("event", method, VARFLAG_DEFAULT);
                    DeterminePotentialRoot(key, method.pObj);
                }
                FREE_RValue(&method);
            }
            // Reached for found and unknown names alike; an unknown one leaves the key without an
            // event property.
            key->ReleaseName();
        }
    }
    // Entries that can't be resolved are skipped above, and none of them makes preparation fail.
    return true;
}

void FINALIZE_Sequence_Main() {
    g_SequenceManager.Clean();
    SequenceInstance_Clean();
    g_AnimCurveManager.Clear();
    g_SequenceTrackMap.clear();
    g_CurrSequenceID = 0;
}
