// Binding of extension functions to call kinds, script calls by extension
// function id, and the bridge to the native classes of the registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"

class CInstance;
class CNativeObject;

extern int32_t maxfunction;
extern int32_t* calllist;
extern int32_t* callkind;
class CExtensionFunction;
extern CExtensionFunction** callextfuncs;

// The live extension objects made by SetupExtensions; null when none were asked for.
extern std::vector<std::unique_ptr<CNativeObject>>* g_Extensions;
// The launch options the shell received, handed to each object's "onLaunch:".
extern std::map<std::string, std::string> g_LaunchOptions;

void Extension_PrePrepare();
bool Extension_Call_DLL_Function(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
void Ext_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
void CallExtensionFunction(const char* className, const char* externalName, int id, int argc, const char** texts,
                           const double* numbers, const int32_t* argTypes, double* numberResult,
                           std::string* textResult, bool* hasText);
// Sends an activity method without arguments ("onResume", "onPause", "onStop")
// to every extension object that has it, in creation order.
void Extension_ForwardActivity(const char* selector);
// Frees the call tables and the extension objects (shutdown and tests).
void Extension_FreeCalls();
