// A sprite element whose sprite plays its own frame sequence is stepped by the
// sequence player, which sits above this folder and installs the hook; null
// until then.
#pragma once

class CLayerSpriteElement;

// Advances the element's head position by its image speed at the frame rate
// `fps`, sets its image index from the sequence's frames and queues the
// sequence's broadcast messages passed on the way.
extern void (*g_pfnStepSequenceSpriteElement)(CLayerSpriteElement* element, double fps);
