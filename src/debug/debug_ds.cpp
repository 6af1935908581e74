// The debugger's paged view of the script data structures and its single-
// element edits.
#include "core/console.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_priority.h"
#include "io/ds_proxy.h"
#include "io/ds_stack_queue.h"
#include "io/ds_storage.h"
#include "io/ds_tables.h"

#include <algorithm>
#include <string>

namespace {

// The most elements one reply carries for a list, map, stack, queue or priority queue; Page
// applies it. Grids use the cell limit below instead.
constexpr int32_t kPage = 50;
constexpr int64_t kGridCellsAtOnce = 400;

enum : uint32_t { kList = 0, kMap = 1, kStack = 2, kQueue = 3, kPriority = 4, kGrid = 5 };

CDS_List* ListAt(int32_t id) { return DS_SlotAt(thelists, listnumb, id); }
CDS_Stack* StackAt(int32_t id) {
    return DS_SlotAt(Function_Data_Structures::thestacks, Function_Data_Structures::stacknumb, id);
}
CDS_Queue* QueueAt(int32_t id) {
    return DS_SlotAt(Function_Data_Structures::thequeues, Function_Data_Structures::queuenumb, id);
}
CDS_Priority* PriorityAt(int32_t id) {
    return DS_SlotAt(Function_Data_Structures::theprio, Function_Data_Structures::prionumb, id);
}
CDS_Grid* GridAt(int32_t id) {
    return DS_SlotAt(Function_Data_Structures::thegrids, Function_Data_Structures::gridnumb, id);
}
CDS_Map* MapAt(int32_t id) { return id >= 0 && id < mapnumb && themaps != nullptr ? themaps[id] : nullptr; }

// The page of a container of size elements: its first element and count.
void Page(int32_t size, int32_t start, int32_t* first, int32_t* count) {
    // A start of 0 or more asks for one page: size 120 with start 100 gives first 100 and count
    // min(20, 50) = 20, and start 120 gives count 0. A negative start asks for everything, granted
    // only if it fits one page: size 50 gives count 50, while size 51 gives count 0, so only the
    // size is reported.
    if (start >= 0) {
        *first = start;
        *count = start >= size ? 0 : std::min(size - start, kPage);
    } else {
        *first = 0;
        *count = size <= kPage ? size : 0;
    }
}

// Stands where the size would be, so a reader can tell a container that does not exist from an
// empty one, whose size is 0. Nothing else follows it for that entry.
void Absent(DbgWriter& out) { out.U32(0xFFFFFFFFu); }

}  // namespace

namespace VM {

// Writes the full size, then the number of elements in this page, then the elements. The stack,
// queue, priority and map writers use the same layout, so a change here has to be made there too.
void GetDSList(DbgWriter& out, int32_t id, int32_t start) {
    CDS_List* list = ListAt(id);
    if (list == nullptr) return Absent(out);
    int32_t first, count;
    Page(list->Size(), start, &first, &count);
    out.U32(static_cast<uint32_t>(list->Size()));
    out.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) WriteRValueToBuffer(&list->m_pItems[first + i], out);
}

// Position 0 is the top of the stack, which is stored last: with m_count 5, position 0 reads slot
// 4 and position 4 reads slot 0. PokeDSStack mirrors the index the same way, so both must change
// together.
void GetDSStack(DbgWriter& out, int32_t id, int32_t start) {
    CDS_Stack* stack = StackAt(id);
    if (stack == nullptr) return Absent(out);
    int32_t first, count;
    Page(stack->Size(), start, &first, &count);
    out.U32(static_cast<uint32_t>(stack->Size()));
    out.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) WriteRValueToBuffer(&stack->m_pItems[stack->m_count - 1 - (first + i)], out);
}

// Positions count from m_head, not from the start of the storage: with m_head 3, position 0 is
// slot 3.
void GetDSQueue(DbgWriter& out, int32_t id, int32_t start) {
    CDS_Queue* queue = QueueAt(id);
    if (queue == nullptr) return Absent(out);
    int32_t first, count;
    Page(queue->Size(), start, &first, &count);
    out.U32(static_cast<uint32_t>(queue->Size()));
    out.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) WriteRValueToBuffer(&queue->m_pItems[queue->m_head + first + i], out);
}

void GetDSPriority(DbgWriter& out, int32_t id, int32_t start) {
    CDS_Priority* prio = PriorityAt(id);
    if (prio == nullptr) return Absent(out);
    int32_t first, count;
    Page(prio->Size(), start, &first, &count);
    out.U32(static_cast<uint32_t>(prio->Size()));
    out.U32(static_cast<uint32_t>(count));
    // Each value is followed at once by its priority as a 64-bit float, so one element takes two
    // items on the wire. Elements go out in storage order, with no sorting by priority.
    for (int32_t i = 0; i < count; ++i) {
        WriteRValueToBuffer(&prio->m_pValues[first + i], out);
        out.F64(REAL_RValue_Ex(&prio->m_pPriorities[first + i]));
    }
}

void GetDSMap(DbgWriter& out, int32_t id, int32_t start) {
    // Taken before the lookup and held until the last entry is written, so that the walk from node
    // to node happens entirely under the lock.
    DS_AutoMutex lock;
    CDS_Map* map = MapAt(id);
    if (map == nullptr) return Absent(out);
    const int32_t size = map->Size();
    int32_t first, count;
    Page(size, start, &first, &count);
    out.U32(static_cast<uint32_t>(size));
    out.U32(static_cast<uint32_t>(count));
    CDS_MapNode* node = map->m_pTable->First();
    // Nodes can only be reached by following the table's chain, so a page starting at 100 first
    // steps over 100 nodes. The cost of a page grows with its start.
    for (int32_t i = 0; i < first && node != nullptr; ++i) node = map->m_pTable->Next(node);
    for (int32_t i = 0; i < count; ++i) {
        if (node == nullptr) {
            dbg_csol->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, first, count);
            continue;
        }
        WriteRValueToBuffer(&node->m_pEntry->m_key, out);
        WriteRValueToBuffer(&node->m_pEntry->m_value, out);
        node = map->m_pTable->Next(node);
    }
}

// Pages by whole columns rather than by elements. After width and height comes the number of
// columns sent, not of cells, so the reader multiplies it by the height to know how many values
// follow.
void GetDSGrid(DbgWriter& out, int32_t id, int32_t start) {
    CDS_Grid* grid = GridAt(id);
    if (grid == nullptr) return Absent(out);
    int32_t firstColumn = 0;
    int32_t columns = 0;
    if (start >= 0) {
        // Here start is a column index, and each request yields one column. A column at or past
        // the width yields none, and the cell loop below then does not run.
        firstColumn = start;
        columns = start < grid->m_width ? 1 : 0;
    } else if (static_cast<int64_t>(grid->m_width) * grid->m_height <= kGridCellsAtOnce) {
        // A negative start asks for the whole grid: 20 by 20 is 400 cells and is sent, 21 by 20 is
        // 420 and sends no columns. The product is taken in 64 bits so that large dimensions
        // cannot overflow and pass the test.
        columns = grid->m_width;
    }
    out.U32(static_cast<uint32_t>(grid->m_width));
    out.U32(static_cast<uint32_t>(grid->m_height));
    out.U32(static_cast<uint32_t>(columns));
    for (int32_t x = firstColumn; x < firstColumn + columns; ++x)
        for (int32_t y = 0; y < grid->m_height; ++y) WriteRValueToBuffer(grid->Cell(x, y), out);
}

// Like the other Poke functions, returns 1 once the value is stored and 0 when the container is
// absent or the index is out of range. That result becomes the reply to the debugger.
int PokeDSList(int32_t id, int32_t index, RValue& value) {
    CDS_List* list = ListAt(id);
    if (list == nullptr || index < 0 || index >= list->Size()) return 0;
    DS_Store(&list->m_pItems[index], &value, list->m_pProxy, DS_KIND_LIST, list);
    return 1;
}

int PokeDSStack(int32_t id, int32_t index, RValue& value) {
    CDS_Stack* stack = StackAt(id);
    if (stack == nullptr || index < 0 || index >= stack->Size()) return 0;
    // The index counts from the top, as in GetDSStack, so the element the debugger showed at a
    // position is the one that changes.
    DS_Store(&stack->m_pItems[stack->m_count - 1 - index], &value, stack->m_pProxy, DS_KIND_STACK, stack);
    return 1;
}

int PokeDSQueue(int32_t id, int32_t index, RValue& value) {
    CDS_Queue* queue = QueueAt(id);
    if (queue == nullptr || index < 0 || index >= queue->Size()) return 0;
    DS_Store(&queue->m_pItems[queue->m_head + index], &value, queue->m_pProxy, DS_KIND_QUEUE, queue);
    return 1;
}

// Replaces the value only; the priority held at the same index in the parallel array stays as it
// was.
int PokeDSPriority(int32_t id, int32_t index, RValue& value) {
    CDS_Priority* prio = PriorityAt(id);
    if (prio == nullptr || index < 0 || index >= prio->Size()) return 0;
    DS_Store(&prio->m_pValues[index], &value, prio->m_pProxy, DS_KIND_PRIORITY, prio);
    return 1;
}

// The index is a position in the table's walk order, the order GetDSMap lists entries in, and not
// a key. Only the entry's value is replaced, so the entry keeps its key.
int PokeDSMap(int32_t id, int32_t index, RValue& value) {
    DS_AutoMutex lock;
    CDS_Map* map = MapAt(id);
    if (map == nullptr || index < 0 || index >= map->Size()) return 0;
    CDS_MapNode* node = map->m_pTable->First();
    for (int32_t i = 0; i < index && node != nullptr; ++i) node = map->m_pTable->Next(node);
    if (node == nullptr) return 0;
    DS_Store(&node->m_pEntry->m_value, &value, map->m_pProxy, DS_KIND_MAP, map);
    return 1;
}

int PokeDSGrid(int32_t id, int32_t x, int32_t y, RValue& value) {
    CDS_Grid* grid = GridAt(id);
    if (grid == nullptr || !grid->InBounds(x, y)) return 0;
    grid->SetCell(x, y, &value);
    return 1;
}

}  // namespace VM

// Answers a batch: a count, then a type, id and start for each container. The reply echoes the
// count and those three words before each container's data. A request that ends early stops the
// loop, leaving fewer entries than the echoed count.
void Debug_GetStructures(DbgReader& request, DbgWriter& reply) {
    const uint32_t n = request.U32();
    if (request.Short()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n && !request.Short(); ++i) {
        const uint32_t type = request.U32();
        const int32_t id = request.S32();
        const int32_t start = request.S32();
        if (request.Short()) return;
        reply.U32(type);
        reply.U32(static_cast<uint32_t>(id));
        // A negative start only selects the send-everything mode, whose data begins at element 0,
        // so 0 is what the reply reports.
        reply.U32(static_cast<uint32_t>(start < 0 ? 0 : start));
        switch (type) {
        case kList: VM::GetDSList(reply, id, start); break;
        case kMap: VM::GetDSMap(reply, id, start); break;
        case kStack: VM::GetDSStack(reply, id, start); break;
        case kQueue: VM::GetDSQueue(reply, id, start); break;
        case kPriority: VM::GetDSPriority(reply, id, start); break;
        case kGrid: VM::GetDSGrid(reply, id, start); break;
        // An unknown type gets its three header words and no data.
        default: break;
        }
    }
}

// Changes one element and replies with 1 or 0. The request always carries two indices; the second
// is used only for grids, as y with the first as x.
void Debug_PokeStructure(DbgReader& request, DbgWriter& reply) {
    const uint32_t type = request.U32();
    const int32_t id = request.S32();
    const int32_t index = request.S32();
    const int32_t second = request.S32();
    const uint32_t valueKind = request.U32();
    RValue value{};
    if (valueKind == 1) {
        std::string text;
        // Nothing has been stored in value yet, so there is nothing to release. No reply word is
        // written.
        if (!ReadString(request, text)) return;
        ZZCreateString(&value, text.c_str());
    } else {
        value.val = request.F64();
        value.kind = VALUE_REAL;
    }
    // One check covers all the reads above. The value may already hold a string by now, so it is
    // released before leaving.
    if (request.Short()) {
        FREE_RValue(&value);
        return;
    }
    int changed = 0;
    switch (type) {
    case kList: changed = VM::PokeDSList(id, index, value); break;
    case kMap: changed = VM::PokeDSMap(id, index, value); break;
    case kStack: changed = VM::PokeDSStack(id, index, value); break;
    case kQueue: changed = VM::PokeDSQueue(id, index, value); break;
    case kPriority: changed = VM::PokeDSPriority(id, index, value); break;
    case kGrid: changed = VM::PokeDSGrid(id, index, second, value); break;
    default: break;
    }
    // Releases the local value whether or not a container took it; an unknown type also gets here,
    // with changed still 0.
    FREE_RValue(&value);
    reply.U32(static_cast<uint32_t>(changed));
}
