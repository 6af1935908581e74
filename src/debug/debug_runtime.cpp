// The debugger's main view of the game (the update reply): a light snapshot
// while the game runs; while it is stopped, the code position, self and other,
// locals, the call stack and the render state as well.
#include "core/error.h"
#include "core/game_globals.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "debug/debug_inspect.h"
#include "graphics/graphics_state.h"
#include "graphics/render_state.h"
#include "instance/instance.h"
#include "instance/running_room.h"
#include "io/ds_map.h"
#include "io/ds_tables.h"
#include "room/room.h"
#include "room/run_room.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"
#include "vm/debug_hooks.h"
#include "vm/interpreter.h"

#include <cstring>

namespace {

// Bounds the walk of one execution record, so a damaged chain of frames cannot keep the dump
// running. Outer records start again from zero.
constexpr int kMaxFramesPerContext = 100;

// A frame marker inside the record's stack block, or null.
const uint8_t* FrameInside(const VMExec* ex, const uint8_t* at) {
    if (at == nullptr || ex->pStackBase == nullptr) return nullptr;
    const uint8_t* top = VMStackTop(ex);
    // The whole marker has to lie below the stack top, not just its first byte, because
    // VMLoadFrame then reads a complete VMFrame from this address.
    if (at < ex->pStackBase || at + sizeof(VMFrame) > top) return nullptr;
    return at;
}

// Writes a count and then that many values, taken from 16-byte stack slots. A null pointer, a
// negative count or a range that leaves the record's stack is sent as a count of 0, so the reader
// still finds a well-formed block.
void WriteArguments(DbgWriter& out, const VMExec* ex, const uint8_t* args, int32_t count) {
    const uint8_t* top = VMStackTop(ex);
    if (args == nullptr || count < 0 || args < ex->pStackBase || args + 16 * static_cast<int64_t>(count) > top)
        count = 0;
    out.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const RValue v = VMLoadValue(args + 16 * i);
        VM::WriteRValueToBuffer(&v, out);
    }
}

// One layout serves both the outer records and the callers found in frame markers: code identity,
// offset, self, other, arguments, locals. The debugger reads it by position, so the order must not
// change.
void WriteFrameRecord(DbgWriter& out, const VMExec* ex, const VMBuffer* buffer, int32_t offset, ZZObjectBase* self,
                      ZZObjectBase* other, const uint8_t* args, int32_t argCount, ZZObjectBase* locals) {
    out.U64(Debug_CodeIdentity(buffer));
    out.U32(static_cast<uint32_t>(offset));
    VM::WriteObjectReference(self, out);
    VM::WriteObjectReference(other, out);
    WriteArguments(out, ex, args, argCount);
    VM::GetLocalVariables(out, locals, true, 0);
}

}  // namespace

namespace VM {

// Three forms are told apart by the first word: 0xFFFFFFFF when the stack was not asked for, two
// zeros (no arguments, no frames) without a current record, otherwise the current arguments
// followed by a counted list of frames.
void WriteCallStack(DbgWriter& out, VMExec* current, bool include) {
    if (!include) {
        out.U32(0xFFFFFFFFu);
        return;
    }
    if (current == nullptr) {
        out.U32(0);
        out.U32(0);
        return;
    }
    WriteArguments(out, current, reinterpret_cast<const uint8_t*>(current->pArgs), current->argCount);
    const size_t countAt = out.Placeholder();
    uint32_t frames = 0;
    for (VMExec* ex = current; ex != nullptr; ex = ex->pOuter) {
        // The current record's own position is already sent by GetRuntimeState, so only outer
        // records are written for themselves. With two calls deep in the current record and one
        // outer record at depth 0, the count becomes 2 + 1 = 3.
        if (ex != current) {
            WriteFrameRecord(out, ex, ex->pBuffer, ex->pc, ex->pSelf, ex->pOther,
                             reinterpret_cast<const uint8_t*>(ex->pArgs), ex->argCount, ex->pLocals);
            ++frames;
        }
        const uint8_t* at = FrameInside(ex, ex->pFrame);
        for (int depth = 0; at != nullptr && depth < ex->callDepth && depth < kMaxFramesPerContext; ++depth) {
            const VMFrame f = VMLoadFrame(at);
            // A marker that does not check out ends this record's walk only; the loop goes on with
            // the next outer record. Each marker describes the caller, which is why the innermost
            // function does not appear here.
            if (!VMIsFrameMarker(f.marker) || f.callerCode == nullptr || f.callerBuffer == nullptr) break;
            WriteFrameRecord(out, ex, f.callerBuffer, f.callerPC, f.callerSelf, f.callerOther, VMCallerArgs(at, f),
                             f.callerArgCount, f.callerLocals);
            ++frames;
            at = FrameInside(ex, VMCallerFrame(at, f));
        }
    }
    out.Patch(countAt, frames);
}

void GetStructureCounts(DbgWriter& out) {
    out.U32(static_cast<uint32_t>(listnumb));
    out.U32(static_cast<uint32_t>(Function_Data_Structures::stacknumb));
    out.U32(static_cast<uint32_t>(mapnumb));
    out.U32(static_cast<uint32_t>(Function_Data_Structures::queuenumb));
    out.U32(static_cast<uint32_t>(Function_Data_Structures::prionumb));
    out.U32(static_cast<uint32_t>(Function_Data_Structures::gridnumb));
}

void GetAllInstanceIDs(DbgWriter& out, bool include) {
    const size_t countAt = out.Placeholder();
    // Leaves the reserved count unpatched and writes no entries, so the block keeps its place in
    // the reply.
    if (!include || Run_Room == nullptr) return;
    uint32_t n = 0;
    for (CInstance* inst = Run_Room->m_Active.m_pFirst; inst != nullptr; inst = inst->m_pNext) {
        out.U32(static_cast<uint32_t>(inst->m_ID));
        out.U32(static_cast<uint32_t>(inst->i_objectindex));
        ++n;
    }
    out.Patch(countAt, n);
}

}  // namespace VM

// Both counts stand before both lists, hence the two placeholders up front. A texture entry is one
// word, a surface entry two.
void Debug_WriteSurfaceIds(DbgWriter& out, bool include) {
    const size_t texturesAt = out.Placeholder();
    const size_t surfacesAt = out.Placeholder();
    if (!include) return;
    uint32_t textures = 0;
    for (int32_t i = 0; i < tex_textures_count; ++i) {
        if (tex_textures == nullptr || tex_textures[i] == nullptr) continue;
        // The table index itself is sent, as empty slots are skipped and a running number would
        // point at the wrong texture.
        out.S32(i);
        ++textures;
    }
    uint32_t surfaces = 0;
    for (const SurfaceRecord& s : GR_Surface_List()) {
        out.S32(s.id);
        out.S32(s.texture);
        ++surfaces;
    }
    out.Patch(texturesAt, textures);
    out.Patch(surfacesAt, surfaces);
}

// Hands over a pending message once: the pointer is cleared after writing, so the next update
// carries an empty string. The text itself is not freed here.
void Debug_WriteErrorMessage(DbgWriter& out) {
    if (g_pszDebuggerErrorMsg != nullptr) {
        WriteString(out, g_pszDebuggerErrorMsg);
        g_pszDebuggerErrorMsg = nullptr;
    } else {
        WriteString(out, "");
    }
}

namespace {

void WriteRenderState(DbgWriter& out, bool include) {
    if (include) {
        uint8_t words[37 * 4] = {};
        g_States.WriteStatesToBuffer(words);
        // Counts the words that follow: 37 states, the colour, the alpha and the closing zero
        // written below make 40.
        out.U32(40);
        out.Put(words, sizeof words);
        out.U32(Draw_Color);
        // The draw alpha travels as the bits of its single-precision value.
        float alpha = Draw_Alpha;
        uint32_t alphaWord;
        std::memcpy(&alphaWord, &alpha, 4);
        out.U32(alphaWord);
    }
    // Serves two cases: the fortieth word of an included block, or the zero length that stands for
    // a block left out.
    out.U32(0);
}

// The part of a stopped update that does not depend on a current execution record. Console output
// and the error message are consumed by being written, so calling this twice would lose nothing
// but would send them only the first time.
void WriteTail(DbgWriter& out, int32_t flags) {
    VM::GetGlobalVariables(out, (flags & 8) != 0);
    Debug_WriteOutput(out);
    VM::GetStructureCounts(out);
    VM::GetAllInstanceIDs(out, (flags & 1) != 0);
    WriteRenderState(out, (flags & 2) != 0);
    Debug_WriteSurfaceIds(out, (flags & 4) != 0);
    Debug_WriteErrorMessage(out);
}

}  // namespace

namespace VM {

// The snapshot for a running game honours flags 8 and 1 only. It leaves pending console output and
// error text untouched for a later reply.
void GetRuntimeStateRealtime(DbgWriter& out, int32_t flags) {
    GetGlobalVariables(out, (flags & 8) != 0);
    GetStructureCounts(out);
    GetAllInstanceIDs(out, (flags & 1) != 0);
}

// Flag bits choose the parts: 1 instances, 2 render state, 4 surfaces, 8 globals, 16 locals, 32
// built-in variables, 64 call stack. For example 73 = 64 + 8 + 1 asks for call stack, globals and
// instances.
void GetRuntimeState(DbgWriter& out, int32_t flags) {
    const bool saved = g_fSuppressErrors;
    // Reading variables for the debugger must not raise game errors. The earlier setting is put
    // back at the end, so an early return added in between would leave errors suppressed.
    g_fSuppressErrors = true;
    VMExec* ex = g_pCurrentExec;
    if (ex == nullptr) {
        // An identity of all ones means there is no code position; the self, locals and call stack
        // fields are then absent and the tail follows directly.
        out.U64(~0ull);
    } else {
        out.U64(Debug_CodeIdentity(ex->pBuffer));
        out.U32(static_cast<uint32_t>(ex->pc));
        WriteObjectReference(ex->pSelf, out);
        WriteObjectReference(ex->pOther, out);
        GetLocalVariables(out, ex->pLocals, (flags & 16) != 0, 0);
        // The kind test is what makes the cast to CInstance valid, since self may also be another
        // kind of object.
        if ((flags & 32) != 0 && ex->pSelf != nullptr && ex->pSelf->m_kind == OBJECT_KIND_INSTANCE) {
            out.U32(1);
            WriteInstanceBuiltInVariables(out, static_cast<CInstance*>(ex->pSelf));
        } else {
            out.U32(0);
        }
        WriteCallStack(out, ex, (flags & 64) != 0);
    }
    WriteTail(out, flags);
    g_fSuppressErrors = saved;
}

}  // namespace VM

// The first word tells the debugger which of the two layouts follows. On a short request nothing
// is written, and Debug_GetData then drops the whole reply.
void Debug_GetUpdate(DbgReader& request, DbgWriter& reply) {
    const int32_t flags = request.S32();
    if (request.Short()) return;
    reply.U32(Run_Paused ? 1 : 0);
    if (Run_Paused) {
        uint32_t inUse = 0;
        uint64_t poolFree = 0;
        Debug_MemoryFigures(&inUse, &poolFree);
        reply.U32(inUse);
        reply.U64(poolFree);
        VM::GetRuntimeState(reply, flags);
    } else {
        VM::GetRuntimeStateRealtime(reply, flags);
    }
}
