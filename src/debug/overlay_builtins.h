// The script side of the overlay: references, debug views and controls, the
// overlay queries and switches, and the debug events.
#pragma once

#include "core/value.h"

class CInstance;

#define VQ_OVERLAY_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

VQ_OVERLAY_BUILTIN(F_RefCreate);
VQ_OVERLAY_BUILTIN(F_DbgView);
VQ_OVERLAY_BUILTIN(F_DbgSection);
VQ_OVERLAY_BUILTIN(F_DbgSlider);
VQ_OVERLAY_BUILTIN(F_DbgSliderInt);
VQ_OVERLAY_BUILTIN(F_DbgDropDown);
VQ_OVERLAY_BUILTIN(F_DbgWatch);
VQ_OVERLAY_BUILTIN(F_DbgSameLine);
VQ_OVERLAY_BUILTIN(F_DbgButton);
VQ_OVERLAY_BUILTIN(F_DbgTextInput);
VQ_OVERLAY_BUILTIN(F_DbgCheckBox);
VQ_OVERLAY_BUILTIN(F_DbgColour);
VQ_OVERLAY_BUILTIN(F_DbgText);
VQ_OVERLAY_BUILTIN(F_DbgTextSeparator);
VQ_OVERLAY_BUILTIN(F_DbgSprite);
VQ_OVERLAY_BUILTIN(F_DbgSpriteButton);
VQ_OVERLAY_BUILTIN(F_DbgViewDelete);
VQ_OVERLAY_BUILTIN(F_DbgViewExists);
VQ_OVERLAY_BUILTIN(F_DbgSetView);
VQ_OVERLAY_BUILTIN(F_DbgSectionDelete);
VQ_OVERLAY_BUILTIN(F_DbgSectionExists);
VQ_OVERLAY_BUILTIN(F_DbgSetSection);
VQ_OVERLAY_BUILTIN(F_DbgControlDelete);
VQ_OVERLAY_BUILTIN(F_DbgControlExists);
VQ_OVERLAY_BUILTIN(F_DbgAddFontGlyphs);
VQ_OVERLAY_BUILTIN(F_DbgGetGamepadInput);
VQ_OVERLAY_BUILTIN(F_IsMouseOverDebugOverlay);
VQ_OVERLAY_BUILTIN(F_IsKeyboardUsedDebugOverlay);

VQ_OVERLAY_BUILTIN(F_ShowDebugOverlay);
VQ_OVERLAY_BUILTIN(F_IsDebugOverlayOpen);
VQ_OVERLAY_BUILTIN(F_ShowDebugLog);
VQ_OVERLAY_BUILTIN(F_DebugEvent);

// Adds a 64-bit integer member to the struct (nothing for null).
class ZZObjectBase;
void AddEntryToStruct(ZZObjectBase* object, const char* name, int64_t value);

// Set by "BreakOnError": script errors stop in the debugger.
extern bool g_ForceBreakOnError;
