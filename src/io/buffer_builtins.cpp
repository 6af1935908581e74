/*
 * Implements the script functions for buffers and registers them by name. A typical handler reads
 * its arguments through FixedArgs, turns the handle into an IBuffer, calls the matching method and
 * stores the outcome in result. Many handlers write their failure value into result first, so that
 * each early return after a reported error leaves it in place. File requests go on to the
 * asynchronous buffer functions, while surfaces and vertex buffers are reached through hooks that
 * may be unset. InitBufferFunctions has to run before scripts can find any of these names.
 */
#include "io/buffer_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "io/io_services.h"
#include "vm/function_registry.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Fills in the description of a vertex buffer and returns false when there is none. While the hook
// is null, VertexChecks reports every vertex buffer as missing.
bool (*g_pfnGetBufferVertex)(int32_t vertexBuffer, BufferVertexSource* out) = nullptr;

namespace {

using Args = RValue*;

void SetReal(RValue& r, double d) {
    // The old content is released before it is overwritten, which also makes it fine for a handler
    // to set a failure value first and the real one later.
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}
void SetBool(RValue& r, bool b) {
    FREE_RValue(&r);
    r.val = b ? 1.0 : 0.0;
    r.kind = VALUE_BOOL;
}
void SetBufferRef(RValue& r, int32_t index) {
    FREE_RValue(&r);
    // An index of -1 is allowed and makes a reference that names no buffer, the failure value of
    // the handlers that return a new buffer.
    r.v64 = MakeRef(REFID_BUFFER, index);
    r.kind = VALUE_REF;
}

// Offsets and sizes from scripts: read whole and kept inside the 32-bit range,
// so that a value past it does not wrap around into a small one.
int ArgInt(Args a, int i) {
    const int64_t v = ZZGetInt64(a, i);
    // For example 4294967297 would be cut down to 1 by a plain cast; here it becomes 2147483647,
    // which the later range checks can still recognise as too large.
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// The handle of argument i when it names a buffer; -1 after reporting.
int HandleArg(Args a, int i) {
    const int32_t h = ZZGetRef(a, i, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), false, false);
    if (GetIBuffer(h) == nullptr) {
        ZZError("Illegal Buffer Index %d", h);
        return -1;
    }
    return h;
}
// Null means that the error has already been reported, so callers return without a message of
// their own.
IBuffer* BufferArg(Args a, int i) {
    const int h = HandleArg(a, i);
    return h >= 0 ? GetIBuffer(h) : nullptr;
}

// Handle arguments that the query built-ins try quietly.
bool Tryable(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

BUILTIN(F_BufferCreate) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    const int size = ArgInt(a, 0);
    const int format = ZZGetInt32(a, 1);
    const int alignment = ArgInt(a, 2);
    // A refused size or alignment leaves the number -1, whereas success returns a reference. Size
    // 0 is accepted, and the alignment must lie in 1 to 1024.
    SetReal(result, -1);
    if (size < 0) {
        ZZError("buffer_create: Illegal size %d", size);
        return;
    }
    if (alignment < 1 || alignment > 1024) {
        ZZError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetBufferRef(result, CreateBuffer(size, static_cast<eBuffer_Format>(format), alignment));
}

BUILTIN(F_BufferDelete) {
    FixedArgs<1> f(args, argc);
    const int h = HandleArg(f.get(), 0);
    if (h < 0) return;
    int32_t inUse = 0;
    // Test and delete are a single call, so nothing here can come between them. A pending
    // asynchronous load is one of the uses that keep a buffer from being deleted.
    if (!DeleteIBufferIfFree(h, &inUse)) ZZError("Cannot delete buffer, it's in use by %d others", inUse);
}

BUILTIN(F_BufferWrite) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    SetReal(result, -1);
    IBuffer* b = BufferArg(a, 0);
    if (b == nullptr) return;
    if (KindOf(a[2]) == VALUE_UNDEFINED)
        ZZError("%s: argument 3 incorrect type (%s) expecting a Number (ZZGR)", GetFunctionName(g_pFunction),
                KindName(&a[2]));
    SetReal(result, b->Write(ZZGetInt32(a, 1), &a[2]));
}

BUILTIN(F_BufferRead) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    IBuffer* b = BufferArg(a, 0);
    if (b == nullptr) return;
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    const int rc = b->Read(ZZGetInt32(a, 1), &v);
    // A failed read marks "outside the buffer" with the number -3 in v, and the script then gets
    // the 0 set above. The return code is tested too, because a buffer may really contain -3,
    // which must be passed on as data.
    if (rc != 0 && KindOf(v) == VALUE_REAL && v.val == -3.0) {
        FREE_RValue(&v);
        ZZErrorC("Attempting to read from outside the buffer, returning 0");
        return;
    }
    FREE_RValue(&result);
    result = v;
}

BUILTIN(F_BufferPoke) {
    FixedArgs<4> f(args, argc);
    Args a = f.get();
    // Offset and type come from the script, so unlike F_BufferWrite the call names its place
    // explicitly. The value is passed as it stands for Poke to convert by type.
    if (IBuffer* b = BufferArg(a, 0)) b->Poke(ArgInt(a, 1), ZZGetInt32(a, 2), &a[3]);
}

BUILTIN(F_BufferPeek) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    FREE_RValue(&result);
    // Peek writes straight into result, so it starts as undefined and stays so when the handle is
    // bad.
    result.kind = VALUE_UNDEFINED;
    if (IBuffer* b = BufferArg(a, 0)) b->Peek(ArgInt(a, 1), ZZGetInt32(a, 2), &result);
}

BUILTIN(F_BufferSeek) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(a, 0)) SetReal(result, b->Seek(ZZGetInt32(a, 1), ArgInt(a, 2)));
}

BUILTIN(F_BufferSave) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    // Same call as in F_BufferSaveExt, with offset 0 and size -1 in place of the script's range.
    if (IBuffer* b = BufferArg(a, 0)) b->Save(ZZGetString(a, 1), 0, -1);
}

BUILTIN(F_BufferSaveExt) {
    FixedArgs<4> f(args, argc);
    Args a = f.get();
    if (IBuffer* b = BufferArg(a, 0)) b->Save(ZZGetString(a, 1), ArgInt(a, 2), ArgInt(a, 3));
}

BUILTIN(F_BufferLoad) {
    FixedArgs<1> f(args, argc);
    Args a = f.get();
    SetReal(result, -1);
    const char* name = ZZGetString(a, 0);
    // The file is loaded into a fresh growing buffer that starts empty with alignment 1. If the
    // load fails, the buffer is freed again below, so a failed call leaves no handle behind.
    const int h = AllocateIBuffer(nullptr, 0, true, eBuffer_Format_Grow, 1);
    IBuffer* b = GetIBuffer(h);
    if (b != nullptr && b->Load(name, 0, -1, 0)) {
        SetBufferRef(result, h);
        return;
    }
    FreeIBuffer(h);
    dbg_csol->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
}

BUILTIN(F_BufferLoadExt) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    // The partial form with source offset 0 and size -1; the script's third argument is the
    // destination offset, the last parameter of Load.
    if (IBuffer* b = BufferArg(a, 0)) b->Load(ZZGetString(a, 1), 0, -1, ArgInt(a, 2));
}

BUILTIN(F_BufferLoadPartial) {
    FixedArgs<5> f(args, argc);
    Args a = f.get();
    if (IBuffer* b = BufferArg(a, 0)) b->Load(ZZGetString(a, 1), ArgInt(a, 2), ArgInt(a, 3), ArgInt(a, 4));
}

// An asynchronous save or load of (buffer, file, offset, size) with the
// script's own completion event; the result is the request id, -1 when refused.
template <auto Start>
void AsyncFileTransfer(RValue& result, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    Args a = f.get();
    SetReal(result, -1);
    // Only converts the handle. Whether it names a buffer is checked in Start, after the test for
    // mixed saves and loads.
    const int32_t h = ZZGetRef(a, 0, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), false, false);
    // The null completion selects AsyncSaveLoadCreateUpdateMap. As useGroup is true, the file
    // joins an open group and the script gets -1; without a group it is sent alone, and the null
    // group name puts it under "default".
    SetReal(result,
            Start(h, ZZGetString(a, 1), ArgInt(a, 2), ArgInt(a, 3), nullptr, 0, nullptr, true, nullptr, false));
}

BUILTIN(F_BufferSaveAsync) { AsyncFileTransfer<BufferSaveAsync>(result, argc, args); }

BUILTIN(F_BufferLoadAsync) { AsyncFileTransfer<BufferLoadAsync>(result, argc, args); }

BUILTIN(F_BufferAsyncGroupBegin) {
    FixedArgs<1> f(args, argc);
    BufferAsyncGroupBegin(ZZGetString(f.get(), 0));
}

BUILTIN(F_BufferAsyncGroupEnd) {
    SetReal(result, -1);
    // A refused group also yields -1 here, the same number that the collecting calls return while
    // the group is open.
    SetReal(result, BufferAsyncGroupEnd());
}

BUILTIN(F_BufferAsyncGroupOption) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    // Anything but a string becomes null, for which BufferAsyncGroupOption returns 0 without
    // storing a value. It receives a pointer to the second argument alone and so reads it at index
    // 0.
    const char* option = KindOf(a[0]) == VALUE_STRING ? RValue_StringText(a[0]) : nullptr;
    SetReal(result, BufferAsyncGroupOption(option, &a[1]));
}

// Source, destination and that they differ; false after reporting.
bool CopyEnds(int src, int dst) {
    if (GetIBuffer(src) == nullptr) {
        ZZError("Illegal Source Buffer Index %d", src);
        return false;
    }
    if (GetIBuffer(dst) == nullptr) {
        ZZError("Illegal Destination Buffer Index %d", dst);
        return false;
    }
    if (src == dst) {
        ZZErrorC("Source and Destination buffers can't be the same");
        return false;
    }
    return true;
}

BUILTIN(F_BufferCopy) {
    FixedArgs<5> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    const int src = ZZGetRef(a, 0, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), false, false);
    const int dst = ZZGetRef(a, 3, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), false, false);
    if (!CopyEnds(src, dst)) return;
    // The script order is source, source offset, size, destination, destination offset, which is
    // why the destination handle is argument 3.
    GetIBuffer(src)->Copy(ArgInt(a, 1), ArgInt(a, 2), GetIBuffer(dst), ArgInt(a, 4), true);
}

// Copies count elements of a given size, moving source and destination on by their own strides
// after each one. The arguments are source, offset, element size, stride, count, then destination,
// offset, stride. Strides may be negative or smaller than the element.
BUILTIN(F_BufferCopyStride) {
    FixedArgs<8> f(args, argc);
    Args a = f.get();
    SetReal(result, 0);
    const int src = ZZGetInt32(a, 0);
    const int dst = ZZGetInt32(a, 5);
    if (!CopyEnds(src, dst)) return;
    // Held in 64 bits, because the products and sums of these 32-bit arguments below can exceed 32
    // bits.
    const int64_t element = ArgInt(a, 2);
    const int64_t count = ArgInt(a, 4);
    if (element < 0) {
        ZZErrorC("Size cannot be a negative number");
        return;
    }
    if (count < 0) {
        ZZErrorC("Count cannot be a negative number");
        return;
    }
    // Leaves before the growth step, so an empty copy does not resize the destination.
    if (element == 0 || count == 0) return;
    IBuffer* s = GetIBuffer(src);
    IBuffer* d = GetIBuffer(dst);
    int64_t so = ArgInt(a, 1);
    int64_t dOff = ArgInt(a, 6);
    const int64_t sStride = ArgInt(a, 3);
    const int64_t dStride = ArgInt(a, 7);
    // A negative offset counts from the end: with size 100, -10 becomes 90 and -100 becomes 0. The
    // size test avoids a division by zero, so for an empty buffer the offset stays negative.
    if (so < 0 && s->m_Size > 0) so = ((so % s->m_Size) + s->m_Size) % s->m_Size;
    if (dOff < 0 && d->m_Size > 0) dOff = ((dOff % d->m_Size) + d->m_Size) % d->m_Size;
    if (d->m_Format == eBuffer_Format_Grow) {
        // A growing destination is enlarged once, up to the end of the furthest element. Offset 0,
        // element size 4, count 3 and stride 12 give span 24 and end 28. With a negative stride
        // the first element lies furthest, so the span adds nothing.
        const int64_t span = (count - 1) * dStride;
        const int64_t end = dOff + element + (span > 0 ? span : 0);
        if (end > d->m_Size) {
            // The offset can still be negative only for an empty destination. The second test
            // leaves room for the alignment within the 32-bit size; in both cases nothing is
            // copied.
            if (dOff < 0 || end + d->m_Alignment > INT32_MAX) return;
            d->Resize(static_cast<int>(end));
        }
    }
    // Index of a byte, or -1 where the copy stops.
    auto index = [](const IBuffer* b, int64_t i) -> int64_t {
        if (i >= 0 && i < b->m_Size) return i;
        // Only wrapping buffers continue past their ends. With size 16, index 18 becomes 2 and -1
        // becomes 15; adding the size before the second remainder corrects the negative remainder
        // of C++.
        if (b->m_Format != eBuffer_Format_Wrap || b->m_Size <= 0) return -1;
        return ((i % b->m_Size) + b->m_Size) % b->m_Size;
    };
    for (int64_t e = 0; e < count; ++e) {
        // Goes byte by byte because an element may straddle the end of a wrapping buffer and
        // continue at its start.
        for (int64_t i = 0; i < element; ++i) {
            const int64_t si = index(s, so + i);
            const int64_t di = index(d, dOff + i);
            // The first byte outside either buffer ends the whole copy, not just the element. What
            // was copied up to then stays.
            if (si < 0 || di < 0) return;
            d->m_pData[di] = s->m_pData[si];
            // The used size follows the highest byte written and is never lowered here, so writing
            // in front of existing data keeps that data counted.
            if (d->m_UsedSize < di + 1) d->m_UsedSize = static_cast<int32_t>(di + 1);
        }
        so += sStride;
        dOff += dStride;
    }
}

// The buffer of a quietly tried handle argument, or null.
IBuffer* QuietBuffer(Args a, int i, bool quiet) {
    // Kinds such as undefined give null right away, without reaching a conversion that could
    // report them.
    if (!Tryable(a[i])) return nullptr;
    if (quiet && KindOf(a[i]) == VALUE_STRING) {
        // A text that is no number names no buffer.
        const char* text = RValue_StringText(a[i]);
        char* end = nullptr;
        // strtol reads a leading number, so "12abc" asks for buffer 12. For "abc" nothing is
        // consumed, end equals text and the answer is null instead of a conversion error.
        const long n = text != nullptr ? std::strtol(text, &end, 10) : 0;
        if (text == nullptr || end == text || n < 0 || n > INT32_MAX) return nullptr;
        return GetIBuffer(static_cast<int>(n));
    }
    const int32_t h = ZZGetRefIndex(a, i, REFID_BUFFER, quiet);
    return GetIBuffer(h);
}

BUILTIN(F_BufferExists) {
    FixedArgs<1> f(args, argc);
    // The one caller that passes true for quiet, so texts are parsed by hand and a question about
    // a strange value is simply answered with false.
    SetBool(result, QuietBuffer(f.get(), 0, true) != nullptr);
}

// A number kept by the buffer argument, -1 when it names none; `Quiet` asks
// without an error.
template <auto Field, bool Quiet>
void BufferNumber(RValue& result, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    SetReal(result, -1);
    // The quiet form merely skips kinds that cannot be handles and returns -1 for a missing
    // buffer. It passes false on, so strings take the ZZGetRefIndex path instead of strtol.
    IBuffer* b = Quiet ? QuietBuffer(f.get(), 0, false) : BufferArg(f.get(), 0);
    if (b != nullptr) SetReal(result, b->*Field);
}

BUILTIN(F_BufferGetType) { BufferNumber<&IBuffer::m_Format, true>(result, argc, args); }

BUILTIN(F_BufferGetAlignment) { BufferNumber<&IBuffer::m_Alignment, true>(result, argc, args); }

BUILTIN(F_BufferFill) {
    FixedArgs<5> f(args, argc);
    Args a = f.get();
    // The script gives offset, type, value, size, but Fill wants offset, size, type, value; hence
    // the size from argument 4 comes second.
    if (IBuffer* b = BufferArg(a, 0)) b->Fill(ArgInt(a, 1), ArgInt(a, 4), ZZGetInt32(a, 2), &a[3], -1, true);
}

BUILTIN(F_BufferGetSize) { BufferNumber<&IBuffer::m_Size, false>(result, argc, args); }

BUILTIN(F_BufferTell) { BufferNumber<&IBuffer::m_Position, false>(result, argc, args); }

BUILTIN(F_BufferResize) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    IBuffer* b = BufferArg(a, 0);
    if (b == nullptr) return;
    const int size = ArgInt(a, 1);
    if (size < 0) {
        ZZError("buffer_resize: Illegal size %d", size);
        return;
    }
    // Holders (asynchronous work, audio, the zip worker) keep pointers into the
    // memory that a resize would move.
    if (b->m_InUse > 0) {
        ZZError("buffer_resize: Cannot resize buffer, it's in use by %d others", b->m_InUse);
        return;
    }
    b->Resize(size);
}

// A result made from a range of the buffer argument: (buffer, offset, size).
template <void (IBuffer::*Method)(RValue*, int, int)>
void RangeResult(RValue& result, int argc, RValue* args) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    // The method stores the digest or text in result itself. After a bad handle result is left as
    // it came in.
    if (IBuffer* b = BufferArg(a, 0)) (b->*Method)(&result, ArgInt(a, 1), ArgInt(a, 2));
}

BUILTIN(F_BufferMD5) { RangeResult<&IBuffer::MD5>(result, argc, args); }
BUILTIN(F_BufferSHA1) { RangeResult<&IBuffer::SHA1>(result, argc, args); }
BUILTIN(F_BufferCRC32) { RangeResult<&IBuffer::CRC32>(result, argc, args); }
BUILTIN(F_BufferBase64Encode) { RangeResult<&IBuffer::Base64encode>(result, argc, args); }

BUILTIN(F_BufferBase64Decode) {
    FixedArgs<1> f(args, argc);
    Args a = f.get();
    // The failure value is a reference to index -1, not the plain number that F_BufferLoad
    // returns.
    SetBufferRef(result, -1);
    const char* text = ZZGetString(a, 0);
    const int h = AllocateIBuffer(nullptr, 0, true, eBuffer_Format_Grow, 1);
    if (GetIBuffer(h)->Base64decode(text, 0, -1)) {
        SetBufferRef(result, h);
        return;
    }
    // Decoding failed, so the buffer made for it is given back and the script keeps the -1
    // reference.
    FreeIBuffer(h);
}

BUILTIN(F_BufferBase64DecodeExt) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    // Decodes into an existing buffer at the given offset, so there is nothing to free when it
    // fails.
    if (IBuffer* b = BufferArg(a, 0)) b->Base64decode(ZZGetString(a, 1), ArgInt(a, 2), -1);
}

BUILTIN(F_BufferSizeof) {
    FixedArgs<1> f(args, argc);
    SetReal(result, IBuffer::SizeOf(ZZGetInt32(f.get(), 0)));
}

BUILTIN(F_BufferGetAddress) {
    FixedArgs<1> f(args, argc);
    IBuffer* b = BufferArg(f.get(), 0);
    if (b == nullptr) return;
    FREE_RValue(&result);
    // Hands out the address itself without raising the use count. The script's pointer goes stale
    // once the buffer is resized or deleted.
    result.ptr = b->m_pData;
    result.kind = VALUE_PTR;
}

// The surface of argument i when it exists; -1 after reporting.
int SurfaceArg(Args a, int i) {
    const int32_t s = ZZGetRefIndex(a, i, REFID_SURFACE, false);
    // Without an installed hook each surface counts as missing, so the surface functions report an
    // error instead of calling a null pointer.
    if (g_BufferSurfaceHooks.exists == nullptr || !g_BufferSurfaceHooks.exists(s)) {
        ZZError("surface does not exist %d", s);
        return -1;
    }
    return s;
}

// The buffer of argument 0 and the surface of argument 1, or null after
// reporting either.
IBuffer* BufferAndSurface(Args a, int* surface) {
    // The buffer is checked first, and a bad one ends the call before the surface is looked at, so
    // a call with two bad arguments reports only the first.
    IBuffer* b = BufferArg(a, 0);
    if (b == nullptr) return nullptr;
    *surface = SurfaceArg(a, 1);
    return *surface >= 0 ? b : nullptr;
}

BUILTIN(F_BufferGetSurface) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    int s = -1;
    IBuffer* b = BufferAndSurface(a, &s);
    if (b == nullptr) return;
    // GetSurface takes no offset, so the position has to be set beforehand. The script's read and
    // write position is therefore moved by this call.
    b->Seek(eBuffer_Start, ArgInt(a, 2));
    b->GetSurface(s);
}

BUILTIN(F_BufferGetSurfaceDepth) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    SetBool(result, false);
    int s = -1;
    IBuffer* b = BufferAndSurface(a, &s);
    if (b == nullptr) return;
    // Sets the position first, as in F_BufferGetSurface; the result then tells whether the depth
    // could be fetched.
    b->Seek(eBuffer_Start, ArgInt(a, 2));
    SetBool(result, b->GetSurfaceDepth(s));
}

BUILTIN(F_BufferSetSurface) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    int s = -1;
    // SetSurface takes the offset as a parameter, so no seek is needed before it.
    if (IBuffer* b = BufferAndSurface(a, &s)) b->SetSurface(s, ArgInt(a, 2));
}

BUILTIN(F_BufferSetSurfaceDepth) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    SetBool(result, false);
    int s = -1;
    if (IBuffer* b = BufferAndSurface(a, &s)) SetBool(result, b->SetSurfaceDepth(s, ArgInt(a, 2)));
}

BUILTIN(F_BufferGetUsedSize) { BufferNumber<&IBuffer::m_UsedSize, false>(result, argc, args); }

BUILTIN(F_BufferSetUsedSize) {
    FixedArgs<2> f(args, argc);
    Args a = f.get();
    IBuffer* b = BufferArg(a, 0);
    if (b == nullptr) return;
    const int size = ArgInt(a, 1);
    if (size < 0) {
        ZZError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    b->RaiseUsedSize(size);
}

// The checks that the vertex-buffer forms share; the source, or false after
// reporting with the form's own messages.
struct VertexMessages {
    // A null alignment or count text also switches its check off. The count text governs three
    // checks at once, so a form that sets it must supply the start and format texts too.
    const char* missing;
    const char* frozen;
    const char* empty;
    const char* alignment;
    const char* count;
    const char* start;
    const char* format;
};
// Always takes the whole vertex buffer from vertex 0, so the range checks are switched off by the
// null count text.
const VertexMessages kCreate = {"buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.",
                                "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.",
                                "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.",
                                "buffer_create_from_vertex_buffer: Illegal alignment size",
                                nullptr,
                                nullptr,
                                nullptr};
const VertexMessages kCreateExt = {
    "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.",
    "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.",
    "buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer.",
    "buffer_create_from_vertex_buffer_ext: Illegal alignment size",
    "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.",
    "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.",
    "buffer_create_from_vertex_buffer_ext: vertex format is invalid."};
// Writes into an existing buffer, so there is no alignment to check.
const VertexMessages kCopy = {"buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index",
                              "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.",
                              "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.",
                              nullptr,
                              "buffer_copy_from_vertex_buffer: Specified number of verts invalid.",
                              "buffer_copy_from_vertex_buffer: Specified start vertex out of range.",
                              "buffer_copy_from_vertex_buffer: vertex format is invalid."};

bool VertexChecks(const VertexMessages& m, int32_t vb, int alignment, int64_t start, int64_t* count,
                  BufferVertexSource* src) {
    // Has to come first, since it fills in the source that the later checks read.
    if (g_pfnGetBufferVertex == nullptr || !g_pfnGetBufferVertex(vb, src)) {
        ZZErrorC(m.missing);
        return false;
    }
    if (src->frozen) {
        ZZErrorC(m.frozen);
        return false;
    }
    if (src->vertexCount <= 0 || !src->hasFormat) {
        ZZErrorC(m.empty);
        return false;
    }
    if (m.alignment != nullptr && (alignment < 1 || alignment > 1024)) {
        ZZErrorC(m.alignment);
        return false;
    }
    if (m.count != nullptr) {
        // This check and the next make sure that at least one vertex is left after the clamp
        // below.
        if (*count <= 0) {
            ZZErrorC(m.count);
            return false;
        }
        if (start < 0 || start >= src->vertexCount) {
            ZZErrorC(m.start);
            return false;
        }
        if (src->vertexSize <= 0) {
            ZZErrorC(m.format);
            return false;
        }
        // Too large a count is cut back, not refused: with 100 vertices, start 90 and count 20
        // become count 10. The caller's variable is changed, so later byte sizes use the reduced
        // number.
        if (start + *count > src->vertexCount) *count = src->vertexCount - start;
    }
    return true;
}

void CreateFromVertex(RValue& result, const VertexMessages& m, Args a, int64_t start, int64_t count) {
    SetBufferRef(result, -1);
    const int32_t vb = ZZGetRefIndex(a, 0, REFID_VERTEX_BUFFER, false);
    const int format = ZZGetInt32(a, 1);
    const int alignment = ArgInt(a, 2);
    BufferVertexSource src;
    if (!VertexChecks(m, vb, alignment, start, &count, &src)) return;
    // Computed in 64 bits. The limit below keeps 1024 bytes free, the largest alignment that
    // VertexChecks lets through, so that rounding up still fits in an int.
    const int64_t length = count * src.vertexSize;
    if (length > INT32_MAX - 1024) return;
    const int h = CreateBuffer(static_cast<int>(length), static_cast<eBuffer_Format>(format), alignment);
    IBuffer* b = GetIBuffer(h);
    if (b == nullptr) {
        ZZErrorC("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    SetBufferRef(result, h);
    // Both numbers are turned from vertices into bytes: start 10, count 5 and a vertex size of 24
    // copy 120 bytes beginning at byte 240.
    IBuffer::CopyMemoryToBuffer(b, src.data + start * src.vertexSize, length, 0, length, 0, false, false, false);
}

BUILTIN(F_BufferCreateFromVertexBuffer) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    BufferVertexSource probe;
    // A first look just to learn the vertex count. Problems are not reported here: the count
    // becomes 0, and CreateFromVertex looks the buffer up again and reports what is wrong.
    const int32_t vb = KindOf(a[0]) == VALUE_REF ? RefIndexOf(a[0].v64) : ZZGetInt32(a, 0);
    const int64_t all = (g_pfnGetBufferVertex != nullptr && g_pfnGetBufferVertex(vb, &probe)) ? probe.vertexCount : 0;
    CreateFromVertex(result, kCreate, a, 0, all);
}

BUILTIN(F_BufferCreateFromVertexBufferExt) {
    FixedArgs<5> f(args, argc);
    Args a = f.get();
    // Arguments 3 and 4 are the start vertex and the number of vertices, which the checks may
    // reduce.
    CreateFromVertex(result, kCreateExt, a, ArgInt(a, 3), ArgInt(a, 4));
}

BUILTIN(F_BufferCopyFromVertexBuffer) {
    FixedArgs<5> f(args, argc);
    Args a = f.get();
    const int32_t vb = ZZGetRefIndex(a, 0, REFID_VERTEX_BUFFER, false);
    const int64_t start = ArgInt(a, 1);
    int64_t count = ArgInt(a, 2);
    BufferVertexSource src;
    // The 1 only fills the alignment parameter, which this form does not check.
    if (!VertexChecks(kCopy, vb, 1, start, &count, &src)) return;
    const int dst = ZZGetRefIndex(a, 3, REFID_BUFFER, false);
    IBuffer* d = GetIBuffer(dst);
    if (d == nullptr) {
        ZZErrorC("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    // The size of the whole source. The part to copy is given separately as byte offset and
    // length, both in vertices times vertex size.
    const int64_t size = static_cast<int64_t>(src.vertexCount) * src.vertexSize;
    IBuffer::CopyMemoryToBuffer(d, src.data, size, start * src.vertexSize, count * src.vertexSize, ArgInt(a, 4),
                                d->m_Format == eBuffer_Format_Grow || d->m_Size == 0,
                                d->m_Format == eBuffer_Format_Wrap, false);
}

// A new buffer over the block (copied for a fast buffer), like the source.
void AdoptBlock(RValue& result, const IBuffer* source, uint8_t* block, int length) {
    if (block == nullptr || length <= 0) {
        // Nothing usable was produced. The block is released here and the script keeps the -1
        // reference that the caller stored before.
        MemoryManager::Free(block);
        return;
    }
    const int h = AllocateIBuffer(block, length, true, source->m_Format, source->m_Alignment);
    // A fast buffer works on its own copy, so this block would leak if it were kept. In the other
    // formats the new buffer has taken the block over, and freeing it would pull the memory away
    // from under it.
    if (source->m_Format == eBuffer_Format_Fast) MemoryManager::Free(block);
    SetBufferRef(result, h);
}

BUILTIN(F_BufferCompress) {
    FixedArgs<3> f(args, argc);
    Args a = f.get();
    SetBufferRef(result, -1);
    const int32_t h = ZZGetRefIndex(a, 0, REFID_BUFFER, false);
    IBuffer* b = GetIBuffer(h);
    if (b == nullptr) {
        ZZErrorC("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int length = 0;
    // The block belongs to this call until AdoptBlock passes it on or frees it. AdoptBlock also
    // handles a null block, so no test is needed here.
    uint8_t* block = b->Compress(ArgInt(a, 1), ArgInt(a, 2), &length);
    AdoptBlock(result, b, block, length);
}

BUILTIN(F_BufferDecompress) {
    FixedArgs<1> f(args, argc);
    Args a = f.get();
    SetBufferRef(result, -1);
    const int32_t h = ZZGetRefIndex(a, 0, REFID_BUFFER, false);
    IBuffer* b = GetIBuffer(h);
    if (b == nullptr) {
        ZZErrorC("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int length = 0;
    // The new buffer takes its format and alignment from the compressed one, so decompressing a
    // growing buffer gives a growing buffer.
    uint8_t* block = b->Decompress(&length);
    AdoptBlock(result, b, block, length);
}

#undef BUILTIN

// One script function: its name, its handler and its argument count. The count has to agree with
// the FixedArgs size in the handler, so change both together.
struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};
// The only link between script names and handlers; a handler without a row here cannot be called
// from a script.
const Row kBufferFunctions[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
    {"buffer_get_used_size", F_BufferGetUsedSize, 1},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};

}  // namespace

void InitBufferFunctions() {
    // Called for its effect alone, ahead of the registration that makes the handlers reachable.
    BufferAllocMutex();
    for (const Row& row : kBufferFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
