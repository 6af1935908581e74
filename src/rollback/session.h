// The rollback session library: the Session front the engine talks to, the
// back ends behind it (local_backends.h), the Sync ring of saved frames with
// their checksums, per-player input records and queues, and the listener
// through which the library calls back into the engine. It knows nothing of
// instances or scripts; it reaches the system only through rollback_platform.h.
#pragma once

#include <cstdint>

namespace Rollback {

constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 1;
constexpr int32_t kSavedFrameRing = 22;
constexpr int32_t kMaxPrefsBytes = 800;
constexpr int32_t kMaxChatBytes = 128;

// Result codes of every Session and back-end operation.
enum SessionResult : int32_t {
    kOK = 0,
    kNoBackend = 1,
    kPlayerOutOfRange = 3,
    kUnsupported = 5,
    kNotRunning = 6,
    kInvalidRequest = 11,
    kPrefsTooLarge = 14,
};

// Codes of the events the session raises through the listener.
enum SessionEventCode : int32_t {
    kEventConnected = 1000,
    kEventSynchronizing = 1001,
    kEventSynchronized = 1002,
    kEventRunning = 1003,
    kEventDisconnected = 1004,
    kEventTimeSync = 1005,
    kEventInterrupted = 1006,
    kEventResumed = 1007,
    kEventGameFull = 1008,
    kEventPlayerAssigned = 1009,
    kEventClientVersion = 1010,
    kEventProtocolVersion = 1011,
    kEventGameEnded = 1012,
    kEventChat = 1013,
    kEventPrefs = 1014,
    kEventLatency = 1015,
    kEventPlayerJoined = 1016,
};

// One event: the code, then the fields of that code.
struct Event {
    int32_t code = 0;
    union {
        struct {
            int32_t player;
        } player;
        struct {
            int32_t player, count, total;
        } synchronizing;
        struct {
            int32_t frames;
        } timesync;
        struct {
            int32_t player, timeout;
        } interrupted;
        struct {
            int32_t player, count, startFrame;
        } assigned;
        struct {
            int32_t unused;
            char text[256];
        } protocol;  // the text starts at the second byte after the code
        struct {
            char text[256];
        } ended;
        struct {
            int32_t sender, recipient;
            char text[kMaxChatBytes];
        } chat;
        struct {
            int32_t player, size;
            uint8_t data[kMaxPrefsBytes];
        } prefs;
    } u{};
};

struct Player {
    int32_t type = 0;    // 0 local, 1 another player
    int32_t number = 1;  // counted from 1
};

// One frame of input.
struct GameInput {
    int32_t frame = -1;
    int32_t second = -1;
    int32_t size = 0;
    uint8_t bits[GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS] = {};
    void init(const uint8_t* newBits, int32_t newSize);
};

class InputQueue {
public:
    explicit InputQueue(int32_t inputSize = 4);
    void Init(int32_t id, int32_t inputSize);

    int32_t m_id = -1;
    bool m_firstFrame = true;
    int32_t m_markers[7];
    int32_t m_value = 0;
    bool m_flag = false;
    GameInput m_inputs[128];
    GameInput m_prediction;
};

// The engine side of the library.
class SessionListener {
public:
    virtual int32_t save_game_state(uint8_t** state, int32_t* stateSize, uint8_t** extra, int32_t* extraSize) = 0;
    virtual bool compress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) = 0;
    virtual int32_t load_game_state(const uint8_t* state, int32_t stateSize, const uint8_t* extra,
                                    int32_t extraSize) = 0;
    virtual bool decompress_game_state(const uint8_t* in, int32_t inSize, uint8_t** out, int32_t* outSize) = 0;
    virtual void log_game_state(const char* name, const uint8_t* buffer, int32_t size) = 0;
    virtual bool log_game_state_diff(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) = 0;
    virtual uint8_t* allocate_buffer(int32_t size) = 0;
    virtual void free_buffer(uint8_t* buffer) = 0;
    virtual bool advance_frame() = 0;
    virtual bool on_event(const Event& event) = 0;
    virtual bool is_ready_to_start() = 0;
    virtual ~SessionListener() = default;
};

// The checksum of a state buffer (Fletcher-32, this library's variant).
uint32_t StateChecksum(const uint8_t* data, int32_t size);

// Reports a failed assertion (log, standard error) and ends the process with
// status 0. Tests replace the exit.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);
extern void (*g_pfnRollbackAssertExit)(int status);

struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* extra = nullptr;
    int32_t extraSize = 0;
    int32_t frame = -1;
    int32_t tag = 0;
    uint32_t checksum = 0;
};

class Sync {
public:
    struct Config {
        SessionListener* listener = nullptr;
        int32_t predictionFrames = 8;
        int32_t numPlayers = 0;
        int32_t inputSize = 0;
    };

    explicit Sync(void* connectionStatus);
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Init(const Config& config);
    void CreateQueues(const Config& config);
    void SaveCurrentFrame();
    void IncrementFrame();
    void LoadFrame(int32_t frame);
    SavedFrame& GetLastSavedFrame();
    int32_t GetFrameCount() const { return m_frameCount; }

    SessionListener* m_listener = nullptr;
    SavedFrame m_frames[kSavedFrameRing];
    int32_t m_lastSavedFrame = -1;
    Config m_config;
    bool m_rollingBack = false;
    int32_t m_tags[4] = {-1, 0, -1, -1};
    int32_t m_frameCount = 0;
    int32_t m_maxPredictionFrames = 0;
    int32_t m_counters[2] = {0, 0};
    InputQueue* m_queues = nullptr;
    int32_t m_queueCount = 0;
    void* m_connectionStatus = nullptr;
};

// The interface of a back end, in its slot order.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    virtual int32_t DoPoll() = 0;
    virtual int32_t AddPlayer(const Player& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
    virtual int32_t SyncInput(uint8_t* bytes, int32_t size, int32_t* flags) = 0;
    virtual int32_t IncrementFrame() = 0;
    virtual int32_t Chat0() { return kOK; }
    virtual int32_t DisconnectPlayer0() { return kOK; }
    virtual int32_t SetFrameDelay(int32_t frames) { return kUnsupported; }
    virtual int32_t Unused5a() { return kUnsupported; }
    virtual int32_t Unused5b() { return kUnsupported; }
    virtual int32_t Unused5c() { return kUnsupported; }
    virtual int32_t UseRandomInput(bool flag) { return kUnsupported; }
    virtual int32_t SyncOnFrame(bool flag) { return kOK; }
    virtual int32_t StartGame() = 0;
    virtual int32_t SendChatMsg(const char* text, int32_t recipient) = 0;
    virtual int32_t SetPlayerPrefs(const uint8_t* data, int32_t size) = 0;
    virtual int32_t SetPlayerPrefs(const uint8_t* data, int32_t size, int32_t player) { return kUnsupported; }
    virtual int32_t Unused5d() { return kUnsupported; }
    virtual int32_t SetExtraNetworkLatency(int32_t amount) { return kUnsupported; }
    virtual int32_t GetLastConfirmedFrame() = 0;
    virtual void Statistics(int32_t* block) {}
};

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t start_singleplayer(SessionListener* listener, bool manualStart, bool usePlayerPrefs);
    int32_t start_synctest(SessionListener* listener, const char* gameName, int32_t playerCount, int32_t inputSize,
                           bool manualStart, bool usePlayerPrefs);
    int32_t add_player(const Player& player, int32_t* handle);
    int32_t set_frame_delay(int32_t frames);
    int32_t idle();
    int32_t add_local_input(int32_t handle, const uint8_t* bytes, int32_t size);
    int32_t synchronize_input(uint8_t* bytes, int32_t size, int32_t* disconnectFlags);
    int32_t advance_frame();
    int32_t use_random_input(bool flag);
    int32_t sync_on_frame(bool flag);
    int32_t get_last_confirmed_frame();
    int32_t start_game();
    int32_t set_player_prefs(const uint8_t* data, int32_t size);
    int32_t set_player_prefs(const uint8_t* data, int32_t size, int32_t player);
    int32_t set_extra_network_latency(int32_t amount);

    SessionBackend* m_backend = nullptr;
    // The state statistics: [0] the bytes of the saved instance section, [1] the instance count.
    int32_t m_stats[16] = {};
};

}  // namespace Rollback
