// Places where the texture subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

class CRoom;

void Effects_StepEffectsForRoom(CRoom* room);
void Effects_Init();
void Effects_Clean();
void Effects_ExecuteEffectEventsForRoom(CRoom* room, const char* event);
void TextureLoadManager_Process();
