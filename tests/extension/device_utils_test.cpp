/*
 * Checks the device helpers: strict Base64 decoding, the resume event sent through the most
 * recently created object, and screen scale, rating and link opening as answered by replaceable
 * platform functions. Unset platform functions stand for a device without the feature, so a test
 * first reads the defaults and then installs its own.
 */
#include "extension/device_utils.h"

#include "service_events.h"

#include <gtest/gtest.h>

namespace {

// Restores the default platform functions in a destructor, so this also happens when a failed
// assertion leaves the test early.
struct PlatformReset {
    ~PlatformReset() { DeviceUtils_Platform() = DeviceUtilsPlatform{}; }
};

TEST(DeviceUtils, Base64DecodingIsStrict) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    };
    // Success with empty text differs from failure: "" decodes to "", while a bad input gives no
    // value. Decoded bytes must also be UTF-8: "w6k=" yields C3 A9, one valid character, but
    // "/w==" yields FF and is refused.
    const Case cases[] = {
        {"aGVsbG8=", true, "hello"},
        {"aGk=", true, "hi"},
        {"", true, ""},
        {"w6k=", true, "\xc3\xa9"},
        {"aGVs\nbG8=", false, ""},   // a line break: no options, so no text
        {"aGVs bG8=", false, ""},    // a blank
        {"aGVsbG8", false, ""},      // missing padding
        {"a=Vs", false, ""},         // padding in the middle
        {"/w==", false, ""},         // byte 0xFF is not UTF-8
        {"wA==", false, ""},         // overlong lead byte
    };
    // Two classes offer the same decoder under different names, and they must agree on every row.
    vq_ios ios;
    rate_us old;
    for (const Case& c : cases) {
        const auto a = ios.decode_base64(c.in);
        const auto b = old.decode_64(c.in);
        ASSERT_EQ(a.has_value(), c.ok) << c.in;
        ASSERT_EQ(b.has_value(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(*a, c.out);
            EXPECT_EQ(*b, c.out);
        }
    }
}

TEST(DeviceUtils, ResumeEventsGoThroughTheSharedObject) {
    DrainServiceEvents();
    vq_ios::onResume_ext();  // no object yet: nothing
    EXPECT_TRUE(DrainServiceEvents().empty());
    {
        vq_ios first;
        vq_ios second;  // the last created is the shared one
        EXPECT_EQ(vq_ios::Shared(), &second);
        vq_ios::onResume_ext();
        // An object that isn't the shared one can still send its own event, which makes two in
        // total.
        first.onResume();
        const auto events = DrainServiceEvents();
        ASSERT_EQ(events.size(), 2u);
        for (const EventMap& e : events) {
            EXPECT_EQ(e.at("id"), "afterResume");
            EXPECT_EQ(e.at("status"), "onPause");
        }
    }
    EXPECT_EQ(vq_ios::Shared(), nullptr);
    vq_ios::onResume_ext();
    EXPECT_TRUE(DrainServiceEvents().empty());
}

TEST(DeviceUtils, ScaleRatingAndUrlFollowThePlatform) {
    PlatformReset reset;
    vq_ios ios;
    rate_us old;
    EXPECT_EQ(ios.ios_get_screen_scale(), 1.0);  // no main screen
    EXPECT_EQ(ios.Rate_new(), 0.0);              // no review prompt offered
    EXPECT_EQ(old.ios_rate_us(), 0.0);

    // Static, so that the lambda below can write to it without a capture and still fit a plain
    // function pointer.
    static std::string opened;
    opened.clear();
    DeviceUtils_Platform().screenScales = [](double* s, double* n) {
        *s = 2.0;
        *n = 3.0;
        return true;
    };
    DeviceUtils_Platform().requestReview = [] { return true; };
    DeviceUtils_Platform().canOpenUrl = [](const std::string& u) { return u.rfind("https://", 0) == 0; };
    DeviceUtils_Platform().openUrl = [](const std::string& u) {
        opened = u;
        return true;
    };
    // The result is the native scale divided by the logical one: 3.0 / 2.0 = 1.5.
    EXPECT_EQ(ios.ios_get_screen_scale(), 1.5);
    EXPECT_EQ(ios.Rate_new(), 1.0);
    EXPECT_EQ(old.ios_rate_us(), 1.0);
    ios.vq_open_url("mailto:someone");  // cannot be opened: ignored
    EXPECT_EQ(opened, "");
    ios.vq_open_url("https://example.invalid/");
    EXPECT_EQ(opened, "https://example.invalid/");
}

TEST(DeviceUtils, BundleIdentifierIsASetting) {
    vq_ios ios;
    DeviceUtils_SetBundleIdentifier("com.example.game");
    EXPECT_EQ(ios.bundle_id(), "com.example.game");
}

}  // namespace
