/*
 * Keeps a table of motion grids addressed by index, searches them for routes, and moves instances
 * with two step-by-step planners. A grid cell holds 0 when free and -1 when blocked; during a
 * search, reached cells temporarily hold positive step numbers, which are wiped before the search
 * returns. The grid search floods outward from the start through a shared queue, then walks the
 * numbers back from the goal to build the path. The linear and potential planners ignore grids:
 * they test places with collision queries and move the instance itself, and their path versions
 * repeat the step and then put the instance back. Queue, route buffer and planner settings are
 * globals, so searches must not overlap.
 */
#include "instance/motion_grids.h"

#include "core/error.h"
#include "core/game_options.h"
#include "core/value_convert.h"
#include "instance/collision_queries.h"
#include "instance/collision_tests.h"
#include "instance/instance.h"
#include "instance/paths.h"
#include "io/ds_grid.h"
#include "sprite/sprites.h"
#include "texture/primitives.h"
#include "vm/method_calls.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kPi = 3.1415927f;
// Object value that makes PlannerFree use a general query instead of testing against one object.
constexpr int32_t kAll = -3;

// ---- the grid table ----

std::vector<CMotionGrid*> gridstruct;

// ---- the search queue: a ring of cell indices shared by every search ----

std::vector<int32_t> g_pPathBuff;
// Stays -1 until the first search allocates the ring. From then on it must be a power of two,
// because positions wrap by masking with size minus one.
int32_t g_path_currsize = -1;
int32_t g_path_head = 0;
int32_t g_path_tail = 0;
// Head equals tail both when the ring is empty and when it is full, so this count is what tells
// the two apart.
int32_t g_path_queue_count = 0;
// The route of the last search, kept so that searches reuse its room.
std::vector<CPathPoint> g_route;

// Empties the ring but keeps whatever room earlier searches grew it to; memory is allocated only
// on the first call.
void QueueReset() {
    if (g_path_currsize < 0) {
        g_path_currsize = 4096;
        g_pPathBuff.assign(static_cast<size_t>(g_path_currsize), 0);
    }
    g_path_head = g_path_tail = g_path_queue_count = 0;
}

// Adds a cell at the head, growing the ring first if it is full. With 4096 entries and the tail at
// 10, growth moves entry 10 to slot 0 and entry 9 to slot 4095, then writing continues at 4096 of
// 8192.
void QueuePush(int32_t cell) {
    if (g_path_queue_count == g_path_currsize) {
        // Double, keeping the entries in order from the read position.
        std::vector<int32_t> grown(static_cast<size_t>(g_path_currsize) * 2);
        for (int32_t i = 0; i < g_path_queue_count; ++i)
            grown[static_cast<size_t>(i)] = g_pPathBuff[static_cast<size_t>((g_path_tail + i) & (g_path_currsize - 1))];
        g_pPathBuff.swap(grown);
        g_path_tail = 0;
        g_path_head = g_path_queue_count;
        g_path_currsize *= 2;
    }
    g_pPathBuff[static_cast<size_t>(g_path_head)] = cell;
    g_path_head = (g_path_head + 1) & (g_path_currsize - 1);
    ++g_path_queue_count;
}

// Takes the oldest cell. There is no check for an empty ring, so the caller must test the count
// first.
int32_t QueuePop() {
    const int32_t cell = g_pPathBuff[static_cast<size_t>(g_path_tail)];
    g_path_tail = (g_path_tail + 1) & (g_path_currsize - 1);
    --g_path_queue_count;
    return cell;
}

// The column (or row) of a coordinate, truncating toward zero; false for a
// grid whose cells have no size.
bool CellOf(float v, int32_t origin, int32_t size, int32_t* out) {
    if (size <= 0) return false;
    // Truncation means -5 with origin 0 and size 32 gives 0, not -1: a coordinate less than one
    // cell before the origin still counts as the first cell.
    const double c = std::trunc((static_cast<double>(v) - origin) / size);
    // Converting a floating-point value outside the int32_t range is undefined, so such values are
    // refused before the cast.
    if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max()) return false;
    *out = static_cast<int32_t>(c);
    return true;
}

// Writes one value to each cell the rectangle touches. The corners may come in either order, and
// both end cells are included.
void SetRectangle(int grid, float x1, float y1, float x2, float y2, int32_t value) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr) return;
    int32_t c1, c2, r1, r2;
    if (!CellOf(std::min(x1, x2), g->m_left, g->m_cellWidth, &c1) ||
        !CellOf(std::max(x1, x2), g->m_left, g->m_cellWidth, &c2) ||
        !CellOf(std::min(y1, y2), g->m_top, g->m_cellHeight, &r1) ||
        !CellOf(std::max(y1, y2), g->m_top, g->m_cellHeight, &r2))
        return;
    // Clipping also deals with rectangles wholly off the grid. On a grid of 10 columns, columns 12
    // to 15 become 12 to 9, and the loop does not run.
    c1 = std::max(c1, 0);
    c2 = std::min(c2, g->m_columns - 1);
    r1 = std::max(r1, 0);
    r2 = std::min(r2, g->m_rows - 1);
    // Cells are stored column by column: with 5 rows, column 2, row 3 is at 2 * 5 + 3 = 13. Every
    // access to the array must use this order.
    for (int32_t cx = c1; cx <= c2; ++cx)
        for (int32_t cy = r1; cy <= r2; ++cy) g->m_cells[static_cast<size_t>(cx) * g->m_rows + cy] = value;
}

// Ignores a missing grid or a cell outside it, so callers need no range checks of their own.
void SetOneCell(int grid, int32_t column, int32_t row, int32_t value) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr || column < 0 || row < 0 || column >= g->m_columns || row >= g->m_rows) return;
    g->m_cells[static_cast<size_t>(column) * g->m_rows + row] = value;
}

}  // namespace

// All cells start free. The 32-bit product for the cell count relies on Motion_Grid_Create having
// refused larger sizes beforehand.
CMotionGrid::CMotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                         int32_t cellHeight)
    : m_left(left),
      m_top(top),
      m_cellWidth(cellWidth),
      m_cellHeight(cellHeight),
      m_columns(columns),
      m_rows(rows),
      m_cellCount(columns * rows),
      m_cells(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0) {}

// Gives nullptr both for an index outside the table and for the slot of a destroyed grid, so
// callers have one test for either case.
CMotionGrid* Motion_Grid_Data(int grid) {
    if (grid < 0 || grid >= static_cast<int>(gridstruct.size())) return nullptr;
    return gridstruct[static_cast<size_t>(grid)];
}

int Motion_Grid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                       int32_t cellHeight) {
    // A negative count is an empty grid; a grid whose cells would not fit in the
    // cell index range is refused.
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    // The product is taken in 64 bits so the test itself cannot overflow: 50000 by 50000 is 2.5
    // billion, above the 32-bit limit, and returns -1.
    if (static_cast<int64_t>(columns) * rows > std::numeric_limits<int32_t>::max()) return -1;
    auto* g = new CMotionGrid(left, top, columns, rows, cellWidth, cellHeight);
    // The lowest empty slot is reused first, so the index of a destroyed grid can later name a new
    // one.
    for (size_t i = 0; i < gridstruct.size(); ++i)
        if (gridstruct[i] == nullptr) {
            gridstruct[i] = g;
            return static_cast<int>(i);
        }
    gridstruct.push_back(g);
    return static_cast<int>(gridstruct.size()) - 1;
}

// Empties the slot but does not remove it, because erasing it would shift the indices by which
// scripts know the later grids.
void Motion_Grid_Destroy(int grid) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr) return;
    delete g;
    gridstruct[static_cast<size_t>(grid)] = nullptr;
}

void Motion_Grid_ClearAll(int grid) {
    if (CMotionGrid* g = Motion_Grid_Data(grid)) std::fill(g->m_cells.begin(), g->m_cells.end(), 0);
}

void Motion_Grid_ClearCell(int grid, int32_t column, int32_t row) { SetOneCell(grid, column, row, 0); }
void Motion_Grid_AddCell(int grid, int32_t column, int32_t row) { SetOneCell(grid, column, row, -1); }

// A cell outside the grid, or a missing grid, reads as -1, the same value as a blocked cell.
int32_t Motion_Grid_GetCell(int grid, int32_t column, int32_t row) {
    const CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr || column < 0 || row < 0 || column >= g->m_columns || row >= g->m_rows) return -1;
    return g->m_cells[static_cast<size_t>(column) * g->m_rows + row];
}

void Motion_Grid_ClearRectangle(int grid, float x1, float y1, float x2, float y2) {
    SetRectangle(grid, x1, y1, x2, y2, 0);
}
void Motion_Grid_AddRectangle(int grid, float x1, float y1, float x2, float y2) {
    SetRectangle(grid, x1, y1, x2, y2, -1);
}

// Blocks the cells an instance covers. It only ever adds blocks, so cells freed by an instance
// that has moved must be cleared separately.
void Motion_Grid_AddInstance(int grid, CInstance* instance, bool precise) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr || instance == nullptr || g->m_cellWidth <= 0 || g->m_cellHeight <= 0) return;
    // Shrinks the box slightly so that an edge lying exactly on a cell border does not claim the
    // next cell. With 32-wide cells, a right edge at 64 gives 63.9999 and column 1; in
    // compatibility mode it gives column 2.
    const float e = g_Collision_Compatibility_Mode ? 0.0f : 0.0001f;
    // The box is recomputed on demand, so a stale one must be refreshed before its edges are read.
    if ((instance->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
    const CBBox& b = instance->i_bbox;
    // Unlike CellOf, this clamps huge values instead of refusing them, so an oversized box is
    // still clipped to the grid.
    auto cell = [](float v, int32_t origin, int32_t size) {
        const double c = std::trunc((static_cast<double>(v) - origin) / size);
        return static_cast<int32_t>(std::clamp(c, -2147483648.0, 2147483647.0));
    };
    const int32_t c1 = std::max(cell(b.left + e, g->m_left, g->m_cellWidth), 0);
    const int32_t c2 = std::min(cell(b.right - e, g->m_left, g->m_cellWidth), g->m_columns - 1);
    const int32_t r1 = std::max(cell(b.top + e, g->m_top, g->m_cellHeight), 0);
    const int32_t r2 = std::min(cell(b.bottom - e, g->m_top, g->m_cellHeight), g->m_rows - 1);
    if (c1 > c2 || r1 > r2) return;
    // Without the test, every cell under the bounding box is blocked. A rotated rectangle from the
    // instance's own sprite forces it even when not asked for, as its box covers corners that the
    // shape does not.
    bool test = precise;
    if (!test && instance->i_maskindex < 0) {
        const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
        test = sprite != nullptr && sprite->m_collisionKind == eCollision_RotatedRectangle;
    }
    for (int32_t cx = c1; cx <= c2; ++cx)
        for (int32_t cy = r1; cy <= r2; ++cy) {
            int32_t& v = g->m_cells[static_cast<size_t>(cx) * g->m_rows + cy];
            if (!test) {
                v = -1;
                continue;
            }
            // A blocked cell cannot change here, so the costlier collision test is skipped.
            if (v < 0) continue;
            const float x1 = static_cast<float>(g->m_left + cx * g->m_cellWidth);
            const float y1 = static_cast<float>(g->m_top + cy * g->m_cellHeight);
            // The last pixel belongs to the cell, hence the minus one: a 32-wide cell at 0 is
            // tested from 0 to 31 and does not reach into its neighbour.
            const float x2 = static_cast<float>(g->m_left + (cx + 1) * g->m_cellWidth - 1);
            const float y2 = static_cast<float>(g->m_top + (cy + 1) * g->m_cellHeight - 1);
            if (Collision_Rectangle(instance, x1, y1, x2, y2, true)) v = -1;
        }
}

// Breadth-first search from start to goal. The path is rewritten only when a route is found; on
// false it keeps its old points.
bool Motion_Grid_Path(int grid, CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                      bool diagonal) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr || path == nullptr) return false;
    const int32_t cols = g->m_columns, rows = g->m_rows;
    if (g->m_cellWidth <= 0 || g->m_cellHeight <= 0) return false;
    // Whole-number cell arithmetic, truncating toward zero.
    auto cellOf = [](int32_t v, int32_t origin, int32_t size) {
        // Anything below the grid can collapse to -1, since the inside test rejects every negative
        // cell alike.
        const int64_t c = (static_cast<int64_t>(v) - origin) / size;
        return static_cast<int32_t>(std::clamp<int64_t>(c, -1, std::numeric_limits<int32_t>::max()));
    };
    const int32_t sx = cellOf(xstart, g->m_left, g->m_cellWidth), sy = cellOf(ystart, g->m_top, g->m_cellHeight);
    const int32_t gx = cellOf(xgoal, g->m_left, g->m_cellWidth), gy = cellOf(ygoal, g->m_top, g->m_cellHeight);
    auto inside = [&](int32_t cx, int32_t cy) { return cx >= 0 && cy >= 0 && cx < cols && cy < rows; };
    if (!inside(sx, sy) || !inside(gx, gy)) return false;
    int32_t* cells = g->m_cells.data();
    auto at = [&](int32_t cx, int32_t cy) -> int32_t& { return cells[static_cast<size_t>(cx) * rows + cy]; };
    if (at(sx, sy) == -1 || at(gx, gy) == -1) return false;

    // Numbering starts at 1 because 0 means free and not yet reached.
    at(sx, sy) = 1;
    QueueReset();
    QueuePush(sx * rows + sy);
    const int32_t goal = gx * rows + gy;
    bool found = false;
    auto open = [&](int32_t cx, int32_t cy) { return inside(cx, cy) && at(cx, cy) == 0; };
    while (g_path_queue_count > 0) {
        // The queue is first in, first out, so cells come out in order of their step number and
        // the search can stop as soon as the goal appears.
        const int32_t cell = QueuePop();
        if (cell == goal) {
            found = true;
            break;
        }
        // Undoes the column-by-column index: with 5 rows, cell 13 is column 2, row 3.
        const int32_t cx = cell / rows, cy = cell % rows;
        const int32_t next = cells[cell] + 1;
        // All neighbours are judged before any is numbered, because numbering a side cell would
        // make it count as closed for the diagonals. A diagonal needs both side cells open, which
        // keeps it from cutting a blocked corner.
        const bool l = open(cx - 1, cy), r = open(cx + 1, cy), u = open(cx, cy - 1), d = open(cx, cy + 1);
        bool ld = false, lu = false, rd = false, ru = false;
        if (diagonal) {
            ld = l && d && open(cx - 1, cy + 1);
            lu = l && u && open(cx - 1, cy - 1);
            rd = r && d && open(cx + 1, cy + 1);
            ru = r && u && open(cx + 1, cy - 1);
        }
        auto push = [&](bool on, int32_t nx, int32_t ny) {
            if (!on) return;
            // Cells are numbered when queued, not when taken out, so no cell can enter the queue
            // twice.
            at(nx, ny) = next;
            QueuePush(nx * rows + ny);
        };
        push(l, cx - 1, cy);
        push(r, cx + 1, cy);
        push(u, cx, cy - 1);
        push(d, cx, cy + 1);
        push(ld, cx - 1, cy + 1);
        push(lu, cx - 1, cy - 1);
        push(rd, cx + 1, cy + 1);
        push(ru, cx + 1, cy - 1);
    }

    if (found) {
        // The route is gathered goal first, then reversed and written into the
        // path in one go (one rebuild of its polyline).
        std::vector<CPathPoint>& route = g_route;
        route.clear();
        // The ends use the exact coordinates passed in, not cell centres. If start and goal share
        // a cell, the walk below is skipped and the route is just these two points.
        route.push_back({static_cast<float>(xgoal), static_cast<float>(ygoal), 100.0f});
        int32_t qx = gx, qy = gy;
        const float cw = static_cast<float>(g->m_cellWidth), ch = static_cast<float>(g->m_cellHeight);
        while (qx != sx || qy != sy) {
            // Each move goes to a neighbour numbered one lower: from a goal numbered 4 to 3, then
            // 2, then 1, which is the start.
            const int32_t want = at(qx, qy) - 1;
            auto is = [&](int32_t cx, int32_t cy) { return inside(cx, cy) && at(cx, cy) == want; };
            // Reads both side cells without a range check. That holds because the diagonal cell is
            // tested first in each condition, and if it is inside the grid, so are they.
            auto clearBeside = [&](int32_t dx, int32_t dy) { return at(qx + dx, qy) >= 0 && at(qx, qy + dy) >= 0; };
            int32_t nx = qx, ny = qy;
            // Straight neighbours are tried before diagonal ones, so the order of these branches
            // decides which of several equal routes is returned.
            if (is(qx - 1, qy)) {
                nx = qx - 1;
            } else if (is(qx + 1, qy)) {
                nx = qx + 1;
            } else if (is(qx, qy - 1)) {
                ny = qy - 1;
            } else if (is(qx, qy + 1)) {
                ny = qy + 1;
            } else if (diagonal && is(qx - 1, qy + 1) && clearBeside(-1, 1)) {
                nx = qx - 1, ny = qy + 1;
            } else if (diagonal && is(qx + 1, qy + 1) && clearBeside(1, 1)) {
                nx = qx + 1, ny = qy + 1;
            } else if (diagonal && is(qx - 1, qy - 1) && clearBeside(-1, -1)) {
                nx = qx - 1, ny = qy - 1;
            } else if (diagonal && is(qx + 1, qy - 1) && clearBeside(1, -1)) {
                nx = qx + 1, ny = qy - 1;
            } else {
                break;  // cannot happen: every reached cell has a neighbour one step nearer
            }
            qx = nx;
            qy = ny;
            // Leaves before adding the centre of the start cell, since the exact start point is
            // appended after the loop.
            if (qx == sx && qy == sy) break;
            // Passes through the middle of the cell: with left 0 and width 32, column 2 gives 64 +
            // 16 = 80.
            route.push_back({static_cast<float>(g->m_left) + static_cast<float>(qx) * cw + cw * 0.5f,
                             static_cast<float>(g->m_top) + static_cast<float>(qy) * ch + ch * 0.5f, 100.0f});
        }
        route.push_back({static_cast<float>(xstart), static_cast<float>(ystart), 100.0f});
        std::reverse(route.begin(), route.end());
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        path->SetPoints(route);
    }
    // Runs whether or not a route was found. Step numbers left behind would look like closed cells
    // to the next search.
    for (int32_t& v : g->m_cells)
        if (v > 0) v = 0;
    return found;
}

void Motion_Grid_Draw(int grid) {
    const CMotionGrid* g = Motion_Grid_Data(grid);
    if (g == nullptr) return;
    for (int32_t cx = 0; cx < g->m_columns; ++cx)
        for (int32_t cy = 0; cy < g->m_rows; ++cy) {
            const uint32_t c = g->m_cells[static_cast<size_t>(cx) * g->m_rows + cy] < 0 ? 255u : 32768u;
            const float x1 = static_cast<float>(g->m_left + cx * g->m_cellWidth);
            const float y1 = static_cast<float>(g->m_top + cy * g->m_cellHeight);
            const float x2 = static_cast<float>(g->m_left + (cx + 1) * g->m_cellWidth);
            const float y2 = static_cast<float>(g->m_top + (cy + 1) * g->m_cellHeight);
            GR_Draw_Rectangle_Ext(x1, y1, x2, y2, c, c, c, c, false);
        }
}

// Copies the raw cell values, 0 or -1, as reals. Sizes must match exactly; otherwise an error is
// raised and nothing is written.
void Motion_Grid_to_dsGrid(int grid, int32_t dsGrid) {
    const CMotionGrid* g = Motion_Grid_Data(grid);
    CDS_Grid* d = DsGrid_Get(dsGrid);
    if (g == nullptr || d == nullptr) {
        ZZError("Invalid source or destination grid");
        return;
    }
    if (g->m_columns != d->m_width || g->m_rows != d->m_height) {
        ZZError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int32_t cx = 0; cx < g->m_columns; ++cx)
        for (int32_t cy = 0; cy < g->m_rows; ++cy) {
            RValue v{};
            v.kind = VALUE_REAL;
            v.val = g->m_cells[static_cast<size_t>(cx) * g->m_rows + cy];
            d->SetCell(cx, cy, &v);
        }
}

// Rebuilds every cell from a ds_grid of the same size. With a function, it is called with the
// value, column and row, and a true result blocks the cell; without one, any nonzero value blocks.
void Motion_Grid_from_dsGrid(int grid, int32_t dsGrid, RValue* function) {
    CMotionGrid* g = Motion_Grid_Data(grid);
    CDS_Grid* d = DsGrid_Get(dsGrid);
    if (g == nullptr || d == nullptr) {
        ZZError("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (g->m_columns != d->m_width || g->m_rows != d->m_height) {
        ZZError("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    for (int32_t cy = 0; cy < g->m_rows; ++cy)
        for (int32_t cx = 0; cx < g->m_columns; ++cx) {
            bool blocked;
            if (function != nullptr && KindOf(*function) != VALUE_UNDEFINED) {
                RValue args[3];
                args[0] = *d->Cell(cx, cy);
                args[1] = RValue{};
                args[1].kind = VALUE_REAL;
                args[1].val = cx;
                args[2] = RValue{};
                args[2].kind = VALUE_REAL;
                args[2].val = cy;
                RValue result{};
                result.kind = VALUE_UNDEFINED;
                CALL_RValue(nullptr, nullptr, &result, function, 3, args);
                blocked = BOOL_RValue(&result);
                FREE_RValue(&result);
                // The call may have resized or freed the ds_grid.
                d = DsGrid_Get(dsGrid);
                // Stopping here keeps the cells already converted; the current one is not written.
                if (d == nullptr || d->m_width != g->m_columns || d->m_height != g->m_rows) return;
            } else {
                blocked = REAL_RValue_Ex(d->Cell(cx, cy)) != 0.0;
            }
            g->m_cells[static_cast<size_t>(cx) * g->m_rows + cy] = blocked ? -1 : 0;
        }
}

// Both outputs are optional. The highest index is -1 when no grid exists, and the slot count
// includes emptied slots.
int CountMpGridEntries(int* highest, int* slots) {
    int count = 0;
    int top = -1;
    for (size_t i = 0; i < gridstruct.size(); ++i)
        if (gridstruct[i] != nullptr) {
            ++count;
            top = static_cast<int>(i);
        }
    if (highest != nullptr) *highest = top;
    if (slots != nullptr) *slots = static_cast<int>(gridstruct.size());
    return count;
}

// Emptied slots are null, which delete accepts. After this, new grids are numbered from 0 again.
void FINALIZE_Motion_Grid() {
    for (CMotionGrid* g : gridstruct) delete g;
    gridstruct.clear();
}

// ---- planners ----

namespace Motion_Potential {
// Largest turn in degrees, measured from the instance's present direction, that one potential step
// may make.
float Pot_Maxrot = 30.0f;
// Degrees between the directions tried on either side of the goal.
float Pot_Step = 10.0f;
// How far ahead to look, as a multiple of the step's speed.
float Pot_Ahead = 3.0f;
// Whether an instance that finds no way forward turns where it stands.
bool Pot_OnSpot = true;
}  // namespace Motion_Potential

namespace {

// Chooses the query for both planners. A particular object is tested for a meeting and the answer
// inverted; otherwise checkAll picks between the empty and the free test.
bool PlannerFree(CInstance* inst, float x, float y, int32_t obj, bool checkAll) {
    if (obj != kAll) return !Command_IsMeeting(inst, obj, x, y);
    if (!checkAll) return Command_IsFree(inst, x, y);
    return Command_IsEmpty(inst, x, y, kAll);
}

// Angle in degrees with 0 to the right and 90 up, while y grows downward. So dx 1, dy -1 gives
// atan2 -45 and returns 45, and dx 1, dy 1 returns 315. A zero offset gives 0.
float DirectionTo(float dx, float dy) {
    if (dx != 0.0f) {
        const float a = std::atan2(dy, dx) * 180.0f / kPi;
        return a <= 0.0f ? -a : 360.0f - a;
    }
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
}

float Distance(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// The path planners move the real instance while searching, so each exit after the search begins
// must call Restore.
struct SavedPlace {
    float x, y, direction;
    void Restore(CInstance* inst) const {
        inst->SetPosition(x, y);
        inst->SetDirection(direction);
    }
};

void StartRoute(CPath* path, CInstance* inst) {
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(inst->i_x, inst->i_y, 100.0f);
}

// fmod keeps the sign of its input, so -30 stays -30 and needs the added turn to become 330.
float Normalise(float a) {
    a = std::fmod(a, 360.0f);
    if (a < 0.0f) a += 360.0f;
    return a;
}

}  // namespace

// Makes one straight step. The result says whether the goal was within one step, not whether the
// instance moved: a blocked place leaves it still.
bool Motion_Linear_Step(CInstance* instance, float x, float y, float stepSize, int32_t obj, bool checkAll) {
    if (instance == nullptr) return false;
    if (instance->i_x == x && instance->i_y == y) return true;
    const float dx = x - instance->i_x, dy = y - instance->i_y;
    const float d = Distance(dx, dy);
    const bool reached = d <= stepSize;
    float tx = x, ty = y;
    if (!reached) {
        // Scales the offset to the step length: from 0, 0 to 30, 40 with step 10, the distance is
        // 50 and the step ends at 6, 8.
        tx = instance->i_x + dx * stepSize / d;
        ty = instance->i_y + dy * stepSize / d;
    }
    if (!PlannerFree(instance, tx, ty, obj, checkAll)) return reached;
    // The direction comes from the old position, so it must be set before the instance moves.
    instance->SetDirection(DirectionTo(tx - instance->i_x, ty - instance->i_y));
    instance->SetPosition(tx, ty);
    return reached;
}

// Repeats the linear step and records each stop. It fails at the first blocked step short of the
// goal, as a straight line has no way round; the points gathered so far then stay in the path.
bool Motion_Linear_Path(CInstance* instance, CPath* path, float x, float y, float stepSize, int32_t obj,
                        bool checkAll) {
    if (instance == nullptr || path == nullptr || stepSize <= 0.0f) return false;
    // A goal that is no finite point is never reached: the steps would go on for ever.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const SavedPlace saved{instance->i_x, instance->i_y, instance->i_direction};
    StartRoute(path, instance);
    while (!Motion_Linear_Step(instance, x, y, stepSize, obj, checkAll)) {
        // A blocked step does not move; a step that moves comes nearer by the step size.
        if (instance->i_x == path->GetPoint(path->GetCount() - 1).x &&
            instance->i_y == path->GetPoint(path->GetCount() - 1).y) {
            saved.Restore(instance);
            return false;
        }
        path->AddPoint(instance->i_x, instance->i_y, 100.0f);
    }
    path->AddPoint(x, y, 100.0f);
    saved.Restore(instance);
    return true;
}

// Settings are shared by all instances. The floor of 1 on the rotation step keeps the direction
// loop in Motion_Potential_Step advancing, with at most 180 rounds.
void Motion_Potential_Settings(float maxRotation, float rotationStep, float ahead, bool onSpot) {
    Motion_Potential::Pot_Maxrot = std::max(maxRotation, 1.0f);
    Motion_Potential::Pot_Step = std::max(rotationStep, 1.0f);
    Motion_Potential::Pot_Ahead = std::max(ahead, 1.0f);
    Motion_Potential::Pot_OnSpot = onSpot;
}

// Moves the instance one step in a direction if the turn is allowed and both the look-ahead place
// and the next place are free. On false, nothing has changed.
bool TryDir(float direction, CInstance* instance, float speed, int32_t obj, bool checkAll) {
    float turn = std::fabs(Normalise(direction) - Normalise(instance->i_direction));
    // Takes the shorter way round: 350 against 10 differs by 340, which is really a turn of 20.
    if (turn > 180.0f) turn = 360.0f - turn;
    if (turn > Motion_Potential::Pot_Maxrot) return false;
    const float a = direction * kPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float ahead = Motion_Potential::Pot_Ahead;
    // Sine is subtracted because y grows downward. At speed 4 and look-ahead 3, the place 12 away
    // is tested here and the one 4 away next.
    if (!PlannerFree(instance, instance->i_x + ahead * speed * c, instance->i_y - ahead * speed * s, obj, checkAll))
        return false;
    const float nx = instance->i_x + speed * c, ny = instance->i_y - speed * s;
    if (!PlannerFree(instance, nx, ny, obj, checkAll)) return false;
    instance->SetDirection(direction);
    instance->SetPosition(nx, ny);
    return true;
}

// True means the goal was within one step, even if its place was not free. False covers a move, a
// turn on the spot and no change at all.
bool Motion_Potential_Step(CInstance* instance, float x, float y, float speed, int32_t obj, bool checkAll) {
    if (instance == nullptr) return false;
    if (instance->i_x == x && instance->i_y == y) return true;
    const float dx = x - instance->i_x, dy = y - instance->i_y;
    if (Distance(dx, dy) <= speed) {
        if (PlannerFree(instance, x, y, obj, checkAll)) {
            instance->SetDirection(DirectionTo(dx, dy));
            instance->SetPosition(x, y);
        }
        return true;
    }
    const float h = DirectionTo(dx, dy);
    // Tries the goal's direction first, then swings out to both sides: with a step of 10 that is
    // 0, 10 either way, 20 either way, up to 170. The first direction accepted wins.
    for (float s = 0.0f; s < 180.0f; s += Motion_Potential::Pot_Step) {
        if (TryDir(h - s, instance, speed, obj, checkAll)) return false;
        if (TryDir(h + s, instance, speed, obj, checkAll)) return false;
    }
    // Turning changes which directions lie within the turn limit, so a later call may get out of a
    // dead end.
    if (Motion_Potential::Pot_OnSpot) instance->SetDirection(instance->i_direction + Motion_Potential::Pot_Maxrot);
    return false;
}

bool Motion_Potential_Path(CInstance* instance, CPath* path, float x, float y, float speed, float factor,
                           int32_t obj, bool checkAll) {
    if (instance == nullptr || speed <= 0.0f || path == nullptr || factor < 1.0f) return false;
    const SavedPlace saved{instance->i_x, instance->i_y, instance->i_direction};
    // Limits the route relative to the straight line: 100 away with factor 1.5 allows 150. A
    // factor below 1 was refused above because even a straight route would exceed it.
    const float maxLength = Distance(x - saved.x, y - saved.y) * factor;
    // Without a finite goal or length limit a search that keeps moving would never end.
    if (!std::isfinite(maxLength)) return false;
    StartRoute(path, instance);
    float lastLength = path->GetPathLength();
    int unchanged = 0;
    while (!Motion_Potential_Step(instance, x, y, speed, obj, checkAll)) {
        // A step that only turned still adds a point, so the path may hold the same place several
        // times.
        path->AddPoint(instance->i_x, instance->i_y, 100.0f);
        const float length = path->GetPathLength();
        if (length > maxLength) {
            saved.Restore(instance);
            return false;
        }
        // An unchanged length means the instance stood still. It may do so for 100 steps in a row,
        // leaving time to turn round; the 101st ends the search.
        unchanged = length == lastLength ? unchanged + 1 : 0;
        lastLength = length;
        if (unchanged > 100) {
            saved.Restore(instance);
            return false;
        }
    }
    path->AddPoint(x, y, 100.0f);
    saved.Restore(instance);
    return true;
}
