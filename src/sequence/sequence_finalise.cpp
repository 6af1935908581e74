/*
 * Finalises the UI layers, then flex panels, then the main sequence state.
 */
#include "sequence/sequence_finalise.h"

#include "sequence/flex_nodes.h"
#include "sequence/sequences.h"
#include "sequence/ui_layers.h"

void FINALIZE_Sequence() {
    FINALIZE_UILayers();
    FINALIZE_FlexPanels();
    FINALIZE_Sequence_Main();
}
