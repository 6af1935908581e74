#include "sprite/particles.h"

void InitParticlesFunctions() {}
