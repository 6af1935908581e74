// Animation curves: points, channels (sampled into a polyline that every lookup
// searches), curves, the table of curves whose slot numbers are the indices that
// scripts and keys use, and the readers of the curve records of the game data.
#pragma once

#include "sequence/sequence_objects.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    float m_x = 0.0f;
    float m_value = 0.0f;
    float m_inX = 0.0f, m_inY = 0.0f;
    float m_outX = 0.0f, m_outY = 0.0f;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void UpdateDirtiness() override;

    float Evaluate(float x);
    // Rebuilds the samples from the points.
    void UpdateCachedPoints(bool unused, bool monotonic, bool normalise);
    void ComputeCatmullRom(bool unused, bool monotonic, bool normalise);
    void ComputeBezier();
    // Brings the samples up to date with the points (the first step of a lookup).
    void RefreshSamples();

    // Samples per segment: game data and scripts may give any count, but the
    // polyline is built with at most kMaxIterations per segment (twice that for
    // Bezier), so a huge count cannot demand gigabytes of samples.
    static constexpr int32_t kMaxIterations = 1024;
    int32_t SegmentIterations() const { return m_iterations < kMaxIterations ? m_iterations : kMaxIterations; }

    char* m_name = nullptr;
    int32_t m_type = 0;
    int32_t m_iterations = 16;
    std::vector<CCurvePoint*> m_points;
    std::vector<CurveSample> m_samples;
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    ~CAnimCurve() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void PreFree() override;
    void UpdateDirtiness() override;
    // Brings the channel up to date and appends its samples, each (x * xScale +
    // offset, y * yScale), to the row.
    void Evaluate(std::vector<CurveSample>& row, int32_t channel, float offset, float xScale, float yScale);

    int32_t m_index = -1;
    char* m_name = nullptr;
    std::vector<CAnimCurveChannel*> m_channels;
    bool m_loaded = false;
};

class CAnimCurveManager {
public:
    CAnimCurve* GetNewCurve();
    void FreeCurve(CAnimCurve* curve);
    CAnimCurve* GetCurveFromID(int32_t index) const;
    bool IsLiveCurve(const CAnimCurve* curve) const;
    // Empties the curve's slot (when it has one), lowers the count and takes the
    // curve out of the global object container; false when it was in no slot.
    bool Unregister(CAnimCurve* curve);
    // Game end: every curve leaves the global object container; the table empties.
    void Clear();

    int32_t m_count = 0;
    std::vector<CAnimCurve*> m_slots;
};
extern CAnimCurveManager g_AnimCurveManager;

bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_Name(int32_t index);
int32_t AnimCurve_Find(const char* name);
void AnimCurve_List(std::vector<int32_t>& out);

// A bounded reader over the file image; every read is checked against the image.
struct SeqReader {
    const uint8_t* base = nullptr;
    size_t length = 0;
    size_t pos = 0;
    bool failed = false;

    bool Need(size_t n);
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32();
    // The text at a string offset: null for offset 0; a bad offset fails the read.
    const char* Text(uint32_t offset);
    void Align4() { pos = (pos + 3) & ~size_t{3}; }
    // Records the first failure; later reads answer 0.
    void Fail(const char* what);
    const char* error = nullptr;
};

// Offset i of a chunk's slot list (the list starts at byte 8 of the payload; the
// caller has checked that it fits).
uint32_t ReadSlot(const uint8_t* payload, uint32_t i);
// Records a failed load of the chunk with the reader's reason.
void SeqLoadFailed(const char* chunk, const char* reason);

// Reads the animation-curve chunk; false (with the reason on the console and the
// load marked failed) when it does not fit the image.
bool AnimCurve_Load(uint8_t* payload, uint32_t size, uint8_t* base, size_t imageLength);
// Reads one embedded curve record at the reader's position; with `registered`
// the curve takes a slot of the table.
CAnimCurve* SequenceRealCurve_Load(SeqReader& r, bool registered);
// The curve reader shared by both record kinds: K channel records into the curve.
bool AnimCurve_ReadChannels(SeqReader& r, CAnimCurve* curve, int32_t count);
