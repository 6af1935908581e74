// Drawing a sequence element on its layer from the element's evaluated tracks.
#pragma once

#include <cstdint>

class CLayer;
class CLayerSequenceElement;

// The number of clip masks being drawn, one inside another; 0 outside any.
extern int32_t g_SeqClippingMaskDepth;

void DrawLayerSequenceElement(const float rect[4], CLayer* layer, CLayerSequenceElement* element);
