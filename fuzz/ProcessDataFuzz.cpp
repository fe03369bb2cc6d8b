// libFuzzer target for the resource server task: arbitrary requests proper, and arbitrary
// request bodies taken apart into batch items as the TCP server does, executed against a tree
// with a node of every kind, for a network client and for root.
//
// Input: byte 0 chooses the identity (bit 0: root, else the unprivileged user) and the form
// (bit 1: a body with its item count in byte 1, else a request proper); the rest is the request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legacy/resourcetree/CResourceServerTask.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/ResFrame.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;

constexpr unsigned kOpen = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_GET |
                           CResource::RES_ATTR_OTHER_SET | CResource::RES_ATTR_SUBSCR | CResource::RES_ATTR_RENAME;
// The tree is built anew after this many inputs, so that creations and subscriptions do not
// pile up over a long run.
constexpr unsigned kRunsPerTree = 2000;

void Add(CServerResource* parent, CServerResource* child) {
    parent->Open();
    if (parent->AddChild(child, nullptr) != 0) {
        delete child;
    }
    parent->Close();
}

struct Server {
    Server() {
        auto* root = static_cast<CServerResource*>(tree.OpenRoot());
        auto* camera = new CServerResource("camera", CResource::RES_TYPE_ENTRY,
                                           kOpen | CResource::RES_ATTR_OTHER_CREATE | CResource::RES_ATTR_OWNER_CREATE |
                                               CResource::RES_ATTR_OWNER_DELETE | CResource::RES_ATTR_OTHER_DELETE);
        Add(root, camera);
        Add(camera, new CServerResource("flag", CResourceValue(true), kOpen));
        Add(camera, new CServerResource("gain", CResourceValue(5, 0, 100), kOpen));
        Add(camera, new CServerResource("level", CResourceValue(1.5, -10.0, 10.0), kOpen));
        Add(camera, new CServerResource("name", CResourceValue("cam", 64u), kOpen));
        const char* allowed[] = {"a", "bb", nullptr};
        Add(camera, new CServerResource("mode", CResourceValue("a", allowed, CResourceValue::VALUE_HINT_NONE, true), kOpen));
        Add(camera, new CServerResource("wide", CResourceValue(L"wide text"), kOpen));
        char data[40] = {1, 2, 3};
        Add(camera, new CServerResource("frame",
                                        CResourceValue(data, sizeof data, CResourceValue::COPY_TYPE_COPY,
                                                       CResourceValue::VALUE_HINT_NONE, 1),
                                        kOpen));
        Add(camera, new CServerResource("secret", CResourceValue(9), CResource::RES_ATTR_ADD_DEFAULTS));
        Add(camera, new CServerResource("unit", CResource::RES_TYPE_ENTRY, kOpen | CResource::RES_ATTR_OWNER_DELETE));
        root->Close();
        task.SetTree(&tree);
        task.InitReplyBuffer();
        VREX::ResServerSettings settings;
        settings.fileDirectory = "/nonexistent-calvora-fuzz";  // names are checked; nothing is written
        settings.maxWaitMs = 1;
        task.SetSettings(settings);  // mounts stay off: no connection leaves the process
    }
    VREX::CServerResourceTree tree;
    VREX::CResourceServerTask task;
};

std::unique_ptr<Server> server;
unsigned runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    if (!server || ++runs % kRunsPerTree == 0) {
        server.reset();
        server = std::make_unique<Server>();
    }
    const CResource::USER_IDENT_T ident{static_cast<unsigned short>((data[0] & 1) != 0 ? 0 : 2), 0x0100007F};
    // Root stands for a client that logged in (file requests are taken), user 2 for one that did not.
    server->task.SetAuthenticated(ident.uid == 0);
    std::vector<unsigned char> bytes(data + 1, data + size);
    server->task.ReplyBuffer().Flush();
    if ((data[0] & 2) != 0 && !bytes.empty()) {
        VREX::ResWire::FrameHeader header;
        header.itemCount = bytes[0];
        header.bodyLength = static_cast<std::uint32_t>(bytes.size() - 1);
        VREX::ResWire::RequestFrame frame;
        if (VREX::ResWire::DecodeRequestBody(header, bytes.data() + 1, bytes.size() - 1, frame) == 0) {
            for (const auto& item : frame.batch) {
                server->task.ProcessData(const_cast<unsigned char*>(item.data), static_cast<unsigned>(item.size),
                                         &ident);
            }
            if (frame.request.size > 0) {
                server->task.ProcessData(const_cast<unsigned char*>(frame.request.data),
                                         static_cast<unsigned>(frame.request.size), &ident);
            }
        }
    } else {
        server->task.ProcessData(bytes.data(), static_cast<unsigned>(bytes.size()), &ident);
    }
    return 0;
}
