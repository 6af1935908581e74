// Particle systems on room layers: the room's side of the particle module (the
// layer hooks it installs, the systems of particle elements in a room's
// definition, and drawing them in the layer pass).
#pragma once

class CRoom;
class CLayer;
class CLayerParticleElement;

// Makes the system of a particle element from the room's definition (its asset,
// on its layer, destroyed at room end).
void BuildParticleElementRuntimeData(CRoom* room, CLayer* layer, CLayerParticleElement* element);
// Draws the element's system with the system matrix as the world matrix, when
// the system draws automatically.
void DrawLayerParticleElement(CLayerParticleElement* element);
