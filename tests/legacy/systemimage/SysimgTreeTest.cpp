// The system image published in a server tree: the image subtree, field and standard nodes,
// subscription bookkeeping and difference refreshes.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResourceTree;

struct TreeImage {
    CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container;
    TreeImage() : container(std::make_unique<CSystemImageContainer>(&tree)) {
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
    }
    ~TreeImage() { container.reset(); }

    CResource* Open(const char* path) {
        CResource* node = nullptr;
        return tree.OpenResource(CResourcePath(path), &node, nullptr) == ERR_OK ? node : nullptr;
    }
};

TEST(SysimgTree, InitStandaloneBuildsTheImageSubtree) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    for (const char* path : {"registry", "image.framegrab.ir.bufferFFF", "image.framegrab.ir.buffer",
                             "image.framegrab.visual.bufferFFF", "image.sysimgInstances.main.modCountTotal",
                             "image.sysimgInstances.main.distrCount", "image.sysimgInstances.main.basicImgData.rawData",
                             "image.sysimgInstances.main.palette.modCount"}) {
        SCOPED_TRACE(path);
        CResource* node = image.Open(path);
        ASSERT_NE(node, nullptr);
        node->Close();
    }
    EXPECT_NE(image.container->GetCurrentSysimg().GetTopNode(), nullptr);
}

TEST(SysimgTree, FolderAndIndexSubscriptionsAreRefused) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    auto* folder = new CResSysimgBase("entry", CResource::RES_TYPE_ENTRY, 0x80004000);
    auto* top = image.container->GetCurrentSysimg().GetTopNode();
    ASSERT_EQ(CSystemImagePart::AddNode(top, folder), ERR_OK);
    folder->Open();
    EXPECT_EQ(folder->AddSubscr(CResource::QUEUE_FOREVER, 1, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_RES_WRONG_TYPE);
    folder->Close();
}

TEST(SysimgTree, SubscribedNodesAreInTheRootListWhileTheyHaveSubscribers) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    servertree_test::TestQueue queue(L"sysimgtree1");
    CResource* node = image.Open("image.sysimgInstances.main.modCountTotal");
    ASSERT_NE(node, nullptr);
    auto* top = dynamic_cast<CSystemImageRoot*>(image.container->GetCurrentSysimg().GetTopNode());
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 7, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_OK);
    EXPECT_TRUE(top->IsSubscribed(node));
    EXPECT_EQ(node->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 7, nullptr), ERR_OK);
    EXPECT_FALSE(top->IsSubscribed(node));
    node->Close();
}

}  // namespace
