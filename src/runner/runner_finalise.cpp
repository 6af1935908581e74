#include "runner/runner_finalise.h"

#include "audio/audio_finalise.h"
#include "core/core_finalise.h"
#include "debug/debug_finalise.h"
#include "extension/extension_finalise.h"
#include "graphics/graphics_finalise.h"
#include "instance/instance_finalise.h"
#include "io/io_finalise.h"
#include "net/net_finalise.h"
#include "physics/physics_finalise.h"
#include "platform/platform_finalise.h"
#include "rollback/rollback_finalise.h"
#include "room/room_finalise.h"
#include "runner/async_delivery.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "runner/headless_graphics.h"
#include "core/run_state.h"
#include "runner/room_transitions.h"
#include "runner/score.h"
#include "runner/tags.h"
#include "runner/startup.h"
#include "runner/languages.h"
#include "runner/game_save.h"
#include "sequence/sequence_finalise.h"
#include "sprite/sprite_finalise.h"
#include "texture/texture_finalise.h"
#include "vm/vm_finalise.h"

#include <iterator>

namespace {

// The subsystems in layer order, bottom up.
void (*const kSubsystemFinalisers[])() = {
    FINALIZE_Core,      FINALIZE_IO,       FINALIZE_Platform, FINALIZE_Graphics, FINALIZE_Texture,
    FINALIZE_Audio,     FINALIZE_Net,      FINALIZE_Physics,  FINALIZE_VM,
    FINALIZE_Sprite,    FINALIZE_Instance, FINALIZE_Room,     FINALIZE_Sequence, FINALIZE_Debug,
    FINALIZE_Extension, FINALIZE_Rollback, FINALIZE_Runner,
};

}  // namespace

void FINALIZE_Runner() {
    FINALIZE_AsyncMethods();
    FINALIZE_Score();
    CLangMan::Clear();
    FINALIZE_GameSave();
    FINALIZE_Run_Main();
    FINALIZE_Tags();
    FINALIZE_PlatformSpecific();
    New_Room = ROOM_NONE;
    Run_Running = false;
    // The rooms of the list are deleted with the room subsystem's state.
    Run_Room_List.clear();
    g_CurrentRollbackFrame = 0;
    g_ConfirmedRollbackFrame = 0;
    g_InRollbackMultiplayer = false;
    g_ParticleDepthChangeCount = 0;
}

void FinaliseSubsystems() {
    for (auto it = std::rbegin(kSubsystemFinalisers); it != std::rend(kSubsystemFinalisers); ++it) (*it)();
    // The loaded records of every subsystem point into the game data file's
    // image, and some read its header, so they and the run's names go last.
    FINALIZE_Runner_Form();
    FINALIZE_Run_Global();
    // The headless GL context outlives every subsystem that held GL objects in it.
    HeadlessGraphics_Close();
}
