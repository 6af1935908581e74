// The built-in image disk: images compiled into the program (particle shapes,
// the overlay font, the cursor).
#pragma once

namespace RomDisk {
// Makes the table of built-in images ready.
void Init();
}  // namespace RomDisk
