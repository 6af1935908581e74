// The physics family of built-in functions.
#pragma once

void InitPhysicsFunctions();
