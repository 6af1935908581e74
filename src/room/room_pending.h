// Places where the room subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

class CRoom;

void Draw_Room();
void Draw_Room_SetSize();
void Camera_StartRoom(CRoom* room);
void Camera_EndRoom();
void Camera_SetKeepAtRoomEnd(int32_t cameraId, bool keep);
