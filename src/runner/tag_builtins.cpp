/*
 * Lets scripts query and change the tags of assets by turning script arguments into plain values
 * for g_TagManager and its answers back into script values. A call first sets a default result (an
 * empty array or 0), then checks the argument count, then reads the tags and the asset, so an
 * early return still leaves a valid result. Tags arrive as a string or an array of strings; assets
 * arrive as a name, a reference or a number with a type. The file keeps no state of its own: the
 * lists and the tag names belong to the manager.
 */
#include "runner/tag_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "runner/resources.h"
#include "runner/tags.h"

#include <optional>
#include <vector>

namespace {

void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Gives the result a fresh array owned by the current array owner. The built-ins call it before
// checking anything, so a failed call returns an empty array.
void SetEmptyArray(RValue& result) {
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// Stores the value at the index and then frees it, so the caller must not use its RValue
// afterwards.
void Append(RValue& array, RValue* value, int index) {
    SET_RValue_Array(&array, value, nullptr, index);
    FREE_RValue(value);
}

void AppendString(RValue& array, const char* text, int index) {
    RValue v{};
    ZZCreateString(&v, text);
    Append(array, &v, index);
}

// The tags argument: a string, or the strings of an array in order. Nothing
// (after a console message) for other kinds.
std::optional<std::vector<const char*>> ParseTagsArray(const char* name, RValue* args, int index) {
    // The collected pointers are borrowed from the arguments, and nothing here frees them. An
    // empty array gives an empty list, which differs from nullopt: the caller carries on with zero
    // tags.
    const RValue& v = args[index];
    std::vector<const char*> tags;
    if (KindOf(v) == VALUE_STRING) {
        tags.push_back(ZZGetString(args, index));
        return tags;
    }
    if (KindOf(v) == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* arr = v.pRefArray;
        // A null element pointer is accepted when the length is 0, since the loop below then never
        // reads it.
        if (arr == nullptr || (arr->m_Array == nullptr && arr->m_length > 0)) {
            // The message counts parameters from 1, so index 1 is reported as parameter 2.
            dbg_csol->Output("%s: array parameter %d invalid\n", name, index + 1);
            return std::nullopt;
        }
        for (int32_t i = 0; i < arr->m_length; ++i) {
            RValue* element = &arr->m_Array[i];
            // Elements of other kinds are skipped without a message: ["a", 3, "b"] yields two
            // tags.
            if (KindOf(*element) == VALUE_STRING) tags.push_back(ZZGetString(element, 0));
        }
        return tags;
    }
    dbg_csol->Output("%s: parameter %d should be string or array of strings\n", name, index + 1);
    return std::nullopt;
}

// An asset as the tag manager addresses it. An index of -1 means that no asset was found.
struct Asset {
    int32_t index = -1;
    int32_t type = -1;
};

// The asset argument with its optional type argument (at typeAt when given).
// False after raising the built-in's error.
bool ReadAsset(const char* name, RValue* args, int argc, int typeAt, Asset* out) {
    // For a string or a reference the type follows from the value itself, and a type argument is
    // just cross-checked. A plain number says nothing about its type, so there the type argument
    // is required.
    const RValue& v = args[0];
    const bool hasType = argc > typeAt;
    bool named = false;
    if (KindOf(v) == VALUE_STRING) {
        int type = -1;
        out->index = ResourceGetTypeIndex(ZZGetString(args, 0), &type);
        out->type = type;
        named = true;
    } else if (KindOf(v) == VALUE_REF) {
        const uint32_t half = RefTypeOf(v.v64);
        // The first test keeps the unsigned subtraction from wrapping round. A half of
        // REF_FAMILY_ASSET + 4 gives type 4; a half outside the range gives index -1, which is not
        // an error here and still returns true.
        if (half >= REF_FAMILY_ASSET && half - REF_FAMILY_ASSET <= 13) {
            out->type = static_cast<int32_t>(half - REF_FAMILY_ASSET);
            out->index = RefIndexOf(v.v64);
        } else {
            out->type = 255;
            out->index = -1;
        }
        named = true;
    } else {
        if (!hasType) {
            ZZError("%s() - asset type argument is required for numeric asset indexes", name);
            return false;
        }
        out->index = ZZGetInt32(args, 0);
        out->type = ZZGetInt32(args, typeAt);
        return true;
    }
    // The cross-check needs a found asset. With a negative index it is skipped and the function
    // returns true, so callers must cope with a negative index themselves.
    if (named && out->index >= 0 && hasType) {
        const int32_t given = ZZGetInt32(args, typeAt);
        if (given != out->type) {
            const char* assetName = ResourceGetName(out->index, out->type);
            // The name may be null, which must not reach a %s, so an empty text takes its place.
            ZZError("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", name,
                    assetName != nullptr ? assetName : "", AssetTypeName(out->type), AssetTypeName(given));
            return false;
        }
    }
    return true;
}

// The four built-ins of the shape (asset, tags, optional type).
enum class TagOp { Add, Remove, HasAll, HasAny };

// Shared body of the add, remove and has built-ins; the operation is fixed at compile time. The
// result is 0 until the manager has answered, so it stays 0 after a wrong count, bad tags or a bad
// asset.
template <TagOp Op>
void AssetTagsOp(const char* name, RValue& result, int argc, RValue* args) {
    SetReal(result, 0.0);
    if (argc < 2 || argc > 3) {
        ZZError("%s() - wrong number of arguments", name);
        return;
    }
    const bool has = Op == TagOp::HasAll || Op == TagOp::HasAny;
    // The tags are read before the asset, so when both are bad only the complaint about the tags
    // appears.
    const auto tags = ParseTagsArray(has ? "asset_has_tag" : name, args, 1);
    if (!tags) return;
    Asset asset;
    if (!ReadAsset(name, args, argc, 2, &asset)) return;
    const int count = static_cast<int>(tags->size());
    bool answer = false;
    switch (Op) {
        case TagOp::Add: answer = g_TagManager.AddTags(asset.index, asset.type, tags->data(), count); break;
        case TagOp::Remove: answer = g_TagManager.RemoveTags(asset.index, asset.type, tags->data(), count); break;
        case TagOp::HasAll:
            answer = g_TagManager.AssetHasTags(asset.index, asset.type, tags->data(), count, true);
            break;
        case TagOp::HasAny:
            answer = g_TagManager.AssetHasTags(asset.index, asset.type, tags->data(), count, false);
            break;
    }
    SetReal(result, answer ? 1.0 : 0.0);
}

}  // namespace

// Returns references to the assets that carry at least one of the tags, limited to one type unless
// the type is -1.
void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static const char* const kName = "tag_get_asset_ids";
    SetEmptyArray(result);
    if (argc != 2) {
        ZZError("%s() - wrong number of arguments", kName);
        return;
    }
    const auto tags = ParseTagsArray(kName, args, 0);
    if (!tags) return;
    const int32_t type = ZZGetInt32(args, 1);
    const std::vector<int32_t> ids =
        g_TagManager.FindAssetsIds(tags->data(), type, static_cast<int>(tags->size()));
    // The manager returns bare indices without their types. A search in one type can put that type
    // into each reference; a search with -1 cannot, so its references carry all ones in that half.
    const uint32_t half = type == -1 ? 0xFFFFFFFFu : (static_cast<uint32_t>(type) | REF_FAMILY_ASSET);
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue ref{};
        ref.v64 = MakeRef(half, ids[i]);
        ref.kind = VALUE_REF;
        Append(result, &ref, static_cast<int>(i));
    }
}

// Like tag_get_asset_ids, but across all types and with names as strings. The manager leaves out
// assets whose name lookup gives null.
void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static const char* const kName = "tag_get_assets";
    SetEmptyArray(result);
    if (argc != 1) {
        ZZError("%s() - wrong number of arguments", kName);
        return;
    }
    const auto tags = ParseTagsArray(kName, args, 0);
    if (!tags) return;
    const std::vector<const char*> names = g_TagManager.FindAssetNames(tags->data(), static_cast<int>(tags->size()));
    for (size_t i = 0; i < names.size(); ++i) AppendString(result, names[i], static_cast<int>(i));
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static const char* const kName = "asset_get_tags";
    SetEmptyArray(result);
    if (argc < 1 || argc > 2) {
        ZZError("%s() - wrong number of arguments", kName);
        return;
    }
    Asset asset;
    if (!ReadAsset(kName, args, argc, 1, &asset)) return;
    const CTagList* list = g_TagManager.GetTags(asset.index, asset.type);
    // An asset without an entry is no error: the empty array set at the start is the answer.
    if (asset.index < 0 || list == nullptr) return;
    // The loop runs over a copy, so it does not depend on the manager's list staying unchanged
    // while the strings are created.
    const std::vector<const char*> tags = list->tags;
    for (size_t i = 0; i < tags.size(); ++i) AppendString(result, tags[i], static_cast<int>(i));
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsOp<TagOp::Add>("asset_add_tags", result, argc, args);
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsOp<TagOp::Remove>("asset_remove_tags", result, argc, args);
}

void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsOp<TagOp::HasAll>("asset_has_tags", result, argc, args);
}

void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsOp<TagOp::HasAny>("asset_has_any_tag", result, argc, args);
}

// Answers 1 when the asset has an entry in the manager, even one whose list is already empty, and
// 0 otherwise.
void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static const char* const kName = "asset_clear_tags";
    SetReal(result, 0.0);
    if (argc < 1 || argc > 2) {
        ZZError("%s() - wrong number of arguments", kName);
        return;
    }
    Asset asset;
    if (!ReadAsset(kName, args, argc, 1, &asset)) return;
    SetReal(result, g_TagManager.RemoveAllTags(asset.index, asset.type) ? 1.0 : 0.0);
}
