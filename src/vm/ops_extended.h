// State of the extended operations.
#pragma once

class ZZObjectBase;

// One saved copy of g_pArraySetContainer (operations -8 and -9).
extern ZZObjectBase* g_pSavedArraySetContainer;
