// Controller mapping lines: what parses into which bindings, how a mapping is
// written back, what is refused (short and malformed binding values), and the
// mappings file read into the database.
#include "console_capture.h"
#include "platform/gamepad_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Written(const char* line) {
    std::unique_ptr<SGamepadMapping> m(SGamepadMapping::CreateFromString(line));
    return m != nullptr ? m->ToString() : std::string("<none>");
}

TEST(GamepadMapping, LinesParseAndAreWrittenBackInElementOrder) {
    struct Case {
        const char* line;
        const char* written;
    };
    const Case cases[] = {
        // A button, an inverted one-digit axis and a hat; no platform field.
        {"03000000aa,Pad One,leftx:a3~,dpup:h0.4,a:b0",
         "03000000aa,Pad One,platform:Windows,a:b0,dpup:h0.4,leftx:a3~,"},
        // Keys in any case; signed element names and half axes.
        {"g,n,A:b2,LeftX:a0,+lefty:+a1,-rightx:-a2~", "g,n,platform:Windows,a:b2,leftx:a0,+lefty:+a1,-rightx:-a2~,"},
        // Platforms by name in any case; an unknown name reads as Windows.
        {"g,n,platform:Linux,b:b1", "g,n,platform:linux,b:b1,"},
        {"g,n,platform:MAC OS X,", "g,n,platform:Mac OS X,"},
        {"g,n,platform:Android", "g,n,platform:android,"},
        {"g,n,platform:iOS", "g,n,platform:Windows,"},
        // Unknown keys and empty values are skipped.
        {"g,n,crc:0172,a:,b:b1,hint:!SDL_X", "g,n,platform:Windows,b:b1,"},
        // A field without ":" ends the line.
        {"g,n,a:b0,stray,b:b1", "g,n,platform:Windows,a:b0,"},
        // Numbers of more than one digit keep their "~" and mask.
        {"g,n,leftx:a10~,dpup:h12.8,x:b15", "g,n,platform:Windows,x:b15,dpup:h12.8,leftx:a10~,"},
        // Empty identifier and name.
        {",,a:b0", ",,platform:Windows,a:b0,"},
        // Fewer than two commas: no mapping.
        {"", "<none>"},
        {"guid only", "<none>"},
        {"guid,name only", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(c.line), c.written) << c.line;
}

TEST(GamepadMapping, BindingsHoldTheirTypesIndexesMasksAndFlags) {
    std::unique_ptr<SGamepadMapping> m(SGamepadMapping::CreateFromString("g,n,a:b7,leftx:a3~,dpup:h0.4,-lefty:+a1"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->guid, "g");
    EXPECT_EQ(m->name, "n");
    EXPECT_EQ(m->platform, 3);  // this system's number when the line names none
    const SGamepadBinding& a = m->bindings[GamepadMapping_ElementId("a", 1)];
    EXPECT_EQ(a.type, SGamepadBinding::kButton);
    EXPECT_EQ(a.index, 7);
    const SGamepadBinding& lx = m->bindings[GamepadMapping_ElementId("leftx", 5)];
    EXPECT_EQ(lx.type, SGamepadBinding::kAxis);
    EXPECT_EQ(lx.index, 3);
    EXPECT_EQ(lx.flags, SGamepadBinding::kInverted);
    const SGamepadBinding& up = m->bindings[GamepadMapping_ElementId("DPUP", 4)];
    EXPECT_EQ(up.type, SGamepadBinding::kHat);
    EXPECT_EQ(up.index, 0);
    EXPECT_EQ(up.hatMask, 4);
    const SGamepadBinding& half = m->bindings[GamepadMapping_ElementId("-lefty", 6)];
    EXPECT_EQ(half.flags, SGamepadBinding::kPositive);
    // Unbound elements keep their empty binding.
    const SGamepadBinding& b = m->bindings[GamepadMapping_ElementId("b", 1)];
    EXPECT_EQ(b.type, SGamepadBinding::kNone);
    EXPECT_EQ(b.index, -1);
    EXPECT_EQ(b.hatMask, -1);
    EXPECT_EQ(GamepadMapping_ElementId("leftx2", 6), -1);
}

// Values shorter than the parts they need (an axis without its number, a hat
// without its mask) and values of an unknown kind are refused, logged and left
// unbound; nothing is read past the field.
TEST(GamepadMapping, ShortAndMalformedValuesAreRefusedAndLogged) {
    ConsoleCaptureScope console;
    const char* values[] = {"a", "a~", "h", "h0", "h0.", "h.4", "b", "+", "-", "+b", "q3", "b-1", "b1234567890"};
    for (const char* v : values) {
        ConsoleCapture::Clear();
        const std::string line = std::string("g,n,leftx:") + v + ",b:b1";
        EXPECT_EQ(Written(line.c_str()), "g,n,platform:Windows,b:b1,") << v;
        EXPECT_TRUE(ConsoleCapture::Has(std::string("Unable to parse gamepad mapping value - ") + v)) << v;
    }
    // A refused value leaves an earlier binding of the element as it was.
    EXPECT_EQ(Written("g,n,a:b3,a:h0"), "g,n,platform:Windows,a:b3,");
}

TEST(GamepadMapping, WrittenLinesReadBackToTheSameMapping) {
    const char* lines[] = {
        "03000000aa,Pad,platform:Linux,a:b0,b:b1,leftx:a0,lefty:a1~,dpup:h0.1,dpdown:h0.4,lefttrigger:a4",
        "g,n,+leftx:+a0,-leftx:-a0,misc6:b20,touchpad:b21,paddle4:b19",
        "g,Name: with colon,platform:Mac OS X,guide:b10",
    };
    for (const char* line : lines) {
        const std::string once = Written(line);
        EXPECT_EQ(Written(once.c_str()), once) << line;
    }
}

TEST(GamepadMapping, AFileAddsEachLineThatParsesNewestFirst) {
    ConsoleCaptureScope console;
    const SGamepadMapping* before = SGamepadMapping::s_pGPDatabaseEntries;
    const std::string file =
        "# controllers\r\n"
        "\r\n"
        "g1,First,a:b0\r\n"
        "not a mapping\n"
        "\n\n"
        "g2,Second,b:b1\r"
        "#g9,Commented,a:b0\n"
        "g3,Third,x:b2";  // no final line end
    EXPECT_EQ(SGamepadMapping::CreateFromFileAsString(file.data(), file.size()), 3);
    EXPECT_TRUE(ConsoleCapture::Has("Unable to parse mapping string - not a mapping"));
    const char* expected[] = {"g3", "g2", "g1"};
    const SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries;
    for (const char* guid : expected) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->guid, guid);
        EXPECT_TRUE(m->inDatabase);
        m = m->next;
    }
    EXPECT_EQ(m, before);
    EXPECT_EQ(SGamepadMapping::CreateFromFileAsString(nullptr, 10), 0);
}

TEST(GamepadMapping, OnlyLinuxAndUnnamedPlatformsAreForThisSystem) {
    const struct {
        const char* line;
        bool forThisSystem;
    } cases[] = {
        {"g,n,a:b0", true},
        {"g,n,platform:Linux,a:b0", true},
        {"g,n,platform:Windows,a:b0", false},
        {"g,n,platform:Mac OS X,a:b0", false},
        {"g,n,platform:Android,a:b0", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<SGamepadMapping> m(SGamepadMapping::CreateFromString(c.line));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(GamepadMapping_ForThisSystem(*m), c.forThisSystem) << c.line;
    }
}

}  // namespace
