// UI elements as script structs: a container built from an array of element
// structs, and each element written back as a struct with the same keys.
#include "core/arguments.h"
#include "core/array.h"
#include "core/error.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "instance/objects.h"
#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"
#include "sprite/fonts.h"
#include "sprite/sprites.h"
#include "vm/code.h"
#include "vm/struct_constructor.h"

#include <cstring>

namespace vq::uilayer {

namespace {

// One key of an element struct: present values are added to the consumed set.
RValue* Find(ZZObjectBase* obj, const char* key, std::set<std::string>& consumed, bool required) {
    RValue* v = obj->FindValue(key);
    // A key that exists but holds an unset value is treated as missing, so optional readers fall
    // back to their default.
    if (v == nullptr || KindOf(*v) == VALUE_UNSET) {
        if (required) ZZError("Required key '%s' missing in flexpanel struct", key);
        return nullptr;
    }
    consumed.insert(key);
    return v;
}
// Real, Int and Bool treat a key as optional: a missing one gives def and reports no error.
float Real(ZZObjectBase* o, const char* k, std::set<std::string>& c, float def) {
    RValue* v = Find(o, k, c, false);
    return v != nullptr ? static_cast<float>(ZZGetReal(v, 0)) : def;
}
int32_t Int(ZZObjectBase* o, const char* k, std::set<std::string>& c, int32_t def) {
    RValue* v = Find(o, k, c, false);
    return v != nullptr ? ZZGetInt32(v, 0) : def;
}
bool Bool(ZZObjectBase* o, const char* k, std::set<std::string>& c, bool def) {
    RValue* v = Find(o, k, c, false);
    return v != nullptr ? ZZGetBool(v, 0) : def;
}

bool SpriteValid(int32_t i) { return Sprite_Exists(i); }
bool FontValid(int32_t i) { return Font_Exists(i); }
bool ObjectValid(int32_t i) { return Object_Exists(i); }
// A sequence index counts as valid when its size can be worked out; the size itself is discarded.
bool SequenceValid(int32_t i) {
    float w, h;
    return UISequenceSize(i, &w, &h);
}

// Reference keys are required, unlike the plain values: a missing one reports an error and gives
// -1. The callback decides which indexes exist for the given type of reference.
int32_t Reference(ZZObjectBase* o, const char* key, std::set<std::string>& c, uint32_t type, bool (*valid)(int32_t)) {
    RValue* v = Find(o, key, c, true);
    if (v == nullptr) return -1;
    return ZZGetRef(v, 0, type, valid, false, false);
}

ZZObjectBase* NewStruct(RValue& out) { return FLEXPANEL_NewStruct(out); }

void AddRef(ZZObjectBase* obj, const char* key, uint32_t type, int32_t index) {
    obj->AddRef(key, MakeRef(type, index), VARFLAG_DEFAULT);
}
void AddNum(ZZObjectBase* obj, const char* key, double v) { obj->Add(key, v, VARFLAG_DEFAULT); }

// Reports the first variable of the struct that no reader asked for, which catches misspelt keys.
// It works by difference, so a key that is accepted but not used has to be put in the consumed set
// by hand, as is done for instanceId and elementId.
void CheckConsumed(ZZObjectBase* obj, const std::set<std::string>& consumed) {
    if (obj->m_yyvarsMap == nullptr) return;
    for (const auto& e : *obj->m_yyvarsMap) {
        if (e.m_hash == 0 || e.m_value == nullptr) continue;
        const char* name = Code_Variable_Find_Name(0, e.m_key);
        if (consumed.count(name) == 0) {
            ZZError("Unknown property '%s' in flexpanel element data", name);
            return;
        }
    }
}

// Fills the parameters shared by sprites and sequences. Most keys differ just in the prefix, so
// offset X comes from spriteOffsetX or sequenceOffsetX, while the image index and the head
// position have full names of their own. WriteGraphic has to be kept in step, or a written struct
// would be reported when read back.
void ReadGraphic(GraphicParameters& p, ZZObjectBase* o, std::set<std::string>& c, bool sequence) {
    p.flex = InstanceFlexProperties(o, c);
    p.elementOrder = Int(o, "elementOrder", c, 0);
    const char* prefix = sequence ? "sequence" : "sprite";
    auto key = [&](const char* rest) { return std::string(prefix) + rest; };
    p.index = sequence ? Reference(o, "sequenceIndex", c, REFID_SEQUENCE, SequenceValid)
                       : Reference(o, "spriteIndex", c, REFID_SPRITE, SpriteValid);
    p.offsetX = Real(o, key("OffsetX").c_str(), c, 0);
    p.offsetY = Real(o, key("OffsetY").c_str(), c, 0);
    p.scaleX = Real(o, key("ScaleX").c_str(), c, 1);
    p.scaleY = Real(o, key("ScaleY").c_str(), c, 1);
    p.colour = static_cast<uint32_t>(Int(o, key("Colour").c_str(), c, 0));
    p.imageSpeed = Real(o, key("ImageSpeed").c_str(), c, 1);
    p.speedType = Int(o, key("SpeedType").c_str(), c, 0);
    p.headOrImage = Real(o, sequence ? "sequenceHeadPosition" : "spriteImageIndex", c, 0);
    p.angle = Real(o, key("Angle").c_str(), c, 0);
}

// Writes the keys ReadGraphic reads, except the flex properties and elementOrder, which the
// serialise methods add themselves.
void WriteGraphic(const GraphicParameters& p, ZZObjectBase* o, bool sequence) {
    const char* prefix = sequence ? "sequence" : "sprite";
    auto key = [&](const char* rest) { return std::string(prefix) + rest; };
    AddRef(o, sequence ? "sequenceIndex" : "spriteIndex", sequence ? REFID_SEQUENCE : REFID_SPRITE, p.index);
    AddNum(o, key("OffsetX").c_str(), p.offsetX);
    AddNum(o, key("OffsetY").c_str(), p.offsetY);
    AddNum(o, key("ScaleX").c_str(), p.scaleX);
    AddNum(o, key("ScaleY").c_str(), p.scaleY);
    // Widened from unsigned, so 0xFFFFFFFF is written as 4294967295 and not as -1.
    AddNum(o, key("Colour").c_str(), static_cast<double>(p.colour));
    AddNum(o, key("ImageSpeed").c_str(), p.imageSpeed);
    AddNum(o, key("SpeedType").c_str(), p.speedType);
    AddNum(o, sequence ? "sequenceHeadPosition" : "spriteImageIndex", p.headOrImage);
    AddNum(o, key("Angle").c_str(), p.angle);
}

}  // namespace

InstanceFlexProperties::InstanceFlexProperties(ZZObjectBase* o, std::set<std::string>& c) {
    visible = Bool(o, "flexVisible", c, true);
    // The anchor is parsed against the same list that serialise searches for its name; without the
    // key the member's initial value stays.
    if (RValue* v = Find(o, "flexAnchor", c, false)) anchor = ConstantParser(AnchorList())(v, 0);
    stretchWidth = Bool(o, "flexStretchWidth", c, false);
    stretchHeight = Bool(o, "flexStretchHeight", c, false);
    tileHorizontal = Bool(o, "flexTileHorizontal", c, false);
    tileVertical = Bool(o, "flexTileVertical", c, false);
    keepAspect = Bool(o, "flexStretchKeepAspect", c, false);
}

void InstanceFlexProperties::serialise(ZZObjectBase* o) const {
    o->Add("flexVisible", visible, VARFLAG_DEFAULT);
    const char* name = nullptr;
    for (const AnchorName& a : AnchorList())
        if (a.value == anchor) name = a.name;
    // An anchor outside the list (only from game data) has no name.
    if (name == nullptr) ZZError("Unrecognised constant value");
    o->Add("flexAnchor", name != nullptr ? name : "", VARFLAG_DEFAULT);
    o->Add("flexStretchWidth", stretchWidth, VARFLAG_DEFAULT);
    o->Add("flexStretchHeight", stretchHeight, VARFLAG_DEFAULT);
    o->Add("flexTileHorizontal", tileHorizontal, VARFLAG_DEFAULT);
    o->Add("flexTileVertical", tileVertical, VARFLAG_DEFAULT);
    o->Add("flexStretchKeepAspect", keepAspect, VARFLAG_DEFAULT);
}

// Reads one instance element. The object index is the only required key here; the rest fall back
// to defaults such as scale 1 and offset 0.
UILayerInstance::CreationParameters::CreationParameters(ZZObjectBase* o, std::set<std::string>& c) {
    flex = InstanceFlexProperties(o, c);
    elementOrder = Int(o, "elementOrder", c, 0);
    objectIndex = Reference(o, "instanceObjectIndex", c, REFID_OBJECT, ObjectValid);
    // Written by serialise but not read back: the key is accepted so that a written struct passes
    // CheckConsumed, and its value is ignored.
    if (o->FindValue("instanceId") != nullptr) c.insert("instanceId");
    if (RValue* v = Find(o, "instanceVariables", c, false)) {
        if (KindOf(*v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_kind != OBJECT_KIND_STRUCT) {
            ZZError("'instanceVariables' property in flexpanel element data must be a struct");
        } else {
            // The variables go into a new struct, so the element doesn't hold on to the caller's.
            // Registering it as a global object keeps it from being collected while this raw
            // member points to it; the destructor takes it out again.
            RValue holder{};
            ZZObjectBase* copy = FLEXPANEL_NewStruct(holder);
            copy->AssignVars(v->pObj, false);
            instanceVariables = copy;
            AddGlobalObject(copy);
        }
    }
    offsetX = Real(o, "instanceOffsetX", c, 0);
    offsetY = Real(o, "instanceOffsetY", c, 0);
    scaleX = Real(o, "instanceScaleX", c, 1);
    scaleY = Real(o, "instanceScaleY", c, 1);
    imageSpeed = Real(o, "instanceImageSpeed", c, 1);
    imageIndex = Real(o, "instanceImageIndex", c, 1);
    colour = static_cast<uint32_t>(Int(o, "instanceColour", c, 0));
    angle = Real(o, "instanceAngle", c, 0);
}

// Undoes the registration made when the variables were read. An object copied member by member
// would share the pointer and remove it twice, so parameters must not be copied that way.
UILayerInstance::CreationParameters::~CreationParameters() {
    if (instanceVariables != nullptr) RemoveGlobalObject(instanceVariables);
}

// Leaves out the flex properties and elementOrder, which UILayerInstance::serialise writes before
// calling this.
void UILayerInstance::CreationParameters::serialise(ZZObjectBase* o) const {
    AddRef(o, "instanceObjectIndex", REFID_OBJECT, objectIndex);
    RValue vars{};
    ZZObjectBase* copy = FLEXPANEL_NewStruct(vars);
    // Variables come from the stored struct if there is one. Otherwise the pre-create code runs
    // with the new struct passed in place of both instances, so the variables it assigns land
    // there. With neither, the struct is written without variables.
    if (instanceVariables != nullptr) {
        copy->AssignVars(instanceVariables, false);
    } else if (CCode* code = Code_GetEntry(preCreateCode)) {
        RValue result{};
        Code_Execute(reinterpret_cast<CInstance*>(copy), reinterpret_cast<CInstance*>(copy), code, &result, 0);
        FREE_RValue(&result);
    }
    o->Add("instanceVariables", vars, VARFLAG_DEFAULT);
    AddNum(o, "instanceOffsetX", offsetX);
    AddNum(o, "instanceOffsetY", offsetY);
    AddNum(o, "instanceScaleX", scaleX);
    AddNum(o, "instanceScaleY", scaleY);
    AddNum(o, "instanceImageSpeed", imageSpeed);
    AddNum(o, "instanceImageIndex", imageIndex);
    AddNum(o, "instanceColour", static_cast<double>(colour));
    AddNum(o, "instanceAngle", angle);
}

// The created instance's id and the element's id are output only: reading the struct again accepts
// both keys and ignores their values.
void UILayerInstance::serialise(RValue& out) const {
    ZZObjectBase* o = NewStruct(out);
    o->Add("type", "Instance", VARFLAG_DEFAULT);
    m_params.flex.serialise(o);
    AddNum(o, "elementOrder", m_params.elementOrder);
    m_params.serialise(o);
    AddRef(o, "instanceId", REFID_INSTANCE, m_createdInstanceId);
    AddNum(o, "elementId", m_elementId);
}

void UILayerSequenceGraphic::serialise(RValue& out) const {
    ZZObjectBase* o = NewStruct(out);
    o->Add("type", "Sequence", VARFLAG_DEFAULT);
    AddNum(o, "elementId", m_elementId);
    m_params.flex.serialise(o);
    AddNum(o, "elementOrder", m_params.elementOrder);
    WriteGraphic(m_params, o, true);
}

void UILayerSpriteGraphic::serialise(RValue& out) const {
    ZZObjectBase* o = NewStruct(out);
    o->Add("type", "Sprite", VARFLAG_DEFAULT);
    m_params.flex.serialise(o);
    AddNum(o, "elementOrder", m_params.elementOrder);
    WriteGraphic(m_params, o, false);
    AddNum(o, "elementId", m_elementId);
}

// These keys have to match the ones the container reads for type Text; a name changed on one side
// alone would be reported as unknown or lose its value on reading.
void UILayerTextItem::serialise(RValue& out) const {
    const CreationParameters& p = m_params;
    ZZObjectBase* o = NewStruct(out);
    o->Add("type", "Text", VARFLAG_DEFAULT);
    AddNum(o, "elementId", m_elementId);
    AddNum(o, "elementOrder", p.elementOrder);
    p.flex.serialise(o);
    AddRef(o, "textFontIndex", REFID_FONT, p.fontIndex);
    AddNum(o, "textOffsetX", p.offsetX);
    AddNum(o, "textOffsetY", p.offsetY);
    AddNum(o, "textScaleX", p.scaleX);
    AddNum(o, "textScaleY", p.scaleY);
    AddNum(o, "textAngle", p.angle);
    AddNum(o, "textColour", static_cast<double>(p.colour));
    AddNum(o, "textOriginX", p.originX);
    AddNum(o, "textOriginY", p.originY);
    AddNum(o, "textOrigin", p.origin);
    o->Add("textText", p.text.c_str(), VARFLAG_DEFAULT);
    AddNum(o, "textAlignment", p.alignment);
    AddNum(o, "textCharacterSpacing", p.charSpacing);
    AddNum(o, "textLineSpacing", p.lineSpacing);
    AddNum(o, "textParagraphSpacing", p.paragraphSpacing);
    AddNum(o, "textFrameWidth", p.frameWidth);
    AddNum(o, "textFrameHeight", p.frameHeight);
    o->Add("textWrap", p.wrap, VARFLAG_DEFAULT);
    o->Add("textWrapMode", p.wrapMode, VARFLAG_DEFAULT);
}

// Builds one element for each struct of the array, choosing the class by its type key. Anything
// but an array gives an empty container. An entry that isn't a struct, lacks a type or has an
// unknown one ends the loop, so the entries after it are not read.
UILayerContainer::UILayerContainer(YGNodeRef node, const RValue* elements) {
    m_node = node;
    if (elements == nullptr || KindOf(*elements) != VALUE_ARRAY) return;
    RefDynamicArrayOfRValue* arr = elements->pRefArray;
    const int n = Array_GetLength(arr);
    for (int i = 0; i < n; ++i) {
        RValue* entry = Array_GetEntry(arr, i);
        if (entry == nullptr || KindOf(*entry) != VALUE_OBJECT || entry->pObj == nullptr) {
            ZZError("flexpanel element data must be a struct");
            return;
        }
        ZZObjectBase* o = entry->pObj;
        // Starts empty for each entry, so keys of one element can't excuse unknown keys of the
        // next.
        std::set<std::string> consumed;
        RValue* typeValue = Find(o, "type", consumed, true);
        if (typeValue == nullptr) return;
        const char* type = ZZGetString(typeValue, 0);
        if (type == nullptr) type = "";
        std::unique_ptr<UILayerElement> element;
        if (std::strcmp(type, "Instance") == 0) {
            auto e = std::make_unique<UILayerInstance>();
            // The reading constructor builds the parameters in place. The default-made ones are
            // destroyed first, as placement new would overwrite them without running their
            // destructor.
            e->m_params.~CreationParameters();
            new (&e->m_params) UILayerInstance::CreationParameters(o, consumed);
            element = std::move(e);
        } else if (std::strcmp(type, "Sequence") == 0) {
            auto e = std::make_unique<UILayerSequenceGraphic>();
            ReadGraphic(e->m_params, o, consumed, true);
            element = std::move(e);
        } else if (std::strcmp(type, "Sprite") == 0) {
            auto e = std::make_unique<UILayerSpriteGraphic>();
            ReadGraphic(e->m_params, o, consumed, false);
            element = std::move(e);
        } else if (std::strcmp(type, "Text") == 0) {
            auto e = std::make_unique<UILayerTextItem>();
            UILayerTextItem::CreationParameters& p = e->m_params;
            p.flex = InstanceFlexProperties(o, consumed);
            p.elementOrder = Int(o, "elementOrder", consumed, 0);
            p.fontIndex = Reference(o, "textFontIndex", consumed, REFID_FONT, FontValid);
            p.offsetX = Real(o, "textOffsetX", consumed, 0);
            p.offsetY = Real(o, "textOffsetY", consumed, 0);
            p.scaleX = Real(o, "textScaleX", consumed, 1);
            p.scaleY = Real(o, "textScaleY", consumed, 1);
            p.angle = Real(o, "textAngle", consumed, 0);
            p.colour = static_cast<uint32_t>(Int(o, "textColour", consumed, 0));
            p.originX = Real(o, "textOriginX", consumed, 0);
            p.originY = Real(o, "textOriginY", consumed, 0);
            p.origin = Int(o, "textOrigin", consumed, 0);
            // Without this required key an error is reported and the text keeps its initial value.
            if (RValue* t = Find(o, "textText", consumed, true)) {
                const char* text = ZZGetString(t, 0);
                p.text = text != nullptr ? text : "";
            }
            p.alignment = Int(o, "textAlignment", consumed, 0);
            p.charSpacing = Real(o, "textCharacterSpacing", consumed, 0);
            p.lineSpacing = Real(o, "textLineSpacing", consumed, 0);
            p.paragraphSpacing = Real(o, "textParagraphSpacing", consumed, 0);
            p.frameWidth = Real(o, "textFrameWidth", consumed, 0);
            p.frameHeight = Real(o, "textFrameHeight", consumed, 0);
            p.wrap = Bool(o, "textWrap", consumed, false);
            // Any mode but 0 becomes true, so a mode of 2 is written back as true.
            p.wrapMode = Int(o, "textWrapMode", consumed, 0) != 0;
            element = std::move(e);
        } else {
            ZZError("Unknown layer element type '%s' in flexpanel element data", type);
            return;
        }
        // The id isn't taken from the struct; the key is accepted so that serialised elements can
        // be read again.
        if (o->FindValue("elementId") != nullptr) consumed.insert("elementId");
        // Each class has its own parameter type, so the element's class is tested to reach
        // elementOrder. The last cast needs no test because the branches above create just these
        // four classes.
        element->m_creationOrder = [&] {
            if (auto* i = dynamic_cast<UILayerInstance*>(element.get())) return i->m_params.elementOrder;
            if (auto* s = dynamic_cast<UILayerSequenceGraphic*>(element.get())) return s->m_params.elementOrder;
            if (auto* s = dynamic_cast<UILayerSpriteGraphic*>(element.get())) return s->m_params.elementOrder;
            return static_cast<UILayerTextItem*>(element.get())->m_params.elementOrder;
        }();
        // Ownership moves to the container before the check, so the element is already stored when
        // an unknown key is reported.
        m_elements.push_back(std::move(element));
        CheckConsumed(o, consumed);
    }
}

// The base class builds all elements before the clip flag is set, so nothing done while reading
// them may depend on it.
UILayerFlexPanel::UILayerFlexPanel(YGNodeRef node, const RValue* elements, bool clipContent)
    : UILayerContainer(node, elements) {
    m_clipContent = clipContent;
}

}  // namespace vq::uilayer
