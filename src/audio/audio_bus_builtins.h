// The script side of the audio buses.
//
// This is the least form: the main bus is a plain script struct with no members,
// made on first use and kept alive for the run; the bus parameters and the
// effect slots join it with the audio engine.
#pragma once

class ZZObjectBase;

class AudioBusStructManager {
public:
    // The script struct of the main audio bus; the same struct every call in a run.
    static ZZObjectBase* GetMainBusStruct();
    // Forgets the struct at the end of a run (the collector frees it).
    static void Reset();
};

