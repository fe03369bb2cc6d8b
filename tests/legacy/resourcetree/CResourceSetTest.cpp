/*
 * Checks how a set of resource nodes orders, indexes, opens and closes its entries, and how it
 * fills itself from a subtree, a path list or another set. The tests hang fake nodes below a fake
 * root, put them into sets and compare the names that come out. The fake nodes count their opens,
 * so what a set holds or gives back shows up as a number on the node or, summed, on the root. A
 * set has one cursor of its own, shared by iteration, removal and copying, so the order of calls
 * matters there; access by index does not touch it.
 */
#include "legacy/resourcetree/CResourceSet.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceSet;
using VREX::CResourceValue;
using VREX::CResourceValueSet;
using resourcetree_test::Entry;
using resourcetree_test::FakeNode;
using resourcetree_test::FakeTree;
using resourcetree_test::Index;
using resourcetree_test::Value;

// The cast is unchecked, so a non-null node must really be a FakeNode. A set may hold null
// entries, which is why null gets a name of its own.
std::string NameOf(const CResource* node) {
    return node == nullptr ? "<null>" : static_cast<const FakeNode*>(node)->name();
}

// The names the set's Iterate gives from the cursor on.
std::vector<std::string> Iterated(CResourceSet& set) {
    std::vector<std::string> names;
    CResource* node = nullptr;
    // The loop stops at whatever status is not ERR_OK and leaves the cursor at the end, so a
    // second call gives an empty list until the iteration is reset or given a new point.
    while (set.Iterate(&node) == ERR_OK) {
        names.push_back(NameOf(node));
    }
    return names;
}

// The names from the head, by index.
std::vector<std::string> Listed(const CResourceSet& set) {
    std::vector<std::string> names;
    for (unsigned int i = 0; i < set.GetNodeCount(); ++i) {
        CResource* node = nullptr;
        // EXPECT_EQ rather than ASSERT_EQ, because GoogleTest's fatal assertions need a function
        // that returns void.
        EXPECT_EQ(set.GetNodeByIndex(i, &node), ERR_OK);
        names.push_back(NameOf(node));
    }
    return names;
}

// Three value nodes a, b, c below the root.
class CResourceSetTest : public ::testing::Test {
protected:
    CResourceSetTest() {
        // The values 1, 2 and 3 differ so that the tests of Get and Set can tell which node a
        // value came from or went to.
        a = tree.add(&tree.root(), Value("a", 1));
        b = tree.add(&tree.root(), Value("b", 2));
        c = tree.add(&tree.root(), Value("c", 3));
    }
    // The fixture outlives the locals of a test body, so sets declared there still find living
    // nodes when they close their entries.
    FakeTree tree;
    FakeNode* a;
    FakeNode* b;
    FakeNode* c;
};

TEST_F(CResourceSetTest, IteratesForwardFromTheFirstAddAndBackwardAfterReset) {
    CResourceSet set;
    CResource* node = nullptr;
    EXPECT_EQ(set.Iterate(&node), VREX::ERR_SET_END_OF_ITERATION);
    set.Add(a);
    set.Add(b);
    set.Add(c);
    // No reset is needed here although Iterate has just reported the end: adding to the empty set
    // put the cursor on its first entry.
    EXPECT_EQ(Iterated(set), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(set.Iterate(&node), VREX::ERR_SET_END_OF_ITERATION);

    set.SetIterationOrder(CResourceSet::ITERATION_ORDER_BACKWARD);
    EXPECT_TRUE(Iterated(set).empty());  // changing the order does not move the cursor
    set.ResetIteration();
    EXPECT_EQ(Iterated(set), (std::vector<std::string>{"c", "b", "a"}));
    // Any order other than forward runs backward; indexes always count from the head.
    set.SetIterationOrder(static_cast<CResourceSet::ITERATION_ORDER_T>(7));
    set.ResetIteration();
    EXPECT_EQ(Iterated(set), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(Listed(set), (std::vector<std::string>{"a", "b", "c"}));
    // Three entries have the indexes 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(set.GetNodeByIndex(3, &node), VREX::ERR_SET_NO_SUCH_INDEX);
}

TEST_F(CResourceSetTest, HoldsOneOpenPerEntryAndClosesThemAsTheEntriesGo) {
    {
        // The inner scopes make the set's destructor run before the open counts are checked.
        CResourceSet set;
        set.Add(a);
        set.Add(a);
        set.Add(b);
        EXPECT_EQ(a->openCount(), 2u);
        // Remove takes out one entry, not every entry of that node: a was added twice, so its
        // opens go from 2 to 1 and the destructor closes the other.
        EXPECT_EQ(set.Remove(a), ERR_OK);
        EXPECT_EQ(a->openCount(), 1u);
        EXPECT_EQ(set.Remove(c), VREX::ERR_SET_NOT_IN_SET);
        EXPECT_EQ(b->openCount(), 1u);
    }
    EXPECT_EQ(tree.root().totalOpens(), 0u);

    {
        CResourceSet set;
        set.Add(a);
        set.Add(b);
        // The entries go but their opens stay, so they now belong to the caller. That is why a and
        // b are closed by hand after this block, while c, removed with the default argument, is
        // already back at 0.
        EXPECT_EQ(set.RemoveAll(true), ERR_OK);  // without closing
        EXPECT_EQ(set.GetNodeCount(), 0u);
        EXPECT_EQ(a->openCount(), 1u);
        EXPECT_EQ(b->openCount(), 1u);
        set.Add(c);
        EXPECT_EQ(set.RemoveAll(), ERR_OK);
        EXPECT_EQ(c->openCount(), 0u);
    }
    a->Close();
    b->Close();

    {
        CResourceSet keepOpen(true);
        keepOpen.Add(a);
    }
    EXPECT_EQ(a->openCount(), 1u);  // destroyed without closing
    a->Close();

    {
        CResourceSet set;
        set.Add(b);
        set.SetUniqueCheck(true);
        set.SetIterationOrder(CResourceSet::ITERATION_ORDER_BACKWARD);
        set.Init();  // empties without closing, back to the defaults
        EXPECT_EQ(set.GetNodeCount(), 0u);
        EXPECT_FALSE(set.GetUniqueCheck());
        EXPECT_EQ(set.GetIterationOrder(), CResourceSet::ITERATION_ORDER_FORWARD);
    }
    EXPECT_EQ(b->openCount(), 1u);
    b->Close();
}

// Switching the check on does not clean up what is there: both entries of a stay. A refused Add
// takes no open either, so a stays at 2 and b at 1.
TEST_F(CResourceSetTest, UniqueCheckRefusesNodesAlreadyInTheSetFromThenOn) {
    CResourceSet set;
    set.Add(a);
    set.Add(a);
    set.SetUniqueCheck(true);
    EXPECT_EQ(set.Add(a), VREX::ERR_SET_DUPLICATE);
    EXPECT_EQ(set.Add(b), ERR_OK);
    EXPECT_EQ(set.Add(b), VREX::ERR_SET_DUPLICATE);
    EXPECT_EQ(Listed(set), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(a->openCount(), 2u);
    EXPECT_EQ(b->openCount(), 1u);
}

// Each part removes the entry the cursor stands on. Going forward, removing b leads on to c; going
// backward, removing c leads on to b; with no entry left the cursor is at the end.
TEST_F(CResourceSetTest, RemovingTheCursorEntryMovesTheCursorOnInIterationOrder) {
    CResourceSet forward;
    forward.Add(a);
    forward.Add(b);
    forward.Add(c);
    CResource* node = nullptr;
    forward.Iterate(&node);  // cursor on b
    forward.Remove(b);
    EXPECT_EQ(Iterated(forward), (std::vector<std::string>{"c"}));

    CResourceSet backward;
    backward.Add(a);
    backward.Add(b);
    backward.Add(c);
    backward.SetIterationOrder(CResourceSet::ITERATION_ORDER_BACKWARD);
    backward.ResetIteration();  // cursor on c
    backward.Remove(c);
    EXPECT_EQ(Iterated(backward), (std::vector<std::string>{"b", "a"}));

    CResourceSet last;
    last.Add(a);
    last.Iterate(&node);
    // Iterate has moved the cursor past a, so it is put back on a first. Otherwise the cursor
    // would already be at the end and the removal would show nothing.
    last.ResetIteration();
    last.Remove(a);  // the only entry: the cursor ends
    EXPECT_EQ(last.Iterate(&node), VREX::ERR_SET_END_OF_ITERATION);
}

TEST_F(CResourceSetTest, SetIterationPointContinuesAfterTheGivenNode) {
    CResourceSet set;
    set.Add(a);
    set.Add(b);
    set.Add(c);
    // The given node itself is not returned again: from a, forward iteration gives b and c.
    // Setting a point also revives a cursor that has run to the end, as the second call below does
    // without a reset.
    EXPECT_EQ(set.SetIterationPoint(a), ERR_OK);
    EXPECT_EQ(Iterated(set), (std::vector<std::string>{"b", "c"}));
    set.SetIterationOrder(CResourceSet::ITERATION_ORDER_BACKWARD);
    EXPECT_EQ(set.SetIterationPoint(c), ERR_OK);
    EXPECT_EQ(Iterated(set), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(set.SetIterationPoint(&tree.root()), ERR_BAD_DATA);
}

TEST_F(CResourceSetTest, GetNodeByNameFindsTheAbsolutePathAndCountsEveryEntry) {
    // Declared before the set, so it is destroyed after it and the set cannot outlive this node on
    // the stack.
    FakeNode loose("loose", CResource::RES_TYPE_VALUE);  // no tree: skipped but counted
    CResourceSet set;
    set.Add(nullptr);
    set.Add(&loose);
    set.Add(a);
    set.Add(c);
    CResource* node = nullptr;
    // A start value that is no valid position here, so the 3 below must have been written by the
    // call: null is 0, loose 1, a 2 and c 3.
    unsigned int position = 99;
    EXPECT_EQ(set.GetNodeByName(CResourcePath(".c"), &node, position), ERR_OK);
    EXPECT_EQ(node, c);
    EXPECT_EQ(position, 3u);
    // Without the leading dot the path is not absolute and does not match, although a node named c
    // is in the set.
    EXPECT_EQ(set.GetNodeByName(CResourcePath("c"), &node, position), VREX::ERR_SET_NOT_IN_SET);
    EXPECT_EQ(set.GetNodeByName(CResourcePath(".b"), &node, position), VREX::ERR_SET_NOT_IN_SET);
    set.Remove(&loose);
}

TEST(CResourceSetSubtree, AddsDescendantsDepthFirstThroughEntriesAndIndexesOnly) {
    FakeTree tree;
    FakeNode* top = tree.add(&tree.root(), Entry("top"));
    FakeNode* e = tree.add(top, Entry("e"));
    tree.add(e, Value("e1", 0));
    FakeNode* i = tree.add(e, Index("i"));
    tree.add(i, Value("i1", 0));
    tree.add(top, Value("v", 0));
    // The mount point itself is added, but the walk does not go into it, so "hidden" must not
    // appear in the list.
    FakeNode* mount = tree.add(top, new FakeNode("m", CResource::RES_TYPE_MOUNT));
    tree.add(mount, Value("hidden", 0));
    FakeNode* leaf = tree.add(top, Value("leaf", 0));

    {
        CResourceSet set(top);
        EXPECT_EQ(Listed(set), (std::vector<std::string>{"e", "e1", "i", "i1", "v", "m", "leaf"}));
        EXPECT_EQ(tree.root().totalOpens(), set.GetNodeCount());  // only the set's own opens

        // The start node is not part of its own subtree, so a value node gives an empty set, and
        // that counts as success.
        CResourceSet empty(leaf);
        EXPECT_EQ(empty.GetNodeCount(), 0u);
        EXPECT_EQ(empty.AddSubtree(leaf), ERR_OK);
        EXPECT_EQ(empty.AddSubtree(nullptr), ERR_BAD_DATA);

        CResourceSet unique;
        unique.Add(i);
        unique.SetUniqueCheck(true);
        // Skipping a duplicate does not cut off what lies below it: i is refused, yet i1 is still
        // reached and added.
        unique.AddSubtree(e);  // i is there already and is skipped
        EXPECT_EQ(Listed(unique), (std::vector<std::string>{"i", "e1", "i1"}));
    }
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST_F(CResourceSetTest, BuildsFromPathsSkippingThoseThatDoNotOpen) {
    // The null pointer ends the list. Of the four paths before it one does not open and .c appears
    // twice, which leaves three entries.
    const char* paths[] = {".c", ".missing", ".a", ".c", nullptr};
    {
        CResourceSet set(&tree, paths);
        // Every path that opens keeps its position, so that values can pair with the paths.
        EXPECT_EQ(Listed(set), (std::vector<std::string>{"c", "a", "c"}));
        EXPECT_EQ(c->openCount(), 2u);  // the set's own opens; those of the tree were given back
        EXPECT_EQ(a->openCount(), 1u);
        EXPECT_EQ(Iterated(set), (std::vector<std::string>{"c", "a", "c"}));
    }
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST_F(CResourceSetTest, CopiesAnotherSetInItsIterationOrder) {
    CResourceSet source;
    source.Add(a);
    source.Add(b);
    source.SetIterationOrder(CResourceSet::ITERATION_ORDER_BACKWARD);
    {
        // The copy rewinds the source first: its cursor stood on a, from where going backward
        // would have given a alone. Afterwards the source is at its end, so a caller who wants to
        // iterate it again must reset it.
        CResourceSet copy(&source);
        EXPECT_EQ(Listed(copy), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(copy.GetIterationOrder(), CResourceSet::ITERATION_ORDER_FORWARD);
        EXPECT_EQ(a->openCount(), 2u);
        CResource* node = nullptr;
        EXPECT_EQ(source.Iterate(&node), VREX::ERR_SET_END_OF_ITERATION);
    }
    EXPECT_EQ(a->openCount(), 1u);
}

TEST_F(CResourceSetTest, GetReadsEveryNodeAndSetPairsValuesFromTheEnd) {
    CResourceSet set;
    set.Add(a);
    set.Add(b);
    set.Add(c);
    CResourceValueSet* read = nullptr;
    ASSERT_EQ(set.Get(&read), ERR_OK);
    // The caller owns the value set that Get hands out.
    std::unique_ptr<CResourceValueSet> owned(read);
    ASSERT_EQ(read->GetValueCount(), 3u);
    CResourceValue* value = nullptr;
    read->GetValueByIndex(2, &value);
    EXPECT_EQ(value->GetInt(), 3);

    CResourceValueSet two;
    two << CResourceValue(20) << CResourceValue(30);
    // With two values for three nodes, 30 goes to c, 20 to b, and a keeps its 1. Values that were
    // written leave the value set, so none remain.
    EXPECT_EQ(set.Set(&two), ERR_OK);
    EXPECT_EQ(a->value().GetInt(), 1);
    EXPECT_EQ(b->value().GetInt(), 20);
    EXPECT_EQ(c->value().GetInt(), 30);
    EXPECT_EQ(two.GetValueCount(), 0u);

    // A failure stops the walk; the value that failed and those before it stay in the set.
    CResourceValueSet mixed;
    mixed << CResourceValue(10) << CResourceValue("x") << CResourceValue(300);
    // 300 reaches c and leaves the value set, then "x" fails on b and ends the walk, so 10 and "x"
    // remain.
    EXPECT_EQ(set.Set(&mixed), VREX::ERR_VALSET_TYPE_MISMATCH);
    EXPECT_EQ(c->value().GetInt(), 300);
    EXPECT_EQ(b->value().GetInt(), 20);
    EXPECT_EQ(mixed.GetValueCount(), 2u);
}

TEST_F(CResourceSetTest, GetReportsAnUnreadableNodeButStillHandsOutOneValuePerNode) {
    b->getResult = ERR_PERMISSION;
    CResourceSet set;
    set.Add(a);
    set.Add(b);
    set.Add(c);
    CResourceValueSet* read = nullptr;
    // The error does not mean there is no result: the value set must still be taken over and
    // deleted. It keeps three values, so an index still matches its node.
    EXPECT_EQ(set.Get(&read), ERR_PERMISSION);
    ASSERT_NE(read, nullptr);
    std::unique_ptr<CResourceValueSet> owned(read);
    EXPECT_EQ(read->GetValueCount(), 3u);
}

}  // namespace
