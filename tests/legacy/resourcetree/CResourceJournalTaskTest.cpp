// The journal task against a live server tree: the lines it writes for sets, creations and
// deletions, its control nodes, its files' permissions, lines that cannot be written, and a
// writer killed mid-way that loses no change it had acknowledged.

#include "legacy/resourcetree/CResourceJournalTask.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/FMQDriver.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

namespace {

using VREX::CResource;
using VREX::CResourceJournalTask;
using VREX::CResourceValue;
using VREX::CServerResource;
using quarn::testing::eventually;
using servertree_test::TestTree;

constexpr unsigned kPersistent = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_PERSISTENT;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A journal task over a tree of its own, started without the supervisor's list.
class Journal {
public:
    Journal(TestTree& t, const std::string& directory, unsigned lineLimit = 1000) {
        FMQ_Init(nullptr);
        setJournalPath(directory.c_str());
        static std::atomic<unsigned> number{0};
        name_ = "jrnl" + std::to_string(number.fetch_add(1) % 10000);
        task_ = new CResourceJournalTask();
        task_->SetLiveTree(&t.tree);
        std::vector<char> name(name_.begin(), name_.end());
        name.push_back('\0');
        EXPECT_EQ(task_->Init(name.data(), 0, 0, 0), 0u);
        VREX::CSupervisor supervisor;
        EXPECT_EQ(supervisor.AddTask(task_, VREX::CLibContainer::INITED), 0u);
        auto* journal = new char[12];
        std::strcpy(journal, "journal.rsc");
        auto* snapshot = new char[12];
        std::strcpy(snapshot, "default.rsc");
        unsigned long long args[4] = {reinterpret_cast<unsigned long long>(journal),
                                      reinterpret_cast<unsigned long long>(snapshot), lineLimit,
                                      CResourceJournalTask::kModeJournal};
        EXPECT_EQ(supervisor.Start(name.data(), args), 0u);
        path_ = directory + "/journal.rsc";
        EXPECT_TRUE(eventually([&] { return ReadFile(path_).rfind("# JOURNAL\r\n", 0) == 0; }));
    }
    ~Journal() {
        VREX::CSupervisor supervisor;
        supervisor.Stop(name_.c_str());
        task_->Shutdown();
        EXPECT_TRUE(eventually([&] {
            VREX::CTaskContainer* task = supervisor.GetTask(name_.c_str());
            if (task != nullptr) {
                task->Release();
            }
            return task == nullptr;
        }));
    }
    const std::string& path() const { return path_; }
    CResourceJournalTask& task() { return *task_; }
    bool Holds(const std::string& text) const {
        return eventually([&] { return ReadFile(path_).find(text) != std::string::npos; });
    }

private:
    CResourceJournalTask* task_ = nullptr;
    std::string name_;
    std::string path_;
};

void Set(TestTree& t, const char* path, const CResourceValue& value) {
    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(path, &node, nullptr), 0u);
    EXPECT_EQ(node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    node->Close();
}

TEST(ResourceJournalTask, WritesOneLinePerPersistentChange) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent | CResource::RES_ATTR_OWNER_CREATE);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    t.Value(cfg, "title", CResourceValue("a"), kPersistent);
    t.Value(cfg, "volatile", CResourceValue(1), CResource::RES_ATTR_ADD_DEFAULTS);
    t.Value(cfg, "gone", CResourceValue(1), kPersistent | CResource::RES_ATTR_OWNER_DELETE);
    Journal journal(t, dir.path());

    Set(t, ".cfg.volatile", CResourceValue(3));
    Set(t, ".cfg.gain", CResourceValue(5));
    Set(t, ".cfg.title", CResourceValue("say \"hi\"\r\nnext"));
    const std::string longText(300, 'L');
    Set(t, ".cfg.title", CResourceValue(longText.c_str()));
    EXPECT_TRUE(journal.Holds(".cfg entry\r\n"));
    EXPECT_TRUE(journal.Holds(".cfg.gain int32 5 # "));
    EXPECT_TRUE(journal.Holds(".cfg.title text \"say \\\"hi\\\"\\r\\nnext\" # "));  // no line of its own
    EXPECT_TRUE(journal.Holds(".cfg.title text \"" + longText + "\" # "));         // whole, from the tree
    CResource* gone = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".cfg.gone", &gone, nullptr), 0u);
    ASSERT_EQ(gone->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    gone->Close();
    delete static_cast<CServerResource*>(gone);
    EXPECT_TRUE(journal.Holds(".cfg.gone delete # "));
    const std::string text = ReadFile(journal.path());
    EXPECT_EQ(text.find("volatile"), std::string::npos);
    EXPECT_EQ(text.find(".cfg entry"), text.rfind(".cfg entry"));  // each path once
    struct stat info {};
    ASSERT_EQ(::stat(journal.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ResourceJournalTask, ALineThatCannotBeWrittenIsReported) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path());
    // The journal's name now names a directory: no line can be appended.
    std::filesystem::remove(journal.path());
    std::filesystem::create_directory(journal.path());
    Set(t, ".cfg.gain", CResourceValue(9));
    EXPECT_TRUE(eventually([&] { return quarn::testing::SysLogCapture::count("journal line lost") > 0; }));
    EXPECT_GT(journal.task().GetLostLines(), 0u);
}

TEST(ResourceJournalTask, AWriterKilledMidWayLosesNoAcknowledgedChange) {
    quarn::testing::ScratchDirectory dir;
    int acks[2] = {-1, -1};
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: every change it acknowledges has its journal line counted first.
        ::close(acks[0]);
        TestTree t;
        auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
        t.Value(cfg, "n", CResourceValue(0), kPersistent);
        Journal journal(t, dir.path(), 0);
        for (int i = 1;; ++i) {
            const unsigned before = journal.task().GetLineCount();
            Set(t, ".cfg.n", CResourceValue(i));
            eventually([&] { return journal.task().GetLineCount() > before; });
            if (::write(acks[1], &i, sizeof i) != sizeof i) {
                ::_exit(1);
            }
        }
    }
    ::close(acks[1]);
    int acknowledged = 0;
    while (acknowledged < 200) {
        int value = 0;
        ASSERT_EQ(::read(acks[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
        acknowledged = value;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(acks[0]);
    const std::string text = ReadFile(dir.path() + "/journal.rsc");
    for (int i = 1; i <= acknowledged; ++i) {
        ASSERT_NE(text.find(".cfg.n int32 " + std::to_string(i) + " # "), std::string::npos) << i;
    }
    // Every line is whole but perhaps the very last one.
    std::istringstream lines(text);
    std::string line;
    int broken = 0;
    while (std::getline(lines, line)) {
        broken += (!line.empty() && line.back() != '\r') ? 1 : 0;
    }
    EXPECT_LE(broken, 1);
}

}  // namespace
