// Startup items: tasks, libraries, programs and plug-in libraries, the remove and insert lists,
// and what may run at all.
#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CDLLContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using namespace startuptest;
using VREX::CLibContainer;
using VREX::SupvItem;

// A library whose Init answers what its name asks for.
class ResultLib : public CLibContainer {
public:
    // The result goes unchanged to whoever calls Init. The tests use 0 for a library that ends up
    // INITED and kItemFatal for one that is never listed and stops the table it stands in.
    explicit ResultLib(unsigned result) : mResult(result) {}
    unsigned Init() override { return mResult; }
    unsigned Unload() override { return 0; }

private:
    unsigned mResult;
};

// A task that refuses to run here.
class NotHereTask : public VREX::CTaskContainer {
public:
    // The arguments are ignored, as the refusal does not depend on them. A task answering
    // kItemNotAllowed is reported in the log and not kept in the task list, but the items after it
    // still run.
    unsigned Init(char*, unsigned, unsigned, unsigned) override { return CSupervisor::kItemNotAllowed; }
};

// The application's factory: its own classes, then the supervisor's.
class TestFactory : public VREX::CSupvFactory {
public:
    // Handed to each ProbeTask made here, so the test reads through the factory what the task's
    // body records. Two probe tasks from one factory would write into the same report, so use a
    // fresh factory where the records must be told apart.
    std::shared_ptr<supvtest::ProbeReport> report = std::make_shared<supvtest::ProbeReport>();

    // Returns a new object for a name it knows and leaves the rest to the supervisor's factory.
    // The class name is an item's second column; the name under which a test finds the object
    // again is its fourth, such as "probe" or "good".
    CLibContainer* Create(const char* className) override {
        // A std::string must not be built from a null pointer, so null is replaced first. The base
        // class still receives the original pointer, null included.
        const std::string name = className != nullptr ? className : "";
        if (name == "CProbeTask")
            return new supvtest::ProbeTask(report, {});
        if (name == "CNotHereTask")
            return new NotHereTask;
        if (name == "CGoodLib")
            return new ResultLib(0);
        // kItemFatal is what the expected log lines show as res:0xa0010000.
        if (name == "CFatalLib")
            return new ResultLib(CSupervisor::kItemFatal);
        return VREX::CSupvFactory::Create(className);
    }
};

// Takes the item's first parameter, for example "good", not the class name "CGoodLib". A library
// that is not listed answers UNDEFINED, which is how the tests prove that an item never ran or was
// dropped after a failed Init.
CLibContainer::STATE_T LibState(const char* name) {
    // Each call makes its own CSupervisor, yet finds what earlier ones started: the lists belong
    // to the process and not to the object.
    CLibContainer* lib = CSupervisor().GetLib(name);
    if (lib == nullptr)
        return CLibContainer::UNDEFINED;
    // Read before Release, because the pointer must not be used once the reference taken by GetLib
    // is given back.
    const auto state = lib->GetState();
    lib->Release();
    return state;
}

// Programs are looked up by their full path. The process id is written only when the program is
// listed, so callers preset theirs to 0 and can tell the two cases apart.
CLibContainer::STATE_T AppState(const std::string& name, int* pid = nullptr) {
    VREX::CAppContainer* app = CSupervisor().GetApp(name.c_str());
    if (app == nullptr)
        return CLibContainer::UNDEFINED;
    const auto state = app->GetState();
    if (pid != nullptr)
        *pid = app->GetProcessId();
    app->Release();
    return state;
}

// A file that does not exist gives an empty list instead of an error, so this can be polled before
// the started program has written anything.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class SupervisorItemsTest : public StartupTest {};

// One start with a table of built-in items, factory settings that remove one of them and insert
// one before another, and an insert item that matches nothing.
TEST_F(SupervisorItemsTest, TheBuiltInTableRunsInOrderUntilAFatalItem) {
    // The peer program writes its argument vector here, one argument a line, which lets the test
    // see how the supervisor split the parameter text.
    const std::string argvFile = (Tmp() / "argv.txt").string();
    // The double and triple spaces are deliberate: a run of white space must count as one
    // separator and yield no empty arguments. The path is part of the same text, so it must not
    // contain white space itself.
    const std::string appArgs = "argv " + argvFile + "  first   second";
    // Insert 0 needs param1 "anchor" to pick its place, since "CGoodLib" with INIT also fits the
    // items "good" and "after". Its anchor action is written "init" while the table says "INIT",
    // so the match must ignore case. Insert 1 names an anchor that is not in the table and
    // therefore stays unprocessed.
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "items.rsc",
             ".appl entry\r\n.appl.startup entry\r\n"
             ".appl.startup.remove entry\r\n.appl.startup.remove.0 index\r\n"
             ".appl.startup.remove.0.name text \"CSKIPPED\"\r\n"
             ".appl.startup.insert entry\r\n.appl.startup.insert.0 index\r\n"
             ".appl.startup.insert.0.type text \"LIB\"\r\n.appl.startup.insert.0.name text \"CGoodLib\"\r\n"
             ".appl.startup.insert.0.action text \"INIT\"\r\n.appl.startup.insert.0.param1 text \"inserted\"\r\n"
             ".appl.startup.insert.0.before entry\r\n.appl.startup.insert.0.before.name text \"CGoodLib\"\r\n"
             ".appl.startup.insert.0.before.action text \"init\"\r\n"
             ".appl.startup.insert.0.before.param1 text \"anchor\"\r\n"
             ".appl.startup.insert.1 index\r\n.appl.startup.insert.1.type text \"LIB\"\r\n"
             ".appl.startup.insert.1.before entry\r\n.appl.startup.insert.1.before.name text \"nowhere\"\r\n"
             ".appl.startup.insert.1.before.action text \"INIT\"\r\n");
    // The table stores bare pointers from c_str(), so these strings, like appArgs, must stay alive
    // and unchanged for as long as the items are used.
    const std::string plugin = PluginLibrary();
    const std::string peer = PeerProgram();
    // A row of null pointers ends the table. The fatal item comes after the refused, unknown and
    // failing ones, so reaching it shows that none of those stops the run. The item "after" never
    // runs but is still counted: 17 rows, plus 2 inserts, plus 1 from the plug-in, less 1 removed,
    // gives 19.
    SupvItem items[] = {
        {"TASK", "CProbeTask", "INIT", "probe", 0, 0, 0, 0},
        {"TASK", "CProbeTask", "START", "probe", 11, 22, 33, 44},
        {"TASK", "CNotHereTask", "INIT", "nothere", 0, 0, 0, 0},
        {"LIB", "CGoodLib", "INIT", "good", 0, 0, 0, 0},
        {"LIB", "CGoodLib", "START", "started", 0, 0, 0, 0},
        {"LIB", "CSKIPPED", "INIT", "skipped", 0, 0, 0, 0},
        {"LIB", "CGoodLib", "INIT", "anchor", 0, 0, 0, 0},
        {"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
        {"DLL", plugin.c_str(), "START", nullptr, 0, 0, 0, 0},
        {"APP", peer.c_str(), "INIT", appArgs.c_str(), 0, 0, 0, 0},
        {"APP", peer.c_str(), "START", nullptr, 0, 0, 0, 0},
        {"APP", "/bin/true", "INIT", nullptr, 0, 0, 0, 0},
        {"APP", "/bin/true", "START", nullptr, 0, 0, 0, 0},
        {"POST", "whatever", "INIT", nullptr, 0, 0, 0, 0},
        {"NOSUCHTYPE", "whatever", "INIT", nullptr, 0, 0, 0, 0},
        {"LIB", "CFatalLib", "INIT", "fatal", 0, 0, 0, 0},
        {"LIB", "CGoodLib", "INIT", "after", 0, 0, 0, 0},
        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0},
    };
    TestFactory factory;
    // The fatal item's own code comes back as the result of the whole start. The items that ran
    // before it stay started, which the checks below rely on.
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), CSupervisor::kItemFatal);

    // Tasks: made by the application's factory, initialised, started with the four words.
    VREX::CTaskContainer* probe = CSupervisor().GetTask("probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetState(), CLibContainer::STARTED);
    probe->Release();
    // The container's state alone does not show that the task's body ran, so wait until the body
    // has reported itself before looking at its arguments.
    ASSERT_TRUE(factory.report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    {
        // The task may still be writing to the report, so its mutex is held while the arguments
        // are copied out. The inner block lets go of it before the remaining checks.
        std::scoped_lock guard(factory.report->mutex);
        EXPECT_EQ(std::vector<unsigned long long>(factory.report->args, factory.report->args + 4),
                  (std::vector<unsigned long long>{11, 22, 33, 44}));
    }
    // The refused task leaves no container behind, not even a failed one; the log line is the only
    // trace of it.
    EXPECT_EQ(CSupervisor().GetTask("nothere"), nullptr);
    EXPECT_EQ(SysLogCapture::count("Task:nothere reported that it is not allowed to be started"), 1);

    // Libraries: only INIT does something; removed, inserted and fatal items.
    EXPECT_EQ(LibState("good"), CLibContainer::INITED);
    // A START item for a library that was never initialised creates nothing, so "started" is as
    // unknown as the removed item.
    EXPECT_EQ(LibState("started"), CLibContainer::UNDEFINED);
    EXPECT_EQ(LibState("skipped"), CLibContainer::UNDEFINED);
    EXPECT_EQ(LibState("inserted"), CLibContainer::INITED);
    EXPECT_EQ(LibState("anchor"), CLibContainer::INITED);
    EXPECT_EQ(LibState("fatal"), CLibContainer::UNDEFINED);
    EXPECT_EQ(LibState("after"), CLibContainer::UNDEFINED);
    // Comes from insert 1, whose anchor "nowhere" matched no item.
    EXPECT_EQ(SysLogCapture::count("Not all '.appl.startup.insert.<x>' items was processed!"), 1);
    // Built-in items are logged as "Failed to start", while items from the settings lists use
    // "Failed to process item", so the two texts tell the sources apart.
    EXPECT_EQ(SysLogCapture::count("Failed to start: CFatalLib, res:0xa0010000"), 1);
    // 17 built-in items, 2 insert items and the plug-in's own item; one removed.
    EXPECT_EQ(Node("appl.startup.status.numItems").GetInt(), 19);

    // The plug-in: its five functions, and the library its own factory made from its items.
    VREX::CDLLContainer* dll = CSupervisor().GetDLL(plugin.c_str());
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->GetState(), CLibContainer::STARTED);
    // GetFunction gives an untyped address, so the cast must agree with the plug-in's real
    // signature. The pointer is good only while the library is loaded, hence the calls are made
    // before Release.
    auto calls = reinterpret_cast<int (*)(int)>(dll->GetFunction("PluginCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(0), 1);
    EXPECT_EQ(calls(1), 1);
    dll->Release();
    EXPECT_EQ(LibState("pluginlib"), CLibContainer::INITED);

    // The program: arguments split at white space, and reaped when it ends.
    int pid = 0;
    EXPECT_EQ(AppState(peer, &pid), CLibContainer::STARTED);
    // Without a real process id the wait for the reaped child below would have nothing meaningful
    // to look at, so stop here.
    ASSERT_GT(pid, 0);
    // The program runs on its own and may not have written yet. Five lines are the program's path,
    // "argv", the file, "first" and "second".
    ASSERT_TRUE(supvtest::eventually([&] { return Lines(argvFile).size() == 5; }));
    EXPECT_EQ(Lines(argvFile), (std::vector<std::string>{peer, "argv", argvFile, "first", "second"}));
    EXPECT_TRUE(supvtest::eventually([&] { return Reaped(pid); }));
    // A program outside the code folders is refused.
    EXPECT_EQ(AppState("/bin/true"), CLibContainer::START_FAILED);
    // The program stays listed as START_FAILED, and its INIT and START items together log the
    // refusal once.
    EXPECT_EQ(SysLogCapture::count("Refused to run '/bin/true'"), 1);
}

// A plug-in's own list ends at a fatal item; its add-ons and one-shots run all the same, and
// the plug-in counts as failed to start.
TEST_F(SupervisorItemsTest, APluginsAddOnsRunAfterAFatalItemOfItsList) {
    // The branch under appl.startup is the plug-in's file name without its extension. Its "list"
    // takes the place of the items built into the plug-in, while "add" and "oneshot" are run in
    // addition to whichever of the two applies.
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "plugin.rsc",
             ".appl entry\r\n.appl.startup entry\r\n.appl.startup.libsupvtestplugin entry\r\n"
             ".appl.startup.libsupvtestplugin.list entry\r\n.appl.startup.libsupvtestplugin.list.0 index\r\n"
             ".appl.startup.libsupvtestplugin.list.0.type text \"LIB\"\r\n"
             ".appl.startup.libsupvtestplugin.list.0.name text \"CFatalLib\"\r\n"
             ".appl.startup.libsupvtestplugin.list.0.action text \"INIT\"\r\n"
             ".appl.startup.libsupvtestplugin.list.0.param1 text \"fatal\"\r\n"
             ".appl.startup.libsupvtestplugin.add entry\r\n.appl.startup.libsupvtestplugin.add.0 index\r\n"
             ".appl.startup.libsupvtestplugin.add.0.type text \"LIB\"\r\n"
             ".appl.startup.libsupvtestplugin.add.0.name text \"CGoodLib\"\r\n"
             ".appl.startup.libsupvtestplugin.add.0.action text \"INIT\"\r\n"
             ".appl.startup.libsupvtestplugin.add.0.param1 text \"addon\"\r\n"
             ".appl.startup.libsupvtestplugin.oneshot entry\r\n.appl.startup.libsupvtestplugin.oneshot.0 index\r\n"
             ".appl.startup.libsupvtestplugin.oneshot.0.type text \"LIB\"\r\n"
             ".appl.startup.libsupvtestplugin.oneshot.0.name text \"CGoodLib\"\r\n"
             ".appl.startup.libsupvtestplugin.oneshot.0.action text \"INIT\"\r\n"
             ".appl.startup.libsupvtestplugin.oneshot.0.param1 text \"once\"\r\n");
    const std::string plugin = PluginLibrary();
    SupvItem items[] = {{"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {"DLL", plugin.c_str(), "START", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    TestFactory factory;
    // The fatal result stays inside the plug-in: its own list stops there, but the outer table
    // carries on and the start succeeds.
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), ERR_OK);
    EXPECT_EQ(SysLogCapture::count("Failed to process item: CFatalLib, res:0xa0010000"), 1);
    EXPECT_EQ(LibState("fatal"), CLibContainer::UNDEFINED);
    EXPECT_EQ(LibState("pluginlib"), CLibContainer::UNDEFINED);  // the list replaced its items
    EXPECT_EQ(LibState("addon"), CLibContainer::INITED);
    EXPECT_EQ(LibState("once"), CLibContainer::INITED);
    VREX::CDLLContainer* dll = CSupervisor().GetDLL(plugin.c_str());
    ASSERT_NE(dll, nullptr);
    // The add-ons that worked do not make up for the failed list.
    EXPECT_EQ(dll->GetState(), CLibContainer::START_FAILED);
    dll->Release();
}

// A plug-in without an item table and without a list of its own has nothing to start: it fails to start, and
// its StartDLL still runs.
TEST_F(SupervisorItemsTest, APluginWithoutItemsOrAListFailsToStart) {
    const std::string plugin = PluginLibraryWithoutItems();
    SupvItem items[] = {{"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {"DLL", plugin.c_str(), "START", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    TestFactory factory;
    // A plug-in that fails to start is not a fatal item, so the start as a whole still answers
    // ERR_OK.
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), ERR_OK);
    VREX::CDLLContainer* dll = CSupervisor().GetDLL(plugin.c_str());
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->GetState(), CLibContainer::START_FAILED);
    auto calls = reinterpret_cast<int (*)(int)>(dll->GetFunction("PluginCalls"));
    ASSERT_NE(calls, nullptr);
    // The counter at index 1 is the one that shows StartDLL ran, exactly once, although the
    // container is marked as failed.
    EXPECT_EQ(calls(1), 1);
    dll->Release();
}

// A list runs past a failing item and stops only at a fatal one; its result is the first failure.
TEST_F(SupervisorItemsTest, AListAnswersItsFirstFailureEvenWhenAFatalItemStopsIt) {
    // The path is needed before the settings are written, because it becomes the name of the first
    // add-on.
    const std::string plugin = PluginLibrary();
    // The three add-ons fail in different ways: "STOP" is no known action and gives ERR_NOT_FOUND,
    // the second is fatal, and the third would succeed but must not be reached.
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "addons.rsc",
             ".appl entry\r\n.appl.startup entry\r\n.appl.startup.add entry\r\n"
             ".appl.startup.add.0 index\r\n.appl.startup.add.0.type text \"DLL\"\r\n"
             ".appl.startup.add.0.name text \"" + plugin + "\"\r\n"
             ".appl.startup.add.0.action text \"STOP\"\r\n"
             ".appl.startup.add.1 index\r\n.appl.startup.add.1.type text \"LIB\"\r\n"
             ".appl.startup.add.1.name text \"CFatalLib\"\r\n"
             ".appl.startup.add.1.action text \"INIT\"\r\n"
             ".appl.startup.add.1.param1 text \"fatal\"\r\n"
             ".appl.startup.add.2 index\r\n.appl.startup.add.2.type text \"LIB\"\r\n"
             ".appl.startup.add.2.name text \"CGoodLib\"\r\n"
             ".appl.startup.add.2.action text \"INIT\"\r\n"
             ".appl.startup.add.2.param1 text \"after\"\r\n");
    SupvItem items[] = {{"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    TestFactory factory;
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), ERR_OK);
    // ERR_NOT_FOUND from add-on 0 is kept although add-on 1 then answers kItemFatal, so a caller
    // cannot tell from this result alone that the list was cut short.
    EXPECT_EQ(CSupervisor().ProcessPath("appl.startup.add"), ERR_NOT_FOUND);  // the unknown action
    EXPECT_GE(SysLogCapture::count("Failed to process item: CFatalLib, res:0xa0010000"), 1);
    EXPECT_EQ(LibState("after"), CLibContainer::UNDEFINED);
}

// A repeated INIT item leaves a task or a program that has started running and listed as
// started: a stop or resume later reaches it, and a later START launches no second copy.
TEST_F(SupervisorItemsTest, AnInitItemLeavesAStartedTaskAlone) {
    const std::string peer = PeerProgram();
    // The order is the point: INIT and START for both kinds, then INIT once more. If the second
    // INIT reset the container, the states below would read INITED instead of STARTED.
    SupvItem items[] = {{"TASK", "CProbeTask", "INIT", "probe", 0, 0, 0, 0},
                        {"TASK", "CProbeTask", "START", "probe", 0, 0, 0, 0},
                        {"APP", peer.c_str(), "INIT", "exit", 0, 0, 0, 0},
                        {"APP", peer.c_str(), "START", nullptr, 0, 0, 0, 0},
                        {"TASK", "CProbeTask", "INIT", "probe", 0, 0, 0, 0},
                        {"APP", peer.c_str(), "INIT", "exit", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    TestFactory factory;
    ASSERT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), ERR_OK);
    VREX::CTaskContainer* probe = CSupervisor().GetTask("probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetState(), CLibContainer::STARTED);
    probe->Release();
    int pid = 0;
    EXPECT_EQ(AppState(peer, &pid), CLibContainer::STARTED);
    // The id still belongs to the one process that was launched. With "exit" the peer ends by
    // itself, so the supervisor must still be watching it in order to reap it.
    EXPECT_TRUE(supvtest::eventually([&] { return Reaped(pid); }));
}

// A table handed in later runs until a fatal item and answers it; the caller reports it, so
// running the table logs nothing, not even while start-up times are measured.
TEST_F(SupervisorItemsTest, ALaterTableAnswersItsFatalItemWithoutLogging) {
    // Only the end row: this brings the supervisor up without running a built-in item, so the
    // later table can be tested by itself.
    SupvItem none[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, none, "."), ERR_OK);
    SupvItem items[] = {{"LIB", "CGoodLib", "INIT", "before", 0, 0, 0, 0},
                        {"LIB", "CFatalLib", "INIT", "fatal", 0, 0, 0, 0},
                        {"LIB", "CGoodLib", "INIT", "after", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    // The start was given no factory, so the later table has to bring its own for "CGoodLib" and
    // "CFatalLib" to be found.
    TestFactory factory;
    CSupervisor supervisor;
    supervisor.MeasureInitTime(true);
    // Cleared after the start and after measuring is switched on, so that what is captured from
    // here on comes from the table.
    SysLogCapture::clear();
    EXPECT_EQ(supervisor.ProcessItems(items, nullptr, &factory), CSupervisor::kItemFatal);
    supervisor.MeasureInitTime(false);
    // Comparing the whole list rather than counting makes a failure print whatever was logged.
    EXPECT_EQ(SysLogCapture::texts(), std::vector<std::string>{});
    EXPECT_EQ(LibState("before"), CLibContainer::INITED);
    EXPECT_EQ(LibState("fatal"), CLibContainer::UNDEFINED);
    EXPECT_EQ(LibState("after"), CLibContainer::UNDEFINED);
}

// A fatal insert item ends the start like a fatal built-in item: a later insert item's success
// does not take its place, and neither the item it was inserted before nor any later one runs.
TEST_F(SupervisorItemsTest, AFatalInsertItemEndsTheStart) {
    // The folders are the process's: settings an earlier test left there would add items.
    fs::remove_all(Binary() / "appcore.d" / "factory.d");
    // Both inserts name the same anchor, so they would run one after the other in front of it.
    // Insert 0 is fatal and insert 1 would succeed, which would hide the failure if only the last
    // result were kept.
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "inserts.rsc",
             ".appl entry\r\n.appl.startup entry\r\n.appl.startup.insert entry\r\n"
             ".appl.startup.insert.0 index\r\n.appl.startup.insert.0.type text \"LIB\"\r\n"
             ".appl.startup.insert.0.name text \"CFatalLib\"\r\n.appl.startup.insert.0.action text \"INIT\"\r\n"
             ".appl.startup.insert.0.param1 text \"fatal\"\r\n"
             ".appl.startup.insert.0.before entry\r\n.appl.startup.insert.0.before.name text \"CGoodLib\"\r\n"
             ".appl.startup.insert.0.before.action text \"INIT\"\r\n"
             ".appl.startup.insert.0.before.param1 text \"anchor\"\r\n"
             ".appl.startup.insert.1 index\r\n.appl.startup.insert.1.type text \"LIB\"\r\n"
             ".appl.startup.insert.1.name text \"CGoodLib\"\r\n.appl.startup.insert.1.action text \"INIT\"\r\n"
             ".appl.startup.insert.1.param1 text \"second\"\r\n"
             ".appl.startup.insert.1.before entry\r\n.appl.startup.insert.1.before.name text \"CGoodLib\"\r\n"
             ".appl.startup.insert.1.before.action text \"INIT\"\r\n"
             ".appl.startup.insert.1.before.param1 text \"anchor\"\r\n");
    SupvItem items[] = {{"LIB", "CGoodLib", "INIT", "anchor", 0, 0, 0, 0},
                        {"LIB", "CGoodLib", "INIT", "after", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    TestFactory factory;
    // A non-fatal check, so that a wrong result still lets the states below show which items ran.
    EXPECT_EQ(CSupervisor().StandaloneInit(&factory, items, "."), CSupervisor::kItemFatal);
    EXPECT_EQ(SysLogCapture::count("Failed to process item: CFatalLib, res:0xa0010000"), 1);
    for (const char* name : {"fatal", "second", "anchor", "after"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LibState(name), CLibContainer::UNDEFINED);
    }
    // Logged although both anchors match, since insert 1 was still waiting when the start ended.
    EXPECT_EQ(SysLogCapture::count("Not all '.appl.startup.insert.<x>' items was processed!"), 1);
}

// A library in a code folder that does not load is listed as a plug-in that failed to initialise.
TEST_F(SupervisorItemsTest, APluginThatDoesNotLoadIsListedAsFailed) {
    // The folder is allowed first, so the file gets past the check of its location and fails only
    // when it is loaded. Changing a copy of the current settings keeps the other values.
    VREX::SupervisorSettings settings = CSupervisor::GetSettings();
    settings.codeFolders.push_back(Tmp().string());
    CSupervisor::SetSettings(settings);
    const fs::path broken = Tmp() / "libbroken.so";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the supervisor tries to load it.
    std::ofstream(broken) << "not a shared object\n";
    SupvItem items[] = {{"DLL", broken.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {"DLL", broken.c_str(), "START", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    EXPECT_EQ(SysLogCapture::count("Failed to load dll " + broken.string() + " during INIT"), 1);
    VREX::CDLLContainer* dll = CSupervisor().GetDLL(broken.c_str());
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->GetState(), CLibContainer::INIT_FAILED);
    // The container exists only to record the failure and holds no library handle, so code that
    // walks the plug-ins must expect null here.
    EXPECT_EQ(dll->GetLibrary(), nullptr);
    dll->Release();
    // The START item finds the container but is turned away because of its INIT_FAILED state.
    EXPECT_EQ(SysLogCapture::count("Can not start " + broken.string() + " if not initiated"), 1);
}

// A "remove" instance names an item by the last element of its path, without regard to case.
TEST_F(SupervisorItemsTest, ARemoveEntryNamesTheLastElementOfAnItemsPath) {
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "remove.rsc",
             ".appl entry\r\n.appl.startup entry\r\n.appl.startup.remove entry\r\n"
             ".appl.startup.remove.0 index\r\n.appl.startup.remove.0.name text \"LIBSUPVTESTPLUGIN.SO\"\r\n");
    const std::string plugin = PluginLibrary();
    SupvItem items[] = {{"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    // The entry has no folder and is in capitals, yet the item with the full path was dropped, so
    // no container was made for it.
    EXPECT_EQ(CSupervisor().GetDLL(plugin.c_str()), nullptr);
}

// A plug-in is refused for its place before it is opened, and leaves no container. That differs
// from one in an allowed folder that fails to load, which stays listed as INIT_FAILED.
TEST_F(SupervisorItemsTest, APluginOutsideTheCodeFoldersIsNotLoaded) {
    // A copy of a working plug-in, so only its folder can be the reason for the refusal. Being a
    // separate file, it is also not mistaken for the original, which another test may have loaded.
    const fs::path copy = Tmp() / "libcopy.so";
    fs::copy_file(PluginLibrary(), copy);
    SupvItem items[] = {{"DLL", copy.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    EXPECT_EQ(CSupervisor().GetDLL(copy.c_str()), nullptr);
    EXPECT_EQ(SysLogCapture::count("outside the configured code folders"), 1);
    // Never opened: dlopen does not know it.
    EXPECT_EQ(::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The same placeholder resolves by item type: for APP it becomes the folder from
// getExecutablePath, for DLL the folder given to setBinaryPath. The containers are listed under
// the resolved paths, which is how they are looked up.
TEST_F(SupervisorItemsTest, SystemPathNamesTheExecutableFolderForProgramsAndTheBinaryFolderForPlugins) {
    setBinaryPath(HelperDir().c_str());  // the test's helpers lie there
    const std::string programFolder = getExecutablePath();
    SupvItem items[] = {{"APP", "$SYSTEMPATH/prog", "INIT", nullptr, 0, 0, 0, 0},
                        {"DLL", "$SYSTEMPATH/libsupvtestplugin.so", "INIT", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(CSupervisor().StandaloneInit(nullptr, items, "."), ERR_OK);
    EXPECT_EQ(AppState(programFolder + "/prog"), CLibContainer::INITED);
    VREX::CDLLContainer* dll = CSupervisor().GetDLL((HelperDir() + "/libsupvtestplugin.so").c_str());
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->GetState(), CLibContainer::INITED);
    dll->Release();
}

// "exec" starts a program only when the application enabled it, the marker file exists and
// the write is not a network client's.
TEST_F(SupervisorItemsTest, ExecRunsOnlyWhenEnabledMarkedAndWrittenLocally) {
    // The command is written to a running root supervisor, both directly and through a real client
    // connection, so that the two ways can be compared under the same settings.
    ASSERT_EQ(InitRoot(), ERR_OK);
    const std::string peer = PeerProgram();
    // The marker's path is fixed; what this test makes there it removes again.
    const fs::path marker = "/VREX/system/rsc_legacy.dat";
    // The member is set when the object is made, before any folder is created, so it records
    // whether /VREX was there already. The destructor also runs when an assertion or the skip
    // leaves the test early. It removes the inner folder first, because fs::remove deletes a
    // folder only when it is empty, and the error_code form keeps it from throwing.
    struct Made {
        const bool folders = !fs::exists("/VREX");
        ~Made() {
            std::error_code ignored;
            fs::remove("/VREX/system/rsc_legacy.dat", ignored);
            if (folders) {
                fs::remove("/VREX/system", ignored);
                fs::remove("/VREX", ignored);
            }
        }
    } made;
    // The error is only collected; the is_directory check decides. An account that may not create
    // folders at the root skips the test instead of failing it.
    std::error_code error;
    fs::create_directories(marker.parent_path(), error);
    if (!fs::is_directory(marker.parent_path()))
        GTEST_SKIP() << "cannot make " << marker.parent_path();
    // A marker in the system folder is not the one.
    WriteRsc(System() / "rsc_legacy.dat", "", nullptr);
    VREX::CClientResourceTree client;
    // The port is asked from the running listener rather than assumed, and read before the
    // reference is released.
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    ASSERT_NE(listener, nullptr);
    const auto port = static_cast<unsigned short>(listener->GetPort());
    listener->Release();
    // Even over the loopback address this counts as a network client. It logs in as root, so a
    // refusal later comes from the way the write arrived and not from missing rights.
    ASSERT_EQ(client.Init("127.0.0.1", port, true), ERR_OK);
    ASSERT_EQ(client.Authenticate("root", kRootPassword), ERR_OK);

    struct Case {
        const char* name;
        bool enabled;
        bool marked;
        bool overNetwork;
        bool runs;
    };
    // Each of the first three rows lacks exactly one condition, so each proves that condition by
    // itself. The row that runs must be last: the started program stays listed, and the other rows
    // expect it to be UNDEFINED.
    const Case cases[] = {{"not enabled", false, true, false, false},
                          {"no marker file", true, false, false, false},
                          {"network client", true, true, true, false},
                          {"enabled, marked, local", true, true, false, true}};
    // Gives each case its own output file, so a file left by one case cannot be taken for the
    // result of another.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VREX::SupervisorSettings settings = CSupervisor::GetSettings();
        settings.execEnabled = c.enabled;
        CSupervisor::SetSettings(settings);
        // The marker survives from one case to the next, so it is made or removed each time: the
        // first case leaves one that the second must not find.
        if (c.marked)
            WriteRsc(marker, "", nullptr);
        else
            fs::remove(marker);
        const std::string output = (Tmp() / ("exec" + std::to_string(n++))).string();
        // Program and arguments form one text, as a shell line would, and the program's path comes
        // first.
        const CResourceValue command((peer + " argv " + output).c_str());
        unsigned written = ERR_OK;
        if (c.overNetwork) {
            VREX::supervisor_detail::OpenNode exec;
            // Opening the node succeeds for the network client; the refusal comes only with the
            // write, whose result is what is checked.
            ASSERT_EQ(client.OpenResource(CResourcePath("appl.supv.exec"), exec.out(), nullptr), ERR_OK);
            written = exec.get()->Set(command, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        } else {
            written = WriteNode("appl.supv.exec", command);
        }
        int pid = 0;
        if (c.runs) {
            EXPECT_EQ(written, ERR_OK);
            EXPECT_EQ(AppState(peer, &pid), CLibContainer::STARTED);
            // The file shows that the program ran with its arguments, and reaping shows that the
            // supervisor looks after it like a program from the table.
            EXPECT_TRUE(supvtest::eventually([&] { return fs::exists(output) && Reaped(pid); }));
        } else {
            EXPECT_NE(written, ERR_OK);
            EXPECT_EQ(AppState(peer), CLibContainer::UNDEFINED);
            EXPECT_FALSE(fs::exists(output));
        }
    }
    // One line for each of the three refused cases; the write that was allowed adds none.
    EXPECT_EQ(SysLogCapture::count("Access to supv exec restricted, return error."), 3);
}

}  // namespace
