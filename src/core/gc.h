// The generational, incremental collector of script objects.
#pragma once

#include "core/value.h"

#include <atomic>
#include <cstdint>

class ZZObjectBase;

// What the collector thread hands back to the main thread after freeing a batch.
struct GCContext {
    // Freed value cells, linked through their first 8 bytes.
    RValue* m_pFreedCellsHead = nullptr;
    RValue* m_pFreedCellsTail = nullptr;
    // Values whose string or array references must be released on the main thread;
    // each with a mark telling whether its cell goes back to the cell pool.
    struct PendingValue {
        RValue* value;
        bool returnCell;
    };
    PendingValue* m_pValues = nullptr;
    int32_t m_numValues = 0;
    int32_t m_maxValues = 0;
    // Array holders whose storage the collector thread deletes in its next pass.
    ZZObjectBase** m_pArrays = nullptr;
    int32_t m_numArrays = 0;
    int32_t m_maxArrays = 0;

    void AddValue(RValue* value, bool returnCell);
    void AddArray(ZZObjectBase* array);
};

extern GCContext g_GCContext;

// ---- tuning and state ----
extern bool g_fGarbageCollection;
extern bool g_fDoGC;
extern bool g_fForceSingleGC;
extern bool g_fDidGC;
extern bool g_UseMultithreadedGC;
extern bool g_TargetMultithreadedGC;
extern bool g_UseGCCollectHint;
extern int32_t g_GenToCollectHint;
extern int32_t g_NewObjGCgen;
extern bool g_IgnoreGen;
extern int32_t g_MaxGen;
extern int32_t g_GCstate;
extern int32_t g_objectstouched;
extern int32_t g_disposeSlotID;
extern int64_t g_GC_opt_targetframeexectime;

// ---- entry points ----
void DoGenerationalGC(int generation);
void DoFullGC();
void ResetGC();
void FreeAllObjects();
void RemoveGCRoot(ZZObjectBase* obj);
void DeterminePotentialRoot(ZZObjectBase* container, ZZObjectBase* child);
void GCCollectHint(ZZObjectBase* obj);
void PushContextStack(ZZObjectBase* obj);
void PopContextStack(int n);
ZZObjectBase* GetContextStackTop();
int32_t GetNewObjGCGen();
void AddGCRefRValue(RValue* value);
void AddGCRefObj(ZZObjectBase* obj, bool leaveOutGenTest);
void StartGCThread();
void ResetObjectGCList();
// Widens the slot range of the generation to take the slot.
void GCGen_UpdateRange(int32_t generation, int32_t slot);
