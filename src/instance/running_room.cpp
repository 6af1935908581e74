/*
 * Keeps the room's instance lists by rewriting links stored in the instances themselves, so adding
 * and unlinking allocate nothing and walk nothing; only the membership test walks.
 */
#include "instance/running_room.h"

#include "instance/instance.h"

RunningRoomHooks g_RunningRoom;

void CInstanceList::Append(CInstance* instance) {
    instance->m_pNext = nullptr;
    instance->m_pPrev = m_pLast;
    if (m_pLast != nullptr)
        m_pLast->m_pNext = instance;
    else
        m_pFirst = instance;
    m_pLast = instance;
    ++m_Count;
}

void CInstanceList::Remove(CInstance* instance) {
    if (instance->m_pPrev == nullptr && m_pFirst != instance) return;  // not on this list
    if (instance->m_pPrev != nullptr)
        instance->m_pPrev->m_pNext = instance->m_pNext;
    else
        m_pFirst = instance->m_pNext;
    if (instance->m_pNext != nullptr)
        instance->m_pNext->m_pPrev = instance->m_pPrev;
    else
        m_pLast = instance->m_pPrev;
    // Clearing both links makes a second Remove of this instance stop at the first test, so the
    // count drops only once.
    instance->m_pNext = nullptr;
    instance->m_pPrev = nullptr;
    --m_Count;
}

bool CInstanceList::Contains(const CInstance* instance) const {
    for (const CInstance* i = m_pFirst; i != nullptr; i = i->m_pNext)
        if (i == instance) return true;
    return false;
}
