// The collected stand-in through which a data structure keeps the arrays and
// structs it holds alive: a global root that, when marked, marks every value of
// its container.
#pragma once

#include "core/gc.h"
#include "core/object.h"
#include "core/value.h"

#include <cstdint>

// Container kinds as the ds handles number them.
enum : int32_t {
    DS_KIND_DETACHED = -1,
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// True for the kinds the collector tracks (array, struct or method, accessor).
inline bool DS_NeedsProxy(const RValue& v) {
    const uint32_t k = v.kind & 0x1F;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

class DS_GCProxy : public ZZObjectBase {
public:
    DS_GCProxy(int32_t containerKind, void* container);
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    // Stops marking and leaves the global roots; the collector frees it later.
    void Detach();

    int32_t m_containerKind;
    void* m_pContainer;
};

// A container kind's walk over its held values, installed by the container's
// module: calls mark for each value in the container's marking order.
using DSMarkWalk = void (*)(void* container, void (*mark)(RValue* value));
void DS_SetMarkWalk(int32_t containerKind, DSMarkWalk walk);

// Makes the proxy when missing and the value needs one.
void DS_EnsureProxy(DS_GCProxy*& proxy, int32_t containerKind, void* container, const RValue& value);
// Detaches the proxy, if any, and clears the link.
void DS_DetachProxy(DS_GCProxy*& proxy);

// Pushes the proxy (which may be null) as the write-barrier context for a scope.
class DS_BarrierScope : public ContextStackScope {
public:
    explicit DS_BarrierScope(DS_GCProxy* proxy) : ContextStackScope(proxy) {}
};
