// The interpreter against Lua 5.4 on the same small programs, in one process:
// a numeric loop summing 1..10,000,000, nested loops with integer and real
// arithmetic, a loop of comparisons and branches, and a while loop over two
// locals. Each pair computes the same number; a mismatch stops the benchmark.
//
// The sum and nested programs come in two forms: the one code is compiled to
// (state in local variables, read with pushloc and written with a pop into the
// local), and the older stack-juggling form that keeps the state on the value
// stack and reorders it with dup and swap (the *_StackJuggling_Ours runs).
#include "assembler.h"
#include "lua_reference.h"
#include "core/memory_manager.h"
#include "core/value.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// ---- the programs ----

// s = 0; for i = 1, 10000000: s += i   (locals; i and its steps are int32
// constants, which the locals hold as reals)
const char* const kSumLoopVQ =
    "  push.d 0\n  conv.d.v\n  pop.v.v local.100000\n"       // s = 0
    "  pushim.h #1\n  conv.i.v\n  pop.v.v local.100001\n"    // i = 1
    "loop:\n"
    "  pushloc.v local.100000\n"
    "  pushloc.v local.100001\n"
    "  add.v.v\n"
    "  pop.v.v local.100000\n"                              // s = s + i
    "  pushloc.v local.100001\n"
    "  pushim.h #1\n"
    "  add.i.v\n"
    "  pop.v.v local.100001\n"                              // i = i + 1
    "  pushloc.v local.100001\n"
    "  push.i 10000000\n"
    "  cmp.i.v le\n"
    "  bt loop\n"
    "  pushloc.v local.100000\n"
    "  ret.v\n";

// The same on the value stack (reals in stack variables).
const char* const kSumLoopStackVQ =
    "  push.d 0\n  conv.d.v\n"   // s
    "  push.d 1\n  conv.d.v\n"   // i
    "loop:\n"
    "  dup.v #1\n"               // i s i s
    "  add.v.v\n"                // s+i i s
    "  dup.v #0x8802\n"          // s s+i i
    "  popz.v\n"                 // s' i
    "  dup.v #0x8801\n"          // i s'
    "  push.d 1\n"
    "  add.d.v\n"                // i+1 s'
    "  dup.v #0\n"
    "  push.d 10000000\n"
    "  cmp.d.v le\n"
    "  bt loop\n"
    "  popz.v\n"
    "  ret.v\n";

const char* const kSumLoopLua =
    "local s = 0.0\n"
    "for i = 1, 10000000 do s = s + i end\n"
    "return s\n";

// acc = 0; x = 0.0
// for i = 1, 1000: for j = 1, 1000: acc += (i * j) % 7; x = x * 0.5 + j
// result acc + x   (locals; i, j and acc start from int32 constants and hold
// them as reals, as conversion to a variable makes them)
const char* const kNestedVQ =
    "  push.d 0\n  conv.d.v\n  pop.v.v local.100000\n"       // x = 0.0
    "  pushim.h #0\n  conv.i.v\n  pop.v.v local.100001\n"    // acc = 0
    "  pushim.h #1\n  conv.i.v\n  pop.v.v local.100002\n"    // i = 1
    "outer:\n"
    "  pushim.h #1\n  conv.i.v\n  pop.v.v local.100003\n"    // j = 1
    "inner:\n"
    "  pushloc.v local.100001\n"
    "  pushloc.v local.100002\n"
    "  pushloc.v local.100003\n"
    "  mul.v.v\n"
    "  push.i 7\n"
    "  mod.i.v\n"
    "  add.v.v\n"
    "  pop.v.v local.100001\n"                              // acc = acc + (i * j) % 7
    "  pushloc.v local.100000\n"
    "  push.d 0.5\n"
    "  mul.d.v\n"
    "  pushloc.v local.100003\n"
    "  add.v.v\n"
    "  pop.v.v local.100000\n"                              // x = x * 0.5 + j
    "  pushloc.v local.100003\n"
    "  pushim.h #1\n"
    "  add.i.v\n"
    "  pop.v.v local.100003\n"                              // j = j + 1
    "  pushloc.v local.100003\n"
    "  push.i 1000\n"
    "  cmp.i.v le\n"
    "  bt inner\n"
    "  pushloc.v local.100002\n"
    "  pushim.h #1\n"
    "  add.i.v\n"
    "  pop.v.v local.100002\n"                              // i = i + 1
    "  pushloc.v local.100002\n"
    "  push.i 1000\n"
    "  cmp.i.v le\n"
    "  bt outer\n"
    "  pushloc.v local.100001\n"
    "  pushloc.v local.100000\n"
    "  add.v.v\n"
    "  ret.v\n";

// The same on the value stack.
const char* const kNestedStackVQ =
    "  push.d 0\n  conv.d.v\n"   // x
    "  pushim.h #0\n  conv.i.v\n"  // acc
    "  pushim.h #1\n  conv.i.v\n"  // i
    "outer:\n"
    "  pushim.h #1\n  conv.i.v\n"  // j          state: j i acc x
    "inner:\n"
    "  dup.v #1\n"               // j i j i acc x
    "  mul.v.v\n"                // ij j i acc x
    "  push.i 7\n"
    "  mod.i.v\n"                // p j i acc x
    "  dup.v #0x9001\n"          // j i p acc x
    "  dup.v #0x9002\n"          // p acc j i x
    "  add.v.v\n"                // acc' j i x
    "  dup.v #0x9801\n"          // j i x acc'
    "  dup.v #0x9002\n"          // x acc' j i
    "  push.d 0.5\n"
    "  mul.d.v\n"                // x/2 acc' j i
    "  dup.v #0x8802\n"          // j x/2 acc' i
    "  dup.v #0\n"               // j j x/2 acc' i
    "  dup.v #0x8802\n"          // x/2 j j acc' i
    "  add.v.v\n"                // x' j acc' i
    "  dup.v #0x9801\n"          // j acc' i x'
    "  dup.v #0x8802\n"          // i j acc' x'
    "  dup.v #0x8801\n"          // j i acc' x'
    "  pushim.h #1\n"
    "  add.i.v\n"                // j+1 i acc x
    "  dup.v #0\n"
    "  push.i 1000\n"
    "  cmp.i.v le\n"
    "  bt inner\n"
    "  popz.v\n"                 // i acc x
    "  pushim.h #1\n"
    "  add.i.v\n"                // i+1 acc x
    "  dup.v #0\n"
    "  push.i 1000\n"
    "  cmp.i.v le\n"
    "  bt outer\n"
    "  popz.v\n"                 // acc x
    "  add.v.v\n"
    "  ret.v\n";

const char* const kNestedLua =
    "local acc, x = 0, 0.0\n"
    "for i = 1, 1000 do\n"
    "  for j = 1, 1000 do\n"
    "    acc = acc + (i * j) % 7\n"
    "    x = x * 0.5 + j\n"
    "  end\n"
    "end\n"
    "return acc + x\n";

// c = 0; for i = 1, 10000000: if i % 3 == 0 then c += 1 elseif i > 5000000 then c += 2
// (int32 entries on the stack)
const char* const kBranchesVQ =
    "  pushim.h #0\n"            // c
    "  pushim.h #1\n"            // i
    "loop:\n"
    "  dup.i #0\n"
    "  push.i 3\n"
    "  mod.i.i\n"                // i%3 i c
    "  pushim.h #0\n"
    "  cmp.i.i eq\n"
    "  bf notthree\n"
    "  dup.i #0x8801\n"          // c i
    "  pushim.h #1\n"
    "  add.i.i\n"
    "  dup.i #0x8801\n"          // i c+1
    "  b next\n"
    "notthree:\n"
    "  dup.i #0\n"
    "  push.i 5000000\n"
    "  cmp.i.i gt\n"
    "  bf next\n"
    "  dup.i #0x8801\n"
    "  pushim.h #2\n"
    "  add.i.i\n"
    "  dup.i #0x8801\n"
    "next:\n"
    "  pushim.h #1\n"
    "  add.i.i\n"                // i+1 c
    "  dup.i #0\n"
    "  push.i 10000000\n"
    "  cmp.i.i le\n"
    "  bt loop\n"
    "  popz.i\n"
    "  conv.i.v\n"
    "  ret.v\n";

const char* const kBranchesLua =
    "local c = 0\n"
    "for i = 1, 10000000 do\n"
    "  if i % 3 == 0 then c = c + 1 elseif i > 5000000 then c = c + 2 end\n"
    "end\n"
    "return c\n";

// s = 0; i = 1; while i <= 10000000: s += i; i += 1   (s and i real local variables)
const char* const kLocalSumVQ =
    "  push.d 0\n  conv.d.v\n  pop.v.v local.100000\n"   // s = 0
    "  push.d 1\n  conv.d.v\n  pop.v.v local.100001\n"   // i = 1
    "loop:\n"
    "  pushloc.v local.100000\n"
    "  pushloc.v local.100001\n"
    "  add.v.v\n"
    "  pop.v.v local.100000\n"                          // s = s + i
    "  pushloc.v local.100001\n"
    "  push.d 1\n"
    "  add.d.v\n"
    "  pop.v.v local.100001\n"                          // i = i + 1
    "  pushloc.v local.100001\n"
    "  push.d 10000000\n"
    "  cmp.d.v le\n"
    "  bt loop\n"
    "  pushloc.v local.100000\n"
    "  ret.v\n";

const char* const kLocalSumLua =
    "local s, i = 0.0, 1\n"
    "while i <= 10000000 do s = s + i; i = i + 1 end\n"
    "return s\n";

// ---- running them ----

std::unique_ptr<CCode> MakeCode(const char* text, int locals = 0) {
    auto words = vqasm::Assemble(text).words;
    auto code = std::make_unique<CCode>(0x7FFFFFF0, false);
    auto* buffer = new VMBuffer();
    buffer->m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(words.size() * 4, __FILE__, __LINE__, false));
    std::memcpy(buffer->m_pBuffer, words.data(), words.size() * 4);
    buffer->m_size = static_cast<int32_t>(words.size() * 4);
    code->SetBuffer(buffer);
    code->m_pName = "bench";
    code->m_locals = locals;
    return code;
}

double RunOurs(CCode* code) {
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
    switch (KindOf(result)) {
    case VALUE_REAL: return result.val;
    case VALUE_INT32: return result.v32;
    case VALUE_INT64: return static_cast<double>(result.v64);
    default: return -1;
    }
}

double Expected(const char* lua) {
    LuaReference l(lua);
    return l.Run();
}

void BenchOurs(benchmark::State& state, const char* program, const char* lua, int locals = 0) {
    VM::Init();
    auto code = MakeCode(program, locals);
    const double expected = Expected(lua);
    double got = 0;
    for (auto _ : state) {
        got = RunOurs(code.get());
        benchmark::DoNotOptimize(got);
    }
    if (got != expected) state.SkipWithError(("result " + std::to_string(got) + " expected " +
                                              std::to_string(expected)).c_str());
}

void BM_SumLoop_Ours(benchmark::State& s) { BenchOurs(s, kSumLoopVQ, kSumLoopLua, 2); }
void BM_SumLoop_StackJuggling_Ours(benchmark::State& s) { BenchOurs(s, kSumLoopStackVQ, kSumLoopLua); }
void BM_SumLoop_Lua(benchmark::State& s) { BenchLua(s, kSumLoopLua); }
void BM_NestedLoops_Ours(benchmark::State& s) { BenchOurs(s, kNestedVQ, kNestedLua, 4); }
void BM_NestedLoops_StackJuggling_Ours(benchmark::State& s) { BenchOurs(s, kNestedStackVQ, kNestedLua); }
void BM_NestedLoops_Lua(benchmark::State& s) { BenchLua(s, kNestedLua); }
void BM_Branches_Ours(benchmark::State& s) { BenchOurs(s, kBranchesVQ, kBranchesLua); }
void BM_Branches_Lua(benchmark::State& s) { BenchLua(s, kBranchesLua); }
void BM_LocalSum_Ours(benchmark::State& s) { BenchOurs(s, kLocalSumVQ, kLocalSumLua, 2); }
void BM_LocalSum_Lua(benchmark::State& s) { BenchLua(s, kLocalSumLua); }

BENCHMARK(BM_SumLoop_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumLoop_StackJuggling_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumLoop_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedLoops_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedLoops_StackJuggling_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedLoops_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Branches_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Branches_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSum_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSum_Lua)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Entering a body that does nothing but end (one exit), as an empty event's code
// is entered: the cost of VM::Exec itself, without and with a locals object.
void BM_EnterEmptyBody(benchmark::State& state) {
    VM::Init();
    auto code = MakeCode("  exit.i\n", static_cast<int>(state.range(0)));
    for (auto _ : state) VM::Exec(code.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnterEmptyBody)->Arg(0)->Arg(1);

}  // namespace
