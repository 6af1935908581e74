#include "io/io_finalise.h"

#include "io/io_services.h"

void FINALIZE_IO() {
    FINALIZE_Support_File();
    FINALIZE_Function_File();
    FreeAllBuffers();
    FreeAllDataStructures();
}
