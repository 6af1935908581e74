// The high-score table as start-up and shutdown see it.
#pragma once

void INITIALIZE_Score();
void FINALIZE_Score();
