// The game family of built-in functions (geometry, instances, motion).
#pragma once

#include "core/value.h"

#include <span>

class CInstance;

struct GameFunctionRow {
    const char* name;
    void (*handler)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
    int argc;  // -1: any number
};

// The rows in registration order.
std::span<const GameFunctionRow> GameFunctionRows();

// Registers the game built-ins through Function_Add.
void InitGameFunctions();
