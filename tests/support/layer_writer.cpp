#include "layer_writer.h"

namespace vqgame {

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
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            put(cells[i]);
            i += run;
            continue;
        }
        size_t start = i;
        size_t n = 0;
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

int g_listCounter = 0;

void Text(Blob& b, const std::optional<std::string>& t, const LayerIntern& intern) {
    if (t) intern(*t);
    b.Text(t);
}

}  // namespace

void WriteRoomLayers(Blob& b, const std::vector<LayerSpec>& layers, const LayerIntern& intern) {
    const std::string p = "layer:" + std::to_string(g_listCounter++);
    b.U32(static_cast<uint32_t>(layers.size()));
    for (size_t i = 0; i < layers.size(); ++i) b.Abs(p + ":" + std::to_string(i));
    for (size_t i = 0; i < layers.size(); ++i) {
        const LayerSpec& l = layers[i];
        const std::string lp = p + ":" + std::to_string(i);
        b.Label(lp);
        Text(b, l.name, intern);
        b.U32(static_cast<uint32_t>(l.id));
        b.U32(static_cast<uint32_t>(l.type));
        b.U32(static_cast<uint32_t>(l.depth));
        b.F32(l.x);
        b.F32(l.y);
        b.F32(l.hspeed);
        b.F32(l.vspeed);
        b.U32(l.visible ? 1 : 0);
        b.U32(l.effectEnabled ? 1 : 0);
        Text(b, l.effectType, intern);
        b.U32(static_cast<uint32_t>(l.effects.size()));
        for (const LayerEffectEntry& e : l.effects) {
            b.U32(static_cast<uint32_t>(e.kind));
            Text(b, e.name, intern);
            Text(b, e.value, intern);
        }
        switch (l.type) {
            case 1: {
                const LayerBackgroundSpec& g = l.background;
                b.U32(g.visible);
                b.U32(g.flag2);
                b.U32(static_cast<uint32_t>(g.sprite));
                b.U32(g.htiled);
                b.U32(g.vtiled);
                b.U32(g.stretch);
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
            case 3: {
                const size_t counts[5] = {l.tiles.size(), l.sprites.size(), l.sequences.size(), l.particles.size(),
                                          l.texts.size()};
                for (int k = 0; k < 5; ++k) {
                    if (counts[k] == 0)
                        b.U32(0);
                    else
                        b.Abs(lp + ":list" + std::to_string(k));
                }
                for (int k = 0; k < 5; ++k) {
                    if (counts[k] == 0) continue;
                    b.Label(lp + ":list" + std::to_string(k));
                    b.U32(static_cast<uint32_t>(counts[k]));
                    for (size_t r = 0; r < counts[k]; ++r) b.Abs(lp + ":rec" + std::to_string(k) + ":" + std::to_string(r));
                    for (size_t r = 0; r < counts[k]; ++r) {
                        b.Label(lp + ":rec" + std::to_string(k) + ":" + std::to_string(r));
                        if (k == 0) {
                            const LayerTileSpec& t = l.tiles[r];
                            for (int32_t v : {t.x, t.y, t.index, t.left, t.top, t.width, t.height, t.depth, t.id})
                                b.U32(static_cast<uint32_t>(v));
                            b.F32(t.xscale);
                            b.F32(t.yscale);
                            b.U32(t.colour);
                        } else if (k == 1) {
                            const LayerSpriteSpec& s = l.sprites[r];
                            Text(b, s.name, intern);
                            b.U32(static_cast<uint32_t>(s.sprite));
                            b.U32(static_cast<uint32_t>(s.x));
                            b.U32(static_cast<uint32_t>(s.y));
                            b.F32(s.xscale);
                            b.F32(s.yscale);
                            b.U32(s.colour);
                            b.F32(s.imageSpeed);
                            b.U32(static_cast<uint32_t>(s.speedType));
                            b.F32(s.frame);
                            b.F32(s.angle);
                        } else if (k == 2) {
                            const LayerSequenceSpec& s = l.sequences[r];
                            Text(b, s.name, intern);
                            b.U32(static_cast<uint32_t>(s.sequence));
                            b.U32(static_cast<uint32_t>(s.x));
                            b.U32(static_cast<uint32_t>(s.y));
                            b.F32(s.xscale);
                            b.F32(s.yscale);
                            b.U32(s.colour);
                            b.F32(s.speed);
                            b.U32(static_cast<uint32_t>(s.speedType));
                            b.F32(s.head);
                            b.F32(s.angle);
                        } else if (k == 3) {
                            const LayerParticleSpec& s = l.particles[r];
                            Text(b, s.name, intern);
                            b.U32(static_cast<uint32_t>(s.instanceIndex));
                            b.U32(static_cast<uint32_t>(s.asset));
                            b.U32(static_cast<uint32_t>(s.x));
                            b.U32(static_cast<uint32_t>(s.y));
                            b.F32(s.xscale);
                            b.F32(s.yscale);
                            b.U32(s.colour);
                            b.F32(s.angle);
                        } else {
                            const LayerTextSpec& s = l.texts[r];
                            Text(b, s.name, intern);
                            b.U32(static_cast<uint32_t>(s.x));
                            b.U32(static_cast<uint32_t>(s.y));
                            b.U32(static_cast<uint32_t>(s.font));
                            b.F32(s.xscale);
                            b.F32(s.yscale);
                            b.F32(s.angle);
                            b.U32(s.colour);
                            b.F32(s.xorigin);
                            b.F32(s.yorigin);
                            Text(b, s.text, intern);
                            b.U32(s.alignment);
                            for (float f : {s.charSpacing, s.lineSpacing, s.paragraphSpacing, s.frameW, s.frameH})
                                b.F32(f);
                            b.U32(s.wrap);
                            b.U32(static_cast<uint32_t>(s.wrapMode));
                            b.U32(static_cast<uint32_t>(s.origin));
                        }
                    }
                }
                break;
            }
            case 4:
                b.U32(static_cast<uint32_t>(l.tileset));
                b.U32(static_cast<uint32_t>(l.width));
                b.U32(static_cast<uint32_t>(l.height));
                b.Raw(l.cellStream.data(), l.cellStream.size());
                b.Align4();
                break;
            default: break;
        }
    }
}

}  // namespace vqgame
