// The global scope object.
#pragma once

class ZZObjectBase;

// The object that global-scope code runs in; the game-data loader sets it to the
// global object. Null before.
extern ZZObjectBase* g_pScopeHead;
