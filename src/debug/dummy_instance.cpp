#include "debug/dummy_instance.h"

ZZObjectBase* m_pDummyInstance = nullptr;
