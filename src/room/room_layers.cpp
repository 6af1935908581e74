// A room's layers from its record in the game data, from another room and from
// a saved game, and the runtime data that exists while a room is current.
#include "room/room_layers.h"

#include "core/console.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/buffer.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/sequence_element_hooks.h"
#include "room/room_particles.h"
#include "room/tilesets.h"
#include "core/game_data.h"
#include "vm/error.h"
#include "core/number_parse.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Bounds-checked reads of the game data image by offset.
struct WadReader {
    // Once false it stays false and reads give 0, so callers can read several fields and test it
    // once.
    bool ok = true;
    uint32_t U32(uint64_t offset) {
        if (!ok || !WadRangeValid(offset, 4)) {
            ok = false;
            return 0;
        }
        // Copied bytewise because a record offset need not be aligned for a 32-bit read.
        uint32_t v;
        std::memcpy(&v, g_pWADBaseAddress + offset, 4);
        return v;
    }
    int32_t I32(uint64_t offset) { return static_cast<int32_t>(U32(offset)); }
    float F32(uint64_t offset) {
        // The stored bits are taken over as they are, with no numeric conversion; a failed read
        // gives 0.0.
        uint32_t v = U32(offset);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // A text offset: 0 gives null; a text that does not end inside the image fails.
    const char* Text(uint64_t offset) {
        // The returned pointer points into the game data image, so names read this way are not
        // owned by the layer or element that holds them.
        uint32_t at = U32(offset);
        if (!ok || at == 0) return nullptr;
        const char* s = WadString(at);
        if (s == nullptr) ok = false;
        return s;
    }
    // A list of `count` u32 at offset: false when it does not fit.
    bool Fits(uint64_t offset, uint64_t bytes) {
        // Checks a whole block before its fields are used. A failure is remembered in ok like a
        // failed read, so it also stops later reads.
        if (ok && !WadRangeValid(offset, bytes)) ok = false;
        return ok;
    }
};

// The top byte is alpha and the low 24 bits are the blend colour: 0x80FF0000 gives blend 0xFF0000
// and alpha 128 / 255, about 0.5.
void SplitColour(uint32_t colour, uint32_t& blend, float& alpha) {
    blend = colour & 0xFFFFFF;
    alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// A number written as text in a layer record. A text that is no number fails
// the room's layers with a console line; a script error raised from here would
// leave the load half done.
bool TextToNumber(const char* typeName, const char* param, const char* text, double* out) {
    *out = 0.0;
    if (tryParseDouble(text, out)) return true;
    dbg_csol->Output("Layer effect %s: parameter \"%s\" has the value \"%s\", which is not a number\n",
                     typeName != nullptr ? typeName : "", param != nullptr ? param : "", text != nullptr ? text : "");
    return false;
}

// Effect parameters of a layer record: two passes over the P entries.
CLayerEffectInfo* BuildEffectInfo(WadReader& r, const char* typeName, uint64_t entries, int32_t count) {
    // Used by both passes, so they agree on which entries count. It refuses a zero offset, a text
    // that does not end inside the image and a text naming a .png or .jpg file.
    auto accepted = [&](int32_t i) {
        uint32_t valueOffset = r.U32(entries + 12ull * i + 8);
        if (valueOffset == 0) return false;
        const char* text = WadString(valueOffset);
        return text != nullptr && std::strstr(text, ".png") == nullptr && std::strstr(text, ".jpg") == nullptr;
    };
    auto* info = new CLayerEffectInfo();
    info->m_pEffectName = CopyLayerText(typeName);
    std::vector<uint32_t> names;  // distinct name offsets in order of first appearance
    for (int32_t i = 0; i < count && r.ok; ++i) {
        if (!accepted(i)) continue;
        uint32_t name = r.U32(entries + 12ull * i + 4);
        bool seen = false;
        // Names are compared by offset, not by their letters, so entries belong to one parameter
        // when they share the same name offset.
        for (uint32_t n : names) seen = seen || n == name;
        if (!seen) names.push_back(name);
    }
    info->m_numParams = static_cast<int32_t>(names.size());
    if (!names.empty())
        info->m_pParams = static_cast<CLayerEffectParam*>(
            MemoryManager::Alloc(sizeof(CLayerEffectParam) * names.size(), kLayerPoolSource, __LINE__, true));
    for (int32_t i = 0; i < count && r.ok; ++i) {
        if (!accepted(i)) continue;
        int32_t kind = r.I32(entries + 12ull * i);
        uint32_t name = r.U32(entries + 12ull * i + 4);
        const char* value = WadString(r.U32(entries + 12ull * i + 8));
        // The search needs no end test: the first pass put the name of each accepted entry into
        // the list.
        size_t slot = 0;
        while (names[slot] != name) ++slot;
        CLayerEffectParam& p = info->m_pParams[slot];
        // Kinds 0 and 1 both store floats, so plain numbers and colours can follow each other in
        // one parameter; kind 2 stores text.
        const int32_t type = kind == 2 ? CLayerEffectParam::kText : CLayerEffectParam::kFloat;
        // A null name marks a slot that no value has reached yet, which relies on the array
        // starting out zeroed.
        if (p.m_pName == nullptr) {
            const char* nameText = WadString(name);
            p.m_pName = CopyLayerText(nameText != nullptr ? nameText : "");
            p.m_type = type;
        } else if (p.m_type != type) {
            // A parameter holds either texts or numbers: its first value decides,
            // and a value of the other kind is not stored.
            dbg_csol->Output("Layer effect %s: parameter \"%s\" mixes text and number values; a %s value is ignored\n",
                             typeName != nullptr ? typeName : "", p.m_pName, type == CLayerEffectParam::kText ? "text" : "number");
            continue;
        }
        if (kind == 0) {
            double d;
            if (!TextToNumber(typeName, p.m_pName, value, &d)) {
                // Stops the load of the room's layers: BuildRoomLayers sees the flag and returns
                // false.
                r.ok = false;
                break;
            }
            info->AppendFloat(p, static_cast<float>(d));
        } else if (kind == 1) {
            // Stays 0 when the value does not start with '#', and then four zeros are appended.
            uint32_t rgba = 0;
            if (value[0] == '#') {
                char buffer[16];
                // The '#' becomes "0x" so that the number parser reads hexadecimal: "#FF0000FF"
                // turns into "0xFF0000FF".
                std::snprintf(buffer, sizeof buffer, "0x%s", value + 1);
                double d;
                if (!TextToNumber(typeName, p.m_pName, buffer, &d)) {
                    r.ok = false;
                    break;
                }
                // Goes through 64 bits because 0xFF0000FF is above the largest signed 32-bit
                // value.
                rgba = static_cast<uint32_t>(TruncToInt64Saturated(d));
            }
            // Lowest byte first, each scaled to 0..1: 0xFF0000FF appends 1, 0, 0, 1.
            for (int b = 0; b < 4; ++b) info->AppendFloat(p, static_cast<float>((rgba >> (8 * b)) & 0xFF) / 255.0f);
        } else if (kind == 2) {
            info->AppendText(p, value);
        }
    }
    // The default for a layer that carries an effect; BuildRoomLayers sets it to false for layers
    // of type 6.
    info->m_bSingleLayerOnly = true;
    return info;
}

// Reads a counted list of record offsets; calls fn(recordOffset) for each non-zero one.
template <typename F>
bool ForEachRecord(WadReader& r, uint32_t listOffset, uint32_t recordBytes, F fn) {
    // Offset 0 stands for an absent list and counts as success. The offset table is checked as a
    // whole, then each record for its fixed size, so fn can read its fields without further
    // checks.
    if (listOffset == 0) return true;
    uint32_t n = r.U32(listOffset);
    // Multiplied in 64 bits, so a huge count cannot wrap round to a small size and pass the check.
    if (!r.Fits(listOffset + 4ull, 4ull * n)) return false;
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        uint32_t rec = r.U32(listOffset + 4ull + 4ull * i);
        if (rec == 0) continue;
        if (!r.Fits(rec, recordBytes)) return false;
        fn(rec);
    }
    return r.ok;
}

// The fields that sprite and sequence element records (44 bytes) keep in the
// same places: name, position, scale, colour and angle.
template <typename Element>
void ReadPlacedImage(WadReader& r, uint64_t s, Element* e) {
    // Offset 4 holds the sprite or sequence index and offsets 28 to 36 the playback fields; the
    // callers read these, as the two element types name them differently. Positions are stored as
    // integers and scales as floats.
    e->m_pName = r.Text(s);
    e->m_x = static_cast<float>(r.I32(s + 8));
    e->m_y = static_cast<float>(r.I32(s + 12));
    e->m_imageScaleX = r.F32(s + 16);
    e->m_imageScaleY = r.F32(s + 20);
    SplitColour(r.U32(s + 24), e->m_imageBlend, e->m_imageAlpha);
    e->m_imageAngle = r.F32(s + 40);
}

}  // namespace

// ---- run-length tile streams ----

int64_t DecodeTilemapCells(const uint8_t* data, uint64_t available, uint32_t* cells, int64_t maxCells) {
    // A control byte with the top bit set repeats the next value (low 7 bits) + 1 times; otherwise
    // that many separate values follow. The bytes 0x82, A, 0x02, B, C give A A A B C. Returns the
    // number of cells written, which is less than maxCells when the data ends early.
    uint64_t at = 0;
    int64_t produced = 0;
    while (produced < maxCells && at < available) {
        uint8_t c = data[at++];
        if ((c & 0x80) != 0) {
            // A run without its four value bytes ends the decoding, and the cells before it are
            // kept.
            if (available - at < 4) break;
            uint32_t v;
            std::memcpy(&v, data + at, 4);
            at += 4;
            int64_t run = (c & 0x7F) + 1;
            for (int64_t k = 0; k < run && produced < maxCells; ++k) cells[produced++] = v;
        } else {
            for (int k = 0; k < c; ++k) {
                if (available - at < 4) return produced;
                // Once the output is full the remaining values of the group are stepped over, not
                // written.
                if (produced < maxCells) std::memcpy(&cells[produced++], data + at, 4);
                at += 4;
            }
        }
    }
    return produced;
}

// Walks the stream as DecodeTilemapCells does, but counts bytes instead of writing cells. The
// example 0x82, A, 0x02, B, C takes 5 + 9 = 14 bytes for 5 cells. Returns 0 if the data ends
// before cellCount is reached, and also when cellCount is 0 or less.
uint64_t TilemapStreamLength(const uint8_t* data, uint64_t available, int64_t cellCount) {
    uint64_t at = 0;
    int64_t produced = 0;
    while (produced < cellCount) {
        if (at >= available) return 0;
        uint8_t c = data[at++];
        uint64_t bytes = (c & 0x80) != 0 ? 4 : 4ull * c;
        // The comparison subtracts from available instead of adding to the position, so it cannot
        // overflow.
        if (available - at < bytes) return 0;
        at += bytes;
        produced += (c & 0x80) != 0 ? (c & 0x7F) + 1 : c;
    }
    return at;
}

// Gives the tile index of a cell with the other bits masked off: the global mask, the map's own
// mask and the index mask must all let a bit through. A null map, a missing tileset or an index
// past its tile count gives 0.
uint32_t TilemapCellTile(const CLayerTilemapElement* tilemap, uint32_t cell) {
    if (tilemap == nullptr) return 0;
    uint32_t index = cell & CLayerManager::m_TiledataMask & tilemap->m_tiledataMask & kTileIndexMask;
    const CTileset* tileset = Tileset_Data(tilemap->m_backgroundIndex);
    // A negative tile count is treated as 0; cast directly it would become a huge unsigned limit
    // and let each index pass.
    if (tileset == nullptr || index >= static_cast<uint32_t>(tileset->tileCount < 0 ? 0 : tileset->tileCount))
        return 0;
    return index;
}

// ---- building from the room record ----

bool CLayerManager::BuildRoomLayers(CRoom* room, uint32_t listOffset) {
    // A layer record is 48 fixed bytes, then 12 bytes per effect parameter, then data that depends
    // on the type. A false result can leave layers already linked into the room, including the one
    // that failed, so the caller still has to clean the room up.
    if (room == nullptr || listOffset == 0) return true;
    if (!m_bInitialised) Init();
    WadReader r;
    uint32_t count = r.U32(listOffset);
    if (!r.Fits(listOffset + 4ull, 4ull * count)) return false;
    for (uint32_t li = 0; li < count; ++li) {
        uint32_t rec = r.U32(listOffset + 4ull + 4ull * li);
        if (rec == 0) continue;
        if (!r.Fits(rec, 48)) return false;
        CLayer* layer = GetNewLayer();
        layer->m_pName = r.Text(rec + 0);
        layer->m_id = r.I32(rec + 4);
        int32_t type = r.I32(rec + 8);
        layer->m_depth = r.I32(rec + 12);
        layer->m_xoffset = r.F32(rec + 16);
        layer->m_yoffset = r.F32(rec + 20);
        layer->m_hspeed = r.F32(rec + 24);
        layer->m_vspeed = r.F32(rec + 28);
        layer->m_visible = r.U32(rec + 32) != 0;
        // Both flags start equal, from the same field.
        layer->m_effectEnabled = layer->m_effectToBeEnabled = r.U32(rec + 36) != 0;
        const char* effectType = r.Text(rec + 40);
        uint32_t params = r.U32(rec + 44);
        uint64_t entries = rec + 48ull;
        // The layer is not linked to the room yet, so it has to be freed here. After the insertion
        // below, failures simply return and leave it to the room.
        if (!r.ok || !r.Fits(entries, 12ull * params)) {
            FreeLayer(layer);
            return false;
        }
        // A bad parameter only sets r.ok here; the layer is still linked, and a later check turns
        // the flag into a failed load.
        if (effectType != nullptr)
            layer->m_pEffectInfo = BuildEffectInfo(r, effectType, entries, static_cast<int32_t>(params));
        uint64_t data = entries + 12ull * params;

        // Element ids are handed out by a running counter, not read from the record. The id is set
        // before the element is added, because the room looks elements up by it.
        auto add = [&](CLayerElementBase* e) {
            e->m_id = m_CurrentElementID++;
            AddElementToLayer(room, layer, e, false);
        };
        // The element maps and the list are filled before the layer is linked, so a
        // failure below must unlink what was added: link the layer first.
        InsertLayerIntoActiveList(room, layer);
        // Keeps the highest layer id met so far.
        if (layer->m_id > m_LayerIDWatermark) m_LayerIDWatermark = layer->m_id;

        switch (type) {
            case 1: {
                if (!r.Fits(data, 40)) return false;
                auto* e = GetNewBackgroundElement();
                auto* bg = new CBackGM();
                bg->visible = r.U32(data) != 0;
                bg->flag2 = r.U32(data + 4) != 0;
                bg->index = r.I32(data + 8);
                bg->htiled = r.U32(data + 12) != 0;
                bg->vtiled = r.U32(data + 16) != 0;
                bg->stretch = r.U32(data + 20) != 0;
                SplitColour(r.U32(data + 24), bg->blend, bg->alpha);
                bg->imageIndex = r.F32(data + 28);
                bg->imageSpeed = r.F32(data + 32);
                bg->speedType = r.I32(data + 36);
                // The record has no scale for a background, so it starts at 1.
                bg->xscale = bg->yscale = 1.0f;
                // The element holds the background data from here on.
                e->m_pBackground = bg;
                e->m_pName = layer->m_pName;
                add(e);
                break;
            }
            // The record gives instance ids only. BuildInstanceElementRuntimeData connects them to
            // live instances once the room is current.
            case 2: {
                uint32_t n = r.U32(data);
                // The count was read just before and is not trusted until the whole id list is
                // known to fit.
                if (!r.Fits(data + 4, 4ull * n)) return false;
                for (uint32_t i = 0; i < n; ++i) {
                    auto* e = GetNewInstanceElement();
                    e->m_instanceID = r.I32(data + 4 + 4ull * i);
                    add(e);
                }
                break;
            }
            case 3: {
                if (!r.Fits(data, 20)) return false;
                // Offsets of five lists in fixed order: tiles, sprites, sequences, particle
                // systems, texts. Each offset may be 0 for an empty list.
                uint32_t lists[5];
                for (int i = 0; i < 5; ++i) lists[i] = r.U32(data + 4ull * i);
                bool ok = ForEachRecord(r, lists[0], 48, [&](uint64_t t) {
                    auto* e = GetNewTileElement();
                    e->m_x = static_cast<float>(r.I32(t));
                    e->m_y = static_cast<float>(r.I32(t + 4));
                    e->m_index = r.I32(t + 8);
                    e->m_xo = r.I32(t + 12);
                    e->m_yo = r.I32(t + 16);
                    e->m_w = r.I32(t + 20);
                    e->m_h = r.I32(t + 24);
                    e->m_xscale = r.F32(t + 36);
                    e->m_yscale = r.F32(t + 40);
                    SplitColour(r.U32(t + 44), e->m_blend, e->m_alpha);
                    e->m_tileVisible = true;
                    e->m_angle = 0.0f;
                    add(e);
                });
                // The && chain stops at the first list that fails, so later lists are not read
                // from damaged data.
                ok = ok && ForEachRecord(r, lists[1], 44, [&](uint64_t s) {
                    auto* e = GetNewSpriteElement();
                    ReadPlacedImage(r, s, e);
                    e->m_spriteIndex = r.I32(s + 4);
                    e->m_imageSpeed = r.F32(s + 28);
                    e->m_speedType = r.I32(s + 32);
                    // The starting frame also sets the sequence position, so both begin at the
                    // same place.
                    e->m_imageIndex = e->m_sequencePos = r.F32(s + 36);
                    add(e);
                });
                ok = ok && ForEachRecord(r, lists[2], 44, [&](uint64_t s) {
                    auto* e = GetNewSequenceElement();
                    ReadPlacedImage(r, s, e);
                    e->m_sequenceIndex = r.I32(s + 4);
                    e->m_playbackSpeed = r.F32(s + 28);
                    e->m_playbackSpeedType = r.I32(s + 32);
                    e->m_headPosition = r.F32(s + 36);
                    add(e);
                });
                ok = ok && ForEachRecord(r, lists[3], 36, [&](uint64_t s) {
                    auto* e = GetNewParticleElement();
                    e->m_pName = r.Text(s);
                    e->m_systemID = r.I32(s + 4);
                    e->m_ps = r.I32(s + 8);
                    e->m_x = static_cast<float>(r.I32(s + 12));
                    e->m_y = static_cast<float>(r.I32(s + 16));
                    e->m_xscale = r.F32(s + 20);
                    e->m_yscale = r.F32(s + 24);
                    SplitColour(r.U32(s + 28), e->m_blend, e->m_alpha);
                    e->m_angle = r.F32(s + 32);
                    add(e);
                });
                ok = ok && ForEachRecord(r, lists[4], 80, [&](uint64_t s) {
                    auto* e = GetNewTextElement();
                    e->m_pName = r.Text(s);
                    e->m_x = static_cast<float>(r.I32(s + 4));
                    e->m_y = static_cast<float>(r.I32(s + 8));
                    e->m_fontIndex = r.I32(s + 12);
                    e->m_xscale = r.F32(s + 16);
                    e->m_yscale = r.F32(s + 20);
                    e->m_angle = r.F32(s + 24);
                    SplitColour(r.U32(s + 28), e->m_blend, e->m_alpha);
                    e->m_xorigin = r.F32(s + 32);
                    e->m_yorigin = r.F32(s + 36);
                    e->m_pText = r.Text(s + 40);
                    // Four settings are packed into one word, lowest byte first: 0x00000201 gives
                    // horizontal alignment 1 and vertical alignment 2.
                    uint32_t align = r.U32(s + 44);
                    e->m_halign = static_cast<uint8_t>(align);
                    e->m_valign = static_cast<uint8_t>(align >> 8);
                    e->m_alignExtra[0] = static_cast<uint8_t>(align >> 16);
                    e->m_alignExtra[1] = static_cast<uint8_t>(align >> 24);
                    e->m_charSpacing = r.F32(s + 48);
                    e->m_lineSpacing = r.F32(s + 52);
                    e->m_paragraphSpacing = r.F32(s + 56);
                    e->m_frameW = r.F32(s + 60);
                    e->m_frameH = r.F32(s + 64);
                    e->m_wrap = r.U32(s + 68) != 0;
                    e->m_wrapMode = r.I32(s + 72);
                    e->m_origin = r.I32(s + 76);
                    add(e);
                });
                if (!ok || !r.ok) return false;
                break;
            }
            case 4: {
                if (!r.Fits(data, 12)) return false;
                int32_t tileset = r.I32(data);
                int32_t w = r.I32(data + 4);
                int32_t h = r.I32(data + 8);
                // A map without a tileset makes no element, and the layer stays in the room empty.
                if (tileset < 0) break;
                if (w < 0 || h < 0) return false;
                // Multiplied in 64 bits, since two large 32-bit sizes would overflow an int.
                const int64_t cells = static_cast<int64_t>(w) * static_cast<int64_t>(h);
                const uint64_t cellsAt = data + 12;
                // Ensures that the start lies inside the image, so the subtraction on the next
                // line cannot wrap below zero.
                if (!WadRangeValid(cellsAt, 0)) return false;
                const uint64_t available = g_nWADFileLength - cellsAt;
                // A stream cannot yield more than 128 cells per 5 bytes: sizes beyond
                // what the rest of the image could encode are damaged data.
                if (cells > static_cast<int64_t>(available / 5 + 1) * 128) return false;
                auto* e = GetNewTilemapElement();
                e->m_backgroundIndex = tileset;
                e->m_mapWidth = w;
                e->m_mapHeight = h;
                e->m_pName = layer->m_pName;
                // Points at the encoded stream inside the image, not at one value per cell. Code
                // that reads cells must first test MemoryInWad and decode, as CopyElement does,
                // and must not free this pointer.
                e->m_pTiles = reinterpret_cast<uint32_t*>(g_pWADBaseAddress + cellsAt);
                add(e);
                break;
            }
            case 6:
                if (layer->m_pEffectInfo != nullptr) layer->m_pEffectInfo->m_bSingleLayerOnly = false;
                break;
            default: break;
        }
        // Catches failures that were only noted in the reader, such as a bad effect parameter on a
        // layer type without data of its own.
        if (!r.ok) return false;
    }
    return r.ok;
}

// ---- runtime data ----

void CLayerManager::EnsureScriptInstance(const CLayer* layer) {
    // Creates the shared script instance as soon as one layer has a usable begin or end script.
    // ExecuteLayerScript can also create it later; whichever comes first wins.
    if (layer == nullptr || m_pScriptInstance != nullptr) return;
    // Says whether a value can name a script: a script reference object or a number that is not
    // negative. An index of -1 therefore asks for no instance.
    auto wants = [](const RValue& v) {
        uint32_t k = KindOf(v);
        if (k == VALUE_OBJECT) return v.pObj != nullptr && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
        if (k == VALUE_REAL) return v.val >= 0;
        if (k == VALUE_INT32) return v.v32 >= 0;
        if (k == VALUE_INT64) return v.v64 >= 0;
        if (k == VALUE_BOOL) return true;  // as a script index: 0 or 1
        if (k == VALUE_REF) return RefIndexOf(v.v64) >= 0;
        return false;
    };
    if (!wants(layer->m_beginScript) && !wants(layer->m_endScript)) return;
    m_pScriptInstance = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
}

void CLayerManager::BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element) {
    // The flag makes a second call harmless. An instance element whose instance is not found
    // leaves it false, so a later call tries again.
    if (room == nullptr || layer == nullptr || element == nullptr || element->m_bRuntimeDataInitialised) return;
    switch (element->Kind()) {
        case eLayerElementType_Instance:
            BuildInstanceElementRuntimeData(room, layer, static_cast<CLayerInstanceElement*>(element));
            break;
        case eLayerElementType_OldTilemap:
            BuildOldTilemapElementRuntimeData(room, layer, static_cast<CLayerOldTilemapElement*>(element));
            break;
        case eLayerElementType_Sequence:
            BuildSequenceElementRuntimeData(room, layer, static_cast<CLayerSequenceElement*>(element));
            break;
        case eLayerElementType_ParticleSystem:
            BuildParticleElementRuntimeData(room, layer, static_cast<CLayerParticleElement*>(element));
            break;
        // The remaining kinds have nothing to build and are just marked as done.
        default: element->m_bRuntimeDataInitialised = true; break;
    }
}

// Ties the element to its live instance and the instance to the layer. An instance belongs to one
// element at a time, so an older element for it is removed first.
void CLayerManager::BuildInstanceElementRuntimeData(CRoom* room, CLayer* layer, CLayerInstanceElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr || element->m_instanceID < 0) return;
    CInstance* inst = CInstance::ms_ID2Instance.Find(element->m_instanceID);
    if (inst == nullptr) return;
    if (inst->m_nLayerID != -1 && (inst->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0) {
        CLayerInstanceElement** found = room->m_InstanceElementLookup.Find(inst->m_ID);
        if (found != nullptr && *found != element && (*found)->m_pLayer != nullptr) {
            CLayerInstanceElement* old = *found;
            // The old element leaves the id lookup, the cached last result and its layer's list
            // before it is freed; a pointer left in one of them would dangle.
            room->m_ElementLookup.Delete(old->m_id);
            if (room->m_pLastElementLookup == old) room->m_pLastElementLookup = nullptr;
            old->m_pLayer->m_elements.Unlink(old);
            FreeElement(old);
        }
    }
    room->m_InstanceElementLookup.Insert(inst->m_ID, element);
    element->m_pInstance = inst;
    inst->m_nLayerID = layer->m_id;
    // Cleared first because the instance may come from a layer of another type. Type 1 then sets
    // neither flag, type 4 sets both, and other types set just INSTANCE_FLAG_UI_LAYER.
    inst->m_Instflags &= ~(INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
    if (layer->m_type != 1) inst->m_Instflags |= INSTANCE_FLAG_UI_LAYER;
    if (layer->m_type == 4) inst->m_Instflags |= INSTANCE_FLAG_UI_LAYER_KIND4;
    inst->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
    element->m_bRuntimeDataInitialised = true;
}

CIntrusiveList<CTileBlock> CLayerManager::GetTilesFromPool(int32_t n) {
    CIntrusiveList<CTileBlock> blocks;
    if (n <= 0) return blocks;
    if (!m_bInitialised) Init();
    // Rounds up to whole blocks: kTiles tiles need one block, kTiles + 1 need two. Zero or a
    // negative count returned an empty list above.
    int32_t count = (n + CTileBlock::kTiles - 1) / CTileBlock::kTiles;
    for (int32_t i = 0; i < count; ++i) blocks.Append(m_TilePool.Take());
    return blocks;
}

// Converts the legacy tile records into pooled blocks of runtime tiles. An element without records
// gets no blocks but is still marked as built.
void CLayerManager::BuildOldTilemapElementRuntimeData(CRoom* room, CLayer* layer, CLayerOldTilemapElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    int32_t n = element->m_pTiles != nullptr ? element->m_pTiles->count : 0;
    CIntrusiveList<CTileBlock> blocks = GetTilesFromPool(n);
    CTileBlock* block = blocks.m_pFirst;
    for (int32_t i = 0; i < n && block != nullptr; ++i) {
        // Moves on at each multiple of kTiles: tile kTiles goes into slot 0 of the second block.
        if (i > 0 && i % CTileBlock::kTiles == 0) block = block->m_pNext;
        const CLegacyTile& t = *element->m_pTiles->tiles[i];
        CRuntimeTile& rt = block->tiles[i % CTileBlock::kTiles];
        rt.x = static_cast<float>(t.x);
        rt.y = static_cast<float>(t.y);
        rt.index = t.index;
        rt.left = t.left;
        rt.top = t.top;
        rt.width = t.width;
        rt.height = t.height;
        rt.depth = static_cast<float>(t.depth);
        rt.id = t.id;
        rt.xscale = t.xscale;
        rt.yscale = t.yscale;
        SplitColour(t.colour, rt.blend, rt.alpha);
        rt.visible = true;
        ++block->count;
    }
    // A block can be linked in one list only, so it leaves the local list before it joins the
    // element's. Appending from the front keeps the tile order.
    while (CTileBlock* b = blocks.m_pFirst) {
        blocks.Unlink(b);
        element->m_Blocks.Append(b);
    }
    element->m_bRuntimeDataInitialised = true;
}

void CLayerManager::BuildSequenceElementRuntimeData(CRoom* room, CLayer* layer, CLayerSequenceElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    // The work is done by an installed hook. Without one, or when it fails, a warning is printed
    // and the element does not join the room's sequence list.
    if (g_pfnSequenceElementBuild == nullptr || !g_pfnSequenceElementBuild(room, layer, element)) {
        ZZWarning("Couldn't create new sequence instance for layer element\n");
        return;
    }
    // The room's list of sequence elements, which the per-step update walks.
    room->AddSeqInstance(element->m_id);
}

// Works in four steps whose order matters: build each element, hand the known instances to
// AddInstance, drop instance elements that found no instance, and move deactivated instances to
// the end of type 1 layers. Dropping before building would remove each element that is still
// waiting for its instance.
void CLayerManager::BuildRoomLayerRuntimeData(CRoom* room) {
    if (room == nullptr) return;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr;) {
            CLayerElementBase* next = e->m_pNext;
            BuildElementRuntimeData(room, l, e);
            e = next;
        }
    std::vector<CInstance*> instances;
    // The instances are gathered into a vector first, so the loop does not walk the id map while
    // AddInstance runs.
    CInstance::ms_ID2Instance.CollectInstances(instances);
    for (CInstance* inst : instances) AddInstance(room, inst);
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr;) {
        CLayer* nextLayer = l->m_pNext;
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr;) {
            CLayerElementBase* next = e->m_pNext;
            if (e->Kind() == eLayerElementType_Instance && static_cast<CLayerInstanceElement*>(e)->m_pInstance == nullptr) {
                CLayer* owner = nullptr;
                // The id lookup decides which layer owns the element, and the layer being walked
                // is the fallback.
                CLayerElementBase** found = room->m_ElementLookup.Find(e->m_id);
                if (found != nullptr) owner = (*found)->m_pLayer;
                if (owner == nullptr) owner = l;
                RemoveElement(room, owner, e, false, true);
                // A layer made at run time goes away with its last element; layers that are not
                // dynamic stay even when empty.
                if (owner->m_dynamic && owner->m_elements.m_Count == 0) {
                    // The saved next pointer must not refer to the layer about to be removed, so
                    // it moves one further.
                    if (owner == nextLayer) nextLayer = owner->m_pNext;
                    bool current = owner == l;
                    RemoveLayer(room, owner->m_id);
                    // The current layer no longer exists, so its element list must not be touched
                    // again; the outer loop goes on with nextLayer.
                    if (current) break;
                }
            }
            e = next;
        }
        l = nextLayer;
    }
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        // LayerEvents stops at the first deactivated instance on type 1 layers, which is correct
        // only with the order made here.
        if (l->m_type != 1) continue;
        CLayerElementBase* e = l->m_elements.m_pLast;
        int32_t visits = l->m_elements.m_Count;
        while (e != nullptr && visits-- > 0) {
            // Read before the element moves. Walking backwards, A B C D with B and D deactivated
            // becomes A C D B: active instances keep their order, and the visit count bounds the
            // loop.
            CLayerElementBase* prev = e->m_pPrev;
            if (e->Kind() == eLayerElementType_Instance) {
                CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                if (inst != nullptr && (inst->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0) {
                    l->m_elements.Unlink(e);
                    l->m_elements.Append(e);
                }
            }
            e = prev;
        }
    }
}

// Undoes BuildElementRuntimeData and clears the flag, so the element can be built again. Elements
// that were never built are left alone.
void CLayerManager::CleanElementRuntimeData(CRoom* room, CLayerElementBase* element) {
    if (element == nullptr || !element->m_bRuntimeDataInitialised) return;
    switch (element->Kind()) {
        case eLayerElementType_Sequence:
            // Leaves the room's update list before the hook cleans the element, so the list does
            // not name a sequence already taken down.
            if (room != nullptr) room->RemoveSeqInstance(element->m_id);
            if (g_pfnSequenceElementClean != nullptr)
                g_pfnSequenceElementClean(static_cast<CLayerSequenceElement*>(element));
            break;
        case eLayerElementType_OldTilemap: {
            auto* ot = static_cast<CLayerOldTilemapElement*>(element);
            while (CTileBlock* b = ot->m_Blocks.m_pFirst) {
                // Unlinked before it goes back, since the pool takes the block over and the
                // element must not keep a link to it.
                ot->m_Blocks.Unlink(b);
                m_TilePool.Return(b);
            }
            break;
        }
        case eLayerElementType_Instance: {
            auto* ie = static_cast<CLayerInstanceElement*>(element);
            // Looked up by id instead of through m_pInstance, so an instance that is already gone
            // is simply not found.
            CInstance* inst = CInstance::ms_ID2Instance.Find(ie->m_instanceID);
            if (inst != nullptr) {
                inst->m_nLayerID = -1;
                inst->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
            }
            ie->m_pInstance = nullptr;
            break;
        }
        default: break;
    }
    element->m_bRuntimeDataInitialised = false;
}

void CLayerManager::CleanRoomLayerRuntimeData(CRoom* room) {
    if (room == nullptr) return;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        // Layers of other types keep their runtime data here.
        if (l->m_type != 1) continue;
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
            CleanElementRuntimeData(room, e);
    }
    // Comes after the loop; the next layer with a script makes a new instance.
    DestroyScriptInstance();
}

// ---- copying a room's layers ----

namespace {

// Takes over the data part of `src` (an element of the same type as the fresh `d`).
template <typename Data, typename E>
E* CopyElementData(E* d, const CLayerElementBase* src) {
    // Assigns just the Data part of the element, so the id and list links of the fresh element are
    // not overwritten with those of the source.
    static_cast<Data&>(*d) = static_cast<const Data&>(*static_cast<const E*>(src));
    return d;
}

// Makes an unlinked copy without id or layer, which DuplicateRoomLayers fills in. Null means that
// there is nothing to copy or the kind is not handled, and the caller skips the element.
CLayerElementBase* CopyElement(const CLayerElementBase* src) {
    switch (src->Kind()) {
        case eLayerElementType_Background: {
            auto* s = static_cast<const CLayerBackgroundElement*>(src);
            if (s->m_pBackground == nullptr) return nullptr;
            auto* d = CLayerManager::GetNewBackgroundElement();
            // A copy of its own, so changing one room's background does not change the other's.
            d->m_pBackground = new CBackGM(*s->m_pBackground);
            return d;
        }
        case eLayerElementType_Instance: {
            auto* d = CLayerManager::GetNewInstanceElement();
            // Only the id is taken; the live instance is bound when runtime data is built for the
            // copy.
            d->m_instanceID = static_cast<const CLayerInstanceElement*>(src)->m_instanceID;
            return d;
        }
        case eLayerElementType_OldTilemap: {
            auto* s = static_cast<const CLayerOldTilemapElement*>(src);
            if (s->m_pTiles == nullptr && s->m_Blocks.m_Count == 0) return nullptr;
            auto* d = CLayerManager::GetNewOldTilemapElement();
            if (s->m_pTiles != nullptr) {
                int32_t n = s->m_pTiles->count < 0 ? 0 : s->m_pTiles->count;
                // One allocation holds the header, the pointer table and the records. For n = 3
                // that is the header, 3 pointers, then 3 records.
                size_t bytes = sizeof(CLegacyTileArray) + sizeof(CLegacyTile*) * n + sizeof(CLegacyTile) * n;
                auto* a = static_cast<CLegacyTileArray*>(MemoryManager::Alloc(bytes, kLayerPoolSource, __LINE__, true));
                a->count = n;
                a->tiles = reinterpret_cast<CLegacyTile**>(a + 1);
                auto* records = reinterpret_cast<CLegacyTile*>(a->tiles + n);
                for (int32_t i = 0; i < n; ++i) {
                    records[i] = *s->m_pTiles->tiles[i];
                    // Points into the new block; copying the source pointers would tie the copy to
                    // the source's memory.
                    a->tiles[i] = &records[i];
                }
                d->m_pTiles = a;
            }
            d->m_numTiles = s->m_numTiles;
            for (const CTileBlock* b = s->m_Blocks.m_pFirst; b != nullptr; b = b->m_pNext) {
                CTileBlock* nb = CLayerManager::m_TilePool.Take();
                for (int i = 0; i < CTileBlock::kTiles; ++i) nb->tiles[i] = b->tiles[i];
                nb->count = b->count;
                d->m_Blocks.Append(nb);
            }
            // The blocks already hold the tiles. Without the mark BuildElementRuntimeData would
            // append them a second time from the records.
            if (d->m_Blocks.m_Count > 0) d->m_bRuntimeDataInitialised = true;
            return d;
        }
        case eLayerElementType_Sprite: {
            auto* d = CopyElementData<CSpriteElementData>(CLayerManager::GetNewSpriteElement(), src);
            // The copy starts its sequence at the image index, not at the source's current
            // position.
            d->m_sequencePos = d->m_imageIndex;
            return d;
        }
        case eLayerElementType_Tilemap: {
            auto* s = static_cast<const CLayerTilemapElement*>(src);
            auto* d = CLayerManager::GetNewTilemapElement();
            d->m_backgroundIndex = s->m_backgroundIndex;
            d->m_x = s->m_x;
            d->m_y = s->m_y;
            d->m_mapWidth = s->m_mapWidth;
            d->m_mapHeight = s->m_mapHeight;
            d->m_animationFrame = s->m_animationFrame;
            const int64_t cells = static_cast<int64_t>(s->m_mapWidth) * s->m_mapHeight;
            if (cells > 0) {
                d->m_pTiles = static_cast<uint32_t*>(
                    MemoryManager::Alloc(sizeof(uint32_t) * static_cast<size_t>(cells), kLayerPoolSource, __LINE__, true));
                // Cells inside the image are an encoded stream and must be decoded; cells
                // elsewhere are already one value each and are copied directly. Either way the
                // copy ends up with a plain array of its own.
                if (s->m_pTiles != nullptr && MemoryInWad(s->m_pTiles)) {
                    const auto* at = reinterpret_cast<const uint8_t*>(s->m_pTiles);
                    uint64_t available = static_cast<uint64_t>(g_pWADEndAddress - at);
                    int64_t got = DecodeTilemapCells(at, available, d->m_pTiles, cells);
                    // A short stream is reported, but the copy is kept with the cells that were
                    // decoded.
                    if (got != cells)
                        rel_csol->Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int>(got),
                                         static_cast<int>(cells), static_cast<int>(cells - got));
                } else if (s->m_pTiles != nullptr) {
                    std::memcpy(d->m_pTiles, s->m_pTiles, sizeof(uint32_t) * static_cast<size_t>(cells));
                }
            }
            return d;
        }
        case eLayerElementType_ParticleSystem:
            return CopyElementData<CParticleElementData>(CLayerManager::GetNewParticleElement(), src);
        case eLayerElementType_Tile:
            return CopyElementData<CTileElementData>(CLayerManager::GetNewTileElement(), src);
        case eLayerElementType_Sequence:
            return CopyElementData<CSequenceElementData>(CLayerManager::GetNewSequenceElement(), src);
        case eLayerElementType_Text: {
            auto* d = CopyElementData<CTextElementData>(CLayerManager::GetNewTextElement(), src);
            const char* text = static_cast<const CLayerTextElement*>(src)->m_pText;
            // The assignment above copied the pointer. Text in the image can be shared, but other
            // text needs its own copy, or two elements would hold the same memory.
            d->m_pText = (text == nullptr || MemoryInWad(text)) ? text : CopyLayerText(text);
            return d;
        }
        default: return nullptr;
    }
}

}  // namespace

// Replaces the destination's layers with copies of the source's. Layer and element ids stay the
// same, so ids kept elsewhere find the copy in the new room.
void CLayerManager::DuplicateRoomLayers(CRoom* dest, CRoom* source) {
    if (dest == nullptr || source == nullptr) return;
    if (!m_bInitialised) Init();
    CleanRoomLayers(dest);
    // The lookups and the cached last element still refer to the layers just cleaned, so they are
    // emptied before new entries go in.
    dest->m_LayerLookup.Clear();
    dest->m_ElementLookup.Clear();
    dest->m_InstanceElementLookup.Clear();
    dest->m_pLastElementLookup = nullptr;
    dest->ClearEffectLayerIDs();
    for (const CLayer* s = source->m_Layers.m_pFirst; s != nullptr; s = s->m_pNext) {
        CLayer* d = GetNewLayer();
        d->m_id = s->m_id;
        d->m_depth = s->m_depth;
        d->m_type = s->m_type;
        d->m_xoffset = s->m_xoffset;
        d->m_yoffset = s->m_yoffset;
        d->m_hspeed = s->m_hspeed;
        d->m_vspeed = s->m_vspeed;
        d->m_visible = s->m_visible;
        // Copies are plain layers, except the "Sequence" layer that a room's
        // old-style sequence list makes while the room loads: it stays a layer
        // made at run time in the live room.
        d->m_dynamic = s->m_dynamic && s->m_pName != nullptr && std::strcmp(s->m_pName, "Sequence") == 0;
        SetLayerBeginScript(d, s->m_beginScript);
        SetLayerEndScript(d, s->m_endScript);
        d->m_effectEnabled = s->m_effectEnabled;
        d->m_effectToBeEnabled = s->m_effectToBeEnabled;
        COPY_RValue(&d->m_effect, &s->m_effect);
        // The destination keeps its own list of effect layers, which was cleared above and is
        // rebuilt here.
        if (EffectsManager::IsRValueAnEffect(d->m_effect)) dest->AddEffectLayerID(d->m_id);
        d->m_shaderID = s->m_shaderID;
        if (s->m_pEffectInfo != nullptr) d->m_pEffectInfo = new CLayerEffectInfo(*s->m_pEffectInfo);
        // Has to follow the two script assignments, because it decides by looking at them.
        EnsureScriptInstance(d);
        // A name in the image is shared and another name is copied, so the layers do not depend on
        // each other's memory.
        d->m_pName = (s->m_pName == nullptr || MemoryInWad(s->m_pName)) ? s->m_pName : CopyLayerText(s->m_pName);
        for (const CLayerElementBase* se = s->m_elements.m_pFirst; se != nullptr; se = se->m_pNext) {
            CLayerElementBase* de = CopyElement(se);
            if (de == nullptr) continue;
            // Set before AddElementToLayer, which enters the element into the destination room.
            de->m_id = se->m_id;
            de->m_bVisible = se->m_bVisible;
            de->m_order = se->m_order;
            de->m_pName = se->m_pName;
            AddElementToLayer(dest, d, de, false);
        }
        // Appending at the end keeps the source's layer order without comparing depths.
        ListInsertAfter(dest->m_Layers, dest->m_Layers.m_pLast, d);
        dest->m_LayerLookup.Insert(d->m_id, d);
    }
}

// ---- restoring a saved layer ----

namespace {

// Reads typed values from a save buffer. As in WadReader, the first failure sticks and later reads
// give 0 or null, so a run of fields needs one check at its end.
struct SaveReader {
    IBuffer* b;
    bool ok = true;
    RValue v{};
    double Num(int type) {
        if (!ok) return 0;
        if (b->Read(type, &v) != 0) {
            ok = false;
            return 0;
        }
        return REAL_RValue_Ex(&v);
    }
    int32_t S32() { return static_cast<int32_t>(Num(eBuffer_S32)); }
    // Converted through a signed 64-bit value, since casting a negative double straight to an
    // unsigned type is undefined.
    uint32_t U32() { return static_cast<uint32_t>(static_cast<int64_t>(Num(eBuffer_U32))); }
    float F32() { return static_cast<float>(Num(eBuffer_F32)); }
    // Flags take a full 32-bit value in the buffer, which is why the record sizes below count 4
    // bytes for each.
    bool Bool() { return S32() != 0; }
    // The caller owns the returned text and must free it, on failure paths too.
    char* Str() {
        if (!ok) return nullptr;
        char* s = b->ReadString();
        if (s == nullptr) ok = false;
        return s;
    }
    // A count no larger than the bytes left could hold at `minBytes` each.
    int32_t Count(int32_t minBytes) {
        // With 100 bytes left and 52 bytes per record a count of 1 passes, while 2 would need 104
        // and fails. This keeps a damaged count from starting a long loop.
        int32_t n = S32();
        if (!ok) return 0;
        int64_t left = static_cast<int64_t>(b->m_Size) - b->m_Position;
        if (n < 0 || static_cast<int64_t>(n) * minBytes > left) {
            ok = false;
            return 0;
        }
        return n;
    }
};

}  // namespace

// Reads one layer and its backgrounds, tilemaps, sprites and tiles, in that order. With a null
// room the data is still read, which moves the buffer past the layer, and what was built is freed.
// A false result after the header leaves the layer and the elements read so far in the room.
bool CLayerManager::DeSerializeLayer(CRoom* room, IBuffer* buffer) {
    if (buffer == nullptr) return false;
    if (!m_bInitialised) Init();
    SaveReader r{buffer};
    CLayer* layer = GetNewLayer();
    layer->m_id = r.S32();
    char* name = r.Str();
    // The layer takes its own copy, so the text from the buffer is freed right away.
    layer->m_pName = CopyLayerText(name);
    if (name != nullptr) MemoryManager::Free(name);
    layer->m_depth = r.S32();
    layer->m_xoffset = r.F32();
    layer->m_yoffset = r.F32();
    layer->m_hspeed = r.F32();
    layer->m_vspeed = r.F32();
    layer->m_visible = r.Bool();
    layer->m_dynamic = r.Bool();
    RValue script{};
    // Scripts are restored as plain numbers, and a negative one means no script.
    script.kind = VALUE_REAL;
    script.val = r.S32();
    SetLayerBeginScript(layer, script);
    script.val = r.S32();
    SetLayerEndScript(layer, script);
    FREE_RValue(&layer->m_effect);
    layer->m_effect.kind = VALUE_INT32;
    // Clears all 64 bits first, so the upper half holds no leftovers when just the lower 32 are
    // set.
    layer->m_effect.v64 = 0;
    layer->m_effect.v32 = r.S32();
    layer->m_shaderID = r.S32();
    // Last point where the layer is not linked and can simply be freed.
    if (!r.ok) {
        FreeLayer(layer);
        return false;
    }
    EnsureScriptInstance(layer);
    if (room != nullptr) InsertLayerIntoActiveList(room, layer);

    // An element whose record was cut short is dropped (the reader's failure ends the loops).
    auto add = [&](CLayerElementBase* e) {
        if (!r.ok) {
            FreeElement(e);
            return;
        }
        // Elements get new ids; the save data does not hold the old ones.
        e->m_id = m_CurrentElementID++;
        if (room != nullptr) {
            AddElementToLayer(room, layer, e, false);
            // Only the running room needs runtime data now; for another room it is built when
            // BuildRoomLayerRuntimeData runs.
            if (room == Run_Room) BuildElementRuntimeData(room, layer, e);
        } else {
            FreeElement(e);
        }
    };
    // A background has 13 fields of 4 bytes each.
    int32_t n = r.Count(13 * 4);
    for (int32_t i = 0; i < n && r.ok; ++i) {
        auto* bg = new CBackGM();
        bg->visible = r.Bool();
        bg->flag2 = r.Bool();
        bg->index = r.S32();
        bg->htiled = r.Bool();
        bg->vtiled = r.Bool();
        bg->xscale = r.F32();
        bg->yscale = r.F32();
        bg->stretch = r.Bool();
        bg->blend = static_cast<uint32_t>(r.S32());
        bg->alpha = r.F32();
        bg->imageIndex = r.F32();
        bg->imageSpeed = r.F32();
        bg->speedType = r.S32();
        if (!r.ok) {
            // No element holds the background yet, so it must be deleted here.
            delete bg;
            break;
        }
        auto* e = GetNewBackgroundElement();
        e->m_pBackground = bg;
        add(e);
    }
    n = r.Count(8 * 4);
    for (int32_t i = 0; i < n && r.ok; ++i) {
        int32_t tileset = r.S32();
        char* tname = r.Str();
        // Each declarator is evaluated fully before the next, so x is read before y, and w before
        // h below.
        float x = r.F32(), y = r.F32();
        int32_t w = r.S32(), h = r.S32();
        float frame = r.F32();
        int64_t cells = static_cast<int64_t>(w) * h;
        int64_t left = static_cast<int64_t>(buffer->m_Size) - buffer->m_Position;
        // Saved maps hold one 32-bit value per cell, not runs: 100 x 100 cells need 40000 bytes.
        // The test comes before the allocation, so a damaged size does not claim memory.
        if (!r.ok || w < 0 || h < 0 || cells > left / 4) {
            if (tname != nullptr) MemoryManager::Free(tname);
            r.ok = false;
            break;
        }
        auto* e = GetNewTilemapElement();
        e->m_backgroundIndex = tileset;
        e->m_pName = nullptr;
        // The tileset name is read to get past it and is not kept; the index alone selects the
        // tileset.
        if (tname != nullptr) MemoryManager::Free(tname);
        e->m_x = x;
        e->m_y = y;
        e->m_mapWidth = w;
        e->m_mapHeight = h;
        e->m_animationFrame = frame;
        if (cells > 0) {
            e->m_pTiles = static_cast<uint32_t*>(
                MemoryManager::Alloc(sizeof(uint32_t) * static_cast<size_t>(cells), kLayerPoolSource, __LINE__, true));
            for (int64_t c = 0; c < cells && r.ok; ++c) e->m_pTiles[c] = r.U32();
        }
        // The map's own mask follows its cells, so it can be read only after the full cell array.
        e->m_tiledataMask = r.U32();
        add(e);
    }
    // A sprite has 10 fields. A record cut short still makes an element, which add then frees.
    n = r.Count(10 * 4);
    for (int32_t i = 0; i < n && r.ok; ++i) {
        auto* e = GetNewSpriteElement();
        e->m_spriteIndex = r.S32();
        e->m_imageSpeed = r.F32();
        e->m_speedType = r.S32();
        e->m_imageScaleX = r.F32();
        e->m_imageScaleY = r.F32();
        e->m_imageAngle = r.F32();
        e->m_imageBlend = r.U32();
        e->m_imageAlpha = r.F32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        add(e);
    }
    // A tile has 13 fields, with the offsets into its image last.
    n = r.Count(13 * 4);
    for (int32_t i = 0; i < n && r.ok; ++i) {
        auto* e = GetNewTileElement();
        e->m_tileVisible = r.Bool();
        e->m_index = r.S32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        e->m_w = r.S32();
        e->m_h = r.S32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_angle = r.F32();
        e->m_blend = r.U32();
        e->m_alpha = r.F32();
        e->m_xo = r.S32();
        e->m_yo = r.S32();
        add(e);
    }
    // Without a room nothing owns the layer, so it is freed once its data has been read.
    if (room == nullptr) FreeLayer(layer);
    return r.ok;
}
