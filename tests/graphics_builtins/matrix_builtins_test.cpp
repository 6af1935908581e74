// The matrix built-ins against matrices worked out by hand, and the matrix stack.
#include "graphics/graphics_fixture.h"

#include "builtin_test_helpers.h"
#include "graphics/matrix_builtins.h"

#include <cmath>

namespace {

// Checks the matrix built-ins against sixteen-number arrays worked out by hand, then the matrix
// stack they share. The arrays are row by row with the translation in elements 12 to 14, and
// points are multiplied from the left as rows. Tests go through Call, which returns a result as
// plain numbers, and compare with ExpectNear, or through ErrorOf when the error text matters. The
// stack is global, so SetUp puts its top back to 0 and its base to the identity before each test.
class MatrixBuiltinsTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        g_matstacktop = 0;
        g_matstack[0] = zzMatrix::Identity();
    }
};

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The size check comes first because the loop indexes got by the length of want. A failed ASSERT
// leaves only this helper, so the calling test carries on with its next case.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
}

std::vector<double> Call(PFUNC_BUILTIN handler, std::vector<RValue> args) {
    RValue r = CallBuiltin(handler, std::move(args));
    // The numbers are copied out before the result is freed, so the returned vector does not
    // depend on the script array.
    std::vector<double> out = Numbers(r);
    FREE_RValue(&r);
    return out;
}

}  // namespace

TEST_F(MatrixBuiltinsTest, BuildersMatchHandWorkedMatrices) {
    struct Case {
        const char* what;
        PFUNC_BUILTIN handler;
        std::vector<double> args;
        std::vector<double> want;
    };
    // The arguments of the build cases are position, rotation in degrees, then scale. Ortho gives
    // 2 / 200 = 0.01, 2 / 100 = 0.02 and 1 / (10 - 0) = 0.1. Perspective with near 1 and far 3
    // gives 3 / (3 - 1) = 1.5 for depth and -1 * 1.5 = -1.5 for the offset; a 90 degree field of
    // view gives 1 / tan(45) = 1. The eye at z = -5 puts the origin 5 units ahead of it, hence the
    // 5 in the last row.
    const Case cases[] = {
        {"identity", F_D3DBuildMatrixIdentity, {}, kIdentity},
        {"build at rest", F_D3DBuildMatrix, {0, 0, 0, 0, 0, 0, 1, 1, 1}, kIdentity},
        {"build z 90 moved", F_D3DBuildMatrix, {10, 20, 30, 0, 0, 90, 1, 1, 1},
         {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}},
        {"build scaled", F_D3DBuildMatrix, {0, 0, 0, 0, 0, 0, 2, 3, 4}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"build x 90", F_D3DBuildMatrix, {0, 0, 0, 90, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"ortho", F_D3DBuildMatrixProjOrtho, {200, 100, 0, 10}, {0.01, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1}},
        {"perspective", F_D3DBuildMatrixProjPersp, {2, 2, 1, 3}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0}},
        {"fov 90", F_D3DBuildMatrixProjPerspFov, {90, 1, 1, 3}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0}},
        {"look along z", F_D3DBuildMatrixLookat, {0, 0, -5, 0, 0, 0, 0, 1, 0},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Num(v));
        ExpectNear(Call(c.handler, args), c.want, c.what);
    }
}

TEST_F(MatrixBuiltinsTest, MultiplyTransformAndInverse) {
    RValue a = NumArray({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1});
    RValue b = NumArray({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    RValue id = NumArray(kIdentity);
    ExpectNear(Call(F_D3DMatrixMultiply, {a, id}), Numbers(a), "a times identity");
    // The order shows in the last row: scaling after a doubles its translation to 6, 8, 10, while
    // the opposite order would leave 3, 4, 5.
    ExpectNear(Call(F_D3DMatrixMultiply, {a, b}), {2, 4, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 6, 8, 10, 1}, "a then scale");
    // For the point (1, 1, 1), x = 1 + 3 = 4, y = 2 + 1 + 4 = 7 and z = 1 + 5 = 6.
    ExpectNear(Call(F_D3DMatrixTransformVertex, {a, Num(1), Num(1), Num(1)}), {4, 7, 6}, "point");
    // Passing a fifth argument makes the answer four numbers long, and an undefined w counts as 1.
    ExpectNear(Call(F_D3DMatrixTransformVertex, {id, Num(1), Num(2), Num(3), Undefined()}), {1, 2, 3, 1}, "w undefined");
    const std::vector<double> inverse = Call(F_D3DMatrixInverse, {a});
    RValue inv = NumArray(inverse);
    ExpectNear(Call(F_D3DMatrixMultiply, {a, inv}), kIdentity, "a times its inverse");

    // The output array is written in place; a singular matrix leaves it alone.
    RValue out = NumArray(std::vector<double>(16, 7));
    RValue r = CallBuiltin(F_D3DMatrixMultiply, {b, id, out});
    // With an output array given, the result goes there and the call itself returns undefined.
    EXPECT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    ExpectNear(Numbers(out), Numbers(b), "written in place");
    RValue zeros = NumArray(std::vector<double>(16, 0));
    RValue none = CallBuiltin(F_D3DMatrixInverse, {zeros, out});
    EXPECT_EQ(none.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    ExpectNear(Numbers(out), Numbers(b), "singular leaves the output");
    for (RValue* v : {&a, &b, &id, &inv, &out, &zeros}) FREE_RValue(v);
}

TEST_F(MatrixBuiltinsTest, ShortArraysAndWrongCountsAreErrorsNotReads) {
    // One element short of a matrix, the nearest length that has to be refused.
    RValue m15 = NumArray(std::vector<double>(15, 1));
    RValue m16 = NumArray(kIdentity);
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {F_D3DBuildMatrix, std::vector<RValue>(8, Num(0)), "matrix_build::Illegal argument count expected 9 or 10 got 8"},
        {F_D3DGetMatrix, {Num(3)}, "Illegal matrix type"},
        {F_D3DSetMatrix, {Num(1), Num(4)}, "Illegal argument type, expecting matrix"},
        {F_D3DSetMatrix, {Num(2), m15}, "Illegal matrix"},
        {F_D3DSetMatrix, {Num(2)}, "matrix_set()"},
        {F_D3DMatrixMultiply, {m16, m15}, "Illegal matrix expected array with 16 elements"},
        {F_D3DMatrixMultiply, {m16, m16, m15}, "matrix_multiply::Illegal result matrix, expecting an array with 16 elements"},
        {F_D3DMatrixTransformVertex, {m15, Num(1), Num(2), Num(3)}, "matrix_transform_vertex"},
        {F_D3DMatrixInverse, {m15}, "matrix_inverse: Illegal matrix expected array with 16 elements"},
        {F_D3DMatrixStackSet, {m15}, "matrix_stack_set() - Illegal matrix"},
        {F_D3DMatrixStackPush, {m15}, "matrix_stack_push() - matrix not valid"},
        {F_D3DBuildMatrixProjPersp, {Num(0), Num(1), Num(1), Num(2)},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
    };
    for (const Case& c : cases) EXPECT_TRUE(Reports(ErrorOf(c.handler, c.args), c.message)) << c.message;
    // The cases above use these two arrays repeatedly, so they are freed once, after the loop.
    FREE_RValue(&m15);
    FREE_RValue(&m16);
}

TEST_F(MatrixBuiltinsTest, SetAndGetTheRenderersMatrices) {
    RValue world = NumArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1});
    EXPECT_EQ(ErrorOf(F_D3DSetMatrix, {Num(2), world}), "");
    // Starts as zeros, so a get that wrote nothing would fail the comparison.
    RValue out = NumArray(std::vector<double>(16, 0));
    CallBuiltin(F_D3DGetMatrix, {Num(2), out});
    ExpectNear(Numbers(out), Numbers(world), "world matrix");
    FREE_RValue(&world);
    FREE_RValue(&out);
}

TEST_F(MatrixBuiltinsTest, TheStackHoldsFiftyOnTopOfItsBase) {
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ErrorOf(F_D3DMatrixStackPush, {}), "") << i;
    // g_matstacktop is the index of the top entry and 0 is the base, so fifty pushes make 51
    // matrices in all. The refused push below must leave the index at 50.
    EXPECT_EQ(g_matstacktop, 50);
    EXPECT_TRUE(Reports(ErrorOf(F_D3DMatrixStackPush, {}), "matrix_stack_push() - stack is full"));
    EXPECT_EQ(g_matstacktop, 50);
    ErrorOf(F_D3DMatrixStackClear, {});
    EXPECT_EQ(CallReal(F_D3DMatrixStackIsEmpty, {}), 1.0);

    // A pushed matrix applies before what is already on the stack.
    RValue move = NumArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1});
    RValue scale = NumArray({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    ErrorOf(F_D3DMatrixStackPush, {move});
    ErrorOf(F_D3DMatrixStackPush, {scale});
    // The top is scale times move: the translation stays 5. The opposite order would have doubled
    // it to 10.
    ExpectNear(Call(F_D3DMatrixStackTop, {}), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 0, 0, 1}, "scale then move");
    EXPECT_TRUE(Reports(ErrorOf(F_D3DMatrixStackPush, {Num(3)}), "matrix_stack_push() - argument must be matrix"));
    // A refused argument must not take up a stack entry, or the two pops below would not reach the
    // base.
    EXPECT_EQ(g_matstacktop, 2);
    ErrorOf(F_D3DMatrixStackPop, {});
    ErrorOf(F_D3DMatrixStackPop, {});
    EXPECT_EQ(CallReal(F_D3DMatrixStackIsEmpty, {}), 1.0);

    // Popping the empty stack resets the base to the identity.
    ErrorOf(F_D3DMatrixStackSet, {scale});
    // With the index at 0, set replaced the base itself, so the pop has to discard the scale and
    // put the identity there.
    ErrorOf(F_D3DMatrixStackPop, {});
    ExpectNear(Call(F_D3DMatrixStackTop, {}), kIdentity, "base after popping the empty stack");
    FREE_RValue(&move);
    FREE_RValue(&scale);
}
