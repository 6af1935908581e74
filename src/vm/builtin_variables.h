// Start-up and shutdown of the built-in variables: the registry itself lives in
// core; the VM's families of built-in variables register into it.
#pragma once

#include "core/builtin_variables.h"

// Start-up: a new, empty name map and table, then the instance built-ins
// (InitLocalVariables) and the global built-ins (InitGlobalVariables).
void INITIALIZE_Variable_BuiltIn();
// Shutdown: releases the names, empties the table and the global declared flags.
void FINALIZE_Variable_Main();

// The registration routines of the two families of built-in variables.
void InitLocalVariables();
void InitGlobalVariables();
// The first global built-ins: argument_relative, argument, argument0 ..
// argument15 and argument_count, in that order.
void InitArgumentVariables();

// Installed by rollback multiplayer: registers its global built-in variables in
// their place among the globals (right after the platform's).
extern void (*g_pfnInitMultiplayerVariables)();
