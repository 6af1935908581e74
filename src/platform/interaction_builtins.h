// The script face of the input state and the dialogs: keyboard and mouse
// queries, the key map, clearing input, the on-screen keyboard, the message and
// input dialogs, the high-score table and the file-name pickers.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

// The high-score table has been loaded or cleared in this run.
extern bool g_HighScoreSystemInitialised;

// The shared button checks (button 1..5, 0 none held, -1 any held), also used by
// the device mouse built-ins. The result is a number.
void F_CheckMouseButton_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);
void F_CheckMouseButtonPressed_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);
void F_CheckMouseButtonReleased_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);
using MouseButtonCommon = void (*)(RValue& result, CInstance* self, CInstance* other, int button, int device);

// The keyboard check of keyboard_check, for compiled scripts.
int ZZVQL_keyboard_check(int key);
// The platform's file pickers: this platform has none, so no name (null).
const char* ZZGetOpenFileName(const char* filter, const char* fileName, const char* directory, const char* title);
const char* ZZGetSaveFileName(const char* filter, const char* fileName, const char* directory, const char* title);

// The high-score table lives with the runner, which installs these; until it
// does, the high-score built-ins raise an error naming what is missing.
struct HighScoreHooks {
    void (*initLoad)() = nullptr;
    void (*clear)() = nullptr;
    void (*add)(const char* name, int32_t value) = nullptr;
    // Ranks 1..10.
    int32_t (*value)(int32_t rank) = nullptr;
    const char* (*name)(int32_t rank) = nullptr;
};
extern HighScoreHooks g_HighScoreHooks;

// Forgets the high-score flag (a new run).
void Interaction_Reset();
