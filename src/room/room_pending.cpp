/*
 * Forwards room start and end to g_CM, and ignores keep requests for unknown cameras.
 */
#include "room/room_pending.h"

#include "room/cameras.h"

void Camera_StartRoom(CRoom*) { g_CM.StartRoom(); }
void Camera_EndRoom() { g_CM.EndRoom(); }
void Camera_SetKeepAtRoomEnd(int32_t cameraId, bool keep) {
    if (CCamera* c = g_CM.GetCamera(cameraId); c != nullptr) c->m_keepAtRoomEnd = keep;
}
