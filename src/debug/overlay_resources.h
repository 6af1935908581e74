// What the "ResourceCounts" and "DumpInstances" debug events report.
#pragma once

class ZZObjectBase;

// Adds the resource tables' counts to the struct (when not null) and, unless
// quiet, prints them on the debug console.
void Overlay_ResourceCounts(ZZObjectBase* out, bool quiet);
// Prints the current room's instances with their object names.
void Overlay_DumpInstances();
