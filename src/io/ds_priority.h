// The priority queue: parallel arrays of values and priorities, searched
// linearly; the lowest slot wins among equal priorities.
#pragma once

#include "core/value.h"
#include "io/ds_proxy.h"

#include <cstdint>

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void Change(const RValue* value, const RValue* priority);
    RValue* Find(const RValue* value) const;
    void Delete(const RValue* value);
    // Out becomes the number 0, then a copy of the chosen value when not empty.
    void DeleteMin(RValue* out) { DeleteBest(out, -1); }
    void DeleteMax(RValue* out) { DeleteBest(out, 1); }
    RValue* FindMin() const { return m_count > 0 ? &m_pValues[Best(-1)] : nullptr; }
    RValue* FindMax() const { return m_count > 0 ? &m_pValues[Best(1)] : nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Assign(const CDS_Priority* source);
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_pValues = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_pPriorities = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

private:
    int32_t Match(const RValue* value) const;
    int32_t Best(int sign) const;
    void DeleteBest(RValue* out, int sign);
    void StorePair(int32_t slot, const RValue* value, const RValue* priority);
};
