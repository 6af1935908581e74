// Raw input recording: with "-record <file>" every step's settled input state is
// appended to the file byte for byte (5146 bytes a step, no header); with
// "-playback <file>" the steps are read back from it in place of live input.
#pragma once

#include <cstdint>
#include <cstdio>

// Bytes of one raw frame.
constexpr int kRawInputFrameBytes = 5146;

// The open record or playback file; null when neither runs.
extern FILE* g_hIOFile;

// Opens the file named on the command line (playback wins over record). A file
// that cannot be opened switches both off quietly.
void IO_Recording_Start();
// Closes the file.
void IO_Recording_Stop();
// Appends this step's input state and flushes.
void IO_Record();
// Reads one step over the input state; nothing at the end of the file. A frame
// cut short by the end of the file is not applied.
void IO_Playback_Update();
// The frame as written / read, for tests and the fuzz target: the input state
// to kRawInputFrameBytes bytes and back.
void IO_RawFrame_Write(uint8_t* out);
void IO_RawFrame_Read(const uint8_t* in);
