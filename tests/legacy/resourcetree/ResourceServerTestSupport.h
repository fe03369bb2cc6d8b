#pragma once
// A resource server on loopback for the end-to-end tests: a server tree, made the supervisor's
// local tree, served by a listener task on a port the system picks; and a raw connection for
// the tests that send frames by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceTCPServerTask.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResServerSettings.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "legacy/resourcetree/detail/ServerConnections.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/support/Eventually.h"

namespace servertest {

using VREX::ResWire::Bytes;

// Root's password in these tests; a setting of the user table.
inline constexpr const char* kRootPassword = "s3cret-for-tests";

// Node attributes: everyone may read, write and subscribe.
inline constexpr unsigned kOpenAttr = VREX::CResource::RES_ATTR_ADD_DEFAULTS | VREX::CResource::RES_ATTR_OTHER_GET |
                                      VREX::CResource::RES_ATTR_OTHER_SET | VREX::CResource::RES_ATTR_SUBSCR;

// Serves a tree on loopback for the life of the object.
class LoopbackServer {
public:
    explicit LoopbackServer(const VREX::ResServerSettings& settings = {}) {
        init_user_list();
        set_root_password(kRootPassword);
        previousTree_ = VREX::CSupervisorTestAccess::swapLocalTree(&tree.tree);
        static std::atomic<unsigned> number{0};
        name_ = "ressrv_listener_" + std::to_string(number.fetch_add(1));
        listener_ = new VREX::CResourceTCPServerTask();
        std::vector<char> name(name_.begin(), name_.end());
        name.push_back('\0');
        EXPECT_EQ(listener_->Init(name.data(), 0, 0, 0), 0u);
        listener_->SetSettings(settings);
        VREX::CSupervisor supervisor;
        EXPECT_EQ(supervisor.AddTask(listener_, VREX::CLibContainer::INITED), 0u);
        unsigned long long args[4] = {VREX::CResourceTCPServerTask::kModeListener,
                                      VREX::CResourceTCPServerTask::kAnyPortParameter, 0, 0};
        EXPECT_EQ(supervisor.Start(name.data(), args), 0u);
        EXPECT_TRUE(quarn::testing::eventually([&] { return listener_->GetPort() != 0; }));
        port_ = static_cast<unsigned short>(listener_->GetPort());
    }
    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    const std::string& name() const { return name_; }
    // Connections the server serves now.
    std::uint32_t connections() const {
        return listener_ != nullptr ? listener_->Connections()->Count() : 0;
    }

    // Ends the listener and every connection; the tree stays.
    void Stop() {
        if (listener_ == nullptr) {
            return;
        }
        EXPECT_EQ(listener_->Shutdown(), 0u);
        listener_ = nullptr;
        EXPECT_TRUE(quarn::testing::eventually([&] { return !Listed(name_); }));
        VREX::CSupervisorTestAccess::swapLocalTree(previousTree_);
        deinit_user_list();
        set_root_password(nullptr);
    }

    static bool Listed(const std::string& name) {
        VREX::CSupervisor supervisor;
        VREX::CTaskContainer* task = supervisor.GetTask(name.c_str());
        if (task == nullptr) {
            return false;
        }
        task->Release();
        return true;
    }

    servertree_test::TestTree tree;

private:
    VREX::CResourceTCPServerTask* listener_ = nullptr;
    VREX::CServerResourceTree* previousTree_ = nullptr;
    std::string name_;
    unsigned short port_ = 0;
};

// A client connection to the server, logged in as root.
inline std::unique_ptr<VREX::CClientResourceTree> ConnectAsRoot(const LoopbackServer& server) {
    auto client = std::make_unique<VREX::CClientResourceTree>();
    client->SetTimeout(20000);
    EXPECT_EQ(client->Init("127.0.0.1", server.port(), true), ERR_OK);
    EXPECT_EQ(client->Authenticate("root", kRootPassword), ERR_OK);
    return client;
}

// A read or a write of the node at a path through a client; a node that cannot be opened
// answers "not found" (0x640D0000). The read value goes to value when one is given.
inline unsigned ReadThrough(VREX::CResourceTree& client, const std::string& path,
                            VREX::CResourceValue* value = nullptr) {
    VREX::CResource* node = nullptr;
    if (client.OpenResource(VREX::CResourcePath(path.c_str()), &node, nullptr) != ERR_OK || node == nullptr) {
        return ERR_NOT_FOUND;
    }
    VREX::CResourceValue read;
    const unsigned status = node->Get(value != nullptr ? *value : read, nullptr);
    node->Close();
    return status;
}
inline unsigned WriteThrough(VREX::CResourceTree& client, const std::string& path, const VREX::CResourceValue& value) {
    VREX::CResource* node = nullptr;
    if (client.OpenResource(VREX::CResourcePath(path.c_str()), &node, nullptr) != ERR_OK || node == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned status = node->Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
    node->Close();
    return status;
}

// A TCP connection to the server that sends and reads frames by hand.
class RawConnection {
public:
    explicit RawConnection(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool Send(const Bytes& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // A request frame with the given items before the request.
    bool SendRequest(const Bytes& request, const Bytes& items = {}, unsigned char itemCount = 0) {
        Bytes frame{0xFE, itemCount, 0, 0};
        VREX::ResWire::ByteWriter(frame).be32(static_cast<std::uint32_t>(items.size() + request.size()));
        frame.insert(frame.end(), items.begin(), items.end());
        frame.insert(frame.end(), request.begin(), request.end());
        return Send(frame);
    }
    // Exactly count bytes, or fewer when the stream ends or nothing comes within the time-out.
    Bytes Read(std::size_t count, int timeoutMs = 20000) {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) <= 0) {
                break;
            }
            unsigned char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }
    // The body of the next reply frame; empty when none comes.
    Bytes ReadReply() {
        const Bytes header = Read(8);
        if (header.size() != 8 || header[0] != 0xFE) {
            return {};
        }
        return Read(VREX::ResWire::GetBe32(&header[4]));
    }
    // Whether the server closed the connection (the next read sees its end).
    bool Closed(int timeoutMs = 20000) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) {
            return false;
        }
        unsigned char byte = 0;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace servertest
