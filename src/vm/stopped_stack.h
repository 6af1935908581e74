// What a record that stopped on an error leaves on its value stack.
//
// Stack entries carry no kind of their own, so the kinds of what lies on a
// stopped frame's stack are worked out from its code: every path from the code
// entry's start is followed with the kind of each entry it leaves, up to the
// instruction that stopped. Where the paths agree, the strings and values the
// stopped instruction did not take are released; where the kinds cannot be
// known from the code (paths that disagree, with-blocks, swaps, results whose
// kind depends on the operands' values) nothing of that frame is touched.
// Frames above the first are then returned from as a return would, which
// releases their arguments, locals and try records.
#pragma once

#include <cstdint>
#include <vector>

struct VMExec;
class VMBuffer;

// Kinds of stack entries as the code leaves them.
enum class VMEntryKind : uint8_t {
    Plain4,    // int32, bool, float
    Plain8,    // real, int64
    String,    // a counted string record (or null)
    Value,     // a whole 16-byte value
};

// The kinds, bottom first, of the entries that lie on the stack below the
// operands of the instruction at `stopAt` when the code entry starting at
// `entry` reaches it. False when the code does not decide them.
bool VMEntryKindsBelow(const VMBuffer* buffer, int32_t entry, int32_t stopAt, std::vector<VMEntryKind>& kinds);

// The kinds, bottom first, of the entries that the code entry starting at
// `entry` leaves on its first frame's stack when it ends (runs off its code,
// or leaves by ret or exit), on every path that the code decides. False when
// paths end with different kinds or the code does not decide them.
bool VMEntryKindsAtEnd(const VMBuffer* buffer, int32_t entry, std::vector<VMEntryKind>& kinds);

// Releases what the frames of a record hold that stopped on an error, or that
// an exception is leaving (see above). sp is where the stack ended, or where
// it was before the instruction that threw; prevPC names that instruction.
// Leaves the record at its first frame, at the end of its code.
void VMReleaseStoppedStack(VMExec& ex, uint8_t* sp);
