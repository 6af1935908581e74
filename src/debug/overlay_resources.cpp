/*
 * Gathers how many resources of each kind the running game holds and reports them in two places:
 * as fields of a script struct and, unless asked to be quiet, as lines on the debug console. Most
 * kinds with an index table go through one helper that writes count, highest index and table size;
 * the rest give a count alone. A second function lists the instances of the current room by
 * walking its active list. Nothing is stored between calls, so each report reflects the moment it
 * is made.
 */
#include "debug/overlay_resources.h"

#include "audio/emitters.h"
#include "core/console.h"
#include "debug/overlay_builtins.h"
#include "graphics/vertex_buffers.h"
#include "instance/instance.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "instance/time_sources.h"
#include "instance/timelines.h"
#include "io/buffer_table.h"
#include "io/ds_tables.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "sprite/fonts.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/sprites.h"
#include "texture/surfaces.h"

#include <string>

namespace {

// Derives three field names from the prefix: "list" gives listCount, listMaxIndex and
// listArrayAllocatedSize. The line is used as a format string and must take exactly three integers
// in the order count, highest index, allocated size, whatever its wording.
void Table(ZZObjectBase* out, bool quiet, const char* prefix, const char* line, int count, int maxIndex, int allocated) {
    const std::string p = prefix;
    AddEntryToStruct(out, (p + "Count").c_str(), count);
    AddEntryToStruct(out, (p + "MaxIndex").c_str(), maxIndex);
    AddEntryToStruct(out, (p + "ArrayAllocatedSize").c_str(), allocated);
    // Quiet silences the console alone; the struct entries above are made either way.
    if (!quiet) dbg_csol->Output(line, count, maxIndex, allocated);
}

}  // namespace

void Overlay_ResourceCounts(ZZObjectBase* out, bool quiet) {
    if (!quiet) dbg_csol->Output("Resource Counts\n");
    // These two are reused by the table counts below. Each count is taken in its own statement
    // before Table is called, because C++ does not fix the order in which arguments are evaluated:
    // with the counting call inside the argument list, Table could receive the previous table's
    // index and size.
    int maxIndex = -1;
    int allocated = 0;
    int count = CountDsListEntries(maxIndex, allocated);
    Table(out, quiet, "list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountDsMapEntries(maxIndex, allocated);
    Table(out, quiet, "map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountDsQueueEntries(maxIndex, allocated);
    Table(out, quiet, "queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountDsGridEntries(maxIndex, allocated);
    Table(out, quiet, "grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountDsPrioEntries(maxIndex, allocated);
    Table(out, quiet, "priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountDsStackEntries(maxIndex, allocated);
    Table(out, quiet, "stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountMpGridEntries(&maxIndex, &allocated);
    Table(out, quiet, "mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    count = CountBuffers(maxIndex, allocated);
    Table(out, quiet, "buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", count, maxIndex, allocated);
    {
        int32_t last = -1;
        int32_t slots = 0;
        const int32_t n = CountVertexBuffers(last, slots);
        Table(out, quiet, "vertexBuffer", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n", n, last, slots);
    }
    // Surfaces are reported by the size of their list alone, without a highest index or allocated
    // size, so no Table call is made for them.
    const int surfaces = static_cast<int>(GR_Surface_List().size());
    AddEntryToStruct(out, "surfaceCount", surfaces);
    {
        int n = 0;
        int last = -1;
        const int slots = static_cast<int>(g_AudioEmitters.size());
        // Emitters are counted here by walking the slots. For slots holding emitter, null,
        // emitter, null the result is count 2, highest index 2 and allocated size 4. If every slot
        // is empty the highest index stays -1, which keeps "none" apart from "only slot 0".
        for (int i = 0; i < slots; ++i) {
            if (g_AudioEmitters[static_cast<size_t>(i)] == nullptr) continue;
            ++n;
            last = i;
        }
        Table(out, quiet, "audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", n, last, slots);
    }
    {
        int32_t last = -1;
        int32_t total = 0;
        const int32_t n = CountParticleSystems(&last, &total);
        Table(out, quiet, "partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", n, last, total);
    }
    AddEntryToStruct(out, "partEmitterCount", activeParticleEmitters);
    {
        int32_t last = -1;
        int32_t total = 0;
        const int32_t n = CountParticleTypes(&last, &total);
        Table(out, quiet, "partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", n, last, total);
    }
    // Each count is taken once and kept, so the struct and the console show the same number and no
    // table is counted twice.
    const int timeSources = CountTimeSources();
    const int sprites = CountSprites();
    const int fonts = CountFonts();
    const int paths = CountPaths();
    const int rooms = CountRooms();
    const int timelines = CountTimelines();
    AddEntryToStruct(out, "timeSourceCount", timeSources);
    AddEntryToStruct(out, "spriteCount", sprites);
    AddEntryToStruct(out, "fontCount", fonts);
    AddEntryToStruct(out, "pathCount", paths);
    AddEntryToStruct(out, "roomCount", rooms);
    AddEntryToStruct(out, "timelineCount", timelines);
    if (!quiet) {
        dbg_csol->Output("Surfaces: %d\n", surfaces);
        dbg_csol->Output("Particle Emitters: %d\n", activeParticleEmitters);
        dbg_csol->Output("Time Sources: %d\n", timeSources);
        dbg_csol->Output("Sprites: %d\n", sprites);
        dbg_csol->Output("Paths: %d\n", paths);
        dbg_csol->Output("Fonts: %d\n", fonts);
        dbg_csol->Output("Rooms: %d\n", rooms);
        dbg_csol->Output("Timelines: %d\n", timelines);
    }
    // Without a current room the instanceCount field is not added at all, rather than set to 0, so
    // whoever reads the struct has to allow for its absence.
    if (Run_Room != nullptr) {
        AddEntryToStruct(out, "instanceCount", Run_Room->m_Active.m_Count);
        if (!quiet) dbg_csol->Output("Instances: %d\n", Run_Room->m_Active.m_Count);
    }
}

// Prints straight to the console with no quiet option, and prints nothing when there is no current
// room.
void Overlay_DumpInstances() {
    if (Run_Room == nullptr) return;
    int n = 0;
    // The number printed is the position in the active list, counted from 0 in the loop's step. It
    // is not an instance id and can differ from one dump to the next as the list changes.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext, ++n) {
        // Both the object and its name may be null; such an instance still gets a line, so the
        // numbering has no gaps.
        if (i->m_pObject != nullptr && i->m_pObject->m_pName != nullptr)
            dbg_csol->Output("Instance %d of type %s\n", n, i->m_pObject->m_pName);
        else
            dbg_csol->Output("Instance %d of unknown type \n", n);
    }
}
