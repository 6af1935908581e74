// Calls built-ins by their script names, with the argument values released
// afterwards, inside a temporary save area.
#pragma once

#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/io_services.h"
#include "save_area.h"
#include "vm/function_registry.h"

#include <string>
#include <vector>

// A value that releases what it holds.
struct Arg {
    RValue v{};
    Arg(double d) {  // NOLINT: numbers read naturally in call lists
        v.val = d;
        v.kind = VALUE_REAL;
    }
    Arg(int i) : Arg(static_cast<double>(i)) {}  // NOLINT
    Arg(const char* t) { ZZCreateString(&v, t); }  // NOLINT
    Arg(const std::string& t) { ZZCreateString(&v, t.c_str()); }  // NOLINT
    Arg(const RValue& r) { COPY_RValue(&v, &r); }  // NOLINT
    Arg(const Arg& o) { COPY_RValue(&v, &o.v); }
    Arg& operator=(const Arg&) = delete;
    ~Arg() { FREE_RValue(&v); }
};

class BuiltinTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        if (Code_Function_Find_BuiltIn("buffer_create") < 0) InitBufferFunctions();
        if (Code_Function_Find_BuiltIn("file_bin_open") < 0) InitFileFunctions();
    }
    void TearDown() override {
        FreeAllBuffers();
        SaveAreaTest::TearDown();
    }
    // The result of the call, owned by the caller's Arg.
    static Arg Call(const char* name, const std::vector<Arg>& args = {}) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        std::vector<RValue> plain;
        for (const Arg& a : args) plain.push_back(a.v);
        RValue r = CallBuiltin(routine, plain, name);
        Arg out(r);
        FREE_RValue(&r);
        return out;
    }
    static double Num(const Arg& a) {
        switch (KindOf(a.v)) {
        case VALUE_INT32: return a.v.v32;
        case VALUE_INT64: return static_cast<double>(a.v.v64);
        case VALUE_REF: return RefIndexOf(a.v.v64);
        default: return a.v.val;
        }
    }
    static std::string Text(const Arg& a) { return KindOf(a.v) == VALUE_STRING ? RValue_StringText(a.v) : "<not text>"; }
};
