// The ds_list built-ins.
#include "io/ds_args_builtins.h"

#include "io/ds_list.h"
#include "vm/error.h"

namespace {

using namespace ds_builtins;
using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// The lock covers just the table lookup and is released on return, so handlers run without it. A
// null result means the argument named no live list, and the callers test for it.
CDS_List* ListArg(RValue* a, int i) {
    DS_AutoMutex lock;
    return DsArg(a, i, REFID_DS_LIST, thelists, listnumb);
}

// Adapts a handler to the signature the function table needs: it fetches the arguments, resolves
// the first one to a list and leaves the result untouched when there is none. The handler gets the
// caller's argc, not N, because Add and Read depend on how many arguments were really passed.
template <int N, void (*H)(RValue&, CDS_List*, int, RValue*)>
void On(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<N> fixed(args, argc);
    RValue* a = fixed.get();
    CDS_List* list = ListArg(a, 0);
    if (list == nullptr) return;
    H(result, list, argc, a);
}

void Create(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetRef(result, REFID_DS_LIST, DsList_Publish(new CDS_List()));
}

// A slot already destroyed is passed over in silence.
void Destroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    // Held from the lookup to the delete, so no other thread can take or destroy the slot in
    // between.
    DS_AutoMutex lock;
    const int32_t i = ZZGetRef(fixed.get(), 0, REFID_DS_LIST, listnumb, static_cast<void* const*>(nullptr), false,
                               false);
    CDS_List* list = DS_SlotAt(thelists, listnumb, i);
    if (list == nullptr) return;
    // The slot is emptied before the delete, so a lookup of this index while the destructor runs
    // finds no list.
    DS_EmptySlot(thelists, i);
    delete list;
}

void Clear(RValue&, CDS_List* l, int, RValue*) { l->Clear(); }
void Copy(RValue&, CDS_List* l, int, RValue* a) {
    if (CDS_List* source = ListArg(a, 1)) l->Assign(source);
}
void Size(RValue& r, CDS_List* l, int, RValue*) { SetReal(r, l->Size()); }
void Empty(RValue& r, CDS_List* l, int, RValue*) { SetReal(r, l->Empty() ? 1.0 : 0.0); }
// a[0] is the list itself, so values start at 1: an argc of 4 appends a[1], a[2] and a[3] in that
// order, and an argc of 1 appends nothing.
void Add(RValue&, CDS_List* l, int argc, RValue* a) {
    for (int i = 1; i < argc; ++i) l->Add(&a[i]);
}
void Insert(RValue&, CDS_List* l, int, RValue* a) { l->Insert(ZZGetInt32(a, 1), &a[2]); }
void Replace(RValue&, CDS_List* l, int, RValue* a) { l->Replace(ZZGetInt32(a, 1), &a[2]); }
void Delete(RValue&, CDS_List* l, int, RValue* a) { l->Delete(ZZGetInt32(a, 1)); }
void FindIndex(RValue& r, CDS_List* l, int, RValue* a) { SetReal(r, l->Find(&a[1])); }
void FindValue(RValue& r, CDS_List* l, int, RValue* a) { SetUnmarkedCopy(r, l->GetValue(ZZGetInt32(a, 1))); }

// Three answers are possible: true or false for a value that exists, undefined when the position
// holds none.
template <uint32_t Mark>
void IsMarked(RValue& r, CDS_List* l, int, RValue* a) {
    if (const RValue* v = l->GetValue(ZZGetInt32(a, 1)))
        SetBoolean(r, (v->kind & Mark) != 0);
    else
        SetUndefined(r);
}

// Marking hands the nested container to this list, which destroys it when cleared. The bit is
// added to the kind word and the other marker is kept; the script gets back a copy without
// markers, or -1 when the position holds no value.
template <uint32_t Mark>
void MarkAs(RValue& r, CDS_List* l, int, RValue* a) {
    RValue* v = l->GetValue(ZZGetInt32(a, 1));
    if (v == nullptr) {
        SetReal(r, -1);
        return;
    }
    v->kind |= Mark;
    SetUnmarkedCopy(r, v);
}

void Sort(RValue&, CDS_List* l, int, RValue* a) { l->Sort(ZZGetBool(a, 1)); }
void Shuffle(RValue&, CDS_List* l, int, RValue*) { l->Shuffle(); }
void Write(RValue& r, CDS_List* l, int, RValue*) {
    char* text = nullptr;
    l->WriteToString(&text);
    SetText(r, text);
}
void Read(RValue&, CDS_List* l, int argc, RValue* a) {
    // An undefined text leaves the list as it was.
    if (KindOf(a[1]) == VALUE_UNDEFINED) return;
    l->ReadFromString(ZZGetString(a, 1), LegacyArg(argc, a));
}

// ds_list_set warns about a negative position and does nothing else.
void Set(RValue&, CDS_List* l, int, RValue* a) {
    const int32_t pos = ZZGetInt32(a, 1);
    // Tested here because CDS_List::Set raises a script error for a negative index, whereas this
    // built-in must let the script run on.
    if (pos < 0) {
        ZZWarning("LIST %d index is negative (%d)\n", ZZGetRefIndex(a, 0, REFID_DS_LIST, true), pos);
        return;
    }
    l->Set(pos, &a[2], nullptr);
}
// The result is the value being stored, while SetPost gives the one it displaces. Neither checks
// the position, so a negative one reaches CDS_List::Set and raises its script error.
void SetPre(RValue& r, CDS_List* l, int, RValue* a) {
    COPY_RValue(&r, &a[2]);
    l->Set(ZZGetInt32(a, 1), &a[2], nullptr);
}
void SetPost(RValue& r, CDS_List* l, int, RValue* a) { l->Set(ZZGetInt32(a, 1), &a[2], &r); }

}  // namespace

namespace ds_builtins {

// Each row holds the script name, the function and its argument count. The count matches the N
// given to On, except for ds_list_add, whose -1 goes with a handler that takes as many values as
// argc says.
const FunctionRow kListFunctions[] = {
    {"ds_list_create", Create, 0},
    {"ds_list_destroy", Destroy, 1},
    {"ds_list_clear", On<1, Clear>, 1},
    {"ds_list_copy", On<2, Copy>, 2},
    {"ds_list_size", On<1, Size>, 1},
    {"ds_list_empty", On<1, Empty>, 1},
    {"ds_list_add", On<1, Add>, -1},
    {"ds_list_insert", On<3, Insert>, 3},
    {"ds_list_replace", On<3, Replace>, 3},
    {"ds_list_delete", On<2, Delete>, 2},
    {"ds_list_find_index", On<2, FindIndex>, 2},
    {"ds_list_find_value", On<2, FindValue>, 2},
    {"ds_list_is_map", On<2, IsMarked<DS_MARK_MAP>>, 2},
    {"ds_list_is_list", On<2, IsMarked<DS_MARK_LIST>>, 2},
    {"ds_list_mark_as_list", On<2, MarkAs<DS_MARK_LIST>>, 2},
    {"ds_list_mark_as_map", On<2, MarkAs<DS_MARK_MAP>>, 2},
    {"ds_list_sort", On<2, Sort>, 2},
    {"ds_list_shuffle", On<1, Shuffle>, 1},
    {"ds_list_write", On<1, Write>, 1},
    {"ds_list_read", On<2, Read>, 2},
    {"ds_list_set", On<3, Set>, 3},
    {"ds_list_set_post", On<3, SetPost>, 3},
    {"ds_list_set_pre", On<3, SetPre>, 3},
};
const int kListFunctionCount = sizeof kListFunctions / sizeof kListFunctions[0];

}  // namespace ds_builtins
