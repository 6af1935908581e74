// The list container: a growable indexed array of script values with search,
// sorting, shuffling and marked nested maps and lists; and its handle table.
#pragma once

#include "core/value.h"
#include "io/ds_proxy.h"
#include "io/ds_tables.h"

#include <cstdint>

class CDS_List {
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t index, const RValue* value);
    // Index at or past the count extends the list; old receives the slot's
    // previous value when given. A negative index raises a script error.
    void Set(int32_t index, const RValue* value, RValue* old);
    void Replace(int32_t index, const RValue* value);
    void Delete(int32_t index);
    int32_t Find(const RValue* value) const;
    RValue* GetValue(int32_t index) const;
    void Sort(bool ascending);
    void Shuffle();
    // Empties the list, destroying the nested maps and lists its values mark.
    void Clear();
    void Assign(const CDS_List* source);
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }

    // Text form: a new hexadecimal text (free with DS_FreeText).
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_pItems = nullptr;
    uint32_t m_visit = 0;  // non-zero while the list is being cleared
    DS_GCProxy* m_pProxy = nullptr;

private:
    void GrowTo(int64_t needed);
};

// Issues a list slot (no lock: callers hold DsMutex).
int32_t FindFreeDsListIndex();
// Publishes a list in a free slot under DsMutex and gives its index.
int32_t DsList_Publish(CDS_List* list);
// The live list of an index; reports "Data structure with index does not exist."
// and gives null otherwise.
CDS_List* F_DsListGetCDS(int32_t index);

// Sorts count values in place with the data-structure comparison times sign;
// any comparison answer is safe (a merge sort that never reads out of range).
void DS_SortValues(RValue* items, int32_t count, int32_t sign);
