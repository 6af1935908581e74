#include "runner/score.h"

// The high-score table arrives with its built-ins; until then there is nothing
// to set up or free.
void INITIALIZE_Score() {}
void FINALIZE_Score() {}
