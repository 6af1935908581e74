// A small world for the instance tests: three objects, a running room, sprite
// geometry, and object events that record what ran.
#pragma once

#include "error_capture.h"
#include "test_sprites.h"

#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/collision.h"
#include "instance/instance_hooks.h"
#include "instance/instance_lifecycle.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "runner/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace instfix {

// Object indices of the test world.
enum : int32_t { kSolid = 0, kPlain = 1, kOther = 2 };

// "<type>:<id>" for every event that ran, in order.
inline std::vector<std::string>& EventLog() {
    // As a static local of an inline function, this is one log for the whole test program, so
    // SetUp has to empty it before each test.
    static std::vector<std::string> log;
    return log;
}
inline void LogEvent(CInstance* self, int32_t type) {
    std::string entry = std::to_string(type) + ":" + std::to_string(self->m_ID);
    // The sign tells whether the created flag was already set when the event ran. One creation
    // with id 100501 logs "14:100501-" and then "0:100501+".
    if (type == EVENT_CREATE || type == EVENT_PRE_CREATE)
        entry += (self->m_Instflags & INSTANCE_FLAG_CREATED) != 0 ? "+" : "-";
    EventLog().push_back(entry);
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        EventLog().clear();
        const char* const names[] = {"obj_solid", "obj_plain", "obj_other"};
        // Matched to names by position, so both arrays must keep the order of kSolid, kPlain and
        // kOther.
        const uint32_t flags[] = {OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE | 16, OBJECT_FLAG_PERSISTENT | 16, 18};
        for (int i = 0; i < 3; ++i) {
            auto* object = new CObjectVQ(i);
            object->SetName(names[i]);
            object->m_Flags = flags[i];
            g_ObjectHash.Insert(object);
        }
        PatchParents();
        m_savedRoom = Run_Room;
        Run_Room = &m_room;
        m_savedMaxId = room_maxid;
        // Ids are handed out from room_maxid + 1, so the first instance a test creates is 100001.
        room_maxid = 100000;
        m_savedCompat = g_Collision_Compatibility_Mode;
        g_Collision_Compatibility_Mode = false;
        // A handler receives only the two instances, not the event type, so each lambda passes its
        // number as a literal. LogEvent compares that number with the event constants.
        for (int32_t object : {kSolid, kPlain, kOther}) {
            Event_SetHandler(object, EVENT_PRE_CREATE, 0, [](CInstance* s, CInstance*) { LogEvent(s, 14); });
            Event_SetHandler(object, EVENT_CREATE, 0, [](CInstance* s, CInstance*) { LogEvent(s, 0); });
            Event_SetHandler(object, EVENT_DESTROY, 0, [](CInstance* s, CInstance*) { LogEvent(s, 1); });
            Event_SetHandler(object, EVENT_CLEANUP, 0, [](CInstance* s, CInstance*) { LogEvent(s, 12); });
        }
        // spr_box (0): 32x32, box 0..31, origin 0; spr_three (1): 3 frames, origin
        // (16, 8), box 4..27 x 2..13; spr_two (2): 2 frames, per-pixel mask.
        ClearTestSprites();
        PutTestSprite(0, TestSpriteSpec{1, 32, 32, 0, 0, 0, 0, 31, 31, 0});
        PutTestSprite(1, TestSpriteSpec{3, 32, 16, 16, 8, 4, 2, 27, 13, 0});
        PutTestSprite(2, TestSpriteSpec{2, 8, 8, 0, 0, 0, 0, 7, 7, 1});
        Instance_ClearLayers();
    }

    void TearDown() override {
        // Deleting while walking would lose the next pointer, so the loop unlinks the head and
        // starts again from the new head until the list is empty.
        for (CInstanceList* list : {&m_room.m_Active, &m_room.m_Deactive})
            while (list->m_pFirst != nullptr) {
                CInstance* inst = list->m_pFirst;
                list->Remove(inst);
                delete inst;
            }
        // Instances point to their objects through m_pObject, so they are deleted while
        // g_ObjectHash still holds those objects.
        for (CInstance* inst : m_loose) delete inst;
        m_loose.clear();
        // A test may end with activations or object changes still pending. Clearing these globals
        // keeps pointers to the deleted instances out of the next test.
        g_InstanceChangeArray.clear();
        g_InstanceActivateDeactive.clear();
        g_InstanceChangeDepth.clear();
        g_CollisionDirtyList.clear();
        Event_ClearHandlers();
        g_ObjectHash.Clear();
        ClearTestSprites();
        Instance_ClearLayers();
        Run_Room = m_savedRoom;
        room_maxid = m_savedMaxId;
        g_Collision_Compatibility_Mode = m_savedCompat;
        // Instance_DestroyWithEvents raises this count, and tests compare it with exact values.
        CInstance::ms_markedCount = 0;
        ResetShownErrors();
    }

    // An instance the test owns, outside the room.
    CInstance* Loose(float x, float y, int32_t id, int32_t objectIndex) {
        // No events run and room_maxid is not used: the caller picks an id that must not clash
        // with created ones.
        auto* inst = new CInstance(x, y, id, objectIndex, true);
        m_loose.push_back(inst);
        return inst;
    }
    // Logs pre-create and create, and returns nullptr for an unknown object index. TearDown
    // deletes the instance only while the room still lists it.
    CInstance* Create(int32_t objectIndex, float x = 0, float y = 0) {
        return Instance_CreateWithEvents(&m_room, x, y, objectIndex);
    }

    CRoom m_room;
    std::vector<CInstance*> m_loose;

private:
    CRoom* m_savedRoom = nullptr;
    int32_t m_savedMaxId = 0;
    bool m_savedCompat = false;
};

inline bool Holds(const std::vector<CInstance*>& list, const CInstance* inst) {
    for (const CInstance* i : list)
        if (i == inst) return true;
    return false;
}

}  // namespace instfix
