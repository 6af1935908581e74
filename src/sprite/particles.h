// Particle systems as start-up and shutdown see them, and their built-ins.
#pragma once

void INITIALIZE_Particle_Main();
void FINALIZE_Particle_Main();
// Creates the particle shape textures and the mouse cursor texture.
void Part_CreateTextures();
// Registers the particle built-ins through Function_Add.
void InitParticlesFunctions();
