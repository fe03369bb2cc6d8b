// Deleting a subtree that holds a published image, over the wire (DeleteInstance) and in
// process (DeleteAll). The image's own nodes hold opens inside the subtree (the root's list of
// subscribed nodes, the frame-buffer view's source); the tear-down gives those back. A deletion
// that another holder refuses leaves the subtree as it was, tear-down included.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"

namespace subtree_deletion {
namespace {

using VREX::CClientResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResourceTree;

constexpr const char* kSubscribedField = "image.sysimgInstances.main.basicImgData.objectParams.emissivity";

using servertest::ConnectAsRoot;

CResource* OpenLocal(CServerResourceTree& tree, const char* path) {
    CResource* node = nullptr;
    EXPECT_EQ(tree.OpenResource(CResourcePath(path), &node, nullptr), ERR_OK) << path;
    return node;
}

// Writes a frame of 40 bytes, which the view "buffer" shows from byte 32 on.
void WriteFrame(CServerResourceTree& tree) {
    CResource* frame = OpenLocal(tree, "image.framegrab.ir.bufferFFF");
    ASSERT_NE(frame, nullptr);
    std::vector<char> bytes(40, 7);
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    value.Set(bytes.data(), static_cast<unsigned>(bytes.size()), CResourceValue::COPY_TYPE_COPY, 1);
    EXPECT_EQ(frame->Set(value, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    frame->Close();
}

// The folder "image", made deletable by its owner.
void AllowDeletingImage(CServerResourceTree& tree) {
    CResource* image = OpenLocal(tree, "image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->SetAttr(image->GetAttr() | CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE,
                             CResource::RES_OP_ASSIGN, nullptr),
              ERR_OK);
    image->Close();
}

// Deletes "image" over the wire or in process and lets go of the node.
unsigned DeleteImage(const servertest::LoopbackServer& server, CServerResourceTree& tree, bool overTheWire) {
    if (overTheWire) {
        auto client = ConnectAsRoot(server);
        CResource* image = nullptr;
        EXPECT_EQ(client->OpenResource(CResourcePath("image"), &image, nullptr), ERR_OK);
        if (image == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = image->DeleteAll(CResource::RES_WAIT_NONE, 0, nullptr);
        image->Close();  // a deleted proxy is freed by its last close
        return status;
    }
    CResource* image = OpenLocal(tree, "image");
    if (image == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned status = image->DeleteAll(CResource::RES_WAIT_NONE, 0, nullptr);
    image->Close();
    if (status == ERR_OK) {
        delete image;
    }
    return status;
}

TEST(ImageSubtreeDeletion, ARefusedDeletionLeavesTheImageSubscribersAndTheFrameViewInPlace) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    CServerResourceTree& tree = server.tree.tree;
    auto container = std::make_unique<CSystemImageContainer>(&tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);
    auto* top = dynamic_cast<CSystemImageRoot*>(container->GetCurrentSysimg().GetTopNode());
    ASSERT_NE(top, nullptr);
    WriteFrame(tree);
    AllowDeletingImage(tree);
    // The holder: a subscriber that keeps a field of the image open.
    CResource* field = OpenLocal(tree, kSubscribedField);
    ASSERT_NE(field, nullptr);
    servertree_test::Subscribed subscriber(field, L"imgdelete1");
    ASSERT_TRUE(top->IsSubscribed(field));

    auto client = ConnectAsRoot(server);
    for (const bool overTheWire : {true, false}) {
        SCOPED_TRACE(overTheWire ? "DeleteInstance" : "DeleteAll");
        EXPECT_EQ(DeleteImage(server, tree, overTheWire),
                  overTheWire ? ERR_RES_OPERATION_FAILED : ERR_RES_NOT_CLOSED);  // 0xA5 on the wire

        EXPECT_TRUE(top->IsSubscribed(field));
        subscriber.Told();
        EXPECT_EQ(field->Set(CResourceValue(overTheWire ? 0.5 : 0.25), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        EXPECT_EQ(subscriber.Told(), 1u);
        // The view still reads its source, in process and over a connection.
        CResource* local = OpenLocal(tree, "image.framegrab.ir.buffer");
        ASSERT_NE(local, nullptr);
        CResource* remote = nullptr;
        ASSERT_EQ(client->OpenResource(CResourcePath("image.framegrab.ir.buffer"), &remote, nullptr), ERR_OK);
        for (CResource* view : {local, remote}) {
            CResourceValue tail;
            tail.SetCopyType(CResourceValue::COPY_TYPE_COPY);  // the form binary values travel in
            EXPECT_EQ(view->Get(tail, nullptr), ERR_OK);
            EXPECT_EQ(tail.GetSize(), 8u);
            view->Close();
        }
    }
}

TEST(ImageSubtreeDeletion, TheOpensTheClosedImageLeavesInsideTheSubtreeDoNotRefuseIt) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    CServerResourceTree& tree = server.tree.tree;
    for (const bool overTheWire : {true, false}) {
        SCOPED_TRACE(overTheWire ? "DeleteInstance" : "DeleteAll");
        auto container = std::make_unique<CSystemImageContainer>(&tree);
        ASSERT_EQ(container->InitStandalone(), ERR_OK);
        AllowDeletingImage(tree);
        // A subscribed field stays in the root's list (which holds it open) after its own
        // holder lets it go; the view holds its source open.
        servertree_test::TestQueue queue(L"imgdelete2");
        CResource* field = OpenLocal(tree, kSubscribedField);
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
        field->Close();
        container.reset();  // the application closes the image; its nodes stay in the tree

        EXPECT_EQ(DeleteImage(server, tree, overTheWire), ERR_OK);
        CResource* gone = nullptr;
        EXPECT_EQ(tree.OpenResource(CResourcePath("image"), &gone, nullptr), ERR_RES_NO_SUCH_CHILD);
    }
}

}  // namespace
}  // namespace subtree_deletion
