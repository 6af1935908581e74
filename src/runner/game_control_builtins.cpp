#include "runner/game_control_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "room/room_table.h"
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
