// The supervisor's initialisations: the tree it builds and serves, the configuration, factory,
// defaults, journal and restore files it reads, and what it refuses.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CQueue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/ResText.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "legacy/supervisor/detail/TreeNodes.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using namespace startuptest;
using VREX::CLibContainer;
using VREX::CSupervisorTestAccess;

class SupervisorInitTest : public StartupTest {};

bool Listed(const char* task) {
    VREX::CTaskContainer* found = CSupervisor().GetTask(task);
    if (found != nullptr)
        found->Release();
    return found != nullptr;
}

unsigned short ListenerPort() {
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    if (listener == nullptr)
        return 0;
    const unsigned port = listener->GetPort();
    listener->Release();
    return static_cast<unsigned short>(port);
}

// The local address a listening socket of this port is bound to, from /proc/net/tcp ("" when
// none listens there).
std::string ListeningAddress(unsigned short port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            in_addr address{};
            address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
            return inet_ntoa(address);
        }
    }
    return "";
}

// Debug lines for one test; the supervisor's flag is process-wide.
struct DebugLines {
    DebugLines() { CSupervisor().SetDebug(true); }
    ~DebugLines() { CSupervisor().SetDebug(false); }
};

// The start line of a task names the id of its thread, as the thread records it.
std::string StartLine(const char* format, const char* task) {
    VREX::CTaskContainer* found = CSupervisor().GetTask(task);
    if (found == nullptr)
        return "(no task " + std::string(task) + ")";
    EXPECT_TRUE(quarn::testing::eventually([found] { return found->GetTid() != 0; }));
    char line[128];
    std::snprintf(line, sizeof line, format, static_cast<unsigned long>(found->GetTid()), 0u);
    found->Release();
    return line;
}

TEST_F(SupervisorInitTest, RootBuildsAndServesItsTreeOnLoopbackAndASecondInitChangesNothing) {
    const DebugLines debug;
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.GetState(), CSupervisor::INITIALIZED);
    for (const char* path : {"registry", "dump.commit", "appl.supv.stop", "appl.supv.resume", "appl.supv.exec",
                             "appl.supv.stopInitiated", "appl.journal.queueSize", "appl.restore.replay",
                             "appl.userAccount.users", "appl.startup.status.numItems", "caps.hw", "caps.config"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(HasNode(path));
    }
    EXPECT_STREQ(Node("appl.paths.system").GetAscii(), getSysPath());
    EXPECT_TRUE(supervisor.IsTcpServerAlive());
    EXPECT_TRUE(Listed("subscr_tmout"));
    EXPECT_TRUE(Listed("jourFFFF"));
    EXPECT_TRUE(Listed("restFFFF"));
    for (const std::string& line : {StartLine("started subscr tmout (0x%08lu) = 0x%x", "subscr_tmout"),
                                    StartLine("started journal server (0x%08lu) = 0x%x", "jourFFFF"),
                                    StartLine("started restore server (0x%08lx) = 0x%x", "restFFFF")}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(SysLogCapture::count(line), 1);
    }

    const unsigned short port = ListenerPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(ListeningAddress(port), "127.0.0.1");
    // The global tree is the same tree, reached over TCP.
    VREX::CResourceTree* global = supervisor.GetGlobalResourceTree();
    ASSERT_NE(global, nullptr);
    VREX::supervisor_detail::OpenNode system;
    ASSERT_EQ(global->OpenResource(CResourcePath("appl.paths.system"), system.out(), nullptr), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(system.get()->Get(value, nullptr), ERR_OK);
    EXPECT_STREQ(value.GetAscii(), getSysPath());

    EXPECT_EQ(InitRoot(), ERR_OK);
    EXPECT_EQ(SysLogCapture::count("Initilized twice, state == INITIALIZED"), 1);
    EXPECT_EQ(ListenerPort(), port);
}

// A tree whose aggregate sender cannot be listed (a task of its name is listed already) is made
// without it: an aggregated subscriber's change then touches no sender (ASan reports a use after
// free otherwise).
TEST_F(SupervisorInitTest, ATreeWhoseAggregateSenderCannotBeListedIsMadeWithoutIt) {
    auto* namesake = new VREX::CTaskContainer;
    ASSERT_EQ(supvtest::initTask(*namesake, "subscr_tmout"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(namesake, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(InitRoot(), ERR_OK);
    VREX::CQueue queue;
    ASSERT_EQ(queue.Init(L"AggrReceiver", 20, 512, 0), ERR_OK);
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = CSupervisor().GetLocalResourceTree()->OpenRoot();
        auto* node = new VREX::CServerResource(CResourcePath("aggr"), CResourceValue(0), 0x80004333u);
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(node, nullptr), ERR_OK);
        VREX::supervisor_detail::OpenNode opened;
        ASSERT_EQ(root.get()->OpenChild(CResourcePath("aggr"), opened.out(), nullptr), ERR_OK);
        ASSERT_EQ(opened.get()->AddSubscr(VREX::CResource::QUEUE_AGGR, queue.GetQueueID(), 0, 1,
                                          static_cast<unsigned long>(GetCurrentThreadId()),
                                          VREX::CResource::NOREPLY, 0, 1000, nullptr),
                  ERR_OK);
    }
    EXPECT_EQ(WriteNode("aggr", CResourceValue(7)), ERR_OK);
    queue.Delete();
}

// A tree server that takes no connection fails the initialisation, which ends what the tree had
// started before it returns: the listener and the aggregate sender.
TEST_F(SupervisorInitTest, AFailedTreeServerEndsTheTreesTasksBeforeInitReturns) {
    VREX::SupervisorSettings settings = CSupervisor::GetSettings();
    settings.server.maxConnections = 0;  // the probes are closed at once
    CSupervisor::SetSettings(settings);
    EXPECT_EQ(InitRoot(), ERR_NOHANDLE);
    EXPECT_EQ(SysLogCapture::count("Failed to startup tcp-server. Aborting!"), 1);
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    EXPECT_FALSE(Listed("tcpserver_root"));
    EXPECT_FALSE(Listed("subscr_tmout"));
}

TEST_F(SupervisorInitTest, AnEmptyNameMakesOnlyTheQueue) {
    ASSERT_EQ(CSupervisor().Init(nullptr, nullptr, "", 0x1234, nullptr, 0, nullptr, nullptr, nullptr, 0), ERR_OK);
    EXPECT_EQ(CSupervisor().GetState(), CSupervisor::INITIALIZED);
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    VREX::CQueue queue;
    EXPECT_EQ(queue.Attach(L"SUPV1234"), ERR_OK);
}

// A configuration container as its format describes it: the payload (for payload type 2
// scrambled with the reader's built-in key A; the supervisor gives no unit id, so the key is
// used as it is), a signature for a non-zero header version, and the 16-byte trailer.
std::string Container(const std::string& payload, unsigned version, unsigned payloadType) {
    std::string bytes = payload;
    if (payloadType == 2) {
        const std::string key = "Calvora-CFC-key-A";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t block = i / key.size();
            const std::size_t j = i % key.size();
            bytes[i] = static_cast<char>(bytes[i] ^ static_cast<char>(key[j] + key[block % key.size()]));
        }
    }
    const std::string signature = version != 0 ? "SIGN" : "";
    bytes += signature;
    bytes += std::string("CFC\0", 4);
    const auto le16 = [&bytes](unsigned v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    le16(version);
    le16(static_cast<unsigned>(signature.size()));
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((size >> shift) & 0xFF);
    le16(payloadType);
    le16(0);
    return bytes;
}

std::string HashedText(const std::string& text, const char* hashId) {
    const fs::path file = fs::temp_directory_path() / "hashed.rsc";
    WriteRsc(file, text, hashId);
    std::string content = ReadFile(file);
    fs::remove(file);
    return content;
}

constexpr const char* kConfigText =
    ".caps entry\r\n.caps.config entry\r\n.caps.config.name text \"N1\"\r\n.caps.config.revision text \"R1\"\r\n"
    ".caps.config.gps entry\r\n.caps.config.gps.enabled bool true\r\n";

struct ConfigCase {
    const char* name;
    bool containers;
};

class ConfigFolderTest : public StartupTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFolderTest, IsCopiedOwnerOnlyUnpackedAndLoadedByTheConfigurationLibrary) {
    const fs::path config = System() / "appcore.d" / "config.d";
    const fs::path copy = fs::path(getHiddenTmpPath()) / "appcore.d" / "config.d";
    if (GetParam().containers) {
        MakeFolders(config);
        // Only header versions 3 to 5 with payload types 2, 4 or 5 are unpacked (4 and 5 are
        // then refused by the reader); every other container is dropped unread. A container
        // named like its unpacked text ("h.cfg") is read whole first.
        struct Packed {
            const char* file;
            unsigned version;
            unsigned payloadType;
            std::string text;
        };
        const Packed packed[] = {
            {"b.cfc", 3, 2, kConfigText},
            {"g.cfc", 5, 2, ".caps.config.name text \"N2\"\r\n.caps.config.revision text \"R2\"\r\n.g5 int32 5\r\n"},
            {"c.cfc", 0, 2, ".c0 int32 1\r\n"},
            {"d.cfc", 4, 0, ".d0 int32 1\r\n"},
            {"e.cfc", 4, 4, ".e4 int32 1\r\n"},
            {"f.cfc", 6, 2, ".f6 int32 1\r\n"},
            {"h.cfg", 3, 2, ".caps.config.name text \"N3\"\r\n.caps.config.revision text \"R3\"\r\n.h3 int32 3\r\n"},
        };
        for (const Packed& p : packed)
            std::ofstream(config / p.file, std::ios::binary)
                << Container(HashedText(p.text, "CRC03"), p.version, p.payloadType);
        std::ofstream(config / "junk.rsc", std::ios::binary) << HashedText(".junk int32 1\r\n", "CRC03");
    } else {
        WriteRsc(config / "a.rsc", kConfigText, "CRC01");
        WriteRsc(config / "z.rsc", ".unkeyed int32 1\r\n", "CRC32");  // the folder asks for a keyed hash
    }
    VREX::SupvItem items[] = {{"LIB", "CSystemConfig", "INIT", "config", 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(InitRoot(items), ERR_OK);
    // The working copy, before the configuration library consumes it.
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(copy))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        GetParam().containers ? std::vector<std::string>{"b.cfg", "g.cfg", "h.cfg"}
                              : std::vector<std::string>{"a.rsc", "z.rsc"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(config / (GetParam().containers ? "b.cfc" : "a.rsc")));  // the original stays

    StartLoop();
    EXPECT_TRUE(Node("registry.caps.config.gps.enabled").GetBool());
    EXPECT_STREQ(Node("caps.config.name").GetAscii(), GetParam().containers ? "N1 R1 + N2 R2 + N3 R3" : "N1 R1");
    EXPECT_FALSE(HasNode("registry.unkeyed"));
    EXPECT_FALSE(HasNode("registry.junk"));
    if (GetParam().containers) {
        EXPECT_EQ(Node("registry.g5").GetInt(), 5);
        EXPECT_EQ(Node("registry.h3").GetInt(), 3);
        for (const char* dropped : {"registry.c0", "registry.d0", "registry.e4", "registry.f6"}) {
            SCOPED_TRACE(dropped);
            EXPECT_FALSE(HasNode(dropped));
        }
    }
    EXPECT_FALSE(fs::exists(copy));  // every file consumed
    CLibContainer* library = CSupervisor().GetLib("config");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->GetState(), CLibContainer::INITED);
    library->Release();
}

INSTANTIATE_TEST_SUITE_P(Folders, ConfigFolderTest,
                         ::testing::Values(ConfigCase{"WithoutContainers", false}, ConfigCase{"WithContainers", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The configuration library initialises once a process, as the folder tests above do.
class ConfigLibraryTest : public StartupTest {};

TEST_F(ConfigLibraryTest, WithoutAConfigurationFolderTheLibraryStillInitialises) {
    VREX::SupvItem items[] = {{"LIB", "CSystemConfig", "INIT", "config", 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(InitRoot(items), ERR_OK);
    StartLoop();
    EXPECT_TRUE(HasNode("caps.config.name"));
    EXPECT_EQ(VREX::CSystemConfig().AddConfig(CResourcePath("image.gps"), true), ERR_OK);
    EXPECT_FALSE(fs::exists(fs::path(getHiddenTmpPath()) / "appcore.d" / "config.d"));  // empty, removed
}

TEST_F(SupervisorInitTest, FactoryFilesLoadInByteOrderAndServiceModeSettingsOnce) {
    const fs::path factory = Binary() / "appcore.d" / "factory.d";
    WriteRsc(factory / "B.rsc", ".f int32 1\r\n");
    WriteRsc(factory / "C.rsc", ".g int32 3\r\n");
    WriteRsc(factory / "a.rsc", ".f int32 2\r\n");
    const fs::path service = fs::path(getHiddenTmpPath()) / "servicemode" / "appcore.d" / "factory.d";
    WriteRsc(service / "s.rsc", ".s int32 4\r\n");
    ASSERT_EQ(InitRoot(), ERR_OK);
    EXPECT_EQ(Node("registry.f").GetInt(), 2);  // "B" < "C" < "a"
    EXPECT_EQ(Node("registry.g").GetInt(), 3);
    EXPECT_EQ(Node("registry.s").GetInt(), 4);
    EXPECT_TRUE(fs::is_empty(service));  // used once; the folder stays for the dump
    struct stat info {};
    ASSERT_EQ(::stat((fs::path(getHiddenTmpPath()) / "servicemode").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SupervisorInitTest, ConfigurationFromFoldersOthersMayWriteIsRefused) {
    const fs::path factory = Binary() / "appcore.d" / "factory.d";
    WriteRsc(factory / "a.rsc", ".f int32 1\r\n");
    const fs::path startup = System() / "appcore.d" / "startup.rsc";
    WriteRsc(startup, ".appl entry\r\n.appl.startup entry\r\n.appl.startup.list entry\r\n"
                      ".appl.startup.list.0 index\r\n.appl.startup.list.0.type text \"LIB\"\r\n");
    ::chmod(factory.c_str(), 0777);
    ::chmod(startup.c_str(), 0666);
    ASSERT_EQ(InitRoot(), ERR_OK);
    EXPECT_FALSE(HasNode("registry.f"));
    EXPECT_FALSE(HasNode("registry.appl.startup.list.0"));
    EXPECT_GE(SysLogCapture::count("Configuration folder"), 1);
    EXPECT_GE(SysLogCapture::count("Configuration file"), 1);
}

TEST_F(SupervisorInitTest, AnOldDefaultsFileReplacesABadOneAndTheRestorePointIsReplayedOnce) {
    const fs::path journal = Journal();
    WriteRsc(journal / "default.rsc", ".d int32 1\r\n");
    {
        std::ofstream damage(journal / "default.rsc", std::ios::app);
        damage << ".late int32 5\r\n";  // after the hash line: the file no longer checks
    }
    WriteRsc(journal / "default.rsc.old", ".d int32 2\r\n.r int32 0\r\n");
    WriteRsc(journal / "journal.rsc", "# JOURNAL\r\n.j int32 7\r\n", nullptr);
    WriteRsc(journal / "restore.rsc", "# RESTORE\r\n.r int32 9\r\n", nullptr);
    ASSERT_EQ(InitRoot(), ERR_OK);
    EXPECT_EQ(Node("registry.d").GetInt(), 2);
    EXPECT_FALSE(HasNode("registry.late"));
    EXPECT_EQ(Node("registry.j").GetInt(), 7);
    EXPECT_EQ(Node("registry.r").GetInt(), 9);
    EXPECT_FALSE(fs::exists(journal / "default.rsc.old"));
    EXPECT_TRUE(fs::exists(journal / "default.rsc"));
    // The replay deleted the restore file; the restore task then opens its file anew on its own
    // thread when it starts, so the file comes back, but empty: the point is not replayed again.
    const fs::path restore = journal / "restore.rsc";
    ASSERT_TRUE(quarn::testing::eventually([&restore] { return fs::exists(restore); }));
    EXPECT_EQ(fs::file_size(restore), 0u);
}

// Every node below path with its kind and value, one line each, in the tree's order.
void DescribeBelow(VREX::CResource* node, const std::string& path, std::string& out) {
    VREX::CResource* child = nullptr;
    if (node->OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        return;
    }
    while (child != nullptr) {
        CResourcePath name;
        child->GetName(name);
        const std::string childPath = path + "." + name.AsChar();
        out += childPath + " " + std::to_string(static_cast<int>(child->Type()));
        if (child->Type() == VREX::CResource::RES_TYPE_VALUE) {
            CResourceValue value;
            child->Get(value, nullptr);
            out += " ";
            VREX::ResText::AppendValueField(out, value);
        }
        out += "\n";
        DescribeBelow(child, childPath, out);
        VREX::CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        child->Close();
        child = next;
    }
}

// What the supervisor's tree holds below "registry.t" ("" when it is not there).
std::string LoadedState() {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode node;
    if (tree->OpenResource(CResourcePath("registry.t"), node.out(), nullptr) != ERR_OK) {
        return "";
    }
    std::string state = "t\n";
    DescribeBelow(node.get(), "", state);
    return state;
}

// Takes "registry.t" out of the tree again.
void ForgetLoadedState() {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::CResource* node = nullptr;
    if (tree->OpenResource(CResourcePath("registry.t"), &node, nullptr) != ERR_OK) {
        return;
    }
    ASSERT_EQ(node->Delete(VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    node->Close();
    delete static_cast<VREX::CServerResource*>(node);
}

// A power loss may cut the journal or the restore point at any byte while a line is appended.
// A start after it loads the state of some whole lines, never a value read from a line cut
// short (a number cut after its first digits, a text cut before its closing quote, the hex of a
// transparent value without its line end): for every cut, what the start loads is what some
// prefix of whole lines loads.
TEST_F(SupervisorInitTest, AStartLoadsOnlyWholeLinesOfAJournalCutAtAnyByte) {
    VREX::SupvItem items[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    const std::string stamp = " # 2026-12-17 10:00:00.000\r\n";
    const std::string journal = "# JOURNAL\r\n.t entry\r\n.t.a int32 1234" + stamp + ".t.b int32 -77" + stamp +
                                ".t.c double 25.75" + stamp + ".t.d bool true" + stamp + ".t.e text \"say hi\"" +
                                stamp + ".t.f transp 3\r\n# TR 0a0b0c" + stamp + ".t.a int32 5678" + stamp +
                                ".t.b delete" + stamp + ".t.i index" + stamp + ".t.i.v int32 42" + stamp;
    const std::string restore =
        "# RESTORE\r\n.t.a int32 9876" + stamp + ".t.d bool false" + stamp + ".t.i.v int32 -3" + stamp;
    const fs::path journalFile = Journal() / "journal.rsc";
    const fs::path restoreFile = Journal() / "restore.rsc";
    MakeFolders(Journal());
    struct Case {
        const char* name;
        const std::string& text;  // cut at every byte
        fs::path file;
        std::string other;  // the other file, whole ("" when there is none)
        fs::path otherFile;
    };
    const Case cases[] = {{"journal", journal, journalFile, "", restoreFile},
                          {"restore point", restore, restoreFile, journal, journalFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loadWith = [&](std::size_t length) {
            ForgetLoadedState();
            std::ofstream(c.file, std::ios::binary) << c.text.substr(0, length);
            if (!c.other.empty()) {
                std::ofstream(c.otherFile, std::ios::binary) << c.other;
            }
            CSupervisor().LoadDefault(".", 0);
            return LoadedState();
        };
        std::set<std::string> journalled;
        for (std::size_t end = 0; end <= c.text.size(); ++end) {
            if (end == 0 || c.text[end - 1] == '\n') {
                journalled.insert(loadWith(end));
            }
        }
        ASSERT_GT(journalled.size(), 3u);
        std::vector<std::string> unjournalled;
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            const std::string state = loadWith(cut);
            if (journalled.count(state) == 0) {
                unjournalled.push_back("cut at " + std::to_string(cut) + ":\n" + state);
            }
        }
        EXPECT_TRUE(unjournalled.empty()) << unjournalled.size() << " cuts load a state no whole lines give, first "
                                          << (unjournalled.empty() ? "" : unjournalled.front());
        std::filesystem::remove(journalFile);
        std::filesystem::remove(restoreFile);
    }
}

// Without a journal or restore point the start still tries both: each failure is logged, and the
// result is the replay's.
TEST_F(SupervisorInitTest, MissingJournalAndRestoreFilesAreReportedAndTheReplaysFailureReturned) {
    VREX::SupvItem items[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    std::filesystem::remove(Journal() / "journal.rsc");
    std::filesystem::remove(Journal() / "restore.rsc");
    SysLogCapture::clear();
    EXPECT_EQ(CSupervisor().LoadDefault(".", 0), 0xAB000010u);
    EXPECT_TRUE(SysLogCapture::has(2, "ULONG VREX::CSupervisor::LoadDefault(const char *, USHORT): Reload ret = 0xab000010"));
    EXPECT_TRUE(SysLogCapture::has(2, "ULONG VREX::CSupervisor::LoadDefault(const char *, USHORT): Replay ret = 0xab000010"));
}

// The start-up time is taken anew by a standalone start, whatever an earlier measurement set.
TEST_F(SupervisorInitTest, StandaloneInitTakesTheStartTick) {
    const unsigned saved = CSupervisorTestAccess::startTick();
    CSupervisorTestAccess::setStartTick(1);
    VREX::SupvItem none[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, none, "."), ERR_OK);
    EXPECT_NE(CSupervisorTestAccess::startTick(), 1u);
    CSupervisorTestAccess::setStartTick(saved);
}

// A supervisor other than the root takes the root's folders; an empty one brings the folder's
// default back, and a folder the root does not list stays as it is.
TEST_F(SupervisorInitTest, AnEmptyFolderOfTheRootBringsTheDefaultBack) {
    setSysPath("");
    const std::string fallback = getSysPath();
    setSysPath("/elsewhere/system");
    setMapPath("/elsewhere/maps");
    VREX::CServerResourceTree root;
    {
        VREX::supervisor_detail::OpenNode top;
        *top.out() = root.OpenRoot();
        VREX::supervisor_detail::OpenNode appl;
        VREX::supervisor_detail::OpenNode paths;
        ASSERT_EQ(VREX::supervisor_detail::AddAndOpen(
                      top.get(), new VREX::CServerResource("appl", VREX::CResource::RES_TYPE_ENTRY, 0x80000333u), appl),
                  ERR_OK);
        ASSERT_EQ(VREX::supervisor_detail::AddAndOpen(
                      appl.get(), new VREX::CServerResource("paths", VREX::CResource::RES_TYPE_ENTRY, 0x80000333u),
                      paths),
                  ERR_OK);
        ASSERT_EQ(VREX::supervisor_detail::AddNode(paths.get(),
                                                   new VREX::CServerResource("system", CResourceValue(""), 0x333u)),
                  ERR_OK);
    }
    CSupervisorTestAccess::takeFoldersFrom(&root);
    EXPECT_EQ(std::string(getSysPath()), fallback);
    EXPECT_STREQ(getMapPath(), "/elsewhere/maps");
    setSysPath("");
    setMapPath("");
}

TEST_F(SupervisorInitTest, StandaloneInitRunsTheBuiltInItemsAtOnce) {
    VREX::SupvItem items[] = {{"LIB", "CLibInitRandomizer", "INIT", "random", 0, 0, 0, 0},
                              {"LIB", "CLibActivateServerResourceCache", "INIT", "", 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    EXPECT_EQ(CSupervisor().GetState(), CSupervisor::INITIALIZED);
    for (const char* name : {"random", "CLibActivateServerResourceCache"}) {
        SCOPED_TRACE(name);
        CLibContainer* library = CSupervisor().GetLib(name);
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->GetState(), CLibContainer::INITED);
        library->Release();
    }
    auto* tree = dynamic_cast<VREX::CServerResourceTree*>(CSupervisor().GetLocalResourceTree());
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->CacheActive());
    EXPECT_EQ(Node("appl.startup.status.numItems").GetInt(), 2);
    EXPECT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);  // a second one changes nothing
}

// A subsystem's tree is a chroot view kept by a library "ChRoot_" + name; its factory settings
// go below the registry's copy of its path.
TEST_F(SupervisorInitTest, ASubsystemGetsAViewOfTheTreeAndItsFactorySettings) {
    EXPECT_EQ(CSupervisor().SubSystemInit(nullptr, nullptr, "camera"), ERR_UNINITIALIZED);
    WriteRsc(Binary() / "camera.d" / "factory.d" / "f.rsc", ".gain int32 3\r\n");
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    // The root's own name "." is no subsystem: neither it nor the empty path has a view.
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath(".")), nullptr);
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath("")), nullptr);
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath("camera.lens")), nullptr);
    EXPECT_EQ(supervisor.SubSystemInit(nullptr, nullptr, "camera"), ERR_OK);
    EXPECT_EQ(Node("registry.camera.gain").GetInt(), 3);
    VREX::CResourceTree* view = supervisor.GetLocalResourceTree(CResourcePath("camera"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath(".camera")), view);
    CLibContainer* library = supervisor.GetLib("ChRoot_camera");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->GetState(), CLibContainer::INITED);
    EXPECT_EQ(library->GetOpenCount(), 1);  // only this lookup holds it
    library->Release();
    EXPECT_TRUE(HasNode("camera"));  // the view's root, built in the tree
}

// Runs a step once, just before it makes a chroot view's library: the step stands for another
// thread acting between the lookup of the view and its listing.
class StepBeforeViewFactory : public VREX::CSupvFactory {
public:
    CLibContainer* Create(const char* className) override {
        if (className != nullptr && std::string(className) == "CLibChRootTree" && step_) {
            const std::function<void()> step = std::move(step_);
            step_ = nullptr;
            step();
        }
        return VREX::CSupvFactory::Create(className);
    }
    std::function<void()> step_;
};

// A view is never built on a tree deleted meanwhile (it would be handed out on freed memory),
// and a caller that lost the race to make the view gets the one the other caller made.
TEST_F(SupervisorInitTest, AViewMadeWhileTheTreeGoesOrAnotherCallerMakesItIsSound) {
    static StepBeforeViewFactory factory;  // the supervisor keeps it until the unload
    VREX::SupvItem items[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), ERR_OK);
    CSupervisor supervisor;

    VREX::CResourceTree* other = nullptr;
    factory.step_ = [&] { other = supervisor.GetLocalResourceTree(CResourcePath("camera")); };
    VREX::CResourceTree* view = supervisor.GetLocalResourceTree(CResourcePath("camera"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(view, other);

    CLibContainer* camera = supervisor.GetLib("ChRoot_camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetOpenCount(), 1);  // only this lookup holds it: neither call kept it
    camera->Release();
    ASSERT_EQ(supervisor.RemoveLib(camera), ERR_OK);  // so that the tree may go
    delete camera;

    unsigned deleted = ~0U;
    factory.step_ = [&] { deleted = supervisor.DeleteResourceTree(); };
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath("optics")), nullptr);
    EXPECT_EQ(deleted, ERR_OK);  // nothing was listed yet
    EXPECT_EQ(supervisor.GetLocalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetLib("ChRoot_optics"), nullptr);
}

// Another supervisor finds its own tree by its name, relative or absolute.
TEST_F(SupervisorInitTest, ASupervisorsOwnNameGivesItsLocalTree) {
    VREX::SupvItem items[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "camera"), ERR_OK);
    CSupervisor supervisor;
    ASSERT_NE(supervisor.GetLocalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath("camera")), supervisor.GetLocalResourceTree());
    EXPECT_EQ(supervisor.GetLocalResourceTree(CResourcePath(".camera")), supervisor.GetLocalResourceTree());
    EXPECT_EQ(supervisor.GetLib("ChRoot_camera"), nullptr);
}

// Before any initialisation there is no tree: the steps that read into it or change it
// refuse instead of using a null tree, node or name buffer.
TEST_F(SupervisorInitTest, WithoutATreeOrNodeTheStepsRefuse) {
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.GetLocalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.LoadUserAccounts(), ERR_UNINITIALIZED);
    EXPECT_EQ(supervisor.LoadDefault(".", 0), ERR_UNINITIALIZED);
    EXPECT_EQ(supervisor.LoadFactoryConfig(Binary().c_str(), ".", 0, nullptr), ERR_UNINITIALIZED);
    EXPECT_EQ(supervisor.AnnouceStop(true), ERR_UNINITIALIZED);
    EXPECT_EQ(supervisor.MountResourceTree(nullptr), ERR_BAD_DATA);
    EXPECT_EQ(supervisor.ProcessItem(nullptr, CResourcePath("appl.startup")), ERR_BAD_POINTER);
    bool exists = true;
    bool enabled = true;
    EXPECT_EQ(VREX::CSystemCapability::CapabilityPathExits(nullptr, CResourcePath("caps.hw"), CResourcePath("gps"),
                                                           exists, enabled),
              ERR_UNSUPPORTED);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(enabled);
    VREX::CLibContainer named;
    named.SetName("named");
    EXPECT_EQ(named.GetName(nullptr), ERR_BAD_DATA);
}

// A port of 0 is asked of the root supervisor of this process; no answer, an answer of port 0
// and no root at all each end the initialisation with a failure. An unanswered request and an
// answer of port 0 log one line, which names the status; without the root's queue nothing is
// logged.
TEST_F(SupervisorInitTest, APortRequestThatFailsEndsInit) {
    struct Case {
        const char* name;
        const char* supervisor;
        bool rootQueue;
        bool answerZero;
        unsigned expected;
        bool logged;
    };
    // Without the root's queue the attach's own status ends the initialisation.
    VREX::CQueue probe;
    const unsigned noRootQueue = probe.Attach(L"SUPV5678");
    ASSERT_NE(noRootQueue, ERR_OK);
    // The root itself asks the root's queue, its own, which is made only after the port is known.
    const Case cases[] = {{"no root in this process", "worker", false, false, noRootQueue, false},
                          {"the root given port 0", ".", false, false, noRootQueue, false},
                          {"unanswered", "worker", true, false, ERR_TIMEOUT, true},
                          {"port 0", "worker", true, true, ERR_BAD_DATA, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VREX::CQueue root;
        if (c.rootQueue) {
            ASSERT_EQ(root.Init(L"SUPV5678", 20, 512, 0), ERR_OK);  // the root port 22136
        }
        std::thread answerer;
        if (c.answerZero) {
            answerer = std::thread([&root] {
                VREX::SUPV_MESSAGE_T request{};
                ASSERT_EQ(root.Receive(reinterpret_cast<unsigned*>(&request), VREX::CQueue::kWait, 30000, sizeof request),
                          ERR_OK);
                EXPECT_EQ(request.request, CSupervisor::REQUEST_REGISTER_PORT);
                EXPECT_STREQ(request.name, "worker");
                VREX::CQueue reply;
                ASSERT_EQ(reply.Attach(request.replyQueue), ERR_OK);
                VREX::SUPV_ANSWER_T answer{};
                reply.Send(reinterpret_cast<unsigned*>(&answer), sizeof answer);
            });
        }
        SysLogCapture::clear();
        EXPECT_EQ(CSupervisor().Init(nullptr, nullptr, c.supervisor, 0, nullptr, 0, nullptr, nullptr, nullptr, 3),
                  c.expected);
        std::vector<std::string> lines;
        if (c.logged) {
            char line[512];
            std::snprintf(line, sizeof line,
                          "2:ULONG VREX::CSupervisor::Init(VREX::CSupvFactory *, VREX::SupvItem *, const char *, "
                          "USHORT, const char *, USHORT, const char *, const char *, const WCHAR *, ULONG)"
                          "():Failed to receive answer from supv. Supv::Init failed. err:0x%08x. supvQ:SUPV5678",
                          c.expected);
            lines.emplace_back(line);
        }
        EXPECT_EQ(SysLogCapture::texts(), lines);
        EXPECT_EQ(CSupervisor().GetState(), CSupervisor::UNINITIALIZED);
        EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
        if (answerer.joinable())
            answerer.join();
        if (c.rootQueue)
            root.Delete();
    }
}

}  // namespace
