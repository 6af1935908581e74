// Timelines: lists of moments, each a time in steps with its code, that instances
// run as their timeline position passes them.
#pragma once

#include <cstdint>
#include <vector>

// One timeline: moment times strictly ascending, each with a code word: a CEvent
// pointer, or a script index × 2 + 1 (odd, so never an event), 0 for none.
class CTimeLine {
public:
    int32_t GetCount() const { return static_cast<int32_t>(m_times.size()); }
    // The time of a moment; 0 outside the list.
    int32_t GetStep(int32_t index) const;
    // The code word of a moment; 0 outside the list.
    uintptr_t GetEvent(int32_t index) const;
    // The moment at exactly that time, or -1.
    int32_t Find(int32_t time) const;
    // The first moment at or after the position (the count when none).
    int32_t FindLarger(double position) const;
    // The last moment at or before the position (-1 when none).
    int32_t FindSmaller(double position) const;
    void Clear();
    // Reads the timeline record at the offset from the image start: u32 name
    // offset, i32 moment count, then {i32 time, u32 event offset} per moment.
    // False, with the load failure reported, when the record does not fit.
    bool LoadFromChunk(uint32_t recordOffset, uint8_t* base);
    bool Compile();
    // Inserts a script moment at its sorted place; nothing when the time exists.
    void AddMomentScript(int32_t time, int32_t script);
    // The moment at that time runs the script instead; nothing when there is none.
    void MakeMomentScript(int32_t time, int32_t script);
    void DeleteMoment(int32_t time);

private:
    std::vector<int32_t> m_times;
    std::vector<uintptr_t> m_codes;
};

// ---- the timeline table ----

// Start of a load: deletes the timelines of the previous run.
void TimeLine_Init();
// Reads the TMLN chunk: u32 count, then count u32 record offsets (0: empty slot).
bool TimeLine_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// Compiles the loaded timelines' moments; false on failure.
bool TimeLine_Prepare();
// Shutdown: frees every timeline (TimeLine_Quit) and the module (FINALIZE_Timeline_Main).
void TimeLine_Quit();
void FINALIZE_Timeline_Main();

int32_t TimeLine_Number();
bool TimeLine_Exists(int32_t index);
// The timeline's name, or "<undefined>" when there is no such timeline.
const char* TimeLine_Name(int32_t index);
// The lowest index of a timeline with exactly that name, or -1.
int32_t TimeLine_Find(const char* name);
// Appends the indices of the existing timelines, ascending.
void TimeLine_List(std::vector<int32_t>& out);
CTimeLine* TimeLine_Data(int32_t index);
// A new empty timeline named "__newtimeline<index>" at the end of the table.
int32_t TimeLine_Add();
// Deletes the timeline; its slot stays empty for good. False when there is none.
bool TimeLine_Delete(int32_t index);
int32_t CountTimelines();
