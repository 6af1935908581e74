#include "io/async_events.h"

#include <mutex>

namespace {

std::mutex& QueueMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<PendingAsyncEvent>& Queue() {
    static std::vector<PendingAsyncEvent> queue;
    return queue;
}

}  // namespace

void CreateAsynEventWithDSMap(int map, int type) {
    std::lock_guard<std::mutex> lock(QueueMutex());
    Queue().push_back(PendingAsyncEvent{map, type});
}

void AsyncEvents_TakePending(std::vector<PendingAsyncEvent>& out) {
    std::lock_guard<std::mutex> lock(QueueMutex());
    out.insert(out.end(), Queue().begin(), Queue().end());
    Queue().clear();
}
