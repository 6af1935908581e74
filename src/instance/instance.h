// Instances of objects: the self and other of game code and built-in calls.
#pragma once

#include "core/object.h"

#include <cstdint>

// An instance is a collected script object of object kind 1 that carries its
// instance id.
class CInstance : public ZZObjectBase {
public:
    explicit CInstance(int32_t id) : ZZObjectBase(0, VALUE_UNSET), m_ID(id) { m_kind = OBJECT_KIND_INSTANCE; }

    int32_t m_ID;
};
