/*
 * Ends a run of the virtual machine by calling each part's own cleanup in one fixed sequence.
 */
#include "vm/vm_finalise.h"

#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/exceptions.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "core/variable_names.h"
#include "vm/working_directory.h"

void FINALIZE_VM() {
    FINALIZE_Code_Constant();
    FINALIZE_Code_Function();
    FINALIZE_Code_Main();
    FINALIZE_Code_Variable();
    FINALIZE_Script_Main();
    FINALIZE_Variable_Main();
    VM::Quit();
    FreeWorkingDirectory();
    // The game's unhandled-exception handler belongs to the game that set it.
    Exceptions_Reset();
    // Error state goes last, so whatever the steps above leave in it is reset too.
    Error_ResetState();
}
