// Code entries: one per compiled piece of game code (a script function, an object
// event, creation code), kept in the code entry table by index, and the entry
// points through which events and scripts run them.
#pragma once

#include "core/error.h"
#include "core/value.h"

#include <cstdint>

class VMBuffer;
struct VMFastOp;
class CInstance;
class ZZObjectBase;

// Kinds of code entry.
enum : int32_t {
    CODE_KIND_BYTECODE = 1,
    CODE_KIND_BYTECODE_FLAGGED = 2,
    CODE_KIND_CONSTANT = 3,   // the result is the stored value
};

// Entry flags (bits 0-2 from the record's argument word, bit 31 from the index).
constexpr int32_t CODE_FLAG_KEEP_LOCALS = 0x2;   // locals made for a function-value call are kept
constexpr int32_t CODE_FLAG_NO_LOCALS = 0x4;     // calls get no locals object
constexpr int32_t CODE_FLAG_CONSTRUCTOR = static_cast<int32_t>(0x80000000u);

class CCode {
public:
    // Makes the entry for a code index; bit 31 of the index marks a constructor.
    CCode(int index, bool flag);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* m_pNext = nullptr;            // list of all entries
    int32_t m_kind = CODE_KIND_BYTECODE;
    const char* m_pSource = nullptr;     // source text from the debug file
    RValue m_value;                      // result of a constant entry
    VMBuffer* m_pVM = nullptr;           // the code buffer
    VMBuffer* m_pVMDebugInfo = nullptr;  // pairs of code offset and source position
    const char* m_pSourceCopy = nullptr; // the source again, as the interpreter takes it
    const char* m_pName = nullptr;       // name from the game data
    int32_t m_CodeIndex = 0;
    uint8_t m_unlinked = 0;              // bit 0: the destructor leaves the list alone
    int32_t m_offset = 0;                // byte offset of the first instruction in the buffer
    int32_t m_locals = 0;
    int32_t m_args = 0;
    int32_t m_flags = 0;
    ZZObjectBase* m_pStatic = nullptr;   // the statics struct, made on first use

    // Gives the code another buffer, or another start in its buffer; both move
    // g_vmFormsStamp, so that what was worked out for the old ones is found again
    // (a new buffer also empties event dispatch's direct table, EventRows_Forget).
    void SetBuffer(VMBuffer* buffer);
    void SetStart(int32_t offset);

    // Where the release loop's calls enter this code (vm/frame_entry.h): the
    // instruction its start is, worked out while the converted forms' stamp
    // (g_vmFormsStamp) was `stamp`, and -1 when the code cannot be entered
    // without the full call's checks there. `buffer` is the code's buffer then.
    // `writesLocal`: whether the code from that instruction on writes a local
    // before anything can branch past the write (a frame entered there is sure
    // to need its locals object). `used`: how many locals' numbers the decoded
    // form uses (what its end entry holds). `args`: the fewest arguments a call
    // entered there gives, the code's declared count, or INT32_MAX when no call
    // enters there (`next` is -1, or the code is a constructor). `firstWrites`:
    // the locals (bit i: the decoded form's number i, of the first 32) whose
    // write may be the first a frame entered there makes to any local; all ones
    // when not known.
    struct QuickEntry {
        uint64_t stamp = 0;  // never the stamp (not worked out)
        const VMBuffer* buffer = nullptr;
        const VMFastOp* ops = nullptr;
        int32_t offset = -1;
        int32_t next = -1;
        const VMFastOp* at = nullptr;  // ops + next, the entry itself; null where next is -1
        int32_t args = INT32_MAX;
        int32_t noLocals = 0;  // 1 when the code's frames get no locals object (CODE_FLAG_NO_LOCALS)
        bool writesLocal = false;
        uint16_t used = 0;
        uint32_t firstWrites = ~0u;
    } m_quickEntry;
};

// The list of all entries.
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;
// Counts every entry made or freed, so that a table built from the list can tell
// it is stale even when a new list reuses the old one's addresses and counts.
extern uint64_t g_CodeListChanges;

// The code entry table: capacity, number used.
extern CCode** g_ppCodeEntries;
extern int32_t g_nCodeEntries;
extern int32_t g_nCodeCurrEntry;

// Appends an entry for the code index (null for index -1 or non-bytecode games)
// and returns its position; 0 when the table cannot grow.
int Code_CreateEntry(unsigned int index, bool flag);
// The table slot, or null outside the used slots.
CCode* Code_GetEntry(int i);

// Runs the entry for self and other with the arguments in Argument and
// g_ArgumentCount; always true.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags);
bool Code_Execute_Special(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags);
bool ExecuteIt(CInstance* self, CInstance* other, CCode* code, RValue* result, int flags);

namespace VM {
void ExecDropped(CCode* code, ZZObjectBase* self, ZZObjectBase* other);
}  // namespace VM
// Runs the entry (not null) for self and other as Code_Execute does, its result
// dropped: the way events run their code. Code_Error_Occured is cleared; an
// entry with no code buffer runs nothing more, found here without a call, and
// the interpreter takes any other straight away.
[[gnu::always_inline]] inline void Code_ExecuteDropped(CInstance* self, CInstance* other, CCode* code) {
    Code_Error_Occured = false;
    if (code->m_pVM == nullptr) return;
    VM::ExecDropped(code, reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other));
}

// A new statics struct, kept alive as a global object.
ZZObjectBase* Code_CreateStatic();

// toString of function values: "function" and, when the value has one, its name.
void F_VQL_Method_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Shutdown hook of the code entries.
void FINALIZE_Code_Main();
