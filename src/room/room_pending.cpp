#include "room/room_pending.h"

void Draw_Room() {}
void Draw_Room_SetSize() {}
void Camera_StartRoom(CRoom*) {}
void Camera_EndRoom() {}
void Camera_SetKeepAtRoomEnd(int32_t, bool) {}
