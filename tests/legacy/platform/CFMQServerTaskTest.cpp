#include "legacy/platform/CFMQServerTask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/platform/FMQRequestSamples.h"
#include "tests/legacy/platform/SyncTestThread.h"

namespace {

using namespace VREX;
using synctest::eventually;

// Holds a task found in the supervisor's list, so that its thread cannot destroy it.
struct HeldTask {
    CTaskContainer* task = nullptr;
    ~HeldTask() {
        if (task)
            task->Release();
    }
};

bool anyTaskNamed(const std::string& prefix) {
    CSupervisor supervisor;
    bool found = false;
    for (CTaskContainer* task = supervisor.GetFirstTask(); task;) {
        char* raw = nullptr;
        if (task->GetName(&raw) == ERR_OK) {
            found = found || std::string(raw).rfind(prefix, 0) == 0;
            delete[] raw;
        }
        CTaskContainer* next = supervisor.GetNextTask(task);
        task->Release();
        task = next;
    }
    return found;
}

// Points FMQEmulIoCtl at a socket for the scope, then at none again.
class EmulSocket {
public:
    explicit EmulSocket(int socket) { FMQEmulSetSocket(socket); }
    ~EmulSocket() { FMQEmulSetSocket(-1); }
    EmulSocket(const EmulSocket&) = delete;
    EmulSocket& operator=(const EmulSocket&) = delete;
};

// A connected loopback client that closes its socket at the end.
class Client {
public:
    explicit Client(unsigned port) : mSocket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = ::connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int noDelay = 1;  // small requests go out at once
        ::setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    ~Client() { ::close(mSocket); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return mConnected; }
    int socket() const { return mSocket; }

    bool sendBytes(const void* data, std::size_t length) {
        return ::send(mSocket, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    bool recvBytes(void* data, std::size_t length) {
        return length == 0 || ::recv(mSocket, data, length, MSG_WAITALL) == static_cast<ssize_t>(length);
    }
    // One raw exchange: the request, the status, `expectedOutput` bytes, the acknowledgement.
    bool exchange(const FMQ_REQUEST_T& request, std::uint32_t& status, std::vector<unsigned char>& output,
                  std::size_t expectedOutput) {
        output.assign(expectedOutput, 0xEE);
        const std::uint32_t ack = 1;
        return sendBytes(&request, sizeof request) && recvBytes(&status, sizeof status) &&
               recvBytes(output.data(), expectedOutput) && sendBytes(&ack, sizeof ack);
    }

private:
    int mSocket;
    bool mConnected = false;
};

using fmqtest::request;

// A listening server on a port the system chose, on the default (loopback) address.
class FMQServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FMQ_Init(nullptr), 1);
        static std::atomic<unsigned> serial{0};
        mName = "fmqlisten_" + std::to_string(serial++);
        auto* server = new CFMQServerTask();
        ASSERT_EQ(server->Init(mName.data(), 0, 0, CTaskContainer::kNoHandshake), ERR_OK);
        CSupervisor supervisor;
        ASSERT_EQ(supervisor.AddTask(server, CLibContainer::INITED), ERR_OK);
        unsigned long long args[4] = {CFMQServerTask::kModeListen, CFMQServerTask::kAnyFreePort, 0, 0};
        ASSERT_EQ(supervisor.Start(mName.c_str(), args), ERR_OK);
        mServer.task = supervisor.GetTask(mName.c_str());
        ASSERT_NE(mServer.task, nullptr);
        ASSERT_TRUE(eventually([&] { return mServer.task->GetPort() != 0; }));
        mPort = mServer.task->GetPort();
    }

    void TearDown() override {
        if (mServer.task) {
            EXPECT_EQ(mServer.task->Stop(), ERR_OK);
            EXPECT_EQ(mServer.task->Shutdown(), ERR_OK);
            mServer.task->Release();
            mServer.task = nullptr;
        }
        // Each task removes itself from the list when its body has ended.
        EXPECT_TRUE(eventually([&] { return !anyTaskNamed(mName); }));
        EXPECT_TRUE(eventually([] { return !anyTaskNamed("fmqserv_"); }));
    }

    std::string mName;
    HeldTask mServer;
    unsigned mPort = 0;
};

TEST_F(FMQServerTest, ListensOnLoopbackUnlessToldOtherwise) {
    // The kernel's table of TCP sockets: local address 127.0.0.1 in the listening state (0A).
    char expected[32];
    std::snprintf(expected, sizeof expected, "0100007F:%04X", mPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    bool listening = false;
    while (std::getline(table, line))
        listening = listening || (line.find(expected) != std::string::npos && line.find(" 0A ") != std::string::npos);
    EXPECT_TRUE(listening) << expected;

    CFMQServerTask unstarted;
    EXPECT_EQ(unstarted.SetListenAddress("0.0.0.0"), ERR_OK);
    EXPECT_EQ(unstarted.SetListenAddress("localhost:1"), ERR_BAD_PARAMETER);
    EXPECT_EQ(unstarted.SetListenAddress(nullptr), ERR_BAD_PARAMETER);
}

TEST(FMQServerBody, ABodyWithoutArgumentsOrOfAnotherModeEndsAtOnce) {
    CFMQServerTask task;
    unsigned long long otherMode[4] = {7, 0, 0, 0};
    EXPECT_EQ(task.taskbody(nullptr), ERR_OK);
    EXPECT_EQ(task.taskbody(otherMode), ERR_OK);
    EXPECT_EQ(task.GetPort(), 0u);  // nothing was opened
}

TEST_F(FMQServerTest, AQueueRoundTripsThroughTheServer) {
    CQueue owner;
    ASSERT_EQ(owner.Init(L"netq", 4, 16, 0), ERR_OK);
    Client client(mPort);
    ASSERT_TRUE(client.connected());
    EmulSocket emul(client.socket());

    FMQ_REQUEST_T r{};
    std::uint32_t version = 0;
    FMQBuildInputBuffer(&r, nullptr, 0, nullptr, 0, 0, 0);
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_VERSION, &r, sizeof r, &version, sizeof version), 1);
    EXPECT_EQ(version, kFMQDriverVersion);

    // The query tells the queue's id and size, never its key.
    FMQ_QUEUE_STATE_T state{};
    FMQBuildInputBuffer(&r, L"netq", 0, nullptr, 0, 0, 0);
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_QUERY, &r, sizeof r, &state, sizeof state), 1);
    EXPECT_EQ(state.ulQueueID, owner.GetQueueID());
    EXPECT_EQ(state.ulMsgSize, 16u);
    EXPECT_EQ(state.ulKey, 0u);

    // A client that was given the key writes; the owner receives.
    const std::uint32_t sent[4] = {1, 2, 3, 4};
    FMQBuildInputBuffer(&r, nullptr, owner.GetQueueID(), sent, sizeof sent, owner.GetKey(), 0);
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_WRITE, &r, sizeof r, nullptr, 0), 1);
    unsigned received[4] = {};
    ASSERT_EQ(owner.Receive(received, CQueue::kWait, 30000, sizeof received), ERR_OK);
    EXPECT_EQ(std::memcmp(received, sent, sizeof sent), 0);

    // And reads what the owner sends, with more room than a message takes: still in step.
    unsigned reply[4] = {9, 8, 7, 6};
    ASSERT_EQ(owner.Send(reply, sizeof reply), ERR_OK);
    std::uint32_t wide[64] = {};
    FMQBuildInputBuffer(&r, nullptr, owner.GetQueueID(), nullptr, 0, owner.GetKey(), 0);
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_READ, &r, sizeof r, wide, sizeof wide), 1);
    EXPECT_EQ(std::memcmp(wide, reply, sizeof reply), 0);
    EXPECT_EQ(wide[4], 0u);
    EXPECT_EQ(FMQEmulIoCtl(1, FMQ_OP_READ, &r, sizeof r, wide, sizeof wide), 0);
    EXPECT_EQ(GetLastError(), FMQ_ERR_EMPTY);

    // With less room than a message takes, only the room asked for travels; the next
    // exchange is still in step.
    ASSERT_EQ(owner.Send(reply, sizeof reply), ERR_OK);
    std::uint32_t narrow = 0;
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_READ, &r, sizeof r, &narrow, sizeof narrow), 1);
    EXPECT_EQ(narrow, reply[0]);
    version = 0;
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_VERSION, &r, sizeof r, &version, sizeof version), 1);
    EXPECT_EQ(version, kFMQDriverVersion);

    // Wrong keys are refused over the wire as in the process.
    FMQBuildInputBuffer(&r, nullptr, owner.GetQueueID(), sent, sizeof sent, owner.GetKey() + 1, 0);
    EXPECT_EQ(FMQEmulIoCtl(1, FMQ_OP_WRITE, &r, sizeof r, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), FMQ_ERR_WRONG_KEY);

    // Requests the server would refuse are refused before they are sent.
    EXPECT_EQ(FMQEmulIoCtl(1, FMQ_OP_READ, &r, sizeof r, wide, kFMQMaxData + 1), 0);
    EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
    ASSERT_EQ(FMQEmulIoCtl(1, FMQ_OP_VERSION, &r, sizeof r, &version, sizeof version), 1);

    FMQEmulSetSocket(-1);
    EXPECT_EQ(FMQEmulIoCtl(1, FMQ_OP_VERSION, &r, sizeof r, &version, sizeof version), 0);
    EXPECT_EQ(GetLastError(), ERR_NOHANDLE);
    owner.Delete();
}

TEST_F(FMQServerTest, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
    CQueue owner;
    ASSERT_EQ(owner.Init(L"badreq", 2, 8, 0), ERR_OK);
    FMQ_REQUEST_T tooMuchData = request(FMQ_OP_WRITE, 0, nullptr, owner.GetQueueID(), owner.GetKey());
    tooMuchData.ulDataLength = kFMQMaxData + 1;
    FMQ_REQUEST_T hugeData = request(FMQ_OP_QUERY, 60, L"badreq");
    hugeData.ulDataLength = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        FMQ_REQUEST_T request;
        std::uint32_t status;
        std::size_t output;  // bytes that follow the status
    };
    const Case cases[] = {
        {"output length above 512", request(FMQ_OP_READ, kFMQMaxData + 1, nullptr, owner.GetQueueID(),
                                            owner.GetKey()), ERR_BAD_PARAMETER, 0},
        {"output length all bits", request(FMQ_OP_QUERY, 0xFFFFFFFFu, L"badreq"), ERR_BAD_PARAMETER, 0},
        {"data length above 512", tooMuchData, ERR_BAD_PARAMETER, 0},
        {"data length all bits", hugeData, ERR_BAD_PARAMETER, 60},
        {"message size above 512", request(FMQ_OP_CREATE, 0, L"n1", 0, 0, {2, 0xFFFFFFFFu, 0}),
         FMQ_ERR_MSG_TOO_LARGE, 0},
        {"ring above the limit", request(FMQ_OP_CREATE, 0, L"n2", 0, 0, {0xFFFFFFFFu, 512, 0}), FMQ_ERR_NO_SLOT, 0},
        {"create without message size", request(FMQ_OP_CREATE, 0, L"n3", 0, 0, {2}), ERR_BAD_PARAMETER, 0},
        {"queue id out of range", request(FMQ_OP_READ, 16, nullptr, 0xFFFFFFF0u, 0), FMQ_ERR_NOT_FOUND, 16},
        {"wrong key", request(FMQ_OP_WRITE, 0, nullptr, owner.GetQueueID(), owner.GetKey() ^ 1, {1, 2}),
         FMQ_ERR_WRONG_KEY, 0},
        {"version output too short", request(FMQ_OP_VERSION, 2), ERR_BAD_PARAMETER, 2},
        {"unknown operation", request(7, 8), ERR_OK, 8},
    };
    Client client(mPort);
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t status = 0;
        std::vector<unsigned char> output;
        ASSERT_TRUE(client.exchange(c.request, status, output, c.output));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(output, std::vector<unsigned char>(c.output, 0));
        // The same connection still answers a sound request.
        ASSERT_TRUE(client.exchange(request(FMQ_OP_VERSION, 4), status, output, 4));
        EXPECT_EQ(status, ERR_OK);
        EXPECT_EQ(output[0], kFMQDriverVersion);
    }
    FMQ_QUEUE_STATE_T state{};
    EXPECT_EQ(IpcFMQQueryQueueState(1, L"n1", &state), FMQ_ERR_NOT_FOUND);
    owner.Delete();
}

TEST_F(FMQServerTest, ATruncatedRequestOrAVanishedClientEndsOnlyItsOwnConnection) {
    {
        Client truncated(mPort);
        ASSERT_TRUE(truncated.connected());
        const FMQ_REQUEST_T r = request(FMQ_OP_VERSION, 4);
        ASSERT_TRUE(truncated.sendBytes(&r, 100));
    }
    for (int i = 0; i < 3; ++i) {
        // Gone before its answer: the server's sends fail without a signal ending the process.
        Client vanished(mPort);
        ASSERT_TRUE(vanished.connected());
        const FMQ_REQUEST_T r = request(FMQ_OP_QUERY, kFMQMaxData, nullptr, 0);
        ASSERT_TRUE(vanished.sendBytes(&r, sizeof r));
        const linger reset{1, 0};  // close with a reset
        ::setsockopt(vanished.socket(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Client client(mPort);
    ASSERT_TRUE(client.connected());
    std::uint32_t status = 1;
    std::vector<unsigned char> output;
    ASSERT_TRUE(client.exchange(request(FMQ_OP_VERSION, 4), status, output, 4));
    EXPECT_EQ(status, ERR_OK);
    // The end code closes the connection without an answer.
    const FMQ_REQUEST_T end = request(FMQ_OP_END_CONNECTION, 0);
    ASSERT_TRUE(client.sendBytes(&end, sizeof end));
    char byte = 0;
    EXPECT_EQ(::recv(client.socket(), &byte, 1, 0), 0);
}

TEST_F(FMQServerTest, SeveralClientsWriteAtOnce) {
    constexpr unsigned kClients = 3;
    constexpr unsigned kPerClient = 50;
    CQueue owner;
    ASSERT_EQ(owner.Init(L"netmany", 8, 8, 0), ERR_OK);
    const unsigned id = owner.GetQueueID();
    const unsigned key = owner.GetKey();
    std::vector<std::thread> clients;
    for (unsigned c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, id, key] {
            Client client(mPort);
            ASSERT_TRUE(client.connected());
            for (unsigned i = 0; i < kPerClient; ++i) {
                std::uint32_t status = FMQ_ERR_FULL;
                std::vector<unsigned char> output;
                while (status == FMQ_ERR_FULL) {
                    ASSERT_TRUE(client.exchange(request(FMQ_OP_WRITE, 0, nullptr, id, key, {c, i}), status, output, 0));
                    if (status == FMQ_ERR_FULL)
                        std::this_thread::yield();
                }
                ASSERT_EQ(status, ERR_OK);
            }
        });
    }
    std::vector<unsigned> next(kClients, 0);
    for (unsigned n = 0; n < kClients * kPerClient; ++n) {
        unsigned m[2] = {};
        const unsigned result = owner.Receive(m, CQueue::kWait, 30000, sizeof m);
        if (result != ERR_OK || m[0] >= kClients) {
            // Clients still waiting for room end on the deleted queue.
            ADD_FAILURE() << "message " << n << ": result " << result << ", client " << m[0];
            break;
        }
        EXPECT_EQ(m[1], next[m[0]]++);
    }
    owner.Delete();
    for (auto& t : clients)
        t.join();
}

// Creates a queue over the connection; returns the server's status.
std::uint32_t createOver(Client& client, const std::wstring& name) {
    std::uint32_t status = 1;
    std::vector<unsigned char> output;
    EXPECT_TRUE(client.exchange(request(FMQ_OP_CREATE, 0, name.c_str(), 0, 0, {2, 8, 0}), status, output, 0));
    return status;
}

// Deletes a queue as the application can, with the key it alone learns.
void deleteQueueNamed(const std::wstring& name) {
    FMQ_QUEUE_STATE_T state{};
    ASSERT_EQ(IpcFMQQueryQueueState(1, name.c_str(), &state), ERR_OK);
    ASSERT_EQ(IpcFMQCloseQueue(1, state.ulQueueID, state.ulKey), ERR_OK);
}

// A network client cannot take the queues the application needs: with the default limits one
// connection holds at most 16 queues of its own making at once.
TEST_F(FMQServerTest, OneConnectionCreatesAtMostItsShareOfQueues) {
    Client client(mPort);
    ASSERT_TRUE(client.connected());
    for (unsigned i = 0; i < CFMQServerTask::kDefaultQueuesPerConnection; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(createOver(client, L"dq" + std::to_wstring(i)), ERR_OK);
    }
    EXPECT_EQ(createOver(client, L"dqmore"), FMQ_ERR_NO_SLOT);
    FMQ_QUEUE_STATE_T state{};
    EXPECT_EQ(IpcFMQQueryQueueState(1, L"dqmore", &state), FMQ_ERR_NOT_FOUND);
    // Another connection has a share of its own.
    Client second(mPort);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(createOver(second, L"dqother"), ERR_OK);

    for (unsigned i = 0; i < CFMQServerTask::kDefaultQueuesPerConnection; ++i)
        deleteQueueNamed(L"dq" + std::to_wstring(i));
    deleteQueueNamed(L"dqother");
}

// The limits are settings of the listening task, taken by each connection it accepts: here 2
// queues per connection and 3 for all connections together. The application's own creations
// are never counted, and a queue that the application deletes frees its share.
TEST_F(FMQServerTest, NetworkCreationsStayWithinTheirLimitsWhateverTheApplicationHolds) {
    auto* listener = dynamic_cast<CFMQServerTask*>(mServer.task);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->SetRemoteQueueLimits(4, 3), ERR_BAD_PARAMETER) << "a connection's share above the total";
    EXPECT_EQ(listener->SetRemoteQueueLimits(1, CFMQServerTask::kMostQueuesOfAllConnections + 1), ERR_BAD_PARAMETER)
        << "no room left for the application";
    ASSERT_EQ(listener->SetRemoteQueueLimits(2, 3), ERR_OK);

    Client first(mPort);
    Client second(mPort);
    ASSERT_TRUE(first.connected() && second.connected());
    EXPECT_EQ(createOver(first, L"lq1"), ERR_OK);
    EXPECT_EQ(createOver(first, L"lq2"), ERR_OK);
    EXPECT_EQ(createOver(first, L"lq3"), FMQ_ERR_NO_SLOT) << "the connection's share";
    EXPECT_EQ(createOver(second, L"lq4"), ERR_OK);
    EXPECT_EQ(createOver(second, L"lq5"), FMQ_ERR_NO_SLOT) << "the share of all connections";

    // The application creates as many queues as it likes.
    std::vector<std::unique_ptr<CQueue>> own;
    for (int i = 0; i < 8; ++i) {
        own.push_back(std::make_unique<CQueue>());
        ASSERT_EQ(own.back()->Init((L"app" + std::to_wstring(i)).c_str(), 2, 8, 0), ERR_OK);
    }
    // It may delete a queue a client made (it alone knows the key); the share is free again.
    deleteQueueNamed(L"lq1");
    EXPECT_EQ(createOver(second, L"lq5"), ERR_OK);
    for (auto& queue : own)
        queue->Delete();
    for (const wchar_t* name : {L"lq2", L"lq4", L"lq5"})
        deleteQueueNamed(name);
}

// The sample sessions (the fuzz target's seeds) served straight from a socket pair, as the
// fuzz target serves them: every request is answered with success and the statuses come back
// in step with the output lengths asked for.
TEST(FMQServerCommands, SampleSessionsAreAnsweredInStep) {
    ASSERT_EQ(FMQ_Init(nullptr), 1);
    CQueue application;
    ASSERT_EQ(application.Init(L"sampleq", 4, 16, 2), ERR_OK);
    CFMQServerTask server;
    for (const auto& session : fmqtest::clientSessionSamples(application.GetQueueID(), application.GetKey())) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::send(pair[0], session.data(), session.size(), 0), static_cast<ssize_t>(session.size()));
        ::shutdown(pair[0], SHUT_WR);
        ::testing::internal::CaptureStdout();  // the end of the stream is printed as a failed receive
        while (server.ManageCommand(pair[1]) > 0) {
        }
        ::testing::internal::GetCapturedStdout();
        ::close(pair[1]);
        // Each answer: the status, then the output length the request asked for.
        std::size_t at = 0;
        while (at + sizeof(FMQ_REQUEST_T) <= session.size()) {
            FMQ_REQUEST_T r{};
            std::memcpy(&r, session.data() + at, sizeof r);
            at += sizeof r + sizeof(std::uint32_t);
            if (r.ulCode == FMQ_OP_END_CONNECTION)
                break;
            std::uint32_t status = 1;
            ASSERT_EQ(::recv(pair[0], &status, sizeof status, MSG_WAITALL), static_cast<ssize_t>(sizeof status));
            EXPECT_EQ(status, ERR_OK) << "operation " << r.ulCode;
            std::vector<unsigned char> output(r.ulOutLength);
            ASSERT_EQ(::recv(pair[0], output.data(), output.size(), MSG_WAITALL), static_cast<ssize_t>(output.size()));
        }
        char byte = 0;
        EXPECT_LE(::recv(pair[0], &byte, 1, 0), 0) << "nothing beyond the answers";
        ::close(pair[0]);
    }
}

TEST_F(FMQServerTest, InitOfARunningServerLeavesItsSocketToTheBody) {
    // The base refuses the repeated Init; the listening socket stays with the running body,
    // so that the fixture's Shutdown still ends it.
    auto* server = static_cast<CFMQServerTask*>(mServer.task);
    std::string name = mName;
    EXPECT_EQ(server->Init(name.data(), 0, 0, CTaskContainer::kNoHandshake), ERR_WRONG_STATE);
    EXPECT_EQ(server->GetPort(), mPort);
}

TEST_F(FMQServerTest, ABindFailureIsPrintedAndEndsTheTask) {
    // The fixture's server holds the port.
    std::string name = "fmqbindfail";
    auto* second = new CFMQServerTask();
    ASSERT_EQ(second->Init(name.data(), 0, 0, CTaskContainer::kNoHandshake), ERR_OK);
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddTask(second, CLibContainer::INITED), ERR_OK);
    unsigned long long args[4] = {CFMQServerTask::kModeListen, mPort, 0, 0};
    ::testing::internal::CaptureStdout();
    const unsigned started = supervisor.Start(name.c_str(), args);
    const bool ended = eventually([&] { return !anyTaskNamed(name); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, ERR_OK);
    EXPECT_TRUE(ended);
    EXPECT_NE(printed.find("CFMQServerTask bind failed " + std::to_string(EADDRINUSE) + "\n"), std::string::npos)
        << printed;
}

}  // namespace
