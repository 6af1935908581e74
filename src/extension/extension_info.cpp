/*
 * Answers script questions about the loaded extension packages by reading the package table and
 * writing each answer into the caller's RValue. The public functions first set the result to
 * undefined and fill it once the lookup succeeds, so a bad index or an empty slot needs no error
 * path. Option values are stored as base64 text and pass through DecodeOption, which makes a text,
 * a real or a boolean of them by the option's kind.
 */
#include "extension/extension_info.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/array.h"
#include "core/base64.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "extension/extension_package.h"
#include "vm/struct_constructor.h"

namespace {

RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

void SetUndefined(RValue* out) {
    FREE_RValue(out);
    *out = Undefined();
}

void SetNumber(RValue* out, double value) {
    FREE_RValue(out);
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

const CExtensionPackage* Package(int index) {
    if (index < 0 || index >= Extension_Main_number) return nullptr;
    return Extension_Package(index);
}

void DecodeOption(const CExtensionOption* option, RValue* out) {
    const char* text = option->GetValue() != nullptr ? option->GetValue() : "";
    // Four base64 characters carry three bytes, and the zeroed spare bytes keep the decoded text
    // terminated. "VHJ1ZQ==" has 8 characters, so the buffer gets 8 * 3 / 4 + 4 = 10 bytes for the
    // 4 bytes of "True".
    const size_t capacity = std::strlen(text) * 3 / 4 + 4;
    std::vector<unsigned char> buffer(capacity, 0);
    base64_decode(text, static_cast<int>(capacity), buffer.data(), true);
    const char* decoded = reinterpret_cast<const char*>(buffer.data());
    switch (option->GetKind()) {
    case 2:
        ZZCreateString(out, decoded);
        break;
    case 1:
        // Parsed at single precision and then widened, so "0.1" becomes about 0.10000000149; text
        // that is no number gives 0.
        SetNumber(out, static_cast<double>(std::strtof(decoded, nullptr)));
        break;
    case 0:
        FREE_RValue(out);
        out->val = std::strcmp(decoded, "True") == 0 ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
        break;
    // Another kind leaves the caller's value alone, which is undefined for the callers here.
    default:
        break;
    }
}

}  // namespace

void Extension_GetVersion(int index, RValue* out) {
    SetUndefined(out);
    if (const CExtensionPackage* p = Package(index)) ZZCreateString(out, p->GetVersion() != nullptr ? p->GetVersion() : "");
}

void Extension_Option_GetCount(int index, RValue* out) {
    SetUndefined(out);
    if (const CExtensionPackage* p = Package(index)) SetNumber(out, p->GetOptionsCount());
}

void Extension_Option_GetValue(int index, const char* name, RValue* out) {
    SetUndefined(out);
    const CExtensionPackage* p = Package(index);
    if (p == nullptr) return;
    const CExtensionOption* option = p->OptionFindName(name);
    if (option != nullptr) DecodeOption(option, out);
}

void Extension_Option_GetOptions(int index, RValue* out) {
    SetUndefined(out);
    const CExtensionPackage* p = Package(index);
    if (p == nullptr) return;
    ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out->pObj = s;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(*out, nullptr, nullptr, 0, nullptr);
    for (int i = 0; i < p->GetOptionsCount(); ++i) {
        const CExtensionOption* option = p->GetOption(i);
        if (option->GetName() == nullptr) continue;  // a member needs a name
        // DecodeOption frees what it overwrites, so the value has to start out valid.
        RValue value = Undefined();
        DecodeOption(option, &value);
        s->Add(option->GetName(), value, VARFLAG_DEFAULT);
        FREE_RValue(&value);
    }
}

void Extension_Option_GetNames(int index, RValue* out) {
    SetUndefined(out);
    const CExtensionPackage* p = Package(index);
    if (p == nullptr) return;
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    out->pRefArray = array;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    for (int i = 0; i < p->GetOptionsCount(); ++i) {
        RValue name = Undefined();
        // A nameless option still takes its place as an empty text, so array index i stays option
        // index i.
        ZZCreateString(&name, p->GetOption(i)->GetName() != nullptr ? p->GetOption(i)->GetName() : "");
        SET_RValue_Array(out, &name, nullptr, i);
        FREE_RValue(&name);
    }
}
