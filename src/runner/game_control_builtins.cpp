#include "runner/game_control_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "core/timing_source.h"
#include "room/room_table.h"
#include "runner/game_save.h"
#include "runner/game_state.h"
#include "runner/instance_room_commands.h"
#include "vm/exceptions.h"

namespace {

bool RoomIndexValid(int32_t index) { return index >= 0 && index < Room_Number(); }

int32_t ReadRoom(RValue* args) { return ZZGetRef(args, 0, REFID_ROOM, RoomIndexValid, false, false); }

void SetRoomRef(RValue& result, int32_t index) {
    result.v64 = MakeRef(REFID_ROOM, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

}  // namespace

void F_RoomGoto(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Command_GotoRoom(ReadRoom(a.get()), Transition_Kind);
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) { Command_PreviousRoom(Transition_Kind); }

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) { Command_NextRoom(Transition_Kind); }

void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_CurrentRoom(Transition_Kind); }

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t room = ReadRoom(a.get());
    SetRoomRef(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

void F_RoomNext(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t room = ReadRoom(a.get());
    SetRoomRef(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) g_ReturnCode = ZZGetInt32(args, 0);
    if (g_InEndGame) return;
    Command_EndGame();
    rel_csol->Output("###game_end###%d\n", g_ReturnCode);
    // A desktop game that ends closes: the runner stops at the end of the frame
    // (or runs the "-exit" game) and the process returns the game's code. A
    // fatal stop already pending keeps its way.
    if (New_Room != ROOM_ABORTGAME) New_Room = ROOM_ENDGAME;
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RestartGame(); }

// ---- saved games ----
// None of them sets a result.

void F_GameSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Command_SaveGame(ZZGetString(a.get(), 0));
}

void F_GameLoad(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Command_LoadGame(ZZGetString(a.get(), 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Command_SaveGame(ZZGetInt32(a.get(), 0));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Command_LoadGame(ZZGetInt32(a.get(), 0));
}

// Starting another program is not something this platform does: the arguments
// (working directory, launch parameters) are read and nothing else happens.
void F_GameChange(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    ZZGetString(a.get(), 0);
    ZZGetString(a.get(), 1);
}

// ---- the main thread's clock ----

// Blocks the main thread (through the frame loop's clock), never longer than 3 s.
void F_Sleep(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Timing_Wait(static_cast<int64_t>(ZZGetInt32(a.get(), 0)) * 1000);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int, RValue*) {}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = -1;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
