/*
 * Keeps the table of paths and computes their geometry. A path stores control points and derives
 * from them a polyline with running distances and a total length; changes to the points or
 * settings end in Rebuild, since GetPosition and through it Draw read the derived data. The table
 * is a list of slots addressed by index: Path_Load fills it, additions go at the end, and a
 * deletion empties its slot without moving the others. A path pointer therefore survives growth of
 * the table, but not the deletion of its path or a reload.
 */
#include "instance/paths.h"

#include "core/error.h"
#include "core/game_data.h"
#include "graphics/graphics_state.h"
#include "graphics/device.h"
#include "graphics/vertex_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

// The answer for a point index out of range. GetPoint returns it by reference, so it must outlive
// the call.
const CPathPoint g_wayPoint = {0.0f, 0.0f, 1.0f};

namespace {

constexpr float kPi = 3.1415927f;

// Speed is averaged along with the place, so it changes gradually along a curve.
CPathPoint Mid(const CPathPoint& a, const CPathPoint& b) {
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

// The distance is a placeholder until Rebuild fills it in.
CPathComputedPoint Computed(const CPathPoint& p) { return {p.x, p.y, p.speed, 0.0f}; }

// Copies the bytes, so the address need not be aligned; the value is read in the host's byte
// order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int32_t ReadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

float ReadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// ---- CPath ----

const CPathPoint& CPath::GetPoint(int index) const {
    // The reference into m_points holds until the points next change.
    if (index < 0 || index >= GetCount()) return g_wayPoint;
    return m_points[static_cast<size_t>(index)];
}

void CPath::SetKind(int kind) {
    m_kind = kind == 1 ? 1 : 0;
    Rebuild();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Rebuild();
}

void CPath::SetPrecision(int precision) {
    m_precision = std::clamp(precision, 0, 8);
    Rebuild();
}

// A closed path repeats its first point at the end, so the closing leg counts towards the length:
// three points give four computed ones.
void CPath::ComputeLinear() {
    m_computed.clear();
    for (const CPathPoint& p : m_points) m_computed.push_back(Computed(p));
    if (m_closed && !m_points.empty()) m_computed.push_back(Computed(m_points.front()));
}

// Each run of three neighbouring points gives one quadratic piece, from the middle of the first
// leg to the middle of the second, with the middle point as control. Neighbouring pieces share a
// leg's middle and so join smoothly.
void CPath::ComputeCurved() {
    m_computed.clear();
    const int n = GetCount();
    if (n == 0) return;
    // The pieces start at the middle of the first leg, so an open path needs its first point added
    // here, and its last one after the loop.
    if (!m_closed) m_computed.push_back(Computed(m_points.front()));
    // With four points an open path has pieces 0 and 1, a closed one 0 to 3, wrapping round. An
    // open path of one or two points has no pieces and keeps just its ends.
    const int last = m_closed ? n - 1 : n - 3;
    // A precision from the game data is kept as stored, but the curve is never
    // subdivided deeper than the setter allows: a negative or huge depth on long
    // legs would otherwise recurse without end or build an enormous polyline.
    const int depth = std::clamp(m_precision, 0, 8);
    for (int i = 0; i <= last; ++i) {
        const CPathPoint& p0 = m_points[static_cast<size_t>(i % n)];
        const CPathPoint& p1 = m_points[static_cast<size_t>((i + 1) % n)];
        const CPathPoint& p2 = m_points[static_cast<size_t>((i + 2) % n)];
        SubdivideCurve(depth, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (m_closed) {
        // A closed path whose pieces gave no point (precision 0) is its first
        // point alone, so positions along it still answer a point of the path.
        if (m_computed.empty())
            m_computed.push_back(Computed(m_points.front()));
        else
            m_computed.push_back(m_computed.front());
    } else {
        m_computed.push_back(Computed(m_points.back()));
    }
}

// Halves a quadratic curve from s to e with control k, adding its inner points in order but not
// its ends. The middle is (s + 2k + e) / 4: for (0,0), (8,0), (8,8) it is (6,2). Depth d adds at
// most 2^d - 1 points, 255 at depth 8.
void CPath::SubdivideCurve(int depth, CPathPoint s, CPathPoint k, CPathPoint e) {
    if (depth == 0) return;
    const CPathPoint m = {(s.x + 2.0f * k.x + e.x) / 4.0f, (s.y + 2.0f * k.y + e.y) / 4.0f,
                          (s.speed + 2.0f * k.speed + e.speed) / 4.0f};
    const float sx = k.x - s.x, sy = k.y - s.y;
    // Compares squared lengths: a half is divided further while its control leg is longer than 4.
    if (sx * sx + sy * sy > 16.0f) SubdivideCurve(depth - 1, s, Mid(s, k), m);
    // Added between the two calls, because the polyline must run from s to e.
    m_computed.push_back(Computed(m));
    const float ex = k.x - e.x, ey = k.y - e.y;
    if (ex * ex + ey * ey > 16.0f) SubdivideCurve(depth - 1, m, Mid(k, e), e);
}

// Recomputes the polyline, its distances and the length; it must run after any change of points,
// kind, closing or precision. Any kind but 1 is treated as straight lines.
void CPath::Rebuild() {
    if (m_kind == 1)
        ComputeCurved();
    else
        ComputeLinear();
    m_length = 0.0f;
    if (m_computed.empty()) return;
    m_computed[0].distance = 0.0f;
    for (size_t k = 1; k < m_computed.size(); ++k) {
        const float dx = m_computed[k].x - m_computed[k - 1].x;
        const float dy = m_computed[k].y - m_computed[k - 1].y;
        // Distances add up from the start: (0,0), (3,4), (3,10) get 0, 5 and 11. They never
        // decrease, which the search in GetPosition relies on.
        m_computed[k].distance = m_computed[k - 1].distance + std::sqrt(dx * dx + dy * dy);
    }
    m_length = m_computed.back().distance;
}

// Copies settings and points and derives the rest again. Null or the path itself changes nothing.
void CPath::Assign(const CPath* source) {
    if (source == nullptr || source == this) return;
    m_kind = source->m_kind;
    m_closed = source->m_closed;
    m_precision = source->m_precision;
    m_points = source->m_points;
    Rebuild();
}

// Kind, closing and precision stay as they are; Rebuild sets the length to 0.
void CPath::Clear() {
    m_points.clear();
    m_points.shrink_to_fit();
    m_computed.clear();
    m_computed.shrink_to_fit();
    Rebuild();
}

// A record is 20 bytes (name offset, kind, closed, precision, point count) followed by 12 bytes a
// point. The name is read by Path_Load. On failure the path is left without points.
bool CPath::LoadFromChunk(uint32_t recordOffset, const uint8_t* base) {
    m_points.clear();
    if (!WadRangeValid(recordOffset, 20)) {
        Rebuild();
        return false;
    }
    const uint8_t* r = base + recordOffset;
    m_kind = ReadI32(r + 4);
    m_closed = ReadI32(r + 8) != 0;
    m_precision = ReadI32(r + 12);
    const int32_t n = ReadI32(r + 16);
    // The sizes are computed in 64 bits, so a large count cannot wrap round and pass the test. A
    // count of 3 needs 36 bytes after the header.
    if (n < 0 || !WadRangeValid(static_cast<uint64_t>(recordOffset) + 20, static_cast<uint64_t>(n) * 12)) {
        Rebuild();
        return false;
    }
    m_points.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p = r + 20 + 12 * static_cast<size_t>(i);
        m_points[static_cast<size_t>(i)] = {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
    }
    Rebuild();
    return true;
}

int CPath::AddPoint(float x, float y, float speed) {
    m_points.push_back({x, y, speed});
    Rebuild();
    return GetCount() - 1;
}

// Rebuilds once for the whole set, where adding the points singly would rebuild after each.
void CPath::SetPoints(const std::vector<CPathPoint>& points) {
    m_points.assign(points.begin(), points.end());
    Rebuild();
}

void CPath::InsertPoint(int index, float x, float y, float speed) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > GetCount()) return;
    m_points.insert(m_points.begin() + index, CPathPoint{x, y, speed});
    Rebuild();
}

void CPath::ChangePoint(int index, float x, float y, float speed) {
    if (index < 0 || index >= GetCount()) return;
    m_points[static_cast<size_t>(index)] = {x, y, speed};
    Rebuild();
}

void CPath::DeletePoint(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_points.erase(m_points.begin() + index);
    Rebuild();
}

// Finds the place at fraction t of the length. With distances 0, 5, 11 and t = 0.5, d is 5.5,
// which falls in the second leg at f = 0.5 / 6. Without computed points the answer stays (0, 0) at
// speed 100.
void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
    *x = 0.0f;
    *y = 0.0f;
    *speed = 100.0f;
    const int count = GetComputedCount();
    if (count == 0) return;
    auto take = [&](const CPathComputedPoint& p) {
        *x = p.x;
        *y = p.y;
        *speed = p.speed;
    };
    // A single point or a length of 0 leaves nothing to interpolate.
    if (count == 1 || m_length == 0.0f) {
        take(m_computed.front());
        return;
    }
    t = std::clamp(t, 0.0f, 1.0f);
    // The two ends are answered exactly, free of rounding.
    if (t == 0.0f) {
        take(m_computed.front());
        return;
    }
    if (t == 1.0f) {
        take(m_computed.back());
        return;
    }
    const float d = t * m_length;
    // The last leg is the default, used when d lies below none of the inner distances.
    int i = count - 2;
    for (int k = 1; k < count - 1; ++k) {
        if (d < m_computed[static_cast<size_t>(k)].distance) {
            i = k - 1;
            break;
        }
    }
    const CPathComputedPoint& a = m_computed[static_cast<size_t>(i)];
    const CPathComputedPoint& b = m_computed[static_cast<size_t>(i) + 1];
    const float span = b.distance - a.distance;
    // Coinciding points make a leg of length 0, which must not be divided by.
    if (span == 0.0f) {
        take(a);
        return;
    }
    const float f = (d - a.distance) / span;
    *x = a.x + (b.x - a.x) * f;
    *y = a.y + (b.y - a.y) * f;
    *speed = a.speed + (b.speed - a.speed) * f;
}

float CPath::XPosition(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::YPosition(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::Speed(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

void CPath::Reverse() {
    std::reverse(m_points.begin(), m_points.end());
    Rebuild();
}

// The centre of the box round the control points, not round the computed curve.
void CPath::BoxCentre(float* cx, float* cy) const {
    if (m_points.empty()) {
        *cx = 0.0f;
        *cy = 0.0f;
        return;
    }
    float minX = 1e8f, maxX = -1e8f, minY = 1e8f, maxY = -1e8f;
    for (const CPathPoint& p : m_points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    *cx = (minX + maxX) / 2.0f;
    *cy = (minY + maxY) / 2.0f;
}

// Passes f each point's offset from the centre, to be changed in place. The centre is taken before
// the loop, so points already moved do not shift it.
template <typename F>
void CPath::MapAboutCentre(F f) {
    float cx, cy;
    BoxCentre(&cx, &cy);
    for (CPathPoint& p : m_points) {
        float u = p.x - cx, v = p.y - cy;
        f(u, v);
        p.x = u + cx;
        p.y = v + cy;
    }
    Rebuild();
}

void CPath::Mirror() {
    // With the centre at x = 10, a point at 4 moves to 16.
    MapAboutCentre([](float& u, float&) { u = -u; });
}

void CPath::Flip() {
    MapAboutCentre([](float&, float& v) { v = -v; });
}

void CPath::Rotate(float degrees) {
    const float a = degrees * kPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    MapAboutCentre([c, s](float& u, float& v) {
        // Both new values are computed before either is stored, as each needs the old u and v. At
        // 90 degrees the offset (1, 0) becomes (0, -1).
        const float u2 = u * c + v * s;
        const float v2 = v * c - u * s;
        u = u2;
        v = v2;
    });
}

void CPath::Scale(float sx, float sy) {
    MapAboutCentre([sx, sy](float& u, float& v) {
        u *= sx;
        v *= sy;
    });
}

void CPath::Shift(float dx, float dy) {
    for (CPathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    Rebuild();
}

// The gap between the old end and the first added point becomes a leg of the path. This path's own
// settings stay.
void CPath::Append(const CPath* other) {
    if (other == nullptr || other->m_points.empty()) return;
    const std::vector<CPathPoint> copy = other->m_points;  // other may be this path
    m_points.insert(m_points.end(), copy.begin(), copy.end());
    Rebuild();
}

void CPath::Draw(float x, float y, bool absolute) const {
    float sx, sy, ss;
    GetPosition(0.0f, &sx, &sy, &ss);
    // Absolute adds x and y to the path's own coordinates; otherwise the path starts at (x, y). A
    // path starting at x = 10 and drawn with x = 50 starts at 60 or at 50.
    const float ox = absolute ? x : x - sx;
    const float oy = absolute ? y : y - sy;
    // About one leg for 4 units of length: 100 gives 25 legs, or 26 when closed. A length that
    // rounds to 0 draws nothing.
    const int n = static_cast<int>(std::nearbyint(m_length * 0.25f));
    if (n <= 0) return;
    // The strip ends at the path's end: its last vertex is the point at t = 1,
    // so an open path is drawn whole and a closed one is closed.
    const int vertices = m_closed ? n + 1 : n;
    const int strip = vertices + 1;
    // Must stay 16 bytes, the vertex size passed to AllocVerts.
    struct V16 {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<V16*>(Graphics::AllocVerts(ePrimType_LineStrip, g_SolidWhiteTexturePtr, 16, strip));
    if (v == nullptr) return;
    const float step = 1.0f / static_cast<float>(vertices);
    float t = 0.0f;
    for (int k = 0; k < strip; ++k) {
        float px, py, ps;
        // Adding up step gathers rounding error, so the last vertex asks for exactly 1.
        GetPosition(k == vertices ? 1.0f : t, &px, &py, &ps);
        v[k] = {px + ox, py + oy, GR_Depth, Draw_Color};
        t += step;
    }
}

// ---- the path table ----

namespace {

// A null path marks an empty slot; an existing path may still have no name.
struct PathSlot {
    std::unique_ptr<CPath> path;
    std::optional<std::string> name;
};

// Built on first use. Adding a slot may move the others, so references to slots do not survive it,
// while the paths, held by pointer, stay where they are.
std::vector<PathSlot>& Slots() {
    static std::vector<PathSlot> slots;
    return slots;
}

std::string NewPathName(int index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "__newpath%d", index);
    return buf;
}

void FreeAll() {
    Slots().clear();
    Slots().shrink_to_fit();
}

}  // namespace

void INITIALIZE_Path() { FreeAll(); }
void Path_Init() { FreeAll(); }
void Path_Quit() { FreeAll(); }

bool Path_Load(uint8_t* chunk, uint32_t size, uint8_t* base) {
    uint32_t count = 0;
    if (size >= 4) count = ReadU32(chunk);
    // Dividing the size avoids an overflow of count * 4: 12 bytes hold at most two offsets. The
    // short-chunk test comes first, so size - 4 cannot wrap.
    if (size < 4 || count > (size - 4) / 4) {
        GameFile_Fail("PATH: the list of paths does not fit in the chunk");
        return false;
    }
    // The old table is dropped once the list is known to fit; a later failure leaves the new one
    // partly filled.
    FreeAll();
    Slots().resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(chunk + 4 + 4 * static_cast<size_t>(i));
        // The empty slot is kept, so later paths keep their indices.
        if (offset == 0) continue;
        // The header must be in range before the name offset is read from it.
        if (!WadRangeValid(offset, 20)) {
            GameFile_Fail("PATH: path %u lies outside the game data", i);
            return false;
        }
        const uint32_t nameOffset = ReadU32(base + offset);
        const char* name = nullptr;
        if (nameOffset != 0) {
            name = WadString(nameOffset);
            if (name == nullptr) {
                GameFile_Fail("PATH: the name of path %u lies outside the game data", i);
                return false;
            }
        }
        auto path = std::make_unique<CPath>();
        if (!path->LoadFromChunk(offset, base)) {
            GameFile_Fail("PATH: the points of path %u lie outside the game data", i);
            return false;
        }
        Slots()[i].path = std::move(path);
        if (name != nullptr) Slots()[i].name = name;
    }
    return true;
}

// Counts slots, empty ones included; CountPaths counts existing paths.
int Path_Number() { return static_cast<int>(Slots().size()); }

CPath* Path_Data(int index) {
    if (index < 0 || index >= Path_Number()) return nullptr;
    return Slots()[static_cast<size_t>(index)].path.get();
}

bool Path_Exists(int index) { return Path_Data(index) != nullptr; }

// The text belongs to the slot and may become invalid when the table grows or the path is deleted.
const char* Path_Name(int index) {
    if (!Path_Exists(index)) return "<undefined>";
    const auto& name = Slots()[static_cast<size_t>(index)].name;
    return name ? name->c_str() : "";
}

// Exact match, lowest index first; nameless paths are skipped.
int Path_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < Path_Number(); ++i) {
        const PathSlot& s = Slots()[static_cast<size_t>(i)];
        if (s.path && s.name && *s.name == name) return i;
    }
    return -1;
}

void Path_List(std::vector<int32_t>& out) {
    for (int i = 0; i < Path_Number(); ++i)
        if (Path_Exists(i)) out.push_back(i);
}

// Emptied slots are not reused here, so the new index is the old table size, and the name is made
// from it.
int Path_Add() {
    const int index = Path_Number();
    PathSlot slot;
    slot.path = std::make_unique<CPath>();
    slot.name = NewPathName(index);
    Slots().push_back(std::move(slot));
    return index;
}

bool Path_Delete(int index) {
    if (!Path_Exists(index)) return false;
    PathSlot& s = Slots()[static_cast<size_t>(index)];
    s.path.reset();
    s.name.reset();
    return true;
}

// The copy gets a generated name of its own; -1 when there is no source.
int Path_Duplicate(int index) {
    CPath* source = Path_Data(index);
    if (source == nullptr) return -1;
    const int newIndex = Path_Number();
    PathSlot slot;
    slot.path = std::make_unique<CPath>();
    slot.path->Assign(source);
    slot.name = NewPathName(newIndex);
    Slots().push_back(std::move(slot));
    return newIndex;
}

bool Path_Assign(int target, int source) {
    CPath* from = Path_Data(source);
    if (from == nullptr || target < 0 || target >= Path_Number()) return false;
    if (target == source) {
        ZZError("ERROR: Can not assign a path to itself!");
        return false;
    }
    PathSlot& t = Slots()[static_cast<size_t>(target)];
    // An empty target slot gets a fresh path but no name, so Path_Name answers an empty string for
    // it.
    if (!t.path) t.path = std::make_unique<CPath>();
    t.path->Assign(from);
    return true;
}

int CountPaths() {
    int n = 0;
    for (const PathSlot& s : Slots())
        if (s.path) ++n;
    return n;
}
