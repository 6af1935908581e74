// The built-in variables of the running script's arguments: argument_relative,
// argument (indexed), argument0 .. argument15 and argument_count. They open the
// global built-ins, so `argument` has the id g_nStartGlobalVariables + 1 and
// argumentN the id g_nStartGlobalVariables + 2 + N.
#include "instance/events.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/interpreter.h"

#include <array>
#include <utility>

namespace {

constexpr int kNamedArguments = 16;

void SetNumber(RValue* result, double d) { RValue_SetReal(*result, d); }

void SetUndefined(RValue* result) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNDEFINED;
}

bool GV_ArgumentRelative(CInstance*, int, RValue* result) {
    SetNumber(result, RunningEvent().relative != 0 ? 1.0 : 0.0);
    return true;
}

bool GV_Argument(CInstance*, int index, RValue* result) {
    if (index < 0 || index >= g_ArgumentCount || Argument == nullptr) {
        ZZError("illegal access of argument, argument is not provided to script");
        return false;
    }
    SetUndefined(result);
    COPY_RValue(result, &Argument[index]);
    return true;
}

// Writes argument `index` (0..15, any other index writes argument 0). An
// argument the running script was not given has no slot: the write is dropped.
bool SV_Argument(CInstance*, int index, RValue* value) {
    if (index < 0 || index >= kNamedArguments) index = 0;
    if (index >= g_ArgumentCount || Argument == nullptr) return true;
    COPY_RValue(&Argument[index], value);
    return true;
}

template <int N>
bool GV_ArgumentN(CInstance*, int index, RValue* result) {
    if (g_ArgumentCount <= N || Argument == nullptr) {
        SetUndefined(result);
        return true;
    }
    return GET_RValue(result, &Argument[N], nullptr, index, false, false);
}

// argumentN := value, or its element for an access with an index; an argument
// the running script was not given is not written.
template <int N>
bool SV_ArgumentN(CInstance*, int index, RValue* value) {
    if (g_ArgumentCount <= N || Argument == nullptr) return true;
    SET_RValue(&Argument[N], value, nullptr, index);
    return true;
}

bool GV_ArgumentCount(CInstance*, int, RValue* result) {
    SetNumber(result, g_ArgumentCount);
    return true;
}

struct NamedArgument {
    const char* name;
    PFUNC_VARGET getter;
    PFUNC_VARSET setter;
};

template <int... N>
constexpr auto MakeNamedArguments(std::integer_sequence<int, N...>) {
    constexpr const char* kNames[kNamedArguments] = {
        "argument0", "argument1", "argument2",  "argument3",  "argument4",  "argument5",  "argument6",  "argument7",
        "argument8", "argument9", "argument10", "argument11", "argument12", "argument13", "argument14", "argument15",
    };
    return std::array<NamedArgument, sizeof...(N)>{NamedArgument{kNames[N], GV_ArgumentN<N>, SV_ArgumentN<N>}...};
}

}  // namespace

void InitArgumentVariables() {
    Variable_BuiltIn_Add("argument_relative", GV_ArgumentRelative, nullptr, true);
    Variable_BuiltIn_Add("argument", GV_Argument, SV_Argument, true);
    static constexpr auto kNamed = MakeNamedArguments(std::make_integer_sequence<int, kNamedArguments>{});
    for (const NamedArgument& a : kNamed) Variable_BuiltIn_Add(a.name, a.getter, a.setter, true);
    Variable_BuiltIn_Add("argument_count", GV_ArgumentCount, nullptr, true);
}
