// Two supervisors in two processes: the root in the test, another one in the second test
// program, which mounts its tree into the root's over TCP and takes its folders from there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST_F(SupervisorTwoProcessTest, ASecondSupervisorMountsItsTreeAndTakesTheRootsFolders) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    ASSERT_NE(listener, nullptr);
    const std::string port = std::to_string(listener->GetPort());
    listener->Release();

    // The child has a home of its own: its folders differ until it takes the root's.
    const fs::path childHome = fs::path(scratch_.path()) / "childhome";
    const fs::path childTmp = fs::path(scratch_.path()) / "childtmp";
    fs::create_directories(childHome);
    fs::create_directories(childTmp);
    std::vector<std::string> environment{"HOME=" + childHome.string(), "TMPDIR=" + childTmp.string()};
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
    std::string password = kRootPassword;
    char* argv[] = {program.data(), mode.data(), const_cast<char*>(port.c_str()), password.data(), nullptr};
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ASSERT_EQ(spawned, 0);

    // Mounted below the root under its name, with the root's system folder.
    EXPECT_TRUE(quarn::testing::eventually([] { return HasNode("child.peer.sys"); }));
    EXPECT_STREQ(Node("child.peer.sys").GetAscii(), getSysPath());
    EXPECT_TRUE(HasNode("child.appl.supv.stopInitiated"));
    EXPECT_FALSE(HasNode("child.appl.supv.stop"));  // only the root's own supervisor has it

    ::close(input[1]);  // the child unloads when its input ends
    EXPECT_EQ(WaitForExit(child, std::chrono::seconds(60)), 0);
}

}  // namespace
