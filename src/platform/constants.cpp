/*
 * Gives the start-up call an empty body: nothing to register.
 */
#include "platform/constants.h"

void InitKivoFunctionConstants() {}
