/*
 * Answers script queries about one tileset, whose index is the single argument. The name query
 * passes on the table's string. The info query builds a struct from the tileset's fields and nests
 * a second struct in it, keyed by tile number, with an array of frames for each animated tile.
 * Both read the tileset table and change nothing in it.
 */
#include "room/tileset_info_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "room/tilesets.h"
#include "vm/function_registry.h"
#include "vm/struct_constructor.h"

#include <string>

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    ZZCreateString(&result, Tileset_Name(ZZGetInt32(a.get(), 0)));
}

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const CTileset* t = Tileset_Data(ZZGetInt32(a.get(), 0));
    // An index without a tileset returns here with result as the caller passed it, before a struct
    // is made.
    if (t == nullptr) return;
    ZZObjectBase* info = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result = RValue{};
    result.pObj = info;
    result.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(result, nullptr, nullptr, 0, nullptr);
    info->Add("width", t->width, VARFLAG_DEFAULT);
    info->Add("height", t->height, VARFLAG_DEFAULT);
    // A tileset without a page entry reports its own textureId, which the tileset code keeps at
    // -1.
    info->Add("texture", t->pageEntry != nullptr ? static_cast<int>(t->pageEntry->texture) : t->textureId,
              VARFLAG_DEFAULT);
    info->Add("tile_width", t->tileWidth, VARFLAG_DEFAULT);
    info->Add("tile_height", t->tileHeight, VARFLAG_DEFAULT);
    info->Add("tile_horizontal_separator", t->hsep, VARFLAG_DEFAULT);
    info->Add("tile_vertical_separator", t->vsep, VARFLAG_DEFAULT);
    info->Add("tile_border_x", t->borderX, VARFLAG_DEFAULT);
    info->Add("tile_border_y", t->borderY, VARFLAG_DEFAULT);
    info->Add("tile_columns", t->columns, VARFLAG_DEFAULT);
    info->Add("tile_count", t->tileCount, VARFLAG_DEFAULT);
    info->Add("frame_count", t->frameCount, VARFLAG_DEFAULT);
    info->Add("frame_length_ms", static_cast<double>(t->frameLength) / 1000.0, VARFLAG_DEFAULT);

    // One entry per animated tile: its frames up to the first 0.
    RValue framesHolder{};
    ZZObjectBase* frames = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    framesHolder.pObj = frames;
    framesHolder.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(framesHolder, nullptr, nullptr, 0, nullptr);
    // A version 1 record leaves frames null and frameCount 0, so the nested struct stays empty.
    if (t->frames != nullptr && t->frameCount > 0) {
        for (int32_t tile = 0; tile < t->tileCount; ++tile) {
            const uint32_t* values = t->frames + static_cast<size_t>(tile) * t->frameCount;
            // With four frames, tile 5 holding 5, 6, 0, 0 gets length 2 and the list 5, 6. Holding
            // 5, 5, 5, 5 it keeps -1, and with 5, 0, 6, 7 the first differing value is 0, so it
            // gets no entry either.
            int32_t length = -1;  // -1: no entry
            for (int32_t f = 0; f < t->frameCount; ++f) {
                if (values[f] == static_cast<uint32_t>(tile)) continue;
                // The first value that differs from the tile: a 0 means no animation.
                if (values[f] != 0) {
                    length = t->frameCount;
                    for (int32_t k = 0; k < t->frameCount; ++k)
                        if (values[k] == 0) {
                            length = k;
                            break;
                        }
                }
                break;
            }
            if (length < 0) continue;
            RValue list{};
            list.pRefArray = ARRAY_RefAlloc();
            list.kind = VALUE_ARRAY;
            // Filling from the end puts the highest index in the first store, so the later ones
            // stay within that length.
            for (int32_t k = length - 1; k >= 0; --k) {
                RValue v{};
                v.val = static_cast<double>(values[k]);
                v.kind = VALUE_REAL;
                SET_RValue_Array(&list, &v, frames, k);
            }
            frames->Add(std::to_string(tile).c_str(), list, VARFLAG_DEFAULT);
            FREE_RValue(&list);
        }
    }
    info->Add("frames", frames, VARFLAG_DEFAULT);
}
