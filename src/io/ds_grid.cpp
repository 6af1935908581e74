/*
 * Implements the two-dimensional grid of script values: storage, operations on single cells,
 * rectangles and disks, searches, sorting and the text form. Cells lie row by row in one block,
 * the cell (x, y) at x + y * width, and dimensions and block must change together because
 * releasing counts cells by the dimensions. Area methods turn their arguments into a clipped Box
 * and pass a callback to ForRegion or ForDisk. Methods that store script values prepare the grid's
 * proxy first and then hold a DS_BarrierScope on it while they write. The DsGrid_ functions at the
 * end reach grids by handle.
 */
#include "io/ds_grid.h"

#include "core/console.h"
#include "core/random.h"
#include "core/value_convert.h"
#include "io/ds_storage.h"
#include "io/ds_tables.h"
#include "io/ds_value_io.h"
#include "io/value_compare.h"

#include <algorithm>
#include <cmath>
#include <vector>

// When set, Pick watches for strings compared with non-strings and prints a warning.
bool g_dsDebugMode = false;
int32_t g_sortColumn = 0;

namespace {

// More cells than this are refused (16 bytes each: 1 GB).
constexpr int64_t kMaxCells = int64_t{1} << 26;

// Both ends are inclusive, so a single cell has x0 == x1 and y0 == y1. An inverted range on either
// axis means no cells.
struct Box {
    int32_t x0, x1, y0, y1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

// The corners may come in any order and lie outside the grid. On a 5 by 5 grid, (7, 1) and (3, -2)
// give x 3..4 and y 0..1. An area wholly outside, or a grid without cells, gives an inverted
// range, which Empty() reports.
Box RegionBox(const CDS_Grid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return Box{std::max(std::min(x1, x2), 0), std::min(std::max(x1, x2), g.m_width - 1),
               std::max(std::min(y1, y2), 0), std::min(std::max(y1, y2), g.m_height - 1)};
}

// A double bound truncated to an integer, held inside [-1, limit].
int32_t ClampBound(double d, int32_t limit) {
    // NaN and large values are caught before the cast, since converting a double that doesn't fit
    // an int32_t is undefined.
    if (std::isnan(d)) return -1;
    if (d < -1.0) return -1;
    if (d > static_cast<double>(limit)) return limit;
    return static_cast<int32_t>(d);
}

// The smallest box that holds the disk. ClampBound can return the grid's width or height, one past
// the last index, so a disk beyond the right or bottom edge starts after its end and counts as
// empty; one beyond the left or top ends at -1.
Box DiskBox(const CDS_Grid& g, double xm, double ym, double r) {
    if (std::isnan(xm) || std::isnan(ym) || std::isnan(r)) return Box{0, -1, 0, -1};
    return Box{std::max(ClampBound(std::floor(xm - r), g.m_width), 0),
               std::min(ClampBound(std::ceil(xm + r), g.m_width), g.m_width - 1),
               std::max(ClampBound(std::floor(ym - r), g.m_height), 0),
               std::min(ClampBound(std::ceil(ym + r), g.m_height), g.m_height - 1)};
}

// A cell counts by its index point, and the rim belongs to the disk. Around (2, 2) with radius 1,
// (3, 2) is inside with 1 <= 1, while (3, 3) is outside with 2 > 1.
bool InDisk(int32_t x, int32_t y, double xm, double ym, double r) {
    const double dx = x - xm;
    const double dy = y - ym;
    return std::fma(dx, dx, dy * dy) <= r * r;
}

// Visits the cells of a region (x outer, y inner); fn returns false to stop.
template <class Fn>
void ForRegion(const CDS_Grid& g, const Box& b, Fn fn) {
    if (b.Empty()) return;
    for (int32_t x = b.x0; x <= b.x1; ++x)
        for (int32_t y = b.y0; y <= b.y1; ++y)
            if (!fn(x, y, g.Cell(x, y))) return;
}

// Walks the bounding box and answers true for cells outside the disk, so that skipping one doesn't
// stop the walk.
template <class Fn>
void ForDisk(const CDS_Grid& g, double xm, double ym, double r, Fn fn) {
    const Box b = DiskBox(g, xm, ym, r);
    ForRegion(g, b, [&](int32_t x, int32_t y, RValue* c) { return InDisk(x, y, xm, ym, r) ? fn(x, y, c) : true; });
}

// Frees what the result held before overwriting it; otherwise a string or other counted value
// would leak.
void SetNumber(RValue* r, double d) {
    FREE_RValue(r);
    r->val = d;
    r->kind = VALUE_REAL;
}

// Hands every cell to the given mark function. The product is formed in 64 bits, as elsewhere in
// this code, so that it can't overflow an int32_t.
void GridMarkWalk(void* container, void (*mark)(RValue* value)) {
    auto* g = static_cast<CDS_Grid*>(container);
    if (g->m_pCells == nullptr) return;
    const int64_t n = static_cast<int64_t>(g->m_width) * g->m_height;
    for (int64_t i = 0; i < n; ++i) mark(&g->m_pCells[i]);
}
// The comma expression runs the registration as a side effect of initialising this constant, so no
// set-up code has to call it.
const bool s_installed = (DS_SetMarkWalk(DS_KIND_GRID, GridMarkWalk), true);

}  // namespace

// A constructor can't return SetSize's answer. Failure shows as both dimensions being 0, which is
// what DsGrid_Create checks.
CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() {
    // Has to come before the dimensions are zeroed, because they tell ReleaseCells how many values
    // to free.
    ReleaseCells();
    m_width = m_height = 0;
    DS_DetachProxy(m_pProxy);
}

// Frees the values, then the block, and leaves the dimensions alone; the caller must set new ones
// or zero them.
void CDS_Grid::ReleaseCells() {
    if (m_pCells != nullptr) {
        const int64_t n = static_cast<int64_t>(m_width) * m_height;
        for (int64_t i = 0; i < n; ++i) FREE_RValue(&m_pCells[i]);
    }
    std::free(m_pCells);
    m_pCells = nullptr;
}

// Discards the old contents before trying the new size, so they are lost even when it fails. A
// dimension below 1 is a success without a cell block. Too many cells or a failed allocation
// returns false and leaves a 0 by 0 grid.
bool CDS_Grid::SetSize(int32_t width, int32_t height) {
    ReleaseCells();
    m_width = width;
    m_height = height;
    if (width < 1 || height < 1) return true;
    const int64_t n = static_cast<int64_t>(width) * height;
    // The block comes zero-filled, which makes every fresh cell the number 0. It must be paired
    // with std::free.
    m_pCells = n <= kMaxCells ? static_cast<RValue*>(std::calloc(static_cast<size_t>(n), sizeof(RValue))) : nullptr;
    if (m_pCells == nullptr) {
        m_width = m_height = 0;
        return false;
    }
    return true;
}

// Keeps the cells that exist in both sizes at their coordinates. Going from 3 by 2 to 2 by 4 keeps
// columns 0 and 1 of both rows, frees column 2 and leaves rows 2 and 3 at 0.
bool CDS_Grid::Resize(int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    RValue* old = m_pCells;
    const int32_t ow = m_width, oh = m_height;
    // Hides the old block from SetSize, which would free it. That lets a failed resize put the
    // block and its dimensions back unchanged.
    m_pCells = nullptr;
    if (!SetSize(width, height)) {
        m_pCells = old;
        m_width = ow;
        m_height = oh;
        return false;
    }
    if (old != nullptr) {
        DS_BarrierScope barrier(m_pProxy);
        for (int32_t y = 0; y < std::min(height, oh); ++y)
            for (int32_t x = 0; x < std::min(width, ow); ++x) {
                *Cell(x, y) = old[x + static_cast<int64_t>(y) * ow];
                // The value was moved as raw bits and now belongs to the new cell. Blanking the
                // old one keeps the release loop below from freeing it a second time.
                old[x + static_cast<int64_t>(y) * ow] = RValue{};
                old[x + static_cast<int64_t>(y) * ow].kind = VALUE_UNDEFINED;
            }
        const int64_t n = static_cast<int64_t>(ow) * oh;
        for (int64_t i = 0; i < n; ++i) FREE_RValue(&old[i]);
        std::free(old);
    }
    return true;
}

void CDS_Grid::Clear(const RValue* value) {
    const int64_t n = m_pCells != nullptr ? static_cast<int64_t>(m_width) * m_height : 0;
    // Comes before the barrier because it may set m_pProxy, which the barrier scope is built from.
    // The other writers keep the same order.
    DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this, *value);
    DS_BarrierScope barrier(m_pProxy);
    for (int64_t i = 0; i < n; ++i) COPY_RValue(&m_pCells[i], value);
}

// Doesn't check the coordinates; callers must do so, as DsGrid_SetCell does and as ReadFromString
// does through its loop bounds.
void CDS_Grid::SetCell(int32_t x, int32_t y, const RValue* value) {
    DS_Store(Cell(x, y), value, m_pProxy, DS_KIND_GRID, this);
}

// The handle serves only the error message. A write outside the grid is reported and changes
// nothing.
void CDS_Grid::Cell_Operation(int32_t handle, int op, int32_t x, int32_t y, const RValue* value) {
    if (!InBounds(x, y)) {
        rel_csol->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", handle, x, y, m_width,
                         m_height);
        return;
    }
    DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this, *value);
    DS_BarrierScope barrier(m_pProxy);
    DoOperation(op, Cell(x, y), value);
}

// Applies op with the same value to every cell of the clipped rectangle. Parts outside the grid
// are ignored without a message, unlike in Cell_Operation.
void CDS_Grid::Region_Operation(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this, *value);
    DS_BarrierScope barrier(m_pProxy);
    ForRegion(*this, RegionBox(*this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* c) {
        DoOperation(op, c, value);
        return true;
    });
}

// The disk counterpart of Region_Operation; centre and radius may be fractional.
void CDS_Grid::Disk_Operation(int op, double xm, double ym, double r, const RValue* value) {
    DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this, *value);
    DS_BarrierScope barrier(m_pProxy);
    ForDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* c) {
        DoOperation(op, c, value);
        return true;
    });
}

// Combines a rectangle of the source into this grid with its top left corner at (xpos, ypos). The
// source may be this grid itself.
void CDS_Grid::Grid_Operation(int op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              int32_t xpos, int32_t ypos) {
    if (source == nullptr || source->m_pCells == nullptr || m_pCells == nullptr) return;
    int64_t sx0 = std::max(std::min(x1, x2), 0), sx1 = std::min(std::max(x1, x2), source->m_width - 1);
    int64_t sy0 = std::max(std::min(y1, y2), 0), sy1 = std::min(std::max(y1, y2), source->m_height - 1);
    const int64_t dx0 = std::max(xpos, 0), dy0 = std::max(ypos, 0);
    // A negative target position cuts off the source columns that would fall left of the grid.
    // With xpos -2 and source columns 0..4, sx0 becomes 2 and ox is -2, so column 2 lands in
    // column 0. Rows work the same way.
    if (xpos < 0) sx0 -= xpos;
    if (ypos < 0) sy0 -= ypos;
    const int64_t ox = dx0 - sx0, oy = dy0 - sy0;
    // Cuts the far end so that the last target index is at most the grid's last. In a grid 4 wide
    // with ox 2, source columns 0..4 shrink to 0..1.
    if (sx1 + ox >= m_width) sx1 = m_width - 1 - ox;
    if (sy1 + oy >= m_height) sy1 = m_height - 1 - oy;
    if (sx0 > sx1 || sy0 > sy1) return;
    // There is no single value to pass to DS_EnsureProxy here, so the source's proxy decides: if
    // it has one, this grid gets one before any of its values arrive.
    if (m_pProxy == nullptr && source->m_pProxy != nullptr) m_pProxy = new DS_GCProxy(DS_KIND_GRID, this);
    DS_BarrierScope barrier(m_pProxy);
    // Matters when source and target overlap in one grid. Moving columns 0..2 right by one must
    // write 3 from 2, then 2 from 1, then 1 from 0; going upward would read cells already
    // overwritten.
    const bool xDown = dx0 > sx0, yDown = dy0 > sy0;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t tx = sx + ox, ty = sy + oy;
            if (tx < 0 || ty < 0 || tx >= m_width || ty >= m_height) continue;
            if (sx < 0 || sy < 0 || sx >= source->m_width || sy >= source->m_height) continue;
            DoOperation(op, Cell(static_cast<int32_t>(tx), static_cast<int32_t>(ty)),
                        source->Cell(static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
        }
    }
}

void CDS_Grid::Get_Sum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    double sum = 0.0;
    ForRegion(*this, RegionBox(*this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* c) {
        // A bitwise copy whose markers can be dropped without touching the cell. It takes no
        // reference of its own and so must not be freed.
        RValue v = *c;
        v.kind &= KIND_MASK;
        sum += REAL_RValue_Ex(&v);
        return true;
    });
    SetNumber(result, sum);
}

void CDS_Grid::Get_Mean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    double sum = 0.0;
    int64_t n = 0;
    ForRegion(*this, RegionBox(*this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* c) {
        RValue v = *c;
        v.kind &= KIND_MASK;
        sum += REAL_RValue_Ex(&v);
        ++n;
        return true;
    });
    // An area without cells gives 0 and avoids a division by zero.
    SetNumber(result, n > 0 ? sum / static_cast<double>(n) : 0.0);
}

// Shared search for the largest (sign above 0) or smallest cell. For a disk, a, b and c are centre
// and radius and d is unused; otherwise the four are corners, and every int32_t survives the trip
// through double exactly.
void CDS_Grid::Pick(RValue* result, bool disk, double a, double b, double c, double d, int sign,
                    const char* warning) const {
    const RValue* best = nullptr;
    bool mixed = false;
    auto visit = [&](int32_t, int32_t, RValue* cell) {
        if (best == nullptr) {
            best = cell;
            return true;
        }
        if (g_dsDebugMode && ((KindOf(*best) == VALUE_STRING) != (KindOf(*cell) == VALUE_STRING))) mixed = true;
        const int32_t cmp = ZZCompareVal(best, cell, theprec, false);
        // Replaces the best only on a strict difference, so among equal cells the first visited
        // wins: lowest x, then lowest y.
        if (sign > 0 ? cmp < 0 : cmp > 0) best = cell;
        return true;
    };
    if (disk)
        ForDisk(*this, a, b, c, visit);
    else
        ForRegion(*this,
                  RegionBox(*this, static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                            static_cast<int32_t>(d)),
                  visit);
    if (mixed) dbg_csol->Output("%s", warning);
    // With no cell visited the result is left as it was, so the caller must give it a default.
    if (best != nullptr) {
        RValue plain = *best;
        plain.kind &= KIND_MASK;
        COPY_RValue(result, &plain);
    }
}

void CDS_Grid::Get_Max(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    Pick(result, false, x1, y1, x2, y2, 1,
         "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}
void CDS_Grid::Get_Min(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    Pick(result, false, x1, y1, x2, y2, -1,
         "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n");
}
void CDS_Grid::Get_Disk_Max(RValue* result, double xm, double ym, double r) const {
    Pick(result, true, xm, ym, r, 0, 1,
         "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}
void CDS_Grid::Get_Disk_Min(RValue* result, double xm, double ym, double r) const {
    Pick(result, true, xm, ym, r, 0, -1,
         "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
}

// Adds only cells whose kind is exactly VALUE_REAL and skips the rest, whereas Get_Sum passes each
// cell through REAL_RValue_Ex.
void CDS_Grid::Get_Disk_Sum(RValue* result, double xm, double ym, double r) const {
    double sum = 0.0;
    ForDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* c) {
        if (c->kind == VALUE_REAL) sum += c->val;
        return true;
    });
    SetNumber(result, sum);
}

void CDS_Grid::Get_Disk_Mean(RValue* result, double xm, double ym, double r) const {
    double sum = 0.0;
    int64_t n = 0;
    ForDisk(*this, xm, ym, r, [&](int32_t, int32_t, RValue* c) {
        if (c->kind == VALUE_REAL) {
            sum += c->val;
            ++n;
        }
        return true;
    });
    // Divides by the number of real cells, not by all cells of the disk: 4, a string and 8 give 12
    // / 2 = 6.
    SetNumber(result, n > 0 ? sum / static_cast<double>(n) : 0.0);
}

// Finds the first match with x as the outer loop. With matches at (2, 0) and (1, 2) it reports (1,
// 2). Without a match fx and fy keep what the caller put there.
bool CDS_Grid::FindRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value, int32_t* fx,
                          int32_t* fy) const {
    bool found = false;
    ForRegion(*this, RegionBox(*this, x1, y1, x2, y2), [&](int32_t x, int32_t y, RValue* c) {
        RValue v = *c;
        v.kind &= KIND_MASK;
        if (ZZCompareVal(&v, value, theprec, false) != 0) return true;
        *fx = x;
        *fy = y;
        found = true;
        return false;
    });
    return found;
}

// Same search and order as FindRegion, limited to the cells of the disk.
bool CDS_Grid::FindDisk(double xm, double ym, double r, const RValue* value, int32_t* fx, int32_t* fy) const {
    bool found = false;
    ForDisk(*this, xm, ym, r, [&](int32_t x, int32_t y, RValue* c) {
        RValue v = *c;
        v.kind &= KIND_MASK;
        if (ZZCompareVal(&v, value, theprec, false) != 0) return true;
        *fx = x;
        *fy = y;
        found = true;
        return false;
    });
    return found;
}

void CDS_Grid::Value_Exists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            const RValue* value) const {
    // The position is needed only as a place for FindRegion to write; the answer is its return
    // value as 1 or 0.
    int32_t x = -1, y = -1;
    SetNumber(result, FindRegion(x1, y1, x2, y2, value, &x, &y) ? 1.0 : 0.0);
}
void CDS_Grid::Value_X(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
    // The starting values double as the answer when nothing matches, so Value_X and Value_Y and
    // their disk forms give -1 then.
    int32_t x = -1, y = -1;
    FindRegion(x1, y1, x2, y2, value, &x, &y);
    SetNumber(result, x);
}
void CDS_Grid::Value_Y(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
    int32_t x = -1, y = -1;
    FindRegion(x1, y1, x2, y2, value, &x, &y);
    SetNumber(result, y);
}
void CDS_Grid::Value_Disk_Exists(RValue* result, double xm, double ym, double r, const RValue* value) const {
    int32_t x = -1, y = -1;
    SetNumber(result, FindDisk(xm, ym, r, value, &x, &y) ? 1.0 : 0.0);
}
void CDS_Grid::Value_Disk_X(RValue* result, double xm, double ym, double r, const RValue* value) const {
    int32_t x = -1, y = -1;
    FindDisk(xm, ym, r, value, &x, &y);
    SetNumber(result, x);
}
void CDS_Grid::Value_Disk_Y(RValue* result, double xm, double ym, double r, const RValue* value) const {
    int32_t x = -1, y = -1;
    FindDisk(xm, ym, r, value, &x, &y);
    SetNumber(result, y);
}

void CDS_Grid::Shuffle() {
    if (m_pCells == nullptr) return;
    // Eight swaps per cell: a 3 by 2 grid makes 48 swaps and draws 192 random numbers.
    const int64_t steps = static_cast<int64_t>(m_width) * m_height * 8;
    for (int64_t s = 0; s < steps; ++s) {
        // All four draws happen even when the swap is then skipped, so the amount of random
        // numbers used depends on the size alone. Their order decides what a given seed produces.
        const int32_t c1 = static_cast<int32_t>(ZZRandom(m_width));
        const int32_t c2 = static_cast<int32_t>(ZZRandom(m_width));
        const int32_t r1 = static_cast<int32_t>(ZZRandom(m_height));
        const int32_t r2 = static_cast<int32_t>(ZZRandom(m_height));
        if (c1 == c2 && r1 == r2) continue;
        std::swap(*Cell(c1, r1), *Cell(c2, r2));
    }
}

// Orders whole rows by one column, ascending for a positive sign and descending for a negative
// one. A column outside the grid does nothing.
void CDS_Grid::Sort(int32_t column, int32_t sign) {
    if (column < 0 || column >= m_width || m_pCells == nullptr) return;
    g_sortColumn = column;
    // Row numbers are merge-sorted by their cells of the column (any comparison
    // answer is safe), then whole rows move as raw bits.
    std::vector<int32_t> rows(static_cast<size_t>(m_height));
    for (int32_t i = 0; i < m_height; ++i) rows[static_cast<size_t>(i)] = i;
    std::vector<int32_t> scratch(rows.size());
    auto less = [&](int32_t a, int32_t b) {
        RValue va = *Cell(column, a), vb = *Cell(column, b);
        va.kind &= KIND_MASK;
        vb.kind &= KIND_MASK;
        return ZZCompareVal(&va, &vb, theprec, false) * sign < 0;
    };
    // Merges runs of doubling length. Keys 2, 1, 1 start as rows 0, 1, 2; the first pass gives 1,
    // 0, 2 and the second 1, 2, 0. The right run wins only when strictly less, so equal rows keep
    // their order. kMaxCells limits the height, which keeps lo + 2 * width within int32_t.
    for (int32_t width = 1; width < m_height; width *= 2) {
        for (int32_t lo = 0; lo < m_height; lo += 2 * width) {
            const int32_t mid = std::min(lo + width, m_height), hi = std::min(lo + 2 * width, m_height);
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                scratch[static_cast<size_t>(k++)] =
                    less(rows[static_cast<size_t>(j)], rows[static_cast<size_t>(i)]) ? rows[static_cast<size_t>(j++)]
                                                                                       : rows[static_cast<size_t>(i++)];
            while (i < mid) scratch[static_cast<size_t>(k++)] = rows[static_cast<size_t>(i++)];
            while (j < hi) scratch[static_cast<size_t>(k++)] = rows[static_cast<size_t>(j++)];
        }
        rows.swap(scratch);
    }
    const size_t rowBytes = static_cast<size_t>(m_width) * sizeof(RValue);
    // Rows are read from this snapshot because their places are overwritten in the loop. As rows
    // is a permutation, each value ends up in exactly one cell and no reference needs counting.
    std::vector<RValue> copy(m_pCells, m_pCells + static_cast<int64_t>(m_width) * m_height);
    for (int32_t i = 0; i < m_height; ++i)
        if (rows[static_cast<size_t>(i)] != i)
            std::memcpy(Cell(0, i), &copy[static_cast<size_t>(rows[static_cast<size_t>(i)]) * m_width], rowBytes);
}

void CDS_Grid::Assign(const CDS_Grid* source) {
    // Assigning a grid to itself must stop here, since SetSize would free the cells about to be
    // copied.
    if (source == this || source == nullptr) return;
    if (!SetSize(source->m_width, source->m_height)) {
        ZZErrorC("Out of memory copying a ds_grid");
        return;
    }
    if (m_pProxy == nullptr && source->m_pProxy != nullptr) m_pProxy = new DS_GCProxy(DS_KIND_GRID, this);
    if (m_pCells == nullptr) return;
    DS_BarrierScope barrier(m_pProxy);
    const int64_t n = static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i) COPY_RValue(&m_pCells[i], &source->m_pCells[i]);
}

// Writes 603, width, height, then the cells column by column. A 2 by 2 grid gives (0,0), (0,1),
// (1,0), (1,1), not the order in memory; ReadFromString relies on this.
void CDS_Grid::WriteToString(char** out) const {
    CStream s;
    s.WriteInteger(603);
    s.WriteInteger(m_width);
    s.WriteInteger(m_height);
    if (m_pCells != nullptr)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y) WriteValue(&s, Cell(x, y));
    *out = DS_StreamText(s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
    CStream s;
    s.ConvertFromString(text);
    const int32_t header = s.ReadInteger();
    if (header < 601 || header > 603) return false;
    const int mode = DS_ReadModeFor(header, legacy);
    const int32_t w = s.ReadInteger();
    const int32_t h = s.ReadInteger();
    if (w < 0 || h < 0) return false;
    const int64_t cells = static_cast<int64_t>(w) * h;
    // The claimed size is checked against the text before SetSize runs, so a short text with huge
    // dimensions allocates nothing and the grid keeps its old cells.
    if (!DS_CountFits(&s, cells, DS_MinRecordBytes(mode))) return false;
    if (!SetSize(w, h)) return false;
    if (m_pCells == nullptr) return true;
    // Cleared before and after the loop, so neither an earlier failure nor one from this text
    // carries over to the next reader.
    g_dsReadFailed = false;
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            RValue v{};
            v.kind = VALUE_UNDEFINED;
            ReadValue(&v, &s, mode);
            SetCell(x, y, &v);
            FREE_RValue(&v);
        }
    g_dsReadFailed = false;
    return true;
}

// ---- native entry points ----

int32_t DsGrid_Create(int32_t width, int32_t height) {
    // Zero is allowed in either dimension and gives a grid without cells; only negative sizes are
    // turned away here.
    if (width < 0 || height < 0) return -1;
    auto* grid = new CDS_Grid(width, height);
    // SetSize zeroes the dimensions when it refuses a size, so a mismatch means the constructor
    // got no cells.
    if (grid->m_width != width || grid->m_height != height) {
        delete grid;
        return -1;
    }
    using namespace Function_Data_Structures;
    const int32_t index = DS_IssueSlot(thegrids, gridnumb);
    if (index < 0) {
        delete grid;
        return -1;
    }
    thegrids.m_pSlots[index] = grid;
    return index;
}

CDS_Grid* DsGrid_Get(int32_t handle) {
    using namespace Function_Data_Structures;
    return DS_SlotAt(thegrids, gridnumb, handle);
}

// Returns false without storing anything when the handle has no grid or the cell lies outside it.
bool DsGrid_SetCell(int32_t handle, int32_t x, int32_t y, const RValue* value) {
    CDS_Grid* grid = DsGrid_Get(handle);
    if (grid == nullptr || !grid->InBounds(x, y)) return false;
    grid->SetCell(x, y, value);
    return true;
}
