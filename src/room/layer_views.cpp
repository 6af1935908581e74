// The switch into a view's own space around a UI layer laid out in the view,
// and the collector's view of the script values that layers hold.
#include "core/game_globals.h"
#include "core/gc.h"
#include "graphics/device.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/views.h"

void CLayer::SetView() {
    if (m_type != 2) return;
    m_savedViewport[0] = g_ViewPortX, m_savedViewport[1] = g_ViewPortY;
    m_savedViewport[2] = g_ViewPortW, m_savedViewport[3] = g_ViewPortH;
    CCamera* camera = g_CM.GetActiveCamera();
    if (camera != nullptr) {
        camera->Begin();
        camera->ApplyMatrices();
        m_savedView[0] = camera->GetViewX(), m_savedView[1] = camera->GetViewY();
        m_savedView[2] = camera->GetViewWidth(), m_savedView[3] = camera->GetViewHeight();
    }
    if (Run_Room == nullptr || !Run_Room->m_enableViews) return;
    const CRoomView* v = Run_Room->m_Views[Current_View >= 0 && Current_View < CRoom::kViews ? Current_View : 0];
    if (v == nullptr) return;
    GR_D3D_Set_View_Port(static_cast<int32_t>(v->xport * g_DisplayScaleX), static_cast<int32_t>(v->yport * g_DisplayScaleY),
                         static_cast<int32_t>(v->wport * g_DisplayScaleX),
                         static_cast<int32_t>(v->hport * g_DisplayScaleY));
    if (camera != nullptr) UpdateCamera(0.0f, 0.0f, m_savedView[2], m_savedView[3], 0.0f, camera);
}

void CLayer::RestoreView() {
    if (m_type != 2) return;
    if (Run_Room != nullptr && Run_Room->m_enableViews)
        GR_D3D_Set_View_Port(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    CCamera* camera = g_CM.GetActiveCamera();
    if (camera == nullptr) return;
    camera->End();
    UpdateCamera(m_savedView[0], m_savedView[1], static_cast<float>(static_cast<int32_t>(m_savedView[2])),
                 static_cast<float>(static_cast<int32_t>(m_savedView[3])), 0.0f, camera);
}

namespace {

// The begin script, end script and effect value of every layer of the running
// room (and of the UI layers between rooms) stay alive while the layer does.
void AddLayerValues(const CLayer* layer, void (*add)(ZZObjectBase* root)) {
    for (const RValue* v : {&layer->m_beginScript, &layer->m_endScript, &layer->m_effect})
        if (KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr) add(v->pObj);
}

void LayerRoots(void (*add)(ZZObjectBase* root)) {
    if (Run_Room != nullptr)
        for (const CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) AddLayerValues(l, add);
    for (const CLayer* l = g_TransitioningUILayers.m_pFirst; l != nullptr; l = l->m_pNext) AddLayerValues(l, add);
}
const bool kLayerRootsAdded = (GC_AddRootSource(&LayerRoots), true);

}  // namespace
