// The places in the game step and the room transitions where subsystems that
// this build does not have yet take part: input, drawing, audio, networking,
// sequences, effects, particles, physics, cameras, collisions, the other and
// asynchronous events, extensions and the debugger. Each is one named function
// that does nothing (or answers what an absent subsystem answers) until its
// subsystem arrives and takes the function over.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// ---- game step ----
void Check_LoadGameState();
void IO_Start_Step();
void UpdateKivoFunctions();
void Room_UpdateLayers(CRoom* room);  // layer scrolling
void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype);
void Sequence_UpdateInstancesForRoom(CRoom* room);
void ProcessNetworking();
void HandleKeyboard();
void HandleMouse();
void Effects_StepEffectsForRoom(CRoom* room);
void ProcessSpriteMessageEvents();
void ResetSpriteMessageEvents();
// The room's physics world: false when the room has none (the built-in motion
// then applies).
bool Physics_UpdateWorld(CRoom* room, int32_t fps, bool anyPaths);
// Friction and gravity; path following (true when the path ended).
void Instance_AdaptSpeed(CInstance* instance);
bool Instance_AdaptPath(CInstance* instance);
// Other events: boundary, view and the rest.
void HandleOther();
// Collision events.
void HandleCollision();
void ParticleSystem_UpdateAll();
void ParticleSystem_ChangeDepth(int32_t particleSystem);
void Wallpaper_ProcessNetwork();
void TextureLoadManager_Process();
void Draw_Room();
void Audio_SubTick();
// The playback speed of a sprite and its kind (0 frames per second, 1 frames per
// game frame); sprites of this build play one frame per game frame.
void Sprite_PlaybackSpeed(int32_t sprite, float* speed, int32_t* type);
// Whether the sprite is driven by a sequence (none in this build).
bool Sprite_HasSequence(int32_t sprite);
// The moments of a timeline: their number (0 when the timeline does not exist)
// and the step of one moment.
int32_t TimeLine_MomentCount(int32_t timeline);
float TimeLine_MomentStep(int32_t timeline, int32_t moment);
// The time-source roots: global, self-destructing parent and game source.
void TimeSources_TickChildren(int64_t deltaTimeMicroseconds);
void TimeSources_CheckChildren();
void TimeSources_DestroySelfDestructing();

// ---- room transitions ----
void Effects_Init();
void Effects_Clean();
void Effects_ExecuteEffectEventsForRoom(CRoom* room, const char* event);
void Effect_Clear();
bool Extension_Initialize();
bool Extension_Finalize();
void UILayers_Reload();
void UILayers_Create();
void UILayers_Destroy();
void Collision_RebuildTree();
void CleanCollisions();
void Camera_StartRoom(CRoom* room);
void Camera_EndRoom();
void Camera_SetKeepAtRoomEnd(int32_t cameraId, bool keep);
void ParticleSystem_AddAllToLayers();
void ParticleSystem_RemoveAllFromLayers();
void Draw_Room_SetSize();
void DeleteAllVirtualKeys();
void GamePadRestart();
void Debug_RestartedTarget();
void Debug_AddTag(int32_t kind, const char* text);
void GR_Window_Set_Cursor(int32_t cursor);
void Audio_SoundStopAll();
void GR_Text_ResetToDefault();
void Instance_RebuildPhysicsBody(CInstance* instance);
void Instance_DeletePhysicsBody(CInstance* instance);
