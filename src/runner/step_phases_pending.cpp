/*
 * Stands in for absent subsystems so that the game step and room transitions can call them by
 * name. The functions keep no state, and apart from the layer update, which is forwarded to the
 * room, they do nothing beyond giving a neutral answer: no sequence, no moments, no ended path,
 * success for extensions.
 */
#include "runner/step_phases_pending.h"

#include "room/room.h"

// Each of these is taken over by its subsystem when it arrives; until then the
// subsystem is absent and its place in the step does nothing.

void Check_LoadGameState() {}
void IO_Start_Step() {}
void UpdateKivoFunctions() {}
// Forwards to the room's own update; a null room is accepted and skipped.
void Room_UpdateLayers(CRoom* room) {
    if (room != nullptr) room->UpdateLayers();
}
void Sequence_PerformInstanceEvents(CRoom*, int32_t, int32_t) {}
void Sequence_UpdateInstancesForRoom(CRoom*) {}
void ProcessNetworking() {}
void HandleKeyboard() {}
void HandleMouse() {}
void Effects_StepEffectsForRoom(CRoom*) {}
void ProcessSpriteMessageEvents() {}
void ResetSpriteMessageEvents() {}
bool Physics_UpdateWorld(CRoom*, int32_t, bool) { return false; }
void Instance_AdaptSpeed(CInstance*) {}
bool Instance_AdaptPath(CInstance*) { return false; }
void HandleOther() {}
void HandleCollision() {}
void ParticleSystem_UpdateAll() {}
void ParticleSystem_ChangeDepth(int32_t) {}
void Wallpaper_ProcessNetwork() {}
void TextureLoadManager_Process() {}
void Draw_Room() {}
void Audio_SubTick() {}

// Both outputs are written without a null check, so callers must pass valid pointers. The sprite
// index is ignored.
void Sprite_PlaybackSpeed(int32_t, float* speed, int32_t* type) {
    *speed = 1.0f;
    *type = 1;
}
bool Sprite_HasSequence(int32_t) { return false; }

// With zero moments a loop over them has nothing to visit, so the step of 0 below is just a
// filler.
int32_t TimeLine_MomentCount(int32_t) { return 0; }
float TimeLine_MomentStep(int32_t, int32_t) { return 0.0f; }

void TimeSources_TickChildren(int64_t) {}
void TimeSources_CheckChildren() {}
void TimeSources_DestroySelfDestructing() {}

void Effects_Init() {}
void Effects_Clean() {}
void Effects_ExecuteEffectEventsForRoom(CRoom*, const char*) {}
void Effect_Clear() {}
// Answers success, so a caller that checks the result does not take absent extensions for a
// failure.
bool Extension_Initialize() { return true; }
bool Extension_Finalize() { return true; }
void UILayers_Reload() {}
void UILayers_Create() {}
void UILayers_Destroy() {}
void Collision_RebuildTree() {}
void CleanCollisions() {}
void Camera_StartRoom(CRoom*) {}
void Camera_EndRoom() {}
void Camera_SetKeepAtRoomEnd(int32_t, bool) {}
void ParticleSystem_AddAllToLayers() {}
void ParticleSystem_RemoveAllFromLayers() {}
void Draw_Room_SetSize() {}
void DeleteAllVirtualKeys() {}
void GamePadRestart() {}
void Debug_RestartedTarget() {}
void Debug_AddTag(int32_t, const char*) {}
void GR_Window_Set_Cursor(int32_t) {}
void Audio_SoundStopAll() {}
void GR_Text_ResetToDefault() {}
void Instance_RebuildPhysicsBody(CInstance*) {}
void Instance_DeletePhysicsBody(CInstance*) {}
