// A Lua 5.4 chunk as the reference side of an interpreter benchmark: the chunk
// is compiled once and run as often as asked, each run giving its number.
#pragma once

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <string>

struct LuaReference {
    explicit LuaReference(const char* source) : L(luaL_newstate()) {
        luaL_openlibs(L);
        if (luaL_loadstring(L, source) != LUA_OK) error = lua_tostring(L, -1);
        else ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~LuaReference() { lua_close(L); }
    LuaReference(const LuaReference&) = delete;
    LuaReference& operator=(const LuaReference&) = delete;

    // One run of the chunk: its number, or -1 with `error` set.
    double Run() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return -1;
        }
        double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }

    lua_State* L;
    int ref = LUA_NOREF;
    std::string error;
};

// Times the Lua side of a pair.
inline void BenchLua(benchmark::State& state, const char* lua) {
    LuaReference l(lua);
    double got = 0;
    for (auto _ : state) {
        got = l.Run();
        benchmark::DoNotOptimize(got);
    }
    if (!l.error.empty()) state.SkipWithError(l.error.c_str());
}
