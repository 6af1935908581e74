// The high-score table: ten names with their scores, best first, kept in a small
// file of the save area ("hiscore.dat"), loaded on first use and written back at
// shutdown when it changed.
#pragma once

#include <cstddef>
#include <cstdint>

struct HighScoreEntry {
    char* name = nullptr;  // owned, may be null
    int32_t score = 0;
};

constexpr int kHighScoreCount = 10;
extern HighScoreEntry g_hiScores[kHighScoreCount];
extern bool g_HighScore_Changed;
extern const char* g_pHiScoreFilename;
extern const char* const HighScore_Nobody;

void INITIALIZE_Score();
void FINALIZE_Score();

// Every entry becomes the default name with score 0; the table is not marked changed.
void HighScore_Clear();
// Entry 0..9 (others read as 0 / null).
int32_t HighScore_Value(int index);
void HighScore_Name(const char** name, int index);
// Inserts below the first entry whose score is strictly lower; nothing when none is.
void HighScore_Add(const char* name, int32_t score);
// Replaces the table with the save-area file's content when the file is usable.
void HighScore_InitLoad();

// The file image of the table and its reader (for the loader and its tests):
// "HISC", the u32 total length, then ten records.
void HighScore_WriteImage(uint8_t** data, size_t* length);
// Reads an image into the table; false (table unchanged) when the header is unusable.
bool HighScore_ReadImage(const uint8_t* data, size_t length);
