// The game-structure dump with which the debugger maps its sources onto the
// runtime's code blocks, and the debug companion file sent as loaded.
#include "core/builtin_function.h"
#include "core/console.h"
#include "core/game_data.h"
#include "core/variable_names.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "instance/events.h"
#include "instance/objects.h"
#include "instance/timelines.h"
#include "io/buffer.h"
#include "net/zz_server.h"
#include "platform/device_services.h"
#include "room/room.h"
#include "room/room_table.h"
#include "sequence/ui_layers.h"
#include "vm/code.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

constexpr uint32_t kTagVersion = 0x5645525Fu;   // VER_
constexpr uint32_t kTagCode = 0x434F4445u;      // CODE
constexpr uint32_t kTagObjects = 0x4F424A5Fu;   // OBJ_
constexpr uint32_t kTagScripts = 0x53435254u;   // SCRT
constexpr uint32_t kTagNames = 0x46554E43u;     // FUNC
constexpr uint32_t kTagRooms = 0x43434F44u;     // CCOD
constexpr uint32_t kTagUILayers = 0x55494343u;  // UICC
constexpr uint32_t kTagTimelines = 0x544D4C4Eu; // TMLN
constexpr uint32_t kDumpVersion = 22;
// TraverseObjects writes exactly this many groups for each object, so the debugger has to expect
// the same number. Events of a higher type would not be sent.
constexpr int kEventTypes = 15;

uint64_t IdentityOf(const CCode* code) { return code != nullptr ? Debug_CodeIdentity(code->m_pVM) : 0; }

// The instance name at a running number, from the debug file.
const char* InstanceName(int32_t number) {
    if (number < 0 || number >= g_DebugInstNameCount || g_ppDebugInstNames == nullptr || g_pDEBUGBaseAddress == nullptr)
        return "<null>";
    uint32_t offset;
    // Copied bytewise, as the table lies inside the loaded debug file and need not be aligned.
    std::memcpy(&offset, &g_ppDebugInstNames[number], 4);
    if (offset == 0 || offset >= g_nDEBUGFileLength) return "<null>";
    const char* text = reinterpret_cast<const char*>(g_pDEBUGBaseAddress + offset);
    // Makes sure the string ends within the file before it is treated as a C string. The pointer
    // returned leads into the file's memory and is valid only as long as that stays loaded.
    if (memchr(text, '\0', g_nDEBUGFileLength - offset) == nullptr) return "<null>";
    return text;
}

}  // namespace

void AddVMCodeBuffers(DbgWriter& out) {
    // Taken from the running total and not from the walk below, so the two must agree for the
    // debugger to read the right number of entries.
    out.U32(static_cast<uint32_t>(g_TotalCodeBlocks));
    // The code list from its first block: oldest first, the order the code
    // identities number them in.
    std::vector<CCode*> codes;
    for (CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext) codes.push_back(c);
    std::reverse(codes.begin(), codes.end());
    int written = 0;
    for (CCode* c : codes) {
        out.U32(static_cast<uint32_t>(c->m_CodeIndex));
        WriteString(out, c->m_pName);
        ++written;
    }
    dbg_csol->Output("%d code buffers added (%d)\n", written, static_cast<int>(out.Size()));
}

// Empty table entries are skipped, so the count is known only at the end and is patched into its
// reserved place.
void TraverseObjects(DbgWriter& out) {
    const size_t countAt = out.Placeholder();
    uint32_t count = 0;
    for (CObjectVQ* obj : g_ObjectHash.Objects()) {
        if (obj == nullptr) continue;
        out.U32(static_cast<uint32_t>(obj->m_ID));
        out.U32(obj->m_Flags);
        out.U32(static_cast<uint32_t>(obj->m_SpriteIndex));
        out.U32(static_cast<uint32_t>(obj->m_MaskIndex));
        out.U32(static_cast<uint32_t>(obj->m_Depth));
        out.U32(static_cast<uint32_t>(obj->m_ParentIndex));
        WriteString(out, obj->m_pName);
        // The object's own events with code, by type, subtypes ascending.
        std::vector<std::pair<uint64_t, CEvent*>> events;
        // An event whose owner is another object is left out; the parent index written above lets
        // the debugger find it there.
        for (const auto& [key, event] : obj->m_events)
            if (event != nullptr && event->m_pCode != nullptr && event->m_OwnerObjectIndex == obj->m_ID)
                events.emplace_back(key, event);
        // Sorts by type and then subtype, so that (3,1), (0,0), (3,0) becomes (0,0), (3,0), (3,1).
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
            return EventKeyType(a.first) != EventKeyType(b.first) ? EventKeyType(a.first) < EventKeyType(b.first)
                                                                  : EventKeySubtype(a.first) < EventKeySubtype(b.first);
        });
        // The type number is not written; a group's position stands for it. Types without events
        // must therefore still send a group with a count of 0.
        for (int type = 0; type < kEventTypes; ++type) {
            const size_t groupAt = out.Placeholder();
            uint32_t inGroup = 0;
            for (const auto& [key, event] : events) {
                if (EventKeyType(key) != type) continue;
                out.U32(static_cast<uint32_t>(EventKeySubtype(key)));
                out.U32(static_cast<uint32_t>(event->m_pCode->m_CodeIndex));
                out.U64(IdentityOf(event->m_pCode));
                WriteString(out, event->m_pCode->m_pName);
                ++inGroup;
            }
            out.Patch(groupAt, inGroup);
        }
        ++count;
    }
    out.Patch(countAt, count);
}

void AddScripts(DbgWriter& out) {
    const size_t countAt = out.Placeholder();
    uint32_t count = 0;
    // The count is raised in the loop header so that the entries ended by continue are counted
    // too. Script numbers then match positions in the list.
    for (int i = 0; i < Script_Main_number; ++i, ++count) {
        CScript* script = Script_Data(i);
        if (script == nullptr) {
            // An index of 0xFFFFFFFF tells the debugger that no identities follow, only a name.
            // Scripts without code use the same short form below.
            out.U32(0xFFFFFFFFu);
            WriteString(out, "<unused>");
            continue;
        }
        CCode* code = script->GetCode();
        if (code == nullptr || code->m_pVM == nullptr) {
            out.U32(0xFFFFFFFFu);
            WriteString(out, script->m_pName);
            continue;
        }
        const uint64_t identity = IdentityOf(code);
        // Clearing the top bit keeps a real index from ever equalling the 0xFFFFFFFF marker.
        out.U32(static_cast<uint32_t>(code->m_CodeIndex) & 0x7FFFFFFFu);
        out.U64(identity);
        // The second identity is the place within the block where this script begins: the block's
        // identity plus its offset, so the two are equal for an offset of 0.
        out.U64(identity + static_cast<uint64_t>(code->m_offset));
        WriteString(out, script->m_pName);
    }
    out.Patch(countAt, count);
}

void AddFunctionNames(DbgWriter& out) {
    out.U32(static_cast<uint32_t>(the_numb));
    // The count has already been sent, so a missing table still yields one entry for each
    // function.
    for (int i = 0; i < the_numb; ++i) WriteString(out, the_functions != nullptr ? the_functions[i].name : nullptr);
    const size_t countAt = out.Placeholder();
    uint32_t count = 0;
    for (int k = 0; k < g_VarNamesInstance.m_count; ++k) {
        const char* name = g_VarNamesInstance.m_pNames != nullptr ? g_VarNamesInstance.m_pNames[k] : nullptr;
        if (name == nullptr) continue;
        // Variable numbers start at 100000, so slot 7 is sent as 100007. Each entry carries its
        // number because unnamed slots are left out.
        out.S32(100000 + k);
        WriteString(out, name);
        ++count;
    }
    out.Patch(countAt, count);
    // One past the highest number that can be sent, counting unnamed slots as well.
    g_DebugVarNamesInst_Max = 100000 + g_VarNamesInstance.m_count;
}

// Writes the room code and the creation code of the instances in each room. Returns how many
// instance names were used up, so that the UI layers can go on from there.
int32_t AddCreationCode(DbgWriter& out) {
    const int32_t rooms = Room_Number();
    out.U32(static_cast<uint32_t>(rooms > 0 ? rooms : 0));
    int32_t number = 0;
    for (int32_t r = 0; r < rooms; ++r) {
        CRoom* room = Room_Data(r);
        if (room == nullptr) {
            // A missing room keeps its place with an empty name, no code and no instances, since
            // rooms are identified by their position.
            WriteString(out, "");
            out.U32(0xFFFFFFFFu);
            out.U32(0);
            continue;
        }
        WriteString(out, Room_Name(r));
        if (room->m_pCode != nullptr) {
            out.U32(static_cast<uint32_t>(room->m_pCode->m_CodeIndex));
            out.U64(IdentityOf(room->m_pCode));
        } else {
            // No identity follows this marker, unlike the branch above; the reader decides by the
            // index whether to expect one.
            out.U32(0xFFFFFFFFu);
        }
        const size_t countAt = out.Placeholder();
        uint32_t count = 0;
        const ZZInstanceTable* table = room->m_pInstanceRecords;
        const int64_t records = table != nullptr ? table->count : 0;
        for (int64_t i = 0; i < records; ++i) {
            const ZZInstanceRecord* record = table->records[i];
            if (record == nullptr || record->id < 0) continue;
            CCode* code = Code_GetEntry(record->creationCode);
            if (code == nullptr) continue;
            out.U32(static_cast<uint32_t>(code->m_CodeIndex));
            out.U64(IdentityOf(code));
            // The number runs on across rooms and moves only for instances that have creation
            // code. If the first room uses names 0 and 1, the next room begins at 2. Changing
            // which records are skipped would shift all later names.
            WriteString(out, InstanceName(number++));
            out.U32(static_cast<uint32_t>(record->id));
            ++count;
        }
        out.Patch(countAt, count);
    }
    return number;
}

// The UI layer code writes into an IBuffer, so its section is collected in a temporary one that
// grows as needed, and its used bytes are then appended to the reply.
void AddUILayerCreationCode(DbgWriter& out, int32_t number) {
    IBuffer section(1024, eBuffer_Format_Grow, 1);
    UILayers_WriteInstCreationCodeDebugData(&section, number);
    if (section.m_UsedSize > 0) out.Put(section.m_pData, static_cast<size_t>(section.m_UsedSize));
}

void AddTimelineCode(DbgWriter& out) {
    const int32_t timelines = TimeLine_Number();
    out.U32(static_cast<uint32_t>(timelines > 0 ? timelines : 0));
    for (int32_t t = 0; t < timelines; ++t) {
        const CTimeLine* timeline = TimeLine_Data(t);
        WriteString(out, TimeLine_Name(t));
        const int32_t moments = timeline != nullptr ? timeline->GetCount() : 0;
        out.U32(static_cast<uint32_t>(moments));
        for (int32_t m = 0; m < moments; ++m) {
            out.U32(static_cast<uint32_t>(timeline->GetStep(m)));
            const uintptr_t word = timeline->GetEvent(m);
            CCode* code = nullptr;
            // The lowest bit tells the two kinds of entry apart: clear, the word is a pointer to a
            // CEvent; set, the remaining bits are a script number, so 11 means script 5. Zero
            // means no action.
            if (word != 0 && (word & 1u) == 0) {
                code = reinterpret_cast<const CEvent*>(word)->m_pCode;
            } else if (word != 0) {
                CScript* script = Script_Data(static_cast<int>(word >> 1));
                code = script != nullptr ? script->GetCode() : nullptr;
            }
            out.U32(code != nullptr ? static_cast<uint32_t>(code->m_CodeIndex) : 0xFFFFFFFFu);
            // Always written here, as 0 when the moment has no code, so moments have a fixed size.
            out.U64(IdentityOf(code));
        }
    }
}

// Sends the sections in a fixed order, each behind its tag. Rooms must come before UI layers,
// because the number returned by the first is where the second starts its instance names.
void Debug_SendGameStructure(DbgSocket* socket, IBuffer* reply) {
    DbgWriter out;
    out.U32(kDbgMagic);
    const size_t total = out.Placeholder();
    out.U32(eNC_GameStructure);
    out.U32(kTagVersion);
    out.U32(kDumpVersion);
    out.U32(static_cast<uint32_t>(Kivo_GetPlatform_DoWork()));
    out.U32(kTagCode);
    AddVMCodeBuffers(out);
    out.U32(kTagObjects);
    TraverseObjects(out);
    out.U32(kTagScripts);
    AddScripts(out);
    out.U32(kTagNames);
    AddFunctionNames(out);
    out.U32(kTagRooms);
    const int32_t number = AddCreationCode(out);
    out.U32(kTagUILayers);
    AddUILayerCreationCode(out, number);
    out.U32(kTagTimelines);
    AddTimelineCode(out);
    out.Patch(total, static_cast<uint32_t>(out.Size()));
    Debug_SendReply(socket, reply, out);
}

// The file's bytes follow the size word directly, with no command word between as in other
// replies. Without a loaded file a single zero word takes their place.
void Debug_SendZZDebug(DbgSocket* socket, IBuffer* reply) {
    DbgWriter out;
    out.U32(kDbgMagic);
    const size_t total = out.Placeholder();
    if (g_pDEBUGBaseAddress != nullptr && g_nDEBUGFileLength > 0)
        out.Put(g_pDEBUGBaseAddress, g_nDEBUGFileLength);
    else
        out.U32(0);
    out.Patch(total, static_cast<uint32_t>(out.Size()));
    dbg_csol->Output("Debug_SendZZDebug: packet size %d\n", static_cast<int>(out.Size()));
    Debug_SendReply(socket, reply, out);
}
