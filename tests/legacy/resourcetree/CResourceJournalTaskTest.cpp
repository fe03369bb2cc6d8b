// The journal task against a live server tree: the lines it writes for sets, creations and
// deletions, its control nodes, its files' permissions, lines that cannot be written,
// compaction into the snapshot, restore points and their replay, and writers killed mid-way
// (during compaction too) that lose no change they had acknowledged.

#include "legacy/resourcetree/CResourceJournalTask.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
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
// Control nodes: the task subscribes to them.
constexpr unsigned kControl = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A journal task over a tree of its own, started without the supervisor's list.
class Journal {
public:
    Journal(TestTree& t, const std::string& directory, unsigned lineLimit = 1000,
            unsigned mode = CResourceJournalTask::kModeJournal,
            unsigned queueSize = CResourceJournalTask::kDefaultQueueSize) {
        FMQ_Init(nullptr);
        setJournalPath(directory.c_str());
        static std::atomic<unsigned> number{0};
        name_ = "jrnl" + std::to_string(number.fetch_add(1) % 10000);
        task_ = new CResourceJournalTask();
        task_->SetLiveTree(&t.tree);
        EXPECT_EQ(task_->SetQueueSize(queueSize), 0u);
        std::vector<char> name(name_.begin(), name_.end());
        name.push_back('\0');
        EXPECT_EQ(task_->Init(name.data(), 0, 0, 0), 0u);
        VREX::CSupervisor supervisor;
        EXPECT_EQ(supervisor.AddTask(task_, VREX::CLibContainer::INITED), 0u);
        const bool restore = mode == CResourceJournalTask::kModeRestore;
        const std::string journalName = restore ? "restore.rsc" : "journal.rsc";
        auto* journal = new char[journalName.size() + 1];
        std::strcpy(journal, journalName.c_str());
        auto* snapshot = new char[12];
        std::strcpy(snapshot, "default.rsc");
        unsigned long long args[4] = {reinterpret_cast<unsigned long long>(journal),
                                      reinterpret_cast<unsigned long long>(snapshot), lineLimit, mode};
        EXPECT_EQ(supervisor.Start(name.data(), args), 0u);
        path_ = directory + "/" + journalName;
        if (!restore) {
            // The journal starts with its head once the start-up compaction is done.
            EXPECT_TRUE(eventually([&] { return ReadFile(path_) == "# JOURNAL\r\n"; }));
        }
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
    // Waits until count changes have their lines on disk.
    bool Written(unsigned count) {
        return eventually([&] { return task_->GetWrittenChanges() >= count; });
    }

private:
    CResourceJournalTask* task_ = nullptr;
    std::string name_;
    std::string path_;
};

void Set(TestTree& t, const char* path, const CResourceValue& value, const CResource::USER_IDENT_T* ident = nullptr) {
    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(path, &node, ident), 0u);
    EXPECT_EQ(node->Set(value, CResource::RES_WAIT_NONE, 0, ident), 0u);
    node->Close();
}

// Reloads a file into the tree's root as a restart does: the snapshot with a hash check, the
// journal without.
unsigned Reload(TestTree& t, const std::string& file, VREX::CResourceTree::HASH_TYPE_T hash) {
    return t.tree.Reload(t.root(), file.c_str(), hash, nullptr, VREX::CResourceTree::INFO_TYPE_SILENT, nullptr);
}

// A value of the same type as value that differs from it.
CResourceValue Other(const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL: return CResourceValue(!value.GetBool());
    case CResourceValue::VALUE_TYPE_INT32: return CResourceValue(1);
    case CResourceValue::VALUE_TYPE_DOUBLE: return CResourceValue(2.0);
    case CResourceValue::VALUE_TYPE_ASCII: return CResourceValue("before");
    case CResourceValue::VALUE_TYPE_UNICODE: return CResourceValue(L"before");
    default: return rsc_test::BytesValue({0x55});
    }
}

// Texts the tree message cannot carry whole although they end only a few bytes past its field:
// a character of two, three or four bytes across the field's end, and a run of bytes that are
// no UTF-8 (Latin-1 degree signs).
std::vector<std::string> TextsTheMessageCuts() {
    return {std::string(238, 'a') + "\xc3\xa9tail", std::string(237, 'a') + "\xe2\x82\xac" "tail",
            std::string(236, 'a') + "\xf0\x9f\x98\x80tail", std::string(200, 'a') + std::string(60, '\xb0')};
}

// The restore point's control nodes below ".appl.restore".
void AddRestoreControls(TestTree& t) {
    auto* control = t.Entry(t.Entry(t.root(), "appl"), "restore");
    for (const char* name : {"active", "replay", "clear"}) {
        t.Value(control, name, CResourceValue(false), kControl);
    }
    t.Value(control, "address", CResourceValue(""), kControl);
}

// Once the restore-point task listens to its control nodes, points it at the client's address
// and makes it active.
void StartRestorePoint(TestTree& t, const char* address, const CResource::USER_IDENT_T& client) {
    ASSERT_TRUE(eventually([&] {
        CResource* node = nullptr;
        if (t.tree.OpenResource(".appl.restore.clear", &node, nullptr) != 0u) {
            return false;
        }
        const bool subscribed = node->GetNumSubscr() > 0;
        node->Close();
        return subscribed;
    }));
    Set(t, ".appl.restore.address", CResourceValue(address));
    Set(t, ".appl.restore.active", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return t.tree.IsRestorePointIdent(&client); }));
}

// What a start loads: the snapshot with its hash checked (its ".old" copy when it does not
// load), then the journal.
void LoadAsAStartDoes(TestTree& t, quarn::testing::ScratchDirectory& dir) {
    if (Reload(t, dir.file("default.rsc"), VREX::CResourceTree::HASH_TYPE_ANY) != 0u) {
        Reload(t, dir.file("default.rsc.old"), VREX::CResourceTree::HASH_TYPE_ANY);
    }
    Reload(t, dir.file("journal.rsc"), VREX::CResourceTree::HASH_TYPE_NONE);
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
    EXPECT_TRUE(journal.Holds(".cfg.title text \\\"say \\\"hi\\\"\\r\\nnext\" # "));  // no line of its own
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

// A change whose lines cannot be written is lost alone: the names of its path are written with
// the next change below them, so the journal still reloads (a value line below a name missing
// from the file would stop the reload there, and every line after it with it).
TEST(ResourceJournalTask, AfterALostLineTheNextChangeBelowItsPathStillReloads) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    t.Value(cfg, "title", CResourceValue("a"), kPersistent);
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path());
    std::filesystem::remove(journal.path());
    std::filesystem::create_directory(journal.path());  // no line can be appended
    Set(t, ".cfg.gain", CResourceValue(9));
    ASSERT_TRUE(eventually([&] { return journal.task().GetLostLines() >= 2; }));  // its path and its value
    std::filesystem::remove(journal.path());  // lines can be appended again
    Set(t, ".cfg.title", CResourceValue("b"));
    ASSERT_TRUE(journal.Holds(".cfg.title text \"b\" # "));
    TestTree restored;
    ASSERT_EQ(Reload(restored, journal.path(), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cfg.title", read), 0u);
    EXPECT_STREQ(read.GetAscii(), "b");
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
        Journal journal(t, dir.path(), 1000000);  // no compaction while it writes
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

// Every kind of value goes through the journal and a compaction into the snapshot and reads
// back as it was: the journal writes value fields as the dump does.
TEST(ResourceJournalTask, CompactionMergesSnapshotAndJournalIntoAHashedSnapshot) {
    quarn::testing::ScratchDirectory dir;
    {
        // A snapshot from before, with a node the journal does not touch.
        TestTree before;
        auto* cfg = before.Entry(before.root(), "cfg", kPersistent);
        before.Value(cfg, "keep", CResourceValue(4), kPersistent);
        ASSERT_EQ(before.tree.Dump(before.root(), dir.file("default.rsc").c_str(), nullptr,
                                   VREX::CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                                   VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                                   VREX::CResourceTree::GID_FILTER_NONE, 0),
                  0u);
    }
    TestTree t;
    auto* appl = t.Entry(t.root(), "appl");
    auto* control = t.Entry(appl, "journal");
    t.Value(control, "compact", CResourceValue(false), kControl);
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    const auto values = rsc_test::EveryKindOfValue();
    for (const auto& v : values) {
        t.Value(cfg, v.name, Other(v.value), kPersistent);
    }
    Journal journal(t, dir.path());
    for (const auto& v : values) {
        Set(t, (std::string(".cfg.") + v.name).c_str(), v.value);
    }
    ASSERT_TRUE(journal.Written(static_cast<unsigned>(values.size())));
    EXPECT_EQ(journal.task().GetLostLines(), 0u);
    Set(t, ".appl.journal.compact", CResourceValue(true));
    EXPECT_TRUE(eventually([&] {
        return ReadFile(journal.path()) == "# JOURNAL\r\n" && std::filesystem::exists(dir.file("journal.rsc.old"));
    }));
    EXPECT_FALSE(std::filesystem::exists(dir.file("default.rsc.new")));

    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("default.rsc"), VREX::CResourceTree::HASH_TYPE_ANY), 0u);
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cfg.keep", read), 0u);
    EXPECT_EQ(read.GetInt(), 4);
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        ASSERT_EQ(rsc_test::ValueAt(restored.tree, (std::string(".cfg.") + v.name).c_str(), read), 0u);
        EXPECT_EQ(read.Compare(v.value), 0u);
    }
}

// A renamed persistent instance, even one without the notification bits (nobody but the journal
// hears of it), comes back from the snapshot and the journal under its new name alone, still an
// instance, with the values below it.
TEST(ResourceJournalTask, ARenamedInstanceComesBackUnderItsNewNameAlone) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cam = t.Entry(t.root(), "cam", kPersistent);
    auto* one = t.Add(cam, new CServerResource("1", CResource::RES_TYPE_INDEX, kPersistent));
    t.Value(one, "v", CResourceValue(3), kPersistent);
    ASSERT_EQ(t.tree.Dump(t.root(), dir.file("default.rsc").c_str(), nullptr, VREX::CResourceTree::PATH_TYPE_BASE,
                          nullptr, nullptr, VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE,
                          nullptr, VREX::CResourceTree::GID_FILTER_NONE, 0),
              0u);
    {
        Journal journal(t, dir.path());
        Set(t, ".cam.1.v", CResourceValue(5));
        one->Open();
        ASSERT_EQ(one->SetName(VREX::CResourcePath("7"), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        one->Close();
        // The lines of one change come in order: the value below is the rename's last.
        ASSERT_TRUE(journal.Holds(".cam.7.v int32 5 # "));
    }

    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("default.rsc"), VREX::CResourceTree::HASH_TYPE_ANY), 0u);
    ASSERT_EQ(Reload(restored, dir.file("journal.rsc"), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cam.7.v", read), 0u);
    EXPECT_EQ(read.GetInt(), 5);
    CResource* node = nullptr;
    EXPECT_NE(restored.tree.OpenResource(".cam.1", &node, nullptr), 0u);
    ASSERT_EQ(restored.tree.OpenResource(".cam.7", &node, nullptr), 0u);
    EXPECT_EQ(node->Type(), CResource::RES_TYPE_INDEX);
    node->Close();
}

// A numbered instance whose creation its subscriber never acknowledges is live all the same:
// the creator is told of the failed notification, but the journal holds the instance, so it
// comes back after a restart.
TEST(ResourceJournalTask, ACreationItsSubscriberDoesNotAcknowledgeIsStillJournaled) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cam = t.Entry(t.root(), "cam", kPersistent | CResource::RES_ATTR_OWNER_CREATE | CResource::RES_ATTR_SUBSCR);
    t.Value(t.root(), "mark", CResourceValue(1), kPersistent);
    servertree_test::TestQueue silent(L"silent");
    servertree_test::TestQueue replies(L"replies");
    {
        Journal journal(t, dir.path());
        cam->Open();
        // The subscriber asks for a reply it never sends.
        ASSERT_EQ(cam->AddSubscr(CResource::QUEUE_FOREVER, silent.id(), 0, 1, 0, CResource::QUEUE,
                                 static_cast<unsigned int>(replies.id()), 0, nullptr),
                  0u);
        CResource* created = nullptr;
        EXPECT_EQ(cam->Create(&created, CResource::RES_WAIT_EACH, 50, nullptr), ERR_TIMEOUT);
        ASSERT_NE(created, nullptr);
        created->Close();
        cam->Close();
        // A later change: once its line is there, the creation's would be too.
        Set(t, ".mark", CResourceValue(2));
        ASSERT_TRUE(journal.Holds(".mark int32 2 # "));
    }

    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("journal.rsc"), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    CResource* node = nullptr;
    ASSERT_EQ(restored.tree.OpenResource(".cam.0", &node, nullptr), 0u);
    EXPECT_EQ(node->Type(), CResource::RES_TYPE_INDEX);
    node->Close();
}

// A subscriber whose queue is gone makes every notification fail, with a status of the queue's
// own. The creations (numbered and named) and the deletion are done all the same, so the
// journal holds them: after a restart the new instances are there and the deleted one is not.
TEST(ResourceJournalTask, ChangesWhoseSubscriberIsGoneAreStillJournaled) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cam = t.Entry(t.root(), "cam", kPersistent | CResource::RES_ATTR_OWNER_CREATE | CResource::RES_ATTR_SUBSCR);
    t.Value(t.root(), "mark", CResourceValue(1), kPersistent);
    {
        Journal journal(t, dir.path());
        cam->Open();
        CResource* doomed = nullptr;
        ASSERT_EQ(cam->Create(VREX::CResourcePath("doomed"), &doomed, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        {
            servertree_test::TestQueue gone(L"gone");
            for (CResource* node : {static_cast<CResource*>(cam), doomed}) {
                ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, gone.id(), 0, 1, 0, CResource::NOREPLY, 0, 0,
                                          nullptr),
                          0u);
            }
        }
        const auto failedOnItsOwn = [](unsigned status) {
            return status != ERR_OK && status != ERR_TIMEOUT && status != ERR_BAD_DATA;
        };
        CResource* numbered = nullptr;
        const unsigned numberedStatus = cam->Create(&numbered, CResource::RES_WAIT_NONE, 0, nullptr);
        EXPECT_PRED1(failedOnItsOwn, numberedStatus);
        ASSERT_NE(numbered, nullptr);
        numbered->Close();
        CResource* named = nullptr;
        EXPECT_PRED1(failedOnItsOwn,
                     cam->Create(VREX::CResourcePath("named"), &named, CResource::RES_WAIT_NONE, 0, nullptr));
        ASSERT_NE(named, nullptr);
        named->Close();
        EXPECT_PRED1(failedOnItsOwn, doomed->Delete(CResource::RES_WAIT_NONE, 0, nullptr));
        doomed->Close();
        delete static_cast<CServerResource*>(doomed);
        cam->Close();
        // A later change: once its line is there, the lines before it are too.
        Set(t, ".mark", CResourceValue(2));
        ASSERT_TRUE(journal.Holds(".mark int32 2 # "));
    }

    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("journal.rsc"), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    for (const char* path : {".cam.0", ".cam.named"}) {
        SCOPED_TRACE(path);
        CResource* node = nullptr;
        EXPECT_EQ(restored.tree.OpenResource(path, &node, nullptr), 0u);
        if (node != nullptr) {
            EXPECT_EQ(node->Type(), CResource::RES_TYPE_INDEX);
            node->Close();
        }
    }
    CResource* node = nullptr;
    EXPECT_NE(restored.tree.OpenResource(".cam.doomed", &node, nullptr), 0u);
    if (node != nullptr) {
        node->Close();
    }
}

// A text the message carries cut is journalled whole from the live tree, and reloads whole.
TEST(ResourceJournalTask, TextsTheMessageCutsAreJournalledWhole) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    const std::vector<std::string> texts = TextsTheMessageCuts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        t.Value(cfg, ("t" + std::to_string(i)).c_str(), CResourceValue("x"), kPersistent);
    }
    {
        Journal journal(t, dir.path());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Set(t, (".cfg.t" + std::to_string(i)).c_str(), CResourceValue(texts[i].c_str()));
        }
        ASSERT_TRUE(journal.Written(static_cast<unsigned>(texts.size())));
    }
    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("journal.rsc"), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        CResourceValue read;
        ASSERT_EQ(rsc_test::ValueAt(restored.tree, (".cfg.t" + std::to_string(i)).c_str(), read), 0u);
        EXPECT_EQ(std::string(read.GetAscii()), texts[i]);
    }
}

// A compaction after every node was deleted leaves no snapshot (nor an older ".old" copy) from
// which a start would bring the deleted nodes back.
TEST(ResourceJournalTask, ACompactionOfNothingLeftLeavesNoSnapshotBehind) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    t.Value(t.root(), "x", CResourceValue(1), kPersistent | CResource::RES_ATTR_OWNER_DELETE);
    ASSERT_EQ(t.tree.Dump(t.root(), dir.file("default.rsc").c_str(), nullptr, VREX::CResourceTree::PATH_TYPE_BASE,
                          nullptr, nullptr, VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE,
                          nullptr, VREX::CResourceTree::GID_FILTER_NONE, 0),
              0u);
    std::filesystem::copy_file(dir.file("default.rsc"), dir.file("default.rsc.old"));
    {
        Journal journal(t, dir.path(), 0);  // compacts after every line
        CResource* x = nullptr;
        ASSERT_EQ(t.tree.OpenResource(".x", &x, nullptr), 0u);
        ASSERT_EQ(x->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        x->Close();
        delete static_cast<CServerResource*>(x);
        ASSERT_TRUE(eventually([&] {
            return ReadFile(dir.file("journal.rsc.old")).find(".x delete # ") != std::string::npos &&
                   ReadFile(journal.path()) == "# JOURNAL\r\n";
        }));
        EXPECT_EQ(journal.task().GetLostLines(), 0u);
    }
    TestTree restarted;
    LoadAsAStartDoes(restarted, dir);
    CResource* node = nullptr;
    EXPECT_NE(restarted.tree.OpenResource(".x", &node, nullptr), 0u);
    if (node != nullptr) {
        node->Close();
    }
    EXPECT_EQ(restarted.root()->GetChildCount(), 0u);
}

// The names of the children of the node at path, sorted.
std::vector<std::string> ChildNames(VREX::CServerResourceTree& tree, const std::string& path) {
    std::vector<std::string> names;
    CResource* node = nullptr;
    if (tree.OpenResource(path.c_str(), &node, nullptr) != 0u) {
        return names;
    }
    CResource* child = nullptr;
    if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != 0u) {
        child = nullptr;
    }
    while (child != nullptr) {
        VREX::CResourcePath name;
        child->GetName(name);
        names.emplace_back(name.AsChar());
        CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != 0u) {
            next = nullptr;
        }
        child->Close();
        child = next;
    }
    node->Close();
    std::sort(names.begin(), names.end());
    return names;
}

// Paths longer than the tree message's path field (255 bytes) arrive cut: their changes are
// taken from the live tree. A set (cut in the node's own name or in a name below a long one), a
// creation and a deletion of such nodes reload as they were made; the node that the cut path
// names keeps its own value, and no node appears under a cut name.
TEST(ResourceJournalTask, ChangesOfNodesWithPathsLongerThanTheMessageReloadAsMade) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    constexpr unsigned kMine = kPersistent | CResource::RES_ATTR_OWNER_CREATE | CResource::RES_ATTR_OWNER_DELETE;
    auto* cfg = t.Entry(t.root(), "cfg", kMine);
    t.Value(t.root(), "mark", CResourceValue(1), kPersistent);
    // ".cfg." and 250 characters fill the field: the namesake is what the message keeps of ".cfg.<set>".
    const std::string set(300, 's');
    const std::string namesake(250, 's');
    const std::string deep(240, 'd');
    const std::string leaf(30, 'l');
    const std::string gone(300, 'g');
    const std::string made(300, 'm');
    t.Value(cfg, set.c_str(), CResourceValue(1), kPersistent);
    t.Value(cfg, namesake.c_str(), CResourceValue(7), kPersistent);
    t.Value(t.Entry(cfg, deep.c_str(), kPersistent), leaf.c_str(), CResourceValue(1), kPersistent);
    t.Value(cfg, gone.c_str(), CResourceValue(1), kMine);
    ASSERT_EQ(t.tree.Dump(t.root(), dir.file("default.rsc").c_str(), nullptr, VREX::CResourceTree::PATH_TYPE_BASE,
                          nullptr, nullptr, VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE,
                          nullptr, VREX::CResourceTree::GID_FILTER_NONE, 0),
              0u);
    {
        Journal journal(t, dir.path());
        Set(t, (".cfg." + set).c_str(), CResourceValue(5));
        Set(t, (".cfg." + deep + "." + leaf).c_str(), CResourceValue(6));
        cfg->Open();
        CResource* instance = nullptr;
        ASSERT_EQ(cfg->Create(VREX::CResourcePath(made.c_str()), &instance, CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        instance->Close();
        cfg->Close();
        // The task opens the nodes whose changes it writes, and a node open elsewhere cannot be
        // deleted: let it write the changes above first.
        Set(t, ".mark", CResourceValue(3));
        ASSERT_TRUE(journal.Holds(".mark int32 3 # "));
        CResource* doomed = nullptr;
        ASSERT_EQ(t.tree.OpenResource((".cfg." + gone).c_str(), &doomed, nullptr), 0u);
        ASSERT_EQ(doomed->Delete(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        doomed->Close();
        delete static_cast<CServerResource*>(doomed);
        Set(t, ".mark", CResourceValue(2));
        ASSERT_TRUE(journal.Holds(".mark int32 2 # "));  // every change before it is handled
        EXPECT_EQ(journal.task().GetLostLines(), 0u);
    }

    TestTree restarted;
    LoadAsAStartDoes(restarted, dir);
    struct Case { std::string path; int value; };
    const Case cases[] = {{".cfg." + set, 5}, {".cfg." + namesake, 7}, {".cfg." + deep + "." + leaf, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 8));
        CResourceValue read;
        ASSERT_EQ(rsc_test::ValueAt(restarted.tree, c.path.c_str(), read), 0u);
        EXPECT_EQ(read.GetInt(), c.value);
    }
    CResource* node = nullptr;
    ASSERT_EQ(restarted.tree.OpenResource((".cfg." + made).c_str(), &node, nullptr), 0u);
    EXPECT_EQ(node->Type(), CResource::RES_TYPE_INDEX);
    node->Close();
    std::vector<std::string> expected{set, namesake, deep, made};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ChildNames(restarted.tree, ".cfg"), expected);  // the deleted node is not back, nothing cut is there
}

// A restore point cannot know which node a cut path names: it records nothing for the change
// and reports it lost, so a replay leaves the node the cut path names as it is.
TEST(ResourceJournalTask, ARestorePointRecordsNothingUnderAPathTheMessageCuts) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    auto* cfg = t.Entry(t.root(), "cfg");
    const std::string longName(300, 's');
    const std::string namesake(250, 's');
    t.Value(cfg, longName.c_str(), CResourceValue(1));
    t.Value(cfg, namesake.c_str(), CResourceValue(7));
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore);
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);
    Set(t, (".cfg." + longName).c_str(), CResourceValue(5), &client);
    ASSERT_TRUE(eventually([&] { return journal.task().GetLostLines() == 1u; }));
    Set(t, ".appl.restore.replay", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(journal.path()); }));
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(t.tree, (".cfg." + namesake).c_str(), read), 0u);
    EXPECT_EQ(read.GetInt(), 7);
}

// A persistent text whose reads (or writes) wait while its gate is shut: a journal task that
// reads it whole from the live tree, or a replay that sets it, stalls there, and its queue fills up.
class GatedText : public CServerResource {
public:
    enum class Gates { kReads, kWrites };
    GatedText(const char* name, const char* text, Gates gates)
        : CServerResource(VREX::CResourcePath(name), CResourceValue(text), kPersistent), gates_(gates) {}
    void Shut() {
        std::scoped_lock lock(mutex_);
        shut_ = true;
    }
    void Lift() {
        {
            std::scoped_lock lock(mutex_);
            shut_ = false;
        }
        changed_.notify_all();
    }
    bool Holding() const {
        std::scoped_lock lock(mutex_);
        return holding_;
    }

protected:
    unsigned int GetImpl(CResourceValue& value) const override {
        Pass(Gates::kReads);
        return CServerResource::GetImpl(value);
    }
    unsigned int SetImpl(CResourceValue& value, bool& changed) override {
        Pass(Gates::kWrites);
        return CServerResource::SetImpl(value, changed);
    }

private:
    void Pass(Gates what) const {
        if (what != gates_) {
            return;
        }
        std::unique_lock lock(mutex_);
        holding_ = shut_;
        changed_.wait_for(lock, std::chrono::seconds(120), [this] { return !shut_; });  // a hang guard
        holding_ = false;
    }

    const Gates gates_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool shut_ = false;           // guarded by mutex_
    mutable bool holding_ = false;  // guarded by mutex_
};

// A change the tree cannot hand to a stalled journal within its time is not lost silently: the
// drop is logged, the changes after it are held back (their writers do not wait for room
// again), and once the journal runs again it takes the tree's state after what its queue held,
// so a restart loads the latest changes and not the older one still queued.
TEST(ResourceJournalTask, AChangeDroppedAtAFullQueueIsLoggedAndTakenFromTheTree) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    t.Value(t.root(), "mark", CResourceValue(1), kPersistent);
    // Below an entry of its own: a value node is guarded by its entry's lock, which a read holds.
    auto* gated = static_cast<GatedText*>(t.Add(t.Entry(t.root(), "slow", kPersistent), new GatedText("title", "a", GatedText::Gates::kReads)));
    const std::string longText(300, 'T');
    quarn::testing::SysLogCapture log;
    {
        Journal journal(t, dir.path(), 1000, CResourceJournalTask::kModeJournal, 1);  // room for one message
        gated->Shut();
        Set(t, ".slow.title", CResourceValue(longText.c_str()));  // read whole from the tree: the task stalls
        ASSERT_TRUE(eventually([&] { return gated->Holding(); }));
        Set(t, ".cfg.gain", CResourceValue(2));  // fills the queue
        Set(t, ".cfg.gain", CResourceValue(3));  // finds no room in time
        Set(t, ".cfg.gain", CResourceValue(4));  // held back
        gated->Lift();
        // The journal has caught up once the tree delivers to it again.
        ASSERT_TRUE(eventually([&] {
            bool settled = false;
            return t.tree.LostNotifications(journal.task().QueueId(), settled) == 0u;
        }));
        Set(t, ".mark", CResourceValue(2));
        ASSERT_TRUE(journal.Holds(".mark int32 2 # "));
        EXPECT_EQ(journal.task().GetLostLines(), 0u);  // the tree's state holds the change
    }
    EXPECT_EQ(quarn::testing::SysLogCapture::count("tree notification dropped"), 1);
    TestTree restarted;
    LoadAsAStartDoes(restarted, dir);
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(restarted.tree, ".cfg.gain", read), 0u);
    EXPECT_EQ(read.GetInt(), 4);
    ASSERT_EQ(rsc_test::ValueAt(restarted.tree, ".slow.title", read), 0u);
    EXPECT_EQ(std::string(read.GetAscii()), longText);
}

// A restore point cannot take a dropped change from the tree (the value before it is nowhere
// else): the drop is logged and counted as lost.
TEST(ResourceJournalTask, ARestorePointCountsAChangeDroppedAtAFullQueueAsLost) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    auto* cfg = t.Entry(t.root(), "cfg");
    t.Value(cfg, "gain", CResourceValue(1));
    auto* gated = static_cast<GatedText*>(t.Add(t.Entry(t.root(), "slow"), new GatedText("title", "a", GatedText::Gates::kWrites)));
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore, 2);  // room for two messages
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);
    Set(t, ".slow.title", CResourceValue("b"), &client);
    ASSERT_TRUE(journal.Holds(".slow.title text \"a\""));
    gated->Shut();
    Set(t, ".appl.restore.replay", CResourceValue(true));  // the replay's set of the title stalls the task
    ASSERT_TRUE(eventually([&] { return gated->Holding(); }));
    Set(t, ".cfg.gain", CResourceValue(2), &client);
    Set(t, ".cfg.gain", CResourceValue(3), &client);  // fills the queue
    Set(t, ".cfg.gain", CResourceValue(4), &client);  // finds no room in time
    gated->Lift();
    ASSERT_TRUE(eventually([&] { return journal.task().GetLostLines() == 1u; }));
    EXPECT_EQ(quarn::testing::SysLogCapture::count("tree notification dropped"), 1);
    EXPECT_EQ(quarn::testing::SysLogCapture::count("changes did not reach it and are not recorded"), 1);
}

// The old value kept whole for a change whose notification finds no room goes with it: left
// behind, the next change of the node would take it as the value it replaced, after a clear too,
// and a replay would set a value from before the clear.
TEST(ResourceJournalTask, AnOldValueKeptForADroppedChangeIsNotTakenForALaterOne) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    auto* cfg = t.Entry(t.root(), "cfg");
    const auto text = [](char c) { return std::string(300, c); };
    t.Value(cfg, "gain", CResourceValue(1));
    t.Value(cfg, "title", CResourceValue(text('0').c_str()));
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore, 2);  // room for two messages
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);
    ASSERT_EQ(journal.task().Stop(), 0u);  // the task waits to be resumed
    Set(t, ".cfg.gain", CResourceValue(2), &client);
    Set(t, ".cfg.gain", CResourceValue(3), &client);                   // fills the queue
    Set(t, ".cfg.title", CResourceValue(text('1').c_str()), &client);  // finds no room in time
    ASSERT_EQ(journal.task().Resume(), 0u);
    ASSERT_TRUE(eventually([&] { return journal.task().GetLostLines() == 1u; }));
    Set(t, ".appl.restore.clear", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return ReadFile(journal.path()) == "# RESTORE\r\n"; }));
    Set(t, ".cfg.title", CResourceValue(text('2').c_str()), &client);
    ASSERT_TRUE(journal.Holds("\" # "));  // the title's line, the only one since the clear
    EXPECT_NE(ReadFile(journal.path()).find(".cfg.title text \"" + text('1') + "\" # "), std::string::npos);
    EXPECT_EQ(t.tree.KeptRestoreValues(), 0u);
}

// A change still queued when the task is switched off is ignored, but its old value kept whole
// goes with it: another restore-point receiver keeps the tree from dropping it at the
// unsubscription, and left behind it would be taken for the node's next change.
TEST(ResourceJournalTask, AnOldValueKeptForAChangeTheTaskIgnoresIsNotTakenForALaterOne) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    const auto text = [](char c) { return std::string(300, c); };
    t.Value(t.Entry(t.root(), "cfg"), "title", CResourceValue(text('0').c_str()));
    const HANDLE other = FCreateEvent(nullptr, 0, 0, nullptr);
    ASSERT_EQ(t.tree.AddSubscr(VREX::CServerResourceTree::EVENT_RESTORE_POINT, CResource::EVENT_FOREVER, other, 0, 0,
                               0, nullptr),
              0u);
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore);
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);
    ASSERT_EQ(journal.task().Stop(), 0u);  // the task waits to be resumed
    Set(t, ".appl.restore.active", CResourceValue(false));
    Set(t, ".cfg.title", CResourceValue(text('1').c_str()), &client);  // queued behind the switch
    ASSERT_EQ(journal.task().Resume(), 0u);
    ASSERT_TRUE(eventually([&] { return !t.tree.IsRestorePointIdent(&client); }));
    Set(t, ".appl.restore.active", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return t.tree.IsRestorePointIdent(&client); }));
    Set(t, ".cfg.title", CResourceValue(text('2').c_str()), &client);
    ASSERT_TRUE(journal.Written(1));
    EXPECT_TRUE(journal.Holds(".cfg.title text \"" + text('1') + "\" # "));
    EXPECT_EQ(t.tree.KeptRestoreValues(), 0u);
    EXPECT_EQ(t.tree.RemoveSubscr(VREX::CServerResourceTree::EVENT_RESTORE_POINT, CResource::EVENT_FOREVER, other, 0,
                                  nullptr),
              0u);
    FCloseEvent(other);
}

// Two writers set the same persistent nodes at once. Their notifications reach the journal
// after the nodes' locks are released and may come in the other order than their changes (a
// queue with room for one message makes the writers wait for it, and the order in which they
// get it is open): whatever that order, a restart loads each node's final live value.
TEST(ResourceJournalTask, ConcurrentWritersOfOneNodeLeaveItsFinalValueLast) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    constexpr int kNodes = 60;
    auto* race = t.Entry(t.root(), "race", kPersistent);
    std::vector<CResource*> nodes;
    for (int k = 0; k < kNodes; ++k) {
        t.Value(race, ("n" + std::to_string(k)).c_str(), CResourceValue(0), kPersistent);
        CResource* node = nullptr;
        ASSERT_EQ(t.tree.OpenResource((".race.n" + std::to_string(k)).c_str(), &node, nullptr), 0u);
        nodes.push_back(node);
    }
    {
        Journal journal(t, dir.path(), 100000, CResourceJournalTask::kModeJournal, 1);
        std::vector<std::atomic<int>> arrived(kNodes);
        auto writer = [&](int value) {
            for (int k = 0; k < kNodes; ++k) {
                // Both writers start on a node together (a hang guard only bounds the wait).
                arrived[k].fetch_add(1);
                eventually([&] { return arrived[k].load() == 2; });
                EXPECT_EQ(nodes[k]->Set(CResourceValue(value), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
            }
        };
        std::thread first(writer, 1);
        std::thread second(writer, 2);
        first.join();
        second.join();
        ASSERT_TRUE(journal.Written(2 * kNodes));
    }
    TestTree restarted;
    LoadAsAStartDoes(restarted, dir);
    std::vector<std::string> stale;
    for (int k = 0; k < kNodes; ++k) {
        const std::string path = ".race.n" + std::to_string(k);
        CResourceValue live;
        CResourceValue loaded;
        ASSERT_EQ(nodes[k]->Get(live, nullptr), 0u);
        ASSERT_EQ(rsc_test::ValueAt(restarted.tree, path.c_str(), loaded), 0u);
        if (loaded.GetInt() != live.GetInt()) {
            stale.push_back(path + " loads " + std::to_string(loaded.GetInt()) + ", live " + std::to_string(live.GetInt()));
        }
    }
    for (CResource* node : nodes) {
        node->Close();
    }
    EXPECT_TRUE(stale.empty()) << stale.size() << " nodes, first: " << (stale.empty() ? "" : stale.front());
}

// A persistent value node whose write reads the stored value back for the journal, without a
// lock (the node's own code guards it). Once armed, the next read back stops until it is let go:
// the write has been made and its report to the journal is still to come.
class HeldReadBack : public CServerResource {
public:
    explicit HeldReadBack(const char* name)
        : CServerResource(name, CResourceValue(0),
                          kPersistent | RES_ATTR_OWNER_DELETE | RES_ATTR_NO_LOCK | RES_ATTR_STORE_READBACK) {}
    unsigned int GetImpl(CResourceValue& value) const override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (armed_) {
            armed_ = false;
            reading_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, quarn::testing::generousDeadline, [this] { return released_; });
        }
        lock.unlock();
        return CServerResource::GetImpl(value);
    }
    void Arm() {
        std::scoped_lock lock(mutex_);
        armed_ = true;
    }
    bool WaitReading() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, quarn::testing::generousDeadline, [this] { return reading_; });
    }
    void Release() {
        std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool armed_ = false;
    mutable bool reading_ = false;
    bool released_ = false;
};

// A write and a deletion of the same persistent node race: the write is made, the node is taken
// out of the tree and that journalled, and only then does the write's report reach the journal.
// The journal never writes that value after the "delete" line: the deleted node does not come
// back at the next start, nor an entry for the path of a deleted subtree.
TEST(ResourceJournalTask, AWriteReportedAfterItsNodesDeletionDoesNotBringItBack) {
    struct Case {
        const char* name;
        const char* deleted;  // the node deleted while the write's report is on its way
    };
    const Case cases[] = {{"the node", ".cfg.sub.gain"}, {"its parent", ".cfg.sub"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::testing::ScratchDirectory dir;
        TestTree t;
        auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
        t.Value(cfg, "mark", CResourceValue(1), kPersistent);
        auto* sub = t.Entry(cfg, "sub", kPersistent | CResource::RES_ATTR_OWNER_DELETE);
        auto* gain = static_cast<HeldReadBack*>(t.Add(sub, new HeldReadBack("gain")));
        {
            Journal journal(t, dir.path());
            Set(t, ".cfg.sub.gain", CResourceValue(4));  // the journal records the path
            ASSERT_TRUE(journal.Holds(".cfg.sub.gain int32 4 # "));
            gain->Arm();
            auto write = std::async(std::launch::async, [&] {
                servertree_test::AsUser as(0, 0);
                Set(t, ".cfg.sub.gain", CResourceValue(5));
            });
            ASSERT_TRUE(gain->WaitReading());
            CResource* doomed = nullptr;
            ASSERT_EQ(t.tree.OpenResource(c.deleted, &doomed, nullptr), 0u);
            // Taken out whole although the writer holds the node open (as a refill takes out a
            // subtree that readers still hold); the tree destroys it once nobody holds it.
            ASSERT_EQ(static_cast<CServerResource*>(doomed)->Detach(CResource::RES_WAIT_NONE, 0, nullptr), 0u);
            doomed->Close();
            ASSERT_TRUE(journal.Holds(std::string(c.deleted) + " delete # "));
            gain->Release();
            write.get();
            // A later change: once its line is there, the write's would be too.
            Set(t, ".cfg.mark", CResourceValue(2));
            ASSERT_TRUE(journal.Holds(".cfg.mark int32 2 # "));
        }
        TestTree restarted;
        LoadAsAStartDoes(restarted, dir);
        CResource* node = nullptr;
        EXPECT_NE(restarted.tree.OpenResource(c.deleted, &node, nullptr), 0u)
            << ReadFile(dir.file("journal.rsc"));
        CResourceValue mark;
        ASSERT_EQ(rsc_test::ValueAt(restarted.tree, ".cfg.mark", mark), 0u);
        EXPECT_EQ(mark.GetInt(), 2);
    }
}

TEST(ResourceJournalTask, ASnapshotThatFailsItsHashStopsCompaction) {
    quarn::testing::ScratchDirectory dir;
    const std::string tampered = ".cfg.keep int32 5\r\n# CRC32 00000001\r\n";
    std::ofstream(dir.file("default.rsc"), std::ios::binary) << tampered;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    {
        quarn::testing::SysLogCapture log;
        // The start-up compaction fails: the journal keeps its lines, the snapshot its bytes.
        Journal journal(t, dir.path(), 1);
        Set(t, ".cfg.gain", CResourceValue(2));
        Set(t, ".cfg.gain", CResourceValue(3));
        ASSERT_TRUE(journal.Written(2));
        EXPECT_TRUE(journal.Holds(".cfg.gain int32 3 # "));
        EXPECT_TRUE(journal.Holds(".cfg.gain int32 2 # "));
        EXPECT_GT(quarn::testing::SysLogCapture::count("Compacting journal failed"), 0);
    }
    EXPECT_EQ(ReadFile(dir.file("default.rsc")), tampered);
}

// The restore-point client's first change of each node is recorded with the value the node had
// before (whole, however long); a replay puts those values back and ends the restore point.
TEST(ResourceJournalTask, RestorePointRecordsOldValuesOnceAndReplaysThem) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* appl = t.Entry(t.root(), "appl");
    auto* control = t.Entry(appl, "restore");
    for (const char* name : {"active", "replay", "clear"}) {
        t.Value(control, name, CResourceValue(false), kControl);
    }
    t.Value(control, "address", CResourceValue(""), kControl);
    auto* cfg = t.Entry(t.root(), "cfg");
    const std::string longText(300, 'L');
    t.Value(cfg, "gain", CResourceValue(1));
    t.Value(cfg, "title", CResourceValue(longText.c_str()));
    t.Value(cfg, "blob", rsc_test::BytesValue({1, 2, 3}));
    t.Value(cfg, "other", CResourceValue(1));
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore);
    // The task listens to its control nodes once it runs.
    ASSERT_TRUE(eventually([&] {
        CResource* node = nullptr;
        if (t.tree.OpenResource(".appl.restore.clear", &node, nullptr) != 0u) {
            return false;
        }
        const bool subscribed = node->GetNumSubscr() > 0;
        node->Close();
        return subscribed;
    }));
    Set(t, ".appl.restore.address", CResourceValue("127.0.7"));  // read as inet_addr reads it: 127.0.0.7
    Set(t, ".appl.restore.active", CResourceValue(true));
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    const CResource::USER_IDENT_T someoneElse{0, ::inet_addr("127.0.0.8")};
    ASSERT_TRUE(eventually([&] { return t.tree.IsRestorePointIdent(&client); }));

    Set(t, ".cfg.gain", CResourceValue(5), &client);
    Set(t, ".cfg.gain", CResourceValue(6), &client);  // recorded already
    Set(t, ".cfg.title", CResourceValue("short"), &client);
    Set(t, ".cfg.blob", rsc_test::BytesValue({9}), &client);
    Set(t, ".cfg.other", CResourceValue(7), &someoneElse);
    ASSERT_TRUE(journal.Written(4));
    const std::string text = ReadFile(journal.path());
    EXPECT_NE(text.find(".cfg.gain int32 1 # "), std::string::npos);
    EXPECT_EQ(text.find(".cfg.gain int32 5"), std::string::npos);
    EXPECT_NE(text.find(".cfg.title text \"" + longText + "\" # "), std::string::npos);
    EXPECT_NE(text.find(".cfg.blob transp 3\r\n# TR 010203 # "), std::string::npos);
    EXPECT_EQ(text.find(".cfg.other"), std::string::npos);

    Set(t, ".appl.restore.replay", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(journal.path()); }));
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.gain", read), 0u);
    EXPECT_EQ(read.GetInt(), 1);
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.title", read), 0u);
    EXPECT_EQ(std::string(read.GetAscii()), longText);
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.blob", read), 0u);
    EXPECT_EQ(read.Compare(rsc_test::BytesValue({1, 2, 3})), 0u);
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.other", read), 0u);
    EXPECT_EQ(read.GetInt(), 7);
    EXPECT_TRUE(eventually([&] {
        CResourceValue active;
        return rsc_test::ValueAt(t.tree, ".appl.restore.active", active) == 0u && !active.GetBool() &&
               !journal.task().IsActive();
    }));
    // The replay ends the restore point: the client's changes are no longer kept for it.
    EXPECT_FALSE(t.tree.IsRestorePointIdent(&client));
}

// Old values the message cuts are recorded whole, replayed whole, and none stays kept.
TEST(ResourceJournalTask, ARestorePointRecordsOldTextsTheMessageCutsWhole) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    auto* cfg = t.Entry(t.root(), "cfg");
    const std::vector<std::string> texts = TextsTheMessageCuts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        t.Value(cfg, ("t" + std::to_string(i)).c_str(), CResourceValue(texts[i].c_str()));
    }
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore);
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Set(t, (".cfg.t" + std::to_string(i)).c_str(), CResourceValue("new"), &client);
    }
    ASSERT_TRUE(journal.Written(static_cast<unsigned>(texts.size())));
    EXPECT_EQ(journal.task().GetLostLines(), 0u);
    EXPECT_EQ(t.tree.KeptRestoreValues(), 0u);  // taken by the task
    Set(t, ".appl.restore.replay", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(journal.path()); }));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        CResourceValue read;
        ASSERT_EQ(rsc_test::ValueAt(t.tree, (".cfg.t" + std::to_string(i)).c_str(), read), 0u);
        EXPECT_EQ(std::string(read.GetAscii()), texts[i]);
    }
}

// The tree keeps the old value of every change of a long or transparent node by the client,
// also of a node recorded already: the task takes each, so none piles up, and after a clear the
// next change is recorded with the value it replaced, not with one kept from before.
TEST(ResourceJournalTask, OldValuesKeptWholeAreTakenForEveryChangeAndNoneIsLeftBehind) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    AddRestoreControls(t);
    auto* cfg = t.Entry(t.root(), "cfg");
    const auto text = [](char c) { return std::string(300, c); };
    t.Value(cfg, "title", CResourceValue(text('0').c_str()));
    t.Value(cfg, "blob", rsc_test::BytesValue({0}));
    Journal journal(t, dir.path(), 0, CResourceJournalTask::kModeRestore);
    const CResource::USER_IDENT_T client{0, ::inet_addr("127.0.0.7")};
    StartRestorePoint(t, "127.0.0.7", client);

    for (char c : {'1', '2'}) {
        Set(t, ".cfg.title", CResourceValue(text(c).c_str()), &client);
        Set(t, ".cfg.blob", rsc_test::BytesValue({static_cast<unsigned char>(c)}), &client);
    }
    ASSERT_TRUE(journal.Written(4));
    EXPECT_TRUE(journal.Holds(".cfg.title text \"" + text('0') + "\" # "));
    EXPECT_TRUE(journal.Holds(".cfg.blob transp 1\r\n# TR 00 # "));

    Set(t, ".appl.restore.clear", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return ReadFile(journal.path()) == "# RESTORE\r\n"; }));
    Set(t, ".cfg.title", CResourceValue(text('3').c_str()), &client);
    Set(t, ".cfg.blob", rsc_test::BytesValue({3}), &client);
    ASSERT_TRUE(journal.Written(6));
    EXPECT_EQ(t.tree.KeptRestoreValues(), 0u);
    Set(t, ".appl.restore.replay", CResourceValue(true));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(journal.path()); }));
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.title", read), 0u);
    EXPECT_EQ(std::string(read.GetAscii()), text('2'));
    ASSERT_EQ(rsc_test::ValueAt(t.tree, ".cfg.blob", read), 0u);
    EXPECT_EQ(read.Compare(rsc_test::BytesValue({'2'})), 0u);
}

// A transparent value's time stamp ends its last continuation line; a journal whose stamps
// stand on lines of their own (as some versions wrote them) still reloads.
TEST(ResourceJournalTask, ATransparentValuesTimeStampEndsItsLastContinuationLine) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "blob", rsc_test::BytesValue({0}), kPersistent);
    {
        Journal journal(t, dir.path());
        // One at a time: the task reads the value from the tree when the change reaches it.
        Set(t, ".cfg.blob", rsc_test::BytesValue({}));
        ASSERT_TRUE(journal.Written(1));
        Set(t, ".cfg.blob", rsc_test::BytesValue({1, 2, 3}));
        ASSERT_TRUE(journal.Written(2));
    }
    const std::string stamp = " # [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\r\n";
    const std::string written = ReadFile(dir.file("journal.rsc"));
    EXPECT_TRUE(std::regex_match(written, std::regex("# JOURNAL\r\n\\.cfg entry\r\n"
                                                     "\\.cfg\\.blob transp 0\r\n# TR " + stamp +
                                                     "\\.cfg\\.blob transp 3\r\n# TR 010203" + stamp)))
        << written;
    const std::string earlier = "# JOURNAL\r\n.cfg entry\r\n"
                                ".cfg.none transp 0\r\n# TR \r\n # 2026-01-02 03:04:05.006\r\n"
                                ".cfg.blob transp 3\r\n# TR 010203\r\n # 2026-01-02 03:04:05.007\r\n"
                                ".cfg.mark int32 2 # 2026-01-02 03:04:05.008\r\n";
    std::ofstream(dir.file("earlier.rsc"), std::ios::binary) << earlier;
    for (const char* file : {"journal.rsc", "earlier.rsc"}) {
        SCOPED_TRACE(file);
        TestTree restored;
        ASSERT_EQ(Reload(restored, dir.file(file), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
        CResourceValue read;
        ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cfg.blob", read), 0u);
        EXPECT_EQ(read.Compare(rsc_test::BytesValue({1, 2, 3})), 0u);
    }
    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("earlier.rsc"), VREX::CResourceTree::HASH_TYPE_NONE), 0u);
    CResourceValue read;
    ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cfg.none", read), 0u);
    EXPECT_EQ(read.Compare(rsc_test::BytesValue({})), 0u);
    ASSERT_EQ(rsc_test::ValueAt(restored.tree, ".cfg.mark", read), 0u);
    EXPECT_EQ(read.GetInt(), 2);
}

// A persistent transparent value whose reads fail while told to.
class UnreadableBytes : public CServerResource {
public:
    explicit UnreadableBytes(const char* name)
        : CServerResource(VREX::CResourcePath(name), rsc_test::BytesValue({1}), kPersistent) {}
    std::atomic<bool> failing{false};

protected:
    unsigned int GetImpl(CResourceValue& value) const override {
        return failing.load() ? ERR_CANT_READ_FILE : CServerResource::GetImpl(value);
    }
};

// A tree notification carries no transparent bytes: when the tree cannot give the value, the
// change is reported lost and nothing is written, where an empty value in its place would empty
// the node at the next start.
TEST(ResourceJournalTask, ATransparentValueTheTreeCannotReadIsLostNotWrittenEmpty) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    auto* blob = static_cast<UnreadableBytes*>(t.Add(cfg, new UnreadableBytes("blob")));
    t.Value(cfg, "mark", CResourceValue(1), kPersistent);
    quarn::testing::SysLogCapture log;
    Journal journal(t, dir.path());
    blob->failing = true;
    Set(t, ".cfg.blob", rsc_test::BytesValue({2}));
    Set(t, ".cfg.mark", CResourceValue(2));
    ASSERT_TRUE(journal.Holds(".cfg.mark int32 2 # "));
    EXPECT_EQ(ReadFile(journal.path()).find(".cfg.blob"), std::string::npos) << ReadFile(journal.path());
    EXPECT_EQ(journal.task().GetLostLines(), 1u);
    const auto lines = quarn::testing::SysLogCapture::lines();
    const auto reported = [](const quarn::testing::SysLogLine& line) {
        return line.level == 2 && line.text.find(".cfg.blob cannot be read") != std::string::npos;
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), reported), 1);
}

// A notification of cause for path, as the tree sends it to the task.
CResource::SubscrMsg Notification(const char* path, unsigned cause) {
    CResource::SubscrMsg message{};
    message.kind = 4;
    message.cause = cause;
    std::strncpy(reinterpret_cast<char*>(message.data), path, 255);
    return message;
}

// The shadow tree answers which paths are recorded: a path and its parents once cached, none
// before, nothing beside them, and no longer once deleted.
TEST(ResourceJournalTask, NodeExistsAnswersFromTheShadowTree) {
    CResourceJournalTask task;
    CResource::SubscrMsg created = Notification(".cfg.gain", CResource::RES_CAUSE_CREATED);
    EXPECT_EQ(task.NodeExists(&created), 0u);  // no shadow tree yet
    quarn::testing::SysLogCapture log;         // the task has no journal file: its lines are lost
    task.CachePath(&created);
    struct Case { const char* path; unsigned expected; };
    const Case cases[] = {{".cfg.gain", 1}, {".cfg", 1}, {".cfg.other", 0}, {".other", 0}, {".cfg.gain.below", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CResource::SubscrMsg message = Notification(c.path, CResource::RES_CAUSE_SET);
        EXPECT_EQ(task.NodeExists(&message), c.expected);
    }
    CResource::SubscrMsg deleted = Notification(".cfg.gain", CResource::RES_CAUSE_DELETED);
    task.DeleteNode(&deleted);
    EXPECT_EQ(task.NodeExists(&deleted), 0u);
    CResource::SubscrMsg parent = Notification(".cfg", CResource::RES_CAUSE_SET);
    EXPECT_EQ(task.NodeExists(&parent), 1u);
}

// The count of value lines is compared with the limit as it is: a limit of 0 compacts after
// every line.
TEST(ResourceJournalTask, ALimitOfZeroCompactsAfterEveryLine) {
    quarn::testing::ScratchDirectory dir;
    TestTree t;
    auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
    t.Value(cfg, "gain", CResourceValue(1), kPersistent);
    Journal journal(t, dir.path(), 0);
    Set(t, ".cfg.gain", CResourceValue(5));
    EXPECT_TRUE(eventually([&] {
        return ReadFile(dir.file("default.rsc")).find(".cfg.gain int32 5") != std::string::npos &&
               ReadFile(journal.path()) == "# JOURNAL\r\n";
    }));
}

// The task's queue is named after the task, its name read as escaped text (a backslash and
// "00e9" are one character).
TEST(ResourceJournalTask, ItsQueueTakesTheTasksNameReadAsEscapedText) {
    FMQ_Init(nullptr);
    CResourceJournalTask task;
    TestTree t;
    task.SetLiveTree(&t.tree);
    char name[] = "jq\\00e9";
    ASSERT_EQ(task.Init(name, 0, 0, 0), 0u);
    VREX::CQueue queue;
    EXPECT_EQ(queue.Attach(L"jq\u00e9"), 0u);
    EXPECT_EQ(queue.GetQueueID(), task.QueueId());
    task.Unload();
}

// Before Init the task has no queue: a control node subscribed then would report to no one,
// and the subscription would still count as made.
TEST(ResourceJournalTask, WithoutItsQueueNoControlNodeIsSubscribed) {
    CResourceJournalTask task;
    TestTree t;
    t.Value(t.root(), "active", CResourceValue(false),
            CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR);
    task.SetLiveTree(&t.tree);
    EXPECT_EQ(task.Subscribe(".active", 0), ERR_BAD_DATA);
    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".active", &node, nullptr), 0u);
    EXPECT_EQ(node->GetNumSubscr(), 0u);
    node->Close();
}

TEST(ResourceJournalTask, TimestampWritesTheStampLineToAFile) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    CResourceJournalTask::Timestamp(file.get());
    CResourceJournalTask::Timestamp(nullptr);  // writes nothing
    std::rewind(file.get());
    char text[64] = {};
    const std::size_t read = std::fread(text, 1, sizeof text - 1, file.get());
    std::string shape(text, read);
    for (char& c : shape) {
        if (c >= '0' && c <= '9') c = 'd';
    }
    EXPECT_EQ(shape, " # dddd-dd-dd dd:dd:dd.ddd\r\n") << text;
}

// Writers that journal with a small line limit (so that they compact often) are killed one
// after the other, the first while it compacts when that can be caught; each next writer starts
// over the files the last one left. In the end every change any writer acknowledged is in the
// snapshot.
TEST(ResourceJournalTask, CompactionAndRestartAfterCrashesLoseNoAcknowledgedChange) {
    constexpr int kNodes = 40;
    constexpr unsigned kLineLimit = 10;
    quarn::testing::ScratchDirectory dir;
    const auto nodePath = [](int sequence) { return ".cfg.n" + std::to_string(sequence % kNodes); };
    const auto buildTree = [](TestTree& t) {
        auto* cfg = t.Entry(t.root(), "cfg", kPersistent);
        for (int j = 0; j < kNodes; ++j) {
            t.Value(cfg, ("n" + std::to_string(j)).c_str(), CResourceValue(-1), kPersistent);
        }
    };
    std::vector<int> acknowledged(kNodes, -1);  // per node, the last sequence number acknowledged
    int next = 0;
    const int killAfter[] = {45, 70, 95};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int acks[2] = {-1, -1};
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The writer: change number s sets node s % kNodes to s, acknowledged once synced.
            ::close(acks[0]);
            TestTree t;
            buildTree(t);
            Journal journal(t, dir.path(), kLineLimit);
            for (int s = next;; ++s) {
                const unsigned before = journal.task().GetWrittenChanges();
                Set(t, nodePath(s).c_str(), CResourceValue(s));
                if (!journal.Written(before + 1) || ::write(acks[1], &s, sizeof s) != sizeof s) {
                    ::_exit(1);
                }
            }
        }
        ::close(acks[1]);
        int count = 0;
        int last = next - 1;
        while (count < killAfter[round]) {
            int value = 0;
            ASSERT_EQ(::read(acks[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
            acknowledged[value % kNodes] = value;
            last = value;
            ++count;
        }
        if (round == 0) {
            // Caught while the new snapshot is being written, when it can be.
            eventually([&] { return std::filesystem::exists(dir.file("default.rsc.new")); },
                       std::chrono::seconds(2));
            // Owner-only from its first byte.
            struct stat info {};
            if (::stat(dir.file("default.rsc.new").c_str(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 0777, 0600u);
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Acknowledgements sent before the kill count too.
        int value = 0;
        while (::read(acks[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            acknowledged[value % kNodes] = value;
            last = value;
        }
        ::close(acks[0]);
        next = last + 2;  // past one change that may be on disk unacknowledged
    }

    // The restart that follows the last crash compacts what is left into the snapshot.
    {
        TestTree t;
        buildTree(t);
        Journal journal(t, dir.path(), kLineLimit);
    }
    TestTree restored;
    ASSERT_EQ(Reload(restored, dir.file("default.rsc"), VREX::CResourceTree::HASH_TYPE_ANY), 0u);
    for (int j = 0; j < kNodes; ++j) {
        SCOPED_TRACE(j);
        CResourceValue read;
        ASSERT_EQ(rsc_test::ValueAt(restored.tree, nodePath(j).c_str(), read), 0u);
        EXPECT_GE(read.GetInt(), acknowledged[j]);
        EXPECT_EQ(read.GetInt() % kNodes, j);
    }
    EXPECT_EQ(ReadFile(dir.file("journal.rsc")), "# JOURNAL\r\n");
}

}  // namespace
