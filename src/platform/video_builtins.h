// The video built-ins, registered by InitKivoFunctions (device_builtins.cpp).
#pragma once

#include "core/value.h"

class CInstance;

// Gives every built-in the one signature that the definitions must repeat exactly; a definition
// with other parameter types would be a separate overload and leave the declared one unresolved at
// link time. The macro ends with this header.
#define VQ_VIDEO_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_VIDEO_BUILTIN(F_video_open);
VQ_VIDEO_BUILTIN(F_video_close);
VQ_VIDEO_BUILTIN(F_video_draw);
VQ_VIDEO_BUILTIN(F_video_setVolume);
VQ_VIDEO_BUILTIN(F_video_pause);
VQ_VIDEO_BUILTIN(F_video_resume);
VQ_VIDEO_BUILTIN(F_video_enable_loop);
VQ_VIDEO_BUILTIN(F_video_seek_to);
VQ_VIDEO_BUILTIN(F_video_get_duration);
VQ_VIDEO_BUILTIN(F_video_get_position);
VQ_VIDEO_BUILTIN(F_video_get_status);
VQ_VIDEO_BUILTIN(F_video_get_format);
VQ_VIDEO_BUILTIN(F_video_is_looping);
VQ_VIDEO_BUILTIN(F_video_get_volume);
#undef VQ_VIDEO_BUILTIN
