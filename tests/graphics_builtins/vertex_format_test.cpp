// Vertex formats and their built-ins.
#include "graphics/graphics_fixture.h"

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "graphics/vertex_format_builtins.h"
#include "error_capture.h"

namespace {

// Exercises the building, lookup, deletion and use of vertex formats, at the level of direct
// functions and of script built-ins. A begin call opens the one format in progress, g_NewFormat,
// adds append elements to it, and an end call registers it and yields a handle. Built-ins wrap
// that handle in a ref, GetVertexFormat turns it back into the format, and the batch takes it as a
// layout. The registered formats are global state, so TearDown frees them before the base fixture
// goes.
class VertexFormatTest : public RecordingTest {
protected:
    void TearDown() override {
        VertexFormats_FreeAll();
        RecordingTest::TearDown();
    }

    static RValue Number(double v) {
        RValue r{};
        r.val = v;
        r.kind = VALUE_REAL;
        return r;
    }
    // The low 32 bits of a ref hold the handle; the high 32 bits hold the ref's kind, which the
    // tests compare with REFID_VERTEX_FORMAT.
    static int32_t HandleOf(const RValue& ref) { return static_cast<int32_t>(ref.v64 & 0xFFFFFFFF); }

    // The message of the error a call reported ("" for none).
    static std::string ErrorOf(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) {
        // The reset comes first, or a call that reports nothing would return the message of an
        // earlier one.
        ResetShownErrors();
        CallBuiltin(handler, std::move(args));
        return LastErrorReport();
    }
};

TEST_F(VertexFormatTest, EveryElementKindHasItsSizeComponentsAndGLForm) {
    // components and glComponents differ for types 5 and 6: the format counts one 4-byte element,
    // while GL is told of four separate bytes.
    struct Kind {
        int32_t type, bytes, components, glComponents;
        uint32_t glType;
        uint8_t normalised;
    };
    const Kind kinds[] = {{1, 4, 1, 1, GL_FLOAT, 0}, {2, 8, 2, 2, GL_FLOAT, 0}, {3, 12, 3, 3, GL_FLOAT, 0},
                          {4, 16, 4, 4, GL_FLOAT, 0}, {5, 4, 1, 4, GL_UNSIGNED_BYTE, 1},
                          {6, 4, 1, 4, GL_UNSIGNED_BYTE, 0}};
    ASSERT_TRUE(VertexFormat_Begin());
    // Giving all six elements the same usage makes the per-usage index testable below.
    for (const Kind& k : kinds) ASSERT_TRUE(VertexFormat_AddElement(k.type, 7));
    const int32_t handle = VertexFormat_End();
    const VertexFormat* f = GetVertexFormat(handle);
    ASSERT_NE(f, nullptr);
    int32_t offset = 0;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        EXPECT_EQ(VertexFormat::GetTypeSize(k.type), k.bytes);
        EXPECT_EQ(VertexFormat::GetNumElementsInType(k.type), k.components);
        EXPECT_EQ(VertexFormat::GetElementSizeInType(k.type), 4);
        // Elements are packed without gaps, so each offset is the sum of the sizes before it: 0,
        // 4, 12, 24, 40, 44.
        EXPECT_EQ(f->m_elements[i].offset, offset);
        EXPECT_EQ(f->m_elements[i].bit, 1u << i);
        EXPECT_EQ(f->m_native[i].glType, k.glType);
        EXPECT_EQ(f->m_native[i].components, k.glComponents);
        EXPECT_EQ(f->m_native[i].normalised, k.normalised);
        // All six elements share usage 7, so the index within that usage runs from 0 to 5 together
        // with i.
        EXPECT_EQ(f->m_native[i].usageIndex, static_cast<int32_t>(i));
        offset += k.bytes;
    }
    // 4 + 8 + 12 + 16 + 4 + 4 = 48 bytes.
    EXPECT_EQ(f->m_stride, offset);
    // The valid types are 1 to 6; a type on either side of that range has size 0 instead of
    // raising an error.
    EXPECT_EQ(VertexFormat::GetTypeSize(7), 0);
    EXPECT_EQ(VertexFormat::GetElementSizeInType(0), 0);
}

TEST_F(VertexFormatTest, AFormatIsBuiltByTheBuiltInsAndNamedByARef) {
    CallBuiltin(F_VertexFormatBegin, {});
    CallBuiltin(F_VertexFormatAddPosition3D, {});
    CallBuiltin(F_VertexFormatAddColour, {});
    CallBuiltin(F_VertexFormatAddTextcoord, {});
    const RValue ref = CallBuiltin(F_VertexFormatEnd, {});
    ASSERT_EQ(ref.kind & KIND_MASK, VALUE_REF);
    EXPECT_EQ(static_cast<uint32_t>(ref.v64 >> 32), REFID_VERTEX_FORMAT);
    const VertexFormat* f = GetVertexFormat(HandleOf(ref));
    ASSERT_NE(f, nullptr);
    // Three floats, four colour bytes and two floats: 12 + 4 + 8 = 24, which also gives the
    // offsets 12 and 16.
    EXPECT_EQ(f->m_stride, 24);
    EXPECT_EQ(f->m_elements[1].offset, 12);
    EXPECT_EQ(f->m_elements[2].offset, 16);
    // The element mask has one bit per position in the format, so three elements give binary 111;
    // the usage mask has one bit per usage number instead.
    EXPECT_EQ(f->m_elementMask, 7u);
    EXPECT_EQ(f->m_usageMask, (1u << 1) | (1u << 2) | (1u << 4));
    EXPECT_EQ(HandleOf(ref) & kVertexFormatHandleBit, kVertexFormatHandleBit);

    // The same again: an equal format under another handle.
    CallBuiltin(F_VertexFormatBegin, {});
    CallBuiltin(F_VertexFormatAddPosition3D, {});
    CallBuiltin(F_VertexFormatAddColour, {});
    CallBuiltin(F_VertexFormatAddTextcoord, {});
    const RValue again = CallBuiltin(F_VertexFormatEnd, {});
    EXPECT_NE(HandleOf(again), HandleOf(ref));
    // f was fetched before the second format was registered, so this also relies on registration
    // leaving earlier formats where they are.
    EXPECT_TRUE(f->Equals(GetVertexFormat(HandleOf(again))));

    const RValue exists = CallBuiltin(F_VertexFormatExists, {ref});
    EXPECT_EQ(exists.kind, VALUE_BOOL);
    EXPECT_EQ(exists.val, 1.0);
    // From here the checks go through the handles, since f belongs to the deleted format. The
    // equal format must survive, which shows that equal formats are not merged into one entry.
    CallBuiltin(F_VertexFormatDelete, {ref});
    EXPECT_EQ(CallBuiltin(F_VertexFormatExists, {ref}).val, 0.0);
    EXPECT_EQ(GetVertexFormat(HandleOf(ref)), nullptr);
    EXPECT_NE(GetVertexFormat(HandleOf(again)), nullptr);
}

TEST_F(VertexFormatTest, MisuseIsReportedAndChangesNothing) {
    EXPECT_NE(ErrorOf(F_VertexFormatAddNormal).find("vertex_format_add_normal(): haven't started a new format."),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_VertexFormatEnd).find("vertex_format_end(): Can't end format, you haven't started one yet."),
              std::string::npos);
    // A custom element needs a format in progress too.
    EXPECT_NE(ErrorOf(F_VertexFormatAddCustom, {Number(1), Number(1)})
                  .find("vertex_format_add_custom(): haven't started a new format."),
              std::string::npos);
    // The argument count is checked even though no format is in progress.
    EXPECT_NE(ErrorOf(F_VertexFormatBegin, {Number(1)}).find("vertex_format_begin(): Illegal argument count"),
              std::string::npos);

    CallBuiltin(F_VertexFormatBegin, {});
    // The refused begin must leave the open format in place, because the adds below still go into
    // it.
    EXPECT_NE(ErrorOf(F_VertexFormatBegin).find("Can't start a new format, still creating another one."),
              std::string::npos);
    // Each of these two calls has one bad argument and one good one, so the message shows which
    // check refused it.
    EXPECT_NE(ErrorOf(F_VertexFormatAddCustom, {Number(7), Number(1)}).find("vertex_format_add_custom(): illegal types"),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_VertexFormatAddCustom, {Number(1), Number(15)}).find("vertex_format_add_custom(): illegal usage"),
              std::string::npos);
    EXPECT_EQ(g_NewFormat->m_numElements, 0);

    // 32 elements fit; the 33rd is refused, by the fixed and the custom adds.
    for (int i = 0; i < 31; ++i) CallBuiltin(F_VertexFormatAddPosition, {});
    // This is element 32, at index 31. An element's bit is 1u shifted by its index, so 31 is the
    // last index a 32-bit mask can hold.
    CallBuiltin(F_VertexFormatAddCustom, {Number(1), Number(5)});
    EXPECT_EQ(g_NewFormat->m_numElements, 32);
    EXPECT_EQ(g_NewFormat->m_elements[31].usage, eVU_TexCoord);  // usage 5 is stored as 4
    EXPECT_NE(ErrorOf(F_VertexFormatAddColour).find("vertex_format_add_colour(): Too many elements"),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_VertexFormatAddCustom, {Number(1), Number(1)}).find("vertex_format_add_custom(): Too many elements"),
              std::string::npos);
    EXPECT_EQ(g_NewFormat->m_numElements, 32);
    ResetShownErrors();
}

TEST_F(VertexFormatTest, InfoDescribesEveryElement) {
    CallBuiltin(F_VertexFormatBegin, {});
    CallBuiltin(F_VertexFormatAddPosition, {});
    CallBuiltin(F_VertexFormatAddNormal, {});
    const RValue ref = CallBuiltin(F_VertexFormatEnd, {});
    RValue info = CallBuiltin(F_VertexFormatGetInfo, {ref});
    ASSERT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
    ZZObjectBase* obj = info.pObj;
    // A two-float position and a three-float normal: 8 + 12 = 20. The normal therefore starts at
    // offset 8.
    EXPECT_EQ(obj->FindValue("stride")->val, 20.0);
    EXPECT_EQ(obj->FindValue("num_elements")->val, 2.0);
    RValue* elements = obj->FindValue("elements");
    ASSERT_EQ(elements->kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(elements->pRefArray->m_length, 2);
    ZZObjectBase* normal = elements->pRefArray->m_Array[1].pObj;
    EXPECT_EQ(normal->FindValue("usage")->val, 3.0);
    EXPECT_EQ(normal->FindValue("type")->val, 3.0);
    EXPECT_EQ(normal->FindValue("size")->val, 12.0);
    EXPECT_EQ(normal->FindValue("offset")->val, 8.0);
    // Releases the returned struct. obj, elements and normal all point into it and must not be
    // used after this.
    FREE_RValue(&info);
}

TEST_F(VertexFormatTest, ByteSwappingTurnsEveryWordAndWrapsInARing) {
    VertexFormat_Begin();
    VertexFormat_AddElement(eVT_Float2, eVU_Position);
    VertexFormat_AddElement(eVT_Colour, eVU_Colour);
    const VertexFormat* f = GetVertexFormat(VertexFormat_End());
    uint8_t data[24];
    for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i);
    // The stride is 8 + 4 = 12, so 24 bytes hold two vertices and the requested five are cut down
    // to that.
    f->EndianSwapBuffer(data, 5, 0, 24, false);  // only 2 vertices fit
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>({3, 2, 1, 0, 7, 6, 5, 4}));
    EXPECT_EQ(data[20], 23);
    // In a ring of 24 bytes starting at 12 the second vertex wraps to the start.
    for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i);
    // The first vertex covers bytes 12 to 23 and the second bytes 0 to 11. Each 4-byte word is
    // reversed in place, so byte 12 receives 15 and byte 11 receives 8.
    f->EndianSwapBuffer(data, 2, 12, 24, true);
    EXPECT_EQ(data[12], 15);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(data[11], 8);
    f->EndianSwapBuffer(nullptr, 2, 0, 24, false);
    f->EndianSwapBuffer(data, 2, 0, -1, true);
    // The null buffer and the negative size must do nothing; another swap would have turned this 3
    // back into 0.
    EXPECT_EQ(data[0], 3);
}

// A format's handle is a batch layout; the built-in programs pick by usage.
TEST_F(VertexFormatTest, AFormatDrawsThroughTheBatchWithItsElementPointers) {
    VertexFormat_Begin();
    VertexFormat_AddElement(eVT_Float3, eVU_Position);
    VertexFormat_AddElement(eVT_Colour, eVU_Colour);
    const int32_t handle = VertexFormat_End();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, handle, 3);
    Graphics::Flush();
    ASSERT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
    const auto pointers = g_GLRecorder.Calls("VertexAttribPointer");
    ASSERT_EQ(pointers.size(), 2u);
    // Walked from the last element: colour (location 1) then position (location 0).
    EXPECT_EQ(pointers[0]->args[0], 1);
    EXPECT_EQ(pointers[0]->args[2], GL_UNSIGNED_BYTE);
    EXPECT_EQ(pointers[0]->args[3], GL_TRUE);
    // Argument 4 is the stride: 12 bytes of position plus 4 of colour.
    EXPECT_EQ(pointers[0]->args[4], 16);
    EXPECT_EQ(pointers[1]->args[0], 0);
    // Position and texture coordinate only: no built-in program draws it.
    g_GLRecorder.Clear();
    VertexFormat_Begin();
    VertexFormat_AddElement(eVT_Float3, eVU_Position);
    VertexFormat_AddElement(eVT_Float2, eVU_TexCoord);
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, VertexFormat_End(), 3);
    Graphics::Flush();
    // The recorder was cleared before this batch, so the count cannot include the first draw. The
    // flush drops the vertices without drawing.
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
}

}  // namespace
