// The supervisor's building blocks: its factory, its nodes, the init libraries, the
// application container, and capability registration in a real tree.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CFMQServerTask.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/CShadowResource.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CDLLContainer.h"
#include "legacy/supervisor/CInitLibs.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/supervisor/SupvResources.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

using namespace startuptest;
using VREX::CLibContainer;

// These tests check the supervisor's components one at a time. The simpler ones need no resource
// tree or build a bare CServerResourceTree of their own; the others start the process-wide
// supervisor through InitRoot or StandaloneInit and then inspect its local tree by path.
// Everything below that start shares static state, so order matters: resource files and items must
// be in place before the start, and CSystemConfig accepts registrations only once its initialized
// flag is set and a local tree exists. Several checks look for what must not have happened, such
// as a node that was not created or a value that was not replaced.
class SupvComponentsTest : public StartupTest {};

// A plug-in's factory is called through the first slot of its virtual table.
TEST(SupvFactorySlots, CreateTakesTheFirstSlot) {
    // Adding a virtual member ahead of Create, a destructor included, would shift its slot and
    // make this fail.
    EXPECT_EQ(quarn::test::virtualSlot(&VREX::CSupvFactory::Create), 0);
}

TEST_F(SupvComponentsTest, TheFactoryMakesItsClassesByExactName) {
    struct Case {
        const char* name;
        // A null type means that the factory must return null for the name.
        const std::type_info* type;
    };
    // "csystemconfig" differs from an accepted name only in case, so the match has to be
    // case-sensitive. The null name must give null as well.
    const Case cases[] = {{"CLibActivateServerResourceCache", &typeid(VREX::CLibActivateServerResourceCache)},
                          {"CSystemConfig", &typeid(VREX::CSystemConfig)},
                          {"CLibInitRandomizer", &typeid(VREX::CLibInitRandomizer)},
                          {"CLibInitPublicTree", &typeid(VREX::CLibInitPublicTree)},
                          {"CLibChRootTree", &typeid(VREX::CLibChRootTree)},
                          {"CFMQServerTask", &typeid(VREX::CFMQServerTask)},
                          {"CLibDebugTree", nullptr},
                          {"csystemconfig", nullptr},
                          {nullptr, nullptr}};
    VREX::CSupvFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        std::unique_ptr<CLibContainer> made(factory.Create(c.name));
        if (c.type == nullptr) {
            EXPECT_EQ(made, nullptr);
        } else {
            // This has to stop the test, because typeid on a dereferenced null pointer throws
            // std::bad_typeid.
            ASSERT_NE(made, nullptr);
            // typeid on the object gives its dynamic type, so a class merely derived from the
            // expected one would fail too.
            EXPECT_EQ(typeid(*made), *c.type);
        }
    }
}

// The priority is a 32-bit word: the member of that form exists.
[[maybe_unused]] constexpr unsigned (VREX::CAppContainer::*kInitWithPriority)(const char*, const char*, unsigned) =
    &VREX::CAppContainer::Init;

TEST_F(SupvComponentsTest, AnApplicationKeepsItsPriorityAndRunsNothingMissing) {
    // A non-zero priority is kept as 255 minus the given one: 10 becomes 245 and 254 becomes 1.
    // Zero is the exception and stays 0, so 0 and 255 end up the same.
    const struct {
        unsigned given;
        unsigned kept;
    } priorities[] = {{0, 0}, {1, 254}, {10, 245}, {254, 1}, {255, 0}};
    for (const auto& p : priorities) {
        VREX::CAppContainer app;
        // Init succeeds although the path does not exist; a missing program only shows when Start
        // is called, as checked below.
        ASSERT_EQ(app.Init("/nowhere/program", "a  b", p.given), ERR_OK);
        EXPECT_EQ(app.GetPriority(), p.kept) << p.given;
        // The argument text is kept as one string, with both spaces, rather than split or
        // normalized.
        EXPECT_EQ(app.GetArguments(), L"a  b");
    }
    VREX::CAppContainer missing;
    missing.Init((HelperDir() + "/no-such-program").c_str(), nullptr, 0);
    EXPECT_EQ(missing.Start(), ERR_CANT_READ_FILE);
    EXPECT_EQ(missing.GetProcessId(), 0);
    // A readable file in a code folder that is no program: the failure is reported, not a child.
    VREX::SupervisorSettings settings = CSupervisor::GetSettings();
    // The folder is appended to a copy of the current settings, so the other fields and folders
    // survive when the whole set is written back.
    settings.codeFolders.push_back(Tmp().string());
    CSupervisor::SetSettings(settings);
    const fs::path notAProgram = Tmp() / "not-a-program";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // Start looks at it. The mode set next grants reading but no execution.
    std::ofstream(notAProgram) << "plain text\n";
    ::chmod(notAProgram.c_str(), 0644);
    VREX::CAppContainer notRunnable;
    notRunnable.Init(notAProgram.c_str(), nullptr, 0);
    // This differs from the missing file above, which gives ERR_CANT_READ_FILE; in both cases the
    // process id stays 0.
    EXPECT_EQ(notRunnable.Start(), ERR_EXECUTION_FAILED);
    EXPECT_EQ(notRunnable.GetProcessId(), 0);
    VREX::CAppContainer longArguments;
    // The 300 characters are cut to kMaxArguments rather than dropped. The temporary string is
    // gone after this statement, so the size check reads the container's own copy.
    longArguments.Init("/nowhere/program", std::string(300, 'x').c_str(), 0);
    EXPECT_EQ(longArguments.GetArguments().size(), VREX::CAppContainer::kMaxArguments);
}

TEST_F(SupvComponentsTest, NewListInstancesGetTheirChildren) {
    // Declared before the node handles, so it is destroyed after them.
    VREX::CServerResourceTree tree(nullptr);
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = tree.OpenRoot();
        auto* root_ = static_cast<VREX::CServerResource*>(root.get());
        // The new nodes are handed to the tree; the test keeps no pointer and never deletes them.
        ASSERT_EQ(root_->AddChild(new VREX::CResSupvListInsertItem("insert"), nullptr), ERR_OK);
        ASSERT_EQ(root_->AddChild(new VREX::CResSupvPublicResource("resources"), nullptr), ERR_OK);
    }
    VREX::supervisor_detail::OpenNode insert;
    ASSERT_EQ(tree.OpenResource(CResourcePath("insert"), insert.out(), nullptr), ERR_OK);
    VREX::supervisor_detail::OpenNode item;
    ASSERT_EQ(insert.get()->Create(item.out(), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    // The dotted names reach one level deeper, so the new item must also come with a "before" node
    // that has children of its own.
    for (const char* child : {"type", "name", "action", "param1", "before.name", "before.action", "before.param1"}) {
        SCOPED_TRACE(child);
        VREX::supervisor_detail::OpenNode node;
        // The path is resolved from the new item, not from the root.
        ASSERT_EQ(tree.OpenResource(item.get(), CResourcePath(child), node.out(), nullptr), ERR_OK);
        CResourceValue value;
        node.get()->Get(value, nullptr);
        EXPECT_EQ(value.Type(), CResourceValue::VALUE_TYPE_ASCII);
        EXPECT_STREQ(value.GetAscii(), "");
    }
    VREX::supervisor_detail::OpenNode resources;
    ASSERT_EQ(tree.OpenResource(CResourcePath("resources"), resources.out(), nullptr), ERR_OK);
    VREX::supervisor_detail::OpenNode published;
    // A new public resource starts with the type "entry", unlike the list item above, whose type
    // has no preset text.
    ASSERT_EQ(resources.get()->Create(published.out(), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResourceValue type;
    VREX::supervisor_detail::OpenNode typeNode;
    ASSERT_EQ(tree.OpenResource(published.get(), CResourcePath("type"), typeNode.out(), nullptr), ERR_OK);
    typeNode.get()->Get(type, nullptr);
    EXPECT_STREQ(type.GetAscii(), "entry");
}

TEST_F(SupvComponentsTest, APluginContainerFindsWhatItsLibraryExports) {
    CText path(PluginLibrary().c_str());
    VREX::CDLLContainer dll(FLoadLibrary(path.AsWChar()));
    ASSERT_NE(dll.GetLibrary(), nullptr);
    EXPECT_NE(dll.GetFunction("InitDLL"), nullptr);
    // Cleared so that the ENOENT below must come from the failed lookup and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(dll.GetFunction("NoSuchFunction"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A null library gives EINVAL, which also tells it apart from the ENOENT still left by the
    // lookup before.
    EXPECT_EQ(FGetProcAddress(nullptr, "InitDLL"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(VREX::CDLLContainer().GetFunction("InitDLL"), nullptr);
}

TEST_F(SupvComponentsTest, TheDumpFolderIsTheNewestOfAllDefaultEntries) {
    CText found;
    EXPECT_EQ(CSupervisor().FindDumpDir(found), ERR_FILE_NOT_FOUND);
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* name;
        // Of the names that match, default_c is the newest at 10 seconds. default_cc, at 0
        // seconds, would win if age alone decided, so it proves the name filter.
        int ageSeconds;
    } entries[] = {{"default_a", 300}, {"default_b", 200}, {"default_c", 10}, {"default_cc", 0}};
    for (const auto& entry : entries) {
        MakeFolders(System() / entry.name);
        // Set after the folder is made, since creating it stamps it with the current time.
        fs::last_write_time(System() / entry.name, now - std::chrono::seconds(entry.ageSeconds));
    }
    ASSERT_EQ(CSupervisor().FindDumpDir(found), ERR_OK);
    EXPECT_EQ(std::string(found.AsChar()), (System() / "default_c").string());  // "default_cc" does not match
}

TEST_F(SupvComponentsTest, TheRandomizerNeedsATree) {
    init_genrand(42);
    const unsigned long expected = genrand_int32();
    // Seeding again rewinds the generator to just before the expected number. If Init drew a
    // number or reseeded before failing, the next draw would differ.
    init_genrand(42);
    EXPECT_EQ(VREX::CLibInitRandomizer().Init(), ERR_BAD_DATA);
    EXPECT_EQ(genrand_int32(), expected);  // the generator stays as it was
}

// Published nodes: a shadow of each configured source, by type; a target whose parent is
// missing is skipped.
TEST_F(SupvComponentsTest, ThePublicTreeMirrorsItsConfiguredSources) {
    // Entries 0 and 1 mirror the same source under two types, entry 2 has a target below a parent
    // that does not exist, and entry 3 has neither type nor source and becomes a plain folder.
    // Targets are relative to "public".
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "public.rsc",
             ".appl entry\r\n.appl.public entry\r\n.appl.public.active bool true\r\n"
             ".appl.public.resources entry\r\n"
             ".appl.public.resources.0 index\r\n.appl.public.resources.0.type text \"int32\"\r\n"
             ".appl.public.resources.0.source text \"appl.src\"\r\n.appl.public.resources.0.target text \"n\"\r\n"
             ".appl.public.resources.1 index\r\n.appl.public.resources.1.type text \"bool\"\r\n"
             ".appl.public.resources.1.source text \"appl.src\"\r\n.appl.public.resources.1.target text \"b\"\r\n"
             ".appl.public.resources.2 index\r\n.appl.public.resources.2.type text \"int32\"\r\n"
             ".appl.public.resources.2.source text \"appl.src\"\r\n"
             ".appl.public.resources.2.target text \"missing.x\"\r\n"
             ".appl.public.resources.3 index\r\n.appl.public.resources.3.target text \"folder\"\r\n");
    // The row of nulls ends the table, as no count is passed along.
    VREX::SupvItem items[] = {{"LIB", "CLibInitPublicTree", "INIT", "public", 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    {
        VREX::supervisor_detail::OpenNode appl;
        ASSERT_EQ(CSupervisor().GetLocalResourceTree()->OpenResource(CResourcePath("appl"), appl.out(), nullptr),
                  ERR_OK);
        // The source is added only after StandaloneInit has returned, so a mirror must be able to
        // find it later than the set-up of the public tree.
        ASSERT_EQ(static_cast<VREX::CServerResource*>(appl.get())
                      ->AddChild(new VREX::CServerResource("src", CResourceValue(5), 0x80000333u), nullptr),
                  ERR_OK);
    }
    EXPECT_EQ(Node("public.n").GetInt(), 5);
    {
        VREX::supervisor_detail::OpenNode mirrored;
        ASSERT_EQ(CSupervisor().GetLocalResourceTree()->OpenResource(CResourcePath("public.b"), mirrored.out(), nullptr),
                  ERR_OK);
        // The type comes from the configured entry, not from the source, which holds the integer
        // 5.
        EXPECT_EQ(mirrored.get()->ValueType(), CResourceValue::VALUE_TYPE_BOOL);
    }
    // The missing parent is not created on the way, and the skipped entry did not make
    // StandaloneInit fail.
    EXPECT_FALSE(HasNode("public.missing"));
    EXPECT_TRUE(HasNode("public.folder"));
    ASSERT_EQ(WriteNode("public.n", CResourceValue(7)), ERR_OK);  // a write reaches the source
    EXPECT_EQ(Node("appl.src").GetInt(), 7);
}

// Returns 0 when the node cannot be opened, so a caller that must tell a missing node from one
// without attributes has to check that separately.
unsigned NodeAttr(const char* path) {
    VREX::supervisor_detail::OpenNode node;
    if (CSupervisor().GetLocalResourceTree()->OpenResource(CResourcePath(path), node.out(), nullptr) != ERR_OK)
        return 0;
    return node.get()->GetAttr();
}

// Assigns the whole attribute word of this node alone. To add one flag, pass the present
// attributes with the flag set, or the others are lost.
unsigned SetNodeAttr(const char* path, unsigned attr) {
    VREX::supervisor_detail::OpenNode node;
    const unsigned opened = CSupervisor().GetLocalResourceTree()->OpenResource(CResourcePath(path), node.out(), nullptr);
    if (opened != ERR_OK)
        return opened;
    return node.get()->SetAttr(attr, VREX::CResource::RES_NOT_RECURSIVE, VREX::CResource::RES_OP_ASSIGN, nullptr);
}

// Capabilities registered in the supervisor's tree: a registration never overrides a flag set
// before, and a value needs its capability.
TEST_F(SupvComponentsTest, RegistrationsKeepWhatWasSetBefore) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    VREX::CSystemCapability caps;
    VREX::CSystemConfig config;
    EXPECT_EQ(config.AddConfig(CResourcePath("image.gps"), true), ERR_UNSUPPORTED);  // configuration not loaded
    // Set by hand in place of loading a configuration; the refusal just above needs it still
    // false.
    VREX::CSystemConfig::mbInitialized.store(true);
    EXPECT_EQ(caps.AddHwCapability(CResourcePath("image.gps"), true), ERR_OK);
    EXPECT_EQ(config.AddConfig(CResourcePath("image.gps"), false), ERR_OK);
    // ERR_OK here does not mean that the flag was written.
    EXPECT_EQ(config.AddConfig(CResourcePath("image.gps"), true), ERR_OK);  // keeps false
    // The hardware flag is true but the configuration flag is false, and the configuration
    // decides. For "image.alarms" below only the hardware flag exists, and that one counts.
    EXPECT_FALSE(caps.CapabilityExist(CResourcePath("image.gps"), VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                      CResourcePath(".")));
    EXPECT_EQ(caps.AddHwCapability(CResourcePath("image.alarms"), true), ERR_OK);
    EXPECT_TRUE(caps.CapabilityExist(CResourcePath("image.alarms"), VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                     CResourcePath(".")));
    EXPECT_EQ(config.AddConfigValue(CResourcePath("image.alarms.maxCount"), CResourceValue(3)), ERR_OK);
    // A value without its capability is skipped with ERR_OK, and no levels are created for it.
    EXPECT_EQ(config.AddConfigValue(CResourcePath("never.registered.maxCount"), CResourceValue(3)), ERR_OK);
    EXPECT_FALSE(HasNode("caps.config.never"));
    // The configuration branch has no "image.alarms" capability: absent there, so the value is
    // not added either; the hardware one holds values of its own.
    EXPECT_EQ(caps.AddHwCapabilityValue(CResourcePath("image.alarms.maxCount"), CResourceValue(4)), ERR_OK);
    CResourceValue value;
    // The lookup does not fall back to the hardware value 4, although CapabilityExist did accept
    // the hardware flag for the same capability.
    EXPECT_EQ(caps.GetCapabilityValue(CResourcePath("image.alarms.maxCount"), value,
                                      VREX::CSystemCapability::TREE_ACCESS_LOCAL, CResourcePath(".")),
              ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(Node("caps.hw.image.alarms.maxCount").GetInt(), 4);

    // A configuration value already there keeps its value and is made read-only again.
    EXPECT_EQ(config.AddConfigValue(CResourcePath("image.gps.maxCount"), CResourceValue(1)), ERR_OK);
    const unsigned readOnly = NodeAttr("caps.config.image.gps.maxCount");
    // With the write flag granted, the node itself no longer blocks a change, so the kept value 1
    // shows that the registration leaves existing values alone.
    ASSERT_EQ(SetNodeAttr("caps.config.image.gps.maxCount", readOnly | VREX::CResource::RES_ATTR_OWNER_SET), ERR_OK);
    // Unlike AddConfig, which answers ERR_OK for an existing flag, this reports an existing value
    // as an error.
    EXPECT_NE(config.AddConfigValue(CResourcePath("image.gps.maxCount"), CResourceValue(2)), ERR_OK);
    EXPECT_EQ(Node("caps.config.image.gps.maxCount").GetInt(), 1);
    EXPECT_EQ(NodeAttr("caps.config.image.gps.maxCount"), readOnly);

    // Without a tree a registration changes nothing and says so.
    VREX::CServerResourceTree* tree = VREX::CSupervisorTestAccess::swapLocalTree(nullptr);
    // The initialized flag is still true, so the refusal comes from the missing tree.
    EXPECT_EQ(config.AddConfig(CResourcePath("image.gps"), true), ERR_UNSUPPORTED);
    EXPECT_EQ(config.AddConfigValue(CResourcePath("image.gps.minCount"), CResourceValue(0)), ERR_UNSUPPORTED);
    // The checks since the swap are EXPECTs, so a failed one still reaches this line; an ASSERT
    // would return and leave the supervisor without its tree.
    VREX::CSupervisorTestAccess::swapLocalTree(tree);
}

// Registrations of one new capability from several threads at once: a level that another thread
// added meanwhile is opened all the same, so no level is made below the wrong parent.
TEST_F(SupvComponentsTest, ConcurrentRegistrationsPlaceEveryLevelBelowItsParent) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    VREX::CSystemConfig::mbInitialized.store(true);
    constexpr int kRounds = 100;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A new top level for each round, so the threads compete to create it every time:
        // race0.cap0 to race0.cap3, then race1 and so on.
        const std::string top = "race" + std::to_string(round);
        std::atomic<int> ready{0};
        std::vector<std::future<unsigned>> added;
        for (int t = 0; t < kThreads; ++t) {
            // The async policy is essential: a deferred call would run inside get() and spin
            // forever waiting for the others. The index is captured by value because the loop
            // changes it.
            added.push_back(std::async(std::launch::async, [&, t] {
                ready.fetch_add(1);
                // A spin barrier: no thread registers until all four have arrived, which makes
                // their calls overlap.
                while (ready.load() < kThreads) {
                }
                return VREX::CSystemConfig().AddConfig(CResourcePath((top + ".cap" + std::to_string(t)).c_str()), true);
            }));
        }
        // get() waits for each thread, so the tree is checked only after all registrations are
        // done.
        for (auto& result : added)
            EXPECT_EQ(result.get(), ERR_OK);
        // A level made below the wrong parent would show up as caps.config.cap0 instead of
        // caps.config.race0.cap0.
        for (int t = 0; t < kThreads; ++t)
            ASSERT_FALSE(HasNode(("caps.config.cap" + std::to_string(t)).c_str())) << top;
    }
}

}  // namespace
