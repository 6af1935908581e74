// Asynchronous "social" events (type 70) of the native service classes: a map of
// text and number entries handed to the asynchronous event queue. Safe from any
// thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ServiceEventEntry {
    std::string key;
    std::string text;
    double number = 0.0;
    bool isText = true;
};

inline ServiceEventEntry EventText(std::string key, std::string text) {
    return ServiceEventEntry{std::move(key), std::move(text), 0.0, true};
}
inline ServiceEventEntry EventNumber(std::string key, double number) {
    return ServiceEventEntry{std::move(key), std::string(), number, false};
}

constexpr int kServiceEventType = 70;

void ServiceEvent_Post(const std::vector<ServiceEventEntry>& entries);
