/*
 * Turns camera rectangles and angles into view and projection matrices, moves the rectangles after
 * a followed instance, and owns the table that holds the cameras. Within a camera, CameraUpdate
 * changes the rectangle and rebuilds the matrices, and ApplyMatrices hands them to the graphics
 * device, rebuilding first if they are marked dirty. The table slots own the cameras; the active
 * camera, the spare and the room list only borrow pointers, so destroying a camera has to clear
 * those as well. StartRoom creates the instance that camera scripts run on and EndRoom drops it,
 * so scripts have nothing to run on outside that span. Serialize and DeSerialize must agree on
 * field order.
 */
#include "room/cameras.h"

#include "core/arguments.h"
#include "core/ref_names.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/object.h"
#include "graphics/device.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/buffer.h"
#include "room/room.h"
#include "room/run_room.h"
#include "texture/surfaces.h"
#include "vm/event_state.h"
#include "vm/method_calls.h"
#include "vm/script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

CCameraManager g_CM;
int32_t g_DefaultCameraID = -1;

namespace {

constexpr float kDegToRad = 0.017453292f;
// Splits m_target: smaller non-negative values are object indexes, values from here up are
// instance ids. ExecuteScript adds the same number to a plain script index.
constexpr int32_t kInstanceIdBase = 100000;
// Slots a saved game may name: a larger id is refused rather than growing the
// table to it.
constexpr int32_t kMaxSavedCameraId = 1 << 16;

bool IsMethod(const RValue& v) {
    return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr && JS_IsCallable_Object(v.pObj);
}

void ReleaseScript(RValue& v) { FREE_RValue(&v); }

// Real -1 is the mark for no script, which ExecuteScript answers with false. The old value is
// overwritten without being freed, so this is only for values that own nothing yet.
void SetScriptNone(RValue& v) {
    v = RValue{};
    v.val = -1.0;
    v.kind = VALUE_REAL;
}

}  // namespace

// ---- the camera ----

CCamera::CCamera() {
    // With identity everywhere the products and inverses already agree. Element 11 of the
    // projection is 0, so the first BuildView takes the 2D path.
    m_proj = m_view = m_viewProj = m_invProj = m_invView = m_invViewProj = zzMatrix::Identity();
    SetScriptNone(m_beginScript);
    SetScriptNone(m_endScript);
    SetScriptNone(m_updateScript);
}

CCamera::~CCamera() {
    ReleaseScript(m_beginScript);
    ReleaseScript(m_endScript);
    ReleaseScript(m_updateScript);
}

// Derives the combined matrix, its inverse and m_is2D from m_view and m_proj. Both setters end
// here, so code that writes those two matrices directly would leave the derived values stale.
void CCamera::Recombine() {
    zzMatrix::Multiply(&m_viewProj, &m_view, &m_proj);
    zzMatrix::Inverse(&m_invViewProj, &m_viewProj);
    const float* p = m_proj.m;
    const float* v = m_view.m;
    // The camera counts as 2D when the projection has no perspective term (element 11) and does
    // not mix axes, and when view depth does not depend on x or y. A rotation about the z axis
    // passes this test; a tilt does not.
    m_is2D = p[11] == 0.0f && p[4] == 0.0f && p[8] == 0.0f && p[1] == 0.0f && p[9] == 0.0f && p[2] == 0.0f &&
             p[6] == 0.0f && v[2] == 0.0f && v[6] == 0.0f;
}

void CCamera::SetViewMat(const zzMatrix& m) {
    m_view = m;
    zzMatrix::Inverse(&m_invView, &m_view);
    Recombine();
}

void CCamera::SetProjMat(const zzMatrix& m) {
    m_proj = m;
    zzMatrix::Inverse(&m_invProj, &m_proj);
    Recombine();
}

// Centres an orthographic view on cx, cy. The eye sits at z -16000 with a range of 32000, so
// depths from -16000 to 16000 are covered. The rotation is carried by the up vector: angle 0 gives
// (0, 1), angle 90 gives about (-1, 0).
void CCamera::Build2DView(float cx, float cy) {
    const float a = -m_angle * kDegToRad;
    const zzVector3 eye{cx, cy, -16000.0f}, at{cx, cy, 0.0f}, up{std::sin(a), std::cos(a), 0.0f};
    zzMatrix view, proj;
    zzMatrix::LookAtLH(&view, &eye, &at, &up);
    zzMatrix::OrthoLH(&proj, m_viewW, m_viewH, 0.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(proj);
    m_dirty = false;
}

// Perspective counterpart of Build2DView. The eye stands m_viewW away from the z 0 plane and the
// window at near distance 1 is 1 wide, so that plane shows the view rectangle at its own size. For
// a 640 by 480 view the window is 1 by 0.75 at distance 1 and 640 by 480 at distance 640.
void CCamera::Build3DView(float cx, float cy) {
    const float a = -m_angle * kDegToRad;
    const zzVector3 eye{cx, cy, -m_viewW}, at{cx, cy, 0.0f}, up{std::sin(a), std::cos(a), 0.0f};
    zzMatrix view, proj;
    zzMatrix::LookAtLH(&view, &eye, &at, &up);
    zzMatrix::PerspectiveLH(&proj, 1.0f, -(m_viewH / m_viewW), 1.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(proj);
    m_dirty = false;
}

void CCamera::BuildView() {
    const float cx = m_viewX + m_viewW * 0.5f, cy = m_viewY + m_viewH * 0.5f;
    // The current projection decides the kind of rebuild: a non-zero element 11 means perspective,
    // so a camera given a perspective projection stays 3D when its rectangle moves. Its custom
    // matrices are still replaced by ones built from the rectangle.
    if (m_proj.m[11] != 0.0f)
        Build3DView(cx, cy);
    else
        Build2DView(cx, cy);
}

void CCamera::ApplyMatrices() {
    if (m_dirty) BuildView();
    // The extents are computed from the stored matrices, before the flip below, so they do not
    // depend on the render target.
    UpdateViewExtents(m_view, m_proj, &m_invView, &m_invViewProj);
    zzMatrix proj = m_proj;
    // With a render target active, y is mirrored by negating the clip-space y scale. This is done
    // on a local copy; writing it into m_proj would flip the camera again on the next call.
    if (g_RenderTargetActive != -1) {
        zzMatrix flip = zzMatrix::Identity();
        flip.m[5] = -1.0f;
        zzMatrix::Multiply(&proj, &m_proj, &flip);
    }
    Graphics::SetMatrices(nullptr, m_view.m, proj.m);
}

// Numbers pass without a check that such a script exists, which also lets -1 through as the way to
// remove a script.
bool ValidateValidScriptValue(const RValue& value, const char* name) {
    switch (KindOf(value)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return true;
        case VALUE_OBJECT:
            if (value.pObj != nullptr && JS_IsCallable_Object(value.pObj)) return true;
            break;
        case VALUE_REF:
            // The upper 32 bits of a reference hold its kind, so references to other kinds of
            // resource are refused here.
            if (static_cast<uint32_t>(static_cast<uint64_t>(value.v64) >> 32) == REFID_SCRIPT) return true;
            break;
        default: break;
    }
    ZZError("%s :: invalid script reference", name);
    return false;
}

bool CCamera::StoreScript(RValue* slot, const RValue& v, const char* name) {
    // Validation comes before the slot is touched, so a refused value leaves the previous script
    // in place. The slot is freed before v is copied, so v must not be the slot itself.
    if (!ValidateValidScriptValue(v, name)) return false;
    std::optional<ContextStackScope> held;
    // For a method, a context scope on the method object stays open until the function returns,
    // covering both the free and the copy.
    if (IsMethod(v)) held.emplace(v.pObj);
    FREE_RValue(slot);
    COPY_RValue(slot, &v);
    return true;
}

bool CCamera::SetBeginScript(const RValue& v) { return StoreScript(&m_beginScript, v, "camera_set_begin_script"); }
bool CCamera::SetEndScript(const RValue& v) { return StoreScript(&m_endScript, v, "camera_set_end_script"); }
bool CCamera::SetUpdateScript(const RValue& v) { return StoreScript(&m_updateScript, v, "camera_set_update_script"); }

bool CCamera::ExecuteScript(RValue* script) {
    if (script == nullptr) return false;
    // The destructor puts the event's object back on every return path, including the early ones,
    // so nested script calls do not leave this camera's id behind.
    struct Restore {
        int32_t saved = RunningEvent().object;
        ~Restore() { RunningEvent().object = saved; }
    } restore;
    // While the script runs, the running event's object field carries the camera's id in place of
    // an object index.
    RunningEvent().object = m_id;
    auto* self = static_cast<CInstance*>(g_CM.m_pScriptInstance);
    if (KindOf(*script) == VALUE_OBJECT) {
        // Without the script instance (no room running) nothing runs.
        if (self == nullptr) return true;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        Call_RValue(self, &result, script, 0, nullptr);
        FREE_RValue(&result);
        return true;
    }
    int32_t index = ZZGetInt32(script, 0);
    // Tested before the offset is added; otherwise -1 would become 99999 and be performed as a
    // script. False tells CameraUpdate to do its own following.
    if (index == -1) return false;
    if (self == nullptr) return true;
    // Small indexes are lifted into the range Script_Perform is called with: 5 becomes 100005,
    // while 100005 stays as it is.
    if (index < kInstanceIdBase) index += kInstanceIdBase;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    Script_Perform(index, self, self, 0, &result, static_cast<RValue*>(nullptr));
    FREE_RValue(&result);
    return true;
}

void CCamera::CameraUpdate() {
    // An update script replaces the built-in following completely. It also counts as run when
    // there is no script instance, so such a camera stands still instead of following its target.
    if (ExecuteScript(&m_updateScript)) {
        if (m_dirty) BuildView();
        return;
    }
    constexpr uint32_t kGone = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
    CInstance* followed = nullptr;
    if (m_target >= kInstanceIdBase) {
        CInstance* inst = CInstance::ms_ID2Instance.Find(m_target);
        if (inst != nullptr && (inst->m_Instflags & kGone) == 0) followed = inst;
    } else if (m_target >= 0) {
        if (const CObjectVQ* object = g_ObjectHash.Find(m_target); object != nullptr) {
            // For an object index, the first instance in the object's list that is not marked,
            // deactivated or provisionally dead is followed. The choice is made anew on each
            // update, so it moves on when that instance goes away.
            for (CInstance* inst : object->m_Instances) {
                if (inst == nullptr) break;
                if ((inst->m_Instflags & kGone) == 0) {
                    followed = inst;
                    break;
                }
            }
        }
    }
    if (followed != nullptr) {
        if ((followed->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) followed->Compute_BoundingBox(true);
        const float w = m_viewW, h = m_viewH, vx = m_viewX, vy = m_viewY;
        const float fx = std::floor(followed->i_x), fy = std::floor(followed->i_y);
        // Keeps f at least border away from both edges, moving v no further than needed. With size
        // 640, border 200 and v 100, a position of 500 leaves v at 100, while 600 gives 600 + 200
        // - 640 = 160. If the two borders fill the view, as 320 does here, the position is simply
        // centred.
        auto axis = [](float f, float border, float size, float v) {
            if (2.0f * border >= size) return f - size / 2.0f;
            if (f - border < v) return f - border;
            if (f + border > v + size) return f + border - size;
            return v;
        };
        float nx = axis(fx, m_borderX, w, vx), ny = axis(fy, m_borderY, h, vy);
        // The far edge is clamped after zero and therefore wins: a 640 wide view in a 500 wide
        // room ends at x -140, not 0.
        nx = std::max(nx, 0.0f);
        if (Run_Room != nullptr && nx + w > static_cast<float>(Run_Room->m_width)) nx = Run_Room->m_width - w;
        ny = std::max(ny, 0.0f);
        if (Run_Room != nullptr && ny + h > static_cast<float>(Run_Room->m_height)) ny = Run_Room->m_height - h;
        // Limits the step from the old position after clamping. From 100 towards 160 at speed 8
        // the result is 108. A negative speed means no limit, and a speed of 0 holds the axis
        // still.
        auto limit = [](float n, float v, float speed) {
            if (speed < 0.0f) return n;
            if (n < v - speed) return v - speed;
            if (n > v + speed) return v + speed;
            return n;
        };
        m_viewX = limit(nx, vx, m_speedX);
        m_viewY = limit(ny, vy, m_speedY);
        // This clears m_dirty, so the check below rebuilds only for a camera that followed
        // nothing.
        BuildView();
    }
    if (m_dirty) BuildView();
}

// Id, target, speeds, borders, scripts and the dirty flag stay those of the receiving camera. A
// null source or the camera itself changes nothing.
void CCamera::CopyFrom(const CCamera* s) {
    if (s == nullptr || s == this) return;
    m_proj = s->m_proj, m_view = s->m_view, m_viewProj = s->m_viewProj;
    m_invProj = s->m_invProj, m_invView = s->m_invView, m_invViewProj = s->m_invViewProj;
    m_viewX = s->m_viewX, m_viewY = s->m_viewY, m_viewW = s->m_viewW, m_viewH = s->m_viewH;
    m_angle = s->m_angle;
    m_is2D = s->m_is2D;
}

namespace {

void WriteS32(IBuffer* b, int32_t v) {
    RValue r{};
    r.kind = VALUE_REAL;
    r.val = v;
    b->Write(eBuffer_S32, &r);
}
void WriteF32(IBuffer* b, float v) {
    RValue r{};
    r.kind = VALUE_REAL;
    r.val = v;
    b->Write(eBuffer_F32, &r);
}
// Reads of a saved record; a read past the end (or of a wrapping buffer's
// bytes that are not there) clears *ok and gives 0.
int32_t ReadS32(IBuffer* b, bool* ok) {
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    const bool read = b->Read(eBuffer_S32, &r) == 0 && (KindOf(r) == VALUE_INT32 || KindOf(r) == VALUE_REAL);
    // The number is taken out before the value is freed, and either numeric kind is accepted
    // because the buffer decides which one it returns.
    const int32_t v = !read ? 0 : KindOf(r) == VALUE_INT32 ? r.v32 : static_cast<int32_t>(r.val);
    FREE_RValue(&r);
    if (!read) *ok = false;
    return v;
}
float ReadF32(IBuffer* b, bool* ok) {
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    const bool read = b->Read(eBuffer_F32, &r) == 0 && (KindOf(r) == VALUE_REAL || KindOf(r) == VALUE_INT32);
    const float v = !read ? 0.0f : KindOf(r) == VALUE_INT32 ? static_cast<float>(r.v32) : static_cast<float>(r.val);
    FREE_RValue(&r);
    if (!read) *ok = false;
    return v;
}
// A method has no index to save, so it is written as -1 and the loaded camera has no script in its
// place. The copy is needed because ZZGetInt32 takes a non-const value.
int32_t ScriptIndex(const RValue& v) {
    if (KindOf(v) == VALUE_OBJECT) return -1;
    RValue copy = v;
    return ZZGetInt32(&copy, 0);
}

}  // namespace

// The order written here is the record format, so a change must be mirrored in DeSerialize. The
// room clone and keep flags are not part of it, and a freshly created camera that is loaded from a
// record has both false.
void CCamera::Serialize(IBuffer* b) const {
    WriteS32(b, m_id);
    for (const zzMatrix* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj})
        for (float f : m->m) WriteF32(b, f);
    for (float f : {m_viewX, m_viewY, m_viewW, m_viewH, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
        WriteF32(b, f);
    WriteS32(b, m_target);
    WriteS32(b, ScriptIndex(m_beginScript));
    WriteS32(b, ScriptIndex(m_endScript));
    WriteS32(b, ScriptIndex(m_updateScript));
    WriteS32(b, m_is2D ? 1 : 0);
    WriteS32(b, m_dirty ? 1 : 0);
}

void CCamera::DeSerialize(IBuffer* b) {
    bool ok = true;
    DeSerialize(b, &ok);
}

// Does not stop at a failed read: the remaining fields become 0 and *ok turns false, so the caller
// has to discard the camera in that case.
void CCamera::DeSerialize(IBuffer* b, bool* ok) {
    m_id = ReadS32(b, ok);
    for (zzMatrix* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj})
        for (float& f : m->m) f = ReadF32(b, ok);
    for (float* f : {&m_viewX, &m_viewY, &m_viewW, &m_viewH, &m_speedX, &m_speedY, &m_borderX, &m_borderY, &m_angle})
        *f = ReadF32(b, ok);
    m_target = ReadS32(b, ok);
    for (RValue* s : {&m_beginScript, &m_endScript, &m_updateScript}) {
        // The old script may hold a reference, so it is freed before kind and value are
        // overwritten.
        FREE_RValue(s);
        s->kind = VALUE_REAL;
        s->val = ReadS32(b, ok);
    }
    m_is2D = ReadS32(b, ok) != 0;
    m_dirty = ReadS32(b, ok) != 0;
}

// ---- the manager ----

CCameraManager::CCameraManager() { Grow(1); }

CCameraManager::~CCameraManager() {
    DestroyAll();
    std::free(m_cameras);
    m_cameras = nullptr;
    m_capacity = 0;
}

// Only ever enlarges the table. New slots are set to null because null is what marks a slot as
// free. If the allocation fails, the old table and capacity stay valid, and callers can tell by
// comparing m_capacity.
void CCameraManager::Grow(int32_t capacity) {
    if (capacity <= m_capacity) return;
    auto* grown = static_cast<CCamera**>(std::realloc(m_cameras, sizeof(CCamera*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return;
    std::fill(grown + m_capacity, grown + capacity, nullptr);
    m_cameras = grown;
    m_capacity = capacity;
}

int32_t CCameraManager::FindSlot(int32_t id) const {
    if (id < 0) return -1;
    // The cached slot is only a hint, so its bounds, contents and id are checked again before use.
    if (m_cachedSlot >= 0 && m_cachedSlot < m_capacity && m_cameras[m_cachedSlot] != nullptr &&
        m_cameras[m_cachedSlot]->m_id == id)
        return m_cachedSlot;
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_cameras[i] != nullptr && m_cameras[i]->m_id == id) {
            m_cachedSlot = i;
            return i;
        }
    return -1;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
    if (m_cachedSlot >= 0 && m_cachedSlot < m_capacity && m_cameras[m_cachedSlot] != nullptr &&
        m_cameras[m_cachedSlot]->m_id == id)
        return m_cameras[m_cachedSlot];
    for (CCamera* c : m_roomCameras)
        if (c != nullptr && c->m_id == id) return c;
    if (id == -1) return nullptr;
    const int32_t slot = FindSlot(id);
    return slot >= 0 ? m_cameras[slot] : nullptr;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    int32_t slot = -1;
    // The search starts at m_firstFree, so slots below it are not handed out here. With no gap the
    // table at least doubles: a full table of 4 gives slot 4 and capacity 8. With m_firstFree 10
    // and capacity 4, slot 10 is used and the capacity becomes 11.
    for (int32_t i = std::max(m_firstFree, 0); i < m_capacity; ++i)
        if (m_cameras[i] == nullptr) {
            slot = i;
            break;
        }
    if (slot < 0) {
        slot = std::max(m_capacity, m_firstFree);
        Grow(std::max(m_capacity * 2, slot + 1));
    }
    camera->m_id = slot;
    m_cameras[slot] = camera;
    m_cachedSlot = slot;
    return camera;
}

// Takes ownership of the camera: it is either stored or deleted, so after a refused id the
// caller's pointer is dead. Id -1 asks for the next free slot; other negative ids are refused.
void CCameraManager::AddCameraToList(CCamera* camera, int32_t id) {
    if (camera == nullptr) return;
    if (id == -1) {
        // A throwaway camera claims the slot, so the search and growth rules of CreateCamera apply
        // here too. Its pointer is replaced in the table right after it is deleted.
        CCamera* placed = CreateCamera();
        const int32_t slot = placed->m_id;
        delete placed;
        camera->m_id = slot;
        m_cameras[slot] = camera;
        return;
    }
    if (id < 0) {
        delete camera;
        return;
    }
    if (id >= m_capacity) Grow(std::max(m_capacity * 2, id + 16));
    // Still out of range means Grow could not get the memory.
    if (id >= m_capacity) {
        delete camera;
        return;
    }
    if (m_cameras[id] != nullptr) DestroyCamera(m_cameras[id]->m_id);
    camera->m_id = id;
    m_cameras[id] = camera;
}

// Clears each borrowed pointer the manager holds before the delete. The graphics side is told
// while the camera still exists and is in the table. The slot must be null before the room list is
// rebuilt, since FindSlot reads through every non-null slot.
void CCameraManager::DestroyCamera(int32_t id) {
    if (id == -1) return;
    const int32_t slot = FindSlot(id);
    if (slot < 0) return;
    CCamera* camera = m_cameras[slot];
    if (m_pActiveCamera == camera) m_pActiveCamera = nullptr;
    if (m_pSpare == camera) m_pSpare = nullptr;
    for (CCamera*& c : m_roomCameras)
        if (c == camera) c = nullptr;
    GR_handle_destroyed_camera(id);
    delete camera;
    m_cameras[slot] = nullptr;
    if (m_cachedSlot == slot) m_cachedSlot = -1;
    BuildRoomCameraList();
}

CCamera* CCameraManager::CreateCameraFromView(const CRoomView* view) {
    if (view == nullptr) return nullptr;
    CCamera* c = CreateCamera();
    c->m_viewX = view->xview, c->m_viewY = view->yview, c->m_viewW = view->wview, c->m_viewH = view->hview;
    c->m_borderX = static_cast<float>(view->hborder), c->m_borderY = static_cast<float>(view->vborder);
    c->m_speedX = static_cast<float>(view->hspeed), c->m_speedY = static_cast<float>(view->vspeed);
    c->m_target = view->object;
    c->m_angle = 0.0f;
    // Built at once so the matrices match the rectangle: a 640 by 480 view at 0, 0 is centred on
    // 320, 240.
    c->Build2DView(c->m_viewX + c->m_viewW * 0.5f, c->m_viewY + c->m_viewH * 0.5f);
    return c;
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
    CCamera* s = GetCamera(id);
    if (s == nullptr) return nullptr;
    // Creating a camera may move the table, but s points to the camera itself and stays valid.
    CCamera* c = CreateCamera();
    c->m_viewX = s->m_viewX, c->m_viewY = s->m_viewY, c->m_viewW = s->m_viewW, c->m_viewH = s->m_viewH;
    c->m_speedX = s->m_speedX, c->m_speedY = s->m_speedY, c->m_borderX = s->m_borderX, c->m_borderY = s->m_borderY;
    c->m_angle = s->m_angle;
    c->m_target = s->m_target;
    c->SetBeginScript(s->m_beginScript);
    c->SetEndScript(s->m_endScript);
    c->SetUpdateScript(s->m_updateScript);
    // Matrices are copied, not rebuilt from the rectangle, so custom ones survive cloning. The
    // setters derive the inverses and m_is2D.
    c->SetViewMat(s->m_view);
    c->SetProjMat(s->m_proj);
    c->m_roomClone = true;
    c->m_keepAtRoomEnd = s->m_keepAtRoomEnd;
    return c;
}

// Entry 0 is the default camera and entry i + 1 belongs to view i, so kViews may be at most 8. The
// lookup goes through FindSlot because GetCamera would consult the very list being rebuilt.
void CCameraManager::BuildRoomCameraList() {
    if (Run_Room == nullptr) return;
    auto find = [this](int32_t id) -> CCamera* {
        const int32_t slot = FindSlot(id);
        return slot >= 0 ? m_cameras[slot] : nullptr;
    };
    m_roomCameras[0] = find(g_DefaultCameraID);
    for (int i = 0; i < CRoom::kViews; ++i) {
        const CRoomView* v = Run_Room->m_Views[i];
        m_roomCameras[i + 1] = v != nullptr ? find(v->cameraID) : nullptr;
    }
}

CCamera* CCameraManager::GetTempCamera() {
    // The spare occupies an ordinary slot with an ordinary id and is reused until it is destroyed;
    // the next call then makes a new one.
    if (m_pSpare == nullptr) m_pSpare = CreateCamera();
    return m_pSpare;
}

void CCameraManager::StartRoom() {
    if (m_pScriptInstance == nullptr) m_pScriptInstance = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    BuildRoomCameraList();
}

void ReleaseScriptInstance(ZZObjectBase*& holder) {
    auto* inst = static_cast<CInstance*>(holder);
    // The holder is cleared first, so nothing can reach the instance through it during the delete.
    holder = nullptr;
    if (inst == nullptr) return;
    if (!g_fGarbageCollection) {
        delete inst;
        return;
    }
    // Left to the collector, which may free it after the objects are gone: it
    // lets go of its object now.
    inst->DisconnectFromLists();
    inst->m_pOldObject = nullptr;
}

void CCameraManager::EndRoom() {
    ReleaseScriptInstance(m_pScriptInstance);
    // Only clones not marked to be kept are destroyed, and slots below m_firstFree are not
    // visited.
    for (int32_t i = std::max(m_firstFree, 0); i < m_capacity; ++i) {
        CCamera* c = m_cameras[i];
        if (c != nullptr && c->m_roomClone && !c->m_keepAtRoomEnd) DestroyCamera(c->m_id);
    }
    // Must follow the loop, because each DestroyCamera fills this list again while a room is set.
    std::fill(std::begin(m_roomCameras), std::end(m_roomCameras), nullptr);
}

// Deletes directly, without DestroyCamera's notice to the graphics side or its room list rebuild.
// The table memory and capacity remain for reuse.
void CCameraManager::DestroyAll() {
    for (int32_t i = 0; i < m_capacity; ++i) {
        delete m_cameras[i];
        m_cameras[i] = nullptr;
    }
    std::fill(std::begin(m_roomCameras), std::end(m_roomCameras), nullptr);
    m_pActiveCamera = nullptr;
    m_pSpare = nullptr;
    m_cachedSlot = -1;
}

void CCameraManager::Clean() {
    DestroyAll();
    // Forgotten, not deleted: the collector frees it once nothing holds it.
    if (auto* inst = static_cast<CInstance*>(m_pScriptInstance); inst != nullptr) {
        inst->DisconnectFromLists();
        inst->m_pOldObject = nullptr;
    }
    m_pScriptInstance = nullptr;
}

// Empty slots are written too, as a lone 0. Capacity 4 with cameras in slots 0 and 2 gives 4, 1,
// record, 0, 1, record, 0.
void CCameraManager::Serialize(IBuffer* b) const {
    WriteS32(b, m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i) {
        WriteS32(b, m_cameras[i] != nullptr ? 1 : 0);
        if (m_cameras[i] != nullptr) m_cameras[i]->Serialize(b);
    }
}

// Existing cameras go first, even if the data then proves short. The result is true in either
// case, and complete records read before the end are kept.
bool CCameraManager::DeSerialize(IBuffer* b) {
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_cameras[i] != nullptr) DestroyCamera(m_cameras[i]->m_id);
    bool ok = true;
    const int32_t n = ReadS32(b, &ok);
    // A saved table names at most kMaxSavedCameraId slots; reading stops at the
    // end of the bytes.
    for (int32_t i = 0; ok && i < n && i < kMaxSavedCameraId; ++i) {
        if (ReadS32(b, &ok) == 0) continue;
        auto* c = new CCamera();
        c->DeSerialize(b, &ok);
        if (!ok || c->m_id < 0 || c->m_id >= kMaxSavedCameraId) {
            delete c;
            continue;
        }
        // The id in the record picks the slot, not the loop position, so a repeated id replaces
        // the camera loaded earlier.
        AddCameraToList(c, c->m_id);
    }
    return true;
}

namespace {

// Camera scripts that are methods stay alive while their camera lives.
void CameraScriptRoots(void (*add)(ZZObjectBase* root)) {
    for (int32_t i = 0; i < g_CM.Capacity(); ++i) {
        const CCamera* c = g_CM.Slot(i);
        if (c == nullptr) continue;
        for (const RValue* v : {&c->m_beginScript, &c->m_endScript, &c->m_updateScript})
            if (KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr) add(v->pObj);
    }
}
// The comma expression registers the root source during static initialisation; the constant itself
// only gives that call a place to happen.
const bool kCameraRootsAdded = (GC_AddRootSource(&CameraScriptRoots), true);

}  // namespace
