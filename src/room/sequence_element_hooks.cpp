/*
 * Defines the pointers through which room code calls up into the sequence player. Their null
 * values are constant-initialised, before any start-up code runs, so a hook installed during
 * static initialisation is not overwritten.
 */
#include "room/sequence_element_hooks.h"

bool (*g_pfnSequenceElementBuild)(CRoom* room, CLayer* layer, CLayerSequenceElement* element) = nullptr;
void (*g_pfnSequenceElementClean)(CLayerSequenceElement* element) = nullptr;
void (*g_pfnSequenceElementDestroyEvent)(CLayerSequenceElement* element) = nullptr;
void (*g_pfnDrawLayerSequenceElement)(const float rect[4], CLayer* layer, CLayerSequenceElement* element) = nullptr;
void (*g_pfnSequencePlayback)(CLayerSequenceElement* element, int32_t op, RValue* args, RValue& result) = nullptr;
void (*g_pfnBuildRoomSequences)(CRoom* room, const int32_t* indices, int32_t count) = nullptr;
