// Motion grids (cells of a room rectangle, free or blocked, searched breadth
// first for a shortest route written into a path) and the linear and
// potential-field planners that step an instance towards a goal.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <vector>

class CInstance;
class CPath;

// One grid. Cells are stored column by column: column cx, row cy is at
// cx * rows + cy. 0 free, -1 blocked; positive values only during a search.
class CMotionGrid {
public:
    CMotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
    virtual ~CMotionGrid() = default;

    int32_t m_left;
    int32_t m_top;
    int32_t m_cellWidth;
    int32_t m_cellHeight;
    int32_t m_columns;
    int32_t m_rows;
    int32_t m_cellCount;
    std::vector<int32_t> m_cells;
};

int Motion_Grid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                       int32_t cellHeight);
void Motion_Grid_Destroy(int grid);
void Motion_Grid_ClearAll(int grid);
void Motion_Grid_ClearCell(int grid, int32_t column, int32_t row);
void Motion_Grid_AddCell(int grid, int32_t column, int32_t row);
int32_t Motion_Grid_GetCell(int grid, int32_t column, int32_t row);
void Motion_Grid_ClearRectangle(int grid, float x1, float y1, float x2, float y2);
void Motion_Grid_AddRectangle(int grid, float x1, float y1, float x2, float y2);
void Motion_Grid_AddInstance(int grid, CInstance* instance, bool precise);
bool Motion_Grid_Path(int grid, CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                      bool diagonal);
void Motion_Grid_Draw(int grid);
// The ds_grid conversions raise their script errors for bad grids or sizes.
void Motion_Grid_to_dsGrid(int grid, int32_t dsGrid);
void Motion_Grid_from_dsGrid(int grid, int32_t dsGrid, RValue* function);
// The number of grids; the highest index holding one (-1 when none) and the slot count.
int CountMpGridEntries(int* highest, int* slots);
// The grid at an index, or null.
CMotionGrid* Motion_Grid_Data(int grid);
// Shutdown: frees every motion grid.
void FINALIZE_Motion_Grid();

// ---- planners ----
bool Motion_Linear_Step(CInstance* instance, float x, float y, float stepSize, int32_t obj, bool checkAll);
bool Motion_Linear_Path(CInstance* instance, CPath* path, float x, float y, float stepSize, int32_t obj,
                        bool checkAll);
void Motion_Potential_Settings(float maxRotation, float rotationStep, float ahead, bool onSpot);
bool TryDir(float direction, CInstance* instance, float speed, int32_t obj, bool checkAll);
bool Motion_Potential_Step(CInstance* instance, float x, float y, float speed, int32_t obj, bool checkAll);
bool Motion_Potential_Path(CInstance* instance, CPath* path, float x, float y, float speed, float factor,
                           int32_t obj, bool checkAll);

namespace Motion_Potential {
extern float Pot_Maxrot;
extern float Pot_Step;
extern float Pot_Ahead;
extern bool Pot_OnSpot;
}  // namespace Motion_Potential
