// The skeleton built-ins, registered by the renderer's family (InitGraphicFunctions).
#pragma once

void InitSkeletonFunctions();
