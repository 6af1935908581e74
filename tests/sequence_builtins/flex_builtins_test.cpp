// The flex panel built-ins: registration, node ids and the tree, descriptions
// as structs and JSON text, the struct written back, and the style setters.
#include "flex_fixture.h"

#include "sequence/flex_builtins.h"

namespace {

// The registration of the family, copied here as the game expects it.
struct Expected {
    const char* name;
    // The argument count given at registration; -1 marks a built-in that takes a varying number,
    // such as flexpanel_create_node, which is called here with no argument or with one.
    int argc;
};
// The order of the rows matters: the test below expects ids to rise from row to row, so a new
// entry belongs at the place where it is registered.
const Expected kRegistration[] = {
    {"flexpanel_create_node", -1}, {"flexpanel_delete_node", -1}, {"flexpanel_node_insert_child", 3},
    {"flexpanel_node_remove_child", 2}, {"flexpanel_node_remove_all_children", 1},
    {"flexpanel_node_get_num_children", 1}, {"flexpanel_node_get_child", 2}, {"flexpanel_node_get_child_hash", 2},
    {"flexpanel_node_get_struct", 1}, {"flexpanel_node_get_parent", 1}, {"flexpanel_node_get_name", 1},
    {"flexpanel_node_set_name", 2}, {"flexpanel_node_get_data", 1}, {"flexpanel_node_set_data", 2},
    {"flexpanel_node_get_measure_function", 1}, {"flexpanel_node_set_measure_function", 2},
    {"flexpanel_calculate_layout", 4}, {"flexpanel_node_layout_get_position", -1},
    {"flexpanel_node_style_get_align_content", 1}, {"flexpanel_node_style_get_align_items", 1},
    {"flexpanel_node_style_get_align_self", 1}, {"flexpanel_node_style_get_aspect_ratio", 1},
    {"flexpanel_node_style_get_display", 1}, {"flexpanel_node_style_get_flex", 1},
    {"flexpanel_node_style_get_flex_grow", 1}, {"flexpanel_node_style_get_flex_shrink", 1},
    {"flexpanel_node_style_get_flex_basis", 1}, {"flexpanel_node_style_get_flex_direction", 1},
    {"flexpanel_node_style_get_flex_wrap", 1}, {"flexpanel_node_style_get_gap", 2},
    {"flexpanel_node_style_get_position", 2}, {"flexpanel_node_style_get_justify_content", 1},
    {"flexpanel_node_style_get_direction", 1}, {"flexpanel_node_style_get_margin", 2},
    {"flexpanel_node_style_get_padding", 2}, {"flexpanel_node_style_get_border", 2},
    {"flexpanel_node_style_get_position_type", 1}, {"flexpanel_node_style_get_min_width", 1},
    {"flexpanel_node_style_get_max_width", 1}, {"flexpanel_node_style_get_min_height", 1},
    {"flexpanel_node_style_get_max_height", 1}, {"flexpanel_node_style_get_width", 1},
    {"flexpanel_node_style_get_height", 1}, {"flexpanel_node_style_set_align_content", 2},
    {"flexpanel_node_style_set_align_items", 2}, {"flexpanel_node_style_set_align_self", 2},
    {"flexpanel_node_style_set_aspect_ratio", 2}, {"flexpanel_node_style_set_display", 2},
    {"flexpanel_node_style_set_flex", 2}, {"flexpanel_node_style_set_flex_grow", 2},
    {"flexpanel_node_style_set_flex_shrink", 2}, {"flexpanel_node_style_set_flex_basis", 3},
    {"flexpanel_node_style_set_flex_direction", 2}, {"flexpanel_node_style_set_flex_wrap", 2},
    {"flexpanel_node_style_set_gap", 3}, {"flexpanel_node_style_set_position", 4},
    {"flexpanel_node_style_set_justify_content", 2}, {"flexpanel_node_style_set_direction", 2},
    {"flexpanel_node_style_set_margin", 3}, {"flexpanel_node_style_set_padding", 3},
    {"flexpanel_node_style_set_border", 3}, {"flexpanel_node_style_set_position_type", 2},
    {"flexpanel_node_style_set_min_width", 3}, {"flexpanel_node_style_set_max_width", 3},
    {"flexpanel_node_style_set_min_height", 3}, {"flexpanel_node_style_set_max_height", 3},
    {"flexpanel_node_style_set_width", 3}, {"flexpanel_node_style_set_height", 3},
};

// This is a plain TEST without the FlexTest fixture, so it runs the registration itself, with
// FINALIZE_Code_Function called before and after it.
TEST(FlexRegistration, EveryNameWithItsCountInOrder) {
    FINALIZE_Code_Function();
    InitYogaFunctions();
    // Guards the table itself: a row dropped by accident would otherwise go unnoticed, since the
    // loop checks just the rows that are there.
    EXPECT_EQ(sizeof kRegistration / sizeof kRegistration[0], 68u);
    // Starts below 0 so that a first id of 0 still counts as rising.
    int previous = -1;
    for (const Expected& e : kRegistration) {
        SCOPED_TRACE(e.name);
        const int id = Code_Function_Find_BuiltIn(e.name);
        // An assertion that ends the test, because a negative id must not go on to the lookup
        // below.
        ASSERT_GE(id, 0);
        // Ids must rise but need not be consecutive, so other built-ins may lie between two rows.
        // A name listed twice would fail, as its id would equal the previous one.
        EXPECT_GT(id, previous);
        previous = id;
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        // -2 is no count used in the table, so an argc that the lookup left unwritten cannot pass
        // for the -1 of a varying count.
        int argc = -2;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        EXPECT_EQ(argc, e.argc);
    }
    FINALIZE_Code_Function();
}

TEST_F(FlexTest, IdsCountUpAndTheTableGrowsByHalf) {
    const int32_t first = g_flexpanelCount;
    // The capacities and ids below are worked out from an empty table, so the test stops if an
    // earlier node still counts.
    ASSERT_EQ(first, 0);
    for (int i = 0; i < 10; ++i) Call("flexpanel_create_node");
    // Ids 0 to 9 fill the table exactly; it grows when the next node needs room, not when the last
    // place is taken.
    EXPECT_EQ(g_flexpanelCapacity, 10);
    Call("flexpanel_create_node");  // id 10
    // 10 plus half of it makes 15.
    EXPECT_EQ(g_flexpanelCapacity, 15);
    for (int i = 0; i < 5; ++i) Call("flexpanel_create_node");  // up to id 15
    // Id 15 is the sixteenth node and no longer fits in 15 places. Half of 15 rounds down to 7, so
    // the new capacity is 22.
    EXPECT_EQ(g_flexpanelCapacity, 22);

    // A deleted id stays dead: every built-in refuses it, and a new node takes a new id.
    Call("flexpanel_delete_node", {N(3)});
    EXPECT_EQ(Try("flexpanel_delete_node", {N(3)}).error, "Flexpanel node has already been deleted");
    // An id that was never handed out gets the same message as a deleted one.
    EXPECT_EQ(Try("flexpanel_delete_node", {N(99)}).error, "Flexpanel node has already been deleted");
    EXPECT_NE(Try("flexpanel_node_get_num_children", {N(3)}).error, "");
    // Ids 0 to 15 were used, so the next is 16; the place freed by deleting node 3 is not filled
    // again.
    EXPECT_EQ(Id(Call("flexpanel_create_node")), 16);
}

TEST_F(FlexTest, TreeOperationsAndTheirErrors) {
    RValue root = Call("flexpanel_create_node", {S(R"({"name": "root", "nodes": [{"name": "a"}, {"name": "b"}]})")});
    // Created without a name, which the search by hash 0 further down relies on.
    RValue loose = Call("flexpanel_create_node");
    const int32_t r = Id(root);
    EXPECT_EQ(Real("flexpanel_node_get_num_children", {Copy(root)}), 2);
    // Index equal to the count appends; one more names both numbers.
    Call("flexpanel_node_insert_child", {Copy(root), Copy(loose), N(2)});
    EXPECT_EQ(Real("flexpanel_node_get_num_children", {Copy(root)}), 3);
    RValue other = Call("flexpanel_create_node");
    // With three children the valid positions are 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(Try("flexpanel_node_insert_child", {Copy(root), Copy(other), N(4)}).error,
              "cannot insert child at index 4, only 3 children in this node");
    // The new child must have no parent yet. Moving a node takes a removal first, then an insert.
    EXPECT_EQ(Try("flexpanel_node_insert_child", {Copy(other), Copy(loose), N(0)}).error,
              "cannot insert child that is already added to another flexpanel node");
    // A node cannot go under its own descendant.
    RValue a = Call("flexpanel_node_get_child", {Copy(root), S("a")});
    // Here root would become a child of its own child, closing a loop in the tree. The test asks
    // for some error without fixing its wording.
    EXPECT_NE(Try("flexpanel_node_insert_child", {Copy(a), Copy(root), N(0)}).error, "");
    // The node "loose" does have a parent, but it is root and not "other", so the removal is
    // refused.
    EXPECT_EQ(Try("flexpanel_node_remove_child", {Copy(other), Copy(loose)}).error,
              "flexpanel_node_remove_child() called with child which is not a direct child of root");

    // Lookups: own name, pre-order name, index, out of range, hash.
    EXPECT_EQ(Id(Call("flexpanel_node_get_child", {Copy(root), S("root")})), r);
    EXPECT_EQ(Id(Call("flexpanel_node_get_child", {Copy(root), N(0)})), Id(a));
    // An index past the end gives undefined and raises no error, unlike the insert above.
    EXPECT_EQ(KindOf(Call("flexpanel_node_get_child", {Copy(root), N(7)})), VALUE_UNDEFINED);
    // The hash of a name is the variable slot number that the runtime gives it, so it must be
    // looked up here and cannot be written as a constant.
    const int32_t hashB = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "b");
    RValue b = Call("flexpanel_node_get_child", {Copy(root), S("b")});
    EXPECT_EQ(Id(Call("flexpanel_node_get_child_hash", {Copy(root), N(hashB)})), Id(b));
    EXPECT_EQ(Id(Call("flexpanel_node_get_child_hash", {Copy(root), N(0)})), Id(loose));  // first nameless
    EXPECT_EQ(Id(Call("flexpanel_node_get_parent", {Copy(b)})), r);

    // A plain delete leaves the children as live roots; a recursive one kills them.
    Call("flexpanel_delete_node", {Copy(root)});
    // After the plain delete, b has lost its parent but still answers calls, as its name below
    // shows.
    EXPECT_EQ(KindOf(Call("flexpanel_node_get_parent", {Copy(b)})), VALUE_UNDEFINED);
    RValue bName = Call("flexpanel_node_get_name", {Copy(b)});
    EXPECT_EQ(Text(&bName), "b");
    // Three levels deep, so that the recursive delete has to reach a grandchild as well as a
    // child.
    RValue holder = Call("flexpanel_create_node", {S(R"({"nodes": [{"nodes": [{}]}]})")});
    const int32_t child = Id(Call("flexpanel_node_get_child", {Copy(holder), N(0)}));
    // The second argument asks for the recursive delete; without it the children would live on, as
    // above.
    Call("flexpanel_delete_node", {Copy(holder), N(1)});
    EXPECT_EQ(FLEXPANEL_NodeFromId(child), nullptr);
    // Nodes are numbered as the description is walked, parent before child, so the grandchild has
    // the id right after the child's.
    EXPECT_EQ(FLEXPANEL_NodeFromId(child + 1), nullptr);
}

TEST_F(FlexTest, DataStructIsMadeOnceAndNonStructsAreIgnored) {
    RValue n = Call("flexpanel_create_node");
    RValue d1 = Call("flexpanel_node_get_data", {Copy(n)});
    RValue d2 = Call("flexpanel_node_get_data", {Copy(n)});
    ASSERT_EQ(KindOf(d1), VALUE_OBJECT);
    // Both reads must give the same object, or values a script stores in the struct would be lost
    // at the next read.
    EXPECT_EQ(d1.pObj, d2.pObj);
    Call("flexpanel_node_set_data", {Copy(n), N(5)});
    // Setting the number 5 raised no error and left the first struct in place.
    EXPECT_EQ(Call("flexpanel_node_get_data", {Copy(n)}).pObj, d1.pObj);
}

// Width (with auto), minWidth (without) and the edge keys, from struct members.
TEST_F(FlexTest, DescriptionValueForms) {
    struct Case {
        const char* json;
        // The Yoga getter that reads the tested style back, so that one loop can serve both width
        // and minWidth.
        YGValue (*get)(YGNodeConstRef);
        // NAN stands for a value with no number, as with auto.
        float value;
        YGUnit unit;
    };
    // "auto-fit" counts as auto, so the word need not match in full. Text with no leading number,
    // such as "abc", becomes 0 points. minWidth has no auto, so there the word "auto" is read in
    // the same way and also gives 0 points.
    const Case cases[] = {
        {R"({"width": "50%"})", YGNodeStyleGetWidth, 50, YGUnitPercent},
        {R"({"width": "auto"})", YGNodeStyleGetWidth, NAN, YGUnitAuto},
        {R"({"width": "auto-fit"})", YGNodeStyleGetWidth, NAN, YGUnitAuto},
        {R"({"width": "12px"})", YGNodeStyleGetWidth, 12, YGUnitPoint},
        {R"({"width": "abc"})", YGNodeStyleGetWidth, 0, YGUnitPoint},
        {R"({"width": 12})", YGNodeStyleGetWidth, 12, YGUnitPoint},
        {R"({"minWidth": "auto"})", YGNodeStyleGetMinWidth, 0, YGUnitPoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        YGNodeRef node = FLEXPANEL_NodeFromId(Id(Call("flexpanel_create_node", {S(c.json)})));
        const YGValue v = c.get(node);
        EXPECT_EQ(v.unit, c.unit);
        // NaN compares unequal even to itself, so it needs its own check.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v.value));
        else
            EXPECT_FLOAT_EQ(v.value, c.value);
    }
    YGNodeRef n = FLEXPANEL_NodeFromId(Id(Call(
        "flexpanel_create_node",
        {S(R"({"alignItems": "baseline", "alignContent": "initial", "flexWrap": "initial", "position": "absolute",
               "marginInline": 5, "rowGap": 4, "borderWidth": 2, "flexDirection": "row"})")})));
    EXPECT_EQ(YGNodeStyleGetAlignItems(n), YGAlignStretch);
    EXPECT_EQ(YGNodeStyleGetAlignContent(n), YGAlignStretch);
    EXPECT_EQ(YGNodeStyleGetFlexWrap(n), YGWrapNoWrap);
    EXPECT_EQ(YGNodeStyleGetPositionType(n), YGPositionTypeAbsolute);
    // Yoga returns what is stored for the edge asked for, without falling back to wider edges.
    // Reading 5 on both left and right shows that "marginInline" is stored on each of the two.
    EXPECT_FLOAT_EQ(YGNodeStyleGetMargin(n, YGEdgeLeft).value, 5);
    EXPECT_FLOAT_EQ(YGNodeStyleGetMargin(n, YGEdgeRight).value, 5);
    EXPECT_FLOAT_EQ(YGNodeStyleGetGap(n, YGGutterRow), 4);
    // "borderWidth" is stored once, on the edge that stands for all sides.
    EXPECT_FLOAT_EQ(YGNodeStyleGetBorder(n, YGEdgeAll), 2);
    EXPECT_EQ(YGNodeStyleGetFlexDirection(n), YGFlexDirectionRow);
}

TEST_F(FlexTest, DescriptionErrorsAndJson) {
    // An unknown key: the rest and the children are applied, then the error.
    Outcome o = Try("flexpanel_create_node", {S(R"({"bogus": 1, "width": 30, "nodes": [{}]})")});
    EXPECT_EQ(o.error, "unknown flexpanel style key bogus");
    EXPECT_NE(ConsoleCapture::All().find("unknown flexpanel style key bogus"), std::string::npos);
    // The call made two nodes, the parent first, so the parent is two below the counter and its
    // child one below. The failed call returned no id, which is why the node is found this way.
    YGNodeRef made = FLEXPANEL_NodeFromId(g_flexpanelCount - 2);
    ASSERT_NE(made, nullptr);
    EXPECT_FLOAT_EQ(YGNodeStyleGetWidth(made).value, 30);
    EXPECT_EQ(YGNodeGetChildCount(made), 1u);
    // An error in a nested child reaches the caller of the outer create.
    EXPECT_EQ(Try("flexpanel_create_node", {S(R"({"nodes": [{"value": 1}]})")}).error,
              "unknown flexpanel style key value");
    EXPECT_EQ(Try("flexpanel_create_node", {S(R"({"data": 3})")}).error, "flexpanel data must be a struct");
    EXPECT_EQ(Try("flexpanel_create_node", {S(R"({"nodes": 3})")}).error,
              "'nodes' property in flexpanel data must be an array");
    EXPECT_EQ(Try("flexpanel_create_node", {S(R"({"layerElements": {}})")}).error,
              "'layerElements' property in flexpanel data must be an array");
    // The text 5 is valid JSON but no struct; it is accepted without an error.
    EXPECT_EQ(Try("flexpanel_create_node", {S("5")}).error, "");
    // rfind with start position 0 matches just at the beginning, so this tests the prefix and
    // leaves the parser's own wording free.
    EXPECT_EQ(Try("flexpanel_create_node", {S("{nope")}).error.rfind("json parsing error - ", 0), 0u);

    // JSON with children; a "nodes" array replaces earlier children, which stay alive.
    RValue n = Call("flexpanel_create_node", {S(R"({"width": 100, "nodes": [{}, {}]})")});
    YGNodeRef node = FLEXPANEL_NodeFromId(Id(n));
    EXPECT_EQ(YGNodeGetChildCount(node), 2u);
    // Kept before the replacement, since the child cannot be reached through its parent
    // afterwards.
    YGNodeRef old = YGNodeGetChild(node, 0);
    RValue again = S(R"({"nodes": [{}]})");
    // Applies a second description directly to the existing node, which flexpanel_create_node
    // cannot do. The value is passed by pointer and remains the test's to free.
    FLEXPANEL_Handle_Struct(node, &again);
    FREE_RValue(&again);
    EXPECT_EQ(YGNodeGetChildCount(node), 1u);
    // The replaced child is detached but not deleted, so its id still finds it on the next line.
    EXPECT_EQ(YGNodeGetParent(old), nullptr);
    EXPECT_NE(FLEXPANEL_NodeFromId(FLEXPANEL_Get_Index(old)), nullptr);
}

TEST_F(FlexTest, StructWrittenBack) {
    RValue fresh = Call("flexpanel_node_get_struct", {Copy(Call("flexpanel_create_node"))});
    ASSERT_EQ(KindOf(fresh), VALUE_OBJECT);
    // A struct that never received a member may have no variable map at all, so a null map counts
    // as empty. A node with nothing set writes no keys.
    EXPECT_EQ(fresh.pObj->m_yyvarsMap == nullptr ? 0u : fresh.pObj->m_yyvarsMap->Count(), 0u);

    RValue n = Call("flexpanel_create_node", {S(R"({"name": "p", "width": "33.5%", "height": "50%", "nodes": [{}]})")});
    Call("flexpanel_node_style_set_align_items", {Copy(n), N(5)});
    // Edge 8 is Yoga's edge for all sides; the value is 3 and unit 1 means points. The struct
    // shows it below under the key "position".
    Call("flexpanel_node_style_set_position", {Copy(n), N(8), N(3), N(1)});
    RValue s = Call("flexpanel_node_get_struct", {Copy(n)});
    EXPECT_EQ(Text(Member(s, "name")), "p");
    // A fractional percentage is written with two decimals, while the whole 50 below has none.
    EXPECT_EQ(Text(Member(s, "width")), "33.50%");
    EXPECT_EQ(Text(Member(s, "height")), "50%");
    EXPECT_EQ(Text(Member(s, "alignItems")), "");
    ASSERT_NE(Member(s, "position"), nullptr);
    EXPECT_EQ(Member(s, "position")->val, 3);
    ASSERT_NE(Member(s, "nodes"), nullptr);
    EXPECT_EQ(KindOf(*Member(s, "nodes")), VALUE_ARRAY);
    // The key is left out when the node has no elements, not written as an empty array.
    EXPECT_FALSE(Has(s, "layerElements"));

    // Applying the written struct reads "position" as a position type and leaves it.
    RValue copy = Call("flexpanel_create_node", {Copy(s)});
    YGNodeRef c = FLEXPANEL_NodeFromId(Id(copy));
    EXPECT_EQ(YGNodeStyleGetPositionType(c), YGPositionTypeRelative);
    EXPECT_FLOAT_EQ(YGNodeStyleGetWidth(c).value, 33.5f);
    EXPECT_EQ(YGNodeStyleGetWidth(c).unit, YGUnitPercent);

    Call("flexpanel_node_style_set_width", {Copy(n), N(0), N(3)});
    // Unit 3 has replaced the earlier 33.5 percent, and a width in that state is not written to
    // the struct.
    EXPECT_FALSE(Has(Call("flexpanel_node_get_struct", {Copy(n)}), "width"));

    RValue none{};
    // The counter is one past the last id, so no node can be found. The result is then unset, and
    // no error is raised.
    FLEXPANEL_GetStructForNodeId(g_flexpanelCount, &none);
    EXPECT_EQ(KindOf(none), VALUE_UNSET);
}

TEST_F(FlexTest, StyleSettersByUnitAndTheirErrors) {
    RValue n = Call("flexpanel_create_node");
    YGNodeRef node = FLEXPANEL_NodeFromId(Id(n));
    Call("flexpanel_node_style_set_width", {Copy(n), N(50), N(2)});
    EXPECT_EQ(YGNodeStyleGetWidth(node).unit, YGUnitPercent);
    // For width, unit 0 gives auto, although 0 is the undefined unit in Yoga's own numbering.
    Call("flexpanel_node_style_set_width", {Copy(n), N(50), N(0)});
    EXPECT_EQ(YGNodeStyleGetWidth(node).unit, YGUnitAuto);
    Call("flexpanel_node_style_set_min_width", {Copy(n), N(10), N(1)});
    Call("flexpanel_node_style_set_min_width", {Copy(n), N(20), N(3)});
    // A minimum width cannot be auto, so the call with unit 3 is ignored and the 10 from before
    // stays.
    EXPECT_FLOAT_EQ(YGNodeStyleGetMinWidth(node).value, 10);
    Call("flexpanel_node_style_set_min_width", {Copy(n), N(10), Undef()});
    // An undefined unit clears the minimum, unlike the ignored unit 3 above.
    EXPECT_EQ(YGNodeStyleGetMinWidth(node).unit, YGUnitUndefined);
    // Fewer arguments than registered read as undefined, never past the caller's array.
    Call("flexpanel_node_style_set_min_width", {Copy(n), N(10), N(1)});
    // The call before set 10 points, so the undefined unit checked next can come just from this
    // shorter call.
    Call("flexpanel_node_style_set_min_width", {Copy(n), N(10)});
    EXPECT_EQ(YGNodeStyleGetMinWidth(node).unit, YGUnitUndefined);

    // Edges run from 0 to 8, the edge for all sides, so 9 is the first value outside the range.
    EXPECT_EQ(Try("flexpanel_node_style_set_margin", {Copy(n), N(9), N(5)}).error,
              "flexpanel_node_style_set_margin() - invalid edge parameter value");
    // Margin accepts units up to 3, which is auto, so 4 is the first one refused.
    EXPECT_EQ(Try("flexpanel_node_style_set_margin", {Copy(n), N(0), N(5), N(4)}).error,
              "flexpanel_node_style_set_margin() - invalid unit parameter value");
    // Padding has no auto, so unit 3, valid for a margin, is an error here.
    EXPECT_EQ(Try("flexpanel_node_style_set_padding", {Copy(n), N(0), N(5), N(3)}).error,
              "flexpanel_node_style_set_padding() - invalid unit parameter value");
    // With the unit left out a margin is taken in points, hence unit 1 below. A minimum width set
    // without a unit is cleared instead.
    Call("flexpanel_node_style_set_margin", {Copy(n), N(0), N(5)});
    RValue m = Call("flexpanel_node_style_get_margin", {Copy(n), N(0)});
    EXPECT_EQ(Member(m, "value")->val, 5);
    EXPECT_EQ(Member(m, "unit")->val, 1);
    Call("flexpanel_node_style_set_margin", {Copy(n), N(1), N(0), N(3)});
    RValue autoMargin = Call("flexpanel_node_style_get_margin", {Copy(n), N(1)});
    // The 0 passed with unit 3 is dropped: an auto margin holds no number and reads back as NaN.
    EXPECT_TRUE(std::isnan(Member(autoMargin, "value")->val));
    EXPECT_EQ(Member(autoMargin, "unit")->val, 3);
    // An aspect ratio that was never set also reads as NaN.
    EXPECT_TRUE(std::isnan(Real("flexpanel_node_style_get_aspect_ratio", {Copy(n)})));
    // Gutter 1 is the gap between rows and 0 the gap between columns. Different values in the two
    // show that setting one leaves the other alone.
    Call("flexpanel_node_style_set_gap", {Copy(n), N(1), N(4)});
    Call("flexpanel_node_style_set_gap", {Copy(n), N(0), N(8)});
    EXPECT_EQ(Real("flexpanel_node_style_get_gap", {Copy(n), N(1)}), 4);
    EXPECT_EQ(Real("flexpanel_node_style_get_gap", {Copy(n), N(0)}), 8);
}

TEST_F(FlexTest, LayoutPositionsRelativeAndAbsolute) {
    RValue root = Call("flexpanel_create_node",
                       {S(R"({"padding": 10, "nodes": [{"marginTop": 5, "nodes": [{"height": 20, "left": 3}]}]})")});
    // The width is fixed at 200 and the height is left undefined, so the root takes its height
    // from its content. The last argument, 1, is left to right.
    Call("flexpanel_calculate_layout", {Copy(root), N(200), Undef(), N(1)});
    RValue mid = Call("flexpanel_node_get_child", {Copy(root), N(0)});
    RValue leaf = Call("flexpanel_node_get_child", {Copy(mid), N(0)});
    RValue rel = Call("flexpanel_node_layout_get_position", {Copy(leaf)});
    // Without a second argument the position is relative to the parent.
    EXPECT_EQ(Member(rel, "left")->val, 3);
    EXPECT_EQ(Member(rel, "top")->val, 0);
    // 200 less a padding of 10 on both sides leaves 180. The offset of 3 moves the leaf without
    // making it narrower.
    EXPECT_EQ(Member(rel, "width")->val, 180);
    // The 0 asks for the position from the root: left is 10 + 3 = 13, top is 10 + 5 + 0 = 15.
    RValue abs = Call("flexpanel_node_layout_get_position", {Copy(leaf), N(0)});
    EXPECT_EQ(Member(abs, "left")->val, 13);
    EXPECT_EQ(Member(abs, "top")->val, 15);
    RValue top = Call("flexpanel_node_layout_get_position", {Copy(root)});
    // Padding 10, margin 5, leaf 20 and padding 10 add up to 45.
    EXPECT_EQ(Member(top, "height")->val, 45);
    EXPECT_EQ(Member(top, "paddingLeft")->val, 10);
}

// A measure function gets four arguments and answers with a struct holding "width" and "height".
// Mode 2 in args[1] gives a height of 2 + 6 = 8; a wrong argument count gives -1, so the test can
// tell the two apart.
void F_TestMeasure(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ZZObjectBase* o = FLEXPANEL_NewStruct(result);
    o->Add("width", 10.0, VARFLAG_DEFAULT);
    // The offered width mode comes back as the height, to show the call's arguments.
    o->Add("height", argc == 4 ? args[1].val + 6.0 : -1.0, VARFLAG_DEFAULT);
}

TEST_F(FlexTest, ScriptMeasureFunctionSizesALeaf) {
    // A method value that runs the native measure above.
    RValue method{};
    ZZSetScriptRef(&method);
    // With a native function set in the script reference, the test needs no compiled script.
    static_cast<CScriptRef*>(method.pObj)->m_callCpp = F_TestMeasure;
    // The value is handed to m_held and not freed here; the calls below get copies of it.
    m_held.push_back(method);
    // Without "flex-start" the leaf would be stretched to the full 100 and measured in mode 1,
    // exactly, giving a height of 7 and not 8.
    RValue root = Call("flexpanel_create_node", {S(R"({"alignItems": "flex-start", "name": "r", "nodes": [{}]})")});
    RValue leaf = Call("flexpanel_node_get_child", {Copy(root), N(0)});
    EXPECT_EQ(Try("flexpanel_node_set_measure_function", {Copy(leaf), S("nope")}).error,
              "Unable to set measure function on flexpanel node");
    // Root has a child, and Yoga allows measure functions on leaves only. The message is the same
    // as for a value that cannot be called.
    EXPECT_EQ(Try("flexpanel_node_set_measure_function", {Copy(root), Copy(method)}).error,
              "Unable to set measure function on flexpanel node");
    Call("flexpanel_node_set_measure_function", {Copy(leaf), Copy(method)});
    Call("flexpanel_calculate_layout", {Copy(root), N(100), Undef(), N(1)});
    RValue pos = Call("flexpanel_node_layout_get_position", {Copy(leaf)});
    EXPECT_EQ(Member(pos, "width")->val, 10);
    EXPECT_EQ(Member(pos, "height")->val, 8);  // width offered at most: mode 2

    // Inserting under a measured node drops the layout callback, not the stored function.
    Call("flexpanel_node_insert_child", {Copy(leaf), Copy(Call("flexpanel_create_node")), N(0)});
    EXPECT_NE(ConsoleCapture::All().find("flexpanel_node_insert_child :: removing measure function from node"),
              std::string::npos);
    // Yoga does not allow a node to have both children and a measure callback, so the insert has
    // to take the callback away first.
    EXPECT_FALSE(YGNodeHasMeasureFunc(FLEXPANEL_NodeFromId(Id(leaf))));
    EXPECT_EQ(Call("flexpanel_node_get_measure_function", {Copy(leaf)}).pObj, method.pObj);
}

// A measure function that tries to delete the node being measured.
std::string g_measureError;
// Runs in the middle of a layout. It catches the exception itself, so that it does not unwind
// through Yoga, and keeps the text in g_measureError for the test to read afterwards.
void F_DeletingMeasure(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const int id = Code_Function_Find_BuiltIn("flexpanel_delete_node");
    const char* n = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int argc = 0;
    Code_Function_GET_the_function(id, &n, &routine, &argc);
    try {
        // Node 1 is fixed here because the callback has no access to the test's variables; the
        // test checks that its leaf has this id.
        CallBuiltin(routine, {FLEXPANEL_MakeRef(FLEXPANEL_NodeFromId(1))}, "flexpanel_delete_node");
    } catch (const ZZVQLException& e) {
        g_measureError = e.Message();
    }
    // Answers with a plain number and not a struct, which will do since the test does not look at
    // the leaf's size.
    RValue_SetReal(result, 0);
}

TEST_F(FlexTest, TheTreeCannotChangeUnderALayout) {
    RValue method{};
    ZZSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_callCpp = F_DeletingMeasure;
    m_held.push_back(method);
    RValue root = Call("flexpanel_create_node", {S(R"({"nodes": [{}]})")});
    RValue leaf = Call("flexpanel_node_get_child", {Copy(root), N(0)});
    // The measure function deletes node 1 by number, so the test means nothing unless the leaf has
    // that id.
    ASSERT_EQ(Id(leaf), 1);
    Call("flexpanel_node_set_measure_function", {Copy(leaf), Copy(method)});
    // Text left by an earlier run must not satisfy the check below.
    g_measureError.clear();
    // The root is fixed at 100 by 100, but the leaf has no height of its own, so the layout still
    // has to call the measure function.
    Call("flexpanel_calculate_layout", {Copy(root), N(100), N(100), N(1)});
    EXPECT_EQ(g_measureError,
              "flexpanel_delete_node() - flexpanel nodes cannot be added, removed or deleted during a layout");
    EXPECT_NE(FLEXPANEL_NodeFromId(1), nullptr);
    // Outside a layout the same call works.
    Call("flexpanel_delete_node", {Copy(leaf)});
    // The refusal lasted just as long as the layout: the same delete now goes through, and the id
    // no longer finds a node.
    EXPECT_EQ(FLEXPANEL_NodeFromId(1), nullptr);
}

}  // namespace
