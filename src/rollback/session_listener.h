// The game's side of the rollback session: saves, loads, compresses and logs
// game states, hands out the byte blocks that hold them, re-runs frames, turns
// session events into the rollback session event and says whether the game may
// start. One object serves every session.
#pragma once

#include "rollback/session.h"

namespace Rollback {

class VQSessionListener : public SessionListener {
public:
    int32_t save_game_state(uint8_t** state, int32_t* stateSize, uint8_t** extra, int32_t* extraSize) override;
    bool compress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) override;
    int32_t load_game_state(const uint8_t* state, int32_t stateSize, const uint8_t* extra,
                            int32_t extraSize) override;
    bool decompress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) override;
    void log_game_state(const char* name, const uint8_t* buffer, int32_t size) override;
    bool log_game_state_diff(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) override;
    uint8_t* allocate_buffer(int32_t size) override;
    void free_buffer(uint8_t* buffer) override;
    bool advance_frame() override;
    bool on_event(const Event& event) override;
    bool is_ready_to_start() override;
};

// The summary print at the head of a logged state.
void log_game_state_summary(const uint8_t* block, int32_t length);

}  // namespace Rollback
