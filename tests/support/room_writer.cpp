/*
 * Serialises room and tileset specs into the ROOM and BGND payloads. Each payload starts with a
 * slot table, followed by one labelled record for each filled slot. Fields name their targets with
 * Abs and the targets are marked with Label, so a list can be placed after the field that refers
 * to it. The two Add functions hand these writers to a GameWriter as chunk callbacks, which also
 * receive the intern function for strings.
 */
#include "room_writer.h"

#include "record_lists.h"

namespace vqgame {

namespace {

void WriteInstance(Blob& b, const RoomInstanceSpec& i) {
    // The casts keep the bit pattern, so the default creationCode of -1 goes out as 0xFFFFFFFF.
    for (int32_t field : {i.x, i.y, i.objectIndex, i.id, i.creationCode}) b.U32(static_cast<uint32_t>(field));
    b.F32(i.xscale);
    b.F32(i.yscale);
    b.F32(i.imageSpeed);
    b.U32(static_cast<uint32_t>(i.imageIndex));
    b.U32(i.colour);
    b.F32(i.angle);
    b.U32(static_cast<uint32_t>(i.preCreateCode));
}

void WriteView(Blob& b, const RoomViewSpec& v) {
    for (int32_t field : {v.visible ? 1 : 0, v.xview, v.yview, v.wview, v.hview, v.xport, v.yport, v.wport, v.hport,
                          v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
        b.U32(static_cast<uint32_t>(field));
}

}  // namespace

void WriteRoomChunk(Blob& b, const std::vector<std::optional<RoomSpec>>& rooms, const Intern& intern) {
    WriteSlotTable(b, "room:", rooms);
    for (size_t i = 0; i < rooms.size(); ++i) {
        if (!rooms[i]) continue;
        const RoomSpec& r = *rooms[i];
        // Must match the prefix given to WriteSlotTable: slot 2 is "room:2", and its lists are
        // "room:2:bg", "room:2:views" and so on.
        const std::string p = "room:" + std::to_string(i);
        intern(r.name);
        if (r.caption) intern(*r.caption);
        b.Align4();
        b.Label(p);
        b.Abs("str:" + r.name);
        b.Text(r.caption);
        b.U32(static_cast<uint32_t>(r.width));
        b.U32(static_cast<uint32_t>(r.height));
        b.U32(static_cast<uint32_t>(r.speed));
        b.U32(r.persistent ? 1 : 0);
        b.U32(0);
        b.U32(0);
        b.U32(static_cast<uint32_t>(r.creationCode));
        // Bit 2 is inverted: it is set when clearDisplayBuffer is false. The version starts at bit
        // 16, so a default room gives 0x00040000.
        b.U32((r.enableViews ? 1u : 0u) | (r.clearViewports ? 2u : 0u) | (r.clearDisplayBuffer ? 0u : 4u) |
              (r.version << 16));
        b.Abs(p + ":bg");
        b.Abs(p + ":views");
        b.Abs(p + ":insts");
        b.Abs(p + ":tiles");
        b.Abs(p + ":order");
        b.U32(r.physics ? 1 : 0);
        for (int k = 0; k < 4; ++k) b.U32(0);
        b.F32(r.gravityX);
        b.F32(r.gravityY);
        b.F32(r.pixelsToMeters);
        // Decided once for both the field here and the list below, so the label exists whenever
        // the field refers to it.
        const bool hasLayers = r.layers || !r.layerList.empty();
        if (hasLayers)
            b.Abs(p + ":layers");
        else
            b.U32(0);
        // The same condition guards the list further down; change both together, or the reference
        // has no label.
        if (!r.sequences.empty())
            b.Abs(p + ":seqs");
        else
            b.U32(0);

        b.Label(p + ":bg");
        b.U32(r.backgroundCount);
        for (uint32_t k = 0; k < r.backgroundCount; ++k) b.U32(0);
        // The lists need not follow the order of the fields above, since each is found by its
        // label.
        b.Label(p + ":tiles");
        b.U32(r.tileCount);
        for (uint32_t k = 0; k < r.tileCount; ++k) b.U32(0);
        b.Label(p + ":views");
        WriteRecordList(b, p + ":view:", r.views, [&](const RoomViewSpec& v, const std::string&) { WriteView(b, v); });
        b.Label(p + ":insts");
        WriteRecordList(b, p + ":inst:", r.instances,
                        [&](const RoomInstanceSpec& i, const std::string&) { WriteInstance(b, i); });
        b.Label(p + ":order");
        b.U32(static_cast<uint32_t>(r.creationOrder.size()));
        for (int32_t id : r.creationOrder) b.U32(static_cast<uint32_t>(id));
        if (!r.sequences.empty()) {
            b.Label(p + ":seqs");
            b.U32(static_cast<uint32_t>(r.sequences.size()));
            for (int32_t s : r.sequences) b.U32(static_cast<uint32_t>(s));
        }
        if (hasLayers) {
            b.Label(p + ":layers");
            // The callback wins when both it and layerList are given.
            if (r.layers)
                r.layers(b, intern);
            else
                WriteRoomLayers(b, r.layerList, intern);
            // The callback may write any number of bytes, and after the last room no later Align4
            // would pad them.
            b.Align4();
        }
    }
}

void AddRoomChunk(GameWriter& writer, const std::vector<std::optional<RoomSpec>>& rooms) {
    // The rooms are captured by copy, so the callback does not depend on the caller's vector,
    // which may be a temporary.
    writer.AddChunk("ROOM", [rooms](Blob& b, const Intern& intern) { WriteRoomChunk(b, rooms, intern); });
}

void WriteTilesetChunk(Blob& b, const std::vector<std::optional<TilesetSpec>>& tilesets, const Intern& intern) {
    WriteSlotTable(b, "bgnd:", tilesets);
    for (size_t i = 0; i < tilesets.size(); ++i) {
        if (!tilesets[i]) continue;
        const TilesetSpec& t = *tilesets[i];
        const std::string p = "bgnd:" + std::to_string(i);
        intern(t.name);
        // A page entry is used as given only with exactly 11 values and a fullSize; with another
        // count, the entry is built from fullSize.
        if (t.fullSize && t.pageEntry.size() == 11) {
            b.Align4();
            b.Label(p + ":tpe");
            for (int16_t v : t.pageEntry) b.U16(static_cast<uint16_t>(v));
        } else if (t.fullSize) {
            b.Align4();
            b.Label(p + ":tpe");
            // Eight zeros, the full width and height, and a zero page make the same 11 values.
            // That is 22 bytes, so the Align4 below adds two before the record.
            for (int k = 0; k < 8; ++k) b.U16(0);
            b.U16(static_cast<uint16_t>(t.fullSize->first));
            b.U16(static_cast<uint16_t>(t.fullSize->second));
            b.U16(0);
        }
        b.Align4();
        b.Label(p);
        b.Abs("str:" + t.name);
        b.U32(t.transparent ? 1 : 0);
        b.U32(t.smooth ? 1 : 0);
        b.U32(t.preload ? 1 : 0);
        if (t.fullSize)
            b.Abs(p + ":tpe");
        else
            b.U32(0);
        b.U32(t.version);
        // Records below version 2 end with the version word.
        if (t.version < 2) continue;
        for (int32_t v : {t.tileWidth, t.tileHeight, t.hsep, t.vsep, t.borderX, t.borderY, t.columns, t.frameCount,
                          t.tileCount, t.collisionMask})
            b.U32(static_cast<uint32_t>(v));
        b.U64(static_cast<uint64_t>(t.frameLength));
        // No count of its own precedes the list; its length is implied by the tileCount and
        // frameCount written above.
        for (uint32_t f : t.frames) b.U32(f);
    }
}

void AddTilesetChunk(GameWriter& writer, const std::vector<std::optional<TilesetSpec>>& tilesets) {
    writer.AddChunk("BGND", [tilesets](Blob& b, const Intern& intern) { WriteTilesetChunk(b, tilesets, intern); });
}

}  // namespace vqgame
