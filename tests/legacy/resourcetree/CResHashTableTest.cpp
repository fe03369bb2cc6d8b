#include "legacy/resourcetree/CResHashTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace VREX {

// Bits, count, buckets and the lock lie in this order; the buckets are one owned array of
// entries, each holding its node, its key and the key's hash; the lock is an owned recursive
// mutex; the table is made with its number of bits alone.
struct CResHashTableTestAccess {
    static_assert(std::is_same_v<decltype(CResHashTable::mBuckets), std::unique_ptr<CResHashTable::HashEntry[]>>);
    static_assert(std::is_same_v<decltype(CResHashTable::mpLock), std::unique_ptr<CMutex>>);
    static_assert(std::is_constructible_v<CResHashTable, unsigned int>);
    static_assert(!std::is_constructible_v<CResHashTable, unsigned int, unsigned int>);
    static_assert(std::is_same_v<decltype(CResHashTable::HashEntry::node), CResource*>);
    static_assert(std::is_same_v<decltype(CResHashTable::HashEntry::hash), unsigned int>);

    static std::vector<std::uintptr_t> FieldAddresses(const CResHashTable& t) {
        auto at = [](const auto& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(t.mBits), at(t.mCount), at(t.mBuckets), at(t.mpLock)};
    }
    static const CResHashTable::HashEntry& Bucket(const CResHashTable& t, std::size_t i) { return t.mBuckets[i]; }
};

}  // namespace VREX

namespace {

using VREX::CResHashTable;
using VREX::CResHashTableTestAccess;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using servertree_test::AsUser;
using servertree_test::User;

unsigned int HashOf(const std::string& key) {
    return CResHashTable::Hash(key.c_str(), static_cast<unsigned int>(key.size()), 0);
}

// Values of an independent implementation of the published lookup2 function with every key
// byte read as a signed byte.
TEST(CResHashTable, HashIsLookup2OfSignedBytes) {
    struct Case {
        const char* key;
        unsigned int hash;
    };
    const Case cases[] = {
        {"", 0xbd49d10du},
        {"a", 0x29eec818u},
        {"abc", 0x251e4793u},
        {"camera.temperature", 0x81e449c6u},
        {"0123456789ab", 0x92f31ad0u},  // exactly one block of twelve
        {"0123456789abcdefghijklmnopqrstuvwxyz", 0xbfbe133du},
        {"t\xc3\xa9mp\xc3\xa9rature", 0xb42841eau},  // bytes from 0x80 up count as negative
        {"\xff\x80\x7f", 0x048e1fc2u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(HashOf(c.key), c.hash);
    }
}

// Every key length from 0 to 40 (whole blocks of twelve and each rest), plain and with one byte
// from 0x80 up at each place: the digest of all their hashes, as the byte-wise hash gave it.
TEST(CResHashTable, HashOfEveryLengthAndHighBytePlaceIsPinned) {
    std::uint32_t digest = 0;
    for (unsigned int length = 0; length <= 40; ++length) {
        std::string key;
        for (unsigned int i = 0; i < length; ++i) {
            key += static_cast<char>('a' + (i * 7 + length) % 26);
        }
        digest = digest * 31u + HashOf(key);
        for (unsigned int at = 0; at < length; ++at) {
            std::string high = key;
            high[at] = static_cast<char>(0x80 + at * 13 % 128);
            digest = digest * 31u + HashOf(high);
        }
    }
    EXPECT_EQ(digest, 0x0f6604f5u);
}

TEST(CResHashTable, FieldsLieInTheirOrderAndEntriesHoldNodeKeyAndHash) {
    const CResHashTable table(4);
    const std::vector<std::uintptr_t> addresses = CResHashTableTestAccess::FieldAddresses(table);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    const CResHashTable::HashEntry entry;
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(&entry.node), reinterpret_cast<std::uintptr_t>(&entry.path));
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(&entry.path), reinterpret_cast<std::uintptr_t>(&entry.hash));
}

// Nodes outside any tree, owned by user 7 of group 4.
class CResHashTableTest : public ::testing::Test {
protected:
    CResHashTableTest()
        : as_(7, 4),
          a_("a", CResourceValue(1), CResource::RES_ATTR_ADD_DEFAULTS),
          b_("b", CResourceValue(2), CResource::RES_ATTR_ADD_DEFAULTS) {}

    // Two keys that select the same bucket of a table of 2^bits buckets.
    static std::pair<std::string, std::string> Colliding(unsigned int bits) {
        const unsigned int mask = (1u << bits) - 1u;
        const std::string first = "node0";
        for (int i = 1;; ++i) {
            const std::string other = "node" + std::to_string(i);
            if ((HashOf(other) & mask) == (HashOf(first) & mask)) {
                return {first, other};
            }
        }
    }

    AsUser as_;
    CServerResource a_;
    CServerResource b_;
};

TEST_F(CResHashTableTest, SecondNodeInABucketEvictsTheFirst) {
    CResHashTable table(4);
    const auto [first, second] = Colliding(4);
    ASSERT_EQ(table.Insert(&a_, CResourcePath(("." + first).c_str())), ERR_OK);
    EXPECT_TRUE(a_.IsCached());
    // The bucket the key's hash selects holds the node, the key without its dot and the hash.
    const unsigned int bucket = HashOf(first) & 0xFu;
    const CResHashTable::HashEntry& held = CResHashTableTestAccess::Bucket(table, bucket);
    EXPECT_EQ(held.node, &a_);
    EXPECT_STREQ(held.path.get(), first.c_str());
    EXPECT_EQ(held.hash, HashOf(first));
    ASSERT_EQ(table.Insert(&b_, CResourcePath(("." + second).c_str())), ERR_OK);
    EXPECT_FALSE(a_.IsCached());
    EXPECT_TRUE(b_.IsCached());
    EXPECT_EQ(table.Find(CResourcePath(("." + first).c_str()), nullptr), nullptr);
    EXPECT_EQ(table.Find(CResourcePath(("." + second).c_str()), nullptr), &b_);
    EXPECT_EQ(table.Count(), 1u);
    table.Flush();
    EXPECT_FALSE(b_.IsCached());
    EXPECT_EQ(table.Count(), 0u);
    // A free bucket is all zero.
    EXPECT_EQ(held.node, nullptr);
    EXPECT_EQ(held.path.get(), nullptr);
    EXPECT_EQ(held.hash, 0u);
}

// Keys of every length take turns in one bucket: each evicts the other and is found whole, a
// key longer than the one it evicts as well as a shorter one (the evicted key's copy may hold
// the new key).
TEST_F(CResHashTableTest, KeysOfAnyLengthTakeTurnsInOneBucket) {
    CResHashTable table(2);
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 6; ++i) {
        const std::string key = std::string(static_cast<std::size_t>(i % 40), 'k') + std::to_string(i);
        if ((HashOf(key) & 3u) == 0u) {
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end(), [](const std::string& l, const std::string& r) { return l.size() < r.size(); });
    ASSERT_GT(keys.back().size(), keys.front().size() + 16);
    const std::vector<std::size_t> order = {0, 5, 1, 4, 2, 3, 0, 3, 5, 0};
    for (std::size_t turn = 0; turn < order.size(); ++turn) {
        SCOPED_TRACE(keys[order[turn]]);
        CServerResource& node = turn % 2 == 0 ? a_ : b_;
        CServerResource& other = turn % 2 == 0 ? b_ : a_;
        const CResourcePath path(("." + keys[order[turn]]).c_str());
        ASSERT_EQ(table.Insert(&node, path), ERR_OK);
        EXPECT_TRUE(node.IsCached());
        if (turn > 0) {
            EXPECT_FALSE(other.IsCached());
        }
        EXPECT_EQ(table.Find(path, nullptr), &node);
        EXPECT_STREQ(CResHashTableTestAccess::Bucket(table, 0).path.get(), keys[order[turn]].c_str());
        if (turn > 0) {
            EXPECT_EQ(table.Find(CResourcePath(keys[order[turn - 1]].c_str()), nullptr), nullptr);
        }
        EXPECT_EQ(table.Count(), 1u);
    }
    table.Flush();
}

TEST_F(CResHashTableTest, NodeAlreadyInItsBucketKeepsItsFirstPath) {
    CResHashTable table(4);
    const auto [first, second] = Colliding(4);
    table.Insert(&a_, CResourcePath(first.c_str()));
    table.Insert(&a_, CResourcePath(second.c_str()));
    EXPECT_EQ(table.Find(CResourcePath(first.c_str()), nullptr), &a_);
    EXPECT_EQ(table.Find(CResourcePath(second.c_str()), nullptr), nullptr);
    table.Flush();
}

// The owner flushes before it deletes the table, and the nodes are not told otherwise; the key
// copies are the table's own all the same (LeakSanitizer checks that they go).
TEST_F(CResHashTableTest, TableDeletedWithoutFlushFreesItsKeysButTellsNoNode) {
    {
        CResHashTable table(4);
        ASSERT_EQ(table.Insert(&a_, CResourcePath(".a.key.longer.than.an.entry.holds")), ERR_OK);
    }
    EXPECT_TRUE(a_.IsCached());
}

TEST_F(CResHashTableTest, LeadingDotDoesNotChangeTheKey) {
    CResHashTable table(16);
    table.Insert(&a_, CResourcePath(".a.b"));
    EXPECT_EQ(table.Find(CResourcePath("a.b"), nullptr), &a_);
    EXPECT_EQ(table.Find(CResourcePath(".a.b"), nullptr), &a_);
    EXPECT_EQ(table.Find(CResourcePath(""), nullptr), nullptr);
    table.Flush();
}

TEST_F(CResHashTableTest, RemoveEvictsWhateverTheBucketHolds) {
    CResHashTable table(4);
    const auto [first, second] = Colliding(4);
    table.Insert(&a_, CResourcePath(first.c_str()));
    EXPECT_EQ(table.Remove(&b_, CResourcePath(second.c_str())), ERR_OK);
    EXPECT_FALSE(a_.IsCached());
    EXPECT_EQ(table.Remove(&a_, CResourcePath(first.c_str())), ERR_NOT_FOUND);
    EXPECT_EQ(table.Remove(nullptr, CResourcePath(first.c_str())), ERR_BAD_DATA);
    EXPECT_EQ(table.Insert(nullptr, CResourcePath(first.c_str())), ERR_BAD_DATA);
    // A node whose path changed since it was cached is found by the node itself.
    table.Insert(&a_, CResourcePath(first.c_str()));
    table.EvictNode(&a_);
    EXPECT_FALSE(a_.IsCached());
    EXPECT_EQ(table.Count(), 0u);
}

TEST_F(CResHashTableTest, ReaderWithoutRightGetsNothingAndTheEntryStays) {
    CResHashTable table(16);
    a_.SetAttr(CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_GROUP_GET, CResource::RES_NOT_RECURSIVE,
               CResource::RES_OP_ASSIGN, nullptr);
    table.Insert(&a_, CResourcePath(".x"));
    const auto outsider = User(9);  // neither the owner nor in group 4
    const auto member = User(2);    // in group 4 ("user")
    EXPECT_EQ(table.Find(CResourcePath(".x"), &outsider), nullptr);
    EXPECT_EQ(table.Find(CResourcePath(".x"), &member), &a_);
    EXPECT_TRUE(a_.IsCached());
    table.Flush();
}

// Short keys and long ones alike.
TEST_F(CResHashTableTest, ResizeKeepsEveryEntryReachableOrEvictsIt) {
    const auto pathOf = [](int i) {
        return ".n" + std::to_string(i) + (i % 2 == 0 ? "" : ".below.a.rather.long.entry");
    };
    CResHashTable table(16);
    std::vector<std::unique_ptr<CServerResource>> nodes;
    for (int i = 0; i < 40; ++i) {
        nodes.push_back(std::make_unique<CServerResource>(CResourcePath(("n" + std::to_string(i)).c_str()),
                                                          CResourceValue(i), CResource::RES_ATTR_ADD_DEFAULTS));
        table.Insert(nodes.back().get(), CResourcePath(pathOf(i).c_str()));
    }
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Keys that share their first bytes are told apart by the rest.
        EXPECT_EQ(table.Find(CResourcePath((pathOf(i) + "x").c_str()), nullptr), nullptr);
    }
    table.Resize(3);
    unsigned int found = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const CResourcePath path(pathOf(i).c_str());
        CResource* hit = table.Find(path, nullptr);
        EXPECT_EQ(hit != nullptr, nodes[i]->IsCached());
        if (hit != nullptr) {
            EXPECT_EQ(hit, nodes[i].get());
            EXPECT_EQ(table.Remove(nodes[i].get(), path), ERR_OK);  // reachable where it sits
            ++found;
        }
    }
    EXPECT_GT(found, 0u);
    EXPECT_LE(found, 8u);
    EXPECT_EQ(table.Count(), 0u);
}

}  // namespace
