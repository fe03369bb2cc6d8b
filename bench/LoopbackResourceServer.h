#pragma once
// A resource server on loopback for the benchmarks: a server tree that the caller fills, served
// by a listener task on a port the system picks until the object goes. With a root password the
// user table is set up, so clients can log in as root.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResourceTCPServerTask.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"

namespace calvora_bench {

class LoopbackResourceServer {
public:
    LoopbackResourceServer(std::string name, std::function<void(VREX::CServerResource* root)> const& fill,
                           char const* rootPassword = nullptr)
        : name_(std::move(name)) {
        if (rootPassword != nullptr) {
            init_user_list();
            set_root_password(rootPassword);
        }
        auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
        fill(root);
        root->Close();
        listener = new VREX::CResourceTCPServerTask();
        listener->SetTree(&tree);
        std::vector<char> taskName(name_.begin(), name_.end());
        taskName.push_back('\0');
        listener->Init(taskName.data(), 0, 0, 0);
        VREX::CSupervisor supervisor;
        supervisor.AddTask(listener, VREX::CLibContainer::INITED);
        unsigned long long args[4] = {0, VREX::CResourceTCPServerTask::kAnyPortParameter, 0, 0};
        supervisor.Start(taskName.data(), args);
        while ((port = static_cast<unsigned short>(listener->GetPort())) == 0) {
            std::this_thread::yield();
        }
    }
    ~LoopbackResourceServer() {
        listener->Shutdown();
        VREX::CSupervisor supervisor;
        for (;;) {
            VREX::CTaskContainer* task = supervisor.GetTask(name_.c_str());
            if (task == nullptr) {
                break;
            }
            task->Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    LoopbackResourceServer(LoopbackResourceServer const&) = delete;
    LoopbackResourceServer& operator=(LoopbackResourceServer const&) = delete;

    VREX::CServerResourceTree tree;
    VREX::CResourceTCPServerTask* listener = nullptr;
    unsigned short port = 0;

private:
    std::string name_;
};

}  // namespace calvora_bench
