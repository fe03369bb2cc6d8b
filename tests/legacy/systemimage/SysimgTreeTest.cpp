// The system image published in a server tree: the image subtree, field and standard nodes,
// subscription bookkeeping and difference refreshes.

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CResSysimgPartNodes.h"
#include "legacy/systemimage/CResVisibleParam.h"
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

TEST(SysimgTree, TheImageShadowLeadsToTheSameNodes) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    for (const char* field : {"basicImgData.objectParams.emissivity", "jpegMeta.jpegData.imageID", "modCountTotal",
                              "palette.rawData"}) {
        SCOPED_TRACE(field);
        CResource* viaShadow = image.Open((std::string("image.sysimg.") + field).c_str());
        CResource* direct = image.Open((std::string("image.sysimgInstances.main.") + field).c_str());
        ASSERT_NE(viaShadow, nullptr);
        EXPECT_EQ(viaShadow, direct);
        viaShadow->Close();
        direct->Close();
    }
    CResource* emissivity = image.Open("image.sysimg.basicImgData.objectParams.emissivity");
    ASSERT_NE(emissivity, nullptr);
    ASSERT_EQ(emissivity->Set(CResourceValue(0.25), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    emissivity->Close();
    EXPECT_FLOAT_EQ(image.container->GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetObjectParameters()->emissivity,
                    0.25f);
    EXPECT_EQ(image.Open("image.sysimg.basicImgData.noSuchField"), nullptr);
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

namespace {

unsigned Write(CResource* node, const CResourceValue& value) {
    return node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
}

int ReadInt(TreeImage& image, const char* path) {
    CResource* node = image.Open(path);
    CResourceValue value;
    EXPECT_NE(node, nullptr) << path;
    if (node == nullptr) {
        return -1;
    }
    EXPECT_EQ(node->Get(value, nullptr), ERR_OK);
    node->Close();
    return value.GetInt();
}

TEST(SysimgTreeFields, SingleValueWritesCountChangesOnceAndReadBack) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    const char* path = "image.sysimgInstances.main.basicImgData.objectParams.emissivity";
    CResource* node = image.Open(path);
    ASSERT_NE(node, nullptr);
    const int before = ReadInt(image, "image.sysimgInstances.main.basicImgData.modCount");
    const int total = ReadInt(image, "image.sysimgInstances.main.modCountTotal");
    EXPECT_EQ(Write(node, CResourceValue(0.5)), ERR_OK);
    EXPECT_EQ(Write(node, CResourceValue(0.5)), ERR_OK);  // unchanged: skipped
    EXPECT_EQ(ReadInt(image, "image.sysimgInstances.main.basicImgData.modCount"), before + 1);
    EXPECT_EQ(ReadInt(image, "image.sysimgInstances.main.modCountTotal"), total + 1);
    CResourceValue value;
    ASSERT_EQ(node->Get(value, nullptr), ERR_OK);
    EXPECT_DOUBLE_EQ(value.GetDouble(), 0.5);
    EXPECT_FLOAT_EQ(image.container->GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetObjectParameters()->emissivity,
                    0.5f);
    node->Close();
}

TEST(SysimgTreeFields, HexadecimalAndByteFieldsRefuseBadValuesAndStoreNothing) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* id = image.Open("image.sysimgInstances.main.jpegMeta.jpegData.imageID");
    ASSERT_NE(id, nullptr);
    struct Case {
        const char* text;
        unsigned status;
        const char* stored;
    };
    const std::string hex32(32, 'a');
    const Case cases[] = {
        {"0123456789abcdef0123456789ABCDEF", ERR_OK, "0123456789abcdef0123456789ABCDEF"},
        {"0123456789abcdef0123456789ABCDEFx", ERR_BAD_DATA, "0123456789abcdef0123456789ABCDEF"},  // 33: not hex
        {"12ab", ERR_BAD_DATA, "0123456789abcdef0123456789ABCDEF"},                               // too short
        {"0123456789abcdef0123456789ABCDEg", ERR_BAD_DATA, "0123456789abcdef0123456789ABCDEF"},   // not a digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Write(id, CResourceValue(c.text)), c.status);
        CResourceValue value;
        ASSERT_EQ(id->Get(value, nullptr), ERR_OK);
        EXPECT_STREQ(value.GetAscii(), c.stored);
    }
    id->Close();

    CResource* chunk = image.Open("image.sysimgInstances.main.altColorScheme.altColorSchemeData.colorDistr");
    ASSERT_NE(chunk, nullptr);
    char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CResourceValue short10(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    short10.Set(ten, sizeof ten, CResourceValue::COPY_TYPE_COPY, 0);
    EXPECT_EQ(Write(chunk, short10), ERR_BAD_DATA);
    char full[32];
    for (int i = 0; i < 32; ++i) {
        full[i] = static_cast<char>(i + 1);
    }
    CResourceValue block(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    block.Set(full, sizeof full, CResourceValue::COPY_TYPE_COPY, 0);
    EXPECT_EQ(Write(chunk, block), ERR_OK);
    CResourceValue read;
    ASSERT_EQ(chunk->Get(read, nullptr), ERR_OK);
    ASSERT_EQ(read.GetSize(), 32u);
    EXPECT_EQ(read.Compare(block), ERR_OK);
    chunk->Close();
}

TEST(SysimgTreeFields, FrameBufferViewSkipsTheGeometryHeader) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* frame = image.Open("image.framegrab.ir.bufferFFF");
    CResource* view = image.Open("image.framegrab.ir.buffer");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(view, nullptr);
    struct Case {
        unsigned size;
        unsigned status;
        unsigned tail;
    };
    for (const Case& c : {Case{20, ERR_BAD_OFFSET, 0}, Case{32, ERR_OK, 0}, Case{40, ERR_OK, 8}}) {
        SCOPED_TRACE(c.size);
        std::vector<char> bytes(c.size, 7);
        CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        value.Set(bytes.data(), c.size, CResourceValue::COPY_TYPE_COPY, 100);
        ASSERT_EQ(Write(frame, value), ERR_OK);
        CResourceValue tail;
        EXPECT_EQ(view->Get(tail, nullptr), c.status);
        if (c.status == ERR_OK) {
            EXPECT_EQ(tail.GetSize(), c.tail);
        }
    }
    frame->Close();
    view->Close();
}

}  // namespace

namespace {

TEST(SysimgTreePartNodes, PaletteLoadKeepsPresentationSettingsAndRefusesPaths) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* reversed = image.Open("image.sysimgInstances.main.palette.paletteData.reversed");
    ASSERT_NE(reversed, nullptr);
    ASSERT_EQ(Write(reversed, CResourceValue(1)), ERR_OK);
    CResource* load = image.Open("image.sysimgInstances.main.palette.readFile");
    ASSERT_NE(load, nullptr);
    struct Case {
        const char* name;
        unsigned status;
    };
    for (const Case& c : {Case{"(default)", ERR_OK}, Case{"../etc/passwd", ERR_CANT_READ_FILE},
                          Case{"/etc/passwd", ERR_CANT_READ_FILE}, Case{"no-such-palette", ERR_CANT_READ_FILE}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(load, CResourceValue(c.name)), c.status);
    }
    CResourceValue value;
    ASSERT_EQ(reversed->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetInt(), 1);  // survived the change of palette
    CResource* colors = image.Open("image.sysimgInstances.main.palette.paletteData.colors");
    ASSERT_NE(colors, nullptr);
    ASSERT_EQ(colors->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetSize(), 224u * 3u);  // the default ramp
    EXPECT_EQ(value.GetRevision(), 105u);
    for (CResource* node : {reversed, load, colors}) {
        node->Close();
    }
}

TEST(SysimgTreePartNodes, ColourMaskAndOverlayPixels) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* mask = image.Open("image.sysimgInstances.main.altColorScheme.altColorSchemeData.pixelMask");
    ASSERT_NE(mask, nullptr);
    char header[32] = {};
    CResourceValue small(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    small.Set(header, sizeof header, CResourceValue::COPY_TYPE_COPY, 100);
    const auto before = image.container->GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_ALT_COLOR_SCHEME)->GetChangeCounter();
    EXPECT_EQ(Write(mask, small), ERR_OK);  // accepted and ignored
    EXPECT_EQ(image.container->GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_ALT_COLOR_SCHEME)->GetChangeCounter(),
              before);
    mask->Close();

    CResource* overlay = image.Open("image.sysimgInstances.main.irImageOverlay.imageOverlayData.overlayPixels");
    ASSERT_NE(overlay, nullptr);
    CResourceValue none;
    EXPECT_NE(overlay->Get(none, nullptr), ERR_OK);  // no block yet
    overlay->Close();
}

TEST(SysimgTreePartNodes, VisibleParamAcceptsOnlyValueNodesBelowTheImage) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    auto* entry = new CResVisibleParamsEntry("params", image.container.get(), CSystemImage::SYSIMG_TYPE_MAIN);
    ASSERT_EQ(CSystemImagePart::AddNode(top, entry), ERR_OK);
    entry->Open();
    CResource* instance = nullptr;
    ASSERT_EQ(entry->Create(CResourcePath("1"), &instance, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResource* param = nullptr;
    ASSERT_EQ(instance->OpenChild(CResourcePath("param"), &param, nullptr), ERR_OK);
    struct Case {
        const char* path;
        unsigned status;
    };
    const Case cases[] = {
        {"basicImgData.objectParams.emissivity", ERR_OK},
        {"basicImgData.objectParams", ERR_BAD_DATA},  // a folder
        {"..framegrab.ir.bufferFFF", ERR_BAD_DATA},
        {"basicImgData..objectParams.emissivity", ERR_BAD_DATA},
        {"nothing.here", ERR_BAD_DATA},
        {"", ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Write(param, CResourceValue(c.path)), c.status);
    }
    CResourceValue value;
    ASSERT_EQ(param->Get(value, nullptr), ERR_OK);
    EXPECT_STREQ(value.GetAscii(), "basicImgData.objectParams.emissivity");
    param->Close();
    instance->Close();
    entry->Close();
}

}  // namespace
