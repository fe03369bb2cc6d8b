// The second program of the supervisor tests.
//
//   supvtestpeer argv <file> [arguments...]
//       writes its argument vector to the file, one element a line, and exits 0.
//   supvtestpeer child <root port> <root password>
//       runs a supervisor named "child" on a port of the system's choice, connected to the root
//       supervisor's tree on loopback as "root"; shows its system folder at ".peer.sys" and
//       unloads when its standard input closes. Exits 0 after a clean unload. A root that is not
//       up yet is connected to and mounted into by the event loop later.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/ProcessStartup.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"

namespace {

int WriteArguments(int argc, char** argv) {
    std::ofstream out(argv[2]);
    for (int i = 0; i < argc; ++i)
        out << argv[i] << "\n";
    return out ? 0 : 1;
}

// Reads as the system folder the supervisor uses now.
class SystemFolderNode : public VREX::CServerResource {
public:
    SystemFolderNode() : CServerResource("sys", VREX::CResourceValue(""), 0x80000111u) {}
    unsigned int GetImpl(VREX::CResourceValue& value) const override { return value.Set(getSysPath()); }
};

void Publish(VREX::CResourceTree& tree) {
    VREX::CResource* root = tree.OpenRoot();
    auto* peer = new VREX::CServerResource("peer", VREX::CResource::RES_TYPE_ENTRY, 0x80000111u);
    if (static_cast<VREX::CServerResource*>(root)->AddChild(peer, nullptr) != 0) {
        delete peer;
    } else {
        VREX::CResource* opened = nullptr;
        root->OpenChild(VREX::CResourcePath("peer"), &opened, nullptr);
        auto* sys = new SystemFolderNode;
        if (opened == nullptr || static_cast<VREX::CServerResource*>(opened)->AddChild(sys, nullptr) != 0)
            delete sys;
        if (opened != nullptr)
            opened->Close();
    }
    root->Close();
}

// With SUPV_PEER_LOG set, the system log goes to the standard error stream.
void PrintToStandardError(unsigned level, const char* line) {
    std::fprintf(stderr, "child %u: %s\n", level, line);
}

int RunChild(const char* rootPort, const char* password) {
    common_proc_init();
    if (std::getenv("SUPV_PEER_LOG") != nullptr) {
        InstallDoPrint(&PrintToStandardError);
        VREX::CSupervisor().SetDebug(true);
    }
    VREX::SupervisorSettings settings = VREX::CSupervisor::GetSettings();
    settings.deferredMountRetryMs = 200;
    settings.firstConnectionTimeoutMs = 300;  // a root that is not there yet: the loop mounts later
    VREX::CSupervisor::SetSettings(settings);
    static VREX::SupvItem items[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    VREX::CSupervisor supervisor;
    const unsigned status =
        supervisor.Init(nullptr, items, "child", 0xFFFF, "127.0.0.1", static_cast<unsigned short>(std::atoi(rootPort)),
                        "root", password, nullptr, 0);
    if (status != ERR_OK) {
        std::fprintf(stderr, "child: Init failed 0x%X\n", status);
        return 2;
    }
    Publish(*supervisor.GetLocalResourceTree());
    std::thread watcher([] {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        VREX::CSupervisor().Unload();
    });
    const auto state = supervisor.Start(VREX::CSupervisor::RUNNING_MODE_FOREGROUND);
    watcher.join();
    return state == VREX::CSupervisor::UNINITIALIZED ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "argv") == 0)
        return WriteArguments(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "child") == 0)
        return RunChild(argv[2], argv[3]);
    return argc >= 2 && std::strcmp(argv[1], "exit") == 0 ? 0 : 1;
}
