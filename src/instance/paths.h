// Paths: the path resources (points, the computed polyline that is followed,
// lengths and positions along it) and the path table indexed by resource index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CPathPoint {
    float x;
    float y;
    float speed;
};

struct CPathComputedPoint {
    float x;
    float y;
    float speed;
    float distance;  // polyline length from the first computed point
};

// The point answered for an index outside a path's points.
extern const CPathPoint g_wayPoint;

class CPath {
public:
    CPath() { Rebuild(); }

    const CPathPoint& GetPoint(int index) const;
    void SetKind(int kind);
    void SetClosed(bool closed);
    void SetPrecision(int precision);
    void ComputeLinear();
    void ComputeCurved();
    void Assign(const CPath* source);
    void Clear();
    // Copies a path record of the game data; false when it does not fit in the
    // bytes that are there (the path is then left empty).
    bool LoadFromChunk(uint32_t recordOffset, const uint8_t* base);
    int AddPoint(float x, float y, float speed);
    // Replaces every point at once, with one rebuild (for routes written whole).
    void SetPoints(const std::vector<CPathPoint>& points);
    void InsertPoint(int index, float x, float y, float speed);
    void ChangePoint(int index, float x, float y, float speed);
    void DeletePoint(int index);
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float XPosition(float t) const;
    float YPosition(float t) const;
    float Speed(float t) const;
    void Reverse();
    void Mirror();
    void Flip();
    void Shift(float dx, float dy);
    void Rotate(float degrees);
    void Scale(float sx, float sy);
    void Append(const CPath* other);
    void Draw(float x, float y, bool absolute) const;

    float GetPathLength() const { return m_length; }
    int GetCount() const { return static_cast<int>(m_points.size()); }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int GetPrecision() const { return m_precision; }
    int GetComputedCount() const { return static_cast<int>(m_computed.size()); }
    const CPathComputedPoint& GetComputedPoint(int index) const { return m_computed[static_cast<size_t>(index)]; }

private:
    void Rebuild();
    void SubdivideCurve(int depth, CPathPoint s, CPathPoint k, CPathPoint e);
    void BoxCentre(float* cx, float* cy) const;
    template <typename F>
    void MapAboutCentre(F f);

    std::vector<CPathPoint> m_points;
    std::vector<CPathComputedPoint> m_computed;
    int m_kind = 0;
    bool m_closed = true;
    int m_precision = 4;
    float m_length = 0;
};

// ---- the path table ----

void INITIALIZE_Path();
// Start of a load, and shutdown: frees every path and empties the table.
void Path_Init();
void Path_Quit();
// Reads the path chunk; false (with the game file's failure set) when a record
// does not fit in the game data.
bool Path_Load(uint8_t* chunk, uint32_t size, uint8_t* base);
int Path_Number();
bool Path_Exists(int index);
const char* Path_Name(int index);
int Path_Find(const char* name);
void Path_List(std::vector<int32_t>& out);
CPath* Path_Data(int index);
int Path_Add();
bool Path_Delete(int index);
int Path_Duplicate(int index);
bool Path_Assign(int target, int source);
int CountPaths();
