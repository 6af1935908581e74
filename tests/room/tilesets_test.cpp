// Tilesets: records with their frame tables, the table operations and damaged records.
#include "room/tilesets.h"
#include "room_writer.h"
#include "room_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Slot 0 "ts_Grass" (4 tiles x 4 frames), slot 1 "ts_grass" (version 1), slot 3
// empty, slot 2 without a page entry.
vqgame::GameWriter TilesetGame() {
    vqgame::GameWriter w;
    vqgame::TilesetSpec a;
    a.name = "ts_Grass";
    a.transparent = true;
    a.preload = true;
    a.tileWidth = 32;
    a.tileHeight = 24;
    a.hsep = 1;
    a.vsep = 2;
    a.columns = 8;
    a.frameCount = 4;
    a.tileCount = 4;
    a.collisionMask = 5;
    a.frameLength = 100000;
    for (uint32_t n = 0; n < 16; ++n) a.frames.push_back(100 + n);
    vqgame::TilesetSpec b;
    b.name = "ts_grass";
    b.version = 1;
    vqgame::TilesetSpec c;
    c.name = "ts_plain";
    c.fullSize.reset();
    vqgame::AddTilesetChunk(w, {a, b, c, std::nullopt});
    return w;
}

using TilesetTest = DamagedImageTest<RuntimeTest>;

}  // namespace

TEST_F(TilesetTest, RecordsLoadWithTheirFrameTables) {
    ASSERT_TRUE(StartGame(TilesetGame())) << GameFile_FailureMessage();
    ASSERT_EQ(Tileset_Main::number, 4);
    const CTileset* t = Tileset_Data(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetWidth(), 256);
    EXPECT_EQ(t->GetHeight(), 128);
    EXPECT_TRUE(t->transparent);
    EXPECT_FALSE(t->smooth);
    EXPECT_TRUE(t->preload);
    EXPECT_EQ(t->tileWidth, 32);
    EXPECT_EQ(t->tileHeight, 24);
    EXPECT_EQ(t->hsep, 1);
    EXPECT_EQ(t->vsep, 2);
    EXPECT_EQ(t->borderX, 2);
    EXPECT_EQ(t->columns, 8);
    EXPECT_EQ(t->collisionMask, 5);
    EXPECT_EQ(t->frameLength, 100000);
    EXPECT_EQ(t->textureId, -1);  // tilesets from the game data draw through their page entry
    EXPECT_FALSE(t->pageEntryPrivate);
    // Tile 2, frame 1: frames[2 x 4 + 1].
    EXPECT_EQ(t->FrameTile(2, 1), 109u);
    EXPECT_EQ(t->FrameTile(4, 0), 0u);
    EXPECT_EQ(t->FrameTile(0, 4), 0u);

    const CTileset* old = Tileset_Data(1);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->tileWidth, 0);
    EXPECT_EQ(old->collisionMask, -1);
    EXPECT_EQ(old->frames, nullptr);
    EXPECT_EQ(Tileset_Data(2)->GetWidth(), 0);
    EXPECT_EQ(Tileset_Data(2)->pageEntry, nullptr);
}

TEST_F(TilesetTest, TableOperations) {
    ASSERT_TRUE(StartGame(TilesetGame())) << GameFile_FailureMessage();
    EXPECT_FALSE(Tileset_Exists(3));
    EXPECT_FALSE(Tileset_Exists(-1));
    EXPECT_FALSE(Tileset_Exists(4));
    EXPECT_EQ(Tileset_Data(4), nullptr);
    EXPECT_STREQ(Tileset_Name(3), "<undefined>");
    EXPECT_STREQ(Tileset_Name(0), "ts_Grass");
    EXPECT_EQ(Tileset_Find("ts_Grass"), 0);
    EXPECT_EQ(Tileset_Find("ts_grass"), 1);
    EXPECT_EQ(Tileset_Find("ts_none"), -1);
    std::vector<int> list;
    Tileset_List(list);
    EXPECT_EQ(list, (std::vector<int>{0, 1, 2}));

    EXPECT_TRUE(Tileset_Delete(1));
    EXPECT_FALSE(Tileset_Delete(1));
    EXPECT_FALSE(Tileset_Delete(3));
    EXPECT_FALSE(Tileset_Exists(1));
    EXPECT_EQ(Tileset_Find("ts_grass"), -1);
    Stop();
    // A new load puts a fresh tileset into the slot.
    ASSERT_TRUE(StartGame(TilesetGame())) << GameFile_FailureMessage();
    EXPECT_TRUE(Tileset_Exists(1));
    EXPECT_STREQ(Tileset_Name(1), "ts_grass");
}

TEST_F(TilesetTest, DamagedRecordsFailTheLoad) {
    const uint32_t outside = 0x7FFFFFF0;
    const std::vector<ImageDamage> table = {
        {"more tilesets than the chunk holds", [](vqgame::Image& im) { im.PutU32(im.At("BGND"), 0x20000000); },
         "BGND: the list of tilesets"},
        {"a record outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("BGND") + 4, outside); },
         "BGND: tileset 0 lies outside"},
        {"a name outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("bgnd:0"), outside); },
         "BGND: the name of tileset 0"},
        {"a page entry outside the image", [&](vqgame::Image& im) { im.PutU32(im.At("bgnd:0") + 16, outside); },
         "BGND: the page entry"},
        {"a tile count past the chunk", [](vqgame::Image& im) { im.PutU32(im.At("bgnd:0") + 56, 0x10000000); },
         "BGND: the frames table"},
        {"a frame count past the chunk", [](vqgame::Image& im) { im.PutU32(im.At("bgnd:0") + 52, 0x7FFFFFFF); },
         "BGND: the frames table"},
        {"a negative tile count", [](vqgame::Image& im) { im.PutU32(im.At("bgnd:0") + 56, 0xFFFFFFFF); },
         "BGND: the frames table"},
    };
    ExpectEachDamageFailsTheLoad(TilesetGame(), table);
}

// A record whose version asks for the tile fields but whose image ends after the
// first six fields: the load fails before anything past the end is read.
TEST_F(TilesetTest, CutOffVersion2RecordFailsTheLoad) {
    vqgame::GameWriter w = TilesetGame();
    w.AddRawChunk("PADD", std::vector<uint8_t>(64, 0));  // the image ends in bytes no loader reads
    vqgame::Image image = w.Build();
    const uint32_t record = image.At("bgnd:0");
    const uint32_t cut = static_cast<uint32_t>(image.bytes.size()) - kTilesetRecordV1Bytes;
    ASSERT_GT(cut, record + kTilesetRecordV2Bytes);  // the copy does not overlap the original
    // The first six fields of tileset 0 (name, flags, page entry, version 2)
    // copied to the last 24 bytes of the image, and the slot pointed there.
    for (uint32_t k = 0; k < kTilesetRecordV1Bytes; k += 4) image.PutU32(cut + k, image.U32(record + k));
    ASSERT_EQ(image.U32(cut + 20), 2u);
    image.PutU32(image.At("BGND") + 4, cut);
    EXPECT_FALSE(Start(WriteGame(image)));
    EXPECT_EQ(std::string(GameFile_FailureMessage()).rfind("BGND: a tileset record runs past the end", 0), 0u)
        << GameFile_FailureMessage();
}
