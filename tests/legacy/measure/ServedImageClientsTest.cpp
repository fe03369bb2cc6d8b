// Several network clients at once on a served image: clients that copy their own measurement
// sets from and onto the active functions and delete them again, clients that subscribe to a
// field that another client writes, clients that read the image while the application closes
// it, and clients logged in with stored accounts that a root client deletes and the application
// adds again meanwhile; clients that copy sets both ways and delete them while others write and
// read the points of the sets' polylines. Every answer is one that the request may give at that moment, nothing
// runs on freed memory, and no two threads touch shared state unguarded (the program runs under
// ThreadSanitizer as well).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/Accounts.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"

namespace served_image_clients {
namespace {

using VREX::CClientResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;

const std::string kImage = ".image.sysimgInstances.main.";
const std::string kSets = kImage + "measureSets.";
const std::string kField = kImage + "basicImgData.objectParams.emissivity";
constexpr const char* kUsers = "appl.userAccount.users";
constexpr int kCopiers = 3;
constexpr int kSubscribers = 2;
constexpr int kReaders = 2;
constexpr int kAccounts = 3;

std::string AccountName(int k) {
    return "guest" + std::to_string(k);
}
std::string AccountPassword(int k) {
    return "pw-of-guest" + std::to_string(k);
}

// A client's request and its answer, kept when the answer is not one the request may give.
struct Unexpected {
    std::string what;
    unsigned status;
};

// The image and the accounts list on a tree that a resource server serves on loopback.
class ServedImage {
public:
    ServedImage() {
        auto& t = server.tree;
        CServerResource* appl = t.Entry(t.root(), "appl");
        CServerResource* userAccount = t.Entry(appl, "userAccount");
        t.Add(userAccount, new VREX::CResAddUser("users"));
        for (int k = 1; k <= kAccounts; ++k) {
            EXPECT_EQ(AddAccount(k), ERR_OK) << k;
        }
        container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
    }
    ~ServedImage() {
        server.Stop();
        container.reset();
    }

    // A connection, logged in when a user is given.
    std::unique_ptr<CClientResourceTree> Connect(const char* user = "root",
                                                 const char* password = servertest::kRootPassword) {
        auto client = std::make_unique<CClientResourceTree>();
        client->SetTimeout(20000);
        EXPECT_EQ(client->Init("127.0.0.1", server.port(), true), ERR_OK);
        if (user != nullptr) {
            EXPECT_EQ(client->Authenticate(user, password), ERR_OK) << user;
        }
        return client;
    }

    // Stores an account as the application does (the user table and the list).
    unsigned AddAccount(int k) {
        const std::wstring display = L"Guest " + std::to_wstring(k);
        CResource* list = nullptr;
        if (server.tree.tree.OpenResource(CResourcePath(kUsers), &list, nullptr) != ERR_OK) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = VREX::supervisor_detail::AddUserTo(list, AccountName(k).c_str(),
                                                                   AccountPassword(k).c_str(), display.c_str());
        list->Close();
        return status;
    }

    // The instance name of the account of that user below the list; empty when there is none.
    std::string AccountInstance(const std::string& user) {
        std::string found;
        CResource* list = nullptr;
        if (server.tree.tree.OpenResource(CResourcePath(kUsers), &list, nullptr) != ERR_OK) {
            return found;
        }
        CResource* instance = nullptr;
        list->OpenChild(CResource::CHILD_FIRST, &instance, nullptr);
        while (instance != nullptr) {
            if (found.empty() && VREX::supervisor_detail::DeobfuscatedChild(instance, "user") == user) {
                CResourcePath name;
                instance->GetName(name);
                found = name.AsChar();
            }
            CResource* next = nullptr;
            instance->Iterate(&next, nullptr);
            instance->Close();
            instance = next;
        }
        list->Close();
        return found;
    }

    servertest::LoopbackServer server;
    servertree_test::AsUser root{0, 0};
    std::unique_ptr<CSystemImageContainer> container;
};

// Whether every client of a kind has finished that many rounds.
bool AllReached(const std::vector<std::atomic<int>>& counts, int target) {
    for (const auto& count : counts) {
        if (count.load() < target) {
            return false;
        }
    }
    return true;
}

// The node at that path opened through the client, or null.
CResource* OpenThrough(CClientResourceTree& client, const std::string& path) {
    CResource* node = nullptr;
    return client.OpenResource(CResourcePath(path.c_str()), &node, nullptr) == ERR_OK ? node : nullptr;
}

// What a client's request answered; an absent node answers "not found".
unsigned WriteThrough(CClientResourceTree& client, const std::string& path, const CResourceValue& value) {
    CResource* node = OpenThrough(client, path);
    if (node == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned status = node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
    node->Close();
    return status;
}
unsigned ReadThrough(CClientResourceTree& client, const std::string& path) {
    CResource* node = OpenThrough(client, path);
    if (node == nullptr) {
        return ERR_NOT_FOUND;
    }
    CResourceValue value;
    const unsigned status = node->Get(value, nullptr);
    node->Close();
    return status;
}
// Gives the node the delete right and deletes it (a deleted proxy goes with its last close).
unsigned DeleteThrough(CClientResourceTree& client, const std::string& path) {
    CResource* node = OpenThrough(client, path);
    if (node == nullptr) {
        return ERR_NOT_FOUND;
    }
    unsigned status =
        node->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    if (status == ERR_OK) {
        status = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
    }
    node->Close();
    return status;
}

TEST(ServedImageClients, CopiesSubscriptionsACloseAndAccountDeletionsAtOnce) {
    ServedImage served;
    std::atomic<bool> closing{false};
    std::atomic<bool> stop{false};
    std::mutex unexpectedMutex;
    std::vector<Unexpected> unexpected;  // guarded by unexpectedMutex
    const auto record = [&](const std::string& what, unsigned status) {
        std::scoped_lock lock(unexpectedMutex);
        unexpected.push_back({what, status});
    };
    // Whether an answer is one the request may give: success while the image is open; once its
    // close has begun (when the answer comes), also the wire's failure (0xA5), a node gone, or a
    // node the close took out of the tree while the request held it.
    const auto check = [&](const std::string& what, unsigned status, bool imageMayBeGone) {
        const bool gone = imageMayBeGone && closing.load();
        if (status != ERR_OK && !(gone && (status == ERR_RES_OPERATION_FAILED || status == ERR_NOT_FOUND ||
                                           status == ERR_RES_NOT_IN_TREE))) {
            record(what, status);
        }
    };
    // Rounds each client has finished, by kind.
    std::vector<std::atomic<int>> copied(kCopiers);
    std::vector<std::atomic<int>> notified(kSubscribers);
    std::vector<std::atomic<int>> read(kReaders);
    std::vector<std::atomic<int>> loggedIn(kAccounts);
    std::atomic<int> written{0};
    std::atomic<int> accountsDeleted{0};
    std::vector<std::thread> clients;

    // Copiers: each copies its own set from the active functions, back onto them, and deletes it.
    for (int k = 0; k < kCopiers; ++k) {
        clients.emplace_back([&, k] {
            auto client = served.Connect();
            const std::string set = "S" + std::to_string(k);
            while (!stop.load()) {
                check("copyFromActive " + set, WriteThrough(*client, kSets + "copyFromActive", CResourceValue(set.c_str())),
                      true);
                check("copyToActive " + set, WriteThrough(*client, kSets + "copyToActive", CResourceValue(set.c_str())),
                      true);
                check("delete sets." + set, DeleteThrough(*client, kSets + "sets." + set), true);
                ++copied[k];
            }
        });
    }
    // A writer of the field, and subscribers that take notifications of it by UDP, each
    // subscribing and unsubscribing again and again.
    clients.emplace_back([&] {
        auto client = served.Connect();
        CResource* field = OpenThrough(*client, kField);
        ASSERT_NE(field, nullptr);
        for (int i = 0; !stop.load(); ++i) {
            check("write field", field->Set(CResourceValue(0.5 + (i % 40) * 0.01), CResource::RES_WAIT_NONE, 0, nullptr),
                  true);
            ++written;
        }
        field->Close();
    });
    for (int k = 0; k < kSubscribers; ++k) {
        clients.emplace_back([&, k] {
            auto client = served.Connect();
            servertree_test::UdpReceiver receiver;
            const unsigned id = 100 + k;
            CResource* field = OpenThrough(*client, kField);
            ASSERT_NE(field, nullptr);
            while (!stop.load()) {
                check("subscribe", field->AddSubscr(CResource::UDP_5MIN, 0, receiver.port(), id, 0, CResource::NOREPLY,
                                                    0, 0, nullptr),
                      true);
                const std::vector<unsigned char> datagram = receiver.Next(200);
                if (datagram.size() >= 12 && servertree_test::Be32(datagram, 8) == id) {
                    ++notified[k];
                }
                check("unsubscribe", field->RemoveSubscr(CResource::UDP_5MIN, 0, receiver.port(), id, nullptr), true);
            }
            field->Close();
        });
    }
    // Readers of the image's nodes of several kinds.
    for (int k = 0; k < kReaders; ++k) {
        clients.emplace_back([&, k] {
            auto client = served.Connect();
            while (!stop.load()) {
                for (const char* node : {"measureFuncs.spot.1.active", "measureFuncs.mbox.1.maxT",
                                         "measureResult.mbox.1.maxT", "basicImgData.objectParams.emissivity"}) {
                    check(std::string("read ") + node, ReadThrough(*client, kImage + node), true);
                }
                ++read[k];
            }
        });
    }
    // Account holders: logged in with their account, they log in again and read on; a login
    // while the account is gone is refused.
    for (int k = 1; k <= kAccounts; ++k) {
        clients.emplace_back([&, k] {
            const std::string user = AccountName(k);
            const std::string password = AccountPassword(k);
            auto client = served.Connect(nullptr);
            while (!stop.load()) {
                const unsigned login = client->Authenticate(user.c_str(), password.c_str());
                if (login == ERR_OK) {
                    ++loggedIn[k - 1];
                } else if (login != ERR_PERMISSION) {
                    record("login " + user, login);
                }
                CResource* node = OpenThrough(*client, kField);
                if (node != nullptr) {
                    CResourceValue value;
                    node->Get(value, nullptr);  // within the account's rights or not: answered either way
                    node->Close();
                }
            }
        });
    }
    // A root client deletes each account in turn; a fresh login with it is then refused, and the
    // application stores it again.
    clients.emplace_back([&] {
        servertree_test::AsUser application(0, 0);
        auto client = served.Connect();
        for (int round = 0; !stop.load(); ++round) {
            const int k = 1 + round % kAccounts;
            const std::string user = AccountName(k);
            const std::string instance = served.AccountInstance(user);
            if (instance.empty()) {
                record("account listed " + user, ERR_NOT_FOUND);
                break;
            }
            check("delete account " + user, DeleteThrough(*client, std::string(".") + kUsers + "." + instance), false);
            {
                auto fresh = served.Connect(nullptr);
                const unsigned refused = fresh->Authenticate(user.c_str(), AccountPassword(k).c_str());
                if (refused != ERR_PERMISSION) {
                    record("login of deleted " + user, refused);
                }
            }
            check("store account " + user, served.AddAccount(k), false);
            ++accountsDeleted;
        }
    });

    // Every client is under way before the image closes, and each goes on past the close.
    EXPECT_TRUE(quarn::testing::eventually(
        [&] {
            return AllReached(copied, 5) && AllReached(notified, 2) && AllReached(read, 5) &&
                   AllReached(loggedIn, 1) && written.load() >= 20 && accountsDeleted.load() >= kAccounts;
        },
        std::chrono::minutes(2)));
    const int copiedBefore = copied[0].load();
    const int readBefore = read[0].load();
    const int deletedBefore = accountsDeleted.load();
    closing = true;
    {
        servertree_test::AsUser application(0, 0);
        served.container.reset();  // the application closes the image
    }
    EXPECT_TRUE(quarn::testing::eventually(
        [&] {
            return copied[0].load() >= copiedBefore + 3 && read[0].load() >= readBefore + 3 &&
                   accountsDeleted.load() >= deletedBefore + kAccounts;
        },
        std::chrono::minutes(2)));
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    for (const Unexpected& u : unexpected) {
        ADD_FAILURE() << u.what << " answered 0x" << std::hex << u.status;
    }
}

// The chains of points that the clients write: point k of a chain of n points lies at
// (k % 320, n % 240), inside a frame of 320 x 240 pixels.
CResourceValue ChainValue(int count) {
    std::vector<MF_POLYPT_FUNC_DEF_DATA_T> chain;
    for (int k = 0; k < count; ++k) {
        chain.push_back({static_cast<std::int16_t>(k % 320), static_cast<std::int16_t>(count % 240)});
    }
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    value.Set(reinterpret_cast<const char*>(chain.data()), static_cast<unsigned>(chain.size() * sizeof chain[0]),
              CResourceValue::COPY_TYPE_COPY, 0);
    return value;
}
// Whether a read of a points node gave one whole chain of the clients, or the two points of a
// set that no copy has reached yet.
bool WholeChain(CResourceValue& value) {
    char* bytes = nullptr;
    unsigned size = 0;
    unsigned revision = 0;
    if (value.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK ||
        size % sizeof(MF_POLYPT_FUNC_DEF_DATA_T) != 0) {
        return false;
    }
    const auto count = static_cast<int>(size / sizeof(MF_POLYPT_FUNC_DEF_DATA_T));
    if (count == 2) {
        return true;
    }
    const auto* points = reinterpret_cast<const MF_POLYPT_FUNC_DEF_DATA_T*>(bytes);
    for (int k = 0; k < count; ++k) {
        if (points[k].x != k % 320 || points[k].y != count % 240) {
            return false;
        }
    }
    return count > 2;
}

// Clients copy their sets from and onto the active functions and delete them, while others
// write the points of the sets' polylines (holding the node open for a few writes, so that
// some deletions are refused and the set is taken back) and others read the points of the sets
// and of the active polyline. Each copy frees a set's or the active polyline's chain. Every
// read gives one whole chain: a copy into a set wrote it without the image lock, and a deletion
// read the set while a write freed its points (ASan: use after free; ThreadSanitizer: races).
TEST(ServedImageClients, SetCopiesDeletionsAndPointWritesAndReadsAtOnce) {
    constexpr int kSetCount = 2;
    constexpr int kPointReaders = 2;
    ServedImage served;
    {
        CMPolyLine* line = mtest::activePolylineInFrame(*served.container->GetMeasureData(mtest::kMain));
        ASSERT_NE(line, nullptr);
        CResourceValue chain = ChainValue(4000);
        char* bytes = nullptr;
        unsigned size = 0;
        unsigned revision = 0;
        ASSERT_EQ(chain.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
        ASSERT_EQ(line->SetPointsData(reinterpret_cast<const MF_POLYPT_FUNC_DEF_DATA_T*>(bytes),
                                      size / sizeof(MF_POLYPT_FUNC_DEF_DATA_T)),
                  ERR_OK);
    }
    std::atomic<bool> stop{false};
    std::mutex unexpectedMutex;
    std::vector<Unexpected> unexpected;  // guarded by unexpectedMutex
    const auto expect = [&](const std::string& what, unsigned status, std::initializer_list<unsigned> allowed) {
        for (unsigned one : allowed) {
            if (status == one) {
                return;
            }
        }
        std::scoped_lock lock(unexpectedMutex);
        unexpected.push_back({what, status});
    };
    // The answers of a node of a set besides 0 while a deletion has set the set aside or is
    // taking it back: "not found" for a write, the wire's failure (0xA5) for a read; or the node
    // is gone with its set.
    const std::initializer_list<unsigned> kSetMayBeGone = {ERR_OK, ERR_NOT_FOUND, ERR_RES_OPERATION_FAILED,
                                                           ERR_RES_NOT_IN_TREE};
    std::vector<std::atomic<int>> rounds(kSetCount);
    std::vector<std::atomic<int>> written(kSetCount);
    std::vector<std::atomic<int>> reads(kPointReaders);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> clients;
    const auto points = [](int k) { return kSets + "sets.S" + std::to_string(k) + ".mpolyline.1.points"; };

    for (int k = 0; k < kSetCount; ++k) {
        // The copier of set k.
        clients.emplace_back([&, k] {
            auto client = served.Connect();
            const CResourceValue name(("S" + std::to_string(k)).c_str());
            while (!stop.load()) {
                // The set is still there when its last deletion was refused.
                expect("copyFromActive", WriteThrough(*client, kSets + "copyFromActive", name),
                       {ERR_OK, ERR_RES_NOT_UNIQUE, ERR_RES_OPERATION_FAILED});
                expect("copyToActive", WriteThrough(*client, kSets + "copyToActive", name), {ERR_OK});
                const unsigned deleted = DeleteThrough(*client, kSets + "sets." + name.GetAscii());
                expect("delete", deleted, {ERR_OK, ERR_RES_OPERATION_FAILED});
                ++(deleted == ERR_OK ? accepted : refused);
                ++rounds[k];
            }
        });
        // The writer of set k's points: it holds the node open for three writes, then lets the
        // copier finish a round without it.
        clients.emplace_back([&, k] {
            auto client = served.Connect();
            for (int i = 0; !stop.load(); ++i) {
                CResource* node = OpenThrough(*client, points(k));
                if (node == nullptr) {
                    continue;  // no set of that name at the moment
                }
                for (int w = 0; w < 3; ++w) {
                    const unsigned status =
                        node->Set(ChainValue(1000 + 1000 * ((i + w) % 3)), CResource::RES_WAIT_NONE, 0, nullptr);
                    expect("write points", status, kSetMayBeGone);
                    written[k] += status == ERR_OK ? 1 : 0;
                }
                node->Close();
                const int round = rounds[k].load();
                quarn::testing::eventually([&] { return stop.load() || rounds[k].load() > round; });
            }
        });
    }
    // Readers of the sets' points and of the active points.
    for (int r = 0; r < kPointReaders; ++r) {
        clients.emplace_back([&, r] {
            auto client = served.Connect();
            while (!stop.load()) {
                for (int k = 0; k <= kSetCount; ++k) {
                    const std::string path = k < kSetCount ? points(k) : kImage + "measureFuncs.mpolyline.1.points";
                    CResource* node = OpenThrough(*client, path);
                    if (node == nullptr) {
                        continue;
                    }
                    CResourceValue value;
                    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);  // bytes travel as a copy only
                    const unsigned status = node->Get(value, nullptr);
                    node->Close();
                    expect("read " + path, status, kSetMayBeGone);
                    torn += status == ERR_OK && !WholeChain(value) ? 1 : 0;
                }
                ++reads[r];
            }
        });
    }

    EXPECT_TRUE(quarn::testing::eventually(
        [&] {
            return AllReached(rounds, 10) && AllReached(written, 10) && AllReached(reads, 20) &&
                   accepted.load() >= 3 && refused.load() >= 3;
        },
        std::chrono::minutes(2)));
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(torn.load(), 0);
    for (const Unexpected& u : unexpected) {
        ADD_FAILURE() << u.what << " answered 0x" << std::hex << u.status;
    }
}

}  // namespace
}  // namespace served_image_clients
