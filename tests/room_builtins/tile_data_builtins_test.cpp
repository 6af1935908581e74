// Tile data words built and taken apart: the bits each built-in touches, the
// signed form of a word with its top bit set, and the count errors.
#include "element_builtins_fixture.h"

namespace {

using TileDataTest = ElementBuiltinsTest;

TEST_F(TileDataTest, SettersChangeOnlyTheirBits) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    const Case cases[] = {
        {"tile_set_index", {0x10000005, 9}, 0x10000009},
        // The index is not held to 19 bits: bit 19 lands in the word.
        {"tile_set_index", {0x10000005, 0x80000}, 0x10080000},
        {"tile_set_index", {5, 0x10000000}, 0x10000000},
        // Empty keeps the flags and bits 19 to 27.
        {"tile_set_empty", {0x70000123}, 1879048192},
        {"tile_set_empty", {0x0FF80007}, 0x0FF80000},
        {"tile_set_flip", {1, 0.5}, 1},
        {"tile_set_flip", {1, 0.51}, 1 + 0x20000000},
        {"tile_set_flip", {0x20000001, 0}, 1},
        {"tile_set_mirror", {1, 1}, 1 + 0x10000000},
        {"tile_set_mirror", {0x10000001, 0.2}, 1},
        {"tile_set_rotate", {3, 1}, 3 + 0x40000000},
        // A word with bit 31 comes back negative.
        {"tile_set_rotate", {-2147483648.0 + 7, 1}, -2147483648.0 + 0x40000000 + 7},
        {"tile_set_empty", {-2147483648.0 + 7}, -2147483648.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Num(v));
        EXPECT_EQ(Call(c.name, args), c.expected);
    }
}

TEST_F(TileDataTest, GettersReadTheirBits) {
    struct Case {
        const char* name;
        double word;
        double expected;
    };
    const Case cases[] = {
        {"tile_get_empty", 0x10000000, 1},  // only the index decides
        {"tile_get_empty", 1, 0},
        {"tile_get_empty", 0x10080000, 1},
        {"tile_get_index", 0x10080000, 0},
        {"tile_get_index", 0x7000ABCD, 0xABCD},
        // The signed and the unsigned form of one word give the same index.
        {"tile_get_index", -2147483648.0 + 0x40000000 + 77, 77},
        {"tile_get_index", 2147483648.0 + 0x40000000 + 77, 77},
        {"tile_get_flip", 0x20000000, 1},
        {"tile_get_flip", 0x50000000, 0},
        {"tile_get_mirror", 0x10000000, 1},
        {"tile_get_mirror", 0x60000000, 0},
        {"tile_get_rotate", 0x40000000, 1},
        {"tile_get_rotate", 0x30000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, {Num(c.word)}), c.expected);
    }
}

TEST_F(TileDataTest, WrongCountRaisesItsErrorAndLeavesMinusOne) {
    struct Case {
        const char* name;
        int argc;
        const char* message;
    };
    const Case cases[] = {
        {"tile_set_empty", 2, "tile_set_empty() - wrong number of arguments"},
        {"tile_set_index", 1, "tile_set_index() - wrong number of arguments"},
        {"tile_set_flip", 1, "tile_set_flip() - wrong number of arguments"},
        {"tile_set_mirror", 3, "tile_set_mirror() - wrong number of arguments"},
        {"tile_set_rotate", 1, "tile_set_rotate() - wrong number of arguments"},
        {"tile_get_empty", 2, "tilemap_tile_get_empty() - wrong number of arguments"},
        {"tile_get_index", 2, "tilemap_tile_get_index() - wrong number of arguments"},
        {"tile_get_flip", 2, "tilemap_tile_get_flip() - wrong number of arguments"},
        {"tile_get_mirror", 2, "tilemap_tile_get_mirror() - wrong number of arguments"},
        {"tile_get_rotate", 2, "tilemap_tile_get_rotate() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args(static_cast<size_t>(c.argc), Num(0));
        EXPECT_TRUE(Reports(Error(c.name, args), c.message));
        ResetShownErrors();
        EXPECT_EQ(Call(c.name, std::vector<RValue>(static_cast<size_t>(c.argc), Num(0))), -1);
    }
}

}  // namespace
