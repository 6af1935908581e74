/*
 * Defines the hook table through which sprites load and release sequences.
 */
#include "sprite/sprite_sequence_hooks.h"

SpriteSequenceHooks g_SpriteSequenceHooks;
