// The asynchronous-events phase of the game step: complete requests and posted
// events are delivered to the instances as other events 60 to 80, with the
// event's map readable as async_load.
#pragma once

#include <cstdint>

// The phase: walks the asynchronous list under "HttpMutex" and delivers every
// complete record, and every record posted while it runs, in list order.
void HandleAsyncEvents();
// Raises the asynchronous other event of that subtype in the instances; only the
// subtypes 60 to 64, 66 to 75 and 80 are delivered.
void HandleWebEvent(int32_t subtype);
