/*
 * Puts the physics records and debug mode back to their starting state between runs.
 */
#include "physics/physics_finalise.h"

#include "physics/physics_fixture.h"
#include "physics/physics_joint.h"
#include "physics/physics_world.h"

void FINALIZE_Physics() {
    CPhysicsFixtureFactory::Reset();
    CPhysicsJointFactory::Reset();
    CPhysicsWorld::SetDebugMode(false);
}
