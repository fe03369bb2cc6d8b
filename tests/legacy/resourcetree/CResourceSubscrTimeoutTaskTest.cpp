// The subscription time-out task sends a tree's aggregated notifications when they are due,
// without anyone asking the tree for them, and ends on its stop and shutdown.

#include "legacy/resourcetree/CResourceSubscrTimeoutTask.h"

#include <gtest/gtest.h>

#include "legacy/platform/FMQDriver.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;

TEST(ResourceSubscrTimeoutTask, SendsAggregatesWhenTheirIntervalHasPassed) {
    FMQ_Init(nullptr);
    auto* task = new VREX::CResourceSubscrTimeoutTask();
    char name[] = "aggrtimeout";
    {
        VREX::CServerResourceTree tree(task);
        task->SetTree(&tree);
        ASSERT_EQ(task->Init(name, 0, 0, 0), 0u);
        EXPECT_EQ(task->GetWaitTime(), -1);
        VREX::CSupervisor supervisor;
        ASSERT_EQ(supervisor.AddTask(task, VREX::CLibContainer::INITED), 0u);
        ASSERT_EQ(supervisor.Start(name, nullptr), 0u);

        CResource* root = tree.OpenRoot();
        auto* gain = new CServerResource("gain", CResourceValue(1),
                                         CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR);
        ASSERT_EQ(static_cast<CServerResource*>(root)->AddChild(gain, nullptr), 0u);
        root->Close();
        servertree_test::TestQueue queue(L"aggrwait");
        gain->Open();
        ASSERT_EQ(gain->AddSubscr(CResource::QUEUE_AGGR_FOREVER, queue.id(), 0, 7, 0, CResource::NOREPLY, 0, 50,
                                  nullptr),
                  0u);
        ASSERT_EQ(gain->Set(CResourceValue(5), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
        gain->Close();
        // Nobody calls SendAggregates: the task does, once the interval has passed.
        const auto message = queue.Next(20000);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->kind, 14u);
        EXPECT_EQ(servertree_test::IntAt(*message, 16), 7);
        EXPECT_EQ(servertree_test::IntAt(*message, 24), 5);

        EXPECT_EQ(supervisor.Stop(name), 0u);
        EXPECT_EQ(task->Shutdown(), 0u);
        EXPECT_TRUE(quarn::testing::eventually([&] {
            VREX::CTaskContainer* listed = supervisor.GetTask(name);
            if (listed != nullptr) {
                listed->Release();
            }
            return listed == nullptr;
        }));
    }
}

TEST(ResourceSubscrTimeoutTask, EndsWhenItsWaitCanNoLongerSucceed) {
    FMQ_Init(nullptr);
    auto* task = new VREX::CResourceSubscrTimeoutTask();
    char name[] = "aggrnowait";
    VREX::CServerResourceTree tree(task);
    task->SetTree(&tree);
    ASSERT_EQ(task->Init(name, 0, 0, 0), 0u);
    task->Unload();  // the refresh event is gone: every wait of the body fails at once
    VREX::CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddTask(task, VREX::CLibContainer::INITED), 0u);
    ASSERT_EQ(supervisor.Start(name, nullptr), 0u);
    // The body ends instead of going round without a wait; its thread then takes the task away.
    EXPECT_TRUE(quarn::testing::eventually([&] {
        VREX::CTaskContainer* listed = supervisor.GetTask(name);
        if (listed != nullptr) {
            listed->Release();
        }
        return listed == nullptr;
    }));
}

// A task that has ended (stopped through the supervisor, then shut down) is gone: its tree no
// longer hands it aggregated changes (ASan reports a use after free otherwise), and still
// takes them.
TEST(ResourceSubscrTimeoutTask, ATreeWhoseTaskHasEndedNoLongerWakesIt) {
    FMQ_Init(nullptr);
    auto* task = new VREX::CResourceSubscrTimeoutTask();
    char name[] = "aggrended";
    VREX::CServerResourceTree tree(task);
    task->SetTree(&tree);
    ASSERT_EQ(task->Init(name, 0, 0, 0), 0u);
    VREX::CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddTask(task, VREX::CLibContainer::INITED), 0u);
    ASSERT_EQ(supervisor.Start(name, nullptr), 0u);
    EXPECT_EQ(supervisor.Stop(name), 0u);
    EXPECT_EQ(task->Shutdown(), 0u);
    EXPECT_TRUE(quarn::testing::eventually([&] {
        VREX::CTaskContainer* listed = supervisor.GetTask(name);
        if (listed != nullptr) {
            listed->Release();
        }
        return listed == nullptr;
    }));

    CResource* root = tree.OpenRoot();
    auto* gain = new CServerResource("gain", CResourceValue(1),
                                     CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR);
    ASSERT_EQ(static_cast<CServerResource*>(root)->AddChild(gain, nullptr), 0u);
    root->Close();
    servertree_test::TestQueue queue(L"aggrended");
    gain->Open();
    ASSERT_EQ(gain->AddSubscr(CResource::QUEUE_AGGR_FOREVER, queue.id(), 0, 7, 0, CResource::NOREPLY, 0, 50, nullptr),
              0u);
    EXPECT_EQ(gain->Set(CResourceValue(5), CResource::RES_WAIT_NONE, 0, nullptr), 0u);
    gain->Close();
}
}  // namespace
