// The script-facing audio built-ins: thin handlers over the facade
// (audio_facade.h) and their registration table, entered by InitSoundFunctions.
#pragma once

class CInstance;
struct RValue;

#define VQ_AUDIO_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

VQ_AUDIO_BUILTIN(F_AudioPlaySound);
VQ_AUDIO_BUILTIN(F_AudioPlaySoundOn);
VQ_AUDIO_BUILTIN(F_AudioPlaySoundAt);
VQ_AUDIO_BUILTIN(F_AudioPlaySoundExt);
VQ_AUDIO_BUILTIN(F_AudioSoundGain);
VQ_AUDIO_BUILTIN(F_Audio_CreateBufferSound);
VQ_AUDIO_BUILTIN(F_AudioCreateStream);
VQ_AUDIO_BUILTIN(F_AudioEffectCreate);

