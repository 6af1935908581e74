// The script built-ins of sequences and animation curves (registered with the
// resource built-ins) and the resolver of a script value to a sequence.
#pragma once

#include "core/value.h"

class CSequence;
class CInstance;

// The sequence a value names: a name, a sequence struct or an index; null for
// nothing. A reference of another kind or an index outside the table raises the
// reference error.
CSequence* GetSequenceFromRValue(RValue* value);

#define VQ_SEQ_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_SEQ_BUILTIN(F_AnimcurveGet);
VQ_SEQ_BUILTIN(F_AnimcurveGetChannel);
VQ_SEQ_BUILTIN(F_AnimcurveGetChannelIndex);
VQ_SEQ_BUILTIN(F_AnimcurveChannelEvaluate);
VQ_SEQ_BUILTIN(F_SequenceCreate);
VQ_SEQ_BUILTIN(F_SequenceDestroy);
VQ_SEQ_BUILTIN(F_SequenceGet);
VQ_SEQ_BUILTIN(F_SequenceExists);
VQ_SEQ_BUILTIN(F_AnimcurveCreate);
VQ_SEQ_BUILTIN(F_AnimcurveDestroy);
VQ_SEQ_BUILTIN(F_AnimcurveExists);
VQ_SEQ_BUILTIN(F_AnimcurveChannelNew);
VQ_SEQ_BUILTIN(F_AnimcurvePointNew);
VQ_SEQ_BUILTIN(F_SequenceKeyframeNew);
VQ_SEQ_BUILTIN(F_SequenceKeyframedataNew);
VQ_SEQ_BUILTIN(F_SequenceTrackNew);
VQ_SEQ_BUILTIN(F_SequenceGetObjects);
VQ_SEQ_BUILTIN(F_SequenceInstanceOverrideObject);
#undef VQ_SEQ_BUILTIN
