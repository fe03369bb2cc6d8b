/*
 * Checks how capability queries and configuration file loading behave with and without a local
 * resource tree. Tests fill a tree, install it as the supervisor's local tree through a scoped
 * guard, and then call the query or loading code, which finds the tree by itself. File loading
 * ends in the tree's Reload, which here parses two words, stores them and records the call, so
 * tests can check order and hash. The configuration folders, the loaded names and the initialised
 * flag are static, so they outlive a test, and some expectations depend on what ran earlier in the
 * process.
 */
#include "legacy/supervisor/CSystemCapability.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/ErrList.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "tests/legacy/resourcetree/PathTree.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace VREX {

// The configuration folders and the loaded names belong to the class, not to a configuration
// object: pointers to them are plain pointers.
struct CSystemConfigTestAccess {
    // For a non-static member, &CSystemConfig::member would have a pointer-to-member type, so
    // is_same_v would be false and the static_assert would stop the build.
    static constexpr bool kFoldersAndNamesAreStatic =
        std::is_same_v<decltype(&CSystemConfig::mConfigPaths), CFileList*> &&
        std::is_same_v<decltype(&CSystemConfig::mConcatConfName), CText*>;
};
static_assert(CSystemConfigTestAccess::kFoldersAndNamesAreStatic);

}  // namespace VREX

namespace {

using resourcetree_test::PathTree;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using VREX::CSupervisorTestAccess;
using VREX::CSystemCapability;
using VREX::CSystemConfig;
namespace fs = std::filesystem;

const CResourcePath kRoot(".");

// A tree whose reload reads "name revision" from the file into registry.caps.config.
class ConfigTree : public PathTree {
public:
    // The value nodes are made up front because a reload writes to these paths, and set() expects
    // each write to succeed.
    ConfigTree() {
        registry = Entry("registry");
        config = Entry("registry.caps.config");
        Value("registry.caps.config.name", CResourceValue(""));
        Value("registry.caps.config.revision", CResourceValue(""));
    }
    using PathTree::Reload;
    // Overrides one overload; the using declaration above keeps the base class's other Reload
    // overloads visible, which this one would otherwise hide.
    unsigned int Reload(VREX::CResource* node, const char* file, HASH_TYPE_T hash, const char*, INFO_TYPE_T,
                        const USER_IDENT_T*) override {
        // Recorded before the file is parsed, so a file that fails to load still shows up in the
        // list, as c.rsc does in the load order test. The entry is the bare file name and the hash
        // number, for example "a.rsc:4".
        reloads.push_back(fs::path(file).filename().string() + ":" + std::to_string(hash));
        // Files are reloaded at the registry branch, not at the config node whose values they
        // fill.
        EXPECT_EQ(node, registry);
        std::ifstream in(file);
        std::string name;
        std::string revision;
        // Both words must be present. A file holding just "broken" fails here, before either value
        // is written, so the tree keeps the pair from the previous file.
        if (!(in >> name >> revision)) {
            return ERR_BAD_DATA;
        }
        set("registry.caps.config.name", name);
        set("registry.caps.config.revision", revision);
        return ERR_OK;
    }
    void set(const std::string& path, const std::string& text) {
        EXPECT_EQ(Write(path, CResourceValue(text.c_str())), ERR_OK) << path;
    }

    CServerResource* registry = nullptr;
    CServerResource* config = nullptr;
    std::vector<std::string> reloads;
};

// Installs a tree as the supervisor's local tree for one test.
class InstalledTree {
public:
    // The swap returns the tree that was installed before, and the destructor puts it back even
    // when a failed assertion leaves the test early. Declare the tree before this guard: locals
    // are destroyed in reverse order, so the tree is then uninstalled before it dies.
    explicit InstalledTree(CServerResourceTree* tree) : mPrevious(CSupervisorTestAccess::swapLocalTree(tree)) {}
    ~InstalledTree() { CSupervisorTestAccess::swapLocalTree(mPrevious); }
    // A copy would restore the previous tree a second time, possibly over a tree installed since.
    InstalledTree(const InstalledTree&) = delete;
    InstalledTree& operator=(const InstalledTree&) = delete;

private:
    CServerResourceTree* mPrevious;
};

TEST(SystemCapabilityWithoutTree, EveryCapabilityExistsAndNothingElseIsSupported) {
    CSystemCapability caps;
    // Without a tree the existence query answers yes, while reading or adding a value is refused.
    EXPECT_TRUE(caps.CapabilityExist("image.sysimg.gps", CSystemCapability::TREE_ACCESS_LOCAL, kRoot));
    EXPECT_TRUE(caps.CapabilityExist("anything.at.all", CSystemCapability::TREE_ACCESS_GLOBAL, kRoot));
    // 42 is a marker: finding it unchanged after the failed read shows that the output argument is
    // left alone on error.
    CResourceValue value(42);
    EXPECT_EQ(caps.GetCapabilityValue("image.services.store.incompatible.level", value,
                                      CSystemCapability::TREE_ACCESS_LOCAL, kRoot),
              ERR_UNSUPPORTED);
    EXPECT_EQ(value.GetInt(), 42);
    EXPECT_EQ(caps.GetConfigValue("a.b", value, CSystemCapability::TREE_ACCESS_LOCAL, kRoot), ERR_UNSUPPORTED);
    EXPECT_EQ(caps.AddHwCapability("system.externalSensors", true), ERR_UNSUPPORTED);
    EXPECT_EQ(caps.AddHwCapabilityValue("system.externalSensors.maxCount", CResourceValue(2)), ERR_UNSUPPORTED);
    CSystemConfig config;
    EXPECT_EQ(config.AddConfig("image.sysimg.gps", false), ERR_UNSUPPORTED);
    EXPECT_EQ(config.AddConfigValue("image.sysimg.gps.maxCount", CResourceValue(1)), ERR_UNSUPPORTED);
    // The error is reported to the first caller in the process, so this expectation fails if
    // anything ran Init earlier.
    EXPECT_EQ(caps.Init(), ERR_UNSUPPORTED);
    EXPECT_EQ(caps.Init(), ERR_OK);  // once per process, not retried
}

TEST(SystemCapabilityWithoutTree, LoadingAFileNeedsATreeAndKeepsTheFile) {
    quarn::testing::ScratchDirectory scratch;
    const std::string file = scratch / "caps.rsc";
    std::ofstream(file) << "name 1\n";
    // With no tree the file was never tried, so it stays on disk. This differs from a file that a
    // tree rejected, which is removed.
    EXPECT_EQ(CSystemConfig().LoadFile(file.c_str(), nullptr), ERR_UNSUPPORTED);
    EXPECT_TRUE(fs::exists(file));
    // No file or folder at all is bad input, not something to dereference.
    EXPECT_EQ(CSystemConfig().LoadFile(nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_EQ(CSystemConfig().ReadFiles(nullptr, nullptr), ERR_BAD_DATA);
}

// A capability node below a branch: with an "enabled" child of the given value, or without one.
enum class Flag { none, enabled, disabled, missing };

// Flag::none adds no node at all, while Flag::missing adds the node without its "enabled" child.
// The ASSERT macros return from this helper only; the calling test carries on after a failure.
void addCapability(PathTree& tree, const std::string& branch, Flag flag) {
    if (flag == Flag::none) {
        return;
    }
    ASSERT_NE(tree.Entry(branch + ".image.sysimg.alarms"), nullptr);
    if (flag != Flag::missing) {
        ASSERT_NE(tree.Value(branch + ".image.sysimg.alarms.enabled", CResourceValue(flag == Flag::enabled)), nullptr);
    }
}

TEST(SystemCapabilityWithTree, HardwareAndConfigurationDecideTogether) {
    struct Case {
        Flag hw;
        Flag config;
        bool exists;
    };
    // The rows follow one rule: the capability exists when at least one side is enabled and
    // neither is disabled. A node without the "enabled" child counts like no node, so missing with
    // none gives false and missing with enabled gives true.
    const Case cases[] = {
        {Flag::none, Flag::none, false},         {Flag::enabled, Flag::none, true},
        {Flag::disabled, Flag::none, false},     {Flag::none, Flag::enabled, true},
        {Flag::none, Flag::disabled, false},     {Flag::enabled, Flag::disabled, false},
        {Flag::disabled, Flag::enabled, false},  {Flag::enabled, Flag::enabled, true},
        {Flag::missing, Flag::none, false},      {Flag::missing, Flag::enabled, true},
        {Flag::enabled, Flag::missing, true},    {Flag::none, Flag::missing, false},
    };
    for (const Case& c : cases) {
        // The trace prints the enumerators as numbers in declaration order, so "hw 2 config 1" is
        // hardware disabled with configuration enabled.
        SCOPED_TRACE("hw " + std::to_string(static_cast<int>(c.hw)) + " config " +
                     std::to_string(static_cast<int>(c.config)));
        // A new tree for each case keeps nodes of one row from leaking into the next.
        PathTree tree;
        tree.Entry("caps.hw");
        tree.Entry("caps.config");
        addCapability(tree, ".caps.hw", c.hw);
        addCapability(tree, ".caps.config", c.config);
        InstalledTree installed(&tree);
        EXPECT_EQ(CSystemCapability().CapabilityExist("image.sysimg.alarms", CSystemCapability::TREE_ACCESS_LOCAL,
                                                      kRoot),
                  c.exists);
        // The global tree is another tree: without one, everything exists there.
        EXPECT_TRUE(CSystemCapability().CapabilityExist("image.sysimg.alarms", CSystemCapability::TREE_ACCESS_GLOBAL,
                                                        kRoot));
        EXPECT_EQ(tree.OpensBelowRoot(), 0u);
    }
}

TEST(SystemCapabilityWithTree, ValuesAreReadBelowConfigurationAndSwitchedByHardware) {
    PathTree tree;
    tree.Entry("base.caps.hw");
    tree.Entry("base.caps.config");
    addCapability(tree, ".base.caps.config", Flag::enabled);
    tree.Value(".base.caps.config.image.sysimg.alarms.maxCount", CResourceValue(3));
    InstalledTree installed(&tree);
    CSystemCapability query;
    // The base path is put in front of the caps branches, so the value is read at
    // .base.caps.config.image.sysimg.alarms.maxCount.
    const CResourcePath basePath(".base");

    CResourceValue value;
    EXPECT_EQ(query.GetCapabilityValue("image.sysimg.alarms.maxCount", value, CSystemCapability::TREE_ACCESS_LOCAL,
                                       basePath),
              ERR_OK);
    EXPECT_EQ(value.GetInt(), 3);
    EXPECT_EQ(query.GetConfigValue("image.sysimg.alarms.maxCount", value, CSystemCapability::TREE_ACCESS_LOCAL,
                                   basePath),
              ERR_OK);
    // The capability is there and enabled but has no such value, so the test asks for some error
    // without fixing which. The gps query below names a capability with no node at all, and there
    // the code must be ERR_UNSUPPORTED_FEATURE.
    EXPECT_NE(query.GetCapabilityValue("image.sysimg.alarms.minCount", value, CSystemCapability::TREE_ACCESS_LOCAL,
                                       basePath),
              ERR_OK);
    EXPECT_EQ(query.GetCapabilityValue("image.sysimg.gps.maxCount", value, CSystemCapability::TREE_ACCESS_LOCAL,
                                       basePath),
              ERR_UNSUPPORTED_FEATURE);

    // A hardware node of the same path reading 0 switches the value off.
    addCapability(tree, ".base.caps.hw", Flag::enabled);
    // The hardware capability itself was just enabled, so it is this 0 that refuses the value,
    // although configuration still holds 3.
    tree.Value(".base.caps.hw.image.sysimg.alarms.maxCount", CResourceValue(0));
    // 9 differs from both the configured 3 and the hardware 0, so a refused read that wrote either
    // one would show.
    value = 9;
    EXPECT_EQ(query.GetCapabilityValue("image.sysimg.alarms.maxCount", value, CSystemCapability::TREE_ACCESS_LOCAL,
                                       basePath),
              ERR_UNSUPPORTED_FEATURE);
    EXPECT_EQ(value.GetInt(), 9);
    EXPECT_EQ(tree.OpensBelowRoot(), 0u);
}

TEST(SystemConfigFiles, FilesLoadInNameOrderAndAreConsumed) {
    quarn::testing::ScratchDirectory scratch;
    const fs::path folder = fs::path(scratch.path()) / "work" / "conf";
    // The subfolder keeps the folder from becoming empty, so it survives once the files are gone.
    fs::create_directories(folder / "keep");
    // Written in the order b, a, c so that loading in creation order would not pass for loading by
    // name.
    std::ofstream(folder / "b.rsc") << "N2 R2\n";
    std::ofstream(folder / "a.rsc") << "N1 R1\n";
    std::ofstream(folder / "c.rsc") << "broken\n";
    ConfigTree tree;
    InstalledTree installed(&tree);
    // The names are static and grow with each successful load, so the expected text must start
    // from what earlier tests left.
    const std::string before = CSystemConfig::GetConcatConfName().AsChar();

    EXPECT_EQ(CSystemConfig().ReadFiles(folder.c_str(), "CRC04"), ERR_BAD_DATA);  // the last file failed
    EXPECT_EQ(tree.reloads, (std::vector<std::string>{"a.rsc:4", "b.rsc:4", "c.rsc:4"}));
    // Each loaded file adds "name revision", joined by " + ". After an earlier "N R" the result is
    // "N R + N1 R1 + N2 R2"; the broken file adds nothing.
    EXPECT_STREQ(CSystemConfig::GetConcatConfName().AsChar(),
                 ((before.empty() ? "" : before + " + ") + "N1 R1 + N2 R2").c_str());
    // Every file is gone; the folder stays while it still holds something.
    EXPECT_FALSE(fs::exists(folder / "a.rsc"));
    // This file failed to load and is removed all the same.
    EXPECT_FALSE(fs::exists(folder / "c.rsc"));
    EXPECT_TRUE(fs::exists(folder / "keep"));
    EXPECT_EQ(tree.OpensBelowRoot(), 0u);
}

TEST(SystemConfigFiles, EmptiedFoldersAreRemovedUpToTheConfigurationFolderOnly) {
    quarn::testing::ScratchDirectory scratch;
    const fs::path parent = fs::path(scratch.path()) / "work";
    const fs::path folder = parent / "conf";
    fs::create_directories(folder);
    std::ofstream(folder / "a.rsc") << "N1 R1\n";
    ConfigTree tree;
    InstalledTree installed(&tree);
    // The trailing slash must not make the loader mistake the parent for the configuration folder.
    EXPECT_EQ(CSystemConfig().ReadFiles((folder.string() + "/").c_str(), nullptr), ERR_OK);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(parent));  // empty now, but above the configuration folder

    // A file loaded on its own takes no folder with it.
    fs::create_directories(parent / "x");
    std::ofstream(parent / "x" / "y.rsc") << "N R\n";
    EXPECT_EQ(CSystemConfig().LoadFile((parent / "x" / "y.rsc").c_str(), nullptr), ERR_OK);
    EXPECT_FALSE(fs::exists(parent / "x" / "y.rsc"));
    EXPECT_TRUE(fs::exists(parent / "x"));
}

TEST(SystemConfigFiles, TheExtraTextChoosesTheDemandedHash) {
    struct Case {
        const char* extra;
        int hash;
    };
    // The markers are found anywhere in the text, and null gives 2. With several present, position
    // does not decide: CRC01 beats the CRC04 before it, and CRC03 beats the CRC04 after it.
    const Case cases[] = {{nullptr, 2}, {"", 2}, {"CRC01", 2}, {"x CRC03", 3}, {"CRC04", 4}, {"CRC04 CRC01", 2},
                          {"CRC03 CRC04", 3}};
    quarn::testing::ScratchDirectory scratch;
    ConfigTree tree;
    InstalledTree installed(&tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra != nullptr ? c.extra : "null");
        const std::string file = scratch / "f.rsc";
        // Written anew in each round, because a successful load removes the file.
        std::ofstream(file) << "N R\n";
        tree.reloads.clear();
        EXPECT_EQ(CSystemConfig().LoadFile(file.c_str(), c.extra), ERR_OK);
        EXPECT_EQ(tree.reloads, std::vector<std::string>{"f.rsc:" + std::to_string(c.hash)});
    }
}

TEST(SystemConfigFiles, InitLoadsEveryFolderOnceWhenTheRegistryBranchExists) {
    quarn::testing::ScratchDirectory scratch;
    // This success does not count as the one initialisation: after a folder is added, the next
    // call does real checks and fails. It also relies on no earlier test having added a folder.
    EXPECT_EQ(CSystemConfig().Init(), ERR_OK);  // no folder added
    const fs::path folder = fs::path(scratch.path()) / "conf";
    fs::create_directories(folder);
    std::ofstream(folder / "a.rsc") << "N1 R1\n";
    CSystemConfig::AddPath(folder.c_str(), "CRC03");
    EXPECT_EQ(CSystemConfig().Init(), ERR_UNINITIALIZED);  // no tree
    PathTree bare;
    {
        InstalledTree installed(&bare);
        // A tree without a registry branch gives the same error as no tree, and neither failure is
        // final, since the later call with a full tree still loads the file.
        EXPECT_EQ(CSystemConfig().Init(), ERR_UNINITIALIZED);
    }
    ConfigTree tree;
    InstalledTree installed(&tree);
    // This tree has no "caps" branch to publish the loaded names in; the files are loaded all the same.
    EXPECT_NE(CSystemConfig().Init(), ERR_OK);
    EXPECT_EQ(tree.reloads, std::vector<std::string>{"a.rsc:3"});
    EXPECT_EQ(tree.config->GetAttr(), VREX::CResource::RES_ATTR_OWNER_GET);  // read-only once loaded
    // The flag is set although Init returned an error, so the next call returns ERR_OK without
    // another reload.
    EXPECT_TRUE(CSystemConfig::mbInitialized.load());
    EXPECT_EQ(CSystemConfig().Init(), ERR_OK);
    EXPECT_EQ(tree.reloads.size(), 1u);
}

}  // namespace
