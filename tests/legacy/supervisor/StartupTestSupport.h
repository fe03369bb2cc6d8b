#pragma once
// Shared by the tests of the supervisor's start-up framework. Each test runs in its own process
// (CTest) with HOME and TMPDIR in fresh folders of its own, so the folders the supervisor
// computes, its files and its process-wide state start clean. The supervisor is unloaded when
// the test ends.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/ProcessStartup.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/OpenNode.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

namespace startuptest {

namespace fs = std::filesystem;

using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CSupervisor;
using quarn::testing::SysLogCapture;

inline constexpr const char* kRootPassword = "root-pw-for-tests";
inline constexpr const wchar_t* kStartupEvent = L"SupvTestStarted";
inline constexpr unsigned short kAnyPort = 0xFFFF;

inline std::string HelperDir() {
    return CALVORA_SUPV_HELPER_DIR;
}
inline std::string PeerProgram() {
    return HelperDir() + "/supvtestpeer";
}
inline std::string PluginLibrary() {
    return HelperDir() + "/libsupvtestplugin.so";
}

// The same plug-in without an item table (its GetDLLItems answers null).
inline std::string PluginLibraryWithoutItems() {
    return HelperDir() + "/libsupvtestnoitems.so";
}

// Folders as an installer makes them: the owner writes, the others read.
inline void MakeFolders(const fs::path& folder) {
    fs::create_directories(folder);
    for (fs::path level = folder; !level.empty() && level != level.root_path(); level = level.parent_path()) {
        if (level.filename() == "home" || level.filename() == "tmp")
            break;
        ::chmod(level.c_str(), 0755);
    }
}

// Writes ".rsc" text ending with a hash line of the given kind ("CRC32", or a keyed "CRC01"
// ...); no hash line for a null id.
inline void WriteRsc(const fs::path& file, const std::string& text, const char* hashId = "CRC32") {
    MakeFolders(file.parent_path());
    std::string content = text;
    if (hashId != nullptr) {
        std::unique_ptr<VREX::CHashFunc> hash(VREX::CHashFunc::StrToNew(hashId));
        const unsigned value = hash->Calc(content.data(), content.size());
        char line[64];
        std::snprintf(line, sizeof line, "# %s %08x\r\n", hashId, value);
        content += line;
    }
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), 0644);
}

inline std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of a node of the supervisor's local tree; empty (int32 0) when it cannot be read.
inline CResourceValue Node(const char* path) {
    CResourceValue value;
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode node;
    if (tree != nullptr && tree->OpenResource(CResourcePath(path), node.out(), nullptr) == ERR_OK)
        node.get()->Get(value, nullptr);
    return value;
}

inline bool HasNode(const char* path) {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode node;
    return tree != nullptr && tree->OpenResource(CResourcePath(path), node.out(), nullptr) == ERR_OK;
}

inline unsigned WriteNode(const char* path, const CResourceValue& value) {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode node;
    const unsigned opened =
        tree != nullptr ? tree->OpenResource(CResourcePath(path), node.out(), nullptr) : ERR_UNINITIALIZED;
    return opened != ERR_OK ? opened : node.get()->Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
}

// Fresh HOME and TMPDIR, the process's start-up of the older library, root's password, a
// capture of the system log and settings that keep the waits short.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::path(scratch_.path()) / "home";
        tmp_ = fs::path(scratch_.path()) / "tmp";
        fs::create_directories(home_);
        fs::create_directories(tmp_);
        ::chmod(home_.c_str(), 0700);
        ::chmod(tmp_.c_str(), 0700);
        environment_.set("HOME", home_.c_str());
        environment_.set("TMPDIR", tmp_.c_str());
        environment_.set("TMP", nullptr);
        environment_.set("TEMP", nullptr);
        common_proc_init();
        set_root_password(kRootPassword);
        capture_.emplace();
        VREX::SupervisorSettings settings;
        settings.codeFolders = {HelperDir()};
        settings.portAnswerTimeoutMs = 300;
        settings.deferredMountRetryMs = 200;
        CSupervisor::SetSettings(settings);
    }

    void TearDown() override {
        StopLoop();
        if (CSupervisor().GetState() != CSupervisor::UNINITIALIZED) {
            EXPECT_EQ(CSupervisor().InternalUnload(), ERR_OK);
        }
        capture_.reset();
    }

    // The folders of the older library, below the fresh HOME.
    fs::path Home() const { return home_; }
    fs::path Tmp() const { return tmp_; }
    fs::path System() const { return getSysPath(); }
    fs::path Binary() const { return getBinaryPath(); }
    fs::path Journal() const { return getJournalPath(); }

    // The root supervisor on a port of the system's choice.
    unsigned InitRoot(VREX::SupvItem* items = nullptr, VREX::CSupvFactory* factory = nullptr) {
        return CSupervisor().Init(factory, items, ".", kAnyPort, nullptr, 0, nullptr, nullptr, kStartupEvent, 0);
    }

    // Runs Start on a thread of its own and waits until the items ran and the loop waits.
    void StartLoop() {
        loop_ = std::thread([this] {
            common_thread_init();
            loopResult_.store(static_cast<int>(CSupervisor().Start(CSupervisor::RUNNING_MODE_FOREGROUND)));
            common_thread_deinit();
        });
        const HANDLE started = FCreateEvent(nullptr, 1, 0, kStartupEvent);
        ASSERT_EQ(FWaitForSingleObject(started, 30000), VREX::kWaitObject0);
        FCloseEvent(started);
    }
    // Unloads through the queue and waits for the loop to end.
    void StopLoop() {
        if (!loop_.joinable())
            return;
        if (loopResult_.load() < 0)
            CSupervisor().Unload();
        loop_.join();
    }
    int LoopResult() const { return loopResult_.load(); }
    bool LoopRunning() const { return loop_.joinable() && loopResult_.load() < 0; }

    quarn::testing::ScratchDirectory scratch_;
    quarn::testing::ScopedEnvironment environment_;
    fs::path home_;
    fs::path tmp_;
    std::optional<SysLogCapture> capture_;
    std::thread loop_;
    std::atomic<int> loopResult_{-1};
};

// Sends requests of kind 5 to the supervisor's queue and collects the answers on a reply queue
// of its own.
class Requester {
public:
    explicit Requester(unsigned short port = kAnyPort) {
        static std::atomic<unsigned> number{0};
        CText name;
        name.Format("RQ%06X", number.fetch_add(1));
        EXPECT_EQ(reply_.Init(name.AsWChar(), 20, 64, 0), ERR_OK);
        CText supervisor;
        supervisor.Format("SUPV%04X", static_cast<unsigned>(port));
        EXPECT_EQ(supervisor_.Attach(supervisor.AsWChar()), ERR_OK);
    }
    ~Requester() { reply_.Delete(); }

    unsigned Send(std::uint32_t request, const char* name = "", std::uint32_t number = 0) {
        VREX::SUPV_MESSAGE_T message{};
        message.kind = CSupervisor::kKindRequest;
        message.request = request;
        message.replyQueue = reply_.GetQueueID();
        message.replyEvent = ~std::uint64_t{0};
        message.processId = static_cast<std::uint32_t>(GetCurrentProcessId());
        message.threadId = GetCurrentThreadId();
        message.number = number;
        std::snprintf(message.name, sizeof message.name, "%s", name);
        return supervisor_.Send(reinterpret_cast<unsigned*>(&message), sizeof message);
    }
    // One answer; all zero when none comes within the time-out.
    VREX::SUPV_ANSWER_T Receive(unsigned timeoutMs = 30000) {
        VREX::SUPV_ANSWER_T answer{};
        if (reply_.Receive(reinterpret_cast<unsigned*>(&answer), VREX::CQueue::kWait, timeoutMs, sizeof answer) !=
            ERR_OK)
            return VREX::SUPV_ANSWER_T{};
        return answer;
    }
    VREX::SUPV_ANSWER_T Ask(std::uint32_t request, const char* name = "", std::uint32_t number = 0) {
        EXPECT_EQ(Send(request, name, number), ERR_OK);
        return Receive();
    }
    // The answers of a list request, without the empty one that ends it.
    std::vector<VREX::SUPV_ANSWER_T> List(std::uint32_t request) {
        EXPECT_EQ(Send(request), ERR_OK);
        std::vector<VREX::SUPV_ANSWER_T> answers;
        for (;;) {
            const VREX::SUPV_ANSWER_T answer = Receive();
            if (answer.name[0] == '\0' && answer.value == 0)
                return answers;
            answers.push_back(answer);
        }
    }

private:
    VREX::CQueue reply_;
    VREX::CQueue supervisor_;
};

// True once no process has the id any more: reaped, not a zombie.
inline bool Reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace startuptest
