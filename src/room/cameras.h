// Cameras: a view rectangle in room units with an optional rotation, the view
// and projection matrices built from it, the follow logic that keeps an
// instance in view, and three scripts (update, begin and end). Every camera
// lives in one slot of the camera manager g_CM; its id is its slot.
#pragma once

#include "core/value.h"
#include "graphics/matrices.h"

#include <cstdint>

class CInstance;
class IBuffer;
class ZZObjectBase;

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void BuildView();
    void Build2DView(float cx, float cy);
    void Build3DView(float cx, float cy);
    void ApplyMatrices();
    bool IsViewDirty() const { return m_dirty; }
    void SetViewDirty(bool dirty) { m_dirty = dirty; }
    bool Is2D() const { return m_is2D; }
    int32_t GetID() const { return m_id; }

    void SetViewMat(const zzMatrix& m);
    void SetProjMat(const zzMatrix& m);
    const zzMatrix& GetViewMat() const { return m_view; }
    const zzMatrix& GetProjMat() const { return m_proj; }
    const zzMatrix& GetViewProjMat() const { return m_viewProj; }
    const zzMatrix& GetInvViewProjMat() const { return m_invViewProj; }

    float GetViewX() const { return m_viewX; }
    float GetViewY() const { return m_viewY; }
    float GetViewWidth() const { return m_viewW; }
    float GetViewHeight() const { return m_viewH; }
    float GetViewAngle() const { return m_angle; }
    void SetViewX(float v) { m_viewX = v; }
    void SetViewY(float v) { m_viewY = v; }
    void SetViewWidth(float v) { m_viewW = v; }
    void SetViewHeight(float v) { m_viewH = v; }
    void SetViewAngle(float v) { m_angle = v; }

    // Store a script value; false (after the script error) for a value that is
    // no script.
    bool SetBeginScript(const RValue& v);
    bool SetEndScript(const RValue& v);
    bool SetUpdateScript(const RValue& v);
    // Runs one of the scripts; true when it ran or counts as run.
    bool ExecuteScript(RValue* script);
    bool Begin() { return ExecuteScript(&m_beginScript); }
    bool End() { return ExecuteScript(&m_endScript); }
    // The follow update of one frame.
    void CameraUpdate();
    // Copies the matrices, the view rectangle and the angle.
    void CopyFrom(const CCamera* source);

    void Serialize(IBuffer* buffer) const;
    void DeSerialize(IBuffer* buffer);
    // The same, clearing *ok when the bytes end before the record does.
    void DeSerialize(IBuffer* buffer, bool* ok);

    zzMatrix m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj;
    float m_viewX = 0, m_viewY = 0, m_viewW = 0, m_viewH = 0;
    float m_speedX = 0, m_speedY = 0;
    float m_borderX = 0, m_borderY = 0;
    float m_angle = 0;
    int32_t m_target = -1;  // -1 none, < 100000 an object index, else an instance id
    int32_t m_id = -1;
    RValue m_beginScript, m_endScript, m_updateScript;
    bool m_is2D = true;
    bool m_dirty = false;
    bool m_roomClone = false;
    bool m_keepAtRoomEnd = false;

private:
    bool StoreScript(RValue* slot, const RValue& v, const char* name);
    void Recombine();
};

// Checks a value given as a script: numbers, bools, methods and script
// references pass; anything else raises "<name> :: invalid script reference".
bool ValidateValidScriptValue(const RValue& value, const char* name);

class CRoomView;

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_pActiveCamera; }
    void SetActiveCamera(int32_t id) { m_pActiveCamera = GetCamera(id); }
    void DestroyCamera(int32_t id);
    void AddCameraToList(CCamera* camera, int32_t id);
    CCamera* CreateCameraFromView(const CRoomView* view);
    CCamera* CloneCamera(int32_t id);
    void BuildRoomCameraList();
    CCamera* GetTempCamera();
    void StartRoom();
    void EndRoom();
    // Forgets every camera of the previous run.
    void Clean();
    void Serialize(IBuffer* buffer) const;
    bool DeSerialize(IBuffer* buffer);
    // Registers the camera and view built-ins through Function_Add.
    static void SetupVQLFunctions();

    int32_t Capacity() const { return m_capacity; }
    int32_t FirstFreeSlot() const { return m_firstFree; }
    void SetFirstFreeSlot(int32_t slot) { m_firstFree = slot; }
    int32_t CachedSlot() const { return m_cachedSlot; }
    CCamera* RoomCamera(int i) const { return m_roomCameras[i]; }
    // The camera in a table slot (null for an empty slot or one outside the table).
    CCamera* Slot(int32_t i) const { return i >= 0 && i < m_capacity ? m_cameras[i] : nullptr; }

    // The instance that camera scripts run on as self; null until the first room starts.
    ZZObjectBase* m_pScriptInstance = nullptr;

private:
    int32_t FindSlot(int32_t id) const;
    void Grow(int32_t capacity);
    void DestroyAll();

    CCamera* m_pActiveCamera = nullptr;
    CCamera** m_cameras = nullptr;
    CCamera* m_roomCameras[9] = {};
    int32_t m_capacity = 0;
    int32_t m_firstFree = 0;
    mutable int32_t m_cachedSlot = -1;
    CCamera* m_pSpare = nullptr;
};

extern CCameraManager g_CM;

// Lets go of a script instance (the camera or layer manager's): deleted, or with
// the collector on left to it after it has let go of its object.
void ReleaseScriptInstance(ZZObjectBase*& holder);
// The default camera's id (-1 none).
extern int32_t g_DefaultCameraID;
