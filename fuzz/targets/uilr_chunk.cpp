// The UI layers chunk read from any bytes: the input is the game data image,
// whose first word gives the offset of the chunk's payload; the payload runs to
// the end of the input. Every layer the loader built is then laid out for a
// fixed rectangle (its styles come from the bytes) and placed.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "vm/exception.h"
#include "vm/exception_report.h"

#include <vector>

VQ_FUZZ_TARGET(uilr_chunk) {
    fuzz::Setup();
    // Element structs are made as in a running game, whose image is put back after.
    fuzz::EnsureRuntime();
    uint8_t* const savedBase = g_pWADBaseAddress;
    uint8_t* const savedEnd = g_pWADEndAddress;
    const auto savedLength = g_nWADFileLength;
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    if (UILayers_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
        for (auto& layer : g_UILayers) {
            layer->layout_prepare();
            YGNodeCalculateLayout(layer->node(), 640, 480, YGDirectionLTR);
            const tagZZRECT area{0, 0, 640, 480};
            layer->position(area, area, false);
            // Game data can hold values a script is told it cannot read (an
            // anchor with no name): that is a script error, thrown as in a game.
            RValue elements{};
            try {
                layer->serialise_elements(elements);
            } catch (const ZZVQLException& e) {
                ZZCatchVQLException(e);
            }
            FREE_RValue(&elements);
        }
    }
    FINALIZE_UILayers();
    FINALIZE_FlexPanels();
    g_pWADBaseAddress = savedBase;
    g_pWADEndAddress = savedEnd;
    g_nWADFileLength = savedLength;
    GameFile_ResetFailures();
    return 0;
}
