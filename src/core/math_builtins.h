// The math family of built-in functions.
#pragma once

// Registers the math built-ins through Function_Add.
void InitMathFunctions();
