#include "legacy/measure/CMarkerBase.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"

namespace {

// A marker whose content is one number; it counts how often it was copied into.
class Marker : public CMarkerBase {
public:
    Marker(std::uint32_t type, std::uint32_t id, int value = 0) : content(value) {
        mFuncType = type;
        mId = id;
    }
    unsigned int CopyContent(const CMarkerBase* other) override {
        content = static_cast<const Marker*>(other)->content;
        ++copies;
        return ERR_OK;
    }
    CMarkerBase* AllocCopy() const override { return new Marker(mFuncType, mId, content); }

    int content;
    int copies = 0;
};

// "type.id" of each marker of a list, in order.
std::vector<std::string> defs(const CMarkerBaseList& list) {
    std::vector<std::string> out;
    for (const CMarkerBase* m = list.GetMarkerList(); m != nullptr; m = m->GetNext()) {
        out.push_back(std::to_string(m->FuncType()) + "." + std::to_string(m->Id()) + "=" +
                      std::to_string(static_cast<const Marker*>(m)->content));
    }
    return out;
}

TEST(CMarkerBase, LabelsAreCutToThirtyTwoCharactersAndTerminated) {
    Marker marker(1, 1);
    EXPECT_STREQ(marker.GetLabel(), L"");
    const std::wstring forty(40, L'x');
    EXPECT_EQ(marker.SetLabel(forty.c_str()), ERR_OK);
    EXPECT_EQ(std::wstring(marker.GetLabel()), std::wstring(32, L'x'));
    marker.SetLabel(L"ab");
    EXPECT_STREQ(marker.GetLabel(), L"ab");
    marker.SetLabel(nullptr);
    EXPECT_STREQ(marker.GetLabel(), L"");
}

TEST(CMarkerBase, OwnerChangesOnlyByNonZeroArguments) {
    Marker marker(1, 1);
    std::uint32_t type = 9;
    std::uint32_t id = 9;
    EXPECT_TRUE(marker.SetOwnerFunc(0, 5));
    marker.GetOwnerFunc(type, id);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(id, 5u);
    EXPECT_FALSE(marker.SetOwnerFunc(0, 0));
    EXPECT_FALSE(marker.SetOwnerFunc(0, 5));
    EXPECT_TRUE(marker.SetOwnerFunc(2, 0));
    EXPECT_TRUE(marker.SetActive(true));
    EXPECT_FALSE(marker.SetActive(true));
    EXPECT_TRUE(marker.IsSameDef(&marker));
    EXPECT_FALSE(marker.IsSameDef(nullptr));
    EXPECT_EQ(marker.SetRotate(90), ERR_UNSUPPORTED);
    EXPECT_EQ(marker.SyncContent(VREX::CResourcePath("x")), ERR_UNSUPPORTED);
}

TEST(CMarkerBaseList, InsertFindAndRemove) {
    CMarkerBaseList list;
    EXPECT_EQ(list.GetNextMarker(nullptr, true), nullptr);
    auto* a = list.InsertMarker(new Marker(1, 1), nullptr, false);
    EXPECT_EQ(list.GetNextMarker(nullptr, true), a);
    auto* c = list.InsertMarker(new Marker(1, 3), nullptr, false);
    auto* head = list.InsertMarker(new Marker(2, 1), nullptr, true);
    list.InsertMarker(new Marker(1, 2), a, false);
    EXPECT_EQ(defs(list), (std::vector<std::string>{"2.1=0", "1.1=0", "1.2=0", "1.3=0"}));
    EXPECT_EQ(list.GetNextMarker(nullptr, false), head);
    EXPECT_EQ(list.GetNextMarker(nullptr, true), c);

    // A second marker of the same definition, active, found behind the first.
    auto* again = static_cast<Marker*>(list.InsertMarker(new Marker(1, 1), nullptr, false));
    again->SetActive(true);
    bool active = false;
    EXPECT_EQ(list.GetMarker(1, 1, active, nullptr), a);
    EXPECT_FALSE(active);
    EXPECT_EQ(list.GetMarker(1, 1, active, a), again);
    EXPECT_TRUE(active);
    // A start marker of another list is ignored: the search begins at the head.
    CMarkerBaseList other;
    Marker* stranger = static_cast<Marker*>(other.InsertMarker(new Marker(1, 1), nullptr, false));
    EXPECT_EQ(list.GetMarker(1, 1, active, stranger), a);
    active = true;
    EXPECT_EQ(list.GetMarker(7, 7, active, nullptr), nullptr);
    EXPECT_TRUE(active);  // untouched on a miss

    EXPECT_EQ(list.RemoveMarker(stranger), nullptr);
    EXPECT_EQ(list.RemoveMarker(c), c);
    EXPECT_EQ(c->GetNext(), nullptr);
    delete c;
    EXPECT_EQ(defs(list), (std::vector<std::string>{"2.1=0", "1.1=0", "1.2=0", "1.1=0"}));
}

// A look-up from the head answers the first marker of the definition in list order, through
// every kind of change of the list: checked against a walk of the list after each step.
TEST(CMarkerBaseList, LookUpFromTheHeadFollowsEveryChange) {
    CMarkerBaseList list;
    CMarkerBaseList source;
    const auto expectFirsts = [&](const char* step) {
        for (std::uint32_t type = 1; type <= 3; ++type) {
            for (std::uint32_t id = 1; id <= 3; ++id) {
                const CMarkerBase* walked = list.GetMarkerList();
                while (walked != nullptr && (walked->FuncType() != type || walked->Id() != id)) {
                    walked = walked->GetNext();
                }
                bool active = false;
                EXPECT_EQ(list.GetMarker(type, id, active, nullptr), walked) << step << ": " << type << "." << id;
            }
        }
    };
    auto* tail = list.InsertMarker(new Marker(1, 1, 1), nullptr, false);
    auto* head = list.InsertMarker(new Marker(1, 1, 2), nullptr, true);  // a duplicate in front
    expectFirsts("duplicate at the head");
    auto* middle = list.InsertMarker(new Marker(2, 1), head, false);
    list.InsertMarker(new Marker(1, 1, 3), middle, false);  // a duplicate behind the first
    expectFirsts("duplicate behind the first");
    delete list.RemoveMarker(head);  // the next of the definition becomes the first
    expectFirsts("first removed");
    delete list.RemoveMarker(tail);
    bool active = false;
    delete list.RemoveMarker(list.GetMarker(1, 1, active, nullptr));
    expectFirsts("every 1.1 removed");
    // A sync deletes, reuses and copies markers: no deleted one may be answered.
    for (auto [type, id] : {std::pair{3u, 3u}, std::pair{2u, 1u}, std::pair{3u, 3u}, std::pair{1u, 2u}}) {
        source.InsertMarker(new Marker(type, id), nullptr, false);
    }
    EXPECT_EQ(list.SyncActive(&source), ERR_OK);
    expectFirsts("synchronised");
    EXPECT_EQ(list.SyncActive(&list), ERR_OK);
    expectFirsts("synchronised with itself");
}

class SyncActive : public ::testing::Test {
protected:
    static Marker* add(CMarkerBaseList& list, std::uint32_t type, std::uint32_t id, int content) {
        return static_cast<Marker*>(list.InsertMarker(new Marker(type, id, content), nullptr, false));
    }
    CMarkerBaseList mine;
    CMarkerBaseList source;
};

TEST_F(SyncActive, ReorderedSourceReusesSurvivorsAndCopiesTheRest) {
    add(mine, 1, 1, 10);  // A1
    Marker* b1 = add(mine, 2, 1, 20);
    add(source, 2, 1, 21);
    add(source, 1, 1, 11);
    EXPECT_EQ(mine.SyncActive(&source), ERR_OK);
    EXPECT_EQ(defs(mine), (std::vector<std::string>{"2.1=21", "1.1=11"}));
    EXPECT_EQ(mine.GetMarkerList(), b1);  // the survivor kept its address
    EXPECT_EQ(b1->copies, 1);
}

TEST_F(SyncActive, MirrorsInsertionsAndDeletionsAroundSurvivors) {
    Marker* a = add(mine, 1, 1, 0);
    add(mine, 1, 2, 0);
    Marker* c = add(mine, 1, 3, 0);
    add(mine, 1, 4, 0);
    add(source, 1, 1, 1);
    add(source, 5, 5, 5);  // new: linked before the cursor
    add(source, 1, 3, 3);  // 1.2 before it is deleted
    add(source, 6, 6, 6);  // new, 1.4 is deleted at the end
    EXPECT_EQ(mine.SyncActive(&source), ERR_OK);
    EXPECT_EQ(defs(mine), (std::vector<std::string>{"1.1=1", "5.5=5", "1.3=3", "6.6=6"}));
    EXPECT_EQ(mine.GetMarkerList(), a);
    EXPECT_EQ(mine.GetMarkerList()->GetNext()->GetNext(), c);
}

TEST_F(SyncActive, EmptySourceEmptiesNullIsRefusedAndItselfChangesNothing) {
    Marker* a = add(mine, 1, 1, 1);
    add(mine, 1, 2, 2);
    EXPECT_EQ(mine.SyncActive(nullptr), ERR_BAD_DATA);
    EXPECT_EQ(mine.SyncActive(&mine), ERR_OK);
    EXPECT_EQ(defs(mine), (std::vector<std::string>{"1.1=1", "1.2=2"}));
    EXPECT_EQ(a->copies, 0);
    EXPECT_EQ(mine.SyncActive(&source), ERR_OK);
    EXPECT_EQ(mine.GetMarkerList(), nullptr);
    // Into an empty list every marker is copied, in order.
    add(source, 3, 1, 31);
    add(source, 3, 2, 32);
    EXPECT_EQ(mine.SyncActive(&source), ERR_OK);
    EXPECT_EQ(defs(mine), (std::vector<std::string>{"3.1=31", "3.2=32"}));
}

}  // namespace
