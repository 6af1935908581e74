// Time sources: a tree of timers under three roots. The global source and the
// hidden parent of call_later timers run on real time, the game source on the
// game's delta time; the sources that scripts make count microseconds or game
// steps and call their callback when a period has passed.
#pragma once

#include "core/value.h"
#include "instance/time_source_ids.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum eTimeSource : int32_t { eTimeSource_Global = 0, eTimeSource_Game = 1, eTimeSource_SDParent = 2 };
enum eTimeSourceUnits : int32_t { eTimeSourceUnits_Seconds = 0, eTimeSourceUnits_Frames = 1 };
enum eTimeSourceState : int32_t {
    eTimeSourceState_Initial = 0,
    eTimeSourceState_Active = 1,
    eTimeSourceState_Paused = 2,
    eTimeSourceState_Stopped = 3,
};
// What GetType reports.
enum : int32_t {
    TIMESOURCE_TYPE_PLAIN = 0,
    TIMESOURCE_TYPE_STATEFUL = 1,
    TIMESOURCE_TYPE_CONFIGURABLE = 2,
    TIMESOURCE_TYPE_SELFDESTRUCTING = 3,
};

class CConfigurableTimeSource;
class TSCallback_GCProxy;
struct RefDynamicArrayOfRValue;

// The roots' kind: holds the time handed to it until it passes it to its children.
class CTimeSource {
public:
    explicit CTimeSource(int32_t rootId);
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Deletes `source` when it is a child (itself: every child).
    virtual void Destroy(CTimeSource* source);
    // The source whose Destroy removes this one.
    virtual CTimeSource* GetDestroyingSource();
    virtual void Tick(int64_t amount);
    virtual CTimeSource* FindLockedSource();
    virtual void MarkForDestruction(bool recursive);

    void TickChildren();
    // Runs the callbacks of the children whose period has passed and deletes the
    // children marked for destruction, down the tree.
    void CheckChildren();
    CConfigurableTimeSource* AddChild(double period, int32_t units, const RValue* callback, const RValue* args,
                                      int64_t repetitions, int32_t expiryType);
    // A self-destructing child (call_later).
    CConfigurableTimeSource* AddChild(double period, int32_t units, const RValue* callback, bool loop);

    const std::vector<CConfigurableTimeSource*>& GetChildren() const { return m_children; }
    size_t GetNumChildren() const { return m_children.size(); }
    int32_t GetId() const { return m_id; }
    int32_t GetType() const { return m_type; }
    CTimeSource* FindSourceWithId(int32_t id);

    static int32_t idCtr;

protected:
    CTimeSource() = default;
    void DeleteChild(CConfigurableTimeSource* child);

    int64_t m_pending = 0;
    std::vector<CConfigurableTimeSource*> m_children;
    uint64_t m_removals = 0;  // children taken out of the list so far
    int32_t m_type = TIMESOURCE_TYPE_PLAIN;
    int32_t m_id = -1;
};

// The game source's kind: a source with a state.
class CStatefulTimeSource : public CTimeSource {
public:
    explicit CStatefulTimeSource(int32_t rootId);

    virtual void Start();
    void Pause();
    void Resume();
    void PropagateState(int32_t state);
    int32_t GetState() const { return m_state; }

protected:
    CStatefulTimeSource() = default;
    int32_t m_state = eTimeSourceState_Active;
};

// The sources that scripts make (type 2) and call_later timers (type 3).
class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    // Null when the settings are refused (the script error is raised first).
    static CConfigurableTimeSource* Create(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                                           const RValue* args, int64_t repetitions, int32_t expiryType,
                                           bool selfDestructing);
    ~CConfigurableTimeSource() override;

    void Destroy(CTimeSource* source) override;
    CTimeSource* GetDestroyingSource() override { return m_parent; }
    void Tick(int64_t amount) override;
    CTimeSource* FindLockedSource() override;
    void MarkForDestruction(bool recursive) override;
    void Start() override;
    virtual void HandleExpiry();

    void Stop();
    void Reset();
    // False (nothing changed) when the new settings are refused.
    bool Reconfigure(double period, int32_t units, const RValue* callback, const RValue* args, int64_t repetitions,
                     int32_t expiryType);

    bool IsLocked() const { return m_locked; }
    bool IsMarkedForDestruction() const { return m_markedForDestruction; }
    CTimeSource* GetParent() const { return m_parent; }
    int64_t GetElapsed() const { return m_elapsed; }
    int64_t GetPeriod() const { return m_period; }
    int32_t GetUnits() const { return m_units; }
    int64_t GetRepetitions() const { return m_repetitions; }
    int64_t GetRepsRemaining() const { return m_repsRemaining; }
    int64_t GetRepsCompleted() const { return m_repsCompleted; }
    int32_t GetExpiryType() const { return m_expiryType; }

protected:
    CConfigurableTimeSource(CTimeSource* parent, bool selfDestructing);
    void RunCallback();
    // Counts one expiry; false when no repetition is left (the clock then
    // stands at the period), true when the clock has started the next one.
    bool CountExpiry();

    int64_t m_elapsed = 0;
    int64_t m_period = 1;
    bool m_markedForDestruction = false;
    CTimeSource* m_parent = nullptr;
    TSCallback_GCProxy* m_pCallbackHolder = nullptr;
    RValue m_callback{};
    RefDynamicArrayOfRValue* m_pArgs = nullptr;  // private copy, kept as a global object
    std::vector<RValue*> m_argPointers;
    int32_t m_units = eTimeSourceUnits_Seconds;
    int64_t m_repetitions = 1;
    int64_t m_repsRemaining = 1;
    int64_t m_repsCompleted = 0;
    int32_t m_expiryType = 1;
    bool m_locked = false;

private:
    // Stores settings that have passed the checks (the period in the source's units).
    void Apply(double period, int32_t units, const RValue* callback, const RValue* args, int64_t repetitions,
               int32_t expiryType);
    void ReleaseCallback();
    void ReleaseArguments();
};

// The call_later timers: the last repetition deletes the source.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    explicit CSelfDestructingTimeSource(CTimeSource* parent) : CConfigurableTimeSource(parent, true) {}
    void HandleExpiry() override;
};

extern CTimeSource* g_pGlobalTimeSource;
extern CStatefulTimeSource* g_pGameTimeSource;
extern CTimeSource* g_pSDTimeSourceParent;

void INITIALIZE_Time_Main();
void FINALIZE_Time_Main();

// Module operations by id. An id that names no registered source prints an error
// to the debug console and does nothing; getters then answer -1.
int32_t TimeSource_Create(int32_t parent, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiryType);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiryType);
double TimeSource_GetPeriod(int32_t id);
int64_t TimeSource_GetRepsCompleted(int32_t id);
int64_t TimeSource_GetRepsRemaining(int32_t id);
int32_t TimeSource_GetUnits(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
int32_t TimeSource_GetState(int32_t id);
int32_t TimeSource_GetParent(int32_t id);
// The children's ids in child order; false for an id that is not registered.
bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>& out);
int32_t CallLater(double period, int32_t units, const RValue* callback, bool loop);
void CallCancel(int32_t id);
double Time_SecondsToBPM(double seconds);
double Time_BPMToSeconds(double bpm);
int32_t CountTimeSources();

// The frame loop: real time since the previous frame for the two real-time roots.
void TimeSources_TickRealTime(int64_t microseconds);
// The game step's time-source phase, with the game's delta time.
void TimeSources_Step(int64_t deltaTimeMicroseconds);
// End of the game: the pending call_later timers go.
void TimeSources_DestroySelfDestructing();
