/*
 * Exercises the work a resource tree does across many nodes: searching, closing a set, filling one
 * branch from another, deleting instances and checking persistence, plus choosing a hash function
 * from a file's last bytes. Fixtures build small branches in a fake tree, and the tests then set
 * attributes, hooks and forced results on its nodes to decide what they allow. Walks open nodes as
 * they go, so many tests end by comparing the open count summed at the root with 0, or with the
 * size of the set handed out; a walk that forgets a close fails there. The hash tests use real
 * files in a scratch directory instead.
 */
#include "legacy/resourcetree/CResourceTree.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

namespace {

using VREX::CHashFunc;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceSet;
using VREX::CResourceTree;
using VREX::CResourceValue;
using resourcetree_test::Entry;
using resourcetree_test::FakeNode;
using resourcetree_test::FakeTree;
using resourcetree_test::Index;
using resourcetree_test::Value;

// Each entry is dereferenced after an unchecked cast, so the set must hold no null and nothing but
// FakeNode objects.
std::vector<std::string> TreeListed(const CResourceSet& set) {
    std::vector<std::string> names;
    for (unsigned int i = 0; i < set.GetNodeCount(); ++i) {
        CResource* node = nullptr;
        set.GetNodeByIndex(i, &node);
        names.push_back(static_cast<FakeNode*>(node)->name());
    }
    return names;
}

// Keeps the order of the children, so the expected lists also fix where a newly created child ends
// up.
std::vector<std::string> ChildNames(const FakeNode& node) {
    std::vector<std::string> names;
    for (const FakeNode* child : node.children()) {
        names.push_back(child->name());
    }
    return names;
}

// .start with tempA, xtempx (an entry holding TEMPB and a value node "val" that stands for
// the value kind), sub (an index holding temp), m (a mount point holding mtemp), odd (a node
// of an unknown kind holding oddtemp).
class FindResourcesTest : public ::testing::Test {
protected:
    FindResourcesTest() {
        start = tree.add(&tree.root(), Entry("start"));
        tree.add(start, Value("tempA", 0));
        FakeNode* x = tree.add(start, Entry("xtempx"));
        tree.add(x, Value("TEMPB", 0));
        FakeNode* sub = tree.add(start, Index("sub"));
        tree.add(sub, Value("temp", 0));
        FakeNode* m = tree.add(start, new FakeNode("m", CResource::RES_TYPE_MOUNT));
        tree.add(m, Value("mtemp", 0));
        // The cast makes a node of a kind the walk does not know. Its child oddtemp would match
        // "temp", so its absence from the expected lists shows that such nodes are not descended
        // into.
        FakeNode* odd = tree.add(start, new FakeNode("odd", static_cast<CResource::RES_TYPE_T>(3)));
        tree.add(odd, Value("oddtemp", 0));
    }

    // Runs one search below start and returns the names found. The set dies on return and closes
    // its nodes, so the caller can expect a total of 0 opens afterwards.
    std::vector<std::string> Find(const char* pattern, CResourceTree::MATCH_TYPE_T match,
                                  CResourceTree::CASE_TYPE_T caseType,
                                  CResourceTree::EXACT_TYPE_T exact) {
        CResourceSet* found = nullptr;
        EXPECT_EQ(tree.FindResources(CResourcePath(pattern), start, match, caseType, exact, &found, nullptr),
                  ERR_OK);
        // The caller owns the set that FindResources hands out.
        std::unique_ptr<CResourceSet> owned(found);
        // While the set lives, each node found carries the one open of its entry; anything above
        // that would be an open the search forgot to give back.
        EXPECT_EQ(tree.root().totalOpens(), found->GetNodeCount());
        return TreeListed(*found);
    }

    FakeTree tree;
    FakeNode* start;
};

TEST_F(FindResourcesTest, MatchesNamesOrPathsDepthFirstBelowEntriesIndexesAndMounts) {
    using T = CResourceTree;
    using V = std::vector<std::string>;
    struct Case {
        const char* pattern;
        T::MATCH_TYPE_T match;
        T::CASE_TYPE_T caseType;
        T::EXACT_TYPE_T exact;
        V expected;
    };
    // Path matching looks at the absolute path, so "start.x" is found in .start.xtempx and also in
    // .start.xtempx.TEMPB, whose own name has nothing to do with it. The expected order is depth
    // first: TEMPB comes right after its parent xtempx and before temp and mtemp.
    const Case cases[] = {
        {"temp", T::MATCH_NAME, T::CASE_SENSITIVE, T::EXACT_CONTAINS, V{"tempA", "xtempx", "temp", "mtemp"}},
        {"TEMP", T::MATCH_NAME, T::CASE_INSENSITIVE, T::EXACT_CONTAINS,
         V{"tempA", "xtempx", "TEMPB", "temp", "mtemp"}},
        {"TEMP", T::MATCH_NAME, T::CASE_SENSITIVE, T::EXACT_CONTAINS, V{"TEMPB"}},
        {"temp", T::MATCH_NAME, T::CASE_SENSITIVE, T::EXACT_EQUAL, V{"temp"}},
        {"temp", T::MATCH_NAME, T::CASE_INSENSITIVE, T::EXACT_EQUAL, V{"temp"}},
        {".start.sub.temp", T::MATCH_PATH, T::CASE_SENSITIVE, T::EXACT_EQUAL, V{"temp"}},
        {"start.x", T::MATCH_PATH, T::CASE_SENSITIVE, T::EXACT_CONTAINS, V{"xtempx", "TEMPB"}},
        {"start", T::MATCH_NAME, T::CASE_SENSITIVE, T::EXACT_CONTAINS, V{}},  // never the start node
        {"nothing", T::MATCH_NAME, T::CASE_SENSITIVE, T::EXACT_CONTAINS, V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " match " + std::to_string(c.match) + " case " +
                     std::to_string(c.caseType) + " exact " + std::to_string(c.exact));
        EXPECT_EQ(Find(c.pattern, c.match, c.caseType, c.exact), c.expected);
        EXPECT_EQ(tree.root().totalOpens(), 0u);
    }
}

TEST_F(FindResourcesTest, RefusesMissingAndForeignStartNodes) {
    // Starts as null and must still be null after both refusals, so a caller has nothing to delete
    // when the search is refused.
    CResourceSet* found = nullptr;
    EXPECT_EQ(tree.FindResources(CResourcePath("t"), nullptr, CResourceTree::MATCH_NAME,
                                 CResourceTree::CASE_SENSITIVE, CResourceTree::EXACT_CONTAINS, &found, nullptr),
              ERR_BAD_DATA);
    // Its root is a valid node, but of another tree, which gets a status different from that for a
    // null start node.
    FakeTree other;
    EXPECT_EQ(tree.FindResources(CResourcePath("t"), &other.root(), CResourceTree::MATCH_NAME,
                                 CResourceTree::CASE_SENSITIVE, CResourceTree::EXACT_CONTAINS, &found, nullptr),
              ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(found, nullptr);
}

TEST(CResourceTree, CloseResourcesClosesEachNodeOnceAndKeepsTheEntries) {
    FakeTree tree;
    FakeNode* a = tree.add(&tree.root(), Value("a", 1));
    CResourceSet set;
    set.Add(a);
    set.Add(nullptr);
    a->Open();  // the open the set's entry stands for, as OpenResources hands it out
    // Node a has two opens here, one from Add and one from the explicit Open. The call gives back
    // one of them and passes over the null entry; the set keeps both entries, and its destructor
    // closes the open that is left.
    EXPECT_EQ(tree.CloseResources(set), ERR_OK);
    EXPECT_EQ(a->openCount(), 1u);
    EXPECT_EQ(set.GetNodeCount(), 2u);
}

// .tmpl: the master, with value "gain" (7), entry "sub" holding value "x" (70), index "0" and
// index "1" (each holding "v" with 100 + number). .dst: the target.
class CreateFromMasterTest : public ::testing::Test {
protected:
    CreateFromMasterTest() {
        master = tree.add(&tree.root(), Entry("tmpl"));
        tree.add(master, Value("gain", 7));
        FakeNode* sub = tree.add(master, Entry("sub"));
        tree.add(sub, Value("x", 70));
        // Each instance gets a value of its own, 100 and 101, so that values copied to the wrong
        // instance would be noticed.
        for (int i = 0; i < 2; ++i) {
            FakeNode* instance = tree.add(master, Index(std::to_string(i)));
            tree.add(instance, Value("v", 100 + i));
        }
        target = tree.add(&tree.root(), Entry("dst"));
        // The target starts with 0 where the master has 7 and 70, so a value that was not copied
        // stands out.
        tree.add(target, Value("gain", 0));
        FakeNode* targetSub = tree.add(target, Entry("sub"));
        tree.add(targetSub, Value("x", 0));
    }
    FakeTree tree;
    FakeNode* master;
    FakeNode* target;
};

TEST_F(CreateFromMasterTest, CreatesInstancesForIndexChildrenAndCopiesValues) {
    // This attribute lets the target create instances. Without it the index children of the master
    // find no counterpart, as the next test shows.
    target->attr = CResource::RES_ATTR_OWNER_CREATE;
    // A new instance comes with its own value node, as an entry's instances do.
    target->onCreate = [](FakeNode& instance) { instance.add(Value("v", 0)); };

    EXPECT_EQ(tree.CreateFromMaster(target, master, nullptr), ERR_OK);
    // Existing children keep their places and the new instances follow in the master's order.
    EXPECT_EQ(ChildNames(*target), (std::vector<std::string>{"gain", "sub", "0", "1"}));
    EXPECT_EQ(target->child("gain")->value().GetInt(), 7);
    EXPECT_EQ(target->child("sub")->child("x")->value().GetInt(), 70);
    EXPECT_EQ(target->child("0")->child("v")->value().GetInt(), 100);
    EXPECT_EQ(target->child("1")->child("v")->value().GetInt(), 101);
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST_F(CreateFromMasterTest, WithoutCreationIndexChildrenOnlyMatchExistingChildren) {
    // Only "1" exists in the target. The master's "0" has no match and may not be created, which
    // is passed over without an error, while "1" is matched by name and receives 101.
    FakeNode* existing = tree.add(target, Index("1"));
    tree.add(existing, Value("v", 0));

    EXPECT_EQ(tree.CreateFromMaster(target, master, nullptr), ERR_OK);
    EXPECT_EQ(ChildNames(*target), (std::vector<std::string>{"gain", "sub", "1"}));
    EXPECT_EQ(existing->child("v")->value().GetInt(), 101);
    EXPECT_EQ(target->child("gain")->value().GetInt(), 7);
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST_F(CreateFromMasterTest, ReportsNullArgumentsAndAMasterWithoutChildren) {
    FakeNode* empty = tree.add(&tree.root(), Entry("empty"));
    EXPECT_EQ(tree.CreateFromMaster(nullptr, master, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(tree.CreateFromMaster(target, nullptr, nullptr), ERR_BAD_DATA);
    // A master without children is an error here, whereas CopyChildrenFromMaster below takes the
    // same empty master as nothing to do and returns ERR_OK.
    EXPECT_EQ(tree.CreateFromMaster(target, empty, nullptr), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(tree.CopyChildrenFromMaster(nullptr, master, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(tree.CopyChildrenFromMaster(target, empty, nullptr), ERR_OK);
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST(CResourceTree, CreateFromMasterFillsNewInstancesDownToInstancesOfTheirOwn) {
    // .tmpl.0 holds "list" (an entry with instance "a" holding w = 5) and "cfg" (a plain entry holding x = 9).
    FakeTree tree;
    FakeNode* master = tree.add(&tree.root(), Entry("tmpl"));
    FakeNode* masterInstance = tree.add(master, Index("0"));
    FakeNode* masterList = tree.add(masterInstance, Entry("list"));
    // add returns the node it added, so the inner call gives the parent for the outer one.
    tree.add(tree.add(masterList, Index("a")), Value("w", 5));
    tree.add(tree.add(masterInstance, Entry("cfg")), Value("x", 9));

    FakeNode* target = tree.add(&tree.root(), Entry("dst"));
    target->attr = CResource::RES_ATTR_OWNER_CREATE;
    // A new instance comes with its own "list", which creates instances in turn, and its own "cfg".
    target->onCreate = [](FakeNode& instance) {
        FakeNode* list = instance.add(Entry("list"));
        // The new list needs the creation attribute too. Creating "0" runs the outer hook, the
        // walk then reaches list and creates "a" there, and the inner hook gives it the w that
        // takes the value 5.
        list->attr = CResource::RES_ATTR_OWNER_CREATE;
        list->onCreate = [](FakeNode& item) { item.add(Value("w", 0)); };
        instance.add(Entry("cfg"))->add(Value("x", 0));
    };

    EXPECT_EQ(tree.CreateFromMaster(target, master, nullptr), ERR_OK);
    // Stops the test if the nested instance was not created, since the next line dereferences the
    // same lookup.
    ASSERT_NE(tree.at(".dst.0.list.a.w"), nullptr);
    EXPECT_EQ(tree.at(".dst.0.list.a.w")->value().GetInt(), 5);
    EXPECT_EQ(tree.at(".dst.0.cfg.x")->value().GetInt(), 9);
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

TEST(CResourceTree, CreateFromRegistryUsesTheMasterAtTheSamePath) {
    FakeTree tree;
    FakeNode* registry = tree.add(&tree.root(), Entry(".registry"));
    // The branch below the registry node repeats the target's path from the root: the master for
    // .cfg.cam is the node reached by cfg and then cam below the registry.
    FakeNode* regCfg = tree.add(tree.add(registry, Entry("cfg")), Entry("cam"));
    tree.add(regCfg, Value("gain", 42));
    FakeNode* cfg = tree.add(tree.add(&tree.root(), Entry("cfg")), Entry("cam"));
    tree.add(cfg, Value("gain", 0));
    FakeNode* elsewhere = tree.add(&tree.root(), Entry("other"));

    EXPECT_EQ(tree.CreateFromRegistry(cfg, registry, nullptr), ERR_OK);
    EXPECT_EQ(cfg->child("gain")->value().GetInt(), 42);
    // The registry holds no "other", so there is no master for this node and the status says so.
    EXPECT_EQ(tree.CreateFromRegistry(elsewhere, registry, nullptr), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(tree.CreateFromRegistry(nullptr, registry, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(tree.CreateFromRegistry(cfg, nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(tree.root().totalOpens(), 0u);
}

// .list: an entry with deletable instances d0, d1, d2 around a plain entry "keep" that holds
// deletable instance k0.
class DeleteInstancesTest : public ::testing::Test {
protected:
    DeleteInstancesTest() {
        list = tree.add(&tree.root(), Entry("list"));
        AddDeletable(list, "d0");
        FakeNode* keep = tree.add(list, Entry("keep"));
        AddDeletable(keep, "k0");
        AddDeletable(list, "d1");
        AddDeletable(list, "d2");
    }
    // Adds an instance that may be deleted and that reports its name to the shared list when it
    // is, which gives the tests the order of deletion.
    FakeNode* AddDeletable(FakeNode* parent, const std::string& name) {
        FakeNode* node = tree.add(parent, Index(name));
        node->attr = CResource::RES_ATTR_OWNER_DELETE;
        node->deleted = &deleted;
        return node;
    }
    FakeTree tree;
    FakeNode* list;
    std::vector<std::string> deleted;
    // Captures the log for the whole fixture, so a test can also require that nothing was logged.
    quarn::testing::SysLogCapture log;
};

TEST_F(DeleteInstancesTest, DeletesInstancesAndDescendsIntoPlainEntries) {
    // The plain entry keep stays, but the walk goes into it where it comes in the order of
    // children, so k0 is deleted between d0 and d1.
    EXPECT_EQ(tree.DeleteInstances(list, nullptr), ERR_OK);
    EXPECT_EQ(deleted, (std::vector<std::string>{"d0", "k0", "d1", "d2"}));
    EXPECT_EQ(ChildNames(*list), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(tree.root().totalOpens(), 0u);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(tree.DeleteInstances(nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(tree.DeleteInstances(list->child("keep"), nullptr), ERR_OK);  // nothing left to delete
}

TEST_F(DeleteInstancesTest, StopsAtTheFirstFailureAndLogsUnexpectedOnes) {
    struct Case {
        unsigned int failure;
        bool logged;
        std::vector<std::string> left;  // children of the list afterwards
    };
    // In each row d0 is deleted first and d1 then gives the failure, so d0 is never left and d2
    // always is, because the walk stops before it. What differs is whether d1 itself survives and
    // whether the failure is logged.
    const Case cases[] = {
        {ERR_PERMISSION, true, {"keep", "d1", "d2"}},
        {ERR_UNSUPPORTED, false, {"keep", "d1", "d2"}},
        {ERR_RES_NOT_CLOSED, false, {"keep", "d1", "d2"}},
        {ERR_RES_NOT_IN_TREE, false, {"keep", "d1", "d2"}},
        // Reported but done: the node is gone and destroyed, and the walk still ends.
        {ERR_TIMEOUT, false, {"keep", "d2"}},
        {ERR_BAD_DATA, false, {"keep", "d2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // A run deletes nodes, so each row needs a tree of its own.
        FakeTree fresh;
        FakeNode* l = fresh.add(&fresh.root(), Entry("list"));
        std::vector<std::string> gone;
        for (const char* name : {"d0", "keep", "d1", "d2"}) {
            FakeNode* node = fresh.add(l, std::string(name) == "keep" ? Entry(name) : Index(name));
            if (std::string(name) != "keep") {
                node->attr = CResource::RES_ATTR_OWNER_DELETE;
                node->deleted = &gone;
            }
        }
        FakeNode* failing = l->child("d1");
        failing->deleteResult = c.failure;
        // Drops what earlier rows logged, so that the first text is the one of this row.
        log.clear();
        char expected[512];
        // Put together before the call, because some rows destroy the failing node and its address
        // should not be used after that. The tree is cast to its base first, since the message is
        // expected to carry the address of the CResourceTree part.
        std::snprintf(expected, sizeof expected,
                      "1:virtual ULONG VREX::CResourceTree::DeleteInstances(VREX::CResource *, const "
                      "CResource::USER_IDENT_T *)[%p](): Failed to delete node, dangling pointer? 0x%p, err=0x%x",
                      static_cast<void*>(static_cast<CResourceTree*>(&fresh)), static_cast<void*>(failing),
                      c.failure);

        EXPECT_EQ(fresh.DeleteInstances(l, nullptr), c.failure);
        EXPECT_EQ(ChildNames(*l), c.left);
        EXPECT_EQ(fresh.root().totalOpens(), 0u);  // the sibling opened ahead is closed too
        ASSERT_EQ(log.texts().size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(log.texts()[0], expected);
        }
    }
}

TEST(CResourceTree, IsPersistentToRootNeedsEveryNodeUpToTheRoot) {
    FakeTree tree;
    FakeNode* a = tree.add(&tree.root(), Entry("a"));
    FakeNode* b = tree.add(a, Value("b", 0));
    struct Case {
        bool root, a, b;
        unsigned int expected;
    };
    // Each of the last three rows takes the attribute from one node, so a check that skipped the
    // root, the middle node or the node itself would fail one of them. All three attributes are
    // set anew per row, so nothing carries over.
    const Case cases[] = {
        {true, true, true, 1}, {false, true, true, 0}, {true, false, true, 0}, {true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.root) + std::to_string(c.a) + std::to_string(c.b));
        tree.root().attr = c.root ? CResource::RES_ATTR_PERSISTENT : 0;
        a->attr = c.a ? CResource::RES_ATTR_PERSISTENT : 0;
        b->attr = c.b ? CResource::RES_ATTR_PERSISTENT : 0;
        EXPECT_EQ(tree.IsPersistentToRoot(b), c.expected);
        EXPECT_EQ(tree.root().totalOpens(), 0u);
    }
    // A null node counts as not persistent rather than as an error.
    EXPECT_EQ(tree.IsPersistentToRoot(nullptr), 0u);
}

TEST(CResourceTree, DumpWithABaseNodeIsUnsupportedInTheBase) {
    FakeTree tree;
    // Node, base node and file name are all given, so the refusal is not about a missing argument.
    EXPECT_EQ(tree.Dump(&tree.root(), &tree.root(), "out.rsc", nullptr, CResourceTree::PATH_TYPE_BASE,
                        nullptr, nullptr, CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_SKIP,
                        nullptr, CResourceTree::GID_FILTER_NONE, 0),
              ERR_UNSUPPORTED);
}

class GetHashFuncTest : public ::testing::Test {
protected:
    // Writes the content unchanged, as binary, because the place of the hash line is counted in
    // bytes from the end of the file. The path is widened character by character, which is right
    // only for plain ASCII paths.
    std::wstring Write(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return std::wstring(path.begin(), path.end());
    }
    // GetID hands out an array that the caller must free with delete[], so the text is copied
    // before that.
    static std::string Id(CHashFunc* hash) {
        char* id = nullptr;
        hash->GetID(&id);
        std::string text(id);
        delete[] id;
        return text;
    }
    quarn::testing::ScratchDirectory dir;
};

TEST_F(GetHashFuncTest, ChoosesTheHashNamedNearTheEndOfTheFile) {
    const std::string body = ".a.b i 1\n.a.c d 2.5\n.a.d a \"some longer text to push the file past thirty\"\n";
    struct Case {
        const char* name;
        std::string content;
        const char* id;  // null: no hash function
        bool crc32Default;
    };
    // A line such as "# CRC32 1a2b3c4d" with its line break takes 17 bytes, so at the end of a
    // file it starts well within the last 30. In early.rsc the same length comes before a body of
    // 75 bytes, so it starts 92 bytes from the end and is not seen. The short file shows that
    // fewer than 30 bytes in all are enough.
    const Case cases[] = {
        {"crc32.rsc", body + "# CRC32 1a2b3c4d\n", "CRC32", false},
        {"keyed.rsc", body + "# CRC03 1a2b3c4d\n", "CRC03", false},
        {"plain.rsc", body, "CRC32", true},
        {"short.rsc", "# CRC04 0\n", "CRC04", false},
        {"empty.rsc", "", "CRC32", true},
        {"unknown.rsc", body + "# CRC99 1a2b3c4d\n", nullptr, false},
        // The hash line must start within the first 29 of the last 30 bytes.
        {"early.rsc", "# CRC03 00000000\n" + body, "CRC32", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller owns the hash function. The temporary path string lives until the end of the
        // full expression, so its pointer stays valid during the call.
        std::unique_ptr<CHashFunc> hash(CResourceTree::GetHashFunc(Write(c.name, c.content).c_str()));
        // A file that names an unknown hash gives null, while one that names none gets CRC32, so a
        // caller can tell the two apart.
        if (c.id == nullptr) {
            EXPECT_EQ(hash, nullptr);
            continue;
        }
        ASSERT_NE(hash, nullptr);
        EXPECT_EQ(Id(hash.get()), c.id);
        if (c.crc32Default) {
            // The default is the standard CRC-32: the check value of "123456789" is 0xCBF43926.
            EXPECT_NE(dynamic_cast<VREX::CCrc32*>(hash.get()), nullptr);
            EXPECT_EQ(hash->Calc("123456789"), 0xCBF43926u);
        }
    }
}

TEST_F(GetHashFuncTest, GivesNullForAFileThatCannotBeOpened) {
    const std::string missing = dir / "missing.rsc";
    // A file that cannot be opened gives no hash function at all, unlike an empty file, which
    // opens and gets the default. A null path is answered in the same way.
    EXPECT_EQ(CResourceTree::GetHashFunc(std::wstring(missing.begin(), missing.end()).c_str()), nullptr);
    EXPECT_EQ(CResourceTree::GetHashFunc(nullptr), nullptr);
}

}  // namespace
