/*
 * Checks the base64 encoder, decoder and length calculation against known vectors, tight buffers
 * and round trips. Encode and Decode wrap the raw calls in buffers prefilled with 0x7f, so a
 * missing terminator or a write past the capacity shows up in the result. Error messages are
 * caught in a global string while a ReporterScope is alive.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error.h"

namespace {

std::string g_lastError;
void Capture(const char* message) { g_lastError = message; }

// Clears the captured text on entry and puts the earlier reporter back on exit, even when an
// assertion leaves the test early.
struct ReporterScope {
    ErrorReporter previous;
    ReporterScope() : previous(SetErrorReporter(Capture)) { g_lastError.clear(); }
    ~ReporterScope() { SetErrorReporter(previous); }
};

std::string Encode(const std::string& bytes) {
    // Room for the full groups, one padded group and the terminator: one byte gives 0 + 8, where 5
    // are needed.
    std::string out(bytes.size() / 3 * 4 + 8, '\x7f');
    base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), static_cast<int>(out.size()));
    return std::string(out.c_str());
}

std::string Decode(const char* text, int capacity, bool terminate, size_t expectWritten) {
    // Four guard bytes follow the capacity handed to the decoder.
    std::string out(static_cast<size_t>(capacity) + 4, '\x7f');
    base64_decode(text, capacity, reinterpret_cast<unsigned char*>(out.data()), terminate);
    // Nothing is written past the capacity.
    for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) EXPECT_EQ(out[i], '\x7f') << text;
    return out.substr(0, expectWritten);
}

}  // namespace

TEST(Base64, EncodesRfc4648Vectors) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
    // The bits regroup as 62, 63, 62, 63, the last two alphabet characters, from bytes that are
    // negative where char is signed.
    const unsigned char high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Encode(std::string(reinterpret_cast<const char*>(high), 3)), "+/+/");
}

TEST(Base64, EncodeRefusesTooSmallBufferAndWritesNothing) {
    ReporterScope scope;
    const std::string bytes(16, 'x');
    char out[32];
    std::memset(out, '#', sizeof out);
    // Sixteen bytes make six groups, 24 characters, so 25 is the smallest size that also holds the
    // terminator.
    base64_encode(bytes.data(), 16, out, 25);
    EXPECT_EQ(std::strlen(out), 24u);
    EXPECT_TRUE(g_lastError.empty());

    std::memset(out, '#', sizeof out);
    base64_encode(bytes.data(), 16, out, 24);
    EXPECT_EQ(out[0], '#');
    EXPECT_NE(g_lastError.find("encoded size 24, buffer size 24"), std::string::npos) << g_lastError;
}

TEST(Base64, DecodesPaddedUnpaddedAndStopsAtForeignCharacters) {
    // With terminate set, the zero byte counts against the capacity: "Zm9v" into 3 bytes keeps
    // only "fo". A lone "Z" carries six bits, too few for a byte.
    const struct { const char* in; int capacity; bool terminate; const char* out; size_t n; } cases[] = {
        {"Zm8=", 8, false, "fo", 2},
        {"Zm8", 8, false, "fo", 2},
        {"Zg", 8, false, "f", 1},
        {"Z", 8, false, "", 0},
        {"Zm9v Zm9v", 8, false, "foo", 3},
        {"Zm9v\nYmFy", 8, false, "foo", 3},
        {"Zm9v", 4, true, "foo\0", 4},
        {"Zm9v", 3, true, "fo\0", 3},
        {"Zm9v", 3, false, "foo", 3},
        {"Zm9vYmFy", 4, false, "foob", 4},
    };
    for (const auto& c : cases) {
        // Built with an explicit count so that an expected zero byte is compared too.
        EXPECT_EQ(Decode(c.in, c.capacity, c.terminate, c.n), std::string(c.out, c.n)) << c.in << " cap " << c.capacity;
    }
}

TEST(Base64, DecodedLength) {
    const struct { const char* in; int n; } cases[] = {
        {"", 0}, {"Zm9vYg==", 4}, {"Zm9v", 3}, {"Zm8=", 2}, {"Zm8", 2}, {"Zg", 1}, {"Zm9vYmFy", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decoded_length(c.in), c.n) << c.in;
}

TEST(Base64, RoundTripsEveryLengthOfAllByteValues) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Steps of 7 run through the remainders 0, 1, 2 modulo 3, so each padding form comes up.
    for (size_t n = 0; n <= all.size(); n += 7) {
        const std::string bytes = all.substr(0, n);
        const std::string text = Encode(bytes);
        ASSERT_EQ(base64_decoded_length(text.c_str()), static_cast<int32_t>(n));
        // One byte beyond n leaves room for the terminator.
        EXPECT_EQ(Decode(text.c_str(), static_cast<int>(n) + 1, true, n), bytes);
    }
}
