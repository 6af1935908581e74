/*
 * Keeps trees of timers that run script callbacks when their period has passed. Three built-in
 * roots stand at the top: one for real time, one for game time and one for the one-shot or looping
 * timers of CallLater. Each step first advances the clocks down the trees and then, in a second
 * walk, runs the callbacks of sources that are due, so callbacks never change a child list while
 * clocks are being advanced. Parents own their children, while a separate registry maps script ids
 * to sources without owning them. A source whose callback is running is locked, and destroying it
 * is put off until the second walk reaches it again.
 */
#include "instance/time_sources.h"

#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "instance/time_source_ids.h"
#include "vm/calls.h"
#include "vm/method_calls.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

// Keeps a time source's method callback alive for the collector while the
// source holds it.
class TSCallback_GCProxy : public ZZObjectBase {
public:
    // The proxy itself is made a global object, which gives the collector a root from which it
    // reaches the method through Mark4GC.
    explicit TSCallback_GCProxy(ZZObjectBase* method) : ZZObjectBase(0, VALUE_UNSET), m_pMethod(method) {
        m_kind = OBJECT_KIND_CONTAINER;
        RegisterNew(this);
        DeterminePotentialRoot(this, method);
        AddGlobalObject(this);
    }
    bool Mark4GC(uint32_t* markMap, int numSlots) override {
        if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
        if (m_pMethod != nullptr) AddGCRefObj(m_pMethod, false);
        return true;
    }
    // The object deletes itself here or in ThreadFree, which is why ReleaseCallback only lets go
    // of the proxy and does not delete it.
    void Free(bool flag) override {
        PreFree();
        FreeVars(this, flag, nullptr);
        delete this;
    }
    void ThreadFree(bool flag, GCContext* context) override {
        FreeVars(this, flag, context);
        delete this;
    }

    // Becomes null once the source releases its callback; Mark4GC tests for that, because the
    // proxy can outlive the release.
    ZZObjectBase* m_pMethod;
};

CTimeSource* g_pGlobalTimeSource = nullptr;
CStatefulTimeSource* g_pGameTimeSource = nullptr;
CTimeSource* g_pSDTimeSourceParent = nullptr;
// The next id to hand out. The built-in roots take fixed ids, and the root constructor moves this
// to just behind its own id.
int32_t CTimeSource::idCtr = 3;

namespace {

// Ids that scripts can look up: the global and game roots plus everything made by
// TimeSource_Create. CallLater timers are left out, so the time_source functions do not find them.
// The map is null before initialisation and after finalisation.
std::unordered_map<int32_t, CTimeSource*>* s_registry = nullptr;

constexpr double kMaxPeriod = 9.223372036854775e18;

// Reports an unknown id itself, so callers only need to return when they get null.
CTimeSource* Lookup(int32_t id) {
    if (s_registry != nullptr) {
        auto it = s_registry->find(id);
        if (it != s_registry->end() && it->second != nullptr) return it->second;
    }
    dbg_csol->Output("Error: Index %d does not correspond to an existing time source\n", id);
    return nullptr;
}

// The type field decides whether the downcast is valid. Null is accepted and gives null, which
// lets getters write AsConfigurable(Lookup(id)) without a test in between.
CConfigurableTimeSource* AsConfigurable(CTimeSource* source) {
    const int32_t type = source != nullptr ? source->GetType() : -1;
    return type == TIMESOURCE_TYPE_CONFIGURABLE || type == TIMESOURCE_TYPE_SELFDESTRUCTING
               ? static_cast<CConfigurableTimeSource*>(source)
               : nullptr;
}

CStatefulTimeSource* AsStateful(CTimeSource* source) {
    const int32_t type = source != nullptr ? source->GetType() : -1;
    return type == TIMESOURCE_TYPE_STATEFUL || type == TIMESOURCE_TYPE_CONFIGURABLE
               ? static_cast<CStatefulTimeSource*>(source)
               : nullptr;
}

void Unregister(CTimeSource* source) {
    // The built-in entries, with ids below 2, stay for the life of the module. Comparing the
    // pointer as well as the id means a source can remove only its own entry, and a second call
    // for the same source does nothing. That matters because destruction unregisters early and the
    // destructor does so again.
    if (s_registry == nullptr || source->GetId() < 2) return;
    auto it = s_registry->find(source->GetId());
    if (it != s_registry->end() && it->second == source) s_registry->erase(it);
}

void UnregisterTree(CTimeSource* source) {
    Unregister(source);
    for (CConfigurableTimeSource* child : source->GetChildren()) UnregisterTree(child);
}

// The period in the source's units: frames, or microseconds for seconds.
bool ValidateInputs(double& period, int32_t units, const RValue* callback, const RValue* args, int64_t repetitions,
                    int32_t expiryType) {
    if (units != eTimeSourceUnits_Seconds && units != eTimeSourceUnits_Frames) {
        ZZError("Illegal time source unit type: %d", units);
        return false;
    }
    if (units == eTimeSourceUnits_Frames) {
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // clipped as well.
        if (!(period >= 1.0)) {
            dbg_csol->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
            period = 1.0;
        } else if (period != std::floor(period)) {
            // Only the warning is given here; the fraction is dropped by the cast in Apply, so 2.7
            // frames become 2.
            dbg_csol->Output(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
        }
    } else {
        // The lower limit amounts to one microsecond. The stored period must not reach zero, since
        // CountExpiry divides by it.
        if (!(period >= 1e-6)) {
            dbg_csol->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
            period = 1e-6;
        }
        // Seconds become microseconds in the caller's variable: 1.5 turns into 1500000.
        period *= 1000000.0;
    }
    // The limit lies just below 2^63, so even an infinite period still fits the int64_t that Apply
    // casts to.
    if (period >= kMaxPeriod) period = kMaxPeriod;
    if (callback == nullptr || !RValue_IsCallable(callback)) {
        ZZError("Time source callback must be a method or function");
        return false;
    }
    // An empty array passes and leads to a call without arguments. An array that claims entries
    // but has no storage is refused, because Apply would read from it.
    if (args != nullptr && (KindOf(*args) != VALUE_ARRAY || args->pRefArray == nullptr ||
                            (args->pRefArray->m_Array == nullptr && args->pRefArray->m_length >= 1))) {
        ZZError("Time source callback arguments must be an array");
        return false;
    }
    // A count of -1 means repeat without end; any positive count is a limit.
    if (repetitions == 0 || repetitions < -1) {
        ZZError("Illegal time source repetition value: %d", static_cast<int>(repetitions));
        return false;
    }
    if (expiryType != 0 && expiryType != 1) {
        ZZError("Illegal time source expiry type: %d", expiryType);
        return false;
    }
    return true;
}

}  // namespace

// ---- the plain source ----

CTimeSource::CTimeSource(int32_t rootId) : m_id(rootId) { idCtr = rootId + 1; }

// The list is emptied before the children are deleted, so nothing can find a half-destroyed child
// through this source. Each child's destructor does the same, which takes down the whole branch.
CTimeSource::~CTimeSource() {
    std::vector<CConfigurableTimeSource*> children;
    children.swap(m_children);
    for (CConfigurableTimeSource* child : children) delete child;
}

// Only a pointer still in the list is deleted, so a stale one is compared but never followed. The
// removal count tells a CheckChildren loop already running on this source that its copy may hold
// dead pointers.
void CTimeSource::DeleteChild(CConfigurableTimeSource* child) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    ++m_removals;
    delete child;
}

void CTimeSource::Destroy(CTimeSource* source) {
    // Reached when a root is told to destroy itself: it loses all its children but stays alive,
    // since the module owns it.
    if (source == this) {
        std::vector<CConfigurableTimeSource*> children;
        children.swap(m_children);
        ++m_removals;
        for (CConfigurableTimeSource* child : children) delete child;
        return;
    }
    DeleteChild(static_cast<CConfigurableTimeSource*>(source));
}

// A root answers with itself, which leads Destroy into the branch that only clears the children.
CTimeSource* CTimeSource::GetDestroyingSource() { return this; }

// Amounts add up until TickChildren hands them on. Several real-time ticks of 4000 and 5000
// between two steps thus reach the children as one tick of 9000.
void CTimeSource::Tick(int64_t amount) { m_pending += amount; }

CTimeSource* CTimeSource::FindLockedSource() {
    for (CConfigurableTimeSource* child : m_children)
        if (CTimeSource* locked = child->FindLockedSource()) return locked;
    return nullptr;
}

// A root has no mark of its own, so it can only pass the request down.
void CTimeSource::MarkForDestruction(bool recursive) {
    if (!recursive) return;
    for (CConfigurableTimeSource* child : m_children) child->MarkForDestruction(true);
}

void CTimeSource::TickChildren() {
    // A child's callback does not run during a tick, so the list is stable here.
    for (CConfigurableTimeSource* child : m_children) child->Tick(m_pending);
    m_pending = 0;
}

void CTimeSource::CheckChildren() {
    // Callbacks may add or delete children, so the loop walks a copy. A child added to this list
    // by a callback is not in the copy and is first looked at in the next step.
    const std::vector<CConfigurableTimeSource*> snapshot = m_children;
    // While no child has left the list, every child of the copy is still in it
    // (new ones are only appended); after a removal each is looked up.
    const uint64_t removals = m_removals;
    auto live = [this, removals](CConfigurableTimeSource* c) {
        return m_removals == removals || std::find(m_children.begin(), m_children.end(), c) != m_children.end();
    };
    for (CConfigurableTimeSource* child : snapshot) {
        if (!live(child)) continue;
        // A source whose destruction was put off is freed before its clock is looked at, so its
        // callback does not run again.
        if (child->IsMarkedForDestruction()) {
            DeleteChild(child);
            continue;
        }
        if (child->GetState() == eTimeSourceState_Active && child->GetElapsed() >= child->GetPeriod())
            child->HandleExpiry();
        // The callback may have deleted unlocked sources; the child itself was
        // locked, so it is still here.
        if (!live(child)) continue;
        child->CheckChildren();
        // A callback further down may have asked to destroy this child's whole branch. The branch
        // was locked then and only marked, so it is freed here, as is a self-destructing source
        // that has just used its last repetition.
        if (live(child) && child->IsMarkedForDestruction()) DeleteChild(child);
    }
}

CConfigurableTimeSource* CTimeSource::AddChild(double period, int32_t units, const RValue* callback,
                                               const RValue* args, int64_t repetitions, int32_t expiryType) {
    CConfigurableTimeSource* child =
        CConfigurableTimeSource::Create(this, period, units, callback, args, repetitions, expiryType, false);
    if (child != nullptr) m_children.push_back(child);
    return child;
}

CConfigurableTimeSource* CTimeSource::AddChild(double period, int32_t units, const RValue* callback, bool loop) {
    CConfigurableTimeSource* child =
        CConfigurableTimeSource::Create(this, period, units, callback, nullptr, loop ? -1 : 1, 1, true);
    if (child == nullptr) return nullptr;
    // Apply leaves a new source in the initial state, so a CallLater timer has to be activated
    // here to run without a separate start.
    child->PropagateState(eTimeSourceState_Active);
    m_children.push_back(child);
    return child;
}

CTimeSource* CTimeSource::FindSourceWithId(int32_t id) {
    if (m_id == id) return this;
    for (CConfigurableTimeSource* child : m_children)
        if (CTimeSource* found = child->FindSourceWithId(id)) return found;
    return nullptr;
}

// ---- the stateful source ----

CStatefulTimeSource::CStatefulTimeSource(int32_t rootId) : CTimeSource(rootId) { m_type = TIMESOURCE_TYPE_STATEFUL; }

void CStatefulTimeSource::Start() { PropagateState(eTimeSourceState_Active); }

// Only active sources become paused; stopped and initial ones keep their state, so a later Resume
// does not wake them. Resume works on the state alone, and a child paused on its own is therefore
// also resumed along with its parent.
void CStatefulTimeSource::Pause() {
    if (m_state == eTimeSourceState_Active) m_state = eTimeSourceState_Paused;
    for (CConfigurableTimeSource* child : m_children) child->Pause();
}

void CStatefulTimeSource::Resume() {
    if (m_state == eTimeSourceState_Paused) m_state = eTimeSourceState_Active;
    for (CConfigurableTimeSource* child : m_children) child->Resume();
}

void CStatefulTimeSource::PropagateState(int32_t state) {
    m_state = state;
    for (CConfigurableTimeSource* child : m_children) child->PropagateState(state);
}

// ---- the configurable source ----

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, bool selfDestructing) : m_parent(parent) {
    m_id = idCtr++;
    m_type = selfDestructing ? TIMESOURCE_TYPE_SELFDESTRUCTING : TIMESOURCE_TYPE_CONFIGURABLE;
    m_state = eTimeSourceState_Initial;
    m_callback.kind = VALUE_UNDEFINED;
}

CConfigurableTimeSource* CConfigurableTimeSource::Create(CTimeSource* parent, double period, int32_t units,
                                                         const RValue* callback, const RValue* args,
                                                         int64_t repetitions, int32_t expiryType,
                                                         bool selfDestructing) {
    // Settings are checked before anything is made, so a refused source leaves
    // nothing behind (not even a used id).
    double checked = period;
    if (!ValidateInputs(checked, units, callback, args, repetitions, expiryType)) return nullptr;
    CConfigurableTimeSource* source = selfDestructing ? new CSelfDestructingTimeSource(parent)
                                                      : new CConfigurableTimeSource(parent, false);
    source->Apply(checked, units, callback, args, repetitions, expiryType);
    return source;
}

// Runs before the base destructor deletes the children, so this source's id and its hold on script
// values go first.
CConfigurableTimeSource::~CConfigurableTimeSource() {
    Unregister(this);
    ReleaseCallback();
    ReleaseArguments();
}

// Expects values that ValidateInputs has accepted, with the period already converted. Used both
// for a new source and for reconfiguring one, so it releases whatever was stored before.
void CConfigurableTimeSource::Apply(double period, int32_t units, const RValue* callback, const RValue* args,
                                    int64_t repetitions, int32_t expiryType) {
    m_period = static_cast<int64_t>(period);
    m_units = units;
    m_repetitions = repetitions;
    m_expiryType = expiryType;

    ReleaseCallback();
    // A method object is stored as a bare pointer that the proxy keeps alive; any other callable
    // is stored as an ordinary copy. ReleaseCallback relies on this split to know whether to clear
    // the value or free it.
    if (KindOf(*callback) == VALUE_OBJECT) {
        m_pCallbackHolder = new TSCallback_GCProxy(callback->pObj);
        m_callback.pObj = callback->pObj;
        m_callback.flags = 0;
        m_callback.kind = VALUE_OBJECT;
    } else {
        COPY_RValue(&m_callback, callback);
    }

    ReleaseArguments();
    if (args != nullptr) {
        const RefDynamicArrayOfRValue* source = args->pRefArray;
        const int32_t n = std::max(source->m_length, 0);
        m_pArgs = ARRAY_RefAlloc();
        AddGlobalObject(m_pArgs->m_pHolder);
        // The entries are copied, so replacing an entry in the caller's array later does not alter
        // the callback's arguments. Pointers to the entries are taken only after the array has
        // grown to its full size, as growing may move its storage.
        if (n > 0 && Array_GrowToIndex(m_pArgs, n - 1, false)) {
            for (int32_t i = 0; i < n; ++i) COPY_RValue(&m_pArgs->m_Array[i], &source->m_Array[i]);
            m_argPointers.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) m_argPointers[static_cast<size_t>(i)] = &m_pArgs->m_Array[i];
        }
    }

    // Children are put back to the initial state too, although their own clocks and counts are
    // left alone.
    PropagateState(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_repsRemaining = m_repetitions;
    m_repsCompleted = 0;
}

void CConfigurableTimeSource::ReleaseCallback() {
    if (m_pCallbackHolder != nullptr) {
        RemoveGlobalObject(m_pCallbackHolder);
        m_pCallbackHolder->m_pMethod = nullptr;
        m_pCallbackHolder = nullptr;
        m_callback.pObj = nullptr;
        m_callback.kind = VALUE_UNDEFINED;
    } else {
        FREE_RValue(&m_callback);
    }
}

void CConfigurableTimeSource::ReleaseArguments() {
    m_argPointers.clear();
    if (m_pArgs != nullptr) {
        RemoveGlobalObject(m_pArgs->m_pHolder);
        m_pArgs = nullptr;
    }
}

void CConfigurableTimeSource::Destroy(CTimeSource* source) {
    // A source cannot delete itself here; its removal has to go through the parent that holds it
    // in its list.
    if (source != this) DeleteChild(static_cast<CConfigurableTimeSource*>(source));
}

void CConfigurableTimeSource::Tick(int64_t amount) {
    m_pending = amount;
    // A frame source counts one per tick whatever the amount, while a seconds source adds
    // microseconds. The tick is passed on even when this source is not active, and each child goes
    // by its own state.
    if (m_state == eTimeSourceState_Active) m_elapsed += m_units == eTimeSourceUnits_Frames ? 1 : amount;
    for (CConfigurableTimeSource* child : m_children) child->Tick(m_pending);
    m_pending = 0;
}

CTimeSource* CConfigurableTimeSource::FindLockedSource() {
    if (m_locked) return this;
    return CTimeSource::FindLockedSource();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive) {
    m_markedForDestruction = true;
    CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start() {
    // A source that has used up its repetitions begins afresh with the full count. Otherwise the
    // clock and remaining count are kept, so starting a paused source continues it. The completed
    // count is not cleared here, only by Reset and Apply.
    if (m_repsRemaining == 0) {
        m_state = eTimeSourceState_Initial;
        m_elapsed = 0;
        m_repsRemaining = m_repetitions;
    }
    PropagateState(eTimeSourceState_Active);
}

void CConfigurableTimeSource::Stop() {
    // A source that was never started, or has finished, keeps its values. For others the clock
    // goes back to zero but the remaining repetitions stay, so with 2 of 5 left a new start runs 2
    // more.
    if (m_state != eTimeSourceState_Initial && m_repsRemaining != 0) {
        m_state = eTimeSourceState_Stopped;
        m_elapsed = 0;
    }
    for (CConfigurableTimeSource* child : m_children) child->Stop();
}

void CConfigurableTimeSource::Reset() {
    PropagateState(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_repsRemaining = m_repetitions;
    m_repsCompleted = 0;
}

// Checks everything first, so refused settings leave the source as it was, still running if it
// ran. Accepted settings put it back to the initial state, and it must be started again.
bool CConfigurableTimeSource::Reconfigure(double period, int32_t units, const RValue* callback, const RValue* args,
                                          int64_t repetitions, int32_t expiryType) {
    double checked = period;
    if (!ValidateInputs(checked, units, callback, args, repetitions, expiryType)) return false;
    // The settings may be this source's own callback and arguments: keep them
    // alive while the old ones are let go.
    RValue keptCallback{};
    COPY_RValue(&keptCallback, callback);
    RValue keptArgs{};
    if (args != nullptr) COPY_RValue(&keptArgs, args);
    Apply(checked, units, &keptCallback, args != nullptr ? &keptArgs : nullptr, repetitions, expiryType);
    FREE_RValue(&keptCallback);
    FREE_RValue(&keptArgs);
    return true;
}

// Returns true while repetitions remain. An endless source stays at -1, which is neither lowered
// nor equal to zero.
bool CConfigurableTimeSource::CountExpiry() {
    ++m_repsCompleted;
    if (m_repsRemaining >= 1) --m_repsRemaining;
    if (m_repsRemaining != 0) {
        // The time past the period is carried over so that the timer does not drift: period 10 and
        // elapsed 25 leave 5. Only one expiry is counted for that step, even though two periods
        // have passed.
        m_elapsed = m_elapsed >= m_period ? m_elapsed % m_period : m_elapsed - m_period;
        return true;
    }
    // Pinned to the period so that a finished source reports no time remaining.
    m_elapsed = m_period;
    return false;
}

void CConfigurableTimeSource::HandleExpiry() {
    // The state changes before the callback runs, so a callback that starts its own source again
    // is not overruled afterwards.
    if (!CountExpiry()) m_state = eTimeSourceState_Stopped;
    RunCallback();
}

void CConfigurableTimeSource::RunCallback() {
    // Clears the lock on every way out, including an exception. It is declared first and so runs
    // last, after the copied values have been freed.
    struct Unlock {
        bool& locked;
        ~Unlock() { locked = false; }
    } unlock{m_locked};
    m_locked = true;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    // The callback value is copied: the call may reconfigure this source.
    RValue callback{};
    COPY_RValue(&callback, &m_callback);
    // The list is copied as well, because reconfiguring clears the member while the call may still
    // be using it.
    std::vector<RValue*> args = m_argPointers;
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            FREE_RValue(a);
            FREE_RValue(b);
        }
    } release{&result, &callback};
    ZZVQL_CallMethod(global, global, result, static_cast<int>(args.size()), callback, args.empty() ? nullptr : args.data());
}

void CSelfDestructingTimeSource::HandleExpiry() {
    // Marks instead of stopping: CheckChildren frees the source once the callback has returned,
    // and the lock set by RunCallback is gone by then.
    if (!CountExpiry()) m_markedForDestruction = true;
    RunCallback();
}

// ---- the module ----

void INITIALIZE_Time_Main() {
    // Each part is made only when missing, so a repeated call changes nothing. The timer parent is
    // made last, which leaves the id counter behind all three roots. It is not put into the
    // registry, so scripts cannot look it up or use it as a parent.
    if (g_pGlobalTimeSource == nullptr) g_pGlobalTimeSource = new CTimeSource(eTimeSource_Global);
    if (g_pGameTimeSource == nullptr) g_pGameTimeSource = new CStatefulTimeSource(eTimeSource_Game);
    if (g_pSDTimeSourceParent == nullptr) g_pSDTimeSourceParent = new CTimeSource(eTimeSource_SDParent);
    if (s_registry == nullptr) {
        s_registry = new std::unordered_map<int32_t, CTimeSource*>();
        (*s_registry)[eTimeSource_Global] = g_pGlobalTimeSource;
        (*s_registry)[eTimeSource_Game] = g_pGameTimeSource;
    }
}

void FINALIZE_Time_Main() {
    // The registry goes last because the destructor of every configurable source looks itself up
    // in it.
    delete g_pGlobalTimeSource;
    g_pGlobalTimeSource = nullptr;
    delete g_pGameTimeSource;
    g_pGameTimeSource = nullptr;
    delete g_pSDTimeSourceParent;
    g_pSDTimeSourceParent = nullptr;
    delete s_registry;
    s_registry = nullptr;
    CTimeSource::idCtr = 3;
}

int32_t TimeSource_Create(int32_t parent, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiryType) {
    // The parent may be a registered root or another source made by a script, which is how deeper
    // trees come about.
    CTimeSource* owner = Lookup(parent);
    if (owner == nullptr) return -1;
    CConfigurableTimeSource* source = owner->AddChild(period, units, callback, args, repetitions, expiryType);
    if (source == nullptr) {
        dbg_csol->Output("Error: Failed to create the time source\n");
        return -1;
    }
    (*s_registry)[source->GetId()] = source;
    return source->GetId();
}

namespace {

// Runs `action` on a source that has a state of its own; a built-in source
// without one is refused with an error.
template <typename Action>
void WithStateful(int32_t id, Action&& action) {
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    if (CStatefulTimeSource* s = AsStateful(source))
        action(s);
    else
        dbg_csol->Output("Error: Cannot change the state of a stateless built-in time source\n");
}

// Runs `action` on a source the game made; a built-in source is refused with
// an error naming `verb`.
template <typename Action>
void WithConfigurable(int32_t id, const char* verb, Action&& action) {
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    if (CConfigurableTimeSource* c = AsConfigurable(source))
        action(c);
    else
        dbg_csol->Output("Error: Cannot %s a built-in time source\n", verb);
}

// A source in the middle of a tick is only marked; its destroying source frees
// it afterwards.
void DestroyOrDefer(CConfigurableTimeSource* c) {
    if (c->IsLocked())
        c->MarkForDestruction(false);
    else
        c->GetDestroyingSource()->Destroy(c);
}

// A span of a source's clock in its own units: frames as they are, time in seconds.
double InSourceUnits(const CConfigurableTimeSource* c, int64_t span) {
    const double value = static_cast<double>(span);
    return c->GetUnits() == eTimeSourceUnits_Frames ? value : value / 1000000.0;
}

}  // namespace

void TimeSource_Destroy(int32_t id) {
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    CConfigurableTimeSource* configurable = AsConfigurable(source);
    if (configurable == nullptr) {
        dbg_csol->Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    if (configurable->GetNumChildren() > 0) {
        dbg_csol->Output("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
                         id);
        return;
    }
    // The id stops existing for scripts at once, even when the object has to outlive its running
    // callback.
    Unregister(configurable);
    DestroyOrDefer(configurable);
}

void TimeSource_DestroyTree(int32_t id) {
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    // Ids of the whole branch are removed while its objects are still there to be walked. One
    // locked source anywhere below is enough to put off the whole deletion, since freeing a parent
    // would also free the child whose callback is running. Used on a root, this clears its
    // children and keeps the root.
    for (CConfigurableTimeSource* child : source->GetChildren()) UnregisterTree(child);
    Unregister(source);
    if (source->FindLockedSource() != nullptr)
        source->MarkForDestruction(true);
    else
        source->GetDestroyingSource()->Destroy(source);
}

void TimeSource_Start(int32_t id) {
    WithStateful(id, [](CStatefulTimeSource* s) { s->Start(); });
}

void TimeSource_Pause(int32_t id) {
    WithStateful(id, [](CStatefulTimeSource* s) { s->Pause(); });
}

void TimeSource_Resume(int32_t id) {
    WithStateful(id, [](CStatefulTimeSource* s) { s->Resume(); });
}

void TimeSource_Stop(int32_t id) {
    WithConfigurable(id, "stop", [](CConfigurableTimeSource* c) { c->Stop(); });
}

void TimeSource_Reset(int32_t id) {
    WithConfigurable(id, "reset", [](CConfigurableTimeSource* c) { c->Reset(); });
}

void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiryType) {
    WithConfigurable(id, "reset", [&](CConfigurableTimeSource* c) {
        c->Reconfigure(period, units, callback, args, repetitions, expiryType);
    });
}

double TimeSource_GetPeriod(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    if (c == nullptr) return -1;
    return InSourceUnits(c, c->GetPeriod());
}

int64_t TimeSource_GetRepsCompleted(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    return c != nullptr ? c->GetRepsCompleted() : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    return c != nullptr ? c->GetRepsRemaining() : -1;
}

int32_t TimeSource_GetUnits(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    return c != nullptr ? c->GetUnits() : -1;
}

double TimeSource_GetTimeRemaining(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    if (c == nullptr) return -1;
    // A clock can stand past the period between being advanced and being checked, for instance at
    // 12 of 10, and then reads as 0.
    return InSourceUnits(c, std::max<int64_t>(c->GetPeriod() - c->GetElapsed(), 0));
}

int32_t TimeSource_GetState(int32_t id) {
    // The game root has a state and reports it, while the global root has none and gives -1.
    CStatefulTimeSource* s = AsStateful(Lookup(id));
    return s != nullptr ? s->GetState() : -1;
}

int32_t TimeSource_GetParent(int32_t id) {
    CConfigurableTimeSource* c = AsConfigurable(Lookup(id));
    return c != nullptr && c->GetParent() != nullptr ? c->GetParent()->GetId() : -1;
}

bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>& out) {
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return false;
    for (CConfigurableTimeSource* child : source->GetChildren()) out.push_back(child->GetId());
    return true;
}

// The same test as Lookup, but without the error message, so scripts can ask about ids that may be
// gone.
bool TimeSource_Exists(int index) {
    if (s_registry == nullptr) return false;
    auto it = s_registry->find(index);
    return it != s_registry->end() && it->second != nullptr;
}

int32_t CallLater(double period, int32_t units, const RValue* callback, bool loop) {
    if (g_pSDTimeSourceParent == nullptr) {
        dbg_csol->Output("Error: Failed to find the self-destructing time source parent\n");
        return -1;
    }
    CConfigurableTimeSource* source = g_pSDTimeSourceParent->AddChild(period, units, callback, loop);
    if (source == nullptr) {
        dbg_csol->Output("Error: Failed to create the time source\n");
        return -1;
    }
    return source->GetId();
}

void CallCancel(int32_t id) {
    // These timers are not in the registry, so the search goes through their parent's tree. The
    // parent's own id matches too, and the type check below then refuses it.
    CTimeSource* source = g_pSDTimeSourceParent != nullptr ? g_pSDTimeSourceParent->FindSourceWithId(id) : nullptr;
    if (source == nullptr) {
        dbg_csol->Output("Error: Index %d does not correspond to an existing time source\n", id);
        return;
    }
    CConfigurableTimeSource* c = AsConfigurable(source);
    if (c == nullptr) {
        dbg_csol->Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // A looping timer may cancel itself from its own callback: it is locked at that moment, so it
    // is marked and freed when the callback is done.
    DestroyOrDefer(c);
}

// Half a second per beat gives 120. Zero, negative and NaN input all give infinity.
double Time_SecondsToBPM(double seconds) { return seconds > 0 ? 60.0 / seconds : INFINITY; }
double Time_BPMToSeconds(double bpm) { return bpm > 0 ? 60.0 / bpm : INFINITY; }

// Takes off the two built-in registry entries: with three script sources and one waiting CallLater
// timer this is 1 - 2 + 5 = 4.
int32_t CountTimeSources() {
    const int32_t pending = g_pSDTimeSourceParent != nullptr ? static_cast<int32_t>(g_pSDTimeSourceParent->GetNumChildren()) : 0;
    const int32_t registered = s_registry != nullptr ? static_cast<int32_t>(s_registry->size()) : 0;
    return pending - 2 + registered;
}

// Only stores the time in the two real-time roots; no child clock moves and no callback runs until
// the next step.
void TimeSources_TickRealTime(int64_t microseconds) {
    if (g_pGlobalTimeSource != nullptr) g_pGlobalTimeSource->Tick(microseconds);
    if (g_pSDTimeSourceParent != nullptr) g_pSDTimeSourceParent->Tick(microseconds);
}

void TimeSources_Step(int64_t deltaTimeMicroseconds) {
    if (g_pGlobalTimeSource != nullptr) g_pGlobalTimeSource->TickChildren();
    if (g_pSDTimeSourceParent != nullptr) g_pSDTimeSourceParent->TickChildren();
    if (g_pGameTimeSource != nullptr) {
        g_pGameTimeSource->Tick(deltaTimeMicroseconds);
        g_pGameTimeSource->TickChildren();
    }
    // Checking starts only after all three trees have been advanced, so a callback in one tree
    // that reads a source in another sees it at the same step.
    if (g_pGlobalTimeSource != nullptr) g_pGlobalTimeSource->CheckChildren();
    if (g_pSDTimeSourceParent != nullptr) g_pSDTimeSourceParent->CheckChildren();
    if (g_pGameTimeSource != nullptr) g_pGameTimeSource->CheckChildren();
}

void TimeSources_DestroySelfDestructing() {
    if (g_pSDTimeSourceParent != nullptr) g_pSDTimeSourceParent->Destroy(g_pSDTimeSourceParent);
}
