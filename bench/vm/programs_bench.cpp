// Whole script programs against Lua 5.4 on the same work, in one process: a
// recursive fib(27), a loop of method calls on a struct, struct member reads
// and writes in a loop, a string built by concatenation, and an array filled
// and summed (made at its full size first, and grown one element at a time by
// indexed writes). Our programs are scripts of a game written by the game file
// writer and loaded by the runtime (started headless once per process), so
// calls, arguments, locals and struct members take the paths a shipped game
// takes. Each pair computes the same number; a mismatch stops the benchmark.
#include "assembler.h"
#include "lua_reference.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/value.h"
#include "game_writer.h"
#include "runner/command_line.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "vm/function_registry.h"
#include "vm/script.h"
#include "vm/struct_prototypes.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// ---- the programs ----

const char* const kFibLua =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "return fib(27)\n";

// Adds 1 to 1,000,000 through a method call, giving 500,000,500,000, which a double holds exactly.
const char* const kMethodsLua =
    "local s = {v = 0}\n"
    "function s.inc(self, d) self.v = self.v + d end\n"
    "for i = 1, 1000000 do s:inc(i) end\n"
    "return s.v\n";

// Same total as kMethodsLua; the sum passes through a local first, so the gap between the two
// pairs shows what a local costs the called method.
const char* const kMethodLocalsLua =
    "local s = {v = 0}\n"
    "function s.add(self, d) local t = self.v + d self.v = t end\n"
    "for i = 1, 1000000 do s:add(i) end\n"
    "return s.v\n";

// x ends at 500,000,500,000 and y at 1,000,000, so the result is 500,001,500,000.
const char* const kFieldsLua =
    "local p = {x = 0, y = 0}\n"
    "for i = 1, 1000000 do p.x = p.x + i; p.y = p.y + 1 end\n"
    "return p.x + p.y\n";

// Returns the length, 40000, since a benchmark result has to be a number.
const char* const kConcatLua =
    "local s = ''\n"
    "for i = 1, 20000 do s = s .. 'ab' end\n"
    "return #s\n";

// Lua tables start at 1, hence a[i + 1] for our a[i]. The sum of i * 2 for 0 to 9999 is
// 99,990,000.
const char* const kArrayGrowLua =
    "local a = {}\n"
    "for i = 0, 9999 do a[i + 1] = i * 2 end\n"
    "local s = 0\n"
    "for i = 1, 10000 do s = s + a[i] end\n"
    "return s\n";

// The same fill and sum over a million elements, giving 999,999,000,000. The Lua table has no size
// given in advance.
const char* const kArrayLua =
    "local a = {}\n"
    "for i = 0, 999999 do a[i + 1] = i * 2 end\n"
    "local s = 0\n"
    "for i = 1, 1000000 do s = s + a[i] end\n"
    "return s\n";

// Programs of the kinds games spend their time in, written the way the
// compiler writes them: calls with several arguments, members read and written
// through self, two-dimensional arrays, globals, a built-in calling a script
// for each element, and a loop of several statements over locals.
const char* const kCallArgsLua =
    "local function mix(a, b, c) return a + b * c end\n"
    "local s = 0\n"
    "for i = 1, 1000000 do s = mix(s, i, 2) end\n"
    "return s\n";

// A built-in function called in a loop with a converted argument.
const char* const kBuiltinCallsLua =
    "local abs = math.abs\n"
    "local s = 0\n"
    "for i = 1, 1000000 do s = s + abs(i - 500000) end\n"
    "return s\n";

// Called scripts that keep locals of their own: a recursive one (fib whose two
// halves are held in locals) and a leaf one called in a loop.
const char* const kFibLocalsLua =
    "local function fib(n) if n < 2 then return n end local a = fib(n - 1) local b = fib(n - 2) return a + b end\n"
    "return fib(27)\n";

// Each step moves s halfway to i, so it settles close to i - 1 and ends near 999,999. The
// intermediate values are rounded, so the script must do the operations in this same order to
// match exactly.
const char* const kCallLocalsLua =
    "local function blend(a, b, t) local d = b - a local r = a + d * t return r end\n"
    "local s = 0\n"
    "for i = 1, 1000000 do s = blend(s, i, 0.5) end\n"
    "return s\n";

// The loop sits inside the method, so there is one call and a million updates of two members
// through self.
const char* const kSelfFieldsLua =
    "local p = {x = 0, y = 0}\n"
    "function p.run(self) for i = 1, 1000000 do self.x = self.x + i; self.y = self.y + 1 end return self.x + self.y end\n"
    "return p:run()\n";

// Struct members read and written through a holder given each way compiled
// code gives it: an argument, a global, a local read twice per statement, and a
// struct held in a member of self.
const char* const kStructArgLua =
    "local function run(p) for i = 1, 1000000 do p.x = p.x + i; p.y = p.y + 1 end return p.x + p.y end\n"
    "return run({x = 0, y = 0})\n";

// gp has no "local" and so lives in Lua's global table. The chunk assigns a new table at its
// start, so repeated runs give the same result.
const char* const kStructGlobalLua =
    "gp = {x = 0, y = 0}\n"
    "for i = 1, 1000000 do gp.x = gp.x + i; gp.y = gp.y + 1 end\n"
    "return gp.x + gp.y\n";

// Members are only read: each step adds 3 * 4 and takes away i, so the result is negative,
// 12,000,000 - 500,000,500,000 = -499,988,500,000.
const char* const kStructReadsLua =
    "local p = {x = 3, y = 4}\n"
    "local s = 0\n"
    "for i = 1, 1000000 do s = s + p.x * p.y - i end\n"
    "return s\n";

// Every access goes through two members, self.pos and then x or y, so the difference from
// kSelfFieldsLua is the extra lookup.
const char* const kSelfNestedLua =
    "local p = {pos = {x = 0, y = 0}}\n"
    "function p.run(self) for i = 1, 1000000 do self.pos.x = self.pos.x + i; self.pos.y = self.pos.y + 1 end "
    "return self.pos.x + self.pos.y end\n"
    "return p:run()\n";

// Fills 300 rows of 300 with i + j, doubles each element in place and sums them: 2 * 26,910,000 =
// 53,820,000.
const char* const kArray2DLua =
    "local a = {}\n"
    "for i = 0, 299 do local row = {} for j = 0, 299 do row[j + 1] = i + j end a[i + 1] = row end\n"
    "for i = 0, 299 do for j = 0, 299 do a[i + 1][j + 1] = a[i + 1][j + 1] * 2 end end\n"
    "local s = 0\n"
    "for i = 0, 299 do for j = 0, 299 do s = s + a[i + 1][j + 1] end end\n"
    "return s\n";

// total is a global that is read and written once per step.
const char* const kGlobalsLua =
    "total = 0\n"
    "for i = 1, 1000000 do total = total + i end\n"
    "return total\n";

// The Lua loop does by hand what array_map does in our script. Each round makes a new table and
// adds its last element, 200,000, so five rounds give 1,000,000.
const char* const kCallbacksLua =
    "local function twice(v) return v * 2 end\n"
    "local a = {}\n"
    "for i = 1, 100000 do a[i] = i end\n"
    "local s = 0\n"
    "for r = 1, 5 do local b = {} for i = 1, #a do b[i] = twice(a[i]) end s = s + b[#b] end\n"
    "return s\n";

// doubler returns (v * 2 + 1) - 1, so the total is the same as for kCallbacksLua, and only the two
// extra locals differ.
const char* const kCallbackLocalsLua =
    "local function doubler(v) local t = v * 2 local u = t + 1 return u - 1 end\n"
    "local a = {}\n"
    "for i = 1, 100000 do a[i] = i end\n"
    "local s = 0\n"
    "for r = 1, 5 do local b = {} for i = 1, #a do b[i] = doubler(a[i]) end s = s + b[#b] end\n"
    "return s\n";

// 7919 and 20011 share no factor and i stays below 20011, so the keys are all different: 0, 7919,
// 15838, 3746 and so on. With no ties, two sorting algorithms must agree on the order. Elements 1,
// 10000 and 20000 here are 0, 9999 and 19999 in the script.
const char* const kSortLua =
    "local a = {}\n"
    "for i = 0, 19999 do a[i + 1] = (i * 7919) % 20011 end\n"
    "table.sort(a, function(x, y) return x < y end)\n"
    "return a[1] + a[10000] * 2 + a[20000]\n";

// b runs 1, 1.5, 1.75 towards 2, while c grows to about 1.7e17, past the range where doubles hold
// every whole number. The result therefore depends on the order of operations, which the script
// has to follow.
const char* const kStatementsLua =
    "local a, b, c = 0, 1, 0\n"
    "for i = 1, 1000000 do a = a + i; b = b * 0.5 + 1; c = c + a - b * i end\n"
    "return a + b + c\n";

// The game's scripts. Loop counters and accumulators are locals; members are
// read and written through the holder on the stack, as compiled code does.
struct Scripts {
    // Script name to assembly text. The names are also the keys that RunOurs is given, and the
    // map's sorted order decides the script ids.
    std::map<std::string, std::string> text;
    // Number of arguments per script. A script without an entry takes none, because StartGame
    // looks it up with operator[], which yields 0.
    std::map<std::string, int> arguments;
    // Number of distinct local names each text uses; 0 when there is no entry. It has to be raised
    // with the text when a local is added.
    std::map<std::string, int> locals;
};

// The texts hold indices of strings added to w, so they are valid only in a game built with this
// same writer. The capital marks such as INC stand for script ids that are not known yet;
// StartGame fills them in.
Scripts MakeScripts(vqgame::GameWriter& w) {
    // Adds the string to the game and returns the code that pushes it by index: for index 5,
    // "push.s 5" and then the conversion to a value.
    auto str = [&](const char* t) { return "push.s " + std::to_string(w.AddString(t)) + "\nconv.s.v\n"; };
    Scripts s;
    // fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)
    s.text["fib"] =
        "  push.v arg.argument0\n  push.d 2\n  cmp.d.v lt\n  bf more\n  push.v arg.argument0\n  ret.v\n"
        "more:\n"
        "  push.v arg.argument0\n  push.d 1\n  sub.d.v\n  call.i vql_Script_fib #1\n"
        "  push.v arg.argument0\n  push.d 2\n  sub.d.v\n  call.i vql_Script_fib #1\n"
        "  add.v.v\n  ret.v\n";
    // Each call in fib passes one value, matching "#1" at the call sites.
    s.arguments["fib"] = 1;
    // fib(27) is 196,418, and the recursion itself is the whole load.
    s.text["run_fib"] = "  push.d 27\n  conv.d.v\n  call.i vql_Script_fib #1\n  ret.v\n";

    // inc(d): self.v = self.v + d
    s.text["inc"] = "  push.v self.v\n  push.v arg.argument0\n  add.v.v\n  pop.v.v self.v\n  exit.i\n";
    s.arguments["inc"] = 1;
    // s = {v: 0, <name>: method(undefined, <name>)}; for i = 1..1e6: s.<name>(i); s.v
    const auto methodLoop = [&](const char* mark, const char* name) {
        // Arguments are pushed last first. For method the id goes first and the undefined on top
        // of it; for @@NewObject@@ the member's value goes before its name, and the 4 counts two
        // name and value pairs. In the loop s is pushed twice, once as self and once to fetch the
        // callee from it; popz then drops what the call leaves.
        return std::string("  push.i ") + mark + "\n  conv.i.v\n  call.i vql_Script_undef #0\n  call.i method #2\n" +
               str(name) + "  push.d 0\n  conv.d.v\n" + str("v") +
               "  call.i @@NewObject@@ #4\n  pop.v.v local.s\n"
               "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
               "loop:\n"
               "  pushloc.v local.i\n"                                  // the argument
               "  pushloc.v local.s\n"                                  // the self value
               "  pushloc.v local.s\n  push.v stackobj." + name + "\n"  // the callee
               "  call.v #1\n  popz.v\n"
               "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
               "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
               "  pushloc.v local.s\n  push.v stackobj.v\n  ret.v\n";
    };
    // The mark becomes the id of inc, while the member name "inc" is an ordinary string in the
    // game.
    s.text["run_methods"] = methodLoop("INC", "inc");
    // local.s for the struct and local.i for the counter.
    s.locals["run_methods"] = 2;
    // The same with a method that writes a local: add(d) { t = self.v + d; self.v = t }
    s.text["add"] = "  push.v self.v\n  push.v arg.argument0\n  add.v.v\n  pop.v.v local.t\n"
                    "  pushloc.v local.t\n  pop.v.v self.v\n  exit.i\n";
    s.arguments["add"] = 1;
    // local.t is the one difference from inc.
    s.locals["add"] = 1;
    s.text["run_method_locals"] = methodLoop("ADD_METHOD", "add");
    // The loop is the one of run_methods, so it needs the same two locals.
    s.locals["run_method_locals"] = 2;
    // Supplies the undefined value that is the first argument of method; the scripts call it with
    // no arguments.
    s.text["undef"] = "  ret.h\n";

    // p = {x: 0, y: 0}; for i = 1..1e6: p.x += i; p.y += 1; p.x + p.y
    s.text["run_fields"] = "  push.d 0\n  conv.d.v\n" + str("y") + "  push.d 0\n  conv.d.v\n" + str("x") +
                           "  call.i @@NewObject@@ #4\n  pop.v.v local.p\n"
                           "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
                           "loop:\n"
                           "  pushloc.v local.p\n  push.v stackobj.x\n  pushloc.v local.i\n  add.v.v\n"
                           "  pushloc.v local.p\n  pop.v.v stackobj.x\n"
                           "  pushloc.v local.p\n  push.v stackobj.y\n  push.d 1\n  add.d.v\n"
                           "  pushloc.v local.p\n  pop.v.v stackobj.y\n"
                           "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
                           "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
                           "  pushloc.v local.p\n  push.v stackobj.x\n  pushloc.v local.p\n  push.v stackobj.y\n"
                           "  add.v.v\n  ret.v\n";
    // local.p and local.i; x and y are members of the struct and take no local.
    s.locals["run_fields"] = 2;

    // s = ""; for i = 1..20000: s = s + "ab"; string_length(s)
    s.text["run_concat"] = str("") +
                           "  pop.v.v local.s\n"
                           "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
                           "loop:\n"
                           "  pushloc.v local.s\n" +
                           str("ab") +
                           "  add.v.v\n  pop.v.v local.s\n"
                           "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
                           "  pushloc.v local.i\n  push.d 20000\n  cmp.d.v le\n  bt loop\n"
                           "  pushloc.v local.s\n  call.i string_length #1\n  ret.v\n";
    // local.s and local.i. The old string is replaced in each step, so a run makes 20000 strings
    // that grow to 40000 characters.
    s.locals["run_concat"] = 2;

    // for i = 0..n-1: a[i] = i * 2; then the sum of a
    auto fillAndSum = [](const std::string& n) {
        // An indexed write takes the value first and then the index on top, converted to int32 by
        // conv.v.i. Both loops test at the bottom, so n must be at least 1. n is text because it
        // is pasted into the two comparisons. The code ends in ret.v, so it has to close a script.
        return "  push.d 0\n  conv.d.v\n  pop.v.v local.i\n"
               "fill:\n"
               "  pushloc.v local.i\n  push.d 2\n  mul.d.v\n"
               "  pushloc.v local.i\n  conv.v.i\n  pop.v.v local.a[]\n"
               "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
               "  pushloc.v local.i\n  push.d " + n + "\n  cmp.d.v lt\n  bt fill\n"
               "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
               "  push.d 0\n  conv.d.v\n  pop.v.v local.i\n"
               "sum:\n"
               "  pushloc.v local.s\n"
               "  pushloc.v local.i\n  conv.v.i\n  push.v local.a[]\n"
               "  add.v.v\n  pop.v.v local.s\n"
               "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
               "  pushloc.v local.i\n  push.d " + n + "\n  cmp.d.v lt\n  bt sum\n"
               "  pushloc.v local.s\n  ret.v\n";
    };

    // a = array_create(1000000, 0), then filled and summed
    s.text["run_array"] =
        "  push.d 0\n  conv.d.v\n  push.d 1000000\n  conv.d.v\n  call.i array_create #2\n  pop.v.v local.a\n" +
        fillAndSum("1000000");
    // local.i, local.a and local.s; all three names come from fillAndSum except that a is also set
    // beforehand here.
    s.locals["run_array"] = 3;

    // a = []; filled for i = 0..9999 (the array grows one element at a time) and summed
    s.text["run_array_grow"] = fillAndSum("10000");
    // Same three locals, but a gets no array before the first indexed write, so the write at index
    // 0 has to create it.
    s.locals["run_array_grow"] = 3;

    // mix(a, b, c) = a + b * c; s = 0; for i = 1..1e6: s = mix(s, i, 2)
    s.text["mix"] = "  push.v arg.argument0\n  push.v arg.argument1\n  push.v arg.argument2\n  mul.v.v\n  add.v.v\n  ret.v\n";
    // The three pushes of mix read a, b and c, so that b * c is formed on top and then added to a.
    s.arguments["mix"] = 3;
    // The arguments are pushed as 2, i, s, which makes s argument0, i argument1 and 2 argument2.
    // The first steps give s = 0 + 1 * 2 = 2, then 2 + 2 * 2 = 6.
    s.text["run_call_args"] =
        "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
        "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
        "loop:\n"
        "  push.d 2\n  conv.d.v\n  pushloc.v local.i\n  pushloc.v local.s\n  call.i vql_Script_mix #3\n"
        "  pop.v.v local.s\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
        "  pushloc.v local.s\n  ret.v\n";
    // local.s and local.i; the constant 2 is pushed afresh in each step.
    s.locals["run_call_args"] = 2;

    // s = 0; for i = 1..1e6: s = s + abs(i - 500000)
    s.text["run_builtin_calls"] =
        "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
        "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
        "loop:\n"
        "  pushloc.v local.s\n  pushloc.v local.i\n  push.d 500000\n  sub.d.v\n  call.i abs #1\n  add.v.v\n"
        "  pop.v.v local.s\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
        "  pushloc.v local.s\n  ret.v\n";
    // local.s and local.i. The old s waits on the stack below the argument of abs and is added to
    // its result; the total is 250,000,000,000.
    s.locals["run_builtin_calls"] = 2;

    // fib_locals(n) = n < 2 ? n : (a = fib_locals(n - 1), b = fib_locals(n - 2), a + b)
    s.text["fib_locals"] =
        "  push.v arg.argument0\n  push.d 2\n  cmp.d.v lt\n  bf more\n  push.v arg.argument0\n  ret.v\n"
        "more:\n"
        "  push.v arg.argument0\n  push.d 1\n  sub.d.v\n  call.i vql_Script_fib_locals #1\n  pop.v.v local.a\n"
        "  push.v arg.argument0\n  push.d 2\n  sub.d.v\n  call.i vql_Script_fib_locals #1\n  pop.v.v local.b\n"
        "  pushloc.v local.a\n  pushloc.v local.b\n  add.v.v\n  ret.v\n";
    s.arguments["fib_locals"] = 1;
    // a must survive the second recursive call, so each activation needs its own pair of locals;
    // sharing them would let the inner call overwrite a.
    s.locals["fib_locals"] = 2;
    // Gives 196,418 like run_fib, so the two timings differ only by the use of locals.
    s.text["run_fib_locals"] = "  push.d 27\n  conv.d.v\n  call.i vql_Script_fib_locals #1\n  ret.v\n";

    // blend(a, b, t): d = b - a; r = a + d * t; return r. s = 0; for i = 1..1e6: s = blend(s, i, 0.5)
    s.text["blend"] = "  push.v arg.argument1\n  push.v arg.argument0\n  sub.v.v\n  pop.v.v local.d\n"
                      "  push.v arg.argument0\n  pushloc.v local.d\n  push.v arg.argument2\n  mul.v.v\n  add.v.v\n"
                      "  pop.v.v local.r\n  pushloc.v local.r\n  ret.v\n";
    // argument0 is a, argument1 is b and argument2 is t.
    s.arguments["blend"] = 3;
    // local.d and local.r; r is stored and read straight back, as the Lua function does.
    s.locals["blend"] = 2;
    // Pushes 0.5, i and s, so s arrives as a and i as b. From s = 0 the first steps give 0.5 and
    // then 1.25.
    s.text["run_call_locals"] =
        "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
        "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
        "loop:\n"
        "  push.d 0.5\n  conv.d.v\n  pushloc.v local.i\n  pushloc.v local.s\n  call.i vql_Script_blend #3\n"
        "  pop.v.v local.s\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
        "  pushloc.v local.s\n  ret.v\n";
    // The caller's own s and i, separate from the d and r of blend.
    s.locals["run_call_locals"] = 2;

    // p = {x: 0, y: 0, run: method(p, run_self)}; p.run(), whose loop reads and writes self.x and self.y
    s.text["self_loop"] = "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
                          "loop:\n"
                          "  push.v self.x\n  pushloc.v local.i\n  add.v.v\n  pop.v.v self.x\n"
                          "  push.v self.y\n  push.d 1\n  add.d.v\n  pop.v.v self.y\n"
                          "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
                          "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
                          "  push.v self.x\n  push.v self.y\n  add.v.v\n  ret.v\n";
    // Only the counter; x and y belong to self. The script takes no argument, so it has no entry
    // in arguments.
    s.locals["self_loop"] = 1;
    // Six arguments make three members: x, y and run. The method value is pushed first and so is
    // the last pair. p is then pushed twice, as the self of the call and as the holder run is read
    // from.
    s.text["run_self_fields"] =
        "  push.i SELF_LOOP\n  conv.i.v\n  call.i vql_Script_undef #0\n  call.i method #2\n" + str("run") +
        "  push.d 0\n  conv.d.v\n" + str("y") + "  push.d 0\n  conv.d.v\n" + str("x") +
        "  call.i @@NewObject@@ #6\n  pop.v.v local.p\n"
        "  pushloc.v local.p\n  pushloc.v local.p\n  push.v stackobj.run\n  call.v #0\n  ret.v\n";
    // local.p; the counter belongs to self_loop, which runs as a separate call.
    s.locals["run_self_fields"] = 1;

    // The loop of run_fields over a holder given as `h` (its push), with the
    // counter in local.i.
    auto fieldsLoop = [](const std::string& h) {
        // h is pasted in six times, four of them inside the loop, so the cost of getting the
        // holder is paid on each member access; that is what the variants compare. h must push
        // exactly one value and change nothing else. The code returns at its end, so anything else
        // has to go before it.
        return "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
               "loop:\n" +
               h + "  push.v stackobj.x\n  pushloc.v local.i\n  add.v.v\n" + h + "  pop.v.v stackobj.x\n" + h +
               "  push.v stackobj.y\n  push.d 1\n  add.d.v\n" + h + "  pop.v.v stackobj.y\n"
               "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
               "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n" +
               h + "  push.v stackobj.x\n" + h + "  push.v stackobj.y\n  add.v.v\n  ret.v\n";
    };
    // Leaves a new struct {x: 0, y: 0} on the stack, ready to be stored, passed or used as a
    // member value.
    const std::string newXY = "  push.d 0\n  conv.d.v\n" + str("y") + "  push.d 0\n  conv.d.v\n" + str("x") +
                              "  call.i @@NewObject@@ #4\n";
    // run(p): the holder is the argument
    s.text["arg_fields"] = fieldsLoop("  push.v arg.argument0\n");
    // argument0 is read again for each member access; it is not copied to a local first.
    s.arguments["arg_fields"] = 1;
    // The counter of fieldsLoop.
    s.locals["arg_fields"] = 1;
    // The struct that newXY leaves on the stack is itself the argument, so nothing is stored in
    // between.
    s.text["run_struct_arg"] = newXY + "  call.i vql_Script_arg_fields #1\n  ret.v\n";
    // gp = {x: 0, y: 0}: the holder is a global
    s.text["run_struct_global"] = newXY + "  pop.v.v global.gp\n" + fieldsLoop("  pushglb.v global.gp\n");
    // Only the counter; gp is a global and does not count. The struct is stored anew at the start
    // of each run, so the totals do not carry over.
    s.locals["run_struct_global"] = 1;
    // p = {x: 3, y: 4}; s = 0; for i = 1..1e6: s = s + p.x * p.y - i
    s.text["run_struct_reads"] =
        "  push.d 4\n  conv.d.v\n" + str("y") + "  push.d 3\n  conv.d.v\n" + str("x") +
        "  call.i @@NewObject@@ #4\n  pop.v.v local.p\n"
        "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
        "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
        "loop:\n"
        "  pushloc.v local.s\n  pushloc.v local.p\n  push.v stackobj.x\n  pushloc.v local.p\n  push.v stackobj.y\n"
        "  mul.v.v\n  add.v.v\n  pushloc.v local.i\n  sub.v.v\n  pop.v.v local.s\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
        "  pushloc.v local.s\n  ret.v\n";
    // local.p, local.s and local.i. The product is formed on top of the waiting s, then added, and
    // only then is i subtracted, the same order as in the Lua line.
    s.locals["run_struct_reads"] = 3;
    // p = {pos: {x: 0, y: 0}, run: method(p, nested_loop)}; p.run(), whose loop
    // reads and writes self.pos.x and self.pos.y
    s.text["nested_loop"] = fieldsLoop("  push.v self.pos\n");
    // The counter; each holder push reads self.pos again.
    s.locals["nested_loop"] = 1;
    // newXY supplies the inner struct as the value of "pos", so the four arguments of the outer
    // @@NewObject@@ are the pairs pos and run.
    s.text["run_self_nested"] =
        "  push.i NESTED_LOOP\n  conv.i.v\n  call.i vql_Script_undef #0\n  call.i method #2\n" + str("run") + newXY +
        str("pos") + "  call.i @@NewObject@@ #4\n  pop.v.v local.p\n"
        "  pushloc.v local.p\n  pushloc.v local.p\n  push.v stackobj.run\n  call.v #0\n  ret.v\n";
    // local.p, the outer struct; the inner one is reachable only through it.
    s.locals["run_self_nested"] = 1;

    // a = 300 rows of 300: a[i][j] = i + j; then a[i][j] *= 2; then the sum of a[i][j]
    auto rows = [](const std::string& label, const std::string& body) {
        // Wraps body in two loops over i and j from 0 to 299, so it runs 90,000 times. The label
        // goes in front of "_i" and "_j" because one script uses this three times and its jump
        // targets must differ. body finds the row in local.i and the column in local.j, and must
        // leave the stack as it found it.
        return "  push.d 0\n  conv.d.v\n  pop.v.v local.i\n" + label + "_i:\n"
               "  push.d 0\n  conv.d.v\n  pop.v.v local.j\n" + label + "_j:\n" + body +
               "  pushloc.v local.j\n  push.d 1\n  add.d.v\n  pop.v.v local.j\n"
               "  pushloc.v local.j\n  push.d 300\n  cmp.d.v lt\n  bt " + label + "_j\n"
               "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
               "  pushloc.v local.i\n  push.d 300\n  cmp.d.v lt\n  bt " + label + "_i\n";
    };
    // Leaves a[i][j] on the stack. It works on local.a, local.i and local.j, so it fits only
    // inside rows.
    const std::string read2d = "  pushloc.v local.a\n  pushloc.v local.i\n  conv.v.i\n  break.h #-1\n  break.h #-2\n"
                               "  pushloc.v local.j\n  conv.v.i\n  break.h #-1\n  break.h #-2\n";
    // Stores the value that is already on the stack into a[i][j], so the value must be pushed
    // before this text. The operands after the row and column steps differ from those in read2d;
    // the two fragments cannot be swapped.
    const std::string write2d = "  pushloc.v local.a\n  pushloc.v local.i\n  conv.v.i\n  break.h #-1\n  break.h #-4\n"
                                "  pushloc.v local.j\n  conv.v.i\n  break.h #-1\n  break.h #-3\n";
    // Starts from array_create(0), and the fill pass makes the rows by writing to them. a[2][3] is
    // set to 5 in the first pass, becomes 10 in the second and is added to s in the third.
    s.text["run_array_2d"] =
        "  push.d 0\n  conv.d.v\n  call.i array_create #1\n  pop.v.v local.a\n" +
        rows("fill", "  pushloc.v local.i\n  pushloc.v local.j\n  add.v.v\n" + write2d) +
        rows("twice", read2d + "  push.d 2\n  mul.d.v\n" + write2d) +
        "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n" +
        rows("sum", "  pushloc.v local.s\n" + read2d + "  add.v.v\n  pop.v.v local.s\n") +
        "  pushloc.v local.s\n  ret.v\n";
    // local.a, local.i, local.j and local.s; the three passes reuse i and j, which rows sets back
    // to 0.
    s.locals["run_array_2d"] = 4;

    // total = 0; for i = 1..1e6: total = total + i
    s.text["run_globals"] = "  push.d 0\n  conv.d.v\n  pop.v.v global.total\n"
                            "  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
                            "loop:\n"
                            "  pushglb.v global.total\n  pushloc.v local.i\n  add.v.v\n  pop.v.v global.total\n"
                            "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
                            "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
                            "  pushglb.v global.total\n  ret.v\n";
    // Only the counter is a local, so two of the loop's reads and writes per step go to the global
    // total.
    s.locals["run_globals"] = 1;

    // twice(v) = v * 2
    s.text["twice"] = "  push.v arg.argument0\n  push.d 2\n  mul.d.v\n  ret.v\n";
    // The callback declares just the element value.
    s.arguments["twice"] = 1;
    // Fills a = [1..1e5], then five times: b = array_map(a, callee), s += b[last].
    const auto mapFive = [](const std::string& callee) {
        // callee is a mark that StartGame turns into a script id. Each round builds a new method
        // from it, pushed before the array so that the array is the first argument of array_map.
        // The index 99999 is the last of the 100000 elements filled above, where a[i] = i + 1, so
        // each round adds 200,000.
        return std::string("  push.d 0\n  conv.d.v\n  pop.v.v local.i\n"
                           "fill:\n"
                           "  pushloc.v local.i\n  push.d 1\n  add.d.v\n"
                           "  pushloc.v local.i\n  conv.v.i\n  pop.v.v local.a[]\n"
                           "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
                           "  pushloc.v local.i\n  push.d 100000\n  cmp.d.v lt\n  bt fill\n"
                           "  push.d 0\n  conv.d.v\n  pop.v.v local.s\n"
                           "  push.d 0\n  conv.d.v\n  pop.v.v local.r\n"
                           "again:\n"
                           "  push.i ") +
               callee +
               "\n  conv.i.v\n  call.i vql_Script_undef #0\n  call.i method #2\n"
               "  pushloc.v local.a\n  call.i array_map #2\n  pop.v.v local.b\n"
               "  pushloc.v local.s\n  push.i 99999\n  push.v local.b[]\n  add.v.v\n  pop.v.v local.s\n"
               "  pushloc.v local.r\n  push.d 1\n  add.d.v\n  pop.v.v local.r\n"
               "  pushloc.v local.r\n  push.d 5\n  cmp.d.v lt\n  bt again\n"
               "  pushloc.v local.s\n  ret.v\n";
    };
    // A built-in calls a script 100,000 times per round here, 500,000 times per run.
    s.text["run_callbacks"] = mapFive("TWICE");
    // local.i, local.a, local.s, local.r and local.b.
    s.locals["run_callbacks"] = 5;

    // The same walk with a callback that writes two locals: doubler(v) { t = v * 2; u = t + 1; return u - 1 }
    s.text["doubler"] = "  push.v arg.argument0\n  push.d 2\n  mul.d.v\n  pop.v.v local.t\n"
                        "  pushloc.v local.t\n  push.d 1\n  add.d.v\n  pop.v.v local.u\n"
                        "  pushloc.v local.u\n  push.d 1\n  sub.d.v\n  ret.v\n";
    // The element value, as for twice.
    s.arguments["doubler"] = 1;
    // local.t and local.u.
    s.locals["doubler"] = 2;
    // Only the callee differs from run_callbacks, and the result is again 1,000,000.
    s.text["run_callback_locals"] = mapFive("DOUBLER");
    // The same five names, since the text comes from mapFive too.
    s.locals["run_callback_locals"] = 5;

    // ascending(x, y) = x - y; a[i] = i * 7919 mod 20011 for i = 0..19999;
    // array_sort(a, ascending); a[0] + a[9999] * 2 + a[19999]
    s.text["ascending"] = "  push.v arg.argument0\n  push.v arg.argument1\n  sub.v.v\n  ret.v\n";
    // The two elements to compare. A negative result puts x first: 3 and 5 give -2.
    s.arguments["ascending"] = 2;
    // The method is pushed before the array, so the array is the first argument of array_sort.
    // What the call returns is dropped by popz, and the result is read from local.a, which the
    // sort has put in order. The first element is 0, the key of i = 0.
    s.text["run_sort"] =
        "  push.d 0\n  conv.d.v\n  pop.v.v local.i\n"
        "fill:\n"
        "  pushloc.v local.i\n  push.d 7919\n  mul.d.v\n  push.d 20011\n  mod.d.v\n"
        "  pushloc.v local.i\n  conv.v.i\n  pop.v.v local.a[]\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 20000\n  cmp.d.v lt\n  bt fill\n"
        "  push.i ASCENDING\n  conv.i.v\n  call.i vql_Script_undef #0\n  call.i method #2\n"
        "  pushloc.v local.a\n  call.i array_sort #2\n  popz.v\n"
        "  push.i 0\n  push.v local.a[]\n"
        "  push.i 9999\n  push.v local.a[]\n  push.d 2\n  mul.d.v\n  add.v.v\n"
        "  push.i 19999\n  push.v local.a[]\n  add.v.v\n  ret.v\n";
    // local.i and local.a; the array is made by the writes of the fill loop.
    s.locals["run_sort"] = 2;

    // a, b, c = 0, 1, 0; for i = 1..1e6: a = a + i; b = b * 0.5 + 1; c = c + a - b * i
    s.text["run_statements"] =
        "  push.d 0\n  conv.d.v\n  pop.v.v local.a\n  push.d 1\n  conv.d.v\n  pop.v.v local.b\n"
        "  push.d 0\n  conv.d.v\n  pop.v.v local.c\n  push.d 1\n  conv.d.v\n  pop.v.v local.i\n"
        "loop:\n"
        "  pushloc.v local.a\n  pushloc.v local.i\n  add.v.v\n  pop.v.v local.a\n"
        "  pushloc.v local.b\n  push.d 0.5\n  mul.d.v\n  push.d 1\n  add.d.v\n  pop.v.v local.b\n"
        "  pushloc.v local.c\n  pushloc.v local.a\n  add.v.v\n  pushloc.v local.b\n  pushloc.v local.i\n  mul.v.v\n"
        "  sub.v.v\n  pop.v.v local.c\n"
        "  pushloc.v local.i\n  push.d 1\n  add.d.v\n  pop.v.v local.i\n"
        "  pushloc.v local.i\n  push.d 1000000\n  cmp.d.v le\n  bt loop\n"
        "  pushloc.v local.a\n  pushloc.v local.b\n  add.v.v\n  pushloc.v local.c\n  add.v.v\n  ret.v\n";
    // local.a, local.b, local.c and local.i. c + a is computed before b * i is taken away, which
    // keeps the rounding the same as in Lua.
    s.locals["run_statements"] = 4;
    return s;
}

// ---- the runtime, started once on the game ----

[[noreturn]] void RefuseExit(int status) { throw std::runtime_error("the runtime asked to exit with " + std::to_string(status)); }

// What starting the runtime leaves for the benchmarks. When error is not empty, self is null and
// no script may be run.
struct Game {
    // Script name to the id that Script_Perform and method take.
    std::map<std::string, int32_t> ids;
    // The struct that every run gets as self and other; set only after a successful start.
    ZZObjectBase* self = nullptr;
    // Empty when the game is running, otherwise the text that each of our benchmarks reports when
    // it is skipped.
    std::string error;
};

// Writes the scripts into a game file, starts the runtime on it and deletes the file. The ids are
// settled first, then put into the texts, and only then is the code assembled, since the assembler
// needs numbers where the marks stand. Failures are returned in error, not thrown.
Game StartGame() {
    Game game;
    vqgame::GameWriter w;
    // Must use the writer that builds the game below, because the texts refer to its strings by
    // index.
    Scripts scripts = MakeScripts(w);
    // Scripts are numbered in the order they are added; "inc" is called by id.
    int index = 0;
    // All ids are handed out before any mark is replaced, since a script may refer to one that
    // sorts after it. In sorted order add is 100000, arg_fields 100001, ascending 100002, and inc
    // comes out as 100007.
    for (const auto& kv : scripts.text) game.ids[kv.first] = 100000 + index++;
    for (auto& kv : scripts.text) {
        // A new script called through method needs its mark in this list. The first pair spells
        // out its type so that the others can be plain braces.
        for (const auto& [mark, callee] : {std::pair<std::string, std::string>{"INC", "inc"},
                                           {"ADD_METHOD", "add"}, {"SELF_LOOP", "self_loop"}, {"TWICE", "twice"}, {"DOUBLER", "doubler"},
                                           {"ASCENDING", "ascending"}, {"NESTED_LOOP", "nested_loop"}}) {
            const size_t at = kv.second.find(mark);
            // Replaces the first occurrence only, so a text may hold a mark once. In run_methods
            // "push.i INC" becomes "push.i 100007". Texts without the mark stay as they are.
            if (at != std::string::npos) kv.second.replace(at, mark.size(), std::to_string(game.ids[callee]));
        }
    }
    // Walks the map in the same order as the numbering loop; a different order here would make the
    // ids point at the wrong scripts.
    for (const auto& kv : scripts.text) {
        // Direct calls in the texts, such as call.i vql_Script_fib, use this full name, so the
        // prefix must be the same in both places.
        const std::string name = "vql_Script_" + kv.first;
        // Locals come before arguments in this call. operator[] gives 0 for a script that has no
        // entry.
        const int code = w.AddCode(name, kv.second, scripts.locals[kv.first], scripts.arguments[kv.first]);
        w.AddScript(name, code);
    }
    const vqgame::Image image = w.Build();
    // The process id keeps two benchmark processes running at once from writing the same file.
    const std::string path = "/tmp/velqor_programs_bench_" + std::to_string(getpid()) + ".ios";
    {
        // The inner block closes the stream, and so writes out its buffer, before the runtime
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    }
    // Set before the start, so a runtime that wants to quit throws into the catch below and the
    // other benchmarks can still run.
    g_pfnProcessExit = RefuseExit;
    try {
        SetCommandLine(("-game \"" + path + "\" -headless").c_str());
        iPad_Startup();
    } catch (const std::exception& e) {
        // Execution goes on after this, so the file is removed on failure as well.
        game.error = e.what();
    }
    std::remove(path.c_str());
    // A start can return without an exception and still have no game running, so the flag is
    // checked too.
    if (game.error.empty() && !g_GameStarted) game.error = "the game did not start";
    // Leaves before the first use of the runtime's objects, which need a started game.
    if (!game.error.empty()) return game;
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    // The run scripts do not belong to any instance, so a plain struct serves as their self.
    game.self = JS_NewPlainStruct(&v);
    // Only this C++ object holds the struct, and DoFinalGC runs after each timed run, so it is
    // registered as a global object beforehand.
    AddGlobalObject(game.self);
    return game;
}

// The first call starts the runtime; a failed start is kept as well and is not tried again.
Game& TheGame() {
    static Game game = StartGame();
    return game;
}

// Runs one script without arguments and returns its number, or -1 when the call fails or the
// result is not a number. The game must have started, which BenchOurs checks first.
double RunOurs(const char* script) {
    Game& game = TheGame();
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    // With the kind set to undefined beforehand, a script that returns nothing ends in the default
    // case and gives -1.
    result.kind = VALUE_UNDEFINED;
    auto* self = reinterpret_cast<CInstance*>(game.self);
    // at() throws for a misspelt script name, where operator[] would quietly add it with id 0.
    if (!Script_Perform(game.ids.at(script), self, self, 0, &result, static_cast<RValue*>(nullptr))) return -1;
    double v = -1;
    // A script may return any of the three number kinds; all are widened to double to compare with
    // Lua's result.
    switch (KindOf(result)) {
    case VALUE_REAL: v = result.val; break;
    case VALUE_INT32: v = result.v32; break;
    case VALUE_INT64: v = static_cast<double>(result.v64); break;
    default: break;
    }
    // The number has been copied out by now, so the result can be released; this happens in each
    // run.
    FREE_RValue(&result);
    return v;
}

// The Lua chunk runs once, outside the timed loop, to give the expected number. Our script is then
// timed, and the number from its last run is compared.
void BenchOurs(benchmark::State& state, const char* script, const char* lua) {
    // Also starts the runtime on first use, before the timed loop, so start-up never counts
    // towards a measurement.
    if (!TheGame().error.empty()) {
        state.SkipWithError(TheGame().error.c_str());
        return;
    }
    LuaReference reference(lua);
    const double expected = reference.Run();
    double got = 0;
    for (auto _ : state) {
        got = RunOurs(script);
        benchmark::DoNotOptimize(got);
        // The collection a game runs between frames (headless included), timed
        // with the run as Lua's collector is: without it every run's garbage
        // stays, and each run pays for fresh memory that a game would reuse.
        DoFinalGC();
    }
    // An exact comparison of doubles, so each pair has to do its arithmetic in the same order, not
    // just reach nearly the same value.
    if (got != expected) {
        char text[128];
        // 17 significant digits tell any two different doubles apart, so a mismatch in the last
        // bit shows in the message.
        std::snprintf(text, sizeof text, "result %.17g expected %.17g", got, expected);
        state.SkipWithError(text);
    }
}

// The name must be a key of Scripts::text and the chunk must compute the same number, or the
// benchmark is reported as failed.
void BM_Fib27_Ours(benchmark::State& s) { BenchOurs(s, "run_fib", kFibLua); }
// The Lua side needs neither the game nor a comparison; it fails only on a Lua error.
void BM_Fib27_Lua(benchmark::State& s) { BenchLua(s, kFibLua); }
void BM_MethodCalls_Ours(benchmark::State& s) { BenchOurs(s, "run_methods", kMethodsLua); }
void BM_MethodCalls_Lua(benchmark::State& s) { BenchLua(s, kMethodsLua); }
void BM_MethodLocals_Ours(benchmark::State& s) { BenchOurs(s, "run_method_locals", kMethodLocalsLua); }
void BM_MethodLocals_Lua(benchmark::State& s) { BenchLua(s, kMethodLocalsLua); }
void BM_StructFields_Ours(benchmark::State& s) { BenchOurs(s, "run_fields", kFieldsLua); }
void BM_StructFields_Lua(benchmark::State& s) { BenchLua(s, kFieldsLua); }
void BM_StringConcat_Ours(benchmark::State& s) { BenchOurs(s, "run_concat", kConcatLua); }
void BM_StringConcat_Lua(benchmark::State& s) { BenchLua(s, kConcatLua); }
// The array is made at its full size first; BM_ArrayGrow_Ours covers the growing case with 10,000
// elements, so the two times are not on the same scale.
void BM_ArrayFillSum_Ours(benchmark::State& s) { BenchOurs(s, "run_array", kArrayLua); }
void BM_ArrayFillSum_Lua(benchmark::State& s) { BenchLua(s, kArrayLua); }

void BM_ArrayGrow_Ours(benchmark::State& s) { BenchOurs(s, "run_array_grow", kArrayGrowLua); }
void BM_ArrayGrow_Lua(benchmark::State& s) { BenchLua(s, kArrayGrowLua); }

void BM_CallArgs_Ours(benchmark::State& s) { BenchOurs(s, "run_call_args", kCallArgsLua); }
void BM_CallArgs_Lua(benchmark::State& s) { BenchLua(s, kCallArgsLua); }
void BM_BuiltinCalls_Ours(benchmark::State& s) { BenchOurs(s, "run_builtin_calls", kBuiltinCallsLua); }
void BM_BuiltinCalls_Lua(benchmark::State& s) { BenchLua(s, kBuiltinCallsLua); }
// Same result as BM_Fib27_Ours, with the two halves held in locals.
void BM_FibLocals_Ours(benchmark::State& s) { BenchOurs(s, "run_fib_locals", kFibLocalsLua); }
void BM_FibLocals_Lua(benchmark::State& s) { BenchLua(s, kFibLocalsLua); }
void BM_CallLocals_Ours(benchmark::State& s) { BenchOurs(s, "run_call_locals", kCallLocalsLua); }
void BM_CallLocals_Lua(benchmark::State& s) { BenchLua(s, kCallLocalsLua); }
void BM_SelfFields_Ours(benchmark::State& s) { BenchOurs(s, "run_self_fields", kSelfFieldsLua); }
void BM_SelfFields_Lua(benchmark::State& s) { BenchLua(s, kSelfFieldsLua); }
// This benchmark, BM_StructGlobal_Ours and BM_StructFields_Ours do the same million updates and
// differ in where the holder comes from: an argument, a global or a local.
void BM_StructArg_Ours(benchmark::State& s) { BenchOurs(s, "run_struct_arg", kStructArgLua); }
void BM_StructArg_Lua(benchmark::State& s) { BenchLua(s, kStructArgLua); }
void BM_StructGlobal_Ours(benchmark::State& s) { BenchOurs(s, "run_struct_global", kStructGlobalLua); }
void BM_StructGlobal_Lua(benchmark::State& s) { BenchLua(s, kStructGlobalLua); }
void BM_StructReads_Ours(benchmark::State& s) { BenchOurs(s, "run_struct_reads", kStructReadsLua); }
void BM_StructReads_Lua(benchmark::State& s) { BenchLua(s, kStructReadsLua); }
void BM_SelfNested_Ours(benchmark::State& s) { BenchOurs(s, "run_self_nested", kSelfNestedLua); }
void BM_SelfNested_Lua(benchmark::State& s) { BenchLua(s, kSelfNestedLua); }
void BM_Array2D_Ours(benchmark::State& s) { BenchOurs(s, "run_array_2d", kArray2DLua); }
void BM_Array2D_Lua(benchmark::State& s) { BenchLua(s, kArray2DLua); }
void BM_Globals_Ours(benchmark::State& s) { BenchOurs(s, "run_globals", kGlobalsLua); }
void BM_Globals_Lua(benchmark::State& s) { BenchLua(s, kGlobalsLua); }
// Read together with BM_CallbackLocals_Ours, where only the callback changes.
void BM_Callbacks_Ours(benchmark::State& s) { BenchOurs(s, "run_callbacks", kCallbacksLua); }
void BM_Callbacks_Lua(benchmark::State& s) { BenchLua(s, kCallbacksLua); }
void BM_CallbackLocals_Ours(benchmark::State& s) { BenchOurs(s, "run_callback_locals", kCallbackLocalsLua); }
void BM_CallbackLocals_Lua(benchmark::State& s) { BenchLua(s, kCallbackLocalsLua); }
// Our callback returns a signed difference while Lua's returns a boolean, as each sort function
// expects.
void BM_SortCompare_Ours(benchmark::State& s) { BenchOurs(s, "run_sort", kSortLua); }
void BM_SortCompare_Lua(benchmark::State& s) { BenchLua(s, kSortLua); }
void BM_Statements_Ours(benchmark::State& s) { BenchOurs(s, "run_statements", kStatementsLua); }
void BM_Statements_Lua(benchmark::State& s) { BenchLua(s, kStatementsLua); }

// Benchmarks run in the order they are registered by default, so each pair prints as neighbouring
// rows. A new pair needs a script in MakeScripts, a Lua chunk, two functions and two lines here.
BENCHMARK(BM_Fib27_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fib27_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodLocals_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodLocals_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructFields_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructFields_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringConcat_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringConcat_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayFillSum_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayFillSum_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayGrow_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayGrow_Lua)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CallArgs_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallArgs_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinCalls_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinCalls_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FibLocals_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FibLocals_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLocals_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLocals_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfFields_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfFields_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructArg_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructArg_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructGlobal_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructGlobal_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructReads_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructReads_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfNested_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfNested_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array2D_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array2D_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Globals_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Globals_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callbacks_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callbacks_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackLocals_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackLocals_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCompare_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCompare_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statements_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statements_Lua)->Unit(benchmark::kMillisecond);

}  // namespace
