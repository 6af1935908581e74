// The queue of asynchronous events posted with a ds_map.
//
// Any thread may post; the asynchronous-events phase of the game step takes the
// queued events and delivers each as other event (7, type) with its map. The
// queue owns a posted map until the event is taken.
#pragma once

#include <cstdint>
#include <vector>

struct PendingAsyncEvent {
    int32_t map;   // ds_map index
    int32_t type;  // the other-event subtype to deliver
};

// Queues an asynchronous event of that type carrying the map.
void CreateAsynEventWithDSMap(int map, int type);
// Moves every queued event, oldest first, to the end of out and empties the queue.
void AsyncEvents_TakePending(std::vector<PendingAsyncEvent>& out);
