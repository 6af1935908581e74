// A room as the instance code sees it: its lists of active and deactivated
// instances. Views, layers, the room record and the room's other state arrive
// with the room subsystem.
#pragma once

#include <cstdint>

class CInstance;

// An intrusive doubly linked list of instances through their next and previous
// links; an instance is on at most one such list at a time.
struct CInstanceList {
    CInstance* m_pFirst = nullptr;
    CInstance* m_pLast = nullptr;
    int32_t m_Count = 0;

    // Appends at the tail.
    void Append(CInstance* instance);
    // Unlinks the instance, which must be on this list.
    void Remove(CInstance* instance);
};

class CRoom {
public:
    // Puts the instance into the room: appended to the active list and entered
    // into the id table.
    void AddInstance(CInstance* instance);

    CInstanceList m_Active;
    CInstanceList m_Deactive;
};
