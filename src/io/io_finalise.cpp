/*
 * Tears the io subsystem down in a fixed order, from file support to data structures.
 */
#include "io/io_finalise.h"

#include "io/buffer_async.h"
#include "io/file_slots.h"
#include "io/io_services.h"

void FINALIZE_IO() {
    FINALIZE_Support_File();
    FINALIZE_FileSlots();
    FINALIZE_Function_File();
    FINALIZE_BufferAsync();
    FreeAllBuffers();
    FreeAllDataStructures();
}
