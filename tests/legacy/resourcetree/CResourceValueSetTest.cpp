/*
 * Checks CResourceValueSet, an ordered set of values that grows at its end and is also emptied
 * from there. Values enter as copies, as owned pointers, as prepared entries or by reading a
 * resource node, and leave through Remove, MoveLast or the >> operators. FakeNode plays the node:
 * its getResult and setResult force failures, and setCalls tells whether a write was tried. The
 * failure tests matter as much as the others, since they fix whether an entry stays in the set
 * when something goes wrong.
 */
#include "legacy/resourcetree/CResourceValueSet.h"

#include <gtest/gtest.h>

#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
using VREX::CResourceValueSet;
using resourcetree_test::FakeNode;

// The int32 values of the set from the head.
std::vector<int> Ints(const CResourceValueSet& set) {
    std::vector<int> out;
    for (unsigned int i = 0; i < set.GetValueCount(); ++i) {
        CResourceValue* value = nullptr;
        EXPECT_EQ(set.GetValueByIndex(i, &value), ERR_OK);
        // -1 marks an entry without a value, so that a null pointer shows up as a wrong number and
        // not as a crash.
        out.push_back(value != nullptr ? value->GetInt() : -1);
    }
    return out;
}

TEST(CResourceValueSet, AppendsCopiesOwnedValuesAndPreparedEntriesInOrder) {
    CResourceValueSet set;
    CResourceValue one(1);
    EXPECT_EQ(set.AddVal(one), ERR_OK);
    one.Set(100);  // the set holds a copy
    set << CResourceValue(2);
    // The set takes over this pointer, so the test does not delete it.
    EXPECT_EQ(set.AddPtr(new CResourceValue(3)), ERR_OK);
    // The entry and its value both come from new because the set becomes the owner of both.
    auto* entry = new CResourceValueSet::ValWrapper;
    entry->val = new CResourceValue(4);
    EXPECT_EQ(set.Add(entry), ERR_OK);
    // The cast is needed because Add also takes a node pointer, and a bare nullptr would fit
    // either.
    EXPECT_EQ(set.Add(static_cast<CResourceValueSet::ValWrapper*>(nullptr)), ERR_BAD_DATA);

    EXPECT_EQ(Ints(set), (std::vector<int>{1, 2, 3, 4}));
    // GetIndex returns the very entry that was added, not a copy of it.
    EXPECT_EQ(set.GetIndex(3), entry);
    EXPECT_EQ(set.GetIndex(4), nullptr);
    CResourceValue* value = nullptr;
    EXPECT_EQ(set.GetValueByIndex(4, &value), VREX::ERR_SET_NO_SUCH_INDEX);
}

TEST(CResourceValueSet, RemoveRelinksNeighboursAndRefusesForeignEntries) {
    CResourceValueSet set;
    for (int i = 1; i <= 4; ++i) {
        set << CResourceValue(i);
    }
    // Each index counts in the set as it is at that moment: 1 2 3 4 loses 2, then 1 3 4 loses 1,
    // then 3 4 loses 4, and 3 remains.
    EXPECT_EQ(set.Remove(set.GetIndex(1)), ERR_OK);  // middle
    EXPECT_EQ(set.Remove(set.GetIndex(0)), ERR_OK);  // head
    EXPECT_EQ(set.Remove(set.GetIndex(1)), ERR_OK);  // tail
    EXPECT_EQ(Ints(set), (std::vector<int>{3}));
    set << CResourceValue(5);  // appending after removals keeps the links sound
    EXPECT_EQ(Ints(set), (std::vector<int>{3, 5}));

    // This entry lives on the stack, so Remove must refuse it without freeing it.
    CResourceValueSet::ValWrapper foreign;
    EXPECT_EQ(set.Remove(&foreign), VREX::ERR_SET_NOT_IN_SET);
    EXPECT_EQ(set.Remove(nullptr), VREX::ERR_SET_NOT_IN_SET);

    EXPECT_EQ(set.RemoveAll(), ERR_OK);
    EXPECT_EQ(set.GetValueCount(), 0u);
    // The set must stay usable after RemoveAll, and Init then has a value to free.
    set << CResourceValue(6);
    set.Init();  // frees what the set held
    EXPECT_EQ(set.GetValueCount(), 0u);
}

TEST(CResourceValueSet, SetChangesTheValueAtAnIndexOfTheSameType) {
    CResourceValueSet set;
    set << CResourceValue(1) << CResourceValue(2);
    EXPECT_EQ(set.Set(CResourceValue(20), 1), ERR_OK);
    // Index 2 equals the number of values and is thus the first one out of range.
    EXPECT_EQ(set.Set(CResourceValue(9), 2), VREX::ERR_VALSET_INDEX_OUT_OF_RANGE);
    EXPECT_NE(set.Set(CResourceValue("text"), 0), ERR_OK);  // another type: refused, reported
    EXPECT_EQ(Ints(set), (std::vector<int>{1, 20}));
}

TEST(CResourceValueSet, AddFromNodeReadsItsValueAndKeepsThePairingOnFailure) {
    FakeNode good("good", CResource::RES_TYPE_VALUE, CResourceValue(7));
    FakeNode bad("bad", CResource::RES_TYPE_VALUE, CResourceValue(8));
    bad.getResult = ERR_PERMISSION;

    CResourceValueSet set;
    EXPECT_EQ(set.Add(&good), ERR_OK);
    // The error is reported, yet an entry is still added, so that positions in the set keep
    // matching the nodes they were read from.
    EXPECT_EQ(set.Add(&bad), ERR_PERMISSION);
    // The operator gives no error code; use Add where a failed read has to be noticed.
    set << static_cast<const CResource*>(&good);
    EXPECT_EQ(set.Add(static_cast<const CResource*>(nullptr)), ERR_BAD_DATA);
    // The unreadable node is represented by the default value, int32 0.
    EXPECT_EQ(Ints(set), (std::vector<int>{7, 0, 7}));
}

TEST(CResourceValueSet, MoveLastWritesTheLastValueIntoTheNode) {
    FakeNode node("n", CResource::RES_TYPE_VALUE, CResourceValue(0));
    CResourceValueSet set;
    EXPECT_EQ(set.MoveLast(&node), VREX::ERR_VALSET_EMPTY);

    set << CResourceValue(1) << CResourceValue(2);
    // Values leave from the end: 2 goes first and the >> below writes 1, the reverse of the order
    // in which they were added.
    EXPECT_EQ(set.MoveLast(&node), ERR_OK);
    EXPECT_EQ(node.value().GetInt(), 2);
    set >> &node;
    EXPECT_EQ(node.value().GetInt(), 1);
    EXPECT_EQ(set.GetValueCount(), 0u);
}

TEST(CResourceValueSet, MoveLastFailuresLeaveSetAndNodeUnchanged) {
    FakeNode node("n", CResource::RES_TYPE_VALUE, CResourceValue(5));
    CResourceValueSet set;
    set << CResourceValue(1) << CResourceValue("text");
    EXPECT_EQ(set.MoveLast(&node), VREX::ERR_VALSET_TYPE_MISMATCH);
    // The types are compared before the node is touched, so no write was even tried.
    EXPECT_EQ(node.setCalls, 0);
    EXPECT_EQ(set.GetValueCount(), 2u);

    CResourceValueSet ints;
    ints << CResourceValue(1);
    node.setResult = ERR_PERMISSION;  // the node refuses the write
    EXPECT_EQ(ints.MoveLast(&node), ERR_PERMISSION);
    // The value leaves the set only after the node has accepted it, so a refused write loses
    // nothing.
    EXPECT_EQ(ints.GetValueCount(), 1u);
    EXPECT_EQ(node.value().GetInt(), 5);
    EXPECT_EQ(ints.MoveLast(nullptr), ERR_BAD_DATA);
}

TEST(CResourceValueSet, EntriesWithoutAValueAndNullOutputsAreRefused) {
    FakeNode node("n", CResource::RES_TYPE_VALUE, CResourceValue(5));
    CResourceValueSet set;
    set << CResourceValue(1);
    ASSERT_EQ(set.AddPtr(nullptr), ERR_OK);  // an entry may hold no value
    EXPECT_EQ(set.GetValueByIndex(0, nullptr), ERR_BAD_DATA);
    // Index 1 exists but holds no value, hence ERR_BAD_DATA and not the out-of-range error.
    EXPECT_EQ(set.Set(CResourceValue(2), 1), ERR_BAD_DATA);
    EXPECT_EQ(set.MoveLast(&node), ERR_BAD_DATA);
    EXPECT_EQ(node.setCalls, 0);
    EXPECT_EQ(set.GetValueCount(), 2u);
    // A non-null start proves that the call below really stores the null pointer.
    CResourceValue* value = reinterpret_cast<CResourceValue*>(1);
    ASSERT_EQ(set.GetValueByIndex(1, &value), ERR_OK);
    EXPECT_EQ(value, nullptr);
}

TEST(CResourceValueSet, ShiftIntoValueConsumesTheLastValueEvenOfAnotherType) {
    CResourceValueSet set;
    set << CResourceValue(1) << CResourceValue(2);
    CResourceValue same(0);
    set >> same;
    EXPECT_EQ(same.GetInt(), 2);

    CResourceValue text("keep");
    // Unlike MoveLast, which keeps the value when the types differ, this operator drops the 1 for
    // good. Nothing tells the caller about it.
    set >> text;  // int32 into a text: the target stays, the value is consumed
    EXPECT_STREQ(text.GetAscii(), "keep");
    EXPECT_EQ(set.GetValueCount(), 0u);
    set >> text;  // empty: nothing happens
    EXPECT_STREQ(text.GetAscii(), "keep");
}

}  // namespace
