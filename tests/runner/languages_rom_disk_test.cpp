/*
 * Checks the language table loader against small byte images built in memory, and the layout and
 * address test of the built-in image disk. Put writes numbers and AddText appends strings, both
 * growing the vector, so an image has to reach its full size before ImageScope takes pointers into
 * it. While the scope lives, the game data globals describe that image; leaving it restores them
 * and clears the loaded languages and the failure state. The disk tests use no such image and call
 * RomDisk::Init before they read anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "runner/languages.h"
#include "runner/rom_disk.h"

namespace {

// Points the game data globals at a byte image for one test.
class ImageScope {
public:
    // Keeps raw pointers into the vector, so the vector must outlive the scope and must not
    // reallocate meanwhile. Writes inside its present size, as in the second test, are fine.
    explicit ImageScope(std::vector<uint8_t>& bytes)
        : m_base(g_pWADBaseAddress), m_end(g_pWADEndAddress), m_length(g_nWADFileLength) {
        g_pWADBaseAddress = bytes.data();
        g_nWADFileLength = bytes.size();
        g_pWADEndAddress = bytes.data() + bytes.size();
    }
    // The language tables and the failure state are global as well; left alone, a load that fails
    // on purpose would carry over into the next test.
    ~ImageScope() {
        g_pWADBaseAddress = m_base;
        g_pWADEndAddress = m_end;
        g_nWADFileLength = m_length;
        CLangMan::Clear();
        GameFile_ResetFailures();
    }

private:
    uint8_t* m_base;
    uint8_t* m_end;
    size_t m_length;
};

// Stores v lowest byte first and grows the image when needed: 2 becomes 02 00 00 00.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns the offset at which the text starts; the extra byte copied is its terminating zero.
uint32_t AddText(std::vector<uint8_t>& b, const char* text) {
    const auto at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), text, text + std::strlen(text) + 1);
    return at;
}

}  // namespace

TEST(Languages, LoadsIdsNamesRegionsAndTexts) {
    // Image: chunk payload at 0 (2 languages, 2 strings), texts after it.
    std::vector<uint8_t> img(12 + 8 + 2 * (8 + 8), 0);
    // The payload is 12 + 8 + 2 * 16 = 52 bytes, so "hello" starts at offset 52 and "bye" at 58.
    const uint32_t id0 = AddText(img, "hello"), id1 = AddText(img, "bye");
    const uint32_t en = AddText(img, "English"), us = AddText(img, "US");
    const uint32_t fr = AddText(img, "French");
    const uint32_t t00 = AddText(img, "Hello"), t01 = AddText(img, "Bye"), t10 = AddText(img, "Bonjour");
    Put(img, 4, 2);
    Put(img, 8, 2);
    Put(img, 12, id0);
    Put(img, 16, id1);
    // One row per language: name, region, then a text for each string id. Offset 0 means there is
    // none and loads as a null pointer.
    const uint32_t rec[2][4] = {{en, us, t00, t01}, {fr, 0, t10, 0}};
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 4; ++k) Put(img, 20 + 16 * l + 4 * k, rec[l][k]);
    ImageScope scope(img);
    // The length covers the tables alone; the texts lie beyond it and are found by their offsets
    // from the base, the third argument.
    ASSERT_TRUE(CLangMan::Language_Load(img.data(), 52, img.data()));
    EXPECT_EQ(CLangMan::m_nActiveLanguage, 0);
    ASSERT_EQ(CLangMan::m_NumLanguages, 2);
    ASSERT_EQ(CLangMan::m_NumStrings, 2);
    EXPECT_STREQ(CLangMan::m_StringIDs[1], "bye");
    EXPECT_STREQ(CLangMan::m_pLanguages[0].name, "English");
    EXPECT_STREQ(CLangMan::m_pLanguages[0].region, "US");
    EXPECT_STREQ(CLangMan::m_pLanguages[0].texts[1], "Bye");
    EXPECT_STREQ(CLangMan::m_pLanguages[1].texts[0], "Bonjour");
    EXPECT_EQ(CLangMan::m_pLanguages[1].region, nullptr);
    EXPECT_EQ(CLangMan::m_pLanguages[1].texts[1], nullptr);
}

TEST(Languages, EmptyOrOversizedTables) {
    std::vector<uint8_t> img(32, 0);
    ImageScope scope(img);
    // One language, no strings: nothing is loaded.
    Put(img, 4, 1);
    Put(img, 8, 0);
    EXPECT_TRUE(CLangMan::Language_Load(img.data(), 12, img.data()));
    EXPECT_EQ(CLangMan::m_nActiveLanguage, -1);
    EXPECT_EQ(CLangMan::m_NumLanguages, 0);
    // Counts larger than the chunk fail the load before anything is allocated.
    Put(img, 4, 0x10000000);
    // 2^28 languages times 2^28 strings is 2^56 texts, whose low 32 bits are zero, so a size check
    // done in 32 bits could be fooled.
    Put(img, 8, 0x10000000);
    EXPECT_FALSE(CLangMan::Language_Load(img.data(), 32, img.data()));
    EXPECT_TRUE(GameFile_Failed());
    EXPECT_EQ(CLangMan::m_pLanguages, nullptr);
}

TEST(RomDisk, TableLayoutAndImages) {
    RomDisk::Init();
    const uint8_t* base = RomDisk::ms_pRomDiskBase;
    ASSERT_NE(base, nullptr);
    uint32_t count;
    std::memcpy(&count, base, 4);
    EXPECT_EQ(count, 17u);
    size_t sum = 0;
    for (int i = 0; i < 17; ++i) {
        uint32_t size = 0;
        const uint8_t* image = RomDisk::ImageData(i, &size);
        sum += size;
        EXPECT_EQ((image - base) % 128, 0) << i;
        // The first fifteen are 16 header bytes plus 64 x 64 pixels of 4 bytes: 16 + 16384 =
        // 16400.
        const uint32_t expect = i < 15 ? 16400 : i == 15 ? 131088 : 3018;
        EXPECT_EQ(size, expect) << i;
        if (i < 16) {
            EXPECT_EQ(std::memcmp(image, "RAW ", 4), 0) << i;
        } else {
            EXPECT_EQ(std::memcmp(image, "\x89PNG\r\n\x1a\n", 8), 0);
            // A PNG ends with a 12-byte chunk: length, type, checksum. The type thus starts 8
            // bytes before the end, which shows that the size excludes padding.
            EXPECT_EQ(std::memcmp(image + size - 8, "IEND", 4), 0);
        }
    }
    // The total counts image bytes only. 16400 is 16 over a multiple of 128, so aligned images
    // leave gaps, and this total is not the distance from the base to the end of the last image.
    EXPECT_EQ(RomDisk::ms_nRomDiskSize, sum);
    uint32_t size = 0;
    EXPECT_EQ(RomDisk::ImageData(17, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // The disk shape (shape 1, image 2) is opaque at its centre and clear in its corner.
    const uint8_t* disk = RomDisk::ImageData(2, &size) + 16;
    // Byte 3 of a pixel is its alpha. The centre is row 32, column 32, hence byte (32 * 64 + 32) *
    // 4 + 3 = 8323 after the header.
    EXPECT_EQ(disk[(32 * 64 + 32) * 4 + 3], 255);
    EXPECT_EQ(disk[3], 0);
}

TEST(RomDisk, MemoryInRomDisk) {
    RomDisk::Init();
    uint32_t size = 0;
    const uint8_t* cursor = RomDisk::ImageData(16, &size);
    EXPECT_TRUE(RomDisk::MemoryInRomDisk(cursor));
    EXPECT_TRUE(RomDisk::MemoryInRomDisk(cursor + size - 1));
    EXPECT_FALSE(RomDisk::MemoryInRomDisk(cursor + size + 20));
    std::vector<uint8_t> game(64);
    EXPECT_FALSE(RomDisk::MemoryInRomDisk(game.data()));
}
