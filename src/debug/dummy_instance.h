// The instance that the debugger's script evaluation runs on.
#pragma once

class ZZObjectBase;

// Made on the debugger's first script evaluation; null until then.
extern ZZObjectBase* m_pDummyInstance;
