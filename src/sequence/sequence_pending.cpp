/*
 * Holds the one definition of the sequence lookup hook.
 */
#include "sequence/sequence_pending.h"

// Null before any dynamic initialiser runs.
int32_t (*g_pfnSequenceFromValue)(RValue* args, int index) = nullptr;
