// What the targets share: a quiet runtime whose request to end the process
// becomes an exception, a folder of this process's own for the files a load
// reads, and start-up and shutdown of the whole runtime on a game file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Once per process: the device log silenced and process exit turned into a
// thrown ProcessExit.
void Setup();

// The folder of this process's files, and a file in it (written whole, or removed).
const std::string& Folder();
std::string PathOf(const std::string& name);
void WriteFile(const std::string& name, const uint8_t* data, size_t size);
void RemoveFile(const std::string& name);

// Starts the runtime headless on Folder()/game.ios and takes it down again.
// With runCode false the game is marked as ended before start-up, as a first
// global script that ends the game would leave it: the whole file is loaded and
// prepared and no game code runs. With runCode true global scripts run and the
// first room is entered with its creation code.
void StartAndStop(bool runCode);

// A small game written by the test-data builder: scripts, a global script,
// objects with events and two rooms with instances and layers.
std::vector<uint8_t> SmallGame();

// A runtime started on SmallGame() and kept up for targets that need the
// registries, the global object and a running VM; started on first use.
void EnsureRuntime();
// Takes a kept runtime down (StartAndStop does this first).
void StopRuntime();

// Ready for the next error report: nothing shown yet.
void ResetErrors();

// Makes a copy of the input the game data image that the chunk loaders check
// their offsets against: the 32-bit word at `offsetAt` gives the offset of the
// chunk's payload, which must lie inside the input at `minPayload` or later.
// False, with nothing changed, when it does not.
bool GameImage(const uint8_t* data, size_t size, size_t offsetAt, uint32_t minPayload, std::vector<uint8_t>& image,
               uint32_t& payload);

// For targets that keep a runtime up: no frame runs the collector there, so
// every so many inputs a full collection frees what the earlier ones left.
void CollectNow();

}  // namespace fuzz
