#pragma once
// Helpers for the tests of the server nodes and the server tree: acting as a user or as a
// network client's login, building nodes into a tree, receiving notifications from a real
// message queue or a UDP socket on loopback, setting the clock of the subscriptions' leases, and
// capturing the system log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/resourcetree/detail/SubscriptionLease.h"

namespace servertree_test {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;
using Msg = CResource::SubscrMsg;

// The calling thread acts as this user and group until the end of the scope.
class AsUser {
public:
    AsUser(unsigned short uid, unsigned short gid) {
        // The thread gets a context of its own once.
        thread_local const bool prepared = [] {
            check_tls_index();
            return common_thread_init() == 1;
        }();
        (void)prepared;
        mUid = get_user_id();
        mGid = get_group_id();
        set_user_id(uid);
        set_group_id(gid);
    }
    ~AsUser() {
        set_user_id(mUid);
        set_group_id(mGid);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    unsigned short mUid;
    unsigned short mGid;
};

inline CResource::USER_IDENT_T User(unsigned short uid, unsigned int address = 0) {
    return CResource::USER_IDENT_T{uid, address};
}

// A tree with helpers that add nodes below opened parents. Nodes added are owned by the tree;
// the pointers stay valid while the nodes are in it.
class TestTree {
public:
    TestTree() { root_ = static_cast<CServerResource*>(tree.OpenRoot()); }
    ~TestTree() { root_->Close(); }

    CServerResource* root() { return root_; }

    CServerResource* Add(CServerResource* parent, CServerResource* child) {
        parent->Open();
        const unsigned int status = parent->AddChild(child, nullptr);
        parent->Close();
        EXPECT_EQ(status, ERR_OK);
        return child;
    }
    CServerResource* Entry(CServerResource* parent, const char* name,
                           unsigned int attr = CResource::RES_ATTR_ADD_DEFAULTS) {
        return Add(parent, new CServerResource(name, CResource::RES_TYPE_ENTRY, attr));
    }
    CServerResource* Value(CServerResource* parent, const char* name, const CResourceValue& value,
                           unsigned int attr = CResource::RES_ATTR_ADD_DEFAULTS) {
        return Add(parent, new CServerResource(name, value, attr));
    }

    CServerResourceTree tree;

private:
    CServerResource* root_;
};

// Opens a node for one scope.
class Opened {
public:
    explicit Opened(CResource* node) : node_(node) { node_->Open(); }
    ~Opened() { node_->Close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

private:
    CResource* node_;
};

// A message queue of this process that the test owns and reads.
class TestQueue {
public:
    explicit TestQueue(const wchar_t* name, unsigned capacity = 64, unsigned messageSize = 512) {
        FMQ_Init(nullptr);
        status_ = queue_.Init(name, capacity, messageSize, 0);
    }
    ~TestQueue() { queue_.Delete(); }
    TestQueue(const TestQueue&) = delete;
    TestQueue& operator=(const TestQueue&) = delete;

    unsigned status() const { return status_; }
    unsigned long id() const { return queue_.GetQueueID(); }
    VREX::CQueue& queue() { return queue_; }

    // The next message, waiting up to timeoutMs (0: not at all).
    std::optional<Msg> Next(unsigned timeoutMs = 0) {
        Msg message{};
        const unsigned flags = timeoutMs != 0 ? VREX::CQueue::kWait : 0;
        if (queue_.Receive(reinterpret_cast<unsigned*>(&message), flags, timeoutMs, sizeof message) != ERR_OK) {
            return std::nullopt;
        }
        return message;
    }
    // Every message waiting now.
    std::vector<Msg> Drain() {
        std::vector<Msg> messages;
        while (auto message = Next()) {
            messages.push_back(*message);
        }
        return messages;
    }

private:
    VREX::CQueue queue_;
    unsigned status_;
};

// A queue of its own subscribed to a node (opened by the caller; null: none) for the life of the
// object, which closes the node at its end.
class Subscribed {
public:
    Subscribed(CResource* node, const wchar_t* queueName) : queue_(queueName), node_(node) {
        EXPECT_EQ(queue_.status(), ERR_OK);
        if (node_ != nullptr) {
            EXPECT_EQ(node_->AddSubscr(CResource::QUEUE_FOREVER, queue_.id(), 0, kParam, 0, CResource::NOREPLY, 0, 0,
                                       nullptr),
                      ERR_OK);
        }
    }
    ~Subscribed() {
        if (node_ != nullptr) {
            node_->RemoveSubscr(CResource::QUEUE_FOREVER, queue_.id(), 0, kParam, nullptr);
            node_->Close();
        }
    }
    Subscribed(const Subscribed&) = delete;
    Subscribed& operator=(const Subscribed&) = delete;

    // The notifications that arrived since the last call.
    std::size_t Told() { return queue_.Drain().size(); }

private:
    static constexpr unsigned kParam = 7;
    TestQueue queue_;
    CResource* node_;
};

inline std::string TextAt(const Msg& message, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const char*>(&message);
    return std::string(bytes + offset);
}

inline int IntAt(const Msg& message, std::size_t offset) {
    int value = 0;
    std::memcpy(&value, reinterpret_cast<const char*>(&message) + offset, sizeof value);
    return value;
}

// A UDP socket bound to a free port on loopback.
class UdpReceiver {
public:
    UdpReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpReceiver() { ::close(fd_); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    unsigned short port() const { return port_; }
    static unsigned long address() { return htonl(INADDR_LOOPBACK); }

    // The next datagram, waiting up to timeoutMs; empty when none came.
    std::vector<unsigned char> Next(int timeoutMs = 5000) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) {
            return {};
        }
        std::vector<unsigned char> datagram(2048);
        const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), 0);
        datagram.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return datagram;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

inline std::uint32_t Be32(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// The subscription's number a node's datagram carries (basic or extended layout); 0 for none.
inline std::uint32_t NumberOf(const std::vector<unsigned char>& datagram) {
    constexpr std::size_t kExtendedSize = 1020;
    if (datagram.size() < 24) {
        return 0;
    }
    return Be32(datagram, datagram.size() == kExtendedSize ? 20 : 8);
}

// A network client's login of the account that slot uid holds now, lasting 300 s.
inline std::shared_ptr<VREX::detail::PeerLogin> LoginOf(unsigned short uid) {
    return std::make_shared<VREX::detail::PeerLogin>(uid, user_account_number(uid), GetMonotonicTime() + 300);
}

// The clock of the subscriptions' leases stands at the seconds set, while the object lives.
class LeaseClockAt {
public:
    explicit LeaseClockAt(std::int64_t seconds) {
        now().store(seconds);
        previous_ = VREX::detail::SetLeaseClock(&Read);
    }
    ~LeaseClockAt() { VREX::detail::SetLeaseClock(previous_); }
    LeaseClockAt(const LeaseClockAt&) = delete;
    LeaseClockAt& operator=(const LeaseClockAt&) = delete;

    void Set(std::int64_t seconds) { now().store(seconds); }

private:
    static std::atomic<std::int64_t>& now() {
        static std::atomic<std::int64_t> seconds{0};
        return seconds;
    }
    static std::int64_t Read() { return now().load(); }
    VREX::detail::LeaseClock previous_ = nullptr;
};

// Collects the lines of the system log while it lives.
class LogCapture {
public:
    LogCapture() {
        std::scoped_lock guard(mutex());
        lines().clear();
        previous_ = InstallDoPrint(&LogCapture::Receive);
    }
    ~LogCapture() { InstallDoPrint(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Contains(const std::string& text) const {
        std::scoped_lock guard(mutex());
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void Receive(unsigned, const char* line) {
        std::scoped_lock guard(mutex());
        lines().emplace_back(line);
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> instance;
        return instance;
    }
    DoPrintFunc previous_;
};

}  // namespace servertree_test
