// Places where the io subsystem takes part in the game step and the room
// transitions before that part of it is built. None are left.
#pragma once
