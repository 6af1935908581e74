// The point and rectangle tests against rectangles, triangles and circles.
#include "instance/geometry_builtins.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs script handlers straight from tables of plain numbers, without any game instance behind
// them. The helper packs a row's doubles into real-valued arguments, passes null for both
// instances, and checks that the handler set a real result before handing the number back. Both
// tests walk such a table and compare exactly, so an answer of 2 can't pass for 1. The argument
// order is the handler's own: the tested point or rectangle comes first, then the shape it is held
// against.
double Answer(void (*h)(RValue&, CInstance*, CInstance*, int, RValue*), std::vector<double> values) {
    std::vector<RValue> args(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        args[k].kind = VALUE_REAL;
        args[k].val = values[k];
    }
    RValue result{};
    h(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    EXPECT_EQ(KindOf(result), VALUE_REAL);
    return result.val;
}

TEST(GeometryBuiltins, PointTests) {
    struct Case {
        const char* what;
        void (*handler)(RValue&, CInstance*, CInstance*, int, RValue*);
        std::vector<double> args;
        double want;
    };
    // Circle rows turn on the squared distance: 3, 4 gives 9 + 16 = 25, equal to 5 squared and so
    // inside, while 4.01 gives 25.0801 and falls out.
    const Case cases[] = {
        {"in a rectangle, edges included", F_PointInRectangle, {10, 0, 0, 0, 10, 10}, 1},
        {"corners are not reordered", F_PointInRectangle, {5, 5, 10, 10, 0, 0}, 0},
        {"beside a rectangle", F_PointInRectangle, {10.5, 0, 0, 0, 10, 10}, 0},
        {"a triangle's first corner", F_PointInTriangle, {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"on the first edge", F_PointInTriangle, {5, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"the middle of the second to third edge", F_PointInTriangle, {5, 5, 0, 0, 10, 0, 0, 10}, 0},
        {"inside a triangle", F_PointInTriangle, {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"outside a triangle", F_PointInTriangle, {-1, 2, 0, 0, 10, 0, 0, 10}, 0},
        {"a degenerate triangle", F_PointInTriangle, {1, 1, 0, 0, 2, 2, 4, 4}, 0},
        {"exactly at the radius", F_PointInCircle, {3, 4, 0, 0, 5}, 1},
        {"past the radius", F_PointInCircle, {3, 4.01, 0, 0, 5}, 0},
    };
    // The row's text is printed on a mismatch, since the loop gives no other hint which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(Answer(c.handler, c.args), c.want) << c.what;
}

// The answer has three values: 0 for apart, 1 for wholly inside, 2 for a partial overlap. Contact
// alone is not treated alike: it counts as 2 against a rectangle or circle, but as 0 along the
// triangle's slanted edge.
TEST(GeometryBuiltins, RectangleTests) {
    struct Case {
        const char* what;
        void (*handler)(RValue&, CInstance*, CInstance*, int, RValue*);
        std::vector<double> args;
        double want;
    };
    // Testing corners alone would not satisfy these rows: the rectangle 4, -1 to 6, 12 has all
    // four corners outside the triangle and still answers 2.
    const Case cases[] = {
        {"a rectangle in itself", F_RectangleInRectangle, {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {"corner order does not matter", F_RectangleInRectangle, {8, 8, 2, 2, 10, 10, 0, 0}, 1},
        {"sharing only an edge", F_RectangleInRectangle, {10, 0, 20, 10, 0, 0, 10, 10}, 2},
        {"overlapping", F_RectangleInRectangle, {5, 5, 15, 15, 0, 0, 10, 10}, 2},
        {"apart", F_RectangleInRectangle, {11, 0, 20, 10, 0, 0, 10, 10}, 0},
        {"wholly in a triangle", F_RectangleInTriangle, {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"a corner in a triangle", F_RectangleInTriangle, {1, 1, 20, 20, 0, 0, 10, 0, 0, 10}, 2},
        {"around a small triangle", F_RectangleInTriangle, {-10, -10, 10, 10, 0, 0, 1, 0, 0, 1}, 2},
        {"touching a triangle's edge", F_RectangleInTriangle, {5, 5, 9, 9, 0, 0, 10, 0, 0, 10}, 0},
        {"crossing a triangle's edge", F_RectangleInTriangle, {4, -1, 6, 12, 0, 0, 10, 0, 0, 10}, 2},
        {"beside a triangle", F_RectangleInTriangle, {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
        {"wholly in a circle", F_RectangleInCircle, {-1, -1, 1, 1, 0, 0, 5}, 1},
        {"around a whole circle", F_RectangleInCircle, {-10, -10, 10, 10, 0, 0, 5}, 2},
        {"apart from a circle", F_RectangleInCircle, {6, 6, 10, 10, 0, 0, 5}, 0},
        {"touching a circle at a point", F_RectangleInCircle, {5, -1, 10, 1, 0, 0, 5}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Answer(c.handler, c.args), c.want) << c.what;
}

}  // namespace
