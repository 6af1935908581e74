// The grid container: width by height script values with cell, region
// (rectangle) and disk operations, grid-to-grid copies, aggregates, searches,
// shuffling and row sorting; and the plain entry points native code uses to
// make and fill grids.
#pragma once

#include "core/value.h"
#include "io/ds_proxy.h"

#include <cstdint>

// Set when the engine runs in debug mode (grid aggregates warn about mixed kinds).
extern bool g_dsDebugMode;

class CDS_Grid {
public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // False (and an empty 0 by 0 grid) when the size is more than memory allows.
    bool SetSize(int32_t width, int32_t height);
    bool Resize(int32_t width, int32_t height);
    void Clear(const RValue* value);
    // No bounds test: callers check with InBounds.
    void SetCell(int32_t x, int32_t y, const RValue* value);
    RValue* Cell(int32_t x, int32_t y) const { return &m_pCells[x + static_cast<int64_t>(y) * m_width]; }
    bool InBounds(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    void Cell_Operation(int32_t handle, int op, int32_t x, int32_t y, const RValue* value);
    void Region_Operation(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void Disk_Operation(int op, double xm, double ym, double r, const RValue* value);
    void Grid_Operation(int op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t xpos, int32_t ypos);

    void Get_Sum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void Get_Mean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void Get_Max(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void Get_Min(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void Get_Disk_Sum(RValue* result, double xm, double ym, double r) const;
    void Get_Disk_Mean(RValue* result, double xm, double ym, double r) const;
    void Get_Disk_Max(RValue* result, double xm, double ym, double r) const;
    void Get_Disk_Min(RValue* result, double xm, double ym, double r) const;
    void Value_Exists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void Value_X(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void Value_Y(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void Value_Disk_Exists(RValue* result, double xm, double ym, double r, const RValue* value) const;
    void Value_Disk_X(RValue* result, double xm, double ym, double r, const RValue* value) const;
    void Value_Disk_Y(RValue* result, double xm, double ym, double r, const RValue* value) const;

    void Shuffle();
    void Sort(int32_t column, int32_t sign);
    void Assign(const CDS_Grid* source);
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text, bool legacy);

    RValue* m_pCells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_pProxy = nullptr;

private:
    void ReleaseCells();
    bool FindRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value, int32_t* fx,
                    int32_t* fy) const;
    bool FindDisk(double xm, double ym, double r, const RValue* value, int32_t* fx, int32_t* fy) const;
    void Pick(RValue* result, bool disk, double a, double b, double c, double d, int sign, const char* warning) const;
};

// The column the grid sort orders rows by (shared, one sort at a time).
extern int32_t g_sortColumn;

// Native entry points: a new grid of w by h cells holding 0 (its handle index,
// -1 for a negative size), and a store into one cell (false when the grid or
// the cell does not exist).
int32_t DsGrid_Create(int32_t width, int32_t height);
bool DsGrid_SetCell(int32_t handle, int32_t x, int32_t y, const RValue* value);
CDS_Grid* DsGrid_Get(int32_t handle);
