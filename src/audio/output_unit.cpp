/*
 * Finds the output component of the selected backend and creates and deletes units through it; a
 * new selection affects later lookups, not units already open.
 */
#include "audio/output_unit.h"

#include <atomic>

namespace {
std::atomic<OutputBackend> g_backend{OutputBackend::SDL};
}

void OutputUnit_SelectBackend(OutputBackend backend) { g_backend.store(backend); }
OutputBackend OutputUnit_GetBackend() { return g_backend.load(); }

const OutputComponent* OutputComponentFindNext() {
    switch (g_backend.load()) {
    case OutputBackend::SDL: return SdlOutputComponent();
    case OutputBackend::Offline: return OfflineOutputComponent();
    case OutputBackend::None: return nullptr;
    }
    return nullptr;
}

int OutputComponentInstanceNew(const OutputComponent* component, OutputUnit** out) {
    if (component == nullptr || out == nullptr) return -50;
    *out = nullptr;
    // out is already null here, so a creation that fails before writing it leaves null.
    return component->instanceNew(out);
}

int OutputComponentInstanceDispose(OutputUnit* unit) {
    delete unit;
    return 0;
}
