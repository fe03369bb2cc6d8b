// Children of server nodes: order, adding, opening by name, position and number, iterating,
// the parent, and the copy from the registry when a child is added.
#include "legacy/resourcetree/CServerResource.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/FutureAnswer.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using servertree_test::AsUser;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::User;

constexpr unsigned int kDefaults = CResource::RES_ATTR_ADD_DEFAULTS;

// The names of node's children, visited with OpenChild(CHILD_FIRST) and Iterate.
std::vector<std::string> ChildNames(CResource* node) {
    std::vector<std::string> names;
    CResource* child = nullptr;
    if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        return names;
    }
    while (child != nullptr) {
        CResourcePath name;
        child->GetName(name);
        names.emplace_back(name.AsChar());
        CResource* next = nullptr;
        const unsigned int status = child->Iterate(&next, nullptr);
        child->Close();
        if (status != ERR_OK) {
            EXPECT_EQ(status, ERR_RES_NO_SUCH_CHILD);
            EXPECT_EQ(next, nullptr);
        }
        child = next;
    }
    return names;
}

class ChildrenTest : public ::testing::Test {
protected:
    ChildrenTest() : as_(0, 0) {}
    AsUser as_;
    TestTree t;
};

TEST_F(ChildrenTest, NumberedIndexesSortByNumberOtherNamesByBytes) {
    CServerResource* list = t.Entry(t.root(), "list");
    for (const char* name : {"10", "2", "x", "1"}) {
        t.Add(list, new CServerResource(name, CResource::RES_TYPE_INDEX, kDefaults));
    }
    CServerResource* words = t.Entry(t.root(), "words");
    for (const char* name : {"b", "a", "B"}) {
        t.Value(words, name, CResourceValue(0));
    }
    // Value nodes named by numbers sort by bytes too.
    CServerResource* values = t.Entry(t.root(), "values");
    for (const char* name : {"10", "9"}) {
        t.Value(values, name, CResourceValue(0));
    }
    Opened l(list);
    Opened w(words);
    Opened v(values);
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"1", "2", "10", "x"}));
    EXPECT_EQ(ChildNames(words), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(ChildNames(values), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(list->GetChildCount(), 4u);
}

// A child goes before the first child it does not sort after, also where numbered indexes
// keep their siblings out of byte order: "15" sorts before "2" by bytes, though after "10".
TEST_F(ChildrenTest, ANewChildGoesBeforeTheFirstChildItDoesNotSortAfter) {
    CServerResource* list = t.Entry(t.root(), "list");
    for (const char* name : {"2", "10"}) {
        t.Add(list, new CServerResource(name, CResource::RES_TYPE_INDEX, kDefaults));
    }
    t.Value(list, "15", CResourceValue(0));
    t.Value(list, "3", CResourceValue(0));
    Opened l(list);
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"15", "2", "10", "3"}));
}

// Names stay unique among siblings even where the order puts a new child next to another
// name: "01" and "1" read as the same number.
TEST_F(ChildrenTest, NamesStayUniqueWhereverTheOrderPlacesThem) {
    CServerResource* list = t.Entry(t.root(), "list");
    t.Add(list, new CServerResource("01", CResource::RES_TYPE_INDEX, kDefaults));
    t.Add(list, new CServerResource("1", CResource::RES_TYPE_INDEX, kDefaults));
    CServerResource again("1", CResource::RES_TYPE_INDEX, kDefaults);
    Opened open(list);
    EXPECT_EQ(list->AddChild(&again, nullptr), ERR_RES_NOT_UNIQUE);
    // The same number: ordered by bytes, whichever came first.
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"01", "1"}));
}

TEST_F(ChildrenTest, ChildPathsJoinTheParentsPathAtAnyLength) {
    // Paths below and past the length that is joined without a heap buffer.
    const std::string longName(250, 'n');
    CServerResource* top = t.Entry(t.root(), "top");
    CServerResource* wide = t.Entry(top, longName.c_str());
    struct Case {
        CServerResource* parent;
        std::string parentPath;
        std::string name;
    };
    const Case cases[] = {
        {t.root(), "", "r"},
        {top, ".top", "v"},
        {top, ".top", std::string(250, 'w')},   // 255 bytes
        {top, ".top", std::string(251, 'w')},   // 256 bytes
        {wide, ".top." + longName, "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parentPath.size() + 1 + c.name.size());
        CServerResource* child = t.Value(c.parent, c.name.c_str(), CResourceValue(1));
        CResourcePath path;
        child->GetPath(path);
        EXPECT_EQ(std::string(path.AsChar()), c.parentPath + "." + c.name);
    }
}

TEST_F(ChildrenTest, AddChildRefusesWhatWouldBreakTheTree) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* value = t.Value(entry, "a", CResourceValue(1));
    CServerResource outsideEntry("o", CResource::RES_TYPE_ENTRY, kDefaults);
    struct Case {
        const char* name;
        CServerResource* parent;
        const char* childName;
        unsigned int expected;
    };
    const Case cases[] = {
        {"a second a", entry, "a", ERR_RES_NOT_UNIQUE},
        {"a name with a dot", entry, "a.b", ERR_BAD_DATA},
        {"below a value node", value, "c", ERR_UNSUPPORTED},
        {"below a node outside a tree", &outsideEntry, "c", ERR_RES_NOT_IN_TREE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServerResource child(c.childName, CResourceValue(2), kDefaults);
        Opened open(c.parent);
        EXPECT_EQ(c.parent->AddChild(&child, nullptr), c.expected);
        EXPECT_EQ(child.GetTree(), nullptr);
    }
    CServerResource child("c", CResourceValue(2), kDefaults);
    EXPECT_EQ(entry->AddChild(&child, nullptr), ERR_RES_NOT_OPEN);
    Opened open(entry);
    EXPECT_EQ(entry->AddChild(nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(entry->AddChild(value, nullptr), ERR_RES_ALREADY_LINKED);
    entry->SetOwnerUID(7);
    entry->SetOwnerGID(4);
    const auto other = User(9);
    EXPECT_EQ(entry->AddChild(&child, &other), ERR_UNSUPPORTED);
    // The first "a" is still the one in the tree.
    CResource* a = nullptr;
    ASSERT_EQ(entry->OpenChild(CResourcePath("a"), &a, nullptr), ERR_OK);
    EXPECT_EQ(a, value);
    a->Close();
}

// A batch is linked in order up to the first child refused, which the caller keeps with the
// rest; a child that copies from the registry does so before the next one is linked.
TEST_F(ChildrenTest, AddChildrenLinksInOrderUpToTheFirstRefused) {
    CServerResource* registry = t.Entry(t.root(), "registry");
    CServerResource* registryE = t.Entry(registry, "e");
    t.Value(registryE, "s", CResourceValue(42));
    CServerResource* entry = t.Entry(t.root(), "e");
    t.Value(entry, "a", CResourceValue(1));
    auto* b = new CServerResource("b", CResourceValue(2), kDefaults);
    auto* s = new CServerResource("s", CResourceValue(3), kDefaults | CResource::RES_ATTR_SYNC);
    auto* c = new CServerResource("c", CResourceValue(4), kDefaults);
    CServerResource secondA("a", CResourceValue(5), kDefaults);
    CServerResource dotted("d.x", CResourceValue(6), kDefaults);
    auto* late = new CServerResource("f", CResourceValue(7), kDefaults);
    Opened open(entry);
    struct Case {
        const char* name;
        std::vector<CServerResource*> batch;
        unsigned int expected;
        std::size_t added;
    };
    const Case cases[] = {
        {"a name taken", {b, s, &secondA, late}, ERR_RES_NOT_UNIQUE, 2},
        {"a name with a dot", {c, &dotted, late}, ERR_BAD_DATA, 1},
        {"the same node twice", {late, late}, ERR_RES_ALREADY_LINKED, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t added = 99;
        EXPECT_EQ(entry->AddChildren(k.batch.data(), k.batch.size(), added, nullptr), k.expected);
        EXPECT_EQ(added, k.added);
    }
    EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"a", "b", "c", "f", "s"}));
    EXPECT_EQ(secondA.GetTree(), nullptr);
    EXPECT_EQ(dotted.GetTree(), nullptr);
    Opened openS(s);
    CResourceValue out;
    ASSERT_EQ(s->Get(out, nullptr), ERR_OK);
    EXPECT_EQ(out.GetInt(), 42);
    std::size_t none = 99;
    EXPECT_EQ(entry->AddChildren(nullptr, 0, none, nullptr), ERR_OK);
    EXPECT_EQ(none, 0u);
}

TEST_F(ChildrenTest, OpenChildHandsOutOpenedChildrenOrSaysWhy) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* a = t.Value(entry, "a", CResourceValue(1));
    CServerResource* b = t.Value(entry, "b", CResourceValue(2));
    t.Value(entry, "c", CResourceValue(3));
    CServerResource* empty = t.Entry(t.root(), "empty");
    CResource* child = nullptr;
    EXPECT_EQ(entry->OpenChild(CResourcePath("b"), &child, nullptr), ERR_RES_NOT_OPEN);
    Opened open(entry);
    Opened openEmpty(empty);
    ASSERT_EQ(entry->OpenChild(CResourcePath("b"), &child, nullptr), ERR_OK);
    EXPECT_EQ(child, b);
    EXPECT_EQ(b->GetOpenCount(), 1u);
    child->Close();
    struct Case {
        const char* name;
        unsigned int status;
        unsigned int expected;
    };
    const Case cases[] = {
        {"dotted name", entry->OpenChild(CResourcePath("a.b"), &child, nullptr), ERR_RES_NO_SUCH_CHILD},
        {"beyond the last", entry->OpenChild(5u, &child, nullptr), ERR_NOT_FOUND},
        {"last of none", empty->OpenChild(CResource::CHILD_LAST, &child, nullptr), ERR_UNSUPPORTED},
        {"number of none", empty->OpenChild(0u, &child, nullptr), ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.expected);
    }
    ASSERT_EQ(entry->OpenChild(2u, &child, nullptr), ERR_OK);
    CResourcePath name;
    child->GetName(name);
    EXPECT_STREQ(name.AsChar(), "c");
    child->Close();
    ASSERT_EQ(entry->OpenChild(static_cast<CResource::CHILD_INDEX_T>(7), &child, nullptr), ERR_OK);
    child->GetName(name);
    EXPECT_STREQ(name.AsChar(), "c");  // any position but the first is the last
    child->Close();
    Opened openA(a);
    EXPECT_EQ(a->OpenChild(CResourcePath("x"), &child, nullptr), ERR_UNSUPPORTED);
}

TEST_F(ChildrenTest, OpeningChildrenNeedsTheGetRightExceptForRoot) {
    CServerResource* entry = t.Entry(t.root(), "e", CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OWNER_SET);
    t.Value(entry, "a", CResourceValue(1), kDefaults | CResource::RES_ATTR_OTHER_GET);
    entry->SetOwnerUID(7);
    entry->SetOwnerGID(4);
    Opened open(entry);
    const auto other = User(9);
    const auto root = User(0);
    CResource* child = nullptr;
    EXPECT_EQ(entry->OpenChild(CResourcePath("a"), &child, &other), ERR_PERMISSION);
    EXPECT_EQ(entry->OpenChild(CResource::CHILD_FIRST, &child, &other), ERR_PERMISSION);
    ASSERT_EQ(entry->OpenChild(CResourcePath("a"), &child, &root), ERR_OK);
    // Iterating needs the right on the parent; opening the parent the right on the child.
    CResource* next = nullptr;
    EXPECT_EQ(child->Iterate(&next, &other), ERR_PERMISSION);
    {
        AsUser asOther(9, 9);
        EXPECT_EQ(entry->GetChildCount(), 0u);  // counting needs the right to open children
    }
    EXPECT_EQ(entry->GetChildCount(), 1u);
    CResource* parent = nullptr;
    ASSERT_EQ(child->OpenParent(&parent, &other), ERR_OK);
    EXPECT_EQ(parent, entry);
    parent->Close();
    child->Close();
    EXPECT_EQ(t.root()->OpenParent(&parent, nullptr), ERR_RES_NOT_IN_TREE);
}

// The walk up that needs no lock: it answers while another thread holds the parent's lock.
TEST_F(ChildrenTest, OpenParentUnlockedDoesNotWaitForTheParentsLock) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* child = t.Value(entry, "a", CResourceValue(1));
    CServerResource* parent = nullptr;
    EXPECT_EQ(child->OpenParentUnlocked(&parent), ERR_RES_NOT_OPEN);
    Opened open(child);
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        entry->Lock();
        locked.set_value();
        release.get_future().wait();
        entry->Unlock();
    });
    locked.get_future().wait();
    auto opened = std::async(std::launch::async, [&] { return child->OpenParentUnlocked(&parent); });
    EXPECT_EQ(quarn::testing::answerOf(opened), ERR_OK);
    release.set_value();
    holder.join();
    EXPECT_EQ(parent, entry);
    EXPECT_EQ(entry->GetOpenCount(), 1u);
    parent->Close();
    Opened openRoot(t.root());
    EXPECT_EQ(t.root()->OpenParentUnlocked(&parent), ERR_RES_NOT_IN_TREE);
}

TEST_F(ChildrenTest, ChildWithSyncTakesTheRegistryValueWithoutReachingTheJournal) {
    TestQueue journal(L"journal");
    t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT, CResource::QUEUE_FOREVER, journal.id(), 0, 0, 0,
                     nullptr);
    const unsigned int persistent = kDefaults | CResource::RES_ATTR_PERSISTENT;
    CServerResource* registry = t.Entry(t.root(), "registry", persistent);
    CServerResource* registryCam = t.Entry(registry, "cam", persistent);
    t.Value(registryCam, "gain", CResourceValue(42), persistent);
    CServerResource* cam = t.Entry(t.root(), "cam", persistent);
    journal.Drain();
    CServerResource* gain =
        t.Value(cam, "gain", CResourceValue(1), persistent | CResource::RES_ATTR_SYNC);
    Opened open(gain);
    CResourceValue out;
    ASSERT_EQ(gain->Get(out, nullptr), ERR_OK);
    EXPECT_EQ(out.GetInt(), 42);
    EXPECT_TRUE(gain->IsPersistent());
    EXPECT_TRUE(journal.Drain().empty());
}

}  // namespace
