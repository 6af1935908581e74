// The camera and view built-ins.
#include "core/arguments.h"
#include "core/array.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "graphics/device.h"
#include "graphics/pixel_read.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/function_registry.h"

#include <cmath>
#include <string>

namespace {

// Implements the script functions that create, change and query cameras and the views of the
// running room. Many camera handlers go through Camera(), which presets the result to -1, checks
// the argument count and looks the camera up in g_CM. Changes to position, size or angle only mark
// the view dirty, and the matrices are rebuilt with BuildView when a matrix is next read or set.
// View handlers pick a view of Run_Room through View() and do no count check of their own. The
// handlers reach scripts through kCameraFunctions, which SetupVQLFunctions registers row by row.
#define VQ_CAMERA_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Releases what the result held before the kind is overwritten; afterwards the old kind would be
// lost and the old value could no longer be released properly.
void Number(RValue& r, double d) {
    FREE_RValue(&r);
    r.kind = VALUE_REAL;
    r.val = d;
}
// Same order as Number: release first, then store the type and index packed into one 64-bit value.
void Ref(RValue& r, uint32_t type, int32_t index) {
    FREE_RValue(&r);
    r.kind = VALUE_REF;
    r.v64 = MakeRef(type, index);
}

// The count check every camera function makes; false after the error.
bool Count(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    ZZError("%s() - wrong number of arguments", name);
    return false;
}

// The camera named by argument 0 after the count check; null when either fails.
CCamera* Camera(RValue& result, int argc, RValue* args, int wanted, const char* name) {
    // Set before any check, so a handler that stops early, or a setter that never touches the
    // result again, returns -1.
    Number(result, -1);
    if (!Count(argc, wanted, name)) return nullptr;
    // Argument 0 is read only after the count check has shown that it is there.
    return g_CM.GetCamera(ZZGetInt32(args, 0));
}

VQ_CAMERA_BUILTIN(F_CameraCreate) {
    Number(result, -1);
    if (argc != 0) {
        ZZError("camera_create() - doesn't take any arguments");
        return;
    }
    Number(result, g_CM.CreateCamera()->GetID());
}

// Takes four to ten arguments: x, y, width, height, then optionally angle, target, horizontal and
// vertical speed, and horizontal and vertical border. Too few arguments give -1 and create no
// camera.
VQ_CAMERA_BUILTIN(F_CameraCreateView) {
    Number(result, -1);
    if (argc < 4) {
        ZZError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = g_CM.CreateCamera();
    Number(result, c->GetID());
    c->m_viewX = ZZGetFloat(args, 0), c->m_viewY = ZZGetFloat(args, 1);
    c->m_viewW = ZZGetFloat(args, 2), c->m_viewH = ZZGetFloat(args, 3);
    // Default for calls that leave the speeds out; arguments 6 and 7 replace it below.
    c->m_speedX = c->m_speedY = -1.0f;
    // The optional arguments are positional, so a later one can be given only together with those
    // before it. A call with six sets angle and target and leaves the borders as CreateCamera made
    // them.
    if (argc > 4) c->m_angle = ZZGetFloat(args, 4);
    if (argc > 5) c->m_target = ZZGetInt32(args, 5);
    if (argc > 6) c->m_speedX = ZZGetFloat(args, 6);
    if (argc > 7) c->m_speedY = ZZGetFloat(args, 7);
    if (argc > 8) c->m_borderX = ZZGetFloat(args, 8);
    if (argc > 9) c->m_borderY = ZZGetFloat(args, 9);
    // Built at once, after the last field is in place, instead of being marked dirty for later.
    c->BuildView();
}

// The id comes from the camera that was found, so an unknown one never reaches DestroyCamera. The
// result is -1 on success too.
VQ_CAMERA_BUILTIN(F_CameraDestroy) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_destroy"); c != nullptr) g_CM.DestroyCamera(c->GetID());
}

VQ_CAMERA_BUILTIN(F_CameraApply) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_apply"); c != nullptr) {
        c->ApplyMatrices();
        g_CM.SetActiveCamera(c->GetID());
    }
}

// Argument 0 is the destination and argument 1 the source. Both must exist and differ, otherwise
// an error is raised and nothing is copied.
VQ_CAMERA_BUILTIN(F_CameraCopyTransforms) {
    Number(result, -1);
    if (!Count(argc, 2, "camera_copy_transforms")) return;
    CCamera* d = g_CM.GetCamera(ZZGetInt32(args, 0));
    CCamera* s = g_CM.GetCamera(ZZGetInt32(args, 1));
    if (d == nullptr) {
        ZZError("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    if (s == nullptr) {
        ZZError("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    if (d == s) {
        ZZError("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    // Copies the view rectangle, speeds, borders, angle and both matrices. The target and the
    // three scripts of the destination stay as they were.
    d->m_viewX = s->m_viewX, d->m_viewY = s->m_viewY, d->m_viewW = s->m_viewW, d->m_viewH = s->m_viewH;
    d->m_speedX = s->m_speedX, d->m_speedY = s->m_speedY, d->m_borderX = s->m_borderX, d->m_borderY = s->m_borderY;
    d->m_angle = s->m_angle;
    d->SetViewMat(s->GetViewMat());
    d->SetProjMat(s->GetProjMat());
}

VQ_CAMERA_BUILTIN(F_CameraGetActive) {
    const CCamera* c = g_CM.GetActiveCamera();
    Number(result, c != nullptr ? c->GetID() : -1);
}

// Looks the stored id up again instead of returning it directly, so a default that no longer
// resolves to a camera gives -1.
VQ_CAMERA_BUILTIN(F_CameraGetDefault) {
    const CCamera* c = g_CM.GetCamera(g_DefaultCameraID);
    Number(result, c != nullptr ? c->GetID() : -1);
}

VQ_CAMERA_BUILTIN(F_CameraSetDefault) {
    if (argc < 1) return;
    const int32_t id = ZZGetInt32(args, 0);
    // An id without a camera is ignored silently and the previous default stays.
    if (g_CM.GetCamera(id) != nullptr) g_DefaultCameraID = id;
}

// Shared body of the view and projection setters: checks the camera and the array, reads 16
// numbers and stores them in the matrix chosen by projection. Nothing on the camera changes until
// all checks have passed.
void SetMatrix(RValue& result, int argc, RValue* args, const char* name, bool projection) {
    CCamera* c = Camera(result, argc, args, 2, name);
    if (c == nullptr) return;
    const RValue& a = args[1];
    // A value that isn't an array becomes null here and so ends in the same error as an empty
    // array.
    RefDynamicArrayOfRValue* arr = KindOf(a) == VALUE_ARRAY ? a.pRefArray : nullptr;
    if (arr == nullptr || Array_GetLength(arr) == 0) {
        ZZError("camera_set_view_mat() - array invalid (has it been created properly?)");
        return;
    }
    if (Array_GetLength(arr) != 16) {
        ZZError("camera_set_view_mat() - must be 16 entries in array");
        return;
    }
    zzMatrix m;
    // Each entry is passed as if it were a one-element argument list, hence index 0, so it gets
    // the same number conversion as a normal argument.
    for (int i = 0; i < 16; ++i) m.m[i] = ZZGetFloat(Array_GetEntry(arr, i), 0);
    // A pending rebuild is run before the new matrix is stored. Left for later, it would run
    // afterwards and could replace what the script has just set.
    if (c->IsViewDirty()) c->BuildView();
    if (projection)
        c->SetProjMat(m);
    else
        c->SetViewMat(m);
}

VQ_CAMERA_BUILTIN(F_CameraSetViewMat) { SetMatrix(result, argc, args, "camera_set_view_mat", false); }
VQ_CAMERA_BUILTIN(F_CameraSetProjMat) { SetMatrix(result, argc, args, "camera_set_proj_mat", true); }

VQ_CAMERA_BUILTIN(F_CameraSetUpdateScript) {
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_update_script")) c->SetUpdateScript(args[1]);
}
VQ_CAMERA_BUILTIN(F_CameraSetBeginScript) {
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_begin_script")) c->SetBeginScript(args[1]);
}
VQ_CAMERA_BUILTIN(F_CameraSetEndScript) {
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_end_script")) c->SetEndScript(args[1]);
}

// Stores the new position and marks the view dirty, so several changes in a row cost one rebuild
// when a matrix is next asked for.
VQ_CAMERA_BUILTIN(F_CameraSetViewPos) {
    if (CCamera* c = Camera(result, argc, args, 3, "camera_set_view_pos")) {
        c->m_viewX = ZZGetFloat(args, 1), c->m_viewY = ZZGetFloat(args, 2);
        c->SetViewDirty(true);
    }
}
VQ_CAMERA_BUILTIN(F_CameraSetViewSize) {
    if (CCamera* c = Camera(result, argc, args, 3, "camera_set_view_size")) {
        c->m_viewW = ZZGetFloat(args, 1), c->m_viewH = ZZGetFloat(args, 2);
        c->SetViewDirty(true);
    }
}
// Speed isn't followed by a dirty mark, unlike position, size and angle; the same goes for border
// and target.
VQ_CAMERA_BUILTIN(F_CameraSetViewSpeed) {
    if (CCamera* c = Camera(result, argc, args, 3, "camera_set_view_speed"))
        c->m_speedX = ZZGetFloat(args, 1), c->m_speedY = ZZGetFloat(args, 2);
}
VQ_CAMERA_BUILTIN(F_CameraSetViewBorder) {
    if (CCamera* c = Camera(result, argc, args, 3, "camera_set_view_border"))
        c->m_borderX = ZZGetFloat(args, 1), c->m_borderY = ZZGetFloat(args, 2);
}
VQ_CAMERA_BUILTIN(F_CameraSetViewAngle) {
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_view_angle")) {
        c->m_angle = ZZGetFloat(args, 1);
        c->SetViewDirty(true);
    }
}
VQ_CAMERA_BUILTIN(F_CameraSetViewTarget) {
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_view_target")) c->m_target = ZZGetInt32(args, 1);
}

// Widens the 16 floats to doubles for CreateArray and replaces the -1 that Camera() left in the
// result.
void MatrixResult(RValue& result, const zzMatrix& m) {
    double values[16];
    for (int i = 0; i < 16; ++i) values[i] = m.m[i];
    FREE_RValue(&result);
    CreateArray(result, 16, values);
}

VQ_CAMERA_BUILTIN(F_CameraGetViewMat) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_view_mat")) {
        // Applies pending changes first, so a script that moves the camera and reads the matrix
        // straight away sees the move.
        if (c->IsViewDirty()) c->BuildView();
        MatrixResult(result, c->GetViewMat());
    }
}
VQ_CAMERA_BUILTIN(F_CameraGetProjMat) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_proj_mat")) {
        if (c->IsViewDirty()) c->BuildView();
        // A copy, so the flip below changes only what the script receives and not the camera's own
        // matrix.
        zzMatrix p = c->GetProjMat();
        if (g_RenderTargetActive != -1) {
            zzMatrix flip = zzMatrix::Identity();
            // Element 5 is the y entry on the diagonal, so with a render target active the y axis
            // is mirrored: a y scale of 2 is returned as -2.
            flip.m[5] = -1.0f;
            // The source is read from the camera again, because p is the destination and shouldn't
            // also be an input.
            zzMatrix::Multiply(&p, &c->GetProjMat(), &flip);
        }
        MatrixResult(result, p);
    }
}

// The result is released before the copy, so it must not be the same object as the stored script.
void ScriptResult(RValue& result, const RValue& script) {
    FREE_RValue(&result);
    COPY_RValue(&result, &script);
}
VQ_CAMERA_BUILTIN(F_CameraGetUpdateScript) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_update_script")) ScriptResult(result, c->m_updateScript);
}
VQ_CAMERA_BUILTIN(F_CameraGetBeginScript) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_begin_script")) ScriptResult(result, c->m_beginScript);
}
VQ_CAMERA_BUILTIN(F_CameraGetEndScript) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_end_script")) ScriptResult(result, c->m_endScript);
}

// One getter body for all float fields, with the member and the name used in error messages fixed
// at compile time.
template <float CCamera::*Field, const char* Name>
void GetField(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = Camera(result, argc, args, 1, Name)) Number(result, c->*Field);
}
// Named arrays are needed because a string literal can't be a template argument.
constexpr char kGetX[] = "camera_get_view_x", kGetY[] = "camera_get_view_y", kGetW[] = "camera_get_view_width",
               kGetH[] = "camera_get_view_height", kGetSX[] = "camera_get_view_speed_x",
               kGetSY[] = "camera_get_view_speed_y", kGetBX[] = "camera_get_view_border_x",
               kGetBY[] = "camera_get_view_border_y", kGetA[] = "camera_get_view_angle";

VQ_CAMERA_BUILTIN(F_CameraGetViewTarget) {
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_view_target")) {
        // A negative target is returned as a plain number such as -1, while 0 and above become an
        // instance reference.
        if (c->m_target < 0)
            Number(result, c->m_target);
        else
            Ref(result, REFID_INSTANCE, c->m_target);
    }
}

// ---- views of the running room ----

CRoomView* View(RValue* args) {
    // Without a running room the result is null, which each caller has to test. An index out of
    // range, such as -1, selects view 0 instead of failing.
    if (Run_Room == nullptr) return nullptr;
    int32_t i = ZZGetInt32(args, 0);
    if (i < 0 || i >= CRoom::kViews) i = 0;
    return Run_Room->m_Views[i];
}
// Reads the second argument, the new value in the setters. Under the default rounding mode halves
// go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t NearestInt(RValue* args) { return static_cast<int32_t>(std::nearbyint(ZZGetReal(args, 1))); }

VQ_CAMERA_BUILTIN(F_ViewGetCamera) {
    (void)argc;
    const CRoomView* v = View(args);
    // Gives 0 when there is no view, unlike the other number getters here, which give -1.
    Number(result, v != nullptr ? v->cameraID : 0);
}
VQ_CAMERA_BUILTIN(F_ViewGetVisible) {
    (void)argc;
    const CRoomView* v = View(args);
    // Three outcomes: -1 without a view, 1 when visible, 0 when hidden.
    Number(result, v == nullptr ? -1 : v->visible ? 1 : 0);
}
// One getter for the integer port fields; the table below instantiates it once per field.
template <int32_t CRoomView::*Field>
void ViewGetInt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CRoomView* v = View(args);
    Number(result, v != nullptr ? v->*Field : -1);
}
VQ_CAMERA_BUILTIN(F_ViewGetSurfaceId) {
    (void)argc;
    const CRoomView* v = View(args);
    // Also without a view the result is a surface reference, then with index -1.
    Ref(result, REFID_SURFACE, v != nullptr ? v->surface_id : -1);
}
// Like the other view setters, leaves the result untouched and does nothing when there is no view.
VQ_CAMERA_BUILTIN(F_ViewSetCamera) {
    (void)result, (void)argc;
    if (CRoomView* v = View(args)) v->cameraID = NearestInt(args);
}
VQ_CAMERA_BUILTIN(F_ViewSetVisible) {
    (void)result, (void)argc;
    // Rounded before the comparison, so 0.5 becomes 0 and hides the view, while 0.6 becomes 1 and
    // shows it.
    if (CRoomView* v = View(args)) v->visible = NearestInt(args) > 0;
}
template <int32_t CRoomView::*Field>
void ViewSetInt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoomView* v = View(args)) v->*Field = NearestInt(args);
}
VQ_CAMERA_BUILTIN(F_ViewSetSurfaceId) {
    (void)result, (void)argc;
    if (CRoomView* v = View(args))
        v->surface_id = ZZGetRef(args, 1, REFID_SURFACE, [](int32_t) { return true; }, true, false);
}

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    // Argument count handed to Function_Add. For camera_create_view this is the minimum of 4,
    // although its handler reads up to ten.
    int argc;
};

// Ties each script name to its handler; a handler without a row here isn't registered by
// SetupVQLFunctions. Counts should agree with the checks in the handlers, such as 3 for a camera
// and two values.
const Row kCameraFunctions[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", GetField<&CCamera::m_viewX, kGetX>, 1},
    {"camera_get_view_y", GetField<&CCamera::m_viewY, kGetY>, 1},
    {"camera_get_view_width", GetField<&CCamera::m_viewW, kGetW>, 1},
    {"camera_get_view_height", GetField<&CCamera::m_viewH, kGetH>, 1},
    {"camera_get_view_speed_x", GetField<&CCamera::m_speedX, kGetSX>, 1},
    {"camera_get_view_speed_y", GetField<&CCamera::m_speedY, kGetSY>, 1},
    {"camera_get_view_border_x", GetField<&CCamera::m_borderX, kGetBX>, 1},
    {"camera_get_view_border_y", GetField<&CCamera::m_borderY, kGetBY>, 1},
    {"camera_get_view_angle", GetField<&CCamera::m_angle, kGetA>, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", ViewGetInt<&CRoomView::xport>, 1},
    {"view_get_yport", ViewGetInt<&CRoomView::yport>, 1},
    {"view_get_wport", ViewGetInt<&CRoomView::wport>, 1},
    {"view_get_hport", ViewGetInt<&CRoomView::hport>, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", ViewSetInt<&CRoomView::xport>, 2},
    {"view_set_yport", ViewSetInt<&CRoomView::yport>, 2},
    {"view_set_wport", ViewSetInt<&CRoomView::wport>, 2},
    {"view_set_hport", ViewSetInt<&CRoomView::hport>, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};

}  // namespace

// Registers every row of the table, so a new function needs only its handler and a row, with no
// change here.
void CCameraManager::SetupVQLFunctions() {
    for (const Row& row : kCameraFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
