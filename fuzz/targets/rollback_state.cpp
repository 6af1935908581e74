// Rollback states and values as they come back from a session or a peer. The
// first byte picks the reader: 0 a state loaded without an instance-id record,
// 1 a state with a record (the next byte gives its id count, the ids follow),
// 2 a single encoded value (player preferences), 3 a compressed state, 4 the
// state summary and difference report of the two halves.
#include "fuzz_target.h"
#include "harness.h"

#include "core/value.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/session_listener.h"
#include "rollback/state_buffer.h"
#include "rollback/state_diff.h"
#include "vm/exception.h"

#include <cstring>
#include <vector>

namespace {

void LoadWithRecord(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const size_t ids = data[0] % 5;
    const size_t recordBytes = 4 * (ids + 1);
    if (size < 1 + ids * 4) return;
    std::vector<uint8_t> record(recordBytes);
    const int32_t n = static_cast<int32_t>(ids);
    std::memcpy(record.data(), &n, 4);
    if (ids > 0) std::memcpy(record.data() + 4, data + 1, ids * 4);
    const uint8_t* state = data + 1 + ids * 4;
    const size_t stateSize = size - 1 - ids * 4;
    Rollback::LoadGameState(state, static_cast<int32_t>(stateSize), record.data(), static_cast<int32_t>(recordBytes));
}

}  // namespace

VQ_FUZZ_TARGET(rollback_state) {
    if (size < 1) return 0;
    fuzz::EnsureRuntime();
    const uint8_t mode = data[0] % 5;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    try {
        switch (mode) {
            case 0:
                Rollback::LoadGameState(body, static_cast<int32_t>(n), nullptr, 0);
                break;
            case 1:
                LoadWithRecord(body, n);
                break;
            case 2: {
                RValue v{};
                if (Rollback::DecodeValue(body, n, v)) FREE_RValue(&v);
                break;
            }
            case 3: {
                std::vector<uint8_t> out;
                Rollback::DecompressState(body, static_cast<int32_t>(n), out);
                break;
            }
            default: {
                const size_t half = n / 2;
                Rollback::log_game_state_summary(body, static_cast<int32_t>(half));
                Rollback::DumpDiff diff;
                diff.Show(body, static_cast<int32_t>(half), body + half, static_cast<int32_t>(n - half));
                break;
            }
        }
    } catch (const ZZVQLException&) {
    }
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
