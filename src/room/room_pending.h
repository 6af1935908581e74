// Where the room subsystem takes part in the game step and the room
// transitions: the frame's drawing (room_draw.cpp), the region size (views.cpp)
// and the cameras at room start and end (room_pending.cpp).
#pragma once

#include <cstdint>

class CRoom;

void Draw_Room();
void Draw_Room_SetSize();
void Camera_StartRoom(CRoom* room);
void Camera_EndRoom();
void Camera_SetKeepAtRoomEnd(int32_t cameraId, bool keep);
