// Script built-ins of the time sources and call_later timers.
#pragma once

// Registers the time-source built-ins through Function_Add.
void InitTimeFunctions();
