/*
 * Serialises room layers into a Blob and packs tilemap cells into a run-length byte stream.
 * WriteRoomLayers writes the common fields of each layer and then a tail picked by the layer's
 * type, with texts going through the caller's intern function. An asset layer's tail starts with
 * five list offsets that are tied by label to the lists written after them. The cell encoder
 * stands apart: a tile layer's tail copies its cellStream bytes as they are, so packing has to
 * happen before the layer is written.
 */
#include "layer_writer.h"

#include "record_lists.h"

#include <initializer_list>

namespace vqgame {

// Each packet is a count byte followed by little-endian 32-bit cells. With the top bit set, one
// cell repeats (low seven bits + 1) times; otherwise the count is the number of literal cells that
// follow. For example {5, 5, 5, 7} gives 0x82, cell 5, 0x01, cell 7. There is no end marker, and
// empty input gives no bytes.
std::vector<uint8_t> EncodeTilemapCells(const std::vector<uint32_t>& cells) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    size_t i = 0;
    while (i < cells.size()) {
        size_t run = 1;
        while (i + run < cells.size() && cells[i + run] == cells[i] && run < 128) ++run;
        if (run >= 2) {
            // The stored count is one less than the run, so the limit of 128 just fits as 0xFF. A
            // run of 130 equal cells becomes 0xFF and then 0x81, each with its cell.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            put(cells[i]);
            i += run;
            continue;
        }
        size_t start = i;
        size_t n = 0;
        // Literals stop before a cell that equals its successor, leaving that pair to the run
        // branch: {1, 2, 3, 3} gives 0x02 with cells 1 and 2, then 0x81 with cell 3. The limit of
        // 127 keeps the top bit of the count clear.
        while (i < cells.size() && n < 127 && !(i + 1 < cells.size() && cells[i + 1] == cells[i])) {
            ++i;
            ++n;
        }
        if (n == 0) {  // a run starts here; take one cell literally
            ++i;
            n = 1;
        }
        out.push_back(static_cast<uint8_t>(n));
        for (size_t k = start; k < start + n; ++k) put(cells[k]);
    }
    return out;
}

namespace {

// Never reset, so each WriteRoomLayers call gets its own label prefix and the lists of two rooms
// don't share labels.
int g_listCounter = 0;

// The cast keeps the bit pattern, so -1 is written as 0xFFFFFFFF.
void I32s(Blob& b, std::initializer_list<int32_t> values) {
    for (int32_t v : values) b.U32(static_cast<uint32_t>(v));
}

// One list of an asset layer: the label, then its record list. An empty list is
// not written (the layer gives offset 0 for it).
template <typename T, typename Write>
void AssetList(Blob& b, const std::string& label, const std::vector<T>& records, Write write) {
    // Must agree with the emptiness test in WriteAssetLayer, which refers to this label only when
    // the list has records.
    if (records.empty()) return;
    b.Label(label);
    WriteRecordList(b, label + ":", records, [&](const T& r, const std::string&) { write(r); });
}

// Sprite and sequence records share one layout: name, asset, position, scale,
// colour, playback speed and its type, frame or head position, angle.
void SpriteOrSequence(Blob& b, const LayerIntern& intern, const std::optional<std::string>& name, int32_t asset,
                      int32_t x, int32_t y, float xscale, float yscale, uint32_t colour, float speed,
                      int32_t speedType, float position, float angle) {
    InternedText(b, name, intern);
    I32s(b, {asset, x, y});
    b.F32(xscale);
    b.F32(yscale);
    b.U32(colour);
    b.F32(speed);
    b.U32(static_cast<uint32_t>(speedType));
    b.F32(position);
    b.F32(angle);
}

void WriteAssetLayer(Blob& b, const LayerSpec& l, const std::string& lp, const LayerIntern& intern) {
    const bool empty[5] = {l.tiles.empty(), l.sprites.empty(), l.sequences.empty(), l.particles.empty(),
                           l.texts.empty()};
    // All five offset words come before any list, and the number k must match the ":list" label
    // used below for the same vector.
    for (int k = 0; k < 5; ++k) {
        if (empty[k])
            b.U32(0);
        else
            b.Abs(lp + ":list" + std::to_string(k));
    }
    AssetList(b, lp + ":list0", l.tiles, [&](const LayerTileSpec& t) {
        I32s(b, {t.x, t.y, t.index, t.left, t.top, t.width, t.height, t.depth, t.id});
        b.F32(t.xscale);
        b.F32(t.yscale);
        b.U32(t.colour);
    });
    AssetList(b, lp + ":list1", l.sprites, [&](const LayerSpriteSpec& s) {
        SpriteOrSequence(b, intern, s.name, s.sprite, s.x, s.y, s.xscale, s.yscale, s.colour, s.imageSpeed,
                         s.speedType, s.frame, s.angle);
    });
    AssetList(b, lp + ":list2", l.sequences, [&](const LayerSequenceSpec& s) {
        SpriteOrSequence(b, intern, s.name, s.sequence, s.x, s.y, s.xscale, s.yscale, s.colour, s.speed,
                         s.speedType, s.head, s.angle);
    });
    AssetList(b, lp + ":list3", l.particles, [&](const LayerParticleSpec& s) {
        InternedText(b, s.name, intern);
        I32s(b, {s.instanceIndex, s.asset, s.x, s.y});
        b.F32(s.xscale);
        b.F32(s.yscale);
        b.U32(s.colour);
        b.F32(s.angle);
    });
    AssetList(b, lp + ":list4", l.texts, [&](const LayerTextSpec& s) {
        InternedText(b, s.name, intern);
        I32s(b, {s.x, s.y, s.font});
        b.F32(s.xscale);
        b.F32(s.yscale);
        b.F32(s.angle);
        b.U32(s.colour);
        b.F32(s.xorigin);
        b.F32(s.yorigin);
        InternedText(b, s.text, intern);
        b.U32(s.alignment);
        for (float f : {s.charSpacing, s.lineSpacing, s.paragraphSpacing, s.frameW, s.frameH}) b.F32(f);
        b.U32(s.wrap);
        I32s(b, {s.wrapMode, s.origin});
    });
}

}  // namespace

void WriteRoomLayers(Blob& b, const std::vector<LayerSpec>& layers, const LayerIntern& intern) {
    const std::string p = "layer:" + std::to_string(g_listCounter++);
    WriteRecordList(b, p + ":", layers, [&](const LayerSpec& l, const std::string& lp) {
        InternedText(b, l.name, intern);
        I32s(b, {l.id, l.type, l.depth});
        b.F32(l.x);
        b.F32(l.y);
        b.F32(l.hspeed);
        b.F32(l.vspeed);
        b.U32(l.visible ? 1 : 0);
        b.U32(l.effectEnabled ? 1 : 0);
        InternedText(b, l.effectType, intern);
        b.U32(static_cast<uint32_t>(l.effects.size()));
        for (const LayerEffectEntry& e : l.effects) {
            b.U32(static_cast<uint32_t>(e.kind));
            InternedText(b, e.name, intern);
            InternedText(b, e.value, intern);
        }
        switch (l.type) {
            case 1: {
                const LayerBackgroundSpec& g = l.background;
                // Each flag takes a whole 32-bit word.
                for (bool flag : {g.visible, g.flag2}) b.U32(flag);
                b.U32(static_cast<uint32_t>(g.sprite));
                for (bool flag : {g.htiled, g.vtiled, g.stretch}) b.U32(flag);
                b.U32(g.colour);
                b.F32(g.imageIndex);
                b.F32(g.imageSpeed);
                b.U32(static_cast<uint32_t>(g.speedType));
                break;
            }
            case 2:
                b.U32(static_cast<uint32_t>(l.instances.size()));
                for (int32_t id : l.instances) b.U32(static_cast<uint32_t>(id));
                break;
            case 3: WriteAssetLayer(b, l, lp, intern); break;
            case 4:
                I32s(b, {l.tileset, l.width, l.height});
                b.Raw(l.cellStream.data(), l.cellStream.size());
                // The cell stream can end at any byte, so padding brings what follows back to a
                // four-byte boundary.
                b.Align4();
                break;
            // Other types end after the common fields and effects.
            default: break;
        }
    });
}

}  // namespace vqgame
