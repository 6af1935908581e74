// The ds_grid built-ins.
#include "io/ds_args_builtins.h"

#include "core/console.h"
#include "core/method_builtins.h"
#include "io/ds_builtins.h"
#include "io/ds_grid.h"
#include "io/io_services.h"
#include "vm/error.h"
#include "vm/function_registry.h"

using namespace Function_Data_Structures;

// The motion-grid conversion, installed by the instance layer (motion grids live there).
bool (*g_pfnMotionGridFromDsGrid)(int32_t motionGrid, int32_t dsGrid, RValue* method) = nullptr;

namespace {

using namespace ds_builtins;

// Resolves argument i to its grid through the shared grid table. Null means no such grid, and On,
// Copy and GridOp each stop there without touching anything.
CDS_Grid* GridArg(RValue* a, int i) { return DsArg(a, i, REFID_DS_GRID, thegrids, gridnumb); }
// Reads the handle number from argument 0 a second time, for the message texts and for
// Cell_Operation, which takes the handle as well as the grid.
int32_t GridIndex(RValue* a) { return ZZGetRefIndex(a, 0, REFID_DS_GRID, true); }

// Adapter between the registry's call form and the short handlers below. It resolves argument 0
// once, so a handler runs only with a grid that exists and need not test g. N is the number of
// arguments the handler may index, while argc goes on as the script gave it, so Read can still
// tell an optional argument.
template <int N, void (*H)(RValue&, CDS_Grid*, int, RValue*)>
void On(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<N> fixed(args, argc);
    RValue* a = fixed.get();
    CDS_Grid* grid = GridArg(a, 0);
    if (grid == nullptr) return;
    H(result, grid, argc, a);
}

void Create(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    ZZVQL_ds_grid_create(result, ZZGetInt32(fixed.get(), 0), ZZGetInt32(fixed.get(), 1));
}

void Destroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    // Destroy does not go through On because it needs the slot index as well as the pointer, to
    // empty the slot.
    const int32_t i = ZZGetRef(fixed.get(), 0, REFID_DS_GRID, gridnumb, thegrids.m_pSlots, false, false);
    CDS_Grid* grid = DS_SlotAt(thegrids, gridnumb, i);
    if (grid == nullptr) return;
    // The slot is emptied before the delete, so a lookup made while the destructor releases the
    // cells no longer reaches this grid.
    DS_EmptySlot(thegrids, i);
    delete grid;
}

// Argument 0 is the destination and argument 1 the source. When the source does not exist the
// destination keeps its cells.
void Copy(RValue&, CDS_Grid* g, int, RValue* a) {
    if (CDS_Grid* source = GridArg(a, 1)) g->Assign(source);
}
void Resize(RValue&, CDS_Grid* g, int, RValue* a) {
    if (!g->Resize(ZZGetInt32(a, 1), ZZGetInt32(a, 2))) ZZErrorC("ds_grid_resize :: size too large");
}
void Width(RValue& r, CDS_Grid* g, int, RValue*) { SetReal(r, g->m_width); }
void Height(RValue& r, CDS_Grid* g, int, RValue*) { SetReal(r, g->m_height); }
void Clear(RValue&, CDS_Grid* g, int, RValue* a) { g->Clear(&a[1]); }

// Shared test for the writing forms. On a 4 by 3 grid x may be 0 to 3 and y 0 to 2, so [4,0] warns
// and returns false, and the caller must then skip the write.
bool CheckWrite(CDS_Grid* g, RValue* a, int32_t x, int32_t y) {
    if (g->InBounds(x, y)) return true;
    ZZWarning("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", GridIndex(a), x, y, g->m_width,
              g->m_height);
    return false;
}

// With the bounds test (debug mode), and without: the plain forms still never
// touch memory outside the grid; a cell outside is passed over.
void SetChecked(RValue&, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (CheckWrite(g, a, x, y)) g->SetCell(x, y, &a[3]);
}
void SetPlain(RValue&, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (g->InBounds(x, y)) g->SetCell(x, y, &a[3]);
}
void GetChecked(RValue& r, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (!g->InBounds(x, y)) {
        ZZWarning("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", GridIndex(a), x, y,
                  g->m_width, g->m_height);
        // The result is left as the caller passed it in; the same holds for GetPlain when the cell
        // is outside.
        return;
    }
    SetUnmarkedCopy(r, g->Cell(x, y));
}
void GetPlain(RValue& r, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (g->InBounds(x, y)) SetUnmarkedCopy(r, g->Cell(x, y));
}
// Gives back the value just stored: with 5 in the cell and 9 passed, the result is 9. The bounds
// test comes first, so a refused write sets no result either.
void SetPre(RValue& r, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (!CheckWrite(g, a, x, y)) return;
    g->SetCell(x, y, &a[3]);
    COPY_RValue(&r, &a[3]);
}
// Gives back what the cell held before: with 5 in the cell and 9 passed, the result is 5 and the
// cell ends as 9.
void SetPost(RValue& r, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (!CheckWrite(g, a, x, y)) return;
    // Must come before SetCell, which overwrites the old value.
    SetUnmarkedCopy(r, g->Cell(x, y));
    g->SetCell(x, y, &a[3]);
}

// Op is fixed when the table is built: 2 for the add rows and 3 for the multiply rows, with 1 used
// by the set rows of the region, disk and grid forms.
template <int Op>
void CellOp(RValue&, CDS_Grid* g, int, RValue* a) {
    const int32_t x = ZZGetInt32(a, 1), y = ZZGetInt32(a, 2);
    if (!g->InBounds(x, y)) {
        // Unlike CheckWrite, this reports to the console and not through ZZWarning. The return
        // matters because Cell itself does no bounds test.
        dbg_csol->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", GridIndex(a), x, y,
                         g->m_width, g->m_height);
        return;
    }
    g->Cell_Operation(GridIndex(a), Op, x, y, &a[3]);
}
// Hands the corners over as given; no ordering or clipping is done at this level.
template <int Op>
void RegionOp(RValue&, CDS_Grid* g, int, RValue* a) {
    g->Region_Operation(Op, ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4), &a[5]);
}
// Centre and radius are read as reals, so a centre such as 2.5 keeps its fraction.
template <int Op>
void DiskOp(RValue&, CDS_Grid* g, int, RValue* a) {
    g->Disk_Operation(Op, ZZGetReal(a, 1), ZZGetReal(a, 2), ZZGetReal(a, 3), &a[4]);
}
// Arguments 2 to 5 are the rectangle in the source grid and 6 and 7 the position in the target.
// Nothing happens when the source does not exist.
template <int Op>
void GridOp(RValue&, CDS_Grid* g, int, RValue* a) {
    if (CDS_Grid* source = GridArg(a, 1))
        g->Grid_Operation(Op, source, ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4), ZZGetInt32(a, 5),
                          ZZGetInt32(a, 6), ZZGetInt32(a, 7));
}

using RegionFn = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
// The aggregate is a template argument, so one adapter serves sum, mean, max and min. A new
// aggregate needs this same signature and a table row.
template <RegionFn F>
void RegionGet(RValue& r, CDS_Grid* g, int, RValue* a) {
    (g->*F)(&r, ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4));
}
using DiskFn = void (CDS_Grid::*)(RValue*, double, double, double) const;
template <DiskFn F>
void DiskGet(RValue& r, CDS_Grid* g, int, RValue* a) {
    (g->*F)(&r, ZZGetReal(a, 1), ZZGetReal(a, 2), ZZGetReal(a, 3));
}
using RegionFindFn = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const;
// The value sought follows the four corners, hence index 5 here and index 4 in DiskFind, where
// three reals come first.
template <RegionFindFn F>
void RegionFind(RValue& r, CDS_Grid* g, int, RValue* a) {
    (g->*F)(&r, ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4), &a[5]);
}
using DiskFindFn = void (CDS_Grid::*)(RValue*, double, double, double, const RValue*) const;
template <DiskFindFn F>
void DiskFind(RValue& r, CDS_Grid* g, int, RValue* a) {
    (g->*F)(&r, ZZGetReal(a, 1), ZZGetReal(a, 2), ZZGetReal(a, 3), &a[4]);
}

void Shuffle(RValue&, CDS_Grid* g, int, RValue*) { g->Shuffle(); }
void Write(RValue& r, CDS_Grid* g, int, RValue*) {
    char* text = nullptr;
    g->WriteToString(&text);
    SetText(r, text);
}
void Read(RValue&, CDS_Grid* g, int argc, RValue* a) { g->ReadFromString(ZZGetString(a, 1), LegacyArg(argc, a)); }
// The script's flag becomes a sign: true gives 1, false gives -1.
void Sort(RValue&, CDS_Grid* g, int, RValue* a) { g->Sort(ZZGetInt32(a, 1), ZZGetBool(a, 2) ? 1 : -1); }

// Registered directly and not through On: both handles are read as plain numbers and passed to the
// hook, which does the lookups.
void ToMpGrid(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    const int32_t grid = ZZGetInt32(a, 0);
    const int32_t motion = ZZGetInt32(a, 1);
    // Taken from args, since the fixed copy is sized for two arguments. Without a third argument
    // the hook gets null.
    RValue* method = argc > 2 ? ZZGetMethod(args, 2, self, other) : nullptr;
    // The hook stays null until the instance layer installs it, so it has to be tested on each
    // call.
    if (g_pfnMotionGridFromDsGrid == nullptr) {
        ZZErrorC("ds_grid_to_mp_grid :: motion grids are not available in this build");
        return;
    }
    g_pfnMotionGridFromDsGrid(motion, grid, method);
}

}  // namespace

void ZZVQL_ds_grid_create(RValue& result, int w, int h) {
    // Set before any test, so both failure paths leave a grid reference with index -1 in the
    // result.
    SetRef(result, REFID_DS_GRID, -1);
    // Only negative sizes are refused here; zero passes on to DsGrid_Create.
    if (w < 0 || h < 0) {
        ZZError("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
        return;
    }
    const int32_t index = DsGrid_Create(w, h);
    if (index < 0) {
        ZZError("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
        return;
    }
    SetRef(result, REFID_DS_GRID, index);
}

// Chooses the forms of ds_grid_set and ds_grid_get by mode. The table registers the checked ones,
// and ds_grid_set_pre and ds_grid_set_post warn in both modes.
void Setup_SetupDataStructureFunctions(bool debug) {
    g_dsDebugMode = debug;
    Function_Replace("ds_grid_set", debug ? On<4, SetChecked> : On<4, SetPlain>);
    Function_Replace("ds_grid_get", debug ? On<3, GetChecked> : On<3, GetPlain>);
}

namespace ds_builtins {

// Each row gives the script name, the handler and the argument count. The N of On must equal that
// count, or a handler could index past its arguments. The -1 row is the one that takes an optional
// argument.
const FunctionRow kGridFunctions[] = {
    {"ds_grid_create", Create, 2},
    {"ds_grid_destroy", Destroy, 1},
    {"ds_grid_copy", On<2, Copy>, 2},
    {"ds_grid_resize", On<3, Resize>, 3},
    {"ds_grid_width", On<1, Width>, 1},
    {"ds_grid_height", On<1, Height>, 1},
    {"ds_grid_clear", On<2, Clear>, 2},
    {"ds_grid_set", On<4, SetChecked>, 4},
    {"ds_grid_set_pre", On<4, SetPre>, 4},
    {"ds_grid_set_post", On<4, SetPost>, 4},
    {"ds_grid_add", On<4, CellOp<2>>, 4},
    {"ds_grid_multiply", On<4, CellOp<3>>, 4},
    {"ds_grid_set_region", On<6, RegionOp<1>>, 6},
    {"ds_grid_add_region", On<6, RegionOp<2>>, 6},
    {"ds_grid_multiply_region", On<6, RegionOp<3>>, 6},
    {"ds_grid_set_disk", On<5, DiskOp<1>>, 5},
    {"ds_grid_add_disk", On<5, DiskOp<2>>, 5},
    {"ds_grid_multiply_disk", On<5, DiskOp<3>>, 5},
    {"ds_grid_set_grid_region", On<8, GridOp<1>>, 8},
    {"ds_grid_add_grid_region", On<8, GridOp<2>>, 8},
    {"ds_grid_multiply_grid_region", On<8, GridOp<3>>, 8},
    {"ds_grid_get", On<3, GetChecked>, 3},
    {"ds_grid_get_sum", On<5, RegionGet<&CDS_Grid::Get_Sum>>, 5},
    {"ds_grid_get_max", On<5, RegionGet<&CDS_Grid::Get_Max>>, 5},
    {"ds_grid_get_min", On<5, RegionGet<&CDS_Grid::Get_Min>>, 5},
    {"ds_grid_get_mean", On<5, RegionGet<&CDS_Grid::Get_Mean>>, 5},
    {"ds_grid_get_disk_sum", On<4, DiskGet<&CDS_Grid::Get_Disk_Sum>>, 4},
    {"ds_grid_get_disk_max", On<4, DiskGet<&CDS_Grid::Get_Disk_Max>>, 4},
    {"ds_grid_get_disk_min", On<4, DiskGet<&CDS_Grid::Get_Disk_Min>>, 4},
    {"ds_grid_get_disk_mean", On<4, DiskGet<&CDS_Grid::Get_Disk_Mean>>, 4},
    {"ds_grid_value_exists", On<6, RegionFind<&CDS_Grid::Value_Exists>>, 6},
    {"ds_grid_value_x", On<6, RegionFind<&CDS_Grid::Value_X>>, 6},
    {"ds_grid_value_y", On<6, RegionFind<&CDS_Grid::Value_Y>>, 6},
    {"ds_grid_value_disk_exists", On<5, DiskFind<&CDS_Grid::Value_Disk_Exists>>, 5},
    {"ds_grid_value_disk_x", On<5, DiskFind<&CDS_Grid::Value_Disk_X>>, 5},
    {"ds_grid_value_disk_y", On<5, DiskFind<&CDS_Grid::Value_Disk_Y>>, 5},
    {"ds_grid_shuffle", On<1, Shuffle>, 1},
    {"ds_grid_write", On<1, Write>, 1},
    {"ds_grid_read", On<2, Read>, 2},
    {"ds_grid_sort", On<3, Sort>, 3},
    {"ds_grid_to_mp_grid", ToMpGrid, -1},
};
const int kGridFunctionCount = sizeof kGridFunctions / sizeof kGridFunctions[0];

}  // namespace ds_builtins
