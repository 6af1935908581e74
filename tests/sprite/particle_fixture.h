// Particle state for the particle tests: every type, system, asset and
// template forgotten before and after each test, the shared generator seeded,
// and script errors kept instead of shown.
#pragma once

#include "console_capture.h"

#include "core/error.h"
#include "core/random.h"
#include "sprite/particle_effects.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/particles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::vector<std::string>& ParticleErrors() {
    static std::vector<std::string> errors;
    return errors;
}
inline void KeepParticleError(const char* message) { ParticleErrors().emplace_back(message != nullptr ? message : ""); }

inline void ForgetParticles() {
    INITIALIZE_Particle_Main();
    CParticleSystem::FreeAll();
    activeParticleEmitters = 0;
}

class ParticleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetParticles();
        InitRandom(1234);
        ParticleErrors().clear();
        m_savedReporter = SetErrorReporter(KeepParticleError);
    }
    void TearDown() override {
        SetErrorReporter(m_savedReporter);
        ForgetParticles();
    }

    // A system (without layer element) and a type; the type's index.
    int32_t System() { return ParticleSystem_Create(-1, true, -1); }

    ErrorReporter m_savedReporter = nullptr;
};
