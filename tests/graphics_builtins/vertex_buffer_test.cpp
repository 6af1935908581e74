// Script vertex buffers: creating and writing them, drawing them through the
// batch and from GL buffer objects, freezing, and copying between them and byte
// buffers.
#include "texture/surface_fixture.h"

#include "builtin_test_helpers.h"
#include "console_capture.h"
#include "core/ref_names.h"
#include "graphics/graphics_builtins.h"
#include "graphics/vertex_buffer_builtins.h"
#include "graphics/vertex_buffers.h"
#include "io/buffer_table.h"
#include "io/io_services.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the vertex buffer built-ins with script values and checks three things: the bytes they
// store, the GL calls they lead to, and the text of the errors they raise. A buffer goes through
// begin with a format, element writes, end, then submit or freeze; tests break that order on
// purpose to see it refused. VB and Fmt pack a table index into a reference, with the kind of
// object in the high word and the index in the low word, and IndexOf takes the index out again.
// Most tests run against a GL recorder, and the last one reads real pixels.
RValue VB(int32_t index) {
    RValue r{};
    r.v64 = MakeRef(REFID_VERTEX_BUFFER, index);
    r.kind = VALUE_REF;
    return r;
}
// Packed like VB but under the vertex format id, so the same number names a format here and not a
// buffer.
RValue Fmt(int32_t handle) {
    RValue r{};
    r.v64 = MakeRef(REFID_VERTEX_FORMAT, handle);
    r.kind = VALUE_REF;
    return r;
}
// The cast back to signed matters: a low word of all ones comes out as -1, which the tests read as
// no buffer made.
int32_t IndexOf(const RValue& ref) { return static_cast<int32_t>(ref.v64 & 0xFFFFFFFF); }

// A format of (type, usage) elements.
int32_t MakeFormat(std::initializer_list<std::pair<int32_t, int32_t>> elements) {
    VertexFormat_Begin();
    for (const auto& [type, usage] : elements) VertexFormat_AddElement(type, usage);
    return VertexFormat_End();
}

// The message a call raised ("" for none).
std::string Raised(PFUNC_BUILTIN handler, std::vector<RValue> args) {
    // Cleared first, so that text left by an earlier call cannot pass for this one's error.
    CaughtError().clear();
    RValue r = CallBuiltin(handler, std::move(args));
    FREE_RValue(&r);
    return CaughtError();
}

// Matches a format of two floats and a colour byte for byte: 8 + 4 = 12 bytes with no padding.
// That lets the tests memcpy whole vertices in and out of buffer data; adding a field would break
// those copies.
struct P2C {
    float x, y;
    uint32_t colour;
};

// Calls a built-in by its registered name (the registration decides which
// routine answers).
RValue CallNamed(const char* name, std::vector<RValue> args) {
    const int id = Code_Function_Find_BuiltIn(name);
    // ASSERT cannot be used in a function that returns a value, so a missing name is only reported
    // here.
    EXPECT_GE(id, 0) << name;
    const char* n = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int count = 0;
    // The routine is looked up on each call, so a switch between checked and release routines
    // takes effect at once for calls made by name.
    Code_Function_GET_the_function(id, &n, &routine, &count);
    return CallBuiltin(routine, std::move(args), name);
}

// Gives each test a ready format of position and colour, plus helpers that build finished buffers
// and collect what was drawn. Buffers and formats live in global tables, and the indices some
// tests expect, such as 0 and 1 for the first two buffers, rely on TearDown having emptied the
// buffer tables.
class VertexBufferTest : public TextureRecordingTest {
protected:
    void SetUp() override {
        TextureRecordingTest::SetUp();
        // Made after the base SetUp. Its stride is that of P2C, 12 bytes, on which Filled and the
        // byte comparisons depend.
        m_p2c = MakeFormat({{eVT_Float2, eVU_Position}, {eVT_Colour, eVU_Colour}});
    }
    // Buffers are freed before the base fixture goes down, because deleting a frozen one makes a
    // GL call. g_SupportVBOs is set back here as well, since one test turns it off and leaves it
    // that way.
    void TearDown() override {
        FreeAllVertexBuffers();
        FreeAllBuffers();
        g_SupportVBOs = true;
        TextureRecordingTest::TearDown();
    }

    // A buffer of 256 bytes.
    static int32_t NewBuffer() { return IndexOf(CallBuiltin(F_Vertex_Create_Buffer_Ext_debug, {Num(0)})); }

    // A completed buffer of position-and-colour vertices written by the checked writers.
    int32_t Filled(const std::vector<P2C>& vertices) {
        const int32_t b = NewBuffer();
        CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)});
        for (const P2C& v : vertices) {
            CallBuiltin(F_Vertex_Position_debug, {VB(b), Num(v.x), Num(v.y)});
            // vertex_argb swaps red and blue: handed the swapped word, it stores v.colour.
            const uint32_t argb = (v.colour & 0xFF00FF00u) | ((v.colour >> 16) & 0xFFu) | ((v.colour & 0xFFu) << 16);
            CallBuiltin(F_Vertex_ARGB_debug, {VB(b), Num(argb)});
        }
        // Without the end the buffer would stay open, and the checked submit and freeze would
        // refuse it.
        CallBuiltin(F_Vertex_End_debug, {VB(b)});
        return b;
    }
    // Vertex i is (i, 2i) with colour 0xFF000000 + i, so vertex 3 is (3, 6, 0xFF000003). No two
    // vertices are alike, which makes a wrong offset or order visible in the bytes.
    static std::vector<P2C> Numbered(int n) {
        std::vector<P2C> out;
        for (int i = 0; i < n; ++i) out.push_back({static_cast<float>(i), static_cast<float>(2 * i), 0xFF000000u + i});
        return out;
    }
    // A completed buffer of n vertices of the format, each byte its offset's low byte.
    static int32_t Patterned(int32_t format, int32_t n) {
        const int32_t b = AllocBufferVertex(256);
        Buffer_Vertex* v = GetBufferVertex(b);
        // The size follows the format's stride: 20000 vertices of 36 bytes come to 720000 bytes.
        const uint32_t bytes = static_cast<uint32_t>(n * GetVertexFormat(format)->m_stride);
        // The buffer was made with 256 bytes, so room must be reserved before the loop writes to
        // m_pData.
        EXPECT_TRUE(v->Reserve(bytes));
        // The byte stored is the low byte of 7 times the offset: offset 40 gives 280, stored as
        // 24. With 36-byte vertices the pattern repeats only every 64 vertices, so a vertex
        // dropped or drawn twice at a split shows up.
        for (uint32_t i = 0; i < bytes; ++i) v->m_pData[i] = static_cast<uint8_t>(i * 7);
        // Stands in for begin, the writers and end: it records the format, the bytes used and the
        // vertex count, after which the buffer can be submitted.
        v->Complete(format, bytes, n);
        return b;
    }

    // Every vertex byte drawn, in order, and the GL modes of the draws.
    static std::vector<uint8_t> DrawnBytes(std::vector<uint32_t>* modes = nullptr) {
        // Submitted vertices may still be waiting in the batch, so it is flushed before the
        // recorder is read. The recorder keeps earlier draws too, and a test that wants one
        // submit's bytes clears it first.
        Graphics::Flush();
        std::vector<uint8_t> out;
        for (const GLRecordedCall* call : g_GLRecorder.Calls("DrawArrays")) {
            out.insert(out.end(), call->vertices.begin(), call->vertices.end());
            // The first argument of DrawArrays is the mode. Modes are appended, so a caller that
            // reuses its vector has to clear it.
            if (modes != nullptr) modes->push_back(static_cast<uint32_t>(call->args[0]));
        }
        return out;
    }
    static std::vector<uint8_t> BytesOf(const std::vector<P2C>& v) {
        std::vector<uint8_t> out(v.size() * sizeof(P2C));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
        return out;
    }

    int32_t m_p2c = 0;
    ErrorCatcher m_errors;
};

}  // namespace

TEST_F(VertexBufferTest, WritersEncodeEachElementKind) {
    // Three colour elements, a byte quad and two float pairs of one usage.
    const int32_t format = MakeFormat({{eVT_Colour, eVU_Colour},
                                       {eVT_Colour, eVU_Colour},
                                       {eVT_Colour, eVU_Colour},
                                       {eVT_UByte4, 7},
                                       {eVT_Float2, 7},
                                       {eVT_Float2, 7},
                                       {eVT_Float3, eVU_Normal}});
    const int32_t b = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(format)});
    // The alpha is clamped to the range 0 to 1: 1.5 stores FF and the -0.5 below stores 00.
    CallBuiltin(F_Vertex_Colour_debug, {VB(b), Num(255), Num(1.5)});
    CallBuiltin(F_Vertex_Colour_debug, {VB(b), Num(255), Num(-0.5)});
    // vertex_argb exchanges red and blue, so 0x80112233 is stored as 0x80332211, while
    // vertex_colour keeps its colour bytes in place.
    CallBuiltin(F_Vertex_ARGB_debug, {VB(b), Num(0x80112233)});
    // Each value keeps its low byte: 256 becomes 0, 257 becomes 1 and 511 becomes 255.
    CallBuiltin(F_Vertex_ubyte4_debug, {VB(b), Num(256), Num(257), Num(511), Num(3)});
    // Two elements share this type and usage, so the first call fills the earlier one and the
    // second call the later one.
    CallBuiltin(F_Vertex_Float2_debug, {VB(b), Num(1), Num(2)});
    CallBuiltin(F_Vertex_Float2_debug, {VB(b), Num(3), Num(4)});
    CallBuiltin(F_Vertex_Normal_debug, {VB(b), Num(5), Num(6), Num(7)});
    EXPECT_EQ(CaughtError(), "");
    const Buffer_Vertex* v = GetBufferVertex(b);
    // The vertex counts as soon as its last element is written, with no end needed.
    EXPECT_EQ(v->m_VertexCount, 1);
    // Three colours, the byte quad, two float pairs and the normal: 12 + 4 + 16 + 12 = 44.
    EXPECT_EQ(v->m_WritePos, 44u);
    uint32_t words[3];
    std::memcpy(words, v->m_pData, 12);
    EXPECT_EQ(words[0], 0xFF0000FFu);
    EXPECT_EQ(words[1], 0x000000FFu);
    EXPECT_EQ(words[2], 0x80332211u);
    EXPECT_EQ(std::vector<uint8_t>(v->m_pData + 12, v->m_pData + 16), (std::vector<uint8_t>{0, 1, 255, 3}));
    float floats[7];
    std::memcpy(floats, v->m_pData + 16, sizeof floats);
    EXPECT_EQ(std::vector<float>(floats, floats + 7), (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(VertexBufferTest, DataGrowsByHalfAndOneVertexWhenAVertexStarts) {
    const int32_t format =
        MakeFormat({{eVT_Float3, eVU_Position}, {eVT_Colour, eVU_Colour}, {eVT_Float3, eVU_Normal},
                    {eVT_Float2, eVU_TexCoord}});
    const int32_t b = NewBuffer();
    EXPECT_EQ(CallReal(F_Vertex_Get_Buffer_Size, {VB(b)}), 256);
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(format)});
    std::vector<double> sizes;
    for (int i = 0; i < 12; ++i) {
        CallBuiltin(F_Vertex_Position_3d_debug, {VB(b), Num(i), Num(0), Num(0)});
        // Read straight after the position, the vertex's first element, since growth is decided
        // there and not at the later elements.
        sizes.push_back(CallReal(F_Vertex_Get_Buffer_Size, {VB(b)}));
        CallBuiltin(F_Vertex_Colour_debug, {VB(b), Num(0), Num(1)});
        CallBuiltin(F_Vertex_Normal_debug, {VB(b), Num(0), Num(0), Num(1)});
        CallBuiltin(F_Vertex_TexCoord_debug, {VB(b), Num(0), Num(0)});
    }
    // A vertex takes 36 bytes, so 256 bytes hold seven. The eighth needs 288 and the size becomes
    // 256 + 128 + 36 = 420, enough for eleven; the twelfth needs 432 and it becomes 420 + 210 + 36
    // = 666.
    EXPECT_EQ(sizes, (std::vector<double>{256, 256, 256, 256, 256, 256, 256, 420, 420, 420, 420, 666}));
    CallBuiltin(F_Vertex_End_debug, {VB(b)});
    EXPECT_EQ(CallReal(F_Vertex_Get_Number_debug, {VB(b)}), 12);
    float x = 0;
    // The twelfth vertex starts at 11 * 36 = 396, in data that have been grown twice.
    std::memcpy(&x, GetBufferVertex(b)->m_pData + 11 * 36, 4);
    EXPECT_EQ(x, 11.0f);
}

TEST_F(VertexBufferTest, ElementsWrittenOutOfOrderLandInPlaceWithOneWarning) {
    ConsoleCaptureScope console;
    const int32_t b = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)});
    // Colour is the second element of the format, yet it is written first; it must land at offset
    // 8 and leave the first 8 bytes for the position.
    CallBuiltin(F_Vertex_Colour_debug, {VB(b), Num(0x123456), Num(1)});
    CallBuiltin(F_Vertex_Position_debug, {VB(b), Num(3), Num(4)});
    CallBuiltin(F_Vertex_End_debug, {VB(b)});
    EXPECT_EQ(ConsoleCapture::Count("vertex buffer is being filled out of order"), 1);
    // The warning names the call that broke the order, not the position that came after it.
    EXPECT_TRUE(ConsoleCapture::Has("warning - vertex_colour -"));
    P2C v{};
    std::memcpy(&v, GetBufferVertex(b)->m_pData, sizeof v);
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 4.0f);
    // The alpha of 1 becomes the top byte FF, and the colour bytes stay in the order given.
    EXPECT_EQ(v.colour, 0xFF123456u);
    EXPECT_EQ(GetBufferVertex(b)->m_VertexCount, 1);
}

TEST_F(VertexBufferTest, WritingMisuseIsRaisedAndLeavesTheBufferAsItWas) {
    const int32_t b = NewBuffer();
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(b), Num(0), Num(0)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)});
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(b), Num(0)}), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(99), Num(0), Num(0)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    // The buffer's format has a position and a colour but no texture coordinate, so there is no
    // place for this element.
    EXPECT_EQ(Raised(F_Vertex_TexCoord_debug, {VB(b), Num(0), Num(0)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(b), Num(1), Num(2)}), "");
    // The colour of the first vertex is still missing, so a second position can neither overwrite
    // the first nor start a new vertex.
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(b), Num(5), Num(6)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(Raised(F_Vertex_End_debug, {VB(b)}), "Must finish writing vertex before end.");
    EXPECT_NE(GetBufferVertex(b)->m_CurrentFormat, -1);  // still open
    float x = 0;
    std::memcpy(&x, GetBufferVertex(b)->m_pData, 4);
    // Still the x of the accepted write; the refused one would have left 5 here.
    EXPECT_EQ(x, 1.0f);

    // A format deleted while a buffer is open for it names nothing any more.
    VertexFormat_Delete(m_p2c);
    EXPECT_EQ(Raised(F_Vertex_ARGB_debug, {VB(b), Num(0)}), "VERTEX BUILDER: vertex format invalid\n\n");

    // The handle is refused at begin too, because the format has been deleted by now.
    EXPECT_EQ(Raised(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)}), "Illegal vertex format specified");
    EXPECT_EQ(Raised(F_Vertex_Begin_debug, {VB(42), Fmt(m_p2c)}), "Illegal vertex buffer specified");
    EXPECT_EQ(Raised(F_Vertex_End_debug, {VB(42)}), "Illegal vertex buffer specified.");
}

TEST_F(VertexBufferTest, DeletedSlotsAreReusedAndNoLongerExist) {
    const RValue first = CallBuiltin(F_Vertex_Create_Buffer_debug, {});
    const RValue second = CallBuiltin(F_Vertex_Create_Buffer_debug, {});
    EXPECT_EQ(static_cast<uint32_t>(first.v64 >> 32), REFID_VERTEX_BUFFER);
    // Created without a size, a buffer starts with 32768 bytes; the Ext form with 0 starts with
    // 256.
    EXPECT_EQ(CallReal(F_Vertex_Get_Buffer_Size, {first}), 32768);
    EXPECT_EQ(CallReal(F_Vertex_Delete_Buffer_debug, {first}), -1);
    EXPECT_EQ(CallBuiltin(F_Vertex_Buffer_Exists, {first}).val, 0.0);
    EXPECT_EQ(CallBuiltin(F_Vertex_Buffer_Exists, {second}).kind, VALUE_BOOL);
    EXPECT_EQ(CallBuiltin(F_Vertex_Buffer_Exists, {second}).val, 1.0);
    // The slot freed by the delete is handed out again, so a script that kept the old reference
    // would now reach the new buffer.
    EXPECT_EQ(IndexOf(CallBuiltin(F_Vertex_Create_Buffer_debug, {})), IndexOf(first));
    int32_t last = 0, slots = 0;
    // Two buffers are live, the highest index in use is 1, and the table has 32 slots.
    EXPECT_EQ(CountVertexBuffers(last, slots), 2);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(slots, 32);

    // Slot 7 lies inside the table but holds nothing, so being within range is not enough to be
    // accepted.
    EXPECT_EQ(Raised(F_Vertex_Delete_Buffer_debug, {VB(7)}), "vertex_delete_buffer: Invalid vertex buffer specified");
    EXPECT_EQ(Raised(F_Vertex_Create_Buffer_debug, {Num(1)}), "vertex_create_buffer: Illegal argument count");
    EXPECT_EQ(Raised(F_Vertex_Get_Buffer_Size, {VB(7)}), "Vertex Buffer index is out of range");
    EXPECT_EQ(Raised(F_Vertex_Get_Number_debug, {VB(7)}), "vertex_get_number: specified vertex buffer doesn't exists");

    // The table doubles once its 32 slots are taken.
    for (int i = 0; i < 31; ++i) CallBuiltin(F_Vertex_Create_Buffer_Ext_debug, {Num(1)});
    // 2 + 31 = 33 buffers, so the last one sits at index 32 and the table has gone from 32 to 64
    // slots.
    EXPECT_EQ(CountVertexBuffers(last, slots), 33);
    EXPECT_EQ(last, 32);
    EXPECT_EQ(slots, 64);
}

TEST_F(VertexBufferTest, ReleaseModeWritesInCallOrderWithoutChecks) {
    if (Code_Function_Find_BuiltIn("vertex_create_buffer") < 0) InitBufferVertexFunctions();
    ConsoleCaptureScope console;
    // Switches the routines behind the registered names to the release set, so from here the
    // writers are called by name; a handler called directly, as in NewBuffer, is not affected.
    Setup_VertexBufferFunctions(false);
    const int32_t b = NewBuffer();
    CallNamed("vertex_begin", {VB(b), Fmt(m_p2c)});
    // Release writers follow the order of the calls and not the format, so this colour goes to
    // offset 0 and the position after it to offset 4.
    CallNamed("vertex_colour", {VB(b), Num(0x0000FF), Num(1)});
    CallNamed("vertex_position", {VB(b), Num(3), Num(4)});
    // What is not a buffer open for writing is passed over, whatever is written.
    CallNamed("vertex_float4", {VB(b + 1), Num(1), Num(2), Num(3), Num(4)});
    // Created but never begun, so the write below must leave it empty.
    const int32_t closed = NewBuffer();
    CallNamed("vertex_float4", {VB(closed), Num(1), Num(2), Num(3), Num(4)});
    // An element larger than the vertex still lands inside the data.
    for (int i = 0; i < 40; ++i) CallNamed("vertex_float4", {VB(b), Num(i), Num(i), Num(i), Num(i)});
    // The table is shared by the whole process, so the checked routines go back before anything
    // else runs; later tests call by name and expect their errors.
    Setup_VertexBufferFunctions(true);
    EXPECT_EQ(CaughtError(), "");
    EXPECT_FALSE(ConsoleCapture::Has("out of order"));
    const Buffer_Vertex* v = GetBufferVertex(b);
    uint32_t colour = 0;
    float xy[2];
    std::memcpy(&colour, v->m_pData, 4);
    std::memcpy(xy, v->m_pData + 4, 8);
    EXPECT_EQ(colour, 0xFF0000FFu);
    EXPECT_EQ(xy[0], 3.0f);
    EXPECT_EQ(xy[1], 4.0f);
    // The count goes by elements written: the colour, the position and forty float4 make 42, and
    // at two elements to a vertex of this format that is 21.
    EXPECT_EQ(v->m_VertexCount, 21);
    // The position in the data goes by bytes instead: the first vertex takes 12 and each float4
    // takes 16, which comes to 652.
    EXPECT_EQ(v->m_WritePos, 12u + 40 * 16);
    // The writes outgrew the 256 bytes the buffer started with, so the data must have grown to
    // cover all of them.
    EXPECT_GE(v->m_Size, v->m_WritePos);
    EXPECT_EQ(GetBufferVertex(closed)->m_WritePos, 0u);

    // The checked routines are back.
    EXPECT_EQ(Raised(F_Vertex_Position_debug, {VB(closed), Num(0), Num(0)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    CaughtError().clear();
    // The same misuse as above, this time by name, which shows that the table and not just the
    // handler is back to checking.
    RValue r = CallNamed("vertex_position", {VB(closed), Num(0), Num(0)});
    EXPECT_EQ(CaughtError(), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    FREE_RValue(&r);
}

TEST_F(VertexBufferTest, AReopenedBufferIsNeverReadPastItsData) {
    if (Code_Function_Find_BuiltIn("buffer_create") < 0) InitBufferFunctions();
    // Completed in a 36-byte format, then reopened in a 4-byte one and filled
    // with 100 vertices: its count is far more than its data hold at 36 bytes.
    const int32_t wide = MakeFormat({{eVT_Float3, eVU_Position}, {eVT_Colour, eVU_Colour}, {eVT_Float3, eVU_Normal},
                                     {eVT_Float2, eVU_TexCoord}});
    const int32_t narrow = MakeFormat({{eVT_Float1, 7}});
    const int32_t b = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(wide)});
    CallBuiltin(F_Vertex_Position_3d_debug, {VB(b), Num(0), Num(0), Num(0)});
    CallBuiltin(F_Vertex_Colour_debug, {VB(b), Num(0), Num(1)});
    CallBuiltin(F_Vertex_Normal_debug, {VB(b), Num(0), Num(0), Num(1)});
    CallBuiltin(F_Vertex_TexCoord_debug, {VB(b), Num(0), Num(0)});
    CallBuiltin(F_Vertex_End_debug, {VB(b)});
    // Begin on a finished buffer starts the writing afresh, but the format it was last completed
    // in stays the wide one, as there is no end after the narrow vertices.
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(narrow)});
    for (int i = 0; i < 100; ++i) CallBuiltin(F_Vertex_Float1_debug, {VB(b), Num(i)});
    const Buffer_Vertex* v = GetBufferVertex(b);
    ASSERT_EQ(v->m_VertexCount, 100);
    // How many whole 36-byte vertices the data can hold. Growing by half and one vertex takes 256
    // bytes to 388 and then to 586, and 586 / 36 leaves 16.
    const size_t inside = v->m_Size / 36;
    ASSERT_LT(inside, 100u);

    // The release submit draws a buffer that is still open, reading it in the format it was last
    // completed in. The 100 vertices counted must be cut to those that fit, or the copy would run
    // past the data.
    CallBuiltin(F_Vertex_Submit_release, {VB(b), Num(4), Num(-1)});
    EXPECT_EQ(DrawnBytes().size(), inside * 36);
    // Copying to a byte buffer needs the same limit, because it also multiplies a vertex count by
    // the wide stride.
    RValue copy = CallNamed("buffer_create_from_vertex_buffer", {VB(b), Num(eBuffer_Format_Grow), Num(1)});
    const IBuffer* bytes = GetIBuffer(static_cast<int32_t>(copy.v64 & 0xFFFFFFFF));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(static_cast<size_t>(bytes->m_Size), inside * 36);
    FREE_RValue(&copy);
}

TEST_F(VertexBufferTest, RegistrationFollowsTheTableOrder) {
    if (Code_Function_Find_BuiltIn("vertex_create_buffer") < 0) InitBufferVertexFunctions();
    // Listed in the order of registration, so the ids found must rise from one name to the next.
    const char* names[] = {"vertex_create_buffer", "vertex_color", "vertex_argb", "vertex_submit",
                           "vertex_update_buffer_from_vertex", "vertex_buffer_exists"};
    int previous = -1;
    for (const char* name : names) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GT(id, previous) << name;
        previous = id;
    }
    const char* n = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int count = 0;
    Code_Function_GET_the_function(Code_Function_Find_BuiltIn("vertex_update_buffer_from_buffer"), &n, &routine,
                                   &count);
    // -1 marks a built-in without a fixed number of arguments; the routine checks the number
    // itself and takes from three to five.
    EXPECT_EQ(count, -1);
    Code_Function_GET_the_function(Code_Function_Find_BuiltIn("vertex_color"), &n, &routine, &count);
    // The spelling vertex_color leads to the same routine as vertex_colour. This expects the
    // checked set to be in place.
    EXPECT_EQ(routine, &F_Vertex_Colour_debug);
    EXPECT_EQ(count, 3);
}

TEST_F(VertexBufferTest, SubmitCopiesTheRangeIntoTheBatch) {
    const std::vector<P2C> vertices = Numbered(6);
    const int32_t b = Filled(vertices);
    std::vector<uint32_t> modes;
    // The 4 is a triangle list and the texture -1 means none; a submit answers -1.
    EXPECT_EQ(CallReal(F_Vertex_Submit_debug, {VB(b), Num(4), Num(-1)}), -1);
    EXPECT_EQ(DrawnBytes(&modes), BytesOf(vertices));
    EXPECT_EQ(modes, (std::vector<uint32_t>{GL_TRIANGLES}));

    struct Range {
        // offset and count go to the call; first and drawn are the part of the buffer that should
        // come out.
        int offset, count, first, drawn;
    };
    // A count past the end is cut, so 6 from offset 3 draws 3, and -1 takes whatever is left.
    // Starting at or past the end draws nothing and raises no error. For such cases first is 0,
    // because want is built from iterators that have to stay inside the vector.
    const Range ranges[] = {{3, 6, 3, 3}, {0, 2, 0, 2}, {2, -1, 2, 4}, {6, -1, 0, 0}, {0, 0, 0, 0}, {9, 1, 0, 0}};
    for (const Range& r : ranges) {
        // Each range starts with an empty record, or the draws of the one before would be counted
        // again.
        g_GLRecorder.Clear();
        CallBuiltin(F_Vertex_Submit_Ext_debug, {VB(b), Num(4), Num(-1), Num(r.offset), Num(r.count)});
        EXPECT_EQ(CaughtError(), "");
        const std::vector<P2C> want(vertices.begin() + r.first, vertices.begin() + r.first + r.drawn);
        EXPECT_EQ(DrawnBytes(), BytesOf(want)) << r.offset << " " << r.count;
    }

    // A fan, and consecutive lists joined into one draw.
    g_GLRecorder.Clear();
    modes.clear();
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(6), Num(-1)});
    EXPECT_EQ(DrawnBytes(&modes).size(), 6 * sizeof(P2C));
    EXPECT_EQ(modes, (std::vector<uint32_t>{GL_TRIANGLE_FAN}));
    // (A batch block grown as it is after the first frames, so both fit.)
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 36, 1024);
    // Gives the 1024 vertices back, so the flush draws none of them while the block keeps its
    // larger size.
    Graphics::FreeVerts(1024);
    Graphics::Flush();
    g_GLRecorder.Clear();
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(2), Num(-1)});
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(2), Num(-1)});
    EXPECT_EQ(DrawnBytes().size(), 12 * sizeof(P2C));
    // Two submits of six vertices share one draw. Lists allow this because each primitive stands
    // alone; joined strips or fans would be connected.
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
}

TEST_F(VertexBufferTest, SubmitMisuseIsRaised) {
    const int32_t b = Filled(Numbered(6));
    // Begun but never ended, the state in which the checked submits must refuse a buffer.
    const int32_t unfinished = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(unfinished), Fmt(m_p2c)});
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
    };
    // Apart from the last three entries, the cases use the checked routines. Index 9 names no
    // buffer, primitive types 0, 7 and 9 are refused while 2, 4, 5 and 6 are accepted elsewhere in
    // these tests, and 12345 names no texture. The negative offset is raised by the release
    // routine as well as the checked one.
    const Case cases[] = {
        {F_Vertex_Submit_debug, {VB(b), Num(4)}, "vertex_submit: Illegal argument count"},
        {F_Vertex_Submit_debug, {VB(9), Num(4), Num(-1)}, "vertex_submit: Illegal vertex buffer specified."},
        {F_Vertex_Submit_debug, {VB(unfinished), Num(4), Num(-1)},
         "vertex_submit: Must finish with vertex_end() before submitting."},
        {F_Vertex_Submit_debug, {VB(b), Num(7), Num(-1)}, "vertex_submit: Primitive type error."},
        {F_Vertex_Submit_debug, {VB(b), Num(0), Num(-1)}, "vertex_submit: Primitive type error."},
        {F_Vertex_Submit_debug, {VB(b), Num(4), Num(12345)},
         "vertex_submit: trying to use a texture that does not exist"},
        {F_Vertex_Submit_Ext_debug, {VB(b), Num(4), Num(12345), Num(0), Num(-1)},
         "vertex_submit: trying to use a texture that does not exist"},
        {F_Vertex_Submit_Ext_debug, {VB(b), Num(4), Num(-1), Num(0)}, "vertex_submit_ext: Illegal argument count"},
        {F_Vertex_Submit_Ext_debug, {VB(unfinished), Num(4), Num(-1), Num(0), Num(1)},
         "vertex_submit_ext: Must finish with vertex_end() before submitting."},
        {F_Vertex_Submit_Ext_debug, {VB(b), Num(9), Num(-1), Num(0), Num(1)}, "vertex_submit_ext: Primitive type error."},
        {F_Vertex_Submit_Ext_debug, {VB(b), Num(4), Num(-1), Num(-1), Num(1)},
         "vertex_submit_ext: offset cannot be a negative number!"},
        {F_Vertex_Submit_Ext_release, {VB(b), Num(4), Num(-1), Num(-1), Num(1)},
         "vertex_submit_ext: offset cannot be a negative number!"},
        {F_Vertex_Submit_release, {VB(9), Num(4), Num(-1)}, "Vertex Submit being passed an invalid buffer index"},
        // An address that is no page entry names no texture.
        {F_Vertex_Submit_debug, {VB(b), Num(4), [] {
             // Built in place, because the helpers that make script values here do not cover
             // pointers.
             RValue p{};
             p.v64 = 0x1234;
             p.kind = VALUE_PTR;
             return p;
         }()},
         "vertex_submit: trying to use a texture that does not exist"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raised(c.handler, c.args), c.message) << c.message;
    // DrawnBytes flushes first, so this also shows that no refused call left vertices waiting in
    // the batch.
    EXPECT_TRUE(DrawnBytes().empty());

    // Opened again after an end: not drawable until it is ended again.
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)});
    EXPECT_EQ(Raised(F_Vertex_Submit_debug, {VB(b), Num(4), Num(-1)}),
              "vertex_submit: Must finish with vertex_end() before submitting.");
    // Nothing to draw: the texture is not looked at.
    EXPECT_EQ(Raised(F_Vertex_Submit_release, {VB(unfinished), Num(4), Num(12345)}), "");
}

TEST_F(VertexBufferTest, SubmitDrawsWithTheTextureOfAnId) {
    const std::vector<uint8_t> white(4 * 4 * 4, 0xFF);
    const int32_t id = GR_Texture_Create_And_Fill(4, 4, white.data(), static_cast<int32_t>(white.size()), 6, 0x80);
    ASSERT_GE(id, 0);
    const int32_t b = Filled(Numbered(3));
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(4), Num(id)});
    EXPECT_EQ(CaughtError(), "");
    // The submit has to turn the numeric id into the texture that the texture table holds for it;
    // the batch remembers that as the last one used.
    EXPECT_EQ(g_pLastTexture, GR_Texture_Get(id, false, false, false, true)->texture);
    // Needed because the comparison above would also pass if both sides were null.
    EXPECT_NE(g_pLastTexture, nullptr);
}

TEST_F(VertexBufferTest, LargeBuffersAreSplitOnlyForLists) {
    ConsoleCaptureScope console;
    const int32_t format36 =
        MakeFormat({{eVT_Float3, eVU_Position}, {eVT_Colour, eVU_Colour}, {eVT_Float3, eVU_Normal},
                    {eVT_Float2, eVU_TexCoord}});
    const int32_t big = Patterned(format36, 20000);
    // The expected bytes are copied before the submit, so the comparison does not depend on the
    // buffer still holding them afterwards.
    const std::vector<uint8_t> all(GetBufferVertex(big)->m_pData, GetBufferVertex(big)->m_pData + 20000 * 36);
    CallBuiltin(F_Vertex_Submit_debug, {VB(big), Num(4), Num(-1)});
    // The list may come out as several draws, but their bytes joined in order must equal the
    // source, with nothing lost or repeated at a cut.
    EXPECT_EQ(DrawnBytes(), all);

    // Strips cannot be cut: nothing is drawn and the console says why.
    struct Case {
        int vertices, prim;
        bool drawn;
    };
    // Type 5 is a triangle strip; 4 and 2 are lists. A strip of 16383 vertices is drawn and one of
    // 16384 is refused, while lists of 16384 and 20000 go through, as they can be cut between
    // primitives.
    const Case cases[] = {{20000, 5, false}, {16384, 5, false}, {16384, 4, true}, {16383, 5, true}, {20000, 2, true}};
    for (const Case& c : cases) {
        g_GLRecorder.Clear();
        ConsoleCapture::Clear();
        const int32_t b = Patterned(format36, c.vertices);
        CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(c.prim), Num(-1)});
        const std::vector<uint8_t> drawn = DrawnBytes();
        const size_t want = c.drawn ? static_cast<size_t>(c.vertices) * 36 : 0;
        EXPECT_EQ(drawn.size(), want) << c.vertices << " " << c.prim;
        if (c.drawn) {
            EXPECT_EQ(std::memcmp(drawn.data(), GetBufferVertex(b)->m_pData, want), 0);
        }
        // The message must appear exactly when nothing was drawn, so a strip is not dropped
        // silently and a list does not complain.
        EXPECT_EQ(ConsoleCapture::Has("vertex_submit()::size exceeds maximum allowable size"), !c.drawn);
        FreeBufferVertex(b);
    }
}

TEST_F(VertexBufferTest, FrozenBuffersDrawFromABufferObject) {
    const int32_t b = Filled(Numbered(6));
    // Read before freezing, to compare with the size reported once the data have left m_pData.
    const double size = CallReal(F_Vertex_Get_Buffer_Size, {VB(b)});
    EXPECT_EQ(CallReal(F_Vertex_Freeze_debug, {VB(b)}), 0);
    const Buffer_Vertex* v = GetBufferVertex(b);
    // Freezing moves the vertices out of m_pData, so code that reads the pointer has to handle a
    // frozen buffer first.
    EXPECT_EQ(v->m_pData, nullptr);
    ASSERT_NE(v->m_pVB, nullptr);
    // The upload covers the vertices written, 6 * 12 = 72 bytes, and not the 256 bytes of
    // capacity.
    EXPECT_EQ(g_GLRecorder.Calls("BufferData").at(0)->args[1], 6 * sizeof(P2C));
    EXPECT_EQ(CallReal(F_Vertex_Get_Number_debug, {VB(b)}), 6);
    EXPECT_EQ(CallReal(F_Vertex_Get_Buffer_Size, {VB(b)}), size);

    g_GLRecorder.Clear();
    CallBuiltin(F_Vertex_Submit_Ext_debug, {VB(b), Num(5), Num(-1), Num(2), Num(3)});
    // No flush comes before this check: a frozen buffer is drawn by the submit itself and does not
    // wait in the batch.
    ASSERT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
    const GLRecordedCall* draw = g_GLRecorder.Calls("DrawArrays")[0];
    // The offset and count reach DrawArrays as the first vertex and the number of vertices, with
    // no bytes copied.
    EXPECT_EQ(draw->args, (std::vector<double>{GL_TRIANGLE_STRIP, 2, 3}));
    EXPECT_EQ(g_GLRecorder.Calls("BindBuffer").at(0)->args[1], v->m_pVB->m_glBuffer);
    // A range past the end is cut at the last vertex.
    g_GLRecorder.Clear();
    CallBuiltin(F_Vertex_Submit_Ext_debug, {VB(b), Num(4), Num(-1), Num(3), Num(100)});
    // 3 + 100 goes past the six vertices, so only the 3 from vertex 3 on are drawn.
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays").at(0)->args, (std::vector<double>{GL_TRIANGLES, 3, 3}));

    // A fan is refused from a frozen buffer, although the same type draws from an ordinary one.
    EXPECT_EQ(Raised(F_Vertex_Submit_debug, {VB(b), Num(6), Num(-1)}), "vertex_submit: Primitive type error.");
    EXPECT_EQ(Raised(F_Vertex_Freeze_debug, {VB(b)}), "vertex_freeze: Illegal vertex buffer specified.");
    // The checked routine raises an error for a second freeze, while the release routine only
    // answers -1.
    EXPECT_EQ(CallReal(F_Vertex_Freeze_release, {VB(b)}), -1);
    EXPECT_EQ(Raised(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)}), "Illegal vertex buffer specified");
    EXPECT_EQ(Raised(F_Vertex_End_debug, {VB(b)}), "Illegal vertex buffer specified.");
    EXPECT_EQ(Raised(F_Vertex_Colour_debug, {VB(b), Num(0), Num(1)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");

    // The device going away takes the buffer object; the next draw builds it again.
    InvalidateFrozenVBs();
    // The buffer object is gone but the buffer still counts as frozen, so it stays closed to
    // writing and remains drawable.
    EXPECT_EQ(v->m_pVB, nullptr);
    EXPECT_EQ(v->m_Frozen, 1);
    g_GLRecorder.Clear();
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(4), Num(-1)});
    EXPECT_EQ(g_GLRecorder.Count("GenBuffers"), 1);
    // All 72 bytes are uploaded again, so the vertices must outlive the buffer object.
    EXPECT_EQ(g_GLRecorder.Calls("BufferData").at(0)->args[1], 6 * sizeof(P2C));
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays").at(0)->args, (std::vector<double>{GL_TRIANGLES, 0, 6}));
    CallBuiltin(F_Vertex_Delete_Buffer_debug, {VB(b)});
    // Deleting the script buffer also releases its GL buffer object, which nothing else would do.
    EXPECT_EQ(g_GLRecorder.Count("DeleteBuffers"), 1);
}

TEST_F(VertexBufferTest, FreezingUnfinishedOpenOrUnsupportedBuffers) {
    const int32_t open = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(open), Fmt(m_p2c)});
    EXPECT_EQ(Raised(F_Vertex_Freeze_debug, {VB(open)}), "vertex_freeze: must end the vertex builder first");
    EXPECT_EQ(Raised(F_Vertex_Freeze_debug, {VB(open), VB(open)}), "vertex_freeze: Illegal argument count");
    EXPECT_EQ(Raised(F_Vertex_Freeze_debug, {VB(30)}), "vertex_freeze: Illegal vertex buffer specified.");

    // Never completed: it freezes, and can never be drawn.
    ConsoleCaptureScope console;
    const int32_t never = NewBuffer();
    EXPECT_EQ(CallReal(F_Vertex_Freeze_debug, {VB(never)}), 0);
    // 0xffffffff is -1 printed as an unsigned number: a buffer that was never completed has no
    // format.
    EXPECT_TRUE(ConsoleCapture::Has("Invalid vertex format: 0xffffffff"));
    EXPECT_EQ(Raised(F_Vertex_Submit_debug, {VB(never), Num(4), Num(-1)}),
              "vertex_submit: Must finish with vertex_end() before submitting.");

    // Without buffer objects a freeze fails and the buffer stays as it was.
    g_SupportVBOs = false;
    const std::vector<P2C> vertices = Numbered(3);
    const int32_t b = Filled(vertices);
    EXPECT_EQ(CallReal(F_Vertex_Freeze_debug, {VB(b)}), -1);
    // A failed freeze must not leave the buffer half changed: it is not marked as frozen and still
    // holds its vertices, which the submit below draws from memory.
    EXPECT_EQ(GetBufferVertex(b)->m_Frozen, 0);
    EXPECT_EQ(GetBufferVertex(b)->m_pVB, nullptr);
    g_GLRecorder.Clear();
    CallBuiltin(F_Vertex_Submit_debug, {VB(b), Num(4), Num(-1)});
    EXPECT_EQ(DrawnBytes(), BytesOf(vertices));
}

TEST_F(VertexBufferTest, ByteBuffersBecomeVertexBuffersAndBack) {
    if (Code_Function_Find_BuiltIn("buffer_create") < 0) InitBufferFunctions();
    const int32_t format24 = MakeFormat({{eVT_Float3, eVU_Position}, {eVT_Colour, eVU_Colour}, {eVT_Float2, eVU_TexCoord}});

    // 100 used bytes of a 24-byte format: four vertices, capacity 100.
    const int32_t bytes = CreateBuffer(128, eBuffer_Format_Fixed, 1);
    IBuffer* src = GetIBuffer(bytes);
    // Each byte equals its own offset, so a value found in a copy tells where it came from.
    for (int i = 0; i < 128; ++i) src->m_pData[i] = static_cast<uint8_t>(i);
    // Less than the 128 bytes allocated, to show that the used size and not the capacity decides:
    // 100 / 24 gives four whole vertices with 4 bytes over.
    src->m_UsedSize = 100;
    RValue made = CallBuiltin(F_Vertex_Create_Buffer_From_Buffer, {Num(bytes), Fmt(format24)});
    ASSERT_EQ(CaughtError(), "");
    const Buffer_Vertex* v = GetBufferVertex(IndexOf(made));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_VertexCount, 4);
    // The 4 bytes that do not make up a vertex are kept in the data even though the count leaves
    // them out.
    EXPECT_EQ(v->m_Size, 100u);
    EXPECT_EQ(v->m_LastFormat, format24);
    EXPECT_EQ(std::memcmp(v->m_pData, src->m_pData, 100), 0);

    // And back into a byte buffer through the buffer built-ins.
    RValue back = CallNamed("buffer_create_from_vertex_buffer", {made, Num(eBuffer_Format_Grow), Num(1)});
    ASSERT_EQ(CaughtError(), "");
    const IBuffer* copy = GetIBuffer(static_cast<int32_t>(back.v64 & 0xFFFFFFFF));
    ASSERT_NE(copy, nullptr);
    // Only whole vertices go back, 4 * 24 = 96 bytes, so the 4 bytes over are dropped on this way.
    ASSERT_EQ(copy->m_Size, 96);
    EXPECT_EQ(std::memcmp(copy->m_pData, src->m_pData, 96), 0);
    RValue part = CallNamed("buffer_create_from_vertex_buffer_ext", {made, Num(eBuffer_Format_Grow), Num(1), Num(2), Num(5)});
    const IBuffer* tail = GetIBuffer(static_cast<int32_t>(part.v64 & 0xFFFFFFFF));
    ASSERT_NE(tail, nullptr);
    // Five vertices from vertex 2 are asked for and two remain, hence 2 * 24 = 48 bytes starting
    // at offset 48.
    ASSERT_EQ(tail->m_Size, 48);
    EXPECT_EQ(std::memcmp(tail->m_pData, src->m_pData + 48, 48), 0);

    // Frozen buffers have nothing left to copy.
    CallBuiltin(F_Vertex_Freeze_debug, {made});
    // CallNamed does not clear the caught text as Raised does, so it is done by hand.
    CaughtError().clear();
    RValue refused = CallNamed("buffer_create_from_vertex_buffer", {made, Num(eBuffer_Format_Grow), Num(1)});
    EXPECT_EQ(CaughtError(), "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    FREE_RValue(&refused);

    // A window of a wrap buffer wraps around its end; other buffers stop there.
    const int32_t wrap = CreateBuffer(48, eBuffer_Format_Wrap, 1);
    // Values start at 1, so a wrapped byte cannot be mistaken for one that was left at zero.
    for (int i = 0; i < 48; ++i) GetIBuffer(wrap)->m_pData[i] = static_cast<uint8_t>(i + 1);
    RValue wrapped = CallBuiltin(F_Vertex_Create_Buffer_From_Buffer_Ext, {Num(wrap), Fmt(format24), Num(36), Num(2)});
    const Buffer_Vertex* w = GetBufferVertex(IndexOf(wrapped));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_VertexCount, 2);
    EXPECT_EQ(w->m_Size, 48u);
    // The 48 bytes asked for start at offset 36: twelve bytes hold 37 to 48, then reading goes on
    // at the start, where the first value is 1.
    EXPECT_EQ(w->m_pData[0], 37);
    EXPECT_EQ(w->m_pData[12], 1);
    RValue cut = CallBuiltin(F_Vertex_Create_Buffer_From_Buffer_Ext, {Num(bytes), Fmt(format24), Num(110), Num(2)});
    const Buffer_Vertex* c = GetBufferVertex(IndexOf(cut));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_pData[0], 110);
    // The window runs to the end of the 128 bytes allocated and not just the 100 used: 128 - 110 =
    // 18 bytes, the last of them 127.
    EXPECT_EQ(c->m_pData[17], 127);
    EXPECT_EQ(c->m_pData[18], 0);  // past the source's end: left as made
    // A negative count from another offset makes nothing.
    EXPECT_EQ(IndexOf(CallBuiltin(F_Vertex_Create_Buffer_From_Buffer_Ext, {Num(bytes), Fmt(format24), Num(4), Num(-1)})),
              -1);

    EXPECT_EQ(Raised(F_Vertex_Create_Buffer_From_Buffer, {Num(99), Fmt(format24)}),
              "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    // The byte buffer is valid here, so the unknown format alone causes the error.
    EXPECT_EQ(Raised(F_Vertex_Create_Buffer_From_Buffer, {Num(bytes), Fmt(12345)}),
              "vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
    EXPECT_EQ(Raised(F_Vertex_Create_Buffer_From_Buffer, {Num(bytes)}),
              "vertex_create_buffer_from_buffer: Illegal argument count");
    EXPECT_EQ(Raised(F_Vertex_Create_Buffer_From_Buffer_Ext, {Num(bytes), Fmt(format24), Num(0)}),
              "vertex_create_buffer_from_buffer_ext: Illegal argument count");
    FREE_RValue(&back);
    FREE_RValue(&part);
}

TEST_F(VertexBufferTest, UpdatingFromAByteBuffer) {
    const int32_t b = Filled(Numbered(2));  // 24 bytes of 12-byte vertices
    const int32_t bytes = CreateBuffer(64, eBuffer_Format_Fixed, 1);
    IBuffer* src = GetIBuffer(bytes);
    // Four bytes in a row share a value: offsets 8 to 11 hold 202 and offsets 36 to 39 hold 209.
    for (int i = 0; i < 64; ++i) src->m_pData[i] = static_cast<uint8_t>(200 + i / 4);
    // Without a size argument the copy stops here, at 40, and not at the 64 bytes allocated.
    src->m_UsedSize = 40;

    struct Case {
        std::vector<RValue> args;
        const char* message;
    };
    // Offset 2 and size 6 are refused as unaligned, while the update below accepts offset 16,
    // which is not a multiple of the 12-byte vertex. The alignment is therefore finer than a whole
    // vertex.
    const Case cases[] = {
        {{VB(b), Num(0)}, "vertex_update_buffer_from_buffer: Illegal argument count"},
        {{VB(9), Num(0), Num(bytes)}, "vertex_update_buffer_from_buffer: Vertex Buffer index is out of range"},
        {{VB(b), Num(-4), Num(bytes)},
         "vertex_update_buffer_from_buffer: destination offset must be a positive number"},
        {{VB(b), Num(0), Num(9)}, "vertex_update_buffer_from_buffer: specified buffer doesn't exists"},
        {{VB(b), Num(0), Num(bytes), Num(-1)},
         "vertex_update_buffer_from_buffer: source offset must be a positive number"},
        {{VB(b), Num(2), Num(bytes)},
         "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element"},
        {{VB(b), Num(0), Num(bytes), Num(0), Num(6)},
         "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, c.args), c.message);
    const uint32_t before = GetBufferVertex(b)->m_Size;

    // 32 bytes from source offset 8 at destination offset 16: the data grow only
    // when they must, and the count takes the vertices that end inside.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, {VB(b), Num(16), Num(bytes), Num(8)}), "");
    const Buffer_Vertex* v = GetBufferVertex(b);
    // The copy ends at 16 + (40 - 8) = 48, well inside the capacity, so the data stay where they
    // are.
    EXPECT_EQ(v->m_Size, before);
    // 48 / 12 = 4, up from the two vertices written at first.
    EXPECT_EQ(v->m_VertexCount, 4);
    EXPECT_EQ(v->m_WritePos, 48u);
    EXPECT_EQ(v->m_pData[16], 202);
    EXPECT_EQ(v->m_pData[47], 209);
    float x = -1;
    // Vertex 1 starts at offset 12 and the copy at 16, so its x survives while its y is
    // overwritten.
    std::memcpy(&x, v->m_pData + 12, 4);
    EXPECT_EQ(x, 1.0f);  // vertex 1 keeps its position

    // Past the capacity: grown to exactly the end.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, {VB(b), Num(before + 8), Num(bytes), Num(0), Num(16)}), "");
    // The copy starts 8 bytes past the capacity and is 16 long, which makes 24 more; growth by
    // half and one vertex applies only to the writers.
    EXPECT_EQ(GetBufferVertex(b)->m_Size, before + 24);
    // Nothing to copy from past the used size.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, {VB(b), Num(0), Num(bytes), Num(40)}), "");

    // An open buffer is closed by an update; a frozen one refuses it.
    CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(m_p2c)});
    CallBuiltin(F_Vertex_Update_Buffer_From_Buffer, {VB(b), Num(0), Num(bytes), Num(0), Num(12)});
    // -1 means that no format is open, so writing needs a new begin and the freeze below is
    // allowed.
    EXPECT_EQ(GetBufferVertex(b)->m_CurrentFormat, -1);
    CallBuiltin(F_Vertex_Freeze_debug, {VB(b)});
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, {VB(b), Num(0), Num(bytes)}),
              "vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
    const int32_t empty = NewBuffer();
    // Plain bytes carry no format, so a buffer that was never completed cannot be given one here,
    // unlike in an update from another vertex buffer.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Buffer, {VB(empty), Num(0), Num(bytes)}),
              "vertex_update_buffer_from_buffer: unknown vertex buffer format");
}

TEST_F(VertexBufferTest, UpdatingFromAnotherVertexBuffer) {
    const int32_t a = Filled(Numbered(4));
    const int32_t b = Filled({{7, 8, 1}, {9, 10, 2}, {11, 12, 3}});
    // 23 vertices no longer fit the 256 bytes: grown to exactly their size.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Vertex, {VB(a), Num(20), VB(b)}), "");
    const Buffer_Vertex* v = GetBufferVertex(a);
    // The three vertices go in at vertex 20, so the count becomes 20 + 3 = 23.
    EXPECT_EQ(v->m_VertexCount, 23);
    // 23 * 12 = 276 bytes, with no spare room added.
    EXPECT_EQ(v->m_Size, 23 * sizeof(P2C));
    P2C got{};
    std::memcpy(&got, v->m_pData + 22 * sizeof(P2C), sizeof got);
    EXPECT_EQ(got.x, 11.0f);
    EXPECT_EQ(got.colour, 3u);
    std::memcpy(&got, v->m_pData + 3 * sizeof(P2C), sizeof got);
    // Vertex 3 belonged to the buffer before it grew, so its old contents must have been carried
    // over.
    EXPECT_EQ(got.x, 3.0f);

    // A window of the source; one that starts past its end copies nothing.
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Vertex, {VB(a), Num(0), VB(b), Num(1), Num(1)}), "");
    std::memcpy(&got, v->m_pData, sizeof got);
    // Source vertex 1 went to destination vertex 0.
    EXPECT_EQ(got.x, 9.0f);
    std::memcpy(&got, v->m_pData + sizeof(P2C), sizeof got);
    // The count of 1 stopped the copy there, so vertex 1 still has its own x.
    EXPECT_EQ(got.x, 1.0f);
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Vertex, {VB(a), Num(0), VB(b), Num(5)}), "");
    EXPECT_EQ(v->m_VertexCount, 23);

    // A buffer that was never completed takes the source's format.
    const int32_t fresh = NewBuffer();
    EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Vertex, {VB(fresh), Num(0), VB(b)}), "");
    // The buffer had no format of its own, so it takes over the source's and counts as completed
    // from then on.
    EXPECT_EQ(GetBufferVertex(fresh)->m_LastFormat, m_p2c);
    EXPECT_EQ(GetBufferVertex(fresh)->m_VertexCount, 3);

    // Three floats also take 12 bytes, the same as position and colour, so the refusal below has
    // to come from comparing formats and not strides.
    const int32_t other = MakeFormat({{eVT_Float3, eVU_Position}});
    const int32_t c = NewBuffer();
    CallBuiltin(F_Vertex_Begin_debug, {VB(c), Fmt(other)});
    CallBuiltin(F_Vertex_Position_3d_debug, {VB(c), Num(0), Num(0), Num(0)});
    CallBuiltin(F_Vertex_End_debug, {VB(c)});
    const int32_t frozen = Filled(Numbered(3));
    CallBuiltin(F_Vertex_Freeze_debug, {VB(frozen)});
    struct Case {
        std::vector<RValue> args;
        const char* message;
    };
    // Each case spoils one argument and keeps the others valid, so the message shows which check
    // refused it. The new buffer made inside the table has never been completed and so has no
    // format to compare.
    const Case cases[] = {
        {{VB(a), Num(0)}, "vertex_update_buffer_from_vertex: Illegal argument count"},
        {{VB(40), Num(0), VB(b)}, "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range"},
        {{VB(a), Num(-1), VB(b)}, "vertex_update_buffer_from_buffer: destination vertex must be a positive number"},
        {{VB(a), Num(0), VB(40)}, "vertex_update_buffer_from_vertex: source vertex buffer index is out of range"},
        {{VB(a), Num(0), VB(a)},
         "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer"},
        {{VB(frozen), Num(0), VB(b)}, "vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen"},
        {{VB(a), Num(0), VB(frozen)}, "vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen"},
        {{VB(a), Num(0), VB(NewBuffer())}, "vertex_update_buffer_from_vertex: unknown source vertex buffer format"},
        {{VB(a), Num(0), VB(c)},
         "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex format"},
        {{VB(a), Num(0), VB(b), Num(-2)}, "vertex_update_buffer_from_buffer: source vertex must be a positive number"},
    };
    for (const Case& k : cases) EXPECT_EQ(Raised(F_Vertex_Update_Buffer_From_Vertex, k.args), k.message);
}

// ---- on llvmpipe ----

namespace {

// Draws for real instead of recording calls, so results are read back as pixels. It makes no
// format of its own; the test has to create one.
class VertexBufferPixelTest : public TexturePixelTest {
protected:
    void TearDown() override {
        FreeAllVertexBuffers();
        TexturePixelTest::TearDown();
    }
    ErrorCatcher m_errors;
};

}  // namespace

TEST_F(VertexBufferPixelTest, OrdinaryAndFrozenBuffersReachTheScreen) {
    // Opaque black, so a part of the screen that was not drawn reads as 0xFF000000.
    GR_Draw_Clear(0xFF000000u);
    const int32_t format = MakeFormat({{eVT_Float2, eVU_Position}, {eVT_Colour, eVU_Colour}});
    // Two quads of two triangles (colours as 0xAARRGGBB): red over the left
    // half, green over the right.
    auto quad = [](float x0, float x1, uint32_t argb) {
        // Six vertices for two triangles that share the edge from (x1, 0) to (x0, 32), since a
        // triangle list cannot share vertices.
        return std::vector<P2C>{{x0, 0, argb}, {x1, 0, argb}, {x0, 32, argb},
                                {x1, 0, argb}, {x1, 32, argb}, {x0, 32, argb}};
    };
    std::vector<P2C> vertices = quad(0, 16, 0xFFFF0000u);
    const std::vector<P2C> right = quad(16, 32, 0xFF00FF00u);
    // Red takes vertices 0 to 5 and green 6 to 11, so a submit can pick either half by offset.
    vertices.insert(vertices.end(), right.begin(), right.end());
    auto fill = [&](int32_t b) {
        CallBuiltin(F_Vertex_Begin_debug, {VB(b), Fmt(format)});
        for (const P2C& v : vertices) {
            CallBuiltin(F_Vertex_Position_debug, {VB(b), Num(v.x), Num(v.y)});
            // The colour goes in as 0xAARRGGBB without the swap that Filled makes, because here
            // the conversion by vertex_argb is part of what the screen has to show.
            CallBuiltin(F_Vertex_ARGB_debug, {VB(b), Num(v.colour)});
        }
        CallBuiltin(F_Vertex_End_debug, {VB(b)});
    };
    const int32_t plain = IndexOf(CallBuiltin(F_Vertex_Create_Buffer_debug, {}));
    fill(plain);
    CallBuiltin(F_Vertex_Submit_Ext_debug, {VB(plain), Num(4), Num(-1), Num(0), Num(6)});
    Graphics::Flush();
    // Pixels read back with red in the low byte, so 0xFF0000FF is opaque red.
    EXPECT_EQ(Pixel(4, 16), 0xFF0000FFu);
    // Only six of the twelve vertices were submitted, so the green half must not have appeared
    // yet.
    EXPECT_EQ(Pixel(28, 16), 0xFF000000u);

    // The frozen copy draws the right quad from its sixth vertex on.
    const int32_t frozen = IndexOf(CallBuiltin(F_Vertex_Create_Buffer_debug, {}));
    fill(frozen);
    ASSERT_EQ(CallReal(F_Vertex_Freeze_debug, {VB(frozen)}), 0);
    CallBuiltin(F_Vertex_Submit_Ext_debug, {VB(frozen), Num(4), Num(-1), Num(6), Num(-1)});
    Graphics::Flush();
    EXPECT_EQ(CaughtError(), "");
    // The left half is still the red of the first submit, which shows that the frozen draw started
    // at vertex 6 and did not cover it.
    EXPECT_EQ(Pixel(4, 16), 0xFF0000FFu);
    EXPECT_EQ(Pixel(28, 16), 0xFF00FF00u);
}
