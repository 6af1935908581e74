// The stack, queue and priority built-ins and the registry of every ds_ built-in.
#include "io/ds_args_builtins.h"

#include "core/memory_manager.h"
#include "io/ds_map_builtins.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"
#include "io/ds_value_io.h"
#include "io/io_handles.h"
#include "io/io_services.h"
#include "vm/function_registry.h"

using namespace Function_Data_Structures;

namespace ds_builtins {

// The string is made before the text is freed, as it is built from it. A null text gives an empty
// string. The caller must not use or free the text afterwards.
void SetText(RValue& r, char* text) {
    FREE_RValue(&r);
    ZZCreateString(&r, text != nullptr ? text : "");
    DS_FreeText(text);
}

}  // namespace ds_builtins

using namespace ds_builtins;

namespace {

using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// These three give each kind's handle check one plain signature, so that it can be passed as a
// template argument to On and Copy.
CDS_Stack* StackArg(RValue* a, int i) { return DsArg(a, i, REFID_DS_STACK, thestacks, stacknumb); }
CDS_Queue* QueueArg(RValue* a, int i) { return DsArg(a, i, REFID_DS_QUEUE, thequeues, queuenumb); }
CDS_Priority* PrioArg(RValue* a, int i) { return DsArg(a, i, REFID_DS_PRIORITY, theprio, prionumb); }

// The frame of a built-in over one container of kind C: the handle check first.
template <class C, C* (*Arg)(RValue*, int), int N, void (*H)(RValue&, C*, int, RValue*)>
void On(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // N sizes the argument block for the fixed arguments that the body reads by index; a body must
    // test argc before it reads further.
    FixedArgs<N> fixed(args, argc);
    RValue* a = fixed.get();
    C* c = Arg(a, 0);
    // A handle without a live container ends the call here, with the result left as the caller set
    // it. The bodies can therefore use their container without a null test.
    if (c == nullptr) return;
    // The caller's argc is handed on, not N. Push and Enqueue are bound with N = 1 and depend on
    // it to find their values, as does the legacy flag of the read functions.
    H(result, c, argc, a);
}

// The container is built before a slot is asked for, so an issued slot is filled at once and isn't
// left reserved by a failed construction. When no slot is to be had, the container is deleted and
// the script gets a reference of the right type with index -1.
template <class C, DSSlotArray<C>* Table, int32_t* Count, uint32_t Type>
void Create(RValue& result, CInstance*, CInstance*, int, RValue*) {
    auto* c = new C();
    const int32_t index = DS_IssueSlot(*Table, *Count);
    if (index < 0) {
        delete c;
        SetRef(result, Type, -1);
        return;
    }
    Table->m_pSlots[index] = c;
    SetRef(result, Type, index);
}

// Does its own handle check rather than going through On, because it needs the slot index as well
// as the container.
template <class C, DSSlotArray<C>* Table, int32_t* Count, uint32_t Type>
void Destroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const int32_t i = ZZGetRef(fixed.get(), 0, Type, *Count, Table->m_pSlots, false, false);
    C* c = DS_SlotAt(*Table, *Count, i);
    if (c == nullptr) return;
    // The slot is emptied first, so the table doesn't point at a container whose destructor is
    // running.
    DS_EmptySlot(*Table, i);
    delete c;
}

// The templates from here to Read serve any container class that has the method they call; On has
// already resolved the container.
template <class C>
void Clear(RValue&, C* c, int, RValue*) {
    c->Clear();
}
template <class C>
void Size(RValue& r, C* c, int, RValue*) {
    SetReal(r, c->Size());
}
// The answer is the number 1 or 0, not a Boolean value.
template <class C>
void Empty(RValue& r, C* c, int, RValue*) {
    SetReal(r, c->Empty() ? 1.0 : 0.0);
}
// WriteToString allocates the text and SetText takes it over, so nothing is freed here.
template <class C>
void Write(RValue& r, C* c, int, RValue*) {
    char* text = nullptr;
    c->WriteToString(&text);
    SetText(r, text);
}
// The first handle is the destination and the second the source. If the source doesn't resolve,
// the destination keeps its contents.
template <class C, C* (*Arg)(RValue*, int)>
void Copy(RValue&, C* c, int, RValue* a) {
    if (C* source = Arg(a, 1)) c->Assign(source);
}
// LegacyArg looks at the third argument only when argc is above 2, which is why the rows can bind
// this body with N = 2.
template <class C>
void Read(RValue&, C* c, int argc, RValue* a) {
    c->ReadFromString(ZZGetString(a, 1), LegacyArg(argc, a));
}

// ---- stack ----
void Push(RValue&, CDS_Stack* s, int argc, RValue* a) {
    // Index 0 is the handle; the values follow and go in from left to right. With argc 4, a[1],
    // a[2] and a[3] are pushed, so a[3] ends on top.
    for (int i = 1; i < argc; ++i) s->Push(&a[i]);
}
void Pop(RValue& r, CDS_Stack* s, int, RValue*) {
    // The popped value is moved into the result, not copied, so v must not be freed afterwards.
    // With nothing to pop the result stays untouched.
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    if (s->Pop(&v)) SetMoved(r, v);
}
// The stack keeps its value, so the result gets a copy without the ds markers; a null from Top()
// gives undefined.
void Top(RValue& r, CDS_Stack* s, int, RValue*) { SetUnmarkedCopy(r, s->Top()); }

// ---- queue ----
void Enqueue(RValue&, CDS_Queue* q, int argc, RValue* a) {
    // Same argument layout as Push: the value in a[1] enters the queue first and so leaves it
    // first.
    for (int i = 1; i < argc; ++i) q->Enqueue(&a[i]);
}
// Ownership passes from the queue to the result as in Pop, again with no change to the result when
// nothing was taken.
void Dequeue(RValue& r, CDS_Queue* q, int, RValue*) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    if (q->Dequeue(&v)) SetMoved(r, v);
}
void Head(RValue& r, CDS_Queue* q, int, RValue*) { SetUnmarkedCopy(r, q->Head()); }
void Tail(RValue& r, CDS_Queue* q, int, RValue*) { SetUnmarkedCopy(r, q->Tail()); }

// ---- priority ----
void PAdd(RValue&, CDS_Priority* p, int, RValue* a) { p->Add(&a[1], &a[2]); }
// Here and in PAdd, a[1] and a[2] go to the container in the order the script gave them.
void PChange(RValue&, CDS_Priority* p, int, RValue* a) { p->Change(&a[1], &a[2]); }
void PFind(RValue& r, CDS_Priority* p, int, RValue* a) { SetUnmarkedCopy(r, p->Find(&a[1])); }
void PDelete(RValue&, CDS_Priority* p, int, RValue* a) { p->Delete(&a[1]); }
// Unlike Pop, the two delete functions let the container write straight into the result.
void PDeleteMin(RValue& r, CDS_Priority* p, int, RValue*) { p->DeleteMin(&r); }
void PDeleteMax(RValue& r, CDS_Priority* p, int, RValue*) { p->DeleteMax(&r); }
void PFindMin(RValue& r, CDS_Priority* p, int, RValue*) { SetUnmarkedCopy(r, p->FindMin()); }
void PFindMax(RValue& r, CDS_Priority* p, int, RValue*) { SetUnmarkedCopy(r, p->FindMax()); }
// The priority read takes its legacy flag as a Boolean.
void PRead(RValue&, CDS_Priority* p, int argc, RValue* a) {
    p->ReadFromString(ZZGetString(a, 1), argc > 2 && ZZGetBool(a, 2));
}

// S, Q and P fix the container class and its handle check, so a table row names only the argument
// count N and the body. Each use instantiates On as an ordinary function with the Builtin
// signature.
template <int N, void (*H)(RValue&, CDS_Stack*, int, RValue*)>
constexpr Builtin S = On<CDS_Stack, StackArg, N, H>;
template <int N, void (*H)(RValue&, CDS_Queue*, int, RValue*)>
constexpr Builtin Q = On<CDS_Queue, QueueArg, N, H>;
template <int N, void (*H)(RValue&, CDS_Priority*, int, RValue*)>
constexpr Builtin P = On<CDS_Priority, PrioArg, N, H>;

}  // namespace

// Create uses nothing but its result parameter, so the null instances and arguments are harmless.
void ZZVQL_ds_stack_create(RValue& result) {
    Create<CDS_Stack, &thestacks, &stacknumb, REFID_DS_STACK>(result, nullptr, nullptr, 0, nullptr);
}

namespace ds_builtins {

// Each row gives the script name, the handler and the argument count to register. The count is -1
// for ds_stack_push, whose body loops over however many values were passed. N inside S<> is a
// separate number and must cover the fixed arguments the body reads.
const FunctionRow kStackFunctions[] = {
    {"ds_stack_create", Create<CDS_Stack, &thestacks, &stacknumb, REFID_DS_STACK>, 0},
    {"ds_stack_destroy", Destroy<CDS_Stack, &thestacks, &stacknumb, REFID_DS_STACK>, 1},
    {"ds_stack_clear", S<1, Clear<CDS_Stack>>, 1},
    {"ds_stack_copy", S<2, Copy<CDS_Stack, StackArg>>, 2},
    {"ds_stack_size", S<1, Size<CDS_Stack>>, 1},
    {"ds_stack_empty", S<1, Empty<CDS_Stack>>, 1},
    {"ds_stack_push", S<1, Push>, -1},
    {"ds_stack_pop", S<1, Pop>, 1},
    {"ds_stack_top", S<1, Top>, 1},
    {"ds_stack_write", S<1, Write<CDS_Stack>>, 1},
    {"ds_stack_read", S<2, Read<CDS_Stack>>, 2},
};
// Worked out from the array, so a row can be added or removed without touching a count.
const int kStackFunctionCount = sizeof kStackFunctions / sizeof kStackFunctions[0];

// Mirrors the stack table, with head and tail in place of top; ds_queue_enqueue is the row with
// the open argument count.
const FunctionRow kQueueFunctions[] = {
    {"ds_queue_create", Create<CDS_Queue, &thequeues, &queuenumb, REFID_DS_QUEUE>, 0},
    {"ds_queue_destroy", Destroy<CDS_Queue, &thequeues, &queuenumb, REFID_DS_QUEUE>, 1},
    {"ds_queue_clear", Q<1, Clear<CDS_Queue>>, 1},
    {"ds_queue_copy", Q<2, Copy<CDS_Queue, QueueArg>>, 2},
    {"ds_queue_size", Q<1, Size<CDS_Queue>>, 1},
    {"ds_queue_empty", Q<1, Empty<CDS_Queue>>, 1},
    {"ds_queue_enqueue", Q<1, Enqueue>, -1},
    {"ds_queue_dequeue", Q<1, Dequeue>, 1},
    {"ds_queue_head", Q<1, Head>, 1},
    {"ds_queue_tail", Q<1, Tail>, 1},
    {"ds_queue_write", Q<1, Write<CDS_Queue>>, 1},
    {"ds_queue_read", Q<2, Read<CDS_Queue>>, 2},
};
const int kQueueFunctionCount = sizeof kQueueFunctions / sizeof kQueueFunctions[0];

// Every row here has a fixed count. The add and change rows bind N = 3 because their bodies read
// a[1] and a[2] without testing argc.
const FunctionRow kPriorityFunctions[] = {
    {"ds_priority_create", Create<CDS_Priority, &theprio, &prionumb, REFID_DS_PRIORITY>, 0},
    {"ds_priority_destroy", Destroy<CDS_Priority, &theprio, &prionumb, REFID_DS_PRIORITY>, 1},
    {"ds_priority_clear", P<1, Clear<CDS_Priority>>, 1},
    {"ds_priority_copy", P<2, Copy<CDS_Priority, PrioArg>>, 2},
    {"ds_priority_size", P<1, Size<CDS_Priority>>, 1},
    {"ds_priority_empty", P<1, Empty<CDS_Priority>>, 1},
    {"ds_priority_add", P<3, PAdd>, 3},
    {"ds_priority_change_priority", P<3, PChange>, 3},
    {"ds_priority_find_priority", P<2, PFind>, 2},
    {"ds_priority_delete_value", P<2, PDelete>, 2},
    {"ds_priority_delete_min", P<1, PDeleteMin>, 1},
    {"ds_priority_find_min", P<1, PFindMin>, 1},
    {"ds_priority_delete_max", P<1, PDeleteMax>, 1},
    {"ds_priority_find_max", P<1, PFindMax>, 1},
    {"ds_priority_write", P<1, Write<CDS_Priority>>, 1},
    {"ds_priority_read", P<2, PRead>, 2},
};
const int kPriorityFunctionCount = sizeof kPriorityFunctions / sizeof kPriorityFunctions[0];

}  // namespace ds_builtins

// Two functions that belong to no single family are registered first, then the families in the
// order listed. A new family needs its table and count declared in the shared header and a pair in
// this list.
void InitDataStructuresFunctions() {
    Function_Add("ds_set_precision", F_DsSetPrecision, 1, true);
    Function_Add("ds_exists", F_DsExists, 2, true);
    const struct {
        const FunctionRow* rows;
        int count;
    } families[] = {
        {kStackFunctions, kStackFunctionCount}, {kQueueFunctions, kQueueFunctionCount},
        {kListFunctions, kListFunctionCount},   {kMapFunctions, kMapFunctionCount},
        {kPriorityFunctions, kPriorityFunctionCount}, {kGridFunctions, kGridFunctionCount},
    };
    for (const auto& f : families)
        for (int i = 0; i < f.count; ++i) Function_Add(f.rows[i].name, f.rows[i].handler, f.rows[i].argc, true);
}
