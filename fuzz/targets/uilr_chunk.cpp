// The UI layers chunk read from any bytes: the input is the game data image,
// whose first word gives the offset of the chunk's payload; the payload runs to
// the end of the input. Every layer the loader built is then laid out for a
// fixed rectangle (its styles come from the bytes) and placed.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"
#include "vm/exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The kept game's image and the layers read from an input: however the input
// ends, the layers go and the image comes back. The kept game's rooms hold
// texts inside its image that are freed unless they lie there, so a clean-up
// that ran while the input's image stood in its place would free them.
// The code entries the layers made (their elements' creation code) read their
// words from the input's image: they go with it, while it is still the game
// data, as the runtime's shutdown frees them before the game data. Left in the
// table, the kept runtime's shutdown would take their words for allocated ones
// and free them, and a later input's words at the same address would find
// their pre-decoded form.
class InputImage {
public:
    InputImage()
        : m_base(g_pWADBaseAddress), m_end(g_pWADEndAddress), m_length(g_nWADFileLength),
          m_firstEntry(g_nCodeCurrEntry) {}
    InputImage(const InputImage&) = delete;
    InputImage& operator=(const InputImage&) = delete;
    ~InputImage() {
        FINALIZE_UILayers();
        FINALIZE_FlexPanels();
        for (int32_t i = m_firstEntry; i < g_nCodeCurrEntry; ++i) {
            delete g_ppCodeEntries[i];
            g_ppCodeEntries[i] = nullptr;
        }
        if (g_nCodeCurrEntry > m_firstEntry) g_nCodeCurrEntry = m_firstEntry;
        g_pWADBaseAddress = m_base;
        g_pWADEndAddress = m_end;
        g_nWADFileLength = m_length;
        GameFile_ResetFailures();
    }

private:
    uint8_t* const m_base;
    uint8_t* const m_end;
    const size_t m_length;
    const int32_t m_firstEntry;
};

// Whether the code jumps back anywhere: code that the bytes name may loop for
// ever, which no reader can stop.
bool JumpsBack(const VMBuffer* buffer) {
    return buffer != nullptr && buffer->m_pBuffer != nullptr && VM::JumpsBack(buffer->m_pBuffer, buffer->m_size);
}

}  // namespace

VQ_FUZZ_TARGET(uilr_chunk) {
    fuzz::Setup();
    // Element structs are made as in a running game.
    fuzz::EnsureRuntime();
    std::vector<uint8_t> image;  // outlives the layers read from it
    const InputImage restore;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    const int32_t firstEntry = g_nCodeCurrEntry;
    if (!UILayers_Load(base + payload, static_cast<uint32_t>(size - payload), base)) return 0;
    // Writing an instance element as a struct runs its code: an input whose
    // code could loop is read and laid out but not written back.
    bool mayLoop = false;
    for (int32_t i = firstEntry; i < g_nCodeCurrEntry && !mayLoop; ++i)
        if (const CCode* code = g_ppCodeEntries[i]) mayLoop = JumpsBack(code->m_pVM);
    for (auto& layer : g_UILayers) {
        layer->layout_prepare();
        YGNodeCalculateLayout(layer->node(), 640, 480, YGDirectionLTR);
        const tagZZRECT area{0, 0, 640, 480};
        layer->position(area, area, false);
        // Game data can hold values a script is told it cannot read (an anchor
        // with no name): that is a script error, which the script that asked
        // may catch. Left uncaught it would end the game, and with it the
        // runtime the other inputs share.
        if (mayLoop) continue;
        RValue elements{};
        try {
            layer->serialise_elements(elements);
        } catch (const ZZVQLException&) {
        }
        FREE_RValue(&elements);
    }
    fuzz::ResetErrors();
    return 0;
}
