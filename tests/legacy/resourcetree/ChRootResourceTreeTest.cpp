// The chroot view: paths in and out of the view, building its root, the registry branch and
// the calls it passes on.

#include "legacy/resourcetree/ChRootResourceTree.h"

#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::ChRootResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using servertree_test::TestTree;

std::string PathOf(VREX::CResourceTree& tree, CResource* node) {
    CResourcePath path;
    EXPECT_EQ(tree.GetAbsolutePath(node, path, nullptr), ERR_OK);
    return path.AsChar();
}

bool Opens(VREX::CResourceTree& tree, const char* path) {
    CResource* node = nullptr;
    if (tree.OpenResource(path, &node, nullptr) != ERR_OK) {
        return false;
    }
    node->Close();
    return true;
}

// The path builder is a member of the view.
static_assert(std::is_same_v<decltype(&ChRootResourceTree::BuildPath),
                             unsigned int (ChRootResourceTree::*)(VREX::CServerResource*, const CResourcePath&)>);

TEST(ChRootResourceTree, BuildsItsRootBelowTheTreeAndTheRegistryOnce) {
    TestTree t;
    t.Entry(t.root(), "registry");
    {
        ChRootResourceTree view("lib", &t.tree);
        EXPECT_TRUE(Opens(t.tree, ".lib"));
        EXPECT_TRUE(Opens(t.tree, ".registry.lib"));
    }
    auto* a = t.Entry(t.root(), "a");
    t.Value(a, "keep", CResourceValue(1));
    ChRootResourceTree deeper("a.b", &t.tree);
    EXPECT_TRUE(Opens(t.tree, ".a.b"));
    EXPECT_TRUE(Opens(t.tree, ".a.keep"));  // the existing entry was walked into, not replaced
    EXPECT_TRUE(Opens(t.tree, ".registry.a.b"));
    ChRootResourceTree again("lib", &t.tree);
    CResource* lib = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".lib", &lib, nullptr), ERR_OK);
    EXPECT_EQ(lib->GetChildCount(), 0u);
    lib->Close();
}

TEST(ChRootResourceTree, MapsPathsInAndOut) {
    TestTree t;
    auto* registry = t.Entry(t.root(), "registry");
    auto* lib = t.Entry(t.root(), "lib");
    auto* x = t.Value(lib, "x", CResourceValue(3));
    auto* image = t.Entry(registry, "lib");
    auto* y = t.Value(t.Entry(image, "image"), "y", CResourceValue(4));
    t.Value(t.root(), "outside", CResourceValue(5));
    ChRootResourceTree view("lib", &t.tree);

    CResource* node = nullptr;
    ASSERT_EQ(view.OpenResource(".x", &node, nullptr), ERR_OK);
    EXPECT_EQ(node, x);
    EXPECT_EQ(PathOf(view, node), ".x");
    EXPECT_EQ(view.GetLevelsDown(node), 1u);
    node->Close();
    CResource* root = view.OpenRoot();
    ASSERT_EQ(root, lib);
    EXPECT_EQ(PathOf(view, root), ".");
    EXPECT_EQ(view.GetLevelsDown(root), 0u);
    root->Close();
    EXPECT_FALSE(Opens(view, ".outside"));  // .lib.outside

    // A path goes to the registry branch when its text and "registry" agree over the shorter
    // length: the registry's copy of the root, then the path without its first "registry".
    auto* registryReg = t.Value(image, "reg", CResourceValue(6));
    t.Value(lib, "reg", CResourceValue(7));
    auto* dotted = t.Value(t.Entry(lib, "registry"), "x", CResourceValue(8));
    auto* image2 = t.Value(image, "image2", CResourceValue(9));
    const struct {
        const char* path;
        CResource* node;
    } cases[] = {
        {"registry.image.y", y},        // .registry.lib.image.y
        {"reg", registryReg},           // .registry.lib.reg, not .lib.reg
        {"", image},                    // .registry.lib, not the view's root
        {"registryimage2", image2},     // .registry.lib.image2
        {".registry.x", dotted},        // .lib.registry.x: a leading dot keeps it below the root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(view.OpenResource(c.path, &node, nullptr), ERR_OK);
        EXPECT_EQ(node, c.node);
        node->Close();
    }
    // Out of the view, the root's names come out where they first stand as whole names: in the
    // registry's copy as well, and never from inside another name.
    EXPECT_EQ(PathOf(view, y), ".registry.image.y");
    EXPECT_EQ(PathOf(view, registryReg), ".registry.reg");
    EXPECT_EQ(PathOf(view, image), ".registry");  // the registry's copy of the root: no dot left over
    auto* regRoot = t.Entry(t.root(), "reg");
    ChRootResourceTree regView("reg", &t.tree);
    auto* registryCopyOfReg = t.Entry(registry, "reg");
    auto* z = t.Value(registryCopyOfReg, "z", CResourceValue(10));
    EXPECT_EQ(PathOf(regView, z), ".registry.z");  // not ".istry.reg.z"
    EXPECT_EQ(PathOf(regView, regRoot), ".");
    EXPECT_EQ(PathOf(regView, registryCopyOfReg), ".registry");
    ChRootResourceTree dottedView(".lib", &t.tree);
    EXPECT_EQ(PathOf(dottedView, x), ".x");
    EXPECT_EQ(PathOf(dottedView, y), ".registry.image.y");

    VREX::CResourceValueSet paths;
    paths.AddVal(CResourceValue(".x"));
    VREX::CResourceValueSet mapped;
    view.InsertRootPath(paths, mapped);
    CResourceValue* first = nullptr;
    ASSERT_EQ(mapped.GetValueByIndex(0, &first), ERR_OK);
    EXPECT_STREQ(first->GetAscii(), "lib.x");

    ChRootResourceTree whole(".", &t.tree);
    EXPECT_TRUE(Opens(whole, ".outside"));
    ASSERT_EQ(whole.OpenResource(".lib.x", &node, nullptr), ERR_OK);
    EXPECT_EQ(PathOf(whole, node), ".lib.x");
    EXPECT_EQ(whole.GetLevelsDown(node), 2u);
    node->Close();
}

// A tree that notes the paths it is asked to open.
class PathRecordingTree : public resourcetree_test::FakeTree {
public:
    using FakeTree::OpenResource;
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override {
        asked.emplace_back(path.AsChar());
        return FakeTree::OpenResource(path, node, ident);
    }
    std::vector<std::string> asked;
};

// The underlying tree receives the root path as given with the path appended: no leading dot
// is added, and the whole tree's view adds no name of its own.
TEST(ChRootResourceTree, TheUnderlyingTreeReceivesTheRootPathWithThePathAppended) {
    const struct {
        const char* root;
        const char* path;
        const char* asked;
    } cases[] = {
        {"lib", ".image.x", "lib.image.x"},
        {"lib", "image.x", "lib.image.x"},
        {"lib", "registry.image.x", "registry.lib.image.x"},
        {"lib", "", "registry.lib"},
        {".lib", ".image.x", ".lib.image.x"},
        {".", ".image.x", ".image.x"},
        {".", "registry.x", "registry.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " / " + c.path);
        PathRecordingTree tree;
        ChRootResourceTree view(c.root, &tree);
        CResource* node = nullptr;
        view.OpenResource(CResourcePath(c.path), &node, nullptr);
        EXPECT_EQ(tree.asked, std::vector<std::string>{c.asked});
    }
    PathRecordingTree tree;
    ChRootResourceTree view("lib", &tree);
    EXPECT_EQ(view.OpenRoot(), nullptr);
    EXPECT_EQ(tree.asked, std::vector<std::string>{"lib"});
}

// A reload into a node the view takes for the registry (its name without a leading dot agrees
// with "registry" over the shorter length, as the underlying root's "." does) goes into the
// registry's copy of the view's root, which is built when missing; any other node takes the
// text itself.
TEST(ChRootResourceTree, ReloadIntoTheRegistryGoesBelowItsCopyOfTheRoot) {
    servertree_test::AsUser as(0, 0);
    TestTree t;
    auto* registry = t.Entry(t.root(), "registry");
    auto* reg = t.Entry(t.root(), "reg");
    auto* other = t.Entry(t.root(), "other");
    ChRootResourceTree view("lib", &t.tree);
    quarn::testing::ScratchDirectory dir;
    const std::string file = dir / "v.rsc";
    std::ofstream(file, std::ios::binary) << ".v int32 5\r\n";
    const struct {
        CResource* node;
        const char* lands;
    } cases[] = {
        {registry, ".registry.lib.v"},
        {t.root(), ".lib.v"},
        {reg, ".reg.lib.v"},  // built on the way
        {other, ".other.v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lands);
        servertree_test::Opened opened(c.node);
        ASSERT_EQ(view.Reload(c.node, file.c_str(), VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                              VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
                  ERR_OK);
        EXPECT_TRUE(Opens(t.tree, c.lands));
    }
    EXPECT_FALSE(Opens(t.tree, ".v"));
    EXPECT_FALSE(Opens(t.tree, ".reg.v"));
}

// A narrow file name is UTF-8, as the tree's own reload reads it: a name with a character
// beyond ASCII names the same file through the view.
TEST(ChRootResourceTree, ReloadReadsANarrowFileNameAsUtf8) {
    servertree_test::AsUser as(0, 0);
    TestTree t;
    ChRootResourceTree view("lib", &t.tree);
    quarn::testing::ScratchDirectory dir;
    const std::string file = dir / "m\xc3\xbc\xe2\x82\xac.rsc";  // "mü€.rsc"
    std::ofstream(file, std::ios::binary) << ".v int32 5\r\n";
    CResource* lib = view.OpenRoot();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(view.Reload(lib, file.c_str(), VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                          VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    EXPECT_EQ(view.Reload(lib, file.c_str(), 0u, VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                          VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    lib->Close();
    EXPECT_TRUE(Opens(t.tree, ".lib.v"));
}

TEST(ChRootResourceTree, SubscriptionsLoseTheRestoreAddressAndAViewWithoutTreeFails) {
    TestTree t;
    ChRootResourceTree view("lib", &t.tree);
    servertree_test::UdpReceiver receiver;
    EXPECT_EQ(view.AddSubscr(0x20, CResource::UDP_FOREVER, receiver.address(), receiver.port(), 0, 0x0100007F,
                             nullptr),
              ERR_OK);
    // The record holds no restore address: no identity counts as the restore-point client.
    CResource::USER_IDENT_T ident{0, 0x0100007F};
    EXPECT_FALSE(t.tree.IsRestorePointIdent(&ident));
    EXPECT_EQ(view.RemoveSubscr(0x20, CResource::UDP_FOREVER, receiver.address(), receiver.port(), nullptr), ERR_OK);

    ChRootResourceTree orphan("lib", nullptr);
    CResource* node = nullptr;
    EXPECT_EQ(orphan.OpenResource(".x", &node, nullptr), ERR_UNINITIALIZED);
    EXPECT_EQ(orphan.OpenRoot(), nullptr);
    EXPECT_EQ(orphan.Authenticate("root", "x"), ERR_UNSUPPORTED);
}

}  // namespace
