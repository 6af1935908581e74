// The objects chunk ("OBJT") of the test-data builder: object slots (empty ones
// included), each object with its defaults, parent, physics block (in the form
// the header's format version selects) and events with their first action's
// code index.
//
//   vqgame::ObjectSpec parent = vqgame::Named("obj_parent");
//   parent.events.push_back({EVENT_STEP, 0, w.AddCode("step", "exit")});
//   vqgame::AddObjects(w, {parent, std::nullopt, child});
#pragma once

#include "game_writer.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vqgame {

struct ObjectEventSpec {
    int type = 0;
    int subtype = 0;
    int code = -1;          // code index of the first action; -1 an action without code
    bool noAction = false;  // the event has no action at all (offset 0)
};

struct ObjectSpec {
    std::optional<std::string> name;
    int sprite = -1;
    bool visible = true;
    bool managed = false;
    bool solid = false;
    int depth = 0;
    bool persistent = false;
    int parent = -1;
    int mask = -1;
    // Physics block (format version 6 and up; friction, awake and kinematic from 9).
    bool physics = false;
    bool sensor = false;
    int shape = 1;
    float density = 0.5f;
    float restitution = 0.1f;
    int group = 0;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<std::pair<float, float>> vertices;
    std::vector<ObjectEventSpec> events;
};

// An object with the name and every other field at its default.
inline ObjectSpec Named(const std::string& name) {
    ObjectSpec o;
    o.name = name;
    return o;
}

// Lays out one objects chunk; an empty optional is an empty slot (offset 0).
// Labels: "objt:chunk" the payload, "objt:N" the record of slot N, "objt:N:eK"
// its K-th event entry (subtype, then the event record), "objt:N:aK" its action.
void WriteObjects(Blob& out, const std::function<void(const std::string&)>& intern,
                  const std::vector<std::optional<ObjectSpec>>& slots, int version);
// Adds the objects chunk to the writer, in the writer's format version.
void AddObjects(GameWriter& writer, const std::vector<std::optional<ObjectSpec>>& slots);

}  // namespace vqgame
