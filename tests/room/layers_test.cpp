// The layer manager: depth order, pools and ids, elements, instances on layers,
// deferred deletion and UI layers between rooms.
#include "layer_fixture.h"

#include "vm/error.h"

namespace {

// Turns a list of layers into their ids in the same order, so that one comparison checks both
// which layers are in the list and how they are sorted.
std::vector<int32_t> Ids(const std::vector<CLayer*>& layers) {
    std::vector<int32_t> ids;
    for (CLayer* l : layers) ids.push_back(l->m_id);
    return ids;
}

// The four layers are added out of order on purpose: depths 100, 50, 100 and a type 2 layer of 500
// must end up as UI, B, A, C. Room layers sort by ascending depth, and a tie keeps the order of
// insertion.
TEST_F(LayerTest, ActiveListKeepsDepthOrderWithUILayersInFront) {
    CLayer* a = CLayerManager::AddLayer(room.get(), 100, "A", 1);
    CLayer* b = CLayerManager::AddLayer(room.get(), 50, "B", 1);
    CLayer* c = CLayerManager::AddLayer(room.get(), 100, "C", 1);  // same depth as A: after it
    CLayer* ui = CLayerManager::AddLayer(room.get(), 500, "UI", 2);  // deeper, yet before every room layer
    EXPECT_EQ(Ids(Layers()), (std::vector<int32_t>{ui->m_id, b->m_id, a->m_id, c->m_id}));
    EXPECT_EQ(room->m_Layers.m_Count, 4);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), c->m_id), c);
    EXPECT_EQ(CLayerManager::GetLayerFromName(room.get(), "c"), c);  // case ignored
    // A and C both have depth 100; the lookup returns A because it comes first in the list. A
    // depth between two layers, such as 75, finds nothing rather than the nearest layer.
    EXPECT_EQ(CLayerManager::GetLayerWithDepth(room.get(), 100, false), a);
    EXPECT_EQ(CLayerManager::GetLayerWithDepth(room.get(), 75, false), nullptr);

    // Moving to a smaller depth goes before layers of that depth; to a greater one, after them.
    CLayerManager::ChangeLayerDepth(room.get(), c, 50, false);
    EXPECT_EQ(Ids(Layers()), (std::vector<int32_t>{ui->m_id, c->m_id, b->m_id, a->m_id}));
    // C returns from 50 to 100 and lands behind A, which has the same depth. Together with the
    // move before it, this shows that the direction of a move decides on which side of an equal
    // depth the layer is placed.
    CLayerManager::ChangeLayerDepth(room.get(), c, 100, false);
    EXPECT_EQ(Ids(Layers()), (std::vector<int32_t>{ui->m_id, b->m_id, a->m_id, c->m_id}));
    CLayerManager::ChangeLayerDepth(room.get(), b, 1000, false);
    EXPECT_EQ(Ids(Layers()), (std::vector<int32_t>{ui->m_id, a->m_id, c->m_id, b->m_id}));
    CLayerManager::ChangeLayerDepth(room.get(), a, -5, false);  // already first of its kind: stays
    EXPECT_EQ(Ids(Layers()), (std::vector<int32_t>{ui->m_id, a->m_id, c->m_id, b->m_id}));
}

TEST_F(LayerTest, LayerIdsStartAboveTheWatermark) {
    // The watermark is put 1000 above the current counter, so ids that still came from the counter
    // would not match the values expected below.
    CLayerManager::SetLayerIndexWatermark(CLayerManager::m_CurrentLayerID + 1000);
    int32_t mark = CLayerManager::m_LayerIDWatermark;
    // A layer may be added without a name; its name pointer then stays null instead of pointing to
    // an empty string.
    CLayer* a = CLayerManager::AddLayer(room.get(), 0, nullptr, 1);
    CLayer* b = CLayerManager::AddDynamicLayer(room.get(), 0);
    EXPECT_EQ(a->m_id, mark + 1);
    EXPECT_EQ(b->m_id, mark + 2);
    EXPECT_TRUE(b->m_dynamic);
    EXPECT_EQ(a->m_pName, nullptr);
}

TEST_F(LayerTest, PoolsGrowByDoublingCountsAndReuseTheLastFreed) {
    auto& pool = CLayerManager::m_SpriteElementPool;
    // The pool is static and outlives a single test, so its state here depends on what ran before.
    // The test therefore reads the starting counts and checks changes against them, not fixed
    // numbers.
    const int64_t allocated = pool.m_Allocated;
    const int32_t grow = pool.m_GrowCount;
    const int32_t free = pool.m_Free.m_Count;
    std::vector<CLayerSpriteElement*> taken;
    for (int32_t i = 0; i < free; ++i) taken.push_back(CLayerManager::GetNewSpriteElement());
    EXPECT_EQ(pool.m_Allocated, allocated);  // the free items served every request
    // The free list is now empty, so this request makes the pool allocate a whole batch. With a
    // grow count of 8, for example, 8 items are added and the next batch is set to 16.
    taken.push_back(CLayerManager::GetNewSpriteElement());
    EXPECT_EQ(pool.m_Allocated, allocated + grow);
    EXPECT_EQ(pool.m_GrowCount, grow * 2);
    // Counting starts at 1 because the request above already took one item of the new batch. The
    // remaining grow - 1 items must be served without another allocation.
    for (int32_t i = 1; i < grow; ++i) taken.push_back(CLayerManager::GetNewSpriteElement());
    EXPECT_EQ(pool.m_Allocated, allocated + grow);
    // The batch is used up, so the doubled count applies: the total growth is now grow + 2 * grow,
    // or 24 items for a starting count of 8.
    taken.push_back(CLayerManager::GetNewSpriteElement());
    EXPECT_EQ(pool.m_Allocated, allocated + grow + grow * 2);
    EXPECT_EQ(pool.m_GrowCount, grow * 4);

    // A returned item is reset to the defaults and is the next one handed out.
    CLayerSpriteElement* last = taken.back();
    last->m_spriteIndex = 7;
    last->m_imageScaleX = 3.0f;
    last->m_pClipRect = static_cast<float*>(MemoryManager::Alloc(16, __FILE__, __LINE__, true));
    // The element leaves the list before it is freed; otherwise the loop at the end would return
    // the same element to the pool twice.
    taken.pop_back();
    CLayerManager::FreeElement(last);
    CLayerSpriteElement* again = CLayerManager::GetNewSpriteElement();
    EXPECT_EQ(again, last);
    EXPECT_EQ(again->m_spriteIndex, -1);
    EXPECT_EQ(again->m_imageScaleX, 1.0f);
    EXPECT_EQ(again->m_pClipRect, nullptr);
    EXPECT_EQ(again->m_type, eLayerElementType_Sprite);
    taken.push_back(again);
    // These elements were never added to a layer, so the fixture's clean-up of layers would not
    // reach them and the test has to return them itself.
    for (auto* e : taken) CLayerManager::FreeElement(e);
}

TEST_F(LayerTest, ElementIdsComeFromOneCounterThatNeverResets) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "L", 1);
    // A sprite and a text element are added in turn to show that different kinds draw their ids
    // from the same counter.
    int32_t first = CLayerManager::AddNewElement(room.get(), layer, CLayerManager::GetNewSpriteElement(), false);
    int32_t second = CLayerManager::AddNewElement(room.get(), layer, CLayerManager::GetNewTextElement(), false);
    EXPECT_EQ(second, first + 1);
    CLayerManager::Init();  // a restart of the game
    CLayerManager::CleanRoomLayers(room.get());
    // The clean-up took the first layer out of the room, so the variable is set to a new layer
    // before more elements are added.
    layer = CLayerManager::AddLayer(room.get(), 0, "L", 1);
    int32_t third = CLayerManager::AddNewElement(room.get(), layer, CLayerManager::GetNewSpriteElement(), false);
    EXPECT_EQ(third, second + 1);
    CLayer* found = nullptr;
    EXPECT_NE(CLayerManager::GetElementFromID(room.get(), third, &found), nullptr);
    EXPECT_EQ(found, layer);
    EXPECT_EQ(room->m_pLastElementLookup->m_id, third);  // cached
    // The variable still holds the layer of the successful lookup, so the null checked next proves
    // that a failed lookup writes its output too.
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), first, &found), nullptr);
    EXPECT_EQ(found, nullptr);
}

TEST_F(LayerTest, AddingElementsFollowsTheRoomAndUILayerRules) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "L", 1);
    CInstance* active = MakeInstance(100001, 0);
    CInstance* inactive = MakeInstance(100002, 0);
    CLayerManager::AddInstanceToLayer(room.get(), layer, inactive);
    inactive->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    // The instance was added while active, so setting the flag alone does not move its element.
    // This call makes the manager put it in the place of a deactivated instance.
    CLayerManager::UpdateInstanceActivation(room.get(), inactive);
    CLayerManager::AddInstanceToLayer(room.get(), layer, active);
    auto* sprite = CLayerManager::GetNewSpriteElement();
    // The order of insertion was the deactivated instance, the active one, then the sprite. The
    // list expected below differs from it, so plain appending would fail the test.
    CLayerManager::AddNewElement(room.get(), layer, sprite, false);
    // Active instances lead, then the other elements, deactivated instances last.
    auto elements = Elements(layer);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(elements[0])->m_pInstance, active);
    EXPECT_EQ(elements[1], sprite);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(elements[2])->m_pInstance, inactive);

    CLayer* ui = CLayerManager::AddLayer(room.get(), 0, "UI", 2);
    int orders[] = {1, 5, 3, 5};
    std::vector<CLayerElementBase*> added;
    for (int o : orders) {
        auto* e = CLayerManager::GetNewTextElement();
        // The order value has to be set before the element is added, because the place in a UI
        // layer's list is chosen from it on insertion.
        e->m_order = o;
        CLayerManager::AddNewElement(room.get(), ui, e, false);
        added.push_back(e);
    }
    // Descending order, ties in insertion order.
    EXPECT_EQ(Elements(ui), (std::vector<CLayerElementBase*>{added[1], added[3], added[2], added[0]}));
}

TEST_F(LayerTest, InstancesFollowTheirDepth) {
    // The fraction shows the cut to a whole number: 10.7 becomes 10 for the layer's depth and is
    // also written back to the instance.
    CInstance* inst = MakeInstance(100001, 10.7f);
    CLayerManager::AddInstance(room.get(), inst);
    CLayer* dyn = CLayerManager::GetLayerFromID(room.get(), inst->m_nLayerID);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->m_dynamic);
    EXPECT_EQ(dyn->m_depth, 10);
    EXPECT_EQ(inst->i_depth, 10.0f);
    EXPECT_NE(inst->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(room.get(), inst->m_ID), dyn->m_id);

    // Alone on its dynamic layer, a change under 20 moves the layer.
    inst->i_depth = 25.0f;
    // The change from 10 to 25 is 15. The instance keeps its layer id while the layer itself takes
    // the new depth.
    CLayerManager::ChangeInstanceDepth(room.get(), inst);
    EXPECT_EQ(inst->m_nLayerID, dyn->m_id);
    EXPECT_EQ(dyn->m_depth, 25);

    // A dynamic layer of the new depth already exists: the two merge and the old one is pooled.
    CInstance* other = MakeInstance(100002, 30.0f);
    CLayerManager::AddInstance(room.get(), other);
    CLayer* target = CLayerManager::GetLayerFromID(room.get(), other->m_nLayerID);
    inst->i_depth = 30.0f;
    // From 25 to 30 is a change of 5, small enough to move the layer, but that would leave two
    // dynamic layers at depth 30. The instance joins the existing one instead.
    CLayerManager::ChangeInstanceDepth(room.get(), inst);
    EXPECT_EQ(inst->m_nLayerID, target->m_id);
    EXPECT_EQ(target->m_elements.m_Count, 2);
    // Should both variables name the same layer, the lookup uses -99, an id no layer here was
    // given, so the check does not fail on a layer that is rightly present.
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), dyn->m_id == target->m_id ? -99 : dyn->m_id), nullptr);
    EXPECT_EQ(room->m_Layers.m_Count, 1);

    // A change of 20 or more leaves the layer for the dynamic layer of the new depth.
    other->i_depth = 100.0f;
    // The change from 30 to 100 is 70. The other instance stays behind, which is why the old layer
    // must still hold one element at depth 30.
    CLayerManager::ChangeInstanceDepth(room.get(), other);
    CLayer* deep = CLayerManager::GetLayerFromID(room.get(), other->m_nLayerID);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->m_depth, 100);
    EXPECT_EQ(target->m_elements.m_Count, 1);

    // Removing the instance drops the emptied dynamic layer.
    CLayerManager::RemoveInstance(room.get(), other);
    EXPECT_EQ(other->m_nLayerID, -1);
    EXPECT_EQ(other->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(CLayerManager::GetLayerWithDepth(room.get(), 100, false), nullptr);
}

// The UI layer of depth 1000 stands at the head of the list. A search that stopped at the first
// layer deeper than 10 would end there, miss the dynamic layer and create a second one for the
// other instance.
TEST_F(LayerTest, DepthLookupsLookPastUILayersAtTheFront) {
    CLayerManager::AddLayer(room.get(), 1000, "UI", 2);
    CInstance* a = MakeInstance(100001, 10.0f);
    CInstance* b = MakeInstance(100002, 10.0f);
    CLayerManager::AddInstance(room.get(), a);
    CLayerManager::AddInstance(room.get(), b);
    EXPECT_EQ(a->m_nLayerID, b->m_nLayerID);  // one dynamic layer of depth 10, found again
    EXPECT_EQ(room->m_Layers.m_Count, 2);
}

TEST_F(LayerTest, InstanceLeavesANamedLayerThatStaysEmpty) {
    CLayer* named = CLayerManager::AddLayer(room.get(), 100, "Instances", 1);
    CInstance* inst = MakeInstance(100001, 100.0f);
    CLayerManager::AddInstanceToLayer(room.get(), named, inst);
    inst->i_depth = 95.0f;
    // The change is 5, yet the layer does not move with its instance as a dynamic one would. A
    // layer made by AddLayer keeps its depth, and it is not dropped when its last element leaves.
    CLayerManager::ChangeInstanceDepth(room.get(), inst);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), named->m_id), named);
    EXPECT_EQ(named->m_elements.m_Count, 0);
    CLayer* now = CLayerManager::GetLayerFromID(room.get(), inst->m_nLayerID);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->m_dynamic);
    EXPECT_EQ(now->m_depth, 95);
    EXPECT_EQ(inst->i_depth, 95.0f);
}

TEST_F(LayerTest, AddingAnInstanceTwiceWarnsAndChangesNothing) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "L", 1);
    CInstance* inst = MakeInstance(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), layer, inst);
    inst->m_Instflags &= ~INSTANCE_FLAG_ON_LAYER;  // pretend it left, while its element still holds it
    // The capture must exist before the call, since it collects lines only from its construction
    // on.
    ErrorCapture capture;
    CLayerManager::AddInstanceToLayer(room.get(), layer, inst);
    EXPECT_EQ(layer->m_elements.m_Count, 1);
    EXPECT_NE(capture.Text().find("Attempting to add instance 100001 multiple times to a layer"), std::string::npos);
}

TEST_F(LayerTest, DeletionIsDeferredToTheListUpdate) {
    CLayer* dyn = CLayerManager::AddDynamicLayer(room.get(), 7);
    CLayer* fixed = CLayerManager::AddLayer(room.get(), 8, "F", 1);
    auto* a = CLayerManager::GetNewSpriteElement();
    auto* b = CLayerManager::GetNewTilemapElement();
    // The ids are kept because the lookups after the deletion need them once the elements
    // themselves have been released.
    int32_t ida = CLayerManager::AddNewElement(room.get(), dyn, a, false);
    int32_t idb = CLayerManager::AddNewElement(room.get(), fixed, b, false);
    CLayerManager::QueueElementForDeletion(a);
    CLayerManager::QueueElementForDeletion(b);
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), ida), a);  // still there, marked
    // The mark is a bit added to the type, so a direct comparison of the type fails for a queued
    // element. Kind() gives the type without the mark.
    EXPECT_EQ(a->m_type, eLayerElementType_Sprite | kLayerElementDeleteMark);
    EXPECT_EQ(a->Kind(), eLayerElementType_Sprite);
    // The two layers differ only in how they were made: both lose their single element here, but
    // just the dynamic one is removed along with it.
    CLayerManager::ProcessDeletedElements(room.get());
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), ida), nullptr);
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), idb), nullptr);
    EXPECT_TRUE(g_LayerElementDeletedList.empty());
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), dyn->m_id), nullptr);   // dynamic and empty: gone
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), fixed->m_id), fixed);  // stays, empty
}

TEST_F(LayerTest, RemovingALayerDestroysItsInstancesAndAnUnknownKindIsAScriptError) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "L", 1);
    auto* odd = CLayerManager::GetNewSpriteElement();
    CLayerManager::AddNewElement(room.get(), layer, odd, false);
    odd->m_type = 12;  // damaged kind
    aborterror = false;
    Display_Error_Occurred = false;
    ErrorCapture capture;
    CLayerManager::RemoveElement(room.get(), layer, odd, false, false);
    EXPECT_NE(capture.Text().find("Trying to remove layer element of unknown type: 12"), std::string::npos);
    EXPECT_EQ(layer->m_elements.m_Count, 1);  // stays in the list
    // An element of unknown kind is refused and stays linked, so the real kind is put back before
    // the whole layer is removed.
    odd->m_type = eLayerElementType_Sprite;
    aborterror = false;
    Display_Error_Occurred = false;
    CLayerManager::RemoveLayer(room.get(), layer->m_id);
    EXPECT_EQ(room->m_Layers.m_Count, 0);
}

TEST_F(LayerTest, UILayersSurviveARoomChangeWithTheirElements) {
    // Type 4 is kept between rooms like a UI layer, and an instance on it carries a flag of its
    // own besides the general UI flag.
    CLayer* ui = CLayerManager::AddLayer(room.get(), 0, "UI", 4);
    CLayer* plain = CLayerManager::AddLayer(room.get(), 0, "Plain", 1);
    int32_t uiElement = CLayerManager::AddNewElement(room.get(), ui, CLayerManager::GetNewTextElement(), false);
    int32_t plainElement = CLayerManager::AddNewElement(room.get(), plain, CLayerManager::GetNewTextElement(), false);
    CInstance* inst = MakeInstance(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), ui, inst);
    EXPECT_NE(inst->m_Instflags & INSTANCE_FLAG_UI_LAYER, 0u);
    EXPECT_NE(inst->m_Instflags & INSTANCE_FLAG_UI_LAYER_KIND4, 0u);

    // Cleaning treats the two layers differently: the plain one is released with its text element,
    // while the UI layer is moved whole to the list of layers in transition.
    CLayerManager::CleanRoomLayers(room.get());
    EXPECT_EQ(room->m_Layers.m_Count, 0);
    EXPECT_EQ(g_TransitioningUILayers.m_Count, 1);

    auto next = std::make_unique<CRoom>();
    CLayerManager::RestoreUILayers(next.get());
    // The same layer object is linked into the next room, so pointers and ids taken before the
    // change stay valid.
    EXPECT_EQ(CLayerManager::GetLayerFromID(next.get(), ui->m_id), ui);
    EXPECT_NE(CLayerManager::GetElementFromID(next.get(), uiElement), nullptr);
    EXPECT_EQ(CLayerManager::GetElementFromID(next.get(), plainElement), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(next.get(), inst->m_ID), ui->m_id);
    // The fixture cleans just its own room, so this one is cleaned before it is destroyed. Its UI
    // layer goes back to the transition list, which the fixture's TearDown empties.
    CLayerManager::CleanRoomLayers(next.get());
}

}  // namespace
