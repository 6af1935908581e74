// Fixtures of the room tests that start whole games: rooms that delete the
// instances they drop at once, and tables of damaged game images.
#pragma once

#include "core/gc.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Rooms in these tests destroy the instances they drop at once instead of
// handing them to a collector that does not run before the test ends.
class CollectorOffTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        m_savedGC = g_fGarbageCollection;
        g_fGarbageCollection = false;
    }
    // The game stops while the collector is still off, then the setting comes back.
    void TearDown() override {
        RuntimeTest::TearDown();
        g_fGarbageCollection = m_savedGC;
    }
    bool m_savedGC = true;
};

// One place to damage in a built game image, and the start of the failure
// message that loading the damaged image must give.
struct ImageDamage {
    const char* what;
    std::function<void(vqgame::Image&)> apply;
    const char* message;
};

// Adds a check that each damage of a table, applied to a fresh image of a game,
// fails the load with its message (never a crash).
template <typename Base>
class DamagedImageTest : public Base {
protected:
    void ExpectEachDamageFailsTheLoad(const vqgame::GameWriter& w, const std::vector<ImageDamage>& table) {
        for (const ImageDamage& d : table) {
            SCOPED_TRACE(d.what);
            vqgame::Image image = w.Build();
            d.apply(image);
            EXPECT_FALSE(this->Start(this->WriteGame(image)));
            EXPECT_EQ(std::string(GameFile_FailureMessage()).rfind(d.message, 0), 0u) << GameFile_FailureMessage();
            this->Stop();
        }
    }
};
