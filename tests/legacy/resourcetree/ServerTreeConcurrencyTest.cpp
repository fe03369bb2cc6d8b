// Writers, readers and a thread that changes the structure, all on one tree with the path
// cache on, node subscribers and a tree subscriber. Every subscriber must hear of every write
// exactly once, and nothing may crash or leak. The same test runs under ThreadSanitizer.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using servertree_test::AsUser;
using servertree_test::IntAt;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;

constexpr int kWriters = 4;
constexpr int kWrites = 200;
constexpr unsigned int kNodeAttr =
    CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR | CResource::RES_ATTR_PERSISTENT |
    CResource::RES_ATTR_NOTIFY_PARENT;

TEST(ServerTreeConcurrency, WritersReadersAndStructureChangesShareOneTree) {
    AsUser as(0, 0);
    TestTree t;
    t.tree.SetCache(true);
    const unsigned int persistent = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_PERSISTENT;
    CServerResource* dev = t.Entry(t.root(), "dev", persistent | CResource::RES_ATTR_SUBSCR);
    CServerResource* list = t.Entry(dev, "list", persistent | CResource::RES_ATTR_OWNER_CREATE |
                                                     CResource::RES_ATTR_SUBSCR);
    CServerResource* shared = t.Value(dev, "shared", CResourceValue(0), kNodeAttr);
    std::vector<CServerResource*> own;
    for (int w = 0; w < kWriters; ++w) {
        own.push_back(t.Value(dev, ("n" + std::to_string(w)).c_str(), CResourceValue(0), kNodeAttr));
    }

    TestQueue sharedQueue(L"shared", kWriters * kWrites);
    TestQueue ownQueue(L"own", kWriters * kWrites);
    TestQueue parentQueue(L"parent", 2 * kWriters * kWrites);
    ASSERT_EQ(sharedQueue.status(), ERR_OK);
    ASSERT_EQ(ownQueue.status(), ERR_OK);
    ASSERT_EQ(parentQueue.status(), ERR_OK);
    {
        servertree_test::Opened open(shared);
        shared->AddSubscr(CResource::QUEUE_FOREVER, sharedQueue.id(), 0, 99, 0, CResource::NOREPLY, 0, 0, nullptr);
        for (int w = 0; w < kWriters; ++w) {
            servertree_test::Opened openOwn(own[w]);
            own[w]->AddSubscr(CResource::QUEUE_FOREVER, ownQueue.id(), 0, static_cast<unsigned int>(w), 0,
                              CResource::NOREPLY, 0, 0, nullptr);
        }
        servertree_test::Opened openDev(dev);
        dev->AddSubscr(CResource::QUEUE_FOREVER, parentQueue.id(), 0, 7, 0, CResource::NOREPLY, 0, 0, nullptr);
    }
    const HANDLE journal = FCreateEvent(nullptr, 0, 0, nullptr);
    t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT, CResource::EVENT_FOREVER, journal, 0, 0, 0, nullptr);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            AsUser user(0, 0);
            const CResourcePath ownPath(("." + std::string("dev.n") + std::to_string(w)).c_str());
            for (int i = 1; i <= kWrites; ++i) {
                CResource* node = nullptr;
                if (t.tree.OpenResource(ownPath, &node, nullptr) != ERR_OK ||
                    node->Set(CResourceValue(i), CResource::RES_WAIT_NONE, 0, nullptr) != ERR_OK) {
                    ++failures;
                }
                if (node != nullptr) {
                    node->Close();
                }
                if (t.tree.OpenResource(CResourcePath(".dev.shared"), &node, nullptr) != ERR_OK ||
                    node->Set(CResourceValue(w * 1000 + i), CResource::RES_WAIT_NONE, 0, nullptr) != ERR_OK) {
                    ++failures;
                }
                if (node != nullptr) {
                    node->Close();
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            AsUser user(0, 0);
            while (writing.load()) {
                for (int w = 0; w < kWriters; ++w) {
                    CResource* node = nullptr;
                    const CResourcePath path(("." + std::string("dev.n") + std::to_string(w)).c_str());
                    if (t.tree.OpenResource(path, &node, nullptr) != ERR_OK) {
                        ++failures;
                        continue;
                    }
                    CResourceValue value;
                    if (node->Get(value, nullptr) != ERR_OK || value.GetInt() < 0 || value.GetInt() > kWrites) {
                        ++failures;
                    }
                    node->Close();
                }
            }
        });
    }
    // Instances come and go, are renamed and looked up, while the writers work.
    threads.emplace_back([&] {
        AsUser user(0, 0);
        int round = 0;
        while (writing.load()) {
            CResource* entry = nullptr;
            if (t.tree.OpenResource(CResourcePath(".dev.list"), &entry, nullptr) != ERR_OK) {
                ++failures;
                break;
            }
            CResource* instance = nullptr;
            if (entry->Create(&instance, CResource::RES_WAIT_NONE, 0, nullptr) == ERR_OK) {
                const std::string renamed = "r" + std::to_string(round++);
                if (instance->SetName(CResourcePath(renamed.c_str()), CResource::RES_WAIT_NONE, 0, nullptr) != ERR_OK) {
                    ++failures;
                }
                CResource* found = nullptr;
                if (t.tree.OpenResource(CResourcePath((".dev.list." + renamed).c_str()), &found, nullptr) ==
                    ERR_OK) {
                    found->Close();
                } else {
                    ++failures;
                }
                if (instance->Delete(CResource::RES_WAIT_NONE, 0, nullptr) != ERR_OK) {
                    ++failures;
                }
                instance->Close();
                delete instance;
            } else {
                ++failures;
            }
            entry->Close();
        }
    });
    for (int w = 0; w < kWriters; ++w) {
        threads[w].join();
    }
    writing.store(false);
    for (std::size_t i = kWriters; i < threads.size(); ++i) {
        threads[i].join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sharedQueue.Drain().size(), static_cast<std::size_t>(kWriters * kWrites));
    std::vector<int> perWriter(kWriters, 0);
    std::vector<int> lastSeen(kWriters, 0);
    bool inOrder = true;
    for (const auto& message : ownQueue.Drain()) {
        ASSERT_LT(message.param, static_cast<unsigned int>(kWriters));
        ++perWriter[message.param];
        // One writer per node: its subscriber hears the values in the order they were written.
        inOrder = inOrder && IntAt(message, 16) == lastSeen[message.param] + 1;
        lastSeen[message.param] = IntAt(message, 16);
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(perWriter, std::vector<int>(kWriters, kWrites));
    // Every write of every child climbed to ".dev" once.
    EXPECT_EQ(parentQueue.Drain().size(), static_cast<std::size_t>(2 * kWriters * kWrites));
    EXPECT_EQ(FWaitForSingleObject(journal, 0), VREX::kWaitObject0);
    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".dev.list"), &node, nullptr), ERR_OK);
    EXPECT_EQ(node->GetChildCount(), 0u);
    node->Close();
    (void)list;
    FCloseEvent(journal);
}

// Nodes are deleted, destroyed and made again while other threads open them through the path
// cache: an open either gets a live node (and the deletion answers "not closed") or misses.
TEST(ServerTreeConcurrency, DeletionsRaceWithCachedOpens) {
    AsUser as(0, 0);
    TestTree t;
    t.tree.SetCache(true);
    CServerResource* pool = t.Entry(t.root(), "pool");
    constexpr int kNodes = 4;
    constexpr unsigned int kDeletable = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OWNER_DELETE;
    for (int i = 0; i < kNodes; ++i) {
        t.Value(pool, ("v" + std::to_string(i)).c_str(), CResourceValue(i), kDeletable);
    }
    std::atomic<bool> running{true};
    std::atomic<int> failures{0};
    std::atomic<int> deletions{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            AsUser user(0, 0);
            while (running.load()) {
                for (int i = 0; i < kNodes; ++i) {
                    CResource* node = nullptr;
                    const CResourcePath path((".pool.v" + std::to_string(i)).c_str());
                    const unsigned int status = t.tree.OpenResource(path, &node, nullptr);
                    if (status == ERR_RES_NO_SUCH_CHILD) {
                        continue;
                    }
                    CResourceValue value;
                    if (status != ERR_OK || node->Get(value, nullptr) != ERR_OK || value.GetInt() != i) {
                        ++failures;
                    }
                    if (node != nullptr) {
                        node->Close();
                    }
                }
            }
        });
    }
    std::thread remover([&] {
        AsUser user(0, 0);
        for (int round = 0; round < 300; ++round) {
            const int i = round % kNodes;
            const std::string name = "v" + std::to_string(i);
            CResource* node = nullptr;
            if (t.tree.OpenResource(CResourcePath((".pool." + name).c_str()), &node, nullptr) != ERR_OK) {
                ++failures;
                continue;
            }
            const unsigned int status = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
            node->Close();
            if (status == ERR_RES_NOT_CLOSED) {
                continue;
            }
            if (status != ERR_OK) {
                ++failures;
                continue;
            }
            delete node;
            ++deletions;
            pool->Open();
            if (pool->AddChild(new CServerResource(name.c_str(), CResourceValue(i), kDeletable), nullptr) != ERR_OK) {
                ++failures;
            }
            pool->Close();
        }
    });
    remover.join();
    running.store(false);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(deletions.load(), 0);
}

// The cache switched off and on while other threads open nodes through it: an open never meets
// a table that has been freed (a use after free under ASan before).
TEST(ServerTreeConcurrency, SwitchingTheCacheRacesWithCachedOpens) {
    AsUser as(0, 0);
    TestTree t;
    t.tree.SetCache(true);
    CServerResource* pool = t.Entry(t.root(), "pool");
    constexpr int kNodes = 4;
    for (int i = 0; i < kNodes; ++i) {
        t.Value(pool, ("v" + std::to_string(i)).c_str(), CResourceValue(i));
    }
    std::atomic<bool> running{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            AsUser user(0, 0);
            while (running.load()) {
                for (int i = 0; i < kNodes; ++i) {
                    CResource* node = nullptr;
                    const CResourcePath path((".pool.v" + std::to_string(i)).c_str());
                    CResourceValue value;
                    if (t.tree.OpenResource(path, &node, nullptr) != ERR_OK) {
                        ++failures;
                        continue;
                    }
                    if (node->Get(value, nullptr) != ERR_OK || value.GetInt() != i) {
                        ++failures;
                    }
                    node->Close();
                }
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        t.tree.SetCache(round % 2 != 0);
    }
    running.store(false);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// A node without a lock of its own (one whose writes lock something else, as an image's field
// nodes do) keeps its subscriber list under the lock that guards it in the tree: subscriptions
// come and go on one thread while another thread's writes notify, and a steady subscriber hears
// of every write exactly once (the writes' passes ran on the list unguarded before: a crash or a
// use after free, ASan and ThreadSanitizer).
TEST(ServerTreeConcurrency, SubscribersOfALocklessNodeChangeWhileWritesNotify) {
    AsUser as(0, 0);
    TestTree t;
    CServerResource* dev = t.Entry(t.root(), "dev");
    CServerResource* field = t.Value(dev, "field", CResourceValue(0),
                                     CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR |
                                         CResource::RES_ATTR_NO_LOCK);
    constexpr int kFieldWrites = 2000;
    TestQueue steady(L"steady", kFieldWrites + 16);
    ASSERT_EQ(steady.status(), ERR_OK);
    servertree_test::UdpReceiver churned;
    servertree_test::Opened open(field);
    ASSERT_EQ(field->AddSubscr(CResource::QUEUE_FOREVER, steady.id(), 0, 5, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_OK);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::thread subscriptions([&] {
        AsUser user(0, 0);
        for (unsigned int param = 0; writing.load(); param = (param + 1) % 8) {
            if (field->AddSubscr(CResource::UDP_FOREVER, servertree_test::UdpReceiver::address(), churned.port(), param, 0,
                                 CResource::NOREPLY, 0, 0, nullptr) != ERR_OK ||
                field->RemoveSubscr(CResource::UDP_FOREVER, servertree_test::UdpReceiver::address(), churned.port(), param,
                                    nullptr) != ERR_OK) {
                ++failures;
            }
        }
    });
    for (int i = 1; i <= kFieldWrites; ++i) {
        if (field->Set(CResourceValue(i), CResource::RES_WAIT_NONE, 0, nullptr) != ERR_OK) {
            ++failures;
        }
    }
    writing = false;
    subscriptions.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(steady.Drain().size(), static_cast<std::size_t>(kFieldWrites));
}

// Two clients rename the same instance at once, trial after trial. Renames of one node take
// effect one after the other, and everything they tell follows that order: the entry's
// subscribers hear the live name last, and the journal's events leave the live path alone
// created (the others deleted after their creation), so a restart loads one instance under its
// live name. No rename sees the node half moved: each is done in the tree (never answered as
// for the root, nor as for a node outside any tree), and the node is found by its name, under
// its path.
TEST(ServerTreeConcurrency, TwoRenamesOfOneInstanceAreOrderedInAllTheyTell) {
    AsUser as(0, 0);
    TestTree t;
    constexpr unsigned int kPersistent = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_PERSISTENT;
    CServerResource* cam = t.Entry(t.root(), "cam", kPersistent | CResource::RES_ATTR_SUBSCR);
    auto* index = static_cast<CServerResource*>(
        t.Add(cam, new CServerResource("i", CResource::RES_TYPE_INDEX, kPersistent | CResource::RES_ATTR_SUBSCR)));
    t.Value(index, "v", CResourceValue(1), kPersistent);
    TestQueue entryHears(L"renames", 256);
    TestQueue journalHears(L"journal", 256);
    ASSERT_EQ(entryHears.status(), ERR_OK);
    ASSERT_EQ(journalHears.status(), ERR_OK);
    servertree_test::Opened openCam(cam);
    servertree_test::Opened openIndex(index);
    ASSERT_EQ(cam->AddSubscr(CResource::QUEUE_FOREVER, entryHears.id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_OK);
    ASSERT_EQ(t.tree.AddSubscr(CServerResourceTree::EVENT_PERSISTENT | CServerResourceTree::DELIVERY_BLOCKING,
                               CResource::QUEUE_FOREVER, journalHears.id(), 0, 0, 0, nullptr),
              ERR_OK);

    constexpr int kTrials = 400;
    std::set<std::string> journalled = {".cam.i"};  // the instances a restart would load
    std::vector<std::string> faults;
    for (int trial = 0; trial < kTrials && faults.size() < 5; ++trial) {
        const std::string names[2] = {"x" + std::to_string(trial), "y" + std::to_string(trial)};
        std::atomic<int> ready{0};
        unsigned int status[2] = {0, 0};
        std::vector<std::thread> renamers;
        for (int r = 0; r < 2; ++r) {
            renamers.emplace_back([&, r] {
                AsUser user(0, 0);
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                status[r] = index->SetName(CResourcePath(names[r].c_str()), CResource::RES_WAIT_NONE, 0, nullptr);
            });
        }
        for (std::thread& renamer : renamers) {
            renamer.join();
        }
        const std::string where = "trial " + std::to_string(trial) + ": ";
        for (int r = 0; r < 2; ++r) {
            if (status[r] != ERR_OK) {
                char text[64];
                std::snprintf(text, sizeof text, "renaming to %s answered 0x%X", names[r].c_str(), status[r]);
                faults.push_back(where + text);
            }
        }
        CResourcePath liveName;
        index->GetName(liveName);
        const std::string live = liveName.AsChar();
        CResourcePath path;
        index->GetPath(path);
        if (std::string(path.AsChar()) != ".cam." + live) {
            faults.push_back(where + "named " + live + ", its path reads " + path.AsChar());
        }
        CResource* found = nullptr;
        if (cam->OpenChild(CResourcePath(live.c_str()), &found, nullptr) != ERR_OK || found != index) {
            faults.push_back(where + "the entry does not find " + live);
        }
        if (found != nullptr) {
            found->Close();
        }
        std::string heard;
        for (const auto& message : entryHears.Drain()) {
            if (message.cause == CResource::RES_CAUSE_CREATED) {
                heard = TextAt(message, 16);
            }
        }
        if (heard != live) {
            faults.push_back(where + "the entry's subscribers heard " + heard + " last, the live name is " + live);
        }
        for (const auto& message : journalHears.Drain()) {
            const std::string at = TextAt(message, 16);
            if (message.cause == CResource::RES_CAUSE_CREATED) {
                journalled.insert(at);
            } else if (message.cause == CResource::RES_CAUSE_DELETED) {
                journalled.erase(at);
            }
        }
        if (journalled != std::set<std::string>{".cam." + live}) {
            std::string listed;
            for (const std::string& p : journalled) {
                listed += " " + p;
            }
            faults.push_back(where + "a restart would load" + listed + ", the live name is " + live);
            journalled = {".cam." + live};
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults.front());
}

// A client deletes an instance while another renames it, trial after trial (both through the one
// open the test holds). Whichever comes first, the deletion is done and answered as done: it
// never finds the node half moved by the rename (refused, or answered done with the node still
// in its entry), and afterwards the entry has the node under neither name.
TEST(ServerTreeConcurrency, ADeletionRacingARenameOfItsNodeIsDoneWhole) {
    AsUser as(0, 0);
    TestTree t;
    CServerResource* cam = t.Entry(t.root(), "cam");
    TestQueue heard(L"heard", 16);
    ASSERT_EQ(heard.status(), ERR_OK);
    servertree_test::Opened openCam(cam);
    constexpr int kTrials = 400;
    std::vector<std::string> faults;
    for (int trial = 0; trial < kTrials && faults.size() < 5; ++trial) {
        const std::string name = "n" + std::to_string(trial);
        const std::string renamed = "m" + std::to_string(trial);
        auto* node = static_cast<CServerResource*>(t.Add(
            cam, new CServerResource(name.c_str(), CResource::RES_TYPE_INDEX,
                                     CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR |
                                         CResource::RES_ATTR_OWNER_DELETE)));
        node->Open();
        // A subscriber of its own: the rename tells it of the old name while moving the node.
        ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, heard.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
        std::atomic<int> ready{0};
        unsigned int deleted = ERR_OK;
        const auto start = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
        };
        std::thread renamer([&] {
            AsUser user(0, 0);
            start();
            node->SetName(CResourcePath(renamed.c_str()), CResource::RES_WAIT_NONE, 0, nullptr);
        });
        std::thread deleter([&] {
            AsUser user(0, 0);
            start();
            deleted = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
        });
        renamer.join();
        deleter.join();
        heard.Drain();
        const std::string where = "trial " + std::to_string(trial) + ": ";
        if (deleted != ERR_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "the deletion answered 0x%X", deleted);
            faults.push_back(where + text);
        }
        bool stays = false;
        for (const std::string& n : {name, renamed}) {
            CResource* found = nullptr;
            if (cam->OpenChild(CResourcePath(n.c_str()), &found, nullptr) == ERR_OK) {
                found->Close();
                stays = true;
                faults.push_back(where + "the entry still has " + n);
            }
        }
        node->RemoveSubscr(CResource::QUEUE_FOREVER, heard.id(), 0, 1, nullptr);
        node->Close();
        if (!stays && node->GetTree() == nullptr) {
            delete node;
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults.front());
}

}  // namespace
