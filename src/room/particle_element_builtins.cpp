// Particle system elements: a live particle system placed on a layer. Built-ins
// that find one by name, give its live system and that system's asset, and set
// and read the element's placement (position, scale, angle, colour, alpha).
#include "room/element_builtins_common.h"
#include "sprite/particle_systems.h"

#include <cstdint>

using namespace vq_elements;

namespace {

// Looks in the target room, which need not be the running one. The type passed here limits the
// match to particle system elements, and both templates below treat null as no match.
CLayerParticleElement* Particle(RValue* args) {
    return ElementArg<CLayerParticleElement>(TargetRoom(), args, 0, eLayerElementType_ParticleSystem);
}

// A setter: -1 in every case; the value is stored when the element is found.
template <typename Store>
void SetField(RValue& result, int argc, RValue* args, const char* name, Store store) {
    // Written first because none of the later steps touch the result, so a wrong count, a missing
    // element and a successful store look the same to the caller.
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    if (CLayerParticleElement* p = Particle(args); p != nullptr) store(*p, args);
}

// A getter: -1 for a wrong count, else the family default that a found value replaces.
template <typename Read>
void GetField(RValue& result, int argc, RValue* args, const char* name, double fallback, Read read) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    // Replaces the -1 only once the count has passed. A missing element therefore reads as the
    // family default: an x scale of 1, for example, and not -1.
    SetReal(result, fallback);
    if (CLayerParticleElement* p = Particle(args); p != nullptr) SetReal(result, read(*p));
}

using Elem = CLayerParticleElement;

}  // namespace

VQ_LAYER_BUILTIN(F_LayerParticleXscale) {
    SetField(result, argc, args, "layer_particle_xscale", [](Elem& p, RValue* a) { p.m_xscale = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerParticleYscale) {
    SetField(result, argc, args, "layer_particle_yscale", [](Elem& p, RValue* a) { p.m_yscale = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerParticleAngle) {
    SetField(result, argc, args, "layer_particle_angle", [](Elem& p, RValue* a) { p.m_angle = ZZGetFloat(a, 1); });
}
// The colour is read as a signed integer and the cast keeps its bits, so an argument of -1 becomes
// 4294967295.
VQ_LAYER_BUILTIN(F_LayerParticleBlend) {
    SetField(result, argc, args, "layer_particle_blend",
             [](Elem& p, RValue* a) { p.m_blend = static_cast<uint32_t>(ZZGetInt32(a, 1)); });
}
VQ_LAYER_BUILTIN(F_LayerParticleAlpha) {
    SetField(result, argc, args, "layer_particle_alpha", [](Elem& p, RValue* a) { p.m_alpha = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerParticleX) {
    SetField(result, argc, args, "layer_particle_x", [](Elem& p, RValue* a) { p.m_x = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerParticleY) {
    SetField(result, argc, args, "layer_particle_y", [](Elem& p, RValue* a) { p.m_y = ZZGetFloat(a, 1); });
}

// Takes a layer and a name and gives an element id, which the other built-ins here accept as their
// first argument. An unknown layer or a null name leaves -1.
VQ_LAYER_BUILTIN(F_LayerParticleGetId) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_particle_get_id")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) return;
    const char* name = ZZGetString(args, 1);
    if (name == nullptr) return;
    // Only the first element of that name counts, whatever its kind.
    const CLayerElementBase* e = ElementOnLayerByName(layer, name);
    // If a sprite element named "fx" comes first on the layer and a particle system named "fx"
    // second, the result is -1.
    if (e != nullptr && e->m_type == eLayerElementType_ParticleSystem) SetReal(result, e->m_id);
}

// Gives the id of the live system that the element shows, not the element's own id. An element
// whose m_systemID is -1 gives the same reference as a missing element.
VQ_LAYER_BUILTIN(F_LayerParticleGetInstance) {
    SetRef(result, REFID_PARTICLE_SYSTEM_INSTANCE, -1);
    if (!CountIs(argc, 1, "layer_particle_get_instance")) return;
    if (const Elem* p = Particle(args); p != nullptr) SetRef(result, REFID_PARTICLE_SYSTEM_INSTANCE, p->m_systemID);
}

// Goes from the element to its live system and from there to the asset it was made from.
VQ_LAYER_BUILTIN(F_LayerParticleGetSystem) {
    SetRef(result, REFID_PARTICLE_SYSTEM_RESOURCE, -1);
    if (!CountIs(argc, 1, "layer_particle_get_system")) return;
    const Elem* p = Particle(args);
    // An id of -1 means the element has no live system, so there is nothing to look up.
    if (p == nullptr || p->m_systemID == -1) return;
    // The system may no longer be known to the manager; the result then stays the -1 reference.
    if (const RParticleSystem* ps = g_particleSystemManager.Get(p->m_systemID); ps != nullptr)
        SetRef(result, REFID_PARTICLE_SYSTEM_RESOURCE, ps->asset);
}

// Both scale getters fall back to 1, the neutral scale; the other getters fall back to 0.
VQ_LAYER_BUILTIN(F_LayerParticleGetXscale) {
    GetField(result, argc, args, "layer_particle_get_xscale", 1, [](const Elem& p) { return double(p.m_xscale); });
}
VQ_LAYER_BUILTIN(F_LayerParticleGetYscale) {
    GetField(result, argc, args, "layer_particle_get_yscale", 1, [](const Elem& p) { return double(p.m_yscale); });
}
VQ_LAYER_BUILTIN(F_LayerParticleGetAngle) {
    GetField(result, argc, args, "layer_particle_get_angle", 0, [](const Elem& p) { return double(p.m_angle); });
}
// A double holds a 32-bit colour exactly, so no bits are lost on the way to the script.
VQ_LAYER_BUILTIN(F_LayerParticleGetBlend) {
    GetField(result, argc, args, "layer_particle_get_blend", 0, [](const Elem& p) { return double(p.m_blend); });
}
// A missing element reads as alpha 0 here, not as fully opaque.
VQ_LAYER_BUILTIN(F_LayerParticleGetAlpha) {
    GetField(result, argc, args, "layer_particle_get_alpha", 0, [](const Elem& p) { return double(p.m_alpha); });
}
VQ_LAYER_BUILTIN(F_LayerParticleGetX) {
    GetField(result, argc, args, "layer_particle_get_x", 0, [](const Elem& p) { return double(p.m_x); });
}
VQ_LAYER_BUILTIN(F_LayerParticleGetY) {
    GetField(result, argc, args, "layer_particle_get_y", 0, [](const Elem& p) { return double(p.m_y); });
}
