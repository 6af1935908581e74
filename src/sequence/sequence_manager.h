// The table of sequence assets (loaded and script-made), whose slot numbers are
// the sequence indices of scripts and keys, and the lookups of sequences by
// index and by name.
#pragma once

#include "sequence/sequence_objects.h"

#include <cstdint>
#include <vector>

class CSequenceManager {
public:
    // A new sequence in the first empty slot (the table doubles when full).
    CSequence* GetNewSequence();
    // Empties the sequence's slot and lets the collector have it.
    void FreeSequence(CSequence* sequence);
    bool IsLiveSequence(const CSequence* sequence) const;
    CSequence* GetSequenceFromID(int32_t index) const;
    CSequence* GetSequenceFromName(const char* name) const;
    // Releases every sequence and the table.
    void Clean();

    int32_t m_count = 0;
    std::vector<CSequence*> m_sequences;
};
extern CSequenceManager g_SequenceManager;
extern int32_t g_CurrSequenceID;

bool Sequence_Exists(int32_t index);
const char* Sequence_Name(int32_t index);
int32_t Sequence_Find(const char* name);
void Sequence_List(std::vector<int32_t>& out);

// Reads the sequences chunk of a file image of `imageLength` bytes; false (the
// reason recorded as a load failure) when a record does not fit the image or
// names no track kind.
bool Sequence_LoadImage(uint8_t* payload, uint32_t size, uint8_t* base, size_t imageLength);
// The chunk loop's entry: the image is the loaded game data.
bool Sequence_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// The animation-curve chunk's entry.
bool AnimCurve_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base);

struct SeqReader;
// Fills a new sequence from the record at the reader's position; false when the
// record does not fit.
bool LoadSequence(CSequence* sequence, SeqReader& r);
CSequenceBaseTrack* SequenceBaseTrack_Load(SeqReader& r, int depth);
