// The asynchronous-events phase of the game step: complete requests and posted
// events are delivered to the instances as other events 60 to 80, with the
// event's map readable as async_load.
#pragma once

#include "core/value.h"

#include <cstdint>

// The phase: walks the asynchronous list under "HttpMutex" and delivers every
// complete record, and every record posted while it runs, in list order.
void HandleAsyncEvents();
// Raises the asynchronous other event of that subtype in the instances; only the
// subtypes 60 to 64, 66 to 75 and 80 are delivered.
void HandleWebEvent(int32_t subtype);

// Queues a call of a script method, made at the start of the next phase with one
// argument and the global object as self and other (main thread only). A JSON
// text argument (taken over and released with free) needs the JSON reader.
void AddAsyncMethod(const RValue& method, char* jsonText);
// Drops the queued method calls (game end).
void FINALIZE_AsyncMethods();
