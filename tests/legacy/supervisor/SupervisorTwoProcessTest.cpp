// Two supervisors in two processes: the root in the test, another one in the second test
// program, which mounts its tree into the root's over TCP and takes its folders from there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"

extern char** environ;

namespace {

using namespace startuptest;

class SupervisorTwoProcessTest : public StartupTest {};

// Waits for the child's end; its exit status, or -1 when it did not end in time (then killed).
int WaitForExit(pid_t child, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port the system picks for the root supervisor that starts after its child.
unsigned short FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// The second program as a supervisor named "child" with a home of its own (so its folders differ
// until it takes the root's), reading its input from a pipe; closing the pipe unloads it.
class ChildSupervisor {
public:
    ChildSupervisor(const fs::path& scratch, unsigned short rootPort) {
        const fs::path home = scratch / "childhome";
        const fs::path tmp = scratch / "childtmp";
        fs::create_directories(home);
        fs::create_directories(tmp);
        std::vector<std::string> environment{"HOME=" + home.string(), "TMPDIR=" + tmp.string(), "SUPV_PEER_LOG=1"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0)
                environment.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = PeerProgram();
        std::string mode = "child";
        std::string port = std::to_string(rootPort);
        std::string password = kRootPassword;
        char* argv[] = {program.data(), mode.data(), port.data(), password.data(), nullptr};
        int input[2];
        int log[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(log, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log[1], STDERR_FILENO);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(log[1]);
        input_ = input[1];
        log_ = ::fdopen(log[0], "r");
        // The child's log is read all along, so that it never blocks on a full pipe.
        reader_ = std::thread([this] {
            char line[1024];
            while (std::fgets(line, sizeof line, log_) != nullptr) {
                std::scoped_lock guard(mutex_);
                lines_.emplace_back(line);
            }
        });
    }
    // Whether the child has logged a line that contains the text, within the deadline.
    bool Logged(const std::string& text) {
        return quarn::testing::eventually([&] {
            std::scoped_lock guard(mutex_);
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }
    ~ChildSupervisor() {
        if (pid_ > 0)
            Unload();
    }
    // Closes the child's input and waits for its end: its exit status (-1 when killed).
    int Unload() {
        ::close(input_);
        const int status = WaitForExit(pid_, std::chrono::seconds(60));
        pid_ = -1;
        reader_.join();
        std::fclose(log_);
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* log_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

unsigned short RootPort() {
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    if (listener == nullptr)
        return 0;
    const auto port = static_cast<unsigned short>(listener->GetPort());
    listener->Release();
    return port;
}

void ExpectMountedChildWithTheRootsFolders() {
    EXPECT_TRUE(quarn::testing::eventually([] { return HasNode("child.peer.sys"); }));
    EXPECT_STREQ(Node("child.peer.sys").GetAscii(), getSysPath());
    EXPECT_TRUE(HasNode("child.appl.supv.stopInitiated"));
    EXPECT_FALSE(HasNode("child.appl.supv.stop"));  // only the root's own supervisor has it
}

TEST_F(SupervisorTwoProcessTest, ASecondSupervisorMountsItsTreeAndTakesTheRootsFolders) {
    CSupervisor().SetDebug(true);
    const std::unique_ptr<void, void (*)(void*)> debugOff(this, [](void*) { CSupervisor().SetDebug(false); });
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    ChildSupervisor child(scratch_.path(), RootPort());
    ExpectMountedChildWithTheRootsFolders();
    // The root's loop hears of the new mount point by its name.
    EXPECT_TRUE(quarn::testing::eventually([] { return SysLogCapture::count("supv: subtree child mounted") == 1; }));
    // Its stop and resume requests cannot reach a supervisor in another process: the mount
    // stands, and debug mode says which subscription failed.
    EXPECT_TRUE(child.Logged("supv: failed 1 to mount subtree:"));
    EXPECT_TRUE(child.Logged("supv: failed 2 to mount subtree:"));
    EXPECT_EQ(child.Unload(), 0);
}

// A mount the root refuses at start (a node of the child's name is in the way) is deferred, not
// a failed item: the child's start goes on into its loop, which mounts once the name is free.
TEST_F(SupervisorTwoProcessTest, AMountRefusedAtStartDoesNotEndTheStart) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = tree->OpenRoot();
        auto* blocker = new VREX::CServerResource(
            "child", VREX::CResource::RES_TYPE_ENTRY, 0x80000111u | VREX::CResource::RES_ATTR_OWNER_DELETE);
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(blocker, nullptr), ERR_OK);
    }
    ChildSupervisor child(scratch_.path(), RootPort());
    ASSERT_TRUE(child.Logged("supv: failed to mount subtree, deferred"));
    ASSERT_TRUE(child.Logged("Enter event handler loop"));
    {
        VREX::supervisor_detail::OpenNode blocker;
        ASSERT_EQ(tree->OpenResource(CResourcePath("child"), blocker.out(), nullptr), ERR_OK);
        ASSERT_EQ(blocker.get()->Delete(VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        delete blocker.get();  // it has left the tree
        *blocker.out() = nullptr;
    }
    ExpectMountedChildWithTheRootsFolders();
    EXPECT_EQ(child.Unload(), 0);
}

TEST_F(SupervisorTwoProcessTest, AMountMissedAtStartIsMadeByTheEventLoop) {
    const unsigned short port = FreePort();
    ChildSupervisor child(scratch_.path(), port);
    // No root yet: the child gives up its first connection and runs its loop without a mount.
    ASSERT_TRUE(child.Logged("Enter event handler loop"));
    ASSERT_TRUE(child.Logged("deferred mount"));
    ASSERT_EQ(CSupervisor().Init(nullptr, nullptr, ".", port, nullptr, 0, nullptr, nullptr, kStartupEvent, 0), ERR_OK);
    ASSERT_EQ(RootPort(), port);
    StartLoop();
    ExpectMountedChildWithTheRootsFolders();
    EXPECT_EQ(child.Unload(), 0);
}

}  // namespace
