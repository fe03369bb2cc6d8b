// A server tree with a mount point whose client tree is connected to the project's own server on
// loopback: paths and children relayed through the mount point (with one reconnection), dumps
// that write the mounted tree into a file of its own, reloads that follow "chainload" lines into
// it, and the long listing of client nodes with their server and protocol version.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceServerTask.h"
#include "legacy/resourcetree/ResCInterface.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CClientResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::CServerResource;
using servertest::kOpenAttr;
using servertest::LoopbackServer;
using servertree_test::TestTree;

constexpr unsigned kTimeoutMs = 20000;
constexpr unsigned kOpenEntry = kOpenAttr | CResource::RES_ATTR_OTHER_CREATE | CResource::RES_ATTR_OTHER_DELETE;
constexpr unsigned kMountAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_GET;

std::string ReadMountedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process works in a directory for one scope: dumps name the files of mounted trees
// relative to the dump's own file, and the mounted server takes names relative to its file
// directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

VREX::ResServerSettings Settings(const std::string& directory, unsigned idleTimeoutMs) {
    VREX::ResServerSettings settings;
    settings.fileDirectory = directory;
    settings.idleTimeoutMs = idleTimeoutMs;
    return settings;
}

// Server B on loopback holds ".camera" and ".registry"; the local tree A mounts it at ".m".
class MountedTree : public ::testing::Test {
protected:
    explicit MountedTree(unsigned idleTimeoutMs = 60000) : server(Settings(dir.path(), idleTimeoutMs)) {
        auto& b = server.tree;
        auto* camera = b.Entry(b.root(), "camera", kOpenEntry);
        b.Value(camera, "gain", CResourceValue(7), kOpenAttr);
        b.Value(camera, "label", CResourceValue("front"), kOpenAttr);
        b.Entry(b.root(), "registry", kOpenEntry);

        auto* client = new CClientResourceTree();
        client->SetTimeout(kTimeoutMs);
        EXPECT_EQ(client->Init("127.0.0.1", server.port(), true), 0u);
        mountClient = client;
        mount = local.Add(local.root(), new CServerResource(CResourcePath("m"), kMountAttr, client));
    }

    int ServerInt(const char* path) {
        CResourceValue value;
        EXPECT_EQ(rsc_test::ValueAt(server.tree.tree, path, value), 0u) << path;
        return value.GetInt();
    }

    quarn::testing::ScratchDirectory dir;
    LoopbackServer server;
    TestTree local;
    CServerResource* mount = nullptr;
    CClientResourceTree* mountClient = nullptr;  // owned by the mount point
};

TEST_F(MountedTree, PathsAndChildrenAreRelayedToTheMountedServer) {
    CResource* gain = nullptr;
    ASSERT_EQ(local.tree.OpenResource(".m.camera.gain", &gain, nullptr), 0u);
    CResourceValue value;
    ASSERT_EQ(gain->Get(value, nullptr), 0u);
    EXPECT_EQ(value.GetInt(), 7);
    EXPECT_EQ(gain->Set(CResourceValue(11), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    EXPECT_EQ(ServerInt(".camera.gain"), 11);
    gain->Close();

    servertree_test::Opened opened(mount);
    EXPECT_EQ(mount->GetChildCount(), 2u);
    CResource* first = nullptr;
    ASSERT_EQ(mount->OpenChild(CResource::CHILD_FIRST, &first, nullptr), 0u);
    CResourcePath name;
    first->GetName(name);
    EXPECT_STREQ(name.AsChar(), "camera");
    EXPECT_EQ(first->GetTree(), mountClient);
    first->Close();
    CResource* byName = nullptr;
    ASSERT_EQ(mount->OpenChild(CResourcePath("registry"), &byName, nullptr), 0u);
    EXPECT_EQ(byName->Type(), CResource::RES_TYPE_ENTRY);
    byName->Close();
    CResource* missing = nullptr;
    EXPECT_EQ(local.tree.OpenResource(".m.camera.none", &missing, nullptr), ERR_RES_NOT_IN_TREE);
}

// A deletion through the mount point reaches the mounted server; the proxy that stood for the node belongs
// to the mounted tree, which frees it at its last close (the handler only closes it).
TEST_F(MountedTree, ADeletionRequestThroughTheMountPointRemovesTheMountedNode) {
    auto& b = server.tree;
    CResource* camera = nullptr;
    ASSERT_EQ(b.tree.OpenResource(".camera", &camera, nullptr), 0u);
    b.Value(static_cast<CServerResource*>(camera), "spare", CResourceValue(1),
            kOpenAttr | CResource::RES_ATTR_OWNER_DELETE | CResource::RES_ATTR_OTHER_DELETE);
    camera->Close();
    VREX::CResourceServerTask task;
    task.SetTree(&local.tree);
    ASSERT_EQ(task.InitReplyBuffer(), 0u);
    std::string request("\x31.m.camera.spare", 16);
    request.push_back('\0');
    const CResource::USER_IDENT_T root{0, 0x0100007F};
    task.ProcessData(reinterpret_cast<unsigned char*>(request.data()), static_cast<unsigned>(request.size()), &root);
    EXPECT_EQ(task.ReplyContent(), (VREX::ResWire::Bytes{0x32, 0}));
    CResource* gone = nullptr;
    EXPECT_NE(b.tree.OpenResource(".camera.spare", &gone, nullptr), 0u);
}

class MountedTreeWithIdleServer : public MountedTree {
protected:
    MountedTreeWithIdleServer() : MountedTree(300) {}
};

// The server closes the mounted tree's idle session; the next relay by position reconnects once
// and goes on, whether the client tree still holds its root or opens it afresh.
TEST_F(MountedTreeWithIdleServer, RelayReconnectsOnceAfterTheServerClosedTheSession) {
    servertree_test::Opened opened(mount);
    const auto firstChildName = [&]() -> std::string {
        CResource* first = nullptr;
        if (mount->OpenChild(CResource::CHILD_FIRST, &first, nullptr) != 0u) {
            return "(none)";
        }
        CResourcePath name;
        first->GetName(name);
        first->Close();
        return name.AsChar();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(quarn::testing::eventually([&] { return server.connections() == 0; }));
        EXPECT_EQ(firstChildName(), "camera");
    }
    EXPECT_EQ(mount->GetChildCount(), 2u);

    // A server that is gone cannot be reached again.
    server.Stop();
    CResource* first = nullptr;
    EXPECT_EQ(mount->OpenChild(CResource::CHILD_FIRST, &first, nullptr), ERR_TIMEOUT);
}

// The dump writes a "chainload" line for the mount point and has the mounted server write its
// own tree into the derived file (with its hash line); a reload follows that line and reloads the
// chained file into the mounted tree's ".registry". The mounted server takes file requests only
// from a client that logged in.
TEST_F(MountedTree, DumpWritesTheMountedTreeBesideAndReloadFollowsChainloads) {
    WorkingDirectory inside(dir.path());
    ASSERT_EQ(mountClient->Authenticate("root", servertest::kRootPassword), 0u);
    local.Value(local.root(), "here", CResourceValue(3));
    CResource* root = local.tree.OpenRoot();
    ASSERT_EQ(local.tree.Dump(root, "conf.rsc", nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                              CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                              CResourceTree::GID_FILTER_NONE, 0),
              0u);
    const std::string text = ReadMountedFile(dir.file("conf.rsc"));
    EXPECT_NE(text.find("\r\n.m chainload conf__m.rsc\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n.here int32 3\r\n"), std::string::npos);
    const std::string mounted = ReadMountedFile(dir.file("conf__m.rsc"));
    EXPECT_NE(mounted.find("\r\n.camera.gain int32 7\r\n"), std::string::npos);
    EXPECT_NE(mounted.find("\r\n.camera.label text \"front\"\r\n"), std::string::npos);
    std::vector<char> hashBuffer(8065);
    EXPECT_EQ(VREX::CServerResourceTree::VerifyHash(L"conf__m.rsc", CResourceTree::HASH_TYPE_ANY, hashBuffer.data(),
                                                    4032, CResourceTree::INFO_TYPE_SILENT),
              0u);

    // The chained file, written afresh with its own hash line, goes below the server's registry.
    {
        TestTree chained;
        auto* cfg = chained.Entry(chained.root(), "cfg");
        chained.Value(cfg, "gain", CResourceValue(9));
        CResource* chainedRoot = chained.tree.OpenRoot();
        ASSERT_EQ(chained.tree.Dump(chainedRoot, "conf__m.rsc", nullptr, CResourceTree::PATH_TYPE_BASE, nullptr,
                                    nullptr, CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                    CResourceTree::GID_FILTER_NONE, 0),
                  0u);
        chainedRoot->Close();
    }
    ASSERT_EQ(local.tree.Reload(root, "conf.rsc", CResourceTree::HASH_TYPE_ANY, nullptr,
                                CResourceTree::INFO_TYPE_SILENT, nullptr),
              0u);
    root->Close();
    EXPECT_EQ(ServerInt(".registry.cfg.gain"), 9);
    // The mount point stays what it was.
    CResource* m = nullptr;
    ASSERT_EQ(local.tree.OpenResource(".m", &m, nullptr), 0u);
    EXPECT_EQ(m->Type(), CResource::RES_TYPE_MOUNT);
    m->Close();

    // A chained file that fails its hash check is not taken by the mounted server.
    std::ofstream(dir.file("conf__m.rsc"), std::ios::binary | std::ios::app) << ".cfg.gain int32 1\r\n";
    root = local.tree.OpenRoot();
    EXPECT_EQ(local.tree.Reload(root, "conf.rsc", CResourceTree::HASH_TYPE_ANY, nullptr,
                                CResourceTree::INFO_TYPE_SILENT, nullptr),
              0u);
    root->Close();
    EXPECT_EQ(ServerInt(".registry.cfg.gain"), 9);
}

// Level 4 of the listing shows a client tree's protocol version and, below each node, the server
// that holds it; nodes of a server tree have no such line.
TEST_F(MountedTree, LongestListingShowsProtocolVersionAndServerOfClientNodes) {
    CResource* camera = nullptr;
    ASSERT_EQ(mountClient->OpenResource(CResourcePath(".camera"), &camera, nullptr), 0u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(res_handle_get(mountClient, camera, 4, 0, 0, 0, 0), 0u);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    camera->Close();
    char serverLine[64];
    std::snprintf(serverLine, sizeof serverLine, "\n              -> 127.0.0.1:%X (.)\n", static_cast<unsigned>(server.port()));
    EXPECT_EQ(listing.rfind(".camera: (2) [protver 12]\n", 0), 0u) << listing;
    std::size_t servers = 0;
    for (std::size_t at = listing.find(serverLine); at != std::string::npos; at = listing.find(serverLine, at + 1)) {
        ++servers;
    }
    EXPECT_EQ(servers, 2u) << listing;  // gain and label

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(res_handle_get(&local.tree, local.root(), 4, 0, 0, 0, 0), 0u);
    const std::string localListing = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(localListing.find("->"), std::string::npos) << localListing;
    EXPECT_EQ(localListing.find("protver"), std::string::npos) << localListing;
}

}  // namespace
