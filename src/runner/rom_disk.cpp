#include "runner/rom_disk.h"

namespace RomDisk {
// The built-in images arrive with the language chunk and the image disk; until
// then the table is empty and there is nothing to make ready.
void Init() {}
}  // namespace RomDisk
