#include "sprite/particles.h"

// Particle systems arrive with their module; until then there are none to delete,
// no shape textures to make and no built-ins to register.
void INITIALIZE_Particle_Main() {}
void FINALIZE_Particle_Main() {}
void Part_CreateTextures() {}
void InitParticlesFunctions() {}
