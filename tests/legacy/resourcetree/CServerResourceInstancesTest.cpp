// Instances, deletion and renaming of server nodes, with open handles and subscribers.
#include "legacy/resourcetree/CServerResource.h"

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using servertree_test::AsUser;
using servertree_test::LogCapture;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;
using servertree_test::User;

constexpr unsigned int kInstanceDefaults = CResource::RES_ATTR_ADD_DEFAULTS;
constexpr unsigned int kCreating = kInstanceDefaults | CResource::RES_ATTR_OWNER_CREATE;
constexpr CResource::RES_WAIT_T kNoWait = CResource::RES_WAIT_NONE;

std::string InstanceNameOf(const CResource* node) {
    CResourcePath name;
    node->GetName(name);
    return name.AsChar();
}

std::string PathOf(const CServerResource* node) {
    CResourcePath path;
    node->GetPath(path);
    return path.AsChar();
}

std::vector<std::string> ChildNames(CServerResource* node) {
    Opened open(node);
    std::vector<std::string> names;
    CResource* child = nullptr;
    if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        return names;
    }
    while (child != nullptr) {
        names.push_back(InstanceNameOf(child));
        CResource* next = nullptr;
        child->Iterate(&next, nullptr);
        child->Close();
        child = next;
    }
    return names;
}

class InstancesTest : public ::testing::Test {
protected:
    InstancesTest() : as_(0, 0) {}

    CServerResource* Index(CServerResource* entry, const char* name) {
        return t.Add(entry, new CServerResource(name, CResource::RES_TYPE_INDEX,
                                                kInstanceDefaults | CResource::RES_ATTR_OWNER_DELETE));
    }
    // Creates the next numbered instance and gives its name.
    std::string CreateNext(CServerResource* entry) {
        Opened open(entry);
        CResource* created = nullptr;
        EXPECT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_OK);
        if (created == nullptr) {
            return "";
        }
        const std::string name = InstanceNameOf(created);
        created->Close();
        return name;
    }

    AsUser as_;
    TestTree t;
};

// The deletion hooks follow PrepareTearDownImpl in consecutive slots; the tear-down list of
// held opens comes after them.
TEST(ServerResourceSlots, TheDeletionHooksFollowTheTearDownInOrder) {
    using quarn::test::virtualSlot;
    auto const prepare = virtualSlot(&CServerResource::PrepareTearDownImpl);
    EXPECT_EQ(virtualSlot(&CServerResource::DeleteImpl), prepare - 1);
    EXPECT_EQ(virtualSlot(&CServerResource::IndexChildPreDelete), prepare + 1);
    EXPECT_EQ(virtualSlot(&CServerResource::IndexChildPostDelete), prepare + 2);
    EXPECT_GT(virtualSlot(&CServerResource::TearDownReleases), prepare + 2);
}

TEST_F(InstancesTest, NextNumberFillsTheLowestGap) {
    struct Case {
        std::vector<const char*> existing;
        bool fromOne;
        const char* expected;
    };
    const Case cases[] = {
        {{"0", "1", "2"}, false, "3"}, {{"0", "2"}, false, "1"},     {{"2", "3"}, false, "1"},
        {{"0", "3", "5"}, false, "2"}, {{}, false, "0"},             {{}, true, "1"},
        {{"1", "2"}, true, "3"},       {{"x", "0", "1"}, false, "2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string entryName = "e" + std::to_string(n++);
        SCOPED_TRACE(entryName);
        CServerResource* entry = t.Entry(t.root(), entryName.c_str(),
                                         kCreating | (c.fromOne ? CResource::RES_ATTR_INDEX_FROM_ONE : 0u));
        for (const char* name : c.existing) {
            Index(entry, name);
        }
        EXPECT_EQ(CreateNext(entry), c.expected);
    }
}

TEST_F(InstancesTest, CreateChecksKindRightsAndState) {
    CServerResource* entry = t.Entry(t.root(), "e", kCreating);
    CServerResource* value = t.Value(t.root(), "v", CResourceValue(1));
    CResource* created = nullptr;
    EXPECT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_RES_NOT_OPEN);
    Opened openValue(value);
    value->SetAttr(CResource::RES_ATTR_OWNER_CREATE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    EXPECT_EQ(value->Create(&created, kNoWait, 0, nullptr), ERR_RES_WRONG_TYPE);
    Opened openEntry(entry);
    entry->SetOwnerUID(7);
    const auto other = User(9);
    EXPECT_EQ(entry->Create(&created, kNoWait, 0, &other), ERR_UNSUPPORTED);
    EXPECT_EQ(entry->Create(CResourcePath("a.b"), &created, kNoWait, 0, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(entry->GetChildCount(), 0u);
    // A created instance is open for its creator, deletable by its owner and renamable.
    ASSERT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_OK);
    EXPECT_EQ(created->GetOpenCount(), 1u);
    EXPECT_EQ(created->Type(), CResource::RES_TYPE_INDEX);
    EXPECT_EQ(created->GetAttr(), 0x0009111Bu);
    created->Close();
}

// An entry whose instances cannot be initialised.
class RefusingEntry : public CServerResource {
public:
    RefusingEntry() : CServerResource("refusing", RES_TYPE_ENTRY, 0x80000004u) {}
    unsigned int CreateImpl(CServerResource*) override { return ERR_NOT_COMPLETED; }
};

TEST_F(InstancesTest, FailedInitialisationLeavesNoInstanceAndTheEntryUnlocked) {
    auto* entry = static_cast<RefusingEntry*>(t.Add(t.root(), new RefusingEntry()));
    Opened open(entry);
    CResource* created = nullptr;
    EXPECT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_NOT_COMPLETED);
    EXPECT_EQ(entry->Create(CResourcePath("named"), &created, kNoWait, 0, nullptr), ERR_NOT_COMPLETED);
    EXPECT_EQ(entry->GetChildCount(), 0u);
    // Unlocked: another thread can take the entry's lock at once.
    auto other = std::async(std::launch::async, [entry] {
        const unsigned int locked = entry->Lock();
        entry->Unlock();
        return locked;
    });
    EXPECT_EQ(other.get(), ERR_OK);
}

// While an instance that fails its initialisation is taken back, another thread that opens
// children of the entry by name never gets hold of it: it would keep a node that is destroyed.
TEST_F(InstancesTest, AnInstanceTakenBackIsNeverHandedToAnotherThread) {
    auto* entry = static_cast<RefusingEntry*>(t.Add(t.root(), new RefusingEntry()));
    Opened open(entry);
    std::atomic<bool> done{false};
    auto opener = std::async(std::launch::async, [entry, &done] {
        const AsUser as(0, 0);
        int got = 0;
        while (!done.load()) {
            for (const char* name : {"0", "named"}) {
                CResource* child = nullptr;
                if (entry->OpenChild(CResourcePath(name), &child, nullptr) == ERR_OK) {
                    ++got;
                    child->Close();
                }
            }
        }
        return got;
    });
    for (int round = 0; round < 1000; ++round) {
        CResource* created = nullptr;
        ASSERT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_NOT_COMPLETED);
        ASSERT_EQ(entry->Create(CResourcePath("named"), &created, kNoWait, 0, nullptr), ERR_NOT_COMPLETED);
    }
    done.store(true);
    EXPECT_EQ(opener.get(), 0);
    EXPECT_EQ(entry->GetChildCount(), 0u);
}

TEST_F(InstancesTest, CreationIsToldToSubscribersAndTheJournal) {
    TestQueue subscriber(L"created");
    TestQueue journal(L"journal");
    t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT, CResource::QUEUE_FOREVER, journal.id(), 0, 0, 0, nullptr);
    CServerResource* entry = t.Entry(t.root(), "list",
                                     kCreating | CResource::RES_ATTR_SUBSCR | CResource::RES_ATTR_PERSISTENT);
    journal.Drain();
    Opened open(entry);
    entry->AddSubscr(CResource::QUEUE_FOREVER, subscriber.id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr);
    CResource* created = nullptr;
    ASSERT_EQ(entry->Create(&created, kNoWait, 0, nullptr), ERR_OK);
    created->Close();
    const auto told = subscriber.Drain();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].cause, CResource::RES_CAUSE_CREATED);
    EXPECT_EQ(TextAt(told[0], 16), "0");
    const auto journaled = journal.Drain();
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_EQ(journaled[0].cause, CResource::RES_CAUSE_CREATED);
    EXPECT_EQ(TextAt(journaled[0], 16), ".list.0");
}

TEST_F(InstancesTest, DeleteNeedsTheOnlyOpenUnlessTheTreeTearsDown) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* index = Index(entry, "1");
    index->Open();
    index->Open();
    LogCapture log;
    EXPECT_EQ(index->Delete(kNoWait, 0, nullptr), ERR_RES_NOT_CLOSED);
    EXPECT_EQ(index->GetTree(), &t.tree);
    t.tree.SetOperatingMode(CServerResourceTree::OPERATING_MODE_TEARDOWN);
    EXPECT_EQ(index->Delete(kNoWait, 0, nullptr), ERR_OK);
    t.tree.SetOperatingMode(CServerResourceTree::OPERATING_MODE_NORMAL);
    EXPECT_TRUE(log.Contains("Open count is 2 for .e.1, forcing delete of 1!"));
    EXPECT_EQ(index->GetTree(), nullptr);
    index->Close();
    index->Close();
    delete index;
}

TEST_F(InstancesTest, DeletedNodeLeavesTheTreeAndStaysWithItsHolder) {
    TestQueue subscriber(L"deleted");
    CServerResource* entry = t.Entry(t.root(), "e", kInstanceDefaults | CResource::RES_ATTR_SUBSCR);
    CServerResource* index = t.Add(entry, new CServerResource("1", CResource::RES_TYPE_INDEX,
                                                              kInstanceDefaults | CResource::RES_ATTR_NOTIFY_PARENT |
                                                                  CResource::RES_ATTR_OWNER_DELETE));
    t.Value(index, "v", CResourceValue(3));
    Opened openEntry(entry);
    entry->AddSubscr(CResource::QUEUE_FOREVER, subscriber.id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr);
    CResource* held = nullptr;
    ASSERT_EQ(entry->OpenChild(CResourcePath("1"), &held, nullptr), ERR_OK);
    ASSERT_EQ(held->Delete(kNoWait, 0, nullptr), ERR_OK);
    EXPECT_EQ(held->GetTree(), nullptr);
    EXPECT_EQ(held->GetChildCount(), 0u);
    EXPECT_EQ(PathOf(static_cast<CServerResource*>(held)), "1");
    CResource* again = nullptr;
    EXPECT_EQ(entry->OpenChild(CResourcePath("1"), &again, nullptr), ERR_RES_NO_SUCH_CHILD);
    // The entry's subscribers heard of it through the parent notification.
    const auto told = subscriber.Drain();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].cause, CResource::RES_CAUSE_DELETED);
    held->Close();
    delete held;
}

// The node's own subscribers hear of its deletion through the tree it has just left: those of
// the aggregated kinds find their receiver's aggregate there.
TEST_F(InstancesTest, AggregatedSubscribersOfADeletedNodeHearOfIt) {
    TestQueue receiver(L"aggregated");
    CServerResource* gain = t.Value(t.root(), "gain", CResourceValue(5),
                                    kInstanceDefaults | CResource::RES_ATTR_SUBSCR | CResource::RES_ATTR_OWNER_DELETE);
    gain->Open();
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE_AGGR_FOREVER, receiver.id(), 0, 31, 0, CResource::NOREPLY, 0, 0,
                              nullptr),
              ERR_OK);
    ASSERT_EQ(gain->Delete(kNoWait, 0, nullptr), ERR_OK);
    ASSERT_EQ(t.tree.SendAggregates(true), ERR_OK);
    const auto message = receiver.Next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->kind, CServerResource::RES_NOTIFY_AGGR);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&*message);
    unsigned int entry[2] = {};
    std::memcpy(entry, bytes + 16, sizeof entry);
    EXPECT_EQ(entry[0], 31u);                                    // the subscription
    EXPECT_EQ(entry[1], CResourceValue::VALUE_TYPE_ASCII + 0u);  // the deletion carries the name
    gain->Close();
    delete gain;
}

// A deletion whose notification fails (the subscriber's queue is gone) still took the node out
// of its parent: the node must not go on pointing at the tree and the parent it has left, or
// a second Delete would unlink it from a sequence it is no longer in and cut off its siblings.
TEST_F(InstancesTest, DeletionReportedAsFailedByItsSubscribersLeavesNoLinkBehind) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* index = t.Add(entry, new CServerResource("1", CResource::RES_TYPE_INDEX,
                                                              kInstanceDefaults | CResource::RES_ATTR_SUBSCR |
                                                                  CResource::RES_ATTR_OWNER_DELETE));
    Index(entry, "2");
    {
        TestQueue gone(L"gone");
        Opened openIndex(index);
        ASSERT_EQ(index->AddSubscr(CResource::QUEUE_FOREVER, gone.id(), 0, 1, 0, CResource::NOREPLY, 0, 0,
                                   nullptr),
                  ERR_OK);
    }
    index->Open();
    LogCapture log;
    const unsigned int status = index->Delete(kNoWait, 0, nullptr);
    EXPECT_NE(status, ERR_OK);
    EXPECT_TRUE(log.Contains("Nodename:1, res=0x"));
    EXPECT_EQ(index->GetTree(), nullptr);
    EXPECT_NE(index->Delete(kNoWait, 0, nullptr), ERR_OK);
    EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"2"}));
    index->Close();
    delete index;
}

TEST_F(InstancesTest, DeletingASubtreeWithAnOpenValueFailsAndNamesIt) {
    CServerResource* entry = t.Entry(t.root(), "e", kInstanceDefaults | CResource::RES_ATTR_OWNER_DELETE);
    t.Value(t.Entry(entry, "first"), "w", CResourceValue(1));  // deleted first, were it deleted
    CServerResource* inner = t.Entry(entry, "inner");
    CServerResource* value = t.Value(inner, "v", CResourceValue(3));
    Opened openValue(value);
    LogCapture log;
    CResource* held = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".e"), &held, nullptr), ERR_OK);
    EXPECT_EQ(held->Delete(kNoWait, 0, nullptr), ERR_RES_NOT_CLOSED);
    held->Close();
    EXPECT_TRUE(log.Contains("Child not closed. Path:.e.inner.v, Name:v, open count:1"));
    // Nothing of the subtree is deleted: the open node, the way to it and its siblings.
    CResource* reopened = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".e.inner.v"), &reopened, nullptr), ERR_OK);
    EXPECT_EQ(reopened, value);
    reopened->Close();
    EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"first", "inner"}));
    CResource* sibling = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".e.first.w"), &sibling, nullptr), ERR_OK);
    sibling->Close();
}

// An entry that records its pre- and post-delete steps, and whether the post-delete step still
// finds the index.
class RecordingEntry final : public CServerResource {
public:
    explicit RecordingEntry(const char* name) : CServerResource(name, RES_TYPE_ENTRY, kInstanceDefaults) {}
    unsigned int IndexChildPreDelete(const CResourcePath& name) override {
        steps.push_back(std::string("pre ") + name.AsChar());
        return ERR_OK;
    }
    unsigned int IndexChildPostDelete(const CResourcePath& name) override {
        steps.push_back(std::string(Find(name) != nullptr ? "refused " : "deleted ") + name.AsChar());
        return ERR_OK;
    }
    std::vector<std::string> steps;
};

// The post-delete step follows every pre-delete step, also when the deletion is refused, and
// then still finds the index, so that the parent can undo what its pre-delete step did.
TEST_F(InstancesTest, EveryPreDeleteStepIsFollowedByItsPostDeleteStep) {
    struct Case {
        const char* name;
        bool holdIndex;  // someone else holds the index open
        bool holdBelow;  // someone holds a value below it open
        unsigned status;
        const char* post;
    };
    const Case cases[] = {{"deleted", false, false, ERR_OK, "deleted 1"},
                          {"index held", true, false, ERR_RES_NOT_CLOSED, "refused 1"},
                          {"value below held", false, true, ERR_RES_NOT_CLOSED, "refused 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree tree;
        auto* entry = static_cast<RecordingEntry*>(tree.Add(tree.root(), new RecordingEntry("e")));
        CServerResource* index = tree.Add(entry, new CServerResource("1", CResource::RES_TYPE_INDEX,
                                                                     kInstanceDefaults | CResource::RES_ATTR_OWNER_DELETE));
        CServerResource* value = tree.Value(tree.Entry(index, "inner"), "v", CResourceValue(3));
        index->Open();
        if (c.holdIndex) {
            index->Open();
        }
        if (c.holdBelow) {
            value->Open();
        }
        EXPECT_EQ(index->Delete(kNoWait, 0, nullptr), c.status);
        EXPECT_EQ(entry->steps, (std::vector<std::string>{"pre 1", c.post}));
        if (c.holdBelow) {
            value->Close();
        }
        if (c.holdIndex) {
            index->Close();
        }
        index->Close();
        if (c.status == ERR_OK) {
            delete index;
        }
    }
}

TEST_F(InstancesTest, RenamedIndexMovesToItsNumberAndTakesItsSubtreeAlong) {
    TestQueue journal(L"journal");
    t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT, CResource::QUEUE_FOREVER, journal.id(), 0, 0, 0, nullptr);
    const unsigned int persistent = kInstanceDefaults | CResource::RES_ATTR_PERSISTENT;
    CServerResource* entry = t.Entry(t.root(), "e", persistent);
    CServerResource* one = t.Add(entry, new CServerResource("1", CResource::RES_TYPE_INDEX, persistent));
    Index(entry, "5");
    Index(entry, "9");
    CServerResource* inner = t.Entry(one, "inner", persistent);
    CServerResource* value = t.Value(inner, "v", CResourceValue(3), persistent);
    Opened openValue(value);  // a handle below the renamed node stays good
    journal.Drain();
    Opened open(one);
    ASSERT_EQ(one->SetName(CResourcePath("7"), kNoWait, 0, nullptr), ERR_OK);
    EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"5", "7", "9"}));
    EXPECT_EQ(PathOf(one), ".e.7");
    EXPECT_EQ(PathOf(value), ".e.7.inner.v");
    CResource* byNewPath = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".e.7.inner.v"), &byNewPath, nullptr), ERR_OK);
    EXPECT_EQ(byNewPath, value);
    byNewPath->Close();
    CResource* byOldPath = nullptr;
    EXPECT_EQ(t.tree.OpenResource(CResourcePath(".e.1.inner.v"), &byOldPath, nullptr), ERR_RES_NO_SUCH_CHILD);
    // The journal forgets the old path, learns the new one and the values below it.
    std::vector<std::string> journaled;
    for (const auto& message : journal.Drain()) {
        journaled.push_back(std::to_string(message.cause) + " " + TextAt(message, 16));
    }
    EXPECT_EQ(journaled, (std::vector<std::string>{"2 .e.1", "1 .e.7", "0 .e.7.inner", "0 .e.7.inner.v"}));
}

// The index's own subscribers hear of the old name leaving, under that name; the parent's hear
// of the new one, and nothing of the old.
TEST_F(InstancesTest, ARenamedIndexTellsItsOwnSubscribersTheOldNameAndItsParentsTheNew) {
    const unsigned int notifying = kInstanceDefaults | CResource::RES_ATTR_SUBSCR;
    CServerResource* entry = t.Entry(t.root(), "e", notifying);
    CServerResource* one = t.Add(entry, new CServerResource("1", CResource::RES_TYPE_INDEX, notifying));
    TestQueue own(L"renamedIndex");
    TestQueue parents(L"renamedParent");
    for (const auto& [node, queue] : {std::pair{one, &own}, std::pair{entry, &parents}}) {
        Opened opened(node);
        ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue->id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    Opened open(one);
    ASSERT_EQ(one->SetName(CResourcePath("7"), kNoWait, 0, nullptr), ERR_OK);
    const auto told = [](TestQueue& queue) {
        std::vector<std::string> messages;
        for (const auto& message : queue.Drain()) {
            messages.push_back(std::to_string(message.cause) + " " + TextAt(message, 16));
        }
        return messages;
    };
    EXPECT_EQ(told(own), std::vector<std::string>{"2 1"});
    EXPECT_EQ(told(parents), std::vector<std::string>{"1 7"});
}

TEST_F(InstancesTest, RenameRefusesWhatItCannotDo) {
    CServerResource* entry = t.Entry(t.root(), "e");
    CServerResource* a = t.Value(entry, "a", CResourceValue(1));
    t.Value(entry, "b", CResourceValue(1));
    CServerResource* fixed = t.Value(entry, "fixed", CResourceValue(1), 0x33);
    const auto other = User(9);
    struct Case {
        const char* name;
        CResource* node;
        const char* newName;
        const CResource::USER_IDENT_T* ident;
        unsigned int expected;
    };
    const Case cases[] = {
        {"its own name", a, "a", nullptr, ERR_RES_NOT_UNIQUE},
        {"a sibling's name", a, "b", nullptr, ERR_RES_NOT_UNIQUE},
        {"an empty name", a, "", nullptr, ERR_BAD_DATA},
        {"a dotted name", a, "c.d", nullptr, ERR_BAD_DATA},
        {"without the rename bit", fixed, "c", nullptr, ERR_UNSUPPORTED},
        {"without the set right", a, "c", &other, ERR_PERMISSION},
        {"the root", t.root(), "c", nullptr, ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.node->SetName(CResourcePath(c.newName), kNoWait, 0, c.ident), c.expected);
    }
    EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"a", "b", "fixed"}));
    // Outside a tree only the name changes.
    CServerResource loose("loose", CResourceValue(1), kInstanceDefaults);
    ASSERT_EQ(loose.SetName(CResourcePath("free"), kNoWait, 0, nullptr), ERR_OK);
    EXPECT_EQ(InstanceNameOf(&loose), "free");
    EXPECT_EQ(PathOf(&loose), "free");
}

// A value that counts the live nodes of its kind.
class CountedValue : public CServerResource {
public:
    CountedValue(const char* name, int& alive)
        : CServerResource(name, CResourceValue(1), kInstanceDefaults), alive_(alive) {
        ++alive_;
    }
    ~CountedValue() override { --alive_; }

private:
    int& alive_;
};

// Instances leave whole even while a node below them is held open: the holder keeps a valid
// node out of any tree (no path, cached or walked, leads to it), the entry's subscribers hear
// of the deletion, and the tree destroys the subtree once it is let go.
TEST_F(InstancesTest, DetachedInstancesLeaveWhateverIsHeldAndGoOnceLetGo) {
    TestQueue subscriber(L"detached");
    ASSERT_EQ(t.tree.SetCache(true), ERR_OK);
    int alive = 0;
    CServerResource* list = t.Entry(t.root(), "list", kInstanceDefaults | CResource::RES_ATTR_SUBSCR);
    CServerResource* held = t.Add(list, new CServerResource("1", CResource::RES_TYPE_INDEX,
                                                            kInstanceDefaults | CResource::RES_ATTR_NOTIFY_PARENT |
                                                                CResource::RES_ATTR_OWNER_DELETE));
    t.Add(held, new CountedValue("v", alive));
    t.Add(Index(list, "2"), new CountedValue("v", alive));
    t.Add(t.Add(list, new CServerResource("3", CResource::RES_TYPE_INDEX, kInstanceDefaults)),  // no delete right
          new CountedValue("v", alive));
    t.Value(list, "keep", CResourceValue(7));
    CServerResource* inner = t.Entry(list, "inner");
    Index(inner, "4");
    Opened openList(list);
    list->AddSubscr(CResource::QUEUE_FOREVER, subscriber.id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr);
    // A reader holds ".list.1.v" open, found through the path cache.
    CResource* value = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".list.1.v"), &value, nullptr), ERR_OK);
    value->Close();
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".list.1.v"), &value, nullptr), ERR_OK);

    const auto owner = User(0);
    EXPECT_EQ(t.tree.DetachInstances(list, &owner), ERR_OK);
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"inner", "keep"}));
    EXPECT_EQ(ChildNames(inner), std::vector<std::string>{});
    const auto told = subscriber.Drain();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].cause, CResource::RES_CAUSE_DELETED);
    EXPECT_EQ(alive, 1);  // the held instance's value; the others went at once
    CResource* again = nullptr;
    EXPECT_NE(t.tree.OpenResource(CResourcePath(".list.1.v"), &again, nullptr), ERR_OK);
    EXPECT_EQ(value->GetTree(), nullptr);
    CResource* up = nullptr;
    EXPECT_EQ(value->OpenParent(&up, nullptr), ERR_RES_NOT_IN_TREE);
    CResourceValue read;
    EXPECT_EQ(value->Get(read, nullptr), ERR_OK);
    EXPECT_EQ(read.GetInt(), 1);
    t.tree.DestroyDetached();
    EXPECT_EQ(alive, 1);  // still held
    EXPECT_EQ(value->Close(), ERR_OK);
    t.tree.DestroyDetached();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(t.tree.DetachInstances(nullptr, &owner), ERR_BAD_DATA);
}

// A detached subtree that is still held when the tree goes goes with it.
TEST_F(InstancesTest, ATreeDestroysTheDetachedSubtreesStillHeld) {
    int alive = 0;
    {
        TestTree tree;
        CServerResource* list = tree.Entry(tree.root(), "list");
        CServerResource* index = tree.Add(list, new CServerResource("1", CResource::RES_TYPE_INDEX,
                                                                    kInstanceDefaults | CResource::RES_ATTR_OWNER_DELETE));
        CServerResource* value = tree.Add(index, new CountedValue("v", alive));
        value->Open();
        Opened openList(list);
        EXPECT_EQ(tree.tree.DetachInstances(list, nullptr), ERR_OK);
        EXPECT_EQ(alive, 1);
        value->Close();  // let go without a later call that would destroy it
    }
    EXPECT_EQ(alive, 0);
}

TEST_F(InstancesTest, TreeTearDownDeletesEverythingBelowTheRoot) {
    auto tree = std::make_unique<CServerResourceTree>();
    CResource* root = tree->OpenRoot();
    auto* entry = new CServerResource("e", CResource::RES_TYPE_ENTRY, kInstanceDefaults);
    ASSERT_EQ(static_cast<CServerResource*>(root)->AddChild(entry, nullptr), ERR_OK);
    entry->Open();
    ASSERT_EQ(entry->AddChild(new CServerResource("v", CResourceValue(1), kInstanceDefaults), nullptr), ERR_OK);
    ASSERT_EQ(entry->AddChild(new CServerResource("1", CResource::RES_TYPE_INDEX, kInstanceDefaults), nullptr), ERR_OK);
    entry->Close();
    root->Close();
    LogCapture log;
    tree.reset();  // ASan reports any node left behind
    EXPECT_FALSE(log.Contains("Deleting node that are in tree"));
}

}  // namespace
