/*
 * Keeps animation curves as trees of curve, channel and point, and turns each channel's points
 * into a polyline of samples that evaluation reads. Samples are cached: change counters on the
 * points tell RefreshSamples when to rebuild them. g_AnimCurveManager gives curves their index,
 * and a curve is a global object for the collector while it holds a slot. The loading half fills
 * the same trees from the game data through SeqReader, whose first failure sticks and turns later
 * reads into zeros.
 */
#include "sequence/curve_objects.h"

#include "core/console.h"
#include "core/gc.h"
#include "core/game_data.h"
#include "core/gc_containers.h"
#include "sequence/sequence_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Slots may be null, so code walking the table has to test each one.
CAnimCurveManager g_AnimCurveManager;

namespace {

// The smooth sampler's scratch buffer, shared by all channels; it only grows.
std::vector<CurveSample> g_ScratchPoints;

}  // namespace

// ---- points ----

CCurvePoint::CCurvePoint() {
    m_kind = OBJECT_KIND_SEQUENCECURVEPOINT;
    SequenceView_SetupCurvePoint(this);
}

// ---- channels ----

CAnimCurveChannel::CAnimCurveChannel() {
    m_kind = OBJECT_KIND_SEQUENCECURVECHANNEL;
    SequenceView_SetupCurveChannel(this);
}

// The name is the channel's own copy, made by Seq_CopyText on loading.
CAnimCurveChannel::~CAnimCurveChannel() { Seq_FreeText(m_name); }

// Passes the points on to the collector when the base call answers true; gaps in the array are
// skipped.
bool CAnimCurveChannel::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked)
        for (CCurvePoint* p : m_points)
            if (p != nullptr) AddGCRefObj(p, false);
    return marked;
}

// One newer point is enough, since a rebuild covers the whole channel.
void CAnimCurveChannel::UpdateDirtiness() {
    for (CCurvePoint* p : m_points) {
        if (p != nullptr && p->IsDirty(m_changeIndex)) {
            UpdateCachedPoints(false, true, true);
            return;
        }
    }
}

// Type 1 samples a Catmull-Rom spline, type 2 a Bezier curve, and other types take the points
// themselves as samples. A spline with fewer than two points leaves the samples empty, which
// Evaluate answers with 0.
void CAnimCurveChannel::UpdateCachedPoints(bool unused, bool monotonic, bool normalise) {
    m_samples.clear();
    if (m_type == 1)
        ComputeCatmullRom(unused, monotonic, normalise);
    else if (m_type == 2)
        ComputeBezier();
    else
        for (CCurvePoint* p : m_points)
            if (p != nullptr) m_samples.push_back({p->m_x, p->m_value});
    // Raises the channel's index to that of its newest point and never lowers it, so the points
    // just sampled no longer count as newer.
    for (CCurvePoint* p : m_points)
        if (p != nullptr) m_changeIndex = std::max(m_changeIndex, p->m_changeIndex);
}

// Centripetal Catmull-Rom: each pair of neighbouring points becomes a run of samples, computed on
// knots spaced by the square root of the distance between points.
void CAnimCurveChannel::ComputeCatmullRom(bool, bool monotonic, bool normalise) {
    // Null points (a script's array may hold gaps) are left out of the spline.
    std::vector<const CCurvePoint*> pts;
    for (CCurvePoint* p : m_points)
        if (p != nullptr) pts.push_back(p);
    const size_t n = pts.size();
    if (n < 2) {
        dbg_csol->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    // Two extra places hold the repeated end points.
    if (g_ScratchPoints.size() < n + 2) g_ScratchPoints.resize(n + 2);
    float lo = std::numeric_limits<float>::max();
    float hi = std::numeric_limits<float>::min();
    for (const CCurvePoint* p : pts) {
        lo = std::min(lo, p->m_value);
        hi = std::max(hi, p->m_value);
    }
    // A range below 1 is taken as 1, so a flat curve does not divide by 0.
    float range = std::max(hi - lo, 1.0f);
    float r = 1.0f / range;
    if (!normalise) {
        lo = 0.0f;
        range = 1.0f;
        r = 1.0f;
    }
    CurveSample* q = g_ScratchPoints.data();
    for (size_t i = 0; i < n; ++i) q[i + 1] = {pts[i]->m_x, (pts[i]->m_value - lo) * r};
    // Each segment needs a neighbour on both sides, so the ends are doubled: points A and B become
    // A, A, B, B.
    q[0] = q[1];
    q[n + 1] = q[n];
    auto dist = [](const CurveSample& a, const CurveSample& b) {
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float d = dx * dx + dy * dy;
        return d == 0.0f ? 0.0001f : d;
    };
    const int32_t k = SegmentIterations();
    for (size_t s = 0; s + 2 <= n; ++s) {
        const CurveSample Q0 = q[s], Q1 = q[s + 1], Q2 = q[s + 2], Q3 = q[s + 3];
        const double t0 = 0.0;
        // dist gives the squared distance, so its fourth root is the square root of the distance:
        // points 4 apart give 16 and a knot step of 2.
        const double t1 = std::fabs(std::sqrt(std::sqrt(static_cast<double>(dist(Q0, Q1)))));
        const double t2 = t1 + std::fabs(std::sqrt(std::sqrt(static_cast<double>(dist(Q1, Q2)))));
        const double t3 = t2 + std::fabs(std::sqrt(std::sqrt(static_cast<double>(dist(Q2, Q3)))));
        if (k < 1) continue;
        float prev = Q1.x;
        for (int32_t j = 0; j < k; ++j) {
            // t stops short of t2, because the next segment or the final push supplies that point;
            // k = 4 samples at 0, 1/4, 1/2 and 3/4 of the segment.
            const double t = t1 + j * ((t2 - t1) / k);
            auto lerp = [](double ta, double tb, double tt, float a, float b) {
                return static_cast<float>(((tb - tt) / (tb - ta)) * a + ((tt - ta) / (tb - ta)) * b);
            };
            float R[2];
            for (int axis = 0; axis < 2; ++axis) {
                const float p0 = axis == 0 ? Q0.x : Q0.y;
                const float p1 = axis == 0 ? Q1.x : Q1.y;
                const float p2 = axis == 0 ? Q2.x : Q2.y;
                const float p3 = axis == 0 ? Q3.x : Q3.y;
                // Three rounds of blending: four points to three, to two, to the value on the
                // curve. The axes share the knots but are computed apart.
                const float A1 = lerp(t0, t1, t, p0, p1);
                const float A2 = lerp(t1, t2, t, p1, p2);
                const float A3 = lerp(t2, t3, t, p2, p3);
                const float B1 = lerp(t0, t2, t, A1, A2);
                const float B2 = lerp(t1, t3, t, A2, A3);
                R[axis] = lerp(t1, t2, t, B1, B2);
            }
            float x = R[0];
            if (monotonic) {
                // The spline can swing backwards in x. Holding x between the previous sample and
                // the segment's end keeps samples ordered, which the search in Evaluate relies on.
                x = std::min(std::max(R[0], prev), Q2.x);
                prev = x;
            }
            // Undoes the scaling to give the value in the points' own units.
            m_samples.push_back({x, R[1] * range + lo});
        }
    }
    // The last point is added exactly, not computed; 3 points with k = 8 give 2 * 8 + 1 = 17
    // samples.
    m_samples.push_back({pts[n - 1]->m_x, pts[n - 1]->m_value});
}

void CAnimCurveChannel::ComputeBezier() {
    std::vector<const CCurvePoint*> pts;
    for (CCurvePoint* p : m_points)
        if (p != nullptr) pts.push_back(p);
    const size_t n = pts.size();
    if (n < 2) {
        dbg_csol->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    if (SegmentIterations() >= 1) {
        // Bezier segments get twice the iterations: 4 gives 8 steps of 0.125.
        const int32_t m = 2 * SegmentIterations();
        const float step = 1.0f / static_cast<float>(m);
        for (size_t s = 0; s + 1 < n; ++s) {
            const CCurvePoint* a = pts[s];
            const CCurvePoint* b = pts[s + 1];
            const float b0x = a->m_x, b0y = a->m_value;
            // Handles are stored relative to their point: a point at (0.2, 1) with out handle
            // (0.1, 0.5) has its control point at (0.3, 1.5).
            const float b1x = b0x + a->m_outX, b1y = b0y + a->m_outY;
            const float b3x = b->m_x, b3y = b->m_value;
            const float b2x = b3x + b->m_inX, b2y = b3y + b->m_inY;
            for (int32_t j = 0; j < m; ++j) {
                const float t = static_cast<float>(j) * step;
                const float u = 1.0f - t;
                // The cubic Bezier weights u³, 3u²t, 3ut² and t³, which add up to 1. At t = 0 this
                // is exactly the segment's first point.
                const float x = 3.0f * b1x * u * u * t + b0x * u * u * u + 3.0f * b2x * u * t * t + b3x * t * t * t;
                const float y = 3.0f * b1y * u * u * t + b0y * u * u * u + 3.0f * b2y * u * t * t + b3y * t * t * t;
                m_samples.push_back({x, y});
            }
        }
    }
    m_samples.push_back({pts[n - 1]->m_x, pts[n - 1]->m_value});
}

// After a rebuild the channel takes a fresh counter value rather than the
// current one: a point changed right afterwards takes the current value, and
// must still count as newer than the samples.
void CAnimCurveChannel::RefreshSamples() {
    const int32_t now = GetCurrSeqObjChangeIndex();
    // Empty samples are rebuilt on every call, so a channel with too few points recovers once it
    // has enough.
    if (m_samples.empty()) {
        UpdateCachedPoints(false, true, true);
        m_changeIndex = GetNextSeqObjChangeIndex();
    } else if (m_refreshIndex < now) {
        bool dirty = false;
        for (CCurvePoint* p : m_points) {
            if (p != nullptr && p->IsDirty(m_changeIndex)) {
                dirty = true;
                break;
            }
        }
        // Remembers the counter value of this scan, so further calls at the same value skip the
        // walk over the points.
        m_refreshIndex = now;
        if (dirty) {
            UpdateCachedPoints(false, true, true);
            m_changeIndex = GetNextSeqObjChangeIndex();
        }
    }
}

float CAnimCurveChannel::Evaluate(float x) {
    RefreshSamples();
    // Curves are defined over 0 to 1; positions outside are moved to the nearer end.
    if (x < 0.0f) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    const int32_t n = static_cast<int32_t>(m_samples.size());
    // A polyline of fewer than two samples has no pair to follow: one sample is
    // the value everywhere, none gives 0.
    if (n == 0) return 0.0f;
    if (n == 1) return m_samples[0].y;
    // Finds the pair of samples around x. With samples at 0, 0.25, 0.5, 0.75, 1 and x = 0.6, mid 2
    // moves lo to 2, mid 3 moves hi to 3, and index 2 gives t = 0.1 / 0.25 = 0.4. As hi starts at
    // the last sample, lo stays below it and index + 1 is always valid.
    int32_t hi = n - 1, mid = hi / 2, lo = 0;
    int32_t index = mid;
    if (n - 1 >= 2) {
        do {
            if (m_samples[mid].x > x)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
        } while (mid != lo);
        index = lo;
    }
    const CurveSample a = m_samples[index];
    const CurveSample b = m_samples[index + 1];
    // Samples sharing an x make a vertical step; the earlier value is used instead of dividing by
    // zero.
    if (b.x == a.x) return a.y;
    const float t = (x - a.x) / (b.x - a.x);
    return a.y + (b.y - a.y) * t;
}

// ---- curves ----

CAnimCurve::CAnimCurve() {
    m_kind = OBJECT_KIND_SEQUENCECURVE;
    SequenceView_SetupCurve(this);
}

CAnimCurve::~CAnimCurve() { Seq_FreeText(m_name); }

bool CAnimCurve::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked)
        for (CAnimCurveChannel* c : m_channels)
            if (c != nullptr) AddGCRefObj(c, false);
    return marked;
}

void CAnimCurve::UpdateDirtiness() {
    // Channels are compared with the index from before the loop, so raising it for one channel
    // does not hide the next.
    const int32_t own = m_changeIndex;
    for (CAnimCurveChannel* c : m_channels)
        if (c != nullptr && c->IsDirty(own)) m_changeIndex = std::max(m_changeIndex, c->m_changeIndex);
}

void CAnimCurve::Evaluate(std::vector<CurveSample>& row, int32_t channel, float offset, float xScale,
                          float yScale) {
    if (channel < 0 || channel >= static_cast<int32_t>(m_channels.size())) return;
    CAnimCurveChannel* c = m_channels[static_cast<size_t>(channel)];
    if (c == nullptr) return;
    // The samples are read directly below, so they must be brought up to date first.
    c->RefreshSamples();
    for (const CurveSample& sample : c->m_samples) row.push_back({sample.x * xScale + offset, sample.y * yScale});
}

// The slot is given up here so that the table does not keep a pointer to a dying curve; Free may
// repeat the call, which then finds nothing.
void CAnimCurve::PreFree() {
    g_AnimCurveManager.Unregister(this);
    ZZObjectBase::PreFree();
}

void CAnimCurve::Free(bool flag) {
    g_AnimCurveManager.Unregister(this);
    ZZObjectBase::FreeVars(this, flag, nullptr);
    // The curve is gone after this line, so callers must not touch it again.
    delete this;
}

// ---- the table ----

CAnimCurve* CAnimCurveManager::GetNewCurve() {
    auto* curve = new CAnimCurve();
    // The table doubles when the count reaches its size: 1, 2, 4, 8. The search then takes the
    // lowest empty slot, so the index of a removed curve can later belong to another.
    if (m_count == static_cast<int32_t>(m_slots.size())) m_slots.resize(m_slots.empty() ? 1 : m_slots.size() * 2);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i] != nullptr) continue;
        m_slots[i] = curve;
        curve->m_index = static_cast<int32_t>(i);
        ++m_count;
        AddGlobalObject(curve);
        return curve;
    }
    // Not reached while the count is right; the new curve is then dropped.
    return nullptr;  // left to the collector
}

// The slot is emptied rather than erased, since erasing would shift the indices of the curves
// behind it.
bool CAnimCurveManager::Unregister(CAnimCurve* curve) {
    if (curve == nullptr) return false;
    for (CAnimCurve*& slot : m_slots) {
        if (slot != curve) continue;
        slot = nullptr;
        --m_count;
        RemoveGlobalObject(curve);
        return true;
    }
    return false;
}

// Deletes nothing; the curve merely loses its slot and its standing as a global object.
void CAnimCurveManager::FreeCurve(CAnimCurve* curve) { Unregister(curve); }

CAnimCurve* CAnimCurveManager::GetCurveFromID(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_slots.size())) return nullptr;
    return m_slots[static_cast<size_t>(index)];
}

// Compares addresses without reading through the pointer, so it can be asked about a curve that
// may already be gone.
bool CAnimCurveManager::IsLiveCurve(const CAnimCurve* curve) const {
    return curve != nullptr && std::find(m_slots.begin(), m_slots.end(), curve) != m_slots.end();
}

// Lets go of the curves without deleting them.
void CAnimCurveManager::Clear() {
    for (CAnimCurve* c : m_slots)
        if (c != nullptr) RemoveGlobalObject(c);
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_count = 0;
}

bool AnimCurve_Exists(int32_t index) { return g_AnimCurveManager.GetCurveFromID(index) != nullptr; }

// The text belongs to the curve and lasts no longer than it does. Null means either no such curve
// or one without a name.
const char* AnimCurve_Name(int32_t index) {
    CAnimCurve* c = g_AnimCurveManager.GetCurveFromID(index);
    return c != nullptr ? c->m_name : nullptr;
}

// Case-sensitive; with equal names the lowest slot wins.
int32_t AnimCurve_Find(const char* name) {
    if (name == nullptr) return -1;
    for (CAnimCurve* c : g_AnimCurveManager.m_slots)
        if (c != nullptr && c->m_name != nullptr && std::strcmp(c->m_name, name) == 0) return c->m_index;
    return -1;
}

// Appends the indices in rising order, leaving out empty slots.
void AnimCurve_List(std::vector<int32_t>& out) {
    for (size_t i = 0; i < g_AnimCurveManager.m_slots.size(); ++i)
        if (g_AnimCurveManager.m_slots[i] != nullptr) out.push_back(static_cast<int32_t>(i));
}

// ---- reading ----

uint32_t ReadSlot(const uint8_t* payload, uint32_t i) {
    // The offsets follow two leading words, hence the 8. The caller must have checked i against
    // the chunk's size.
    uint32_t v;
    std::memcpy(&v, payload + 8 + 4 * static_cast<size_t>(i), 4);
    return v;
}

void SeqLoadFailed(const char* chunk, const char* reason) {
    GameFile_Fail("%s: %s", chunk, reason != nullptr ? reason : "the chunk could not be read");
}

bool SeqReader::Need(size_t n) {
    if (failed) return false;
    // pos is compared first because length - pos would wrap when it lies beyond the end. With
    // length 100 and pos 98, a 4-byte read fails as 2 < 4.
    if (pos > length || length - pos < n) {
        Fail("a record runs past the end of the game data");
        return false;
    }
    return true;
}

void SeqReader::Fail(const char* what) {
    // The first reason is kept, since later failures merely follow from it.
    if (!failed) error = what;
    failed = true;
}

// A failed read gives 0 and does not move on, so callers can read several fields and test failed
// once.
uint32_t SeqReader::U32() {
    if (!Need(4)) return 0;
    uint32_t v;
    std::memcpy(&v, base + pos, 4);
    pos += 4;
    return v;
}

float SeqReader::F32() {
    const uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Offset 0 means no name and is not an error. Otherwise a terminating zero must lie inside the
// game data, so the text can be used as a C string.
const char* SeqReader::Text(uint32_t offset) {
    if (offset == 0 || failed) return nullptr;
    if (offset >= length || std::memchr(base + offset, 0, length - offset) == nullptr) {
        Fail("a name lies outside the game data");
        return nullptr;
    }
    return reinterpret_cast<const char*>(base + offset);
}

bool AnimCurve_ReadChannels(SeqReader& r, CAnimCurve* curve, int32_t count) {
    // Every channel record takes at least 16 bytes, so the count is bounded by
    // what is left before anything is allocated.
    if (count < 0 || static_cast<size_t>(count) > (r.length - std::min(r.pos, r.length)) / 16) {
        r.Fail("an animation curve's channel count does not fit in the game data");
        return false;
    }
    // Starts with null channels, so a read that fails halfway leaves gaps that the other methods
    // skip.
    curve->m_channels.assign(static_cast<size_t>(count), nullptr);
    curve->SetDirty();
    for (int32_t c = 0; c < count; ++c) {
        auto* channel = new CAnimCurveChannel();
        curve->m_channels[static_cast<size_t>(c)] = channel;
        channel->m_name = Seq_CopyText(r.Text(r.U32()));
        channel->m_type = r.I32();
        channel->m_iterations = r.I32();
        const int32_t points = r.I32();
        if (r.failed) return false;
        // A point is six floats, 24 bytes: with 240 bytes left, at most 10 points are accepted.
        // The reads above succeeded, so pos is within length.
        if (points < 0 || static_cast<size_t>(points) > (r.length - r.pos) / 24) {
            r.Fail("an animation curve channel's point count does not fit in the game data");
            return false;
        }
        channel->m_points.assign(static_cast<size_t>(points), nullptr);
        channel->SetDirty();
        for (int32_t p = 0; p < points; ++p) {
            auto* point = new CCurvePoint();
            point->m_x = r.F32();
            point->m_value = r.F32();
            point->m_inX = r.F32();
            point->m_inY = r.F32();
            point->m_outX = r.F32();
            point->m_outY = r.F32();
            point->SetDirty();
            channel->m_points[static_cast<size_t>(p)] = point;
            // Tells the collector about the new reference from channel to point.
            DeterminePotentialRoot(channel, point);
        }
        DeterminePotentialRoot(curve, channel);
    }
    return !r.failed;
}

// A read failure still returns the curve, perhaps partly filled, so the caller has to look at
// r.failed. With registered set, the curve also takes a slot in the table.
CAnimCurve* SequenceRealCurve_Load(SeqReader& r, bool registered) {
    CAnimCurve* curve = registered ? g_AnimCurveManager.GetNewCurve() : new CAnimCurve();
    if (curve == nullptr) return nullptr;
    r.U32();
    const int32_t count = r.I32();
    if (!r.failed) AnimCurve_ReadChannels(r, curve, count);
    return curve;
}

bool AnimCurve_Load(uint8_t* payload, uint32_t size, uint8_t* base, size_t imageLength) {
    // Starts at the chunk but is bounded by the whole image, because the curve records are found
    // by offsets from the image's base.
    SeqReader r{base, imageLength, static_cast<size_t>(payload - base)};
    if (size < 8) {
        r.Fail("the animation-curve chunk is too short");
    } else {
        r.U32();
        const uint32_t n = r.U32();
        if (n > (size - 8) / 4) {
            r.Fail("the list of animation curves does not fit in the chunk");
        } else {
            // Curves already in the table (owned by tracks read before this chunk)
            // move behind the chunk's slots.
            std::vector<CAnimCurve*> earlier;
            for (CAnimCurve* c : g_AnimCurveManager.m_slots)
                if (c != nullptr) earlier.push_back(c);
            g_AnimCurveManager.m_slots.assign(n, nullptr);
            g_AnimCurveManager.m_count = static_cast<int32_t>(n);
            // With 3 slots in the chunk and two earlier curves, those two get indices 3 and 4.
            // They already are global objects and are not added again.
            for (CAnimCurve* c : earlier) {
                c->m_index = static_cast<int32_t>(g_AnimCurveManager.m_slots.size());
                g_AnimCurveManager.m_slots.push_back(c);
                ++g_AnimCurveManager.m_count;
            }
            for (uint32_t i = 0; i < n && !r.failed; ++i) {
                const uint32_t offset = ReadSlot(payload, i);
                // An empty entry keeps its slot, so a curve's index stays equal to its position in
                // the chunk.
                if (offset == 0) continue;
                // Each record gets its own reader, since its offset may point anywhere in the
                // image.
                SeqReader rec{base, imageLength, offset};
                auto* curve = new CAnimCurve();
                g_AnimCurveManager.m_slots[i] = curve;
                curve->m_name = Seq_CopyText(rec.Text(rec.U32()));
                rec.U32();
                const int32_t channels = rec.I32();
                if (!rec.failed) AnimCurve_ReadChannels(rec, curve, channels);
                curve->m_index = static_cast<int32_t>(i);
                curve->m_loaded = true;
                AddGlobalObject(curve);
                // Handing the failure to the outer reader ends the loop and makes the whole load
                // fail.
                if (rec.failed) r.Fail(rec.error);
            }
        }
    }
    if (r.failed) {
        SeqLoadFailed("ACRV", r.error);
        return false;
    }
    return true;
}
