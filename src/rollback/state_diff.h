// The difference report of two rollback states: both are decoded and compared
// instance by instance, field by field and value by value, and every place
// where they differ is written to the debug console. A developer tool; it never
// changes the game.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <unordered_set>

class ZZObjectBase;
class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;

namespace Rollback {

class DumpDiff {
public:
    void Show(const uint8_t* base, int32_t baseLength, const uint8_t* rolled, int32_t rolledLength);

    void CheckAndPrintDiffInHashMap(int32_t index, const char* objectName, const char* label, ZZObjectBase* a,
                                    ZZObjectBase* b);
    void CheckAndPrintDiffInRVar(int32_t index, const char* objectName, const char* label, const RValue* a,
                                 const RValue* b);
    void CheckAndPrintDiffInArray(int32_t index, const char* objectName, const char* label, const RValue* a,
                                  const RValue* b);
    void CheckAndPrintDiffInObj(int32_t index, const char* objectName, const char* label, const RValue* a,
                                const RValue* b);

    // Animation curves, channels and points, field by field.
    void CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CAnimCurve* a,
                           const CAnimCurve* b);
    void CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CAnimCurveChannel* a,
                           const CAnimCurveChannel* b);
    void CheckAndPrintDiff(int32_t index, const char* objectName, const char* label, const CCurvePoint* a,
                           const CCurvePoint* b);

    // Every compared item is printed, equal or not.
    bool m_showAll = false;

private:
    // One compared pair, printed when it differs (or always, with m_showAll).
    void PrintPair(int32_t index, const char* objectName, const char* label, bool differ, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    std::unordered_set<const void*> m_visited;
};

}  // namespace Rollback
