/*
 * Keeps the table of timelines and the moments inside each one. Loading fills the table from the
 * game data, then TimeLine_Prepare compiles the events, and event dispatch reads moments through a
 * lookup function installed at static initialisation. An index is a position in the table, so
 * deletion empties a slot instead of removing it. Within a timeline, times and code words sit in
 * two parallel vectors that must change together, and the searches depend on the times staying in
 * ascending order.
 */
#include "instance/timelines.h"

#include "core/game_data.h"
#include "core/ref_string.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A null timeline marks a slot that was empty in the game data or whose timeline was deleted. The
// slot owns its timeline, but its name only when the flag says so.
struct TimeLineSlot {
    CTimeLine* timeline = nullptr;
    const char* name = nullptr;  // inside the game data, or owned when `owned`
    bool owned = false;
};

std::vector<TimeLineSlot>& Slots() {
    // Built on the first call, so the table is usable whatever order static initialisers run in.
    static std::vector<TimeLineSlot> slots;
    return slots;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    // Copying the bytes avoids a misaligned read, as the pointer may stand at any offset.
    std::memcpy(&v, p, 4);
    return v;
}

void FreeSlots() {
    for (TimeLineSlot& slot : Slots()) {
        delete slot.timeline;
        // Loaded names point into the game data and must not be freed here; only names duplicated
        // by TimeLine_Add are.
        if (slot.owned) ZZStrFree(const_cast<char*>(slot.name));
    }
    Slots().clear();
}

// The moment lookup of event dispatch: the code word and time of a moment.
bool LookupMoment(int32_t timeline, int32_t moment, uintptr_t* entry, int32_t* step) {
    CTimeLine* t = TimeLine_Data(timeline);
    // On failure both outputs are left as they were, so the caller must check the result before
    // reading them.
    if (t == nullptr || moment < 0 || moment >= t->GetCount()) return false;
    *entry = t->GetEvent(moment);
    *step = t->GetStep(moment);
    return true;
}

// The comma expression makes the installation a side effect of initialising this constant; the
// value itself is just true.
const bool kLookupInstalled = (Event_SetTimeLineLookup(&LookupMoment), true);

}  // namespace

// ---- one timeline ----

int32_t CTimeLine::GetStep(int32_t index) const {
    return index >= 0 && index < GetCount() ? m_times[static_cast<size_t>(index)] : 0;
}

uintptr_t CTimeLine::GetEvent(int32_t index) const {
    return index >= 0 && index < GetCount() ? m_codes[static_cast<size_t>(index)] : 0;
}

int32_t CTimeLine::Find(int32_t time) const {
    // A binary search, valid only because the times ascend. With times 10, 20, 30, looking for 25
    // lands on 30, which differs, so the result is -1.
    auto it = std::lower_bound(m_times.begin(), m_times.end(), time);
    return it != m_times.end() && *it == time ? static_cast<int32_t>(it - m_times.begin()) : -1;
}

int32_t CTimeLine::FindLarger(double position) const {
    // With times 10, 20, 30, position 20 gives 1, 20.5 gives 2 and 31 gives 3, the count. The
    // negated comparison also makes a NaN position skip every moment and return the count.
    auto it = std::partition_point(m_times.begin(), m_times.end(),
                                   [position](int32_t t) { return !(static_cast<double>(t) >= position); });
    return static_cast<int32_t>(it - m_times.begin());
}

int32_t CTimeLine::FindSmaller(double position) const {
    // Finds the first moment after the position and steps back one. With times 10, 20, 30,
    // position 20 gives 1 and position 5 gives -1, as does NaN.
    auto it = std::partition_point(m_times.begin(), m_times.end(),
                                   [position](int32_t t) { return static_cast<double>(t) <= position; });
    return static_cast<int32_t>(it - m_times.begin()) - 1;
}

// Events belong to the event store, which frees them at the end of the run: a
// moment deleted while its own code runs leaves that code intact until it returns.
void CTimeLine::Clear() {
    m_times.clear();
    m_codes.clear();
}

bool CTimeLine::LoadFromChunk(uint32_t recordOffset, uint8_t* base) {
    Clear();
    if (!WadRangeValid(recordOffset, 8)) {
        GameFile_Fail("TMLN: a timeline record lies outside the game data");
        return false;
    }
    int32_t count;
    std::memcpy(&count, base + recordOffset + 4, 4);
    // The sign is tested before the count is widened, and the size is worked out in 64 bits, so a
    // huge count cannot wrap round and pass the range check.
    if (count < 0 || !WadRangeValid(static_cast<uint64_t>(recordOffset) + 8, static_cast<uint64_t>(count) * 8)) {
        GameFile_Fail("TMLN: the moments of a timeline do not fit in the game data");
        return false;
    }
    m_times.reserve(static_cast<size_t>(count));
    m_codes.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* moment = base + recordOffset + 8 + 8 * static_cast<size_t>(i);
        int32_t time;
        std::memcpy(&time, moment, 4);
        const uint32_t eventOffset = ReadU32(moment + 4);
        // Equal times are refused too, since Find can report only one moment per time.
        if (!m_times.empty() && time <= m_times.back()) {
            GameFile_Fail("TMLN: the moments of a timeline are not in ascending time");
            Clear();
            return false;
        }
        // An event is made even for offset 0; it then simply has nothing loaded into it.
        CEvent* event = Event_New();
        if (eventOffset != 0 && !event->LoadFromChunk(eventOffset, base)) {
            GameFile_Fail("TMLN: the event of moment %d lies outside the game data", i);
            Clear();
            return false;
        }
        m_times.push_back(time);
        m_codes.push_back(reinterpret_cast<uintptr_t>(event));
    }
    return true;
}

bool CTimeLine::Compile() {
    // The running event describes what is being compiled: type and moment time are set here, the
    // timeline index by TimeLine_Prepare beforehand.
    RunningEvent().type = EVENT_TIMELINE;
    for (int32_t i = 0; i < GetCount(); ++i) {
        RunningEvent().number = m_times[static_cast<size_t>(i)];
        const uintptr_t code = m_codes[static_cast<size_t>(i)];
        // Only a nonzero even word is an event pointer. Casting an odd script word would give a
        // bogus address.
        if (code != 0 && (code & 1u) == 0 && !reinterpret_cast<CEvent*>(code)->Compile()) return false;
    }
    return true;
}

void CTimeLine::AddMomentScript(int32_t time, int32_t script) {
    if (Find(time) >= 0) return;
    // Right after the last moment whose time is smaller.
    int32_t at = GetCount();
    while (at > 0 && m_times[static_cast<size_t>(at - 1)] > time) --at;
    // With times 10 and 30, a new time of 20 walks back from 2 to 1 and goes in between them. Both
    // vectors take the insertion at the same place to stay paired.
    m_times.insert(m_times.begin() + at, time);
    // Script 7 becomes 15; shifting right by one gives the index back, and the low bit tells it
    // from an event. The step through uint32_t stops a negative index from being sign-extended.
    m_codes.insert(m_codes.begin() + at, static_cast<uintptr_t>(static_cast<uint32_t>(script)) * 2 + 1);
}

void CTimeLine::MakeMomentScript(int32_t time, int32_t script) {
    const int32_t at = Find(time);
    if (at < 0) return;
    // The replaced event is not deleted here, because the event store owns it.
    m_codes[static_cast<size_t>(at)] = static_cast<uintptr_t>(static_cast<uint32_t>(script)) * 2 + 1;
}

void CTimeLine::DeleteMoment(int32_t time) {
    const int32_t at = Find(time);
    if (at < 0) return;
    m_times.erase(m_times.begin() + at);
    m_codes.erase(m_codes.begin() + at);
}

// ---- the table ----

void TimeLine_Init() { FreeSlots(); }

bool TimeLine_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    uint32_t count = 0;
    if (size >= 4) count = ReadU32(payload);
    // Dividing the size instead of multiplying the count avoids overflow. A chunk of 12 bytes has
    // room for at most 2 offsets.
    if (size < 4 || count > (size - 4) / 4) {
        GameFile_Fail("TMLN: the list of timelines does not fit in the chunk");
        return false;
    }
    // The old table is dropped only once the new list is known to fit.
    FreeSlots();
    Slots().resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // The slot stays empty but keeps its place, so later timelines keep their indices.
        if (offset == 0) continue;
        if (!WadRangeValid(offset, 8)) {
            GameFile_Fail("TMLN: timeline %u lies outside the game data", i);
            return false;
        }
        const uint32_t nameOffset = ReadU32(base + offset);
        const char* name = nullptr;
        if (nameOffset != 0) {
            name = WadString(nameOffset);
            if (name == nullptr) {
                GameFile_Fail("TMLN: the name of timeline %u lies outside the game data", i);
                return false;
            }
        }
        auto* timeline = new CTimeLine();
        if (!timeline->LoadFromChunk(offset, base)) {
            // The timeline isn't in the table yet, so FreeSlots would not reach it.
            delete timeline;
            return false;
        }
        Slots()[i].timeline = timeline;
        Slots()[i].name = name;
    }
    return true;
}

bool TimeLine_Prepare() {
    for (size_t i = 0; i < Slots().size(); ++i) {
        CTimeLine* timeline = Slots()[i].timeline;
        if (timeline == nullptr) continue;
        RunningEvent().object = static_cast<int32_t>(i);
        if (!timeline->Compile()) return false;
    }
    return true;
}

void TimeLine_Quit() { FreeSlots(); }
void FINALIZE_Timeline_Main() { FreeSlots(); }

int32_t TimeLine_Number() { return static_cast<int32_t>(Slots().size()); }

bool TimeLine_Exists(int32_t index) { return TimeLine_Data(index) != nullptr; }

const char* TimeLine_Name(int32_t index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = Slots()[static_cast<size_t>(index)].name;
    return name != nullptr ? name : "<undefined>";
}

int32_t TimeLine_Find(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < Slots().size(); ++i) {
        const TimeLineSlot& slot = Slots()[i];
        if (slot.timeline != nullptr && slot.name != nullptr && std::strcmp(slot.name, name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void TimeLine_List(std::vector<int32_t>& out) {
    for (size_t i = 0; i < Slots().size(); ++i)
        if (Slots()[i].timeline != nullptr) out.push_back(static_cast<int32_t>(i));
}

CTimeLine* TimeLine_Data(int32_t index) {
    // Null covers both an index outside the table and an empty slot, which is what TimeLine_Exists
    // builds on.
    if (index < 0 || index >= TimeLine_Number()) return nullptr;
    return Slots()[static_cast<size_t>(index)].timeline;
}

int32_t TimeLine_Add() {
    const int32_t index = TimeLine_Number();
    // The new index is the old table size, so a table of 3 slots gets "__newtimeline3", even if
    // some of those are empty.
    const std::string name = "__newtimeline" + std::to_string(index);
    TimeLineSlot slot;
    slot.timeline = new CTimeLine();
    // The slot needs its own copy, since the local string ends with this function.
    slot.name = ZZStrDup(name.c_str());
    slot.owned = true;
    Slots().push_back(slot);
    return index;
}

bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    TimeLineSlot& slot = Slots()[static_cast<size_t>(index)];
    delete slot.timeline;
    // Clearing the fields keeps FreeSlots from freeing the same timeline and name again.
    slot.timeline = nullptr;
    if (slot.owned) ZZStrFree(const_cast<char*>(slot.name));
    slot.name = nullptr;
    slot.owned = false;
    return true;
}

int32_t CountTimelines() {
    int32_t n = 0;
    for (const TimeLineSlot& slot : Slots())
        if (slot.timeline != nullptr) ++n;
    return n;
}

namespace {
// The error report names what runs through this.
const bool kTimeLineNameInstalled = (g_EventStateNames.timelineName = &TimeLine_Name, true);
}  // namespace
